// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/ListenAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

// Turns "ADDRESS:PORT" text into a filled socket address and tells whether an address is loopback.
// parse() sets the error text up front, checks port and host, and copies a local result to *out
// only at the end, so a failure leaves *out untouched. isLoopback() picks its view of the storage
// by the family that parse() stored with it.
bool ListenAddress::parse(const QString &text, ListenAddress *out, QString *error)
{
    *error = QStringLiteral("\"%1\" is not ADDRESS:PORT with an IP address (such as 127.0.0.1:9469 or [::1]:9469)")
                 .arg(text);
    // The last colon, as IPv6 has its own: "[::1]:9469" splits into "[::1]" and "9469".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    // toUInt() takes a leading plus sign, so "+80" is refused separately.
    if (!ok || port == 0 || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    const QByteArray bytes = host.toLatin1();
    // toLatin1() replaces characters it cannot represent; converting back and comparing catches
    // that.
    if (host.isEmpty() || QString::fromLatin1(bytes) != host)
        return false;

    ListenAddress result;
    result.port = quint16(port);
    if (!bracketed) {
        sockaddr_in in {};
        // inet_pton, not inet_aton: only the four-part dotted form is an address here.
        if (::inet_pton(AF_INET, bytes.constData(), &in.sin_addr) != 1)
            return false;
        in.sin_family = AF_INET;
        in.sin_port = htons(result.port);
        std::memcpy(&result.address, &in, sizeof(in));
        result.length = sizeof(in);
        result.family = AF_INET;
    } else {
        sockaddr_in6 in6 {};
        if (::inet_pton(AF_INET6, bytes.constData(), &in6.sin6_addr) != 1)
            return false;
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(result.port);
        std::memcpy(&result.address, &in6, sizeof(in6));
        result.length = sizeof(in6);
        result.family = AF_INET6;
    }
    *out = result;
    error->clear();
    return true;
}

bool ListenAddress::isLoopback() const
{
    if (family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}
