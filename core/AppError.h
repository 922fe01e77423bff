// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

/// An error whose text is meant for the user. Core code throws it; the window layer decides how to show it
/// (normally through showApplicationError()).
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    { }

    const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
};

/// The text of whatever was thrown: AppError's own text, std::exception::what() otherwise.
QString exceptionText(const std::exception_ptr &error);
