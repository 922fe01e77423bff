// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/IcmpPacket.h"

#include <cstring>

namespace {

// ICMPv6 numbers its messages differently: type 3 is destination unreachable here but time
// exceeded there, so the two sets must not be mixed.
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kProtocolIcmp = 1;
// Holds for ICMP and ICMPv6 echoes alike: type, code, two bytes of checksum, two of identifier,
// two of sequence.
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinIpHeaderSize = 20;

constexpr uint8_t kIcmp6DestinationUnreachable = 1;
constexpr uint8_t kIcmp6PacketTooBig = 2;
constexpr uint8_t kIcmp6TimeExceeded = 3;
constexpr uint8_t kIcmp6EchoRequest = 128;
constexpr uint8_t kIcmp6EchoReply = 129;
constexpr uint8_t kNextHeaderIcmp6 = 58;
constexpr size_t kIpv6HeaderSize = 40;

// Reads network byte order whatever the host's: bytes 01 02 give 0x0102, or 258. The caller must
// have checked that the bytes are there.
uint16_t read16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t read32(const uint8_t *p)
{
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

/// An echo request of \a type (ICMP or ICMPv6) with \a dataSize bytes of data after its header, checksum 0.
QByteArray echoRequest(uint8_t type, uint16_t id, uint16_t sequence, int dataSize)
{
    // The zero fill also sets the code (byte 1) and the checksum (bytes 2 and 3), which are not
    // written below.
    QByteArray packet(int(kIcmpHeaderSize) + dataSize, '\0');
    auto *p = reinterpret_cast<uint8_t *>(packet.data());
    p[0] = type;
    p[4] = uint8_t(id >> 8);
    p[5] = uint8_t(id);
    p[6] = uint8_t(sequence >> 8);
    p[7] = uint8_t(sequence);
    // The data runs through the 95 printable characters 0x20 to 0x7e and starts over, so byte 95
    // is 0x20 again.
    for (int i = 0; i < dataSize; ++i)
        p[kIcmpHeaderSize + i] = uint8_t(0x20 + i % 0x5f);
    return packet;
}

/// The length of a well-formed IPv4 header at \a data carrying ICMP, or 0.
size_t icmpIpHeaderLength(const uint8_t *data, size_t length)
{
    if (length < kMinIpHeaderSize)
        return 0;
    if ((data[0] >> 4) != 4)
        return 0;
    // The low four bits count 4-byte words: 5 means 20 bytes, 15 means 60. A count below 5, or one
    // that reaches past the data, is malformed.
    const size_t headerLength = size_t(data[0] & 0x0f) * 4;
    if (headerLength < kMinIpHeaderSize || headerLength > length)
        return 0;
    if (data[9] != kProtocolIcmp)
        return 0;
    return headerLength;
}

// Needs 8 readable bytes at icmp. A reply carries identifier and sequence at the same offsets as
// the request, so this serves replies and quoted requests.
bool matchesRequest(const uint8_t *icmp, const IcmpProbe &probe)
{
    if (probe.checkId && read16(icmp + 4) != probe.id)
        return false;
    return read16(icmp + 6) == probe.sequence;
}

/// An ICMP error quotes the IPv4 header of the datagram that caused it and at least its first 8 bytes.
IcmpVerdict classifyError(const uint8_t *quoted, size_t length, const IcmpProbe &probe)
{
    const size_t headerLength = icmpIpHeaderLength(quoted, length);
    // The header length is at most length, so the subtraction cannot wrap around.
    if (headerLength == 0 || length - headerLength < kIcmpHeaderSize)
        return IcmpVerdict::Unrelated;
    // The quoted datagram is the one we sent, so the probe's target is its destination address, at
    // offset 16, not its source.
    if (read32(quoted + 16) != probe.target)
        return IcmpVerdict::Unrelated;
    const uint8_t *request = quoted + headerLength;
    if (request[0] != kEchoRequest)
        return IcmpVerdict::Unrelated;
    return matchesRequest(request, probe) ? IcmpVerdict::Error : IcmpVerdict::Unrelated;
}

} // namespace

// Adds up big-endian 16-bit words, folds the carries back in and inverts the result. Bytes 08 00
// 00 01 00 01 add up to 0x0802 and give 0xF7FD.
uint16_t internetChecksum(const uint8_t *data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += read16(data + i);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2)
        sum += uint32_t(data[length - 1]) << 8;
    // One fold may carry again: 0x2FFFE becomes 0x10000, and only the second pass gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

QByteArray buildEchoRequest(uint16_t id, uint16_t sequence, int dataSize)
{
    QByteArray packet = echoRequest(kEchoRequest, id, sequence, dataSize);
    auto *p = reinterpret_cast<uint8_t *>(packet.data());
    // The sum must be taken while the checksum field is still zero, and is written into it
    // afterwards.
    const uint16_t sum = internetChecksum(p, size_t(packet.size()));
    p[2] = uint8_t(sum >> 8);
    p[3] = uint8_t(sum);
    return packet;
}

IcmpVerdict classifyIcmpPacket(
    const uint8_t *data, size_t length, bool withIpHeader, uint32_t from, const IcmpProbe &probe)
{
    const uint8_t *icmp = data;
    size_t icmpLength = length;
    if (withIpHeader) {
        const size_t headerLength = icmpIpHeaderLength(data, length);
        if (headerLength == 0)
            return IcmpVerdict::Unrelated;
        // With an IP header present, the source address at offset 12 replaces the from argument,
        // which then has no effect.
        from = read32(data + 12);
        icmp = data + headerLength;
        icmpLength = length - headerLength;
    }
    if (icmpLength < kIcmpHeaderSize)
        return IcmpVerdict::Unrelated;

    switch (icmp[0]) {
    case kEchoReply:
        // A reply must come from the target itself. The errors below may come from a router on the
        // way, so their sender is not compared; the quoted destination is.
        if (icmp[1] != 0 || from != probe.target)
            return IcmpVerdict::Unrelated;
        return matchesRequest(icmp, probe) ? IcmpVerdict::Reply : IcmpVerdict::Unrelated;
    case kDestinationUnreachable:
    case kTimeExceeded:
        return classifyError(icmp + kIcmpHeaderSize, icmpLength - kIcmpHeaderSize, probe);
    default:
        // Among them our own request, which a raw socket on loopback receives too.
        return IcmpVerdict::Unrelated;
    }
}

IcmpVerdict classifyQuotedRequest(const uint8_t *data, size_t length, const IcmpProbe &probe)
{
    // The data starts at the ICMP header, with no IP header before it, so type, identifier and
    // sequence are all there is to compare; the probe's target is not used.
    if (length < kIcmpHeaderSize || data[0] != kEchoRequest)
        return IcmpVerdict::Unrelated;
    return matchesRequest(data, probe) ? IcmpVerdict::Error : IcmpVerdict::Unrelated;
}

// Compares neither address nor identifier, so a true result may still concern someone else's echo.
// On false, sequence is left untouched.
bool echoSequenceOf(const uint8_t *data, size_t length, bool withIpHeader, uint16_t *sequence)
{
    const uint8_t *icmp = data;
    size_t icmpLength = length;
    if (withIpHeader) {
        const size_t headerLength = icmpIpHeaderLength(data, length);
        if (headerLength == 0)
            return false;
        icmp = data + headerLength;
        icmpLength = length - headerLength;
    }
    if (icmpLength < kIcmpHeaderSize)
        return false;
    if (icmp[0] == kEchoReply) {
        *sequence = read16(icmp + 6);
        return true;
    }
    if (icmp[0] != kDestinationUnreachable && icmp[0] != kTimeExceeded)
        return false;
    const uint8_t *quoted = icmp + kIcmpHeaderSize;
    const size_t quotedLength = icmpLength - kIcmpHeaderSize;
    const size_t quotedHeader = icmpIpHeaderLength(quoted, quotedLength);
    // The order matters: the type byte is read only once the quoted IP header and 8 bytes after it
    // are known to lie within the packet.
    if (quotedHeader == 0 || quotedLength - quotedHeader < kIcmpHeaderSize || quoted[quotedHeader] != kEchoRequest)
        return false;
    *sequence = read16(quoted + quotedHeader + 6);
    return true;
}

namespace {

bool isIcmp6Error(uint8_t type)
{
    return type == kIcmp6DestinationUnreachable || type == kIcmp6PacketTooBig || type == kIcmp6TimeExceeded;
}

/// The quoted request of an ICMPv6 error: its IPv6 header (version 6, next header ICMPv6), then our request.
const uint8_t *quotedEcho6(const uint8_t *icmp, size_t length)
{
    // 8 bytes of ICMPv6 header, 40 of quoted IPv6 header and 8 of quoted request: anything under
    // 56 is too short.
    if (length < kIcmpHeaderSize + kIpv6HeaderSize + kIcmpHeaderSize)
        return nullptr;
    const uint8_t *ip = icmp + kIcmpHeaderSize;
    // Byte 6 names what follows the fixed header. With an extension header there, the request
    // would not start at offset 40, so such a quote is refused.
    if ((ip[0] >> 4) != 6 || ip[6] != kNextHeaderIcmp6)
        return nullptr;
    const uint8_t *request = ip + kIpv6HeaderSize;
    return request[0] == kIcmp6EchoRequest ? request : nullptr;
}

} // namespace

QByteArray buildEcho6Request(uint16_t id, uint16_t sequence, int dataSize)
{
    return echoRequest(kIcmp6EchoRequest, id, sequence, dataSize);
}

IcmpVerdict classifyIcmp6Packet(const uint8_t *data, size_t length, const uint8_t from[16], const Icmp6Probe &probe)
{
    if (length < kIcmpHeaderSize)
        return IcmpVerdict::Unrelated;
    // The same test as matchesRequest(), for the IPv6 probe type.
    const auto matches = [&probe](const uint8_t *icmp) {
        if (probe.checkId && read16(icmp + 4) != probe.id)
            return false;
        return read16(icmp + 6) == probe.sequence;
    };
    if (data[0] == kIcmp6EchoReply) {
        if (data[1] != 0 || std::memcmp(from, probe.target, 16) != 0)
            return IcmpVerdict::Unrelated;
        return matches(data) ? IcmpVerdict::Reply : IcmpVerdict::Unrelated;
    }
    if (!isIcmp6Error(data[0]))
        return IcmpVerdict::Unrelated;
    // A non-null result also means that at least 56 bytes are there, which covers the destination
    // address compared below (bytes 32 to 47).
    const uint8_t *request = quotedEcho6(data, length);
    if (!request)
        return IcmpVerdict::Unrelated;
    // The quoted header's destination, at offset 24 of the IPv6 header.
    if (std::memcmp(data + kIcmpHeaderSize + 24, probe.target, 16) != 0)
        return IcmpVerdict::Unrelated;
    return matches(request) ? IcmpVerdict::Error : IcmpVerdict::Unrelated;
}

bool echo6SequenceOf(const uint8_t *data, size_t length, uint16_t *sequence)
{
    // These 8 bytes cover the reply's sequence; for errors, quotedEcho6() checks the longer length
    // itself.
    if (length < kIcmpHeaderSize)
        return false;
    if (data[0] == kIcmp6EchoReply) {
        *sequence = read16(data + 6);
        return true;
    }
    if (!isIcmp6Error(data[0]))
        return false;
    const uint8_t *request = quotedEcho6(data, length);
    if (!request)
        return false;
    *sequence = read16(request + 6);
    return true;
}
