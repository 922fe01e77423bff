// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QValidator>

/// Accepts texts whose UTF-8 form is at most maxBytes long: the site list file keeps 255 bytes of each text, and
/// QLineEdit::setMaxLength() would count UTF-16 units instead.
class Utf8LengthValidator : public QValidator
{
    Q_OBJECT
public:
    explicit Utf8LengthValidator(int maxBytes, QObject *parent = nullptr)
        : QValidator(parent)
        , m_maxBytes(maxBytes)
    { }

    State validate(QString &input, int &) const override
    {
        return input.toUtf8().size() <= m_maxBytes ? Acceptable : Invalid;
    }

    int maxBytes() const { return m_maxBytes; }

private:
    int m_maxBytes;
};
