// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <utility>

class QMessageBox;
class QWidget;

/// The text the application's error box shows: a full stop is added when the last character sorts after ".".
QString errorBoxText(const QString &text);

/// The application's standard error box: caption "Velmora", error icon, one OK button.
/// The box is application-modal but opened without a nested event loop, so a running check pass, the timer and
/// the network go on while it is shown. Returns the box (deleted when it is closed).
QMessageBox *showApplicationError(const QString &text);

/// Like showApplicationError(), but reuses \a box while it is still open: its text becomes the latest error instead
/// of stacking one more box on top.
void showApplicationErrorOnce(QPointer<QMessageBox> &box, const QString &text);

/// An input error of the dialogs: caption "Error", error icon, one "OK" button, modal.
QMessageBox *showInputError(QWidget *parent, const QString &text);

/// Runs \a body and hands any exception to the standard error box. Every handler boundary goes through this, so no
/// C++ exception ever crosses Qt's event loop. Returns false when \a body threw.
template <typename Body> bool guarded(Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        showApplicationError(exceptionText(std::current_exception()));
        return false;
    }
}
