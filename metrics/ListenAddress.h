// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <sys/socket.h>

/// An address and port to serve on, written "ADDRESS:PORT": an IPv4 address ("127.0.0.1:9469") or an IPv6 one in
/// brackets ("[::1]:9469"). Names are not accepted, so that nothing is looked up to decide where a port opens.
struct ListenAddress
{
    static constexpr quint16 kDefaultPort = 9469;
    /// Loopback: a port reachable from other machines is only ever opened when its address is named.
    static inline const QString kDefault = QStringLiteral("127.0.0.1:9469");

    sockaddr_storage address {};
    socklen_t length = 0;
    int family = 0;
    quint16 port = 0;

    /// Reads \a text; returns false with \a error set when it is not ADDRESS:PORT.
    static bool parse(const QString &text, ListenAddress *out, QString *error);
    bool isLoopback() const;
};
