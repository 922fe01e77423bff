// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>
#include <cstdint>

/// The address an echo goes to: IPv4, or IPv6 with the zone (interface) a link-local address needs.
struct EchoTarget
{
    bool ipv6 = false;
    uint32_t ipv4 = 0; ///< host byte order
    std::array<uint8_t, 16> ipv6Address {};
    uint32_t scopeId = 0;
    /// The numeric text: dotted decimal, or the IPv6 address in its short form with "%zone" when it has one.
    QString text;

    /// Parses an IPv4 address as inet_aton() does (so "127.1" is one), or an IPv6 literal with or without brackets
    /// and with an optional zone index ("fe80::1%eth0", "[2001:db8::1]", "fe80::1%2"). A zone that names no
    /// interface of this host makes the text no address.
    static bool parse(const QString &text, EchoTarget *target);
    static EchoTarget fromIpv4(uint32_t address);
};
