// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/JsonScanner.h"

#include <QtEndian>

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/// The bytes that end the plain run of a string: its closing quote, an escape, a control character.
constexpr std::array<bool, 256> kStringStops = [] {
    // Marks 34 byte values: the 32 control characters, the quote and the backslash. Bytes of 0x80
    // and above are not marked, so UTF-8 text stays in the plain run.
    std::array<bool, 256> stops {};
    for (int c = 0; c < 0x20; ++c)
        stops[size_t(c)] = true;
    stops['"'] = stops['\\'] = true;
    return stops;
}();

/// Where the plain run of a string that starts at \a from ends: sixteen bytes at a time where SSE2 is there (else
/// eight), as most strings have no escape.
qsizetype plainRunEnd(const char *text, qsizetype from, qsizetype size)
{
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Stops while fewer than 16 bytes are left, so no load reads past the end; the loops below
    // take the rest.
    for (; from + 16 <= size; from += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from));
        // A byte of at most 0x1F is its own maximum with 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, lastControl), lastControl);
        const __m128i found
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quotes), _mm_cmpeq_epi8(x, backslashes)), control);
        // The mask has one bit per byte, the lowest for the first byte: 0x0008 means the run ends
        // at from + 3.
        if (const int mask = _mm_movemask_epi8(found))
            return from + qCountTrailingZeroBits(unsigned(mask));
    }
#endif
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    // The high bit of each byte of x below n (n at most 0x80); the lowest one found is exact.
    auto below = [](quint64 x, unsigned n) { return (x - kOnes * n) & ~x & kHighs; };
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
        // Read as little-endian on any host, so the byte that comes first in the text is the
        // lowest, where below() is exact.
        const quint64 word = qFromLittleEndian<quint64>(text + i);
        // The XOR turns a matching byte into 0, the only value below 1, so one test finds control
        // characters, quotes and backslashes.
        const quint64 found = below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1);
        // The marker is the high bit of its byte: a lowest set bit of 23 divided by 8 gives byte
        // 2.
        if (found)
            return i + qCountTrailingZeroBits(found) / 8;
    }
    // Handles the last few bytes. When nothing stops the run, the result is size, so callers must
    // test for that before they read the byte there.
    while (i < size && !kStringStops[uchar(text[i])])
        ++i;
    return i;
}

} // namespace

JsonScanner::JsonScanner(QByteArrayView text)
    : m_text(text)
{ }

void JsonScanner::skipSpaceRun()
{
    // On locals: a store to a member through each step would be kept, as the text's bytes may alias it.
    const char *const text = m_text.data();
    const qsizetype size = m_text.size();
    qsizetype pos = m_pos;
    while (pos < size) {
        const char c = text[pos];
        // Only the line feed counts, so "\r\n" is one line end. m_lineStart is what columnHere()
        // counts from.
        if (c == '\n') {
            ++m_line;
            m_lineStart = pos + 1;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            break;
        }
        ++pos;
    }
    m_pos = pos;
}

int JsonScanner::column()
{
    // White space goes first, so the column is that of the next token, not of the gap before it.
    skipSpace();
    return columnHere();
}

int JsonScanner::columnHere() const
{
    // Characters, not bytes: continuation bytes of UTF-8 do not count.
    int column = 1;
    // Columns start at 1, and a two-byte character such as "é" moves the column by one.
    for (qsizetype i = m_lineStart; i < m_pos; ++i) {
        if ((uchar(m_text[i]) & 0xC0) != 0x80)
            ++column;
    }
    return column;
}

void JsonScanner::fail(const QString &text)
{
    // Where the scan stands: inside a string that is where the fault is, not past the white space after it.
    throw Error(m_line, columnHere(), text);
}

void JsonScanner::failExpecting(const char *what)
{
    if (m_pos >= m_text.size())
        fail(QStringLiteral("JSON syntax error: the text ends where %1 was expected").arg(QLatin1String(what)));
    fail(QStringLiteral("JSON syntax error: expected %1").arg(QLatin1String(what)));
}

void JsonScanner::expectEnd()
{
    // peek() gives '\0' at the end and also for a NUL byte in the text; the position tells the two
    // apart.
    if (peek() != '\0' || m_pos < m_text.size())
        fail(QStringLiteral("JSON syntax error: more text after the end"));
}

unsigned JsonScanner::hex4()
{
    // m_pos stands just after the "u" here.
    if (m_pos + 4 > m_text.size())
        fail(QStringLiteral("JSON syntax error: a \\u escape needs four hex digits"));
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = m_text[m_pos + i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            fail(QStringLiteral("JSON syntax error: a \\u escape needs four hex digits"));
        // Each digit adds four bits: "00e9" ends as 0xE9, or 233.
        value = value << 4 | digit;
    }
    // Moves on only after all four digits were good, so an error is placed at the first of them.
    m_pos += 4;
    return value;
}

QByteArray JsonScanner::string()
{
    QByteArray scratch;
    const QByteArrayView text = string(scratch);
    // The view points into scratch only when there were escapes to decode; scratch is then
    // returned as it is. Otherwise the view points into the scanned text and its bytes are copied.
    return text.data() == scratch.constData() ? scratch : text.toByteArray();
}

// A fast path for a member whose spelling is known. The prefix must include the value's opening
// quote: with prefix "a":" on "a":"xy" the value runs from byte 5 to 7 and the scan goes on at 8.
// On false at most white space has been skipped, so the member can still be read the general way.
bool JsonScanner::takeStringMember(QByteArrayView prefix, QByteArrayView *value)
{
    skipSpace();
    const char *const text = m_text.data();
    const qsizetype size = m_text.size();
    if (size - m_pos < prefix.size() || std::memcmp(text + m_pos, prefix.data(), size_t(prefix.size())) != 0)
        return false;
    const qsizetype start = m_pos + prefix.size();
    const qsizetype end = plainRunEnd(text, start, size);
    // A run that stops at an escape, a control character or the end of the text is not taken, as
    // the value could not be a plain slice.
    if (end >= size || text[end] != '"')
        return false;
    *value = m_text.sliced(start, end - start);
    m_pos = end + 1;
    return true;
}

// Takes a plain non-negative integer as a view, with no limit on its length. On false only white
// space has been skipped.
bool JsonScanner::takeDigits(QByteArrayView *digits)
{
    skipSpace();
    const char *const text = m_text.data();
    const qsizetype size = m_text.size();
    qsizetype end = m_pos;
    while (end < size && text[end] >= '0' && text[end] <= '9')
        ++end;
    // Turns down no digits at all (as in "-5"), a leading zero as in "007", and numbers that go on
    // with a fraction or exponent, rather than taking part of them.
    if (end == m_pos || (text[m_pos] == '0' && end - m_pos > 1)
        || (end < size && (text[end] == '.' || text[end] == 'e' || text[end] == 'E')))
        return false;
    *digits = m_text.sliced(m_pos, end - m_pos);
    m_pos = end;
    return true;
}

// Joins an array of strings with single spaces: ["a","b"] gives "a b". False may come after the
// scan has moved past "[" and some words, with words partly filled.
bool JsonScanner::takeWords(QByteArray *words)
{
    if (!take('['))
        return false;
    words->resize(0);
    const char *const text = m_text.data();
    const qsizetype size = m_text.size();
    do {
        if (!take('"'))
            return false;
        const qsizetype end = plainRunEnd(text, m_pos, size);
        // An empty word or one with a space is refused, since ["a b"] and ["a","b"] would read the
        // same once joined.
        if (end >= size || text[end] != '"' || end == m_pos || std::memchr(text + m_pos, ' ', size_t(end - m_pos)))
            return false;
        if (!words->isEmpty())
            words->append(' ');
        words->append(text + m_pos, end - m_pos);
        m_pos = end + 1;
    } while (take(','));
    return take(']');
}

// The result is a view into the scanned text when the string has no escapes, and out is then left
// untouched. Otherwise it is a view of out, valid until out changes.
QByteArrayView JsonScanner::string(QByteArray &out)
{
    expect('"', "a string");
    const qsizetype start = m_pos;
    // The common case, a string without escapes, is taken in one piece.
    const char *const text = m_text.data();
    const qsizetype size = m_text.size();
    qsizetype end = plainRunEnd(text, start, size);
    if (end < m_text.size() && m_text[end] == '"') {
        m_pos = end + 1;
        return m_text.sliced(start, end - start);
    }
    // The run met something other than the closing quote. What was plain so far is copied, and the
    // loop goes on from the byte that stopped it.
    out.resize(0);
    out.append(m_text.sliced(start, end - start));
    m_pos = end;
    for (;;) {
        if (m_pos >= m_text.size())
            fail(QStringLiteral("JSON syntax error: a string is not closed"));
        const char c = m_text[m_pos];
        if (c == '"') {
            ++m_pos;
            return out;
        }
        // The cast matters: with a signed char, UTF-8 bytes of 0x80 and above would be negative
        // and count as control characters.
        if (uchar(c) < 0x20)
            fail(c == '\n' ? QStringLiteral("JSON syntax error: a string is not closed before the line ends")
                           : QStringLiteral("JSON syntax error: a control character in a string"));
        ++m_pos;
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (m_pos >= m_text.size())
            fail(QStringLiteral("JSON syntax error: a string is not closed"));
        const char e = m_text[m_pos++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out.append(e);
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'u': {
            char32_t code = hex4();
            if (code >= 0xD800 && code < 0xDC00) {
                if (m_pos + 2 > m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
                    fail(QStringLiteral("JSON syntax error: a lone surrogate in a \\u escape"));
                m_pos += 2;
                const char32_t low = hex4();
                if (low < 0xDC00 || low >= 0xE000)
                    fail(QStringLiteral("JSON syntax error: a lone surrogate in a \\u escape"));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                fail(QStringLiteral("JSON syntax error: a lone surrogate in a \\u escape"));
            }
            out.append(QString::fromUcs4(&code, 1).toUtf8());
            break;
        }
        default:
            // Steps back so that the error's column is that of the character after the backslash.
            --m_pos;
            fail(QStringLiteral("JSON syntax error: unknown escape \"\\%1\"").arg(QLatin1Char(e)));
        }
    }
}

// Checks the form and returns the text as written, so no precision is lost and no size overflows
// here. The caller must have seen a character at m_pos, which is read without a length check.
QByteArray JsonScanner::number()
{
    const qsizetype start = m_pos;
    auto digits = [this] {
        const qsizetype from = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
            ++m_pos;
        return m_pos > from;
    };
    if (m_text[m_pos] == '-')
        ++m_pos;
    // After a leading 0 no more digits are taken: "012" gives "0", and the "1" is left for
    // whatever reads next.
    if (m_pos < m_text.size() && m_text[m_pos] == '0')
        ++m_pos;
    else if (!digits())
        fail(QStringLiteral("JSON syntax error: a number needs digits"));
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        ++m_pos;
        if (!digits())
            fail(QStringLiteral("JSON syntax error: a number needs digits after \".\""));
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (!digits())
            fail(QStringLiteral("JSON syntax error: a number needs digits in its exponent"));
    }
    return m_text.sliced(start, m_pos - start).toByteArray();
}

// Does not look at what follows the word: "trueish" passes as true and leaves "ish" for the next
// check.
void JsonScanner::literal(const char *word)
{
    const qsizetype n = qsizetype(std::strlen(word));
    if (m_text.size() - m_pos < n || m_text.sliced(m_pos, n) != QByteArrayView(word, n))
        fail(QStringLiteral("JSON syntax error: unexpected character"));
    m_pos += n;
}

JsonScanner::Value JsonScanner::value()
{
    return value(0);
}

JsonScanner::Value JsonScanner::value(int depth)
{
    // The outermost value has depth 0. The limit bounds the recursion, so deeply nested text ends
    // in an error rather than using up the stack.
    if (depth > kMaxDepth)
        fail(QStringLiteral("JSON syntax error: nested more than %1 deep").arg(kMaxDepth));
    Value v;
    const char c = peek();
    switch (c) {
    case '"':
        v.type = Value::Type::String;
        v.text = string();
        return v;
    case 't':
        literal("true");
        v.type = Value::Type::Boolean;
        v.text = "true";
        return v;
    case 'f':
        literal("false");
        v.type = Value::Type::Boolean;
        v.text = "false";
        return v;
    case 'n':
        literal("null");
        // Null keeps the type a fresh Value starts with.
        return v;
    case '[':
        ++m_pos;
        v.type = Value::Type::Array;
        if (take(']'))
            return v;
        // After a comma a value must follow, so "[1,]" fails at the "]".
        do {
            v.items.append(value(depth + 1));
        } while (take(','));
        expect(']', "\",\" or \"]\"");
        return v;
    case '{':
        ++m_pos;
        v.type = Value::Type::Object;
        if (take('}'))
            return v;
        // Members are checked for syntax but their names and values are dropped: the result says
        // only that an object was there.
        do {
            string();
            expect(':', "\":\"");
            value(depth + 1);
        } while (take(','));
        expect('}', "\",\" or \"}\"");
        return v;
    // Either the text has ended or it holds a real NUL byte; the latter goes on to the error at
    // the end.
    case '\0':
        if (m_pos >= m_text.size())
            fail(QStringLiteral("JSON syntax error: the text ends where a value was expected"));
        break;
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = Value::Type::Number;
            v.text = number();
            return v;
        }
    }
    fail(QStringLiteral("JSON syntax error: unexpected character"));
}
