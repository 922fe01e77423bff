// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// Whether this computer has a default route, read from the kernel's routing tables (Linux: /proc/net/route and
/// /proc/net/ipv6_route). No default route in either means the local network is plainly gone.
namespace DefaultRoute {

/// Whether \a ipv4Table (the text of /proc/net/route) holds a default route that is up.
bool inIpv4Table(const QByteArray &ipv4Table);
/// Whether \a ipv6Table (the text of /proc/net/ipv6_route) holds a default route that is up and not a reject route
/// (the kernel keeps one of those on the loopback when there is no real one).
bool inIpv6Table(const QByteArray &ipv6Table);

/// Reads both tables under \a procNet. A table that cannot be read says nothing, so when neither can be read the
/// answer is true: the network is not known to be gone.
bool present(const QString &procNet = QStringLiteral("/proc/net"));

} // namespace DefaultRoute
