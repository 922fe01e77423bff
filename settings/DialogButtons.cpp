// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace DialogButtons {

namespace {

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

QDialogButtonBox *makeListRow(
    QDialog *window, QPushButton *&add, QPushButton *&remove, QPushButton *&ok, QPushButton *&cancel)
{
    add = button(window, QStringLiteral("Add"), QStringLiteral("addButton"));
    remove = button(window, QStringLiteral("Remove"), QStringLiteral("removeButton"));
    makeOkCancel(window, ok, cancel);
    auto *row = new QDialogButtonBox(window);
    row->addButton(add, QDialogButtonBox::ActionRole);
    row->addButton(remove, QDialogButtonBox::ActionRole);
    row->addButton(ok, QDialogButtonBox::AcceptRole);
    row->addButton(cancel, QDialogButtonBox::RejectRole);
    return row;
}

void showInFront(QWidget *window, QWidget *first)
{
    if (first)
        first->setFocus();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace DialogButtons
