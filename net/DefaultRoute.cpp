// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/DefaultRoute.h"

#include <QFile>
#include <QList>

namespace {

// From the kernel's route.h / ipv6_route.h.
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

QList<QByteArray> fields(const QByteArray &line)
{
    return line.simplified().split(' ');
}

} // namespace

bool DefaultRoute::inIpv4Table(const QByteArray &ipv4Table)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, the numbers in hexadecimal.
    const QList<QByteArray> lines = ipv4Table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = fields(lines[i]);
        if (f.size() < 8)
            continue;
        bool ok = false;
        const unsigned flags = f[3].toUInt(&ok, 16);
        if (ok && f[1] == "00000000" && f[7] == "00000000" && (flags & kRouteUp) && !(flags & kRouteReject))
            return true;
    }
    return false;
}

bool DefaultRoute::inIpv6Table(const QByteArray &ipv6Table)
{
    // Destination, its prefix length, source, its prefix length, next hop, metric, references, use, flags, device.
    static const QByteArray kAny(32, '0');
    for (const QByteArray &line : ipv6Table.split('\n')) {
        const QList<QByteArray> f = fields(line);
        if (f.size() < 10)
            continue;
        bool ok = false;
        const unsigned flags = f[8].toUInt(&ok, 16);
        if (ok && f[0] == kAny && f[1] == "00" && (flags & kRouteUp) && !(flags & kRouteReject) && f[9] != "lo")
            return true;
    }
    return false;
}

bool DefaultRoute::present(const QString &procNet)
{
    QFile v4(procNet + QStringLiteral("/route"));
    QFile v6(procNet + QStringLiteral("/ipv6_route"));
    const bool readV4 = v4.open(QIODevice::ReadOnly);
    const bool readV6 = v6.open(QIODevice::ReadOnly);
    if (!readV4 && !readV6)
        return true;
    // The files are made up as they are read; readAll() is how they come whole.
    return (readV4 && inIpv4Table(v4.readAll())) || (readV6 && inIpv6Table(v6.readAll()));
}
