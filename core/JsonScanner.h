// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

/// Reads JSON text (RFC 8259, UTF-8) piece by piece, for readers that know the shape they expect. Every call skips
/// the white space before its piece. A syntax error throws Error with the line and column (both from 1, the column
/// in characters) of the byte where it was found. Nesting is bounded by kMaxDepth.
class JsonScanner
{
public:
    static constexpr int kMaxDepth = 32;

    class Error : public AppError
    {
    public:
        Error(int atLine, int atColumn, const QString &text)
            : AppError(text)
            , line(atLine)
            , column(atColumn)
        { }
        int line;
        int column;
    };

    /// A scalar value or an array of scalars, as a reader of settings meets them.
    struct Value
    {
        enum class Type { Null, Boolean, Number, String, Array, Object };
        Type type = Type::Null;
        /// The string's text, the number as written, "true" or "false".
        QByteArray text;
        /// An array's elements (scalars only; an array inside it is a syntax error for this reader's users).
        QList<Value> items;
    };

    explicit JsonScanner(QByteArrayView text);

    /// The next character after white space, without taking it; 0 at the end.
    char peek()
    {
        skipSpace();
        return m_pos < m_text.size() ? m_text[m_pos] : '\0';
    }
    /// Takes \a c or throws "expected <what>".
    void expect(char c, const char *what)
    {
        if (!take(c))
            failExpecting(what);
    }
    /// Takes \a c when it comes next.
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    /// Takes a string and gives its text as UTF-8.
    QByteArray string();
    /// string() without a copy: a view of the text read when the string holds no escape, else of its text written
    /// into \a scratch. Valid until \a scratch changes.
    QByteArrayView string(QByteArray &scratch);
    /// Takes a member whose key and value are written as \a prefix gives them (such as `"name": "`, up to the value's
    /// opening quote) and whose value is a string without escapes on one line, when one comes next; \a value is then
    /// a view of its text. Anything else is left as it is, for the general calls to read (and to report).
    bool takeStringMember(QByteArrayView prefix, QByteArrayView *value);
    /// Takes a number written as decimal digits alone (no sign, fraction or exponent, no leading zero) when one
    /// comes next; \a digits is then a view of them.
    bool takeDigits(QByteArrayView *digits);
    /// Takes an array of strings when one comes next whose strings are not empty and hold no escapes or spaces;
    /// \a words is then their texts with a space between them. May take part of any other array (see mark()).
    bool takeWords(QByteArray *words);

    /// Where the scan stands, to go back to with reset().
    struct Mark
    {
        qsizetype pos;
        int line;
        qsizetype lineStart;
    };
    Mark mark() const { return { m_pos, m_line, m_lineStart }; }
    void reset(const Mark &mark)
    {
        m_pos = mark.pos;
        m_line = mark.line;
        m_lineStart = mark.lineStart;
    }

    /// Takes any value. An object is read and skipped (its type is Object, its contents dropped).
    Value value();
    /// Throws when anything but white space is left.
    void expectEnd();

    /// Where the next piece starts (after white space).
    int line()
    {
        skipSpace();
        return m_line;
    }
    int column();

    /// Throws Error at the current position.
    [[noreturn]] void fail(const QString &text);

private:
    /// Inline for the common cases, where no white space comes next or a single space does.
    void skipSpace()
    {
        const qsizetype size = m_text.size();
        if (m_pos >= size || uchar(m_text[m_pos]) > ' ')
            return;
        if (m_text[m_pos] == ' ' && m_pos + 1 < size && uchar(m_text[m_pos + 1]) > ' ') {
            ++m_pos;
            return;
        }
        skipSpaceRun();
    }
    [[noreturn]] void failExpecting(const char *what);
    void skipSpaceRun();
    int columnHere() const;
    Value value(int depth);
    QByteArray number();
    void literal(const char *word);
    unsigned hex4();

    QByteArrayView m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    qsizetype m_lineStart = 0;
};
