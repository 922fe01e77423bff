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
