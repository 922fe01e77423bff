// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

/// What one received ICMP packet means for the echo request under way.
enum class IcmpVerdict {
    /// Not about our request: someone else's reply, a late or foreign sequence, our own request seen on loopback,
    /// or a packet too short or malformed to tell.
    Unrelated,
    /// The echo reply to our request.
    Reply,
    /// An ICMP error (destination unreachable, time exceeded) that quotes our request.
    Error,
};

/// The echo request a received packet is matched against. Addresses are in host byte order.
struct IcmpProbe
{
    uint32_t target = 0;
    uint16_t id = 0;
    uint16_t sequence = 0;
    /// Raw sockets see every ICMP packet of the host, so the identifier tells ours apart. On a ping socket the
    /// kernel puts its own identifier in the request and only delivers replies that carry it.
    bool checkId = true;
};

/// An ICMP echo request (type 8) with \a dataSize bytes of data after the 8-byte header, checksum filled in.
QByteArray buildEchoRequest(uint16_t id, uint16_t sequence, int dataSize);

/// The Internet checksum (RFC 1071) of \a length bytes.
uint16_t internetChecksum(const uint8_t *data, size_t length);

/// Classifies one packet read from an ICMP socket. A raw socket delivers the IPv4 header first (\a withIpHeader);
/// a ping socket delivers the ICMP message alone and \a from is the sender's address. Every length is checked
/// before the header it covers is read.
IcmpVerdict classifyIcmpPacket(
    const uint8_t *data, size_t length, bool withIpHeader, uint32_t from, const IcmpProbe &probe);

/// Classifies the copy of our own request that a ping socket's error queue returns with an ICMP error.
IcmpVerdict classifyQuotedRequest(const uint8_t *data, size_t length, const IcmpProbe &probe);

/// The sequence number a received packet is about: an echo reply's own, or that of the echo request an ICMP error
/// quotes. Only tells which echo to judge the packet against; classifyIcmpPacket() then judges it. Returns false
/// for any other packet and for one too short to tell.
bool echoSequenceOf(const uint8_t *data, size_t length, bool withIpHeader, uint16_t *sequence);

/// The ICMPv6 echo request a received packet is matched against.
struct Icmp6Probe
{
    uint8_t target[16] = {};
    uint16_t id = 0;
    uint16_t sequence = 0;
    /// As for IPv4: a raw socket sees every ICMPv6 packet, a ping socket only replies to its own identifier.
    bool checkId = true;
};

/// An ICMPv6 echo request (type 128) with \a dataSize bytes of data. Its checksum is left 0: the kernel fills it in
/// on ICMPv6 sockets, for it covers the IPv6 pseudo-header.
QByteArray buildEcho6Request(uint16_t id, uint16_t sequence, int dataSize);

/// Classifies one ICMPv6 message as an ICMPv6 socket delivers it (without the IPv6 header), from \a from: the echo
/// reply (type 129, code 0) from the target with our identifier and sequence; or a destination unreachable, packet
/// too big or time exceeded message that quotes our request to the target (with no extension headers between).
IcmpVerdict classifyIcmp6Packet(const uint8_t *data, size_t length, const uint8_t from[16], const Icmp6Probe &probe);

/// As echoSequenceOf(), for an ICMPv6 message.
bool echo6SequenceOf(const uint8_t *data, size_t length, uint16_t *sequence);
