// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/ErrorBox.h"

#include "core/AppError.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

const QString kApplicationTitle = QStringLiteral("Velmora");

QMessageBox *openBox(QWidget *parent, const QString &caption, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("errorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    if (auto *ok = box->button(QMessageBox::Ok))
        ok->setText(QStringLiteral("OK"));
    box->open();
    return box;
}

} // namespace

QString errorBoxText(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

namespace {

/// The window an application error box belongs to: the active one, else the first shown top-level window that is
/// not a box itself. A box that belongs to a window is kept above it by the window manager, rather than opening
/// wherever it likes, beneath the main window, say.
QWidget *errorBoxOwner()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window && !qobject_cast<QMessageBox *>(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

QMessageBox *showApplicationError(const QString &text)
{
    return openBox(errorBoxOwner(), kApplicationTitle, errorBoxText(text));
}

void showApplicationErrorOnce(QPointer<QMessageBox> &box, const QString &text)
{
    if (box && box->isVisible()) {
        box->setText(errorBoxText(text));
        return;
    }
    box = showApplicationError(text);
}

QMessageBox *showInputError(QWidget *parent, const QString &text)
{
    return openBox(parent, QStringLiteral("Error"), text);
}
