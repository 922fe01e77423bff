// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteAddress.h"

#include "core/WebTarget.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kMaxAddressBytes = 255;
constexpr int kMaxLabel = 63;
constexpr int kMaxName = 253;

QString describe(QChar c)
{
    if (c == QLatin1Char(' '))
        return QStringLiteral("a space");
    if (c == QLatin1Char('\t'))
        return QStringLiteral("a tab");
    if (c.category() == QChar::Other_Control || c.isSpace())
        return QStringLiteral("a control character (U+%1)").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("\"%1\"").arg(c);
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isLdh(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || isAsciiDigit(c) || c == QLatin1Char('-');
}

/// Four decimal parts of 0 to 255.
QString ipv4Problem(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QStringLiteral("not an IPv4 address: it needs four numbers separated by dots");
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return QStringLiteral("not an IPv4 address: \"%1\" is not a number from 0 to 255").arg(part);
        if (part.toInt() > 255)
            return QStringLiteral("not an IPv4 address: %1 is above 255").arg(part);
    }
    return QString();
}

/// An IPv6 literal without brackets, with an optional zone after '%'.
QString ipv6Problem(const QString &text)
{
    QString address = text;
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    if (percent >= 0) {
        const QString zone = text.mid(percent + 1);
        address = text.left(percent);
        if (zone.isEmpty())
            return QStringLiteral("not an IPv6 address: the zone after \"%\" is empty");
        for (const QChar c : zone) {
            if (!isLdh(c) && c != QLatin1Char('.') && c != QLatin1Char('_'))
                return QStringLiteral("not an IPv6 address: the zone contains %1").arg(describe(c));
        }
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.toLatin1().constData(), bytes) != 1)
        return QStringLiteral("not an IPv6 address: \"%1\" is not valid").arg(address);
    return QString();
}

/// A host name of RFC 1123 labels; an international name in its punycode form.
QString hostNameProblem(const QString &name)
{
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("not a host name: it contains %1").arg(describe(c));
    }
    QString ascii = name;
    bool international = false;
    for (const QChar c : name) {
        if (c.unicode() > 0x7f) {
            international = true;
            break;
        }
    }
    if (international) {
        ascii = QString::fromLatin1(QUrl::toAce(name, QUrl::AceTransitionalProcessing));
        if (ascii.isEmpty())
            return QStringLiteral("not a host name: the international name has no valid punycode form");
    }
    QString bare = ascii;
    if (bare.endsWith(QLatin1Char('.')))
        bare.chop(1);
    if (bare.isEmpty())
        return QStringLiteral("not a host name: it has no label");
    if (bare.size() > kMaxName)
        return QStringLiteral("not a host name: it is longer than %1 characters").arg(kMaxName);
    const QStringList labels = bare.split(QLatin1Char('.'));
    bool allNumeric = true;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return QStringLiteral("not a host name: it has an empty label (two dots in a row, or a dot at the "
                                  "start)");
        if (label.size() > kMaxLabel)
            return QStringLiteral("not a host name: the label \"%1…\" is longer than %2 characters")
                .arg(label.left(16))
                .arg(kMaxLabel);
        for (const QChar c : label) {
            if (!isLdh(c))
                return QStringLiteral("not a host name: it contains %1").arg(describe(c));
            if (!isAsciiDigit(c))
                allNumeric = false;
        }
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return QStringLiteral("not a host name: the label \"%1\" starts or ends with a hyphen").arg(label);
    }
    // A name of digits and dots alone would be read as an IPv4 address.
    if (allNumeric)
        return ipv4Problem(bare);
    return QString();
}

/// A bare host: a name, an IPv4 address or an IPv6 address (bare or in brackets).
QString hostProblem(const QString &host)
{
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')))
            return QStringLiteral("not an IPv6 address: the \"[\" has no \"]\"");
        return ipv6Problem(host.mid(1, host.size() - 2));
    }
    if (host.contains(QLatin1Char(':')))
        return ipv6Problem(host);
    return hostNameProblem(host);
}

QString webProblem(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    const QString scheme = address.left(schemeEnd).toLower();
    const bool tcp = scheme == QLatin1String("tcp");
    const QString what = tcp ? QStringLiteral("not a port address") : QStringLiteral("not a web address");
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("%1: it contains %2").arg(what, describe(c));
    }
    const qsizetype start = schemeEnd + 3;
    qsizetype end = address.size();
    for (const QChar stop : { QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#') }) {
        const qsizetype at = address.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString authority = address.mid(start, end - start);
    const qsizetype login = authority.lastIndexOf(QLatin1Char('@'));
    if (login >= 0) {
        if (tcp)
            return QStringLiteral("%1: tcp:// takes no login").arg(what);
        authority = authority.mid(login + 1);
    }
    QString host = authority;
    QString port;
    const qsizetype bracket = authority.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon > bracket && (authority.startsWith(QLatin1Char('[')) || authority.count(QLatin1Char(':')) == 1)) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    if (host.isEmpty())
        return QStringLiteral("%1: it names no host").arg(what);
    if (!authority.startsWith(QLatin1Char('[')) && host.contains(QLatin1Char(':')))
        return QStringLiteral("%1: an IPv6 address in it needs brackets, as [2001:db8::1]").arg(what);
    if (const QString problem = hostProblem(host); !problem.isEmpty())
        return QStringLiteral("%1: %2").arg(what, problem);
    if (tcp && port.isEmpty())
        return QStringLiteral("%1: tcp:// needs a port, as tcp://host:port").arg(what);
    if (!port.isEmpty() || colon > bracket) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535 || !std::all_of(port.begin(), port.end(), isAsciiDigit))
            return QStringLiteral("%1: the port must be a number from 1 to 65535").arg(what);
    }
    if (tcp && end < address.size() && address.mid(end) != QLatin1String("/"))
        return QStringLiteral("%1: tcp:// takes a host and a port and nothing after them").arg(what);
    if (!WebTarget::parse(address))
        return QStringLiteral("%1: the part after the host is not valid").arg(what);
    return QString();
}

} // namespace

QString SiteAddress::problem(const QString &address)
{
    if (address.isEmpty())
        return QStringLiteral("the address is empty");
    if (address.toUtf8().size() > kMaxAddressBytes)
        return QStringLiteral("the address is longer than %1 bytes").arg(kMaxAddressBytes);
    if (address.front().isSpace() || address.back().isSpace())
        return QStringLiteral("the address has white space around it");
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        if (!WebTarget::isWebAddress(address))
            return QStringLiteral("not an address: only http://, https:// and tcp:// may come before \"://\"");
        return webProblem(address);
    }
    return hostProblem(address);
}

namespace {

/// The classes of the bytes of a plain host name and of the tail of a plain web address, as bits.
constexpr unsigned char kLetter = 1; // or a hyphen
constexpr unsigned char kDigit = 2;
constexpr unsigned char kDot = 4;
/// Any byte a plain host name may not hold.
constexpr unsigned char kNotHost = 8;
/// A byte that may follow the host and port of a plain web address: RFC 3986's unreserved characters, its
/// sub-delimiters, ':', '@', '/' and '?' (no '%', no '#', nothing that needs encoding).
constexpr unsigned char kUrlTail = 16;
constexpr std::array<unsigned char, 256> kHostClasses = [] {
    std::array<unsigned char, 256> classes {};
    for (unsigned char &c : classes)
        c = kNotHost;
    for (int c = '0'; c <= '9'; ++c)
        classes[size_t(c)] = kDigit | kUrlTail;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[size_t(c)] = kLetter | kUrlTail;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[size_t(c)] = kLetter | kUrlTail;
    classes['-'] = kLetter | kUrlTail;
    classes['.'] = kDot | kUrlTail;
    for (const char c : std::string_view("_~!$&'()*+,;=:@/?"))
        classes[size_t(uchar(c))] = kNotHost | kUrlTail;
    return classes;
}();

#if defined(__SSE2__)
/// The bytes of \a x from \a lo to \a hi (as unsigned bytes), as 0xFF.
__m128i inRange(__m128i x, int lo, int hi)
{
    // Moved so that lo is the lowest signed byte: one signed comparison then takes the range.
    const __m128i moved = _mm_sub_epi8(x, _mm_set1_epi8(char(lo + 128)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(char(hi - lo + 1 - 128)));
}
#endif

#if defined(__SSE2__)
/// The classes of sixteen bytes of a host name, one bit a byte.
struct HostMasks
{
    unsigned letters; ///< letters in either case and hyphens
    unsigned digits;
    unsigned dots;
    unsigned lettersOnly; ///< letters in either case
};

Q_ALWAYS_INLINE HostMasks hostMasks(__m128i x)
{
    const __m128i letter = inRange(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
    const unsigned lettersOnly = unsigned(_mm_movemask_epi8(letter));
    return { lettersOnly | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')))),
        unsigned(_mm_movemask_epi8(inRange(x, '0', '9'))),
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')))), lettersOnly };
}

/// hostMasks() of the bytes of \a p from \a at on, at most sixteen of them, \a n in all: the last bytes of a text
/// of sixteen or more are loaded as the sixteen that end it, so that nothing past its end is read.
Q_ALWAYS_INLINE HostMasks hostMasksAt(const unsigned char *p, qsizetype at, qsizetype n)
{
    const qsizetype count = std::min<qsizetype>(16, n - at);
    const unsigned valid = count == 16 ? 0xFFFFU : (1U << count) - 1;
    HostMasks m;
    if (count == 16) {
        m = hostMasks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)));
    } else if (n >= 16) {
        const int shift = int(16 - count);
        m = hostMasks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)));
        m = { m.letters >> shift, m.digits >> shift, m.dots >> shift, m.lettersOnly >> shift };
    } else {
        unsigned char chunk[16] = {};
        std::memcpy(chunk, p + at, size_t(count));
        m = hostMasks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(chunk)));
    }
    return { m.letters & valid, m.digits & valid, m.dots & valid, m.lettersOnly & valid };
}
#endif

/// How many bytes at the start of \a p (\a n in all) are letters, digits, hyphens and dots: where a host name in
/// an address ends.
qsizetype hostBytes(const unsigned char *p, qsizetype n)
{
#if defined(__SSE2__)
    for (qsizetype at = 0; at < n; at += 16) {
        const HostMasks m = hostMasksAt(p, at, n);
        const qsizetype count = std::min<qsizetype>(16, n - at);
        const unsigned valid = count == 16 ? 0xFFFFU : (1U << count) - 1;
        if (const unsigned other = ~(m.letters | m.digits | m.dots) & valid)
            return at + qCountTrailingZeroBits(other);
    }
    return n;
#else
    qsizetype i = 0;
    while (i < n && (kHostClasses[p[i]] & (kLetter | kDigit | kDot)))
        ++i;
    return i;
#endif
}

/// Whether \a host is a plain host name of ASCII labels (not all digits), checked on its bytes (sixteen at a time
/// where SSE2 is there).
bool isPlainHostName(QByteArrayView utf8)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const qsizetype n = utf8.size();
    const qsizetype bare = n > 0 && p[n - 1] == '.' ? n - 1 : n;
    if (bare <= 0 || bare > kMaxName)
        return false;
    auto goodLabel = [p](qsizetype start, qsizetype end) {
        return end > start && end - start <= kMaxLabel && p[start] != '-' && p[end - 1] != '-';
    };
    qsizetype labelStart = 0;
#if defined(__SSE2__)
    if (bare >= 16 && bare <= 32) {
        // Most names: two loads that may overlap, then the labels from the masks at once (none can be too long).
        const HostMasks a = hostMasks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const HostMasks b = hostMasks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + bare - 16)));
        const int shift = int(bare - 16);
        const quint64 valid = (quint64(1) << bare) - 1;
        const quint64 letters = a.letters | (quint64(b.letters) << shift);
        const quint64 dots = a.dots | (quint64(b.dots) << shift);
        if ((letters | dots | a.digits | (quint64(b.digits) << shift)) != valid || letters == 0)
            return false;
        // A label's first byte is the name's or one after a dot, its last one before a dot or the name's.
        const quint64 firsts = 1 | (dots << 1);
        const quint64 lasts = (dots >> 1) | (quint64(1) << (bare - 1));
        const quint64 hyphens = letters & ~(quint64(a.lettersOnly) | (quint64(b.lettersOnly) << shift));
        return (dots & (firsts | lasts)) == 0 && (hyphens & (firsts | lasts)) == 0;
    }
    unsigned letters = 0;
    for (qsizetype at = 0; at < bare; at += 16) {
        const HostMasks m = hostMasksAt(p, at, bare);
        const qsizetype count = std::min<qsizetype>(16, bare - at);
        const unsigned valid = count == 16 ? 0xFFFFU : (1U << count) - 1;
        // A letter in either case (or a hyphen), a digit, a dot; nothing else.
        if ((m.letters | m.digits | m.dots) != valid)
            return false;
        letters |= m.letters;
        for (unsigned d = m.dots; d != 0; d &= d - 1) {
            const qsizetype dot = at + qCountTrailingZeroBits(d);
            if (!goodLabel(labelStart, dot))
                return false;
            labelStart = dot + 1;
        }
    }
    return goodLabel(labelStart, bare) && letters != 0;
#else
    unsigned seen = 0;
    for (qsizetype i = 0; i < bare; ++i) {
        const unsigned c = kHostClasses[p[i]];
        seen |= c;
        // Only a dot or a byte that does not belong stops the run.
        if (c & (kDot | kNotHost)) {
            if ((c & kNotHost) || !goodLabel(labelStart, i))
                return false;
            labelStart = i + 1;
        }
    }
    return goodLabel(labelStart, bare) && (seen & kLetter) != 0;
#endif
}

/// What may follow the host and port of a web address without any further check (see kUrlTail).
bool isPlainUrlTail(QByteArrayView tail)
{
    unsigned all = kUrlTail;
    for (const char c : tail)
        all &= kHostClasses[uchar(c)];
    return all != 0;
}

/// Whether \a utf8 starts with "http://" or "https://"; without a call, as every address is asked.
bool isWebScheme(QByteArrayView utf8)
{
    const char *const p = utf8.data();
    return utf8.size() >= 7 && std::memcmp(p, "http", 4) == 0
        && (std::memcmp(p + 4, "://", 3) == 0 || (utf8.size() >= 8 && std::memcmp(p + 4, "s://", 4) == 0));
}

/// The common web address, http(s)://plain-host[:port][/plain-tail], checked on its bytes.
bool isPlainWebAddress(QByteArrayView utf8)
{
    if (!isWebScheme(utf8))
        return false;
    const qsizetype at = utf8[4] == 's' ? 8 : 7;
    // The host ends at the first byte a host name cannot hold; what follows it is refused below unless it is a port
    // or a plain tail.
    qsizetype end = at + hostBytes(reinterpret_cast<const unsigned char *>(utf8.data()) + at, utf8.size() - at);
    if (!isPlainHostName(utf8.sliced(at, end - at)))
        return false;
    if (end < utf8.size() && utf8[end] == ':') {
        qsizetype digits = end + 1;
        int port = 0;
        while (digits < utf8.size() && utf8[digits] >= '0' && utf8[digits] <= '9' && digits - end <= 5)
            port = port * 10 + (utf8[digits++] - '0');
        if (digits == end + 1 || port < 1 || port > 65535)
            return false;
        end = digits;
    }
    return end == utf8.size() || ((utf8[end] == '/' || utf8[end] == '?') && isPlainUrlTail(utf8.sliced(end)));
}

} // namespace

QString SiteAddress::problem(QByteArrayView utf8)
{
    // The common forms (a plain host name of ASCII letters, digits, hyphens and dots, and a web address on such a
    // host) are checked on their bytes; anything else, and anything wrong, goes the long way, which also words the
    // message.
    if (isPlain(utf8))
        return QString();
    return problem(QString::fromUtf8(utf8));
}

bool SiteAddress::isPlain(QByteArrayView utf8)
{
    return utf8.size() <= kMaxAddressBytes && (isWebScheme(utf8) ? isPlainWebAddress(utf8) : isPlainHostName(utf8));
}
