// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/EchoTarget.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

// Turns text into a numeric echo address, trying IPv4 first and then an IPv6 literal with its
// zone, and builds the display text from the parsed address; the caller's target is written only
// on success.
EchoTarget EchoTarget::fromIpv4(uint32_t address)
{
    EchoTarget target;
    target.ipv4 = address;
    target.text = QStringLiteral("%1.%2.%3.%4")
                      .arg(address >> 24)
                      .arg((address >> 16) & 0xff)
                      .arg((address >> 8) & 0xff)
                      .arg(address & 0xff);
    return target;
}

bool EchoTarget::parse(const QString &text, EchoTarget *target)
{
    const QByteArray bytes = text.toUtf8();
    // The C functions below stop at a null byte, so text with one inside would be parsed only up
    // to it.
    if (bytes.isEmpty() || bytes.contains('\0'))
        return false;
    in_addr v4 {};
    if (::inet_aton(bytes.constData(), &v4) != 0) {
        *target = fromIpv4(ntohl(v4.s_addr));
        return true;
    }
    QByteArray literal = bytes;
    if (literal.startsWith('[') && literal.endsWith(']'))
        literal = literal.mid(1, literal.size() - 2);
    QByteArray zone;
    const qsizetype percent = literal.indexOf('%');
    // For "fe80::1%2" the literal becomes "fe80::1" and the zone "2", since inet_pton() takes no
    // zone; "fe80::1%" is refused.
    if (percent >= 0) {
        zone = literal.mid(percent + 1);
        literal.truncate(percent);
        if (zone.isEmpty())
            return false;
    }
    in6_addr v6 {};
    if (literal.isEmpty() || ::inet_pton(AF_INET6, literal.constData(), &v6) != 1)
        return false;
    EchoTarget parsed;
    parsed.ipv6 = true;
    std::memcpy(parsed.ipv6Address.data(), &v6, 16);
    if (!zone.isEmpty()) {
        bool numeric = false;
        const uint index = zone.toUInt(&numeric);
        parsed.scopeId = numeric ? index : ::if_nametoindex(zone.constData());
        // Zero means if_nametoindex() found no such interface; a zone written as "0" is refused as
        // well.
        if (parsed.scopeId == 0)
            return false;
    }
    char shortForm[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, shortForm, sizeof shortForm);
    parsed.text = QString::fromLatin1(shortForm);
    if (!zone.isEmpty())
        parsed.text += QLatin1Char('%') + QString::fromUtf8(zone);
    *target = parsed;
    return true;
}
