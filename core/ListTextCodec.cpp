// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ListTextCodec.h"

#include "core/ListFileFormat.h"
#include "core/Windows1252.h"

#include <cstring>

using namespace ListFileFormat;

namespace {

// Converts texts between UTF-16 strings, fixed-size zero-padded file fields and a packed form in
// which a length precedes each text. Readers of a field first call scan() for its length and
// whether it is ASCII; only other texts go through the strict decodeUtf8(), and those it refuses
// are read as Windows-1252 instead. Writers cut a text that is too long at a character boundary
// and rely on the caller having zeroed the field, since they add no terminator. No state is kept
// between calls.
bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

/// Decodes \a n bytes of strict UTF-8 into \a out, which has room for \a n units when \a out is given. Returns the
/// number of units, or -1 when the bytes are not valid UTF-8.
qsizetype decodeUtf8(const unsigned char *p, qsizetype n, char16_t *out)
{
    qsizetype i = 0;
    qsizetype o = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (out)
                out[o] = b;
            ++o;
            ++i;
            continue;
        }
        char32_t c;
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms: C1 BF would give
        // 7F, which fits in one byte.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0; // overlong
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0)
                low = 0x90; // overlong
            else if (b == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return -1;
        }
        // The length is tested first, so that a character cut off at the end is refused before p[i
        // + 1] is read. The narrowed range applies to the second byte alone; E0 80 80 fails here
        // because 80 is below A0.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return -1;
        for (int k = 1; k < length; ++k) {
            if (!isContinuation(p[i + k]))
                return -1;
            // Each further byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            c = c << 6 | (p[i + k] & 0x3F);
        }
        i += length;
        // Four bytes become two units and shorter forms one, so the units never outnumber the
        // bytes and a buffer of n units is enough.
        if (c >= 0x10000) {
            if (out) {
                out[o] = QChar::highSurrogate(c);
                out[o + 1] = QChar::lowSurrogate(c);
            }
            o += 2;
        } else {
            if (out)
                out[o] = char16_t(c);
            ++o;
        }
    }
    return o;
}

/// The length of the text in \a field and whether all its bytes are below 0x80. One pass, eight bytes at a time,
/// finds the first zero byte and whether a byte above 0x7F comes before it: most texts are plain ASCII.
qsizetype scan(const unsigned char *field, bool &ascii)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    qsizetype n = 0;
    ascii = true;
    for (; n + 8 <= kFieldSize; n += 8) {
        quint64 word;
        std::memcpy(&word, field + n, sizeof word);
        // The first test is nonzero exactly when the word holds a zero byte, the second when it
        // holds a byte above 0x7F. Neither depends on the byte order, and the exact place is left
        // to the loop below, which starts again at this word's first byte.
        if (((word - kOnes) & ~word & kHighBits) != 0 || (word & kHighBits) != 0)
            break;
    }
    // A field without a zero byte ends at kFieldSize, so the length can be 256, one more than
    // encode() writes.
    for (; n < kFieldSize && field[n] != 0; ++n)
        ascii = ascii && field[n] < 0x80;
    return n;
}

} // namespace

// Writes UTF-8 until the next character does not fit whole, then stops, even if a shorter one
// after it would fit. At most 255 bytes are used, so a zeroed field keeps a zero byte at its end.
void ListTextCodec::encode(QStringView text, unsigned char *field)
{
    const auto *s = text.utf16();
    const qsizetype n = text.size();
    int o = 0;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i];
        // A pair is joined and its second unit consumed here; a surrogate without its partner
        // becomes U+FFFD, which takes three bytes.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), s[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xFFFD;
        if (c < 0x80) {
            if (o + 1 > kMaxTextBytes)
                break;
            field[o++] = uchar(c);
        } else if (c < 0x800) {
            if (o + 2 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xC0 | c >> 6);
            field[o++] = uchar(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // With 253 bytes written, a three-byte character would need 256 and is dropped whole.
            if (o + 3 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xE0 | c >> 12);
            field[o++] = uchar(0x80 | (c >> 6 & 0x3F));
            field[o++] = uchar(0x80 | (c & 0x3F));
        } else {
            if (o + 4 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xF0 | c >> 18);
            field[o++] = uchar(0x80 | (c >> 12 & 0x3F));
            field[o++] = uchar(0x80 | (c >> 6 & 0x3F));
            field[o++] = uchar(0x80 | (c & 0x3F));
        }
    }
}

qsizetype ListTextCodec::wholeCharacters(QByteArrayView utf8, qsizetype limit)
{
    if (utf8.size() <= limit)
        return utf8.size();
    // The byte at n is the first one cut off. If a three-byte character starts at 254 and the
    // limit is 255, byte 255 is a continuation, so n steps back to 254 and the character is left
    // out.
    qsizetype n = limit;
    // Back over the continuation bytes of a character that does not fit, then over its lead byte.
    while (n > 0 && isContinuation(uchar(utf8[n])))
        --n;
    return n;
}

void ListTextCodec::encodeUtf8(QByteArrayView utf8, unsigned char *field)
{
    const qsizetype n = wholeCharacters(utf8, kMaxTextBytes);
    std::memcpy(field, utf8.data(), size_t(n));
}

qsizetype ListTextCodec::length(const unsigned char *field)
{
    bool ascii;
    return scan(field, ascii);
}

bool ListTextCodec::isUtf8(const unsigned char *p, qsizetype n)
{
    return decodeUtf8(p, n, nullptr) >= 0;
}

QString ListTextCodec::decode(const unsigned char *field)
{
    bool ascii;
    const qsizetype n = scan(field, ascii);
    if (ascii)
        return QString::fromLatin1(reinterpret_cast<const char *>(field), n);
    // One unit per byte is the most either decoding needs; truncate() drops the surplus.
    QString text(n, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype units = decodeUtf8(field, n, out);
    if (units < 0) {
        // Starts again from the first byte, overwriting the units decodeUtf8() stored before it
        // met the invalid one.
        for (qsizetype i = 0; i < n; ++i)
            out[i] = fromWindows1252(field[i]);
        units = n;
    }
    text.truncate(units);
    return text;
}

qsizetype ListTextCodec::appendUtf8(const unsigned char *field, QByteArray &out)
{
    bool ascii;
    const qsizetype n = scan(field, ascii);
    // Valid text is copied byte for byte; the pass without an output buffer only checks it.
    if (ascii || decodeUtf8(field, n, nullptr) >= 0) {
        out.append(reinterpret_cast<const char *>(field), n);
        return n;
    }
    const qsizetype before = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = fromWindows1252(field[i]);
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | c >> 6));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xE0 | c >> 12));
            out.append(char(0x80 | (c >> 6 & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out.size() - before;
}

namespace {

// Writes seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes
// AC 02.
void appendLength(qsizetype n, QByteArray &out)
{
    auto v = quint64(n);
    while (v >= 0x80) {
        out.append(char(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    out.append(char(v));
}

} // namespace

void ListTextCodec::appendPacked(QByteArrayView utf8, QByteArray &packed)
{
    appendLength(utf8.size(), packed);
    packed.append(utf8.data(), utf8.size());
}

void ListTextCodec::appendPacked(const unsigned char *field, QByteArray &packed)
{
    bool ascii;
    const qsizetype n = scan(field, ascii);
    if (ascii || decodeUtf8(field, n, nullptr) >= 0) {
        appendLength(n, packed);
        packed.append(reinterpret_cast<const char *>(field), n);
        return;
    }
    // The length goes before the text but is known only after the conversion, hence the temporary.
    // A Windows-1252 byte becomes at most three bytes here.
    QByteArray text;
    text.reserve(3 * n);
    appendUtf8(field, text);
    appendPacked(QByteArrayView(text), packed);
}

// Gives the same bytes as appendPacked() for a field, but into a plain buffer, and returns their
// number. The caller must provide room for the worst case: 256 bytes converted to three each, plus
// two for the length, are 770.
int ListTextCodec::packField(const unsigned char *field, char *out)
{
    bool ascii;
    const qsizetype n = scan(field, ascii);
    if (ascii || decodeUtf8(field, n, nullptr) >= 0) {
        int o = 0;
        // A field's length is at most 256, so two length bytes are enough: 200 becomes C8 01.
        if (n >= 0x80)
            out[o++] = char(0x80 | (n & 0x7F));
        out[o++] = char(n >= 0x80 ? n >> 7 : n);
        std::memcpy(out + o, field, size_t(n));
        return o + int(n);
    }
    QByteArray text;
    appendUtf8(field, text);
    QByteArray packed;
    appendPacked(QByteArrayView(text), packed);
    std::memcpy(out, packed.constData(), size_t(packed.size()));
    return int(packed.size());
}

// Reads what appendLength() wrote and moves pos past the text, so repeated calls walk through a
// row. The result is a view into packed and lasts no longer than its bytes. At the end of the data
// it is empty and pos stays.
QByteArrayView ListTextCodec::nextPacked(QByteArrayView packed, qsizetype &pos)
{
    quint64 n = 0;
    int shift = 0;
    while (pos < packed.size()) {
        const auto b = uchar(packed[pos++]);
        n |= quint64(b & 0x7F) << shift;
        if (b < 0x80)
            break;
        shift += 7;
    }
    // A length beyond the remaining bytes is cut to them, as sliced() needs a range inside the
    // view: 5 announced with 3 left gives 3.
    const qsizetype length = qsizetype(qMin<quint64>(n, quint64(packed.size() - pos)));
    const QByteArrayView text = packed.sliced(pos, length);
    pos += length;
    return text;
}
