// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace DialogButtons {

namespace {

// Builds the closing buttons that settings windows share, with fixed object names and the window
// as parent. makeOkCancel() wires "Cancel" to reject() and leaves "Ok" for the caller to connect;
// makeListRow() builds on it and leaves "Add" and "Remove" unconnected too. okCancelRow() only
// arranges buttons that already exist.
QPushButton *button(QWidget *window, const QString &text, const QString &name)
{
    auto *b = new QPushButton(text, window);
    b->setObjectName(name);
    return b;
}

} // namespace

void makeOkCancel(QDialog *window, QPushButton *&ok, QPushButton *&cancel)
{
    ok = button(window, QStringLiteral("Ok"), QStringLiteral("okButton"));
    ok->setDefault(true);
    cancel = button(window, QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
}

QHBoxLayout *okCancelRow(QPushButton *ok, QPushButton *cancel, QWidget *left)
{
    auto *row = new QHBoxLayout;
    if (left)
        row->addWidget(left);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

QDialogButtonBox *makeListRow(QDialog *window, ListEditButtons &buttons)
{
    buttons.addButton = button(window, QStringLiteral("Add"), QStringLiteral("addButton"));
    buttons.removeButton = button(window, QStringLiteral("Remove"), QStringLiteral("removeButton"));
    makeOkCancel(window, buttons.okButton, buttons.cancelButton);
    // The box orders the buttons by role in the platform's manner, so the order of these calls
    // does not fix what the user sees.
    auto *row = new QDialogButtonBox(window);
    row->addButton(buttons.addButton, QDialogButtonBox::ActionRole);
    row->addButton(buttons.removeButton, QDialogButtonBox::ActionRole);
    row->addButton(buttons.okButton, QDialogButtonBox::AcceptRole);
    row->addButton(buttons.cancelButton, QDialogButtonBox::RejectRole);
    return row;
}

void showInFront(QWidget *window, QWidget *first)
{
    // Qt remembers the focus set on a hidden window's child and applies it once the window is
    // active.
    if (first)
        first->setFocus();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace DialogButtons
