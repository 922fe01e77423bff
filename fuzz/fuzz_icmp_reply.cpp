// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary packets to the ICMP and ICMPv6 classifiers, as a raw socket and as a ping socket would deliver them.
//
// Every prefix of the input is classified too, each placed against an unreadable page: a read past a packet's end
// faults in any build, not only under the address sanitizer. What a verdict claims is then checked against the
// packet's bytes, so a classifier that accepts the wrong packet stops the run as well.
#include "core/IcmpPacket.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kTarget = 0xC0000207;
constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSequence = 7;
constexpr size_t kMaxPacket = 65536;
constexpr size_t kPrefixes = 256;

void check(bool ok, const char *what, size_t length)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_icmp_reply: %s (packet of %zu bytes)\n", what, length);
        std::abort();
    }
}

/// kMaxPacket readable bytes followed by a page that cannot be read.
uint8_t *guardedEnd()
{
    static uint8_t *end = [] {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t readable = (kMaxPacket + page - 1) / page * page;
        void *area = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED || mprotect(static_cast<uint8_t *>(area) + readable, page, PROT_NONE) != 0) {
            std::perror("fuzz_icmp_reply: guard page");
            std::abort();
        }
        return static_cast<uint8_t *>(area) + readable;
    }();
    return end;
}

uint16_t read16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

/// The sequence, and with \a checkId the identifier, of the echo message at \a icmp are the probe's.
bool carriesOurs(const uint8_t *icmp, bool checkId)
{
    return read16(icmp + 6) == kSequence && (!checkId || read16(icmp + 4) == kId);
}

void classifyIpv4(const uint8_t *packet, size_t length)
{
    IcmpProbe probe;
    probe.target = kTarget;
    probe.id = kId;
    probe.sequence = kSequence;
    for (bool raw : { true, false }) {
        for (bool checkId : { true, false }) {
            probe.checkId = checkId;
            const IcmpVerdict verdict = classifyIcmpPacket(packet, length, raw, kTarget, probe);
            uint16_t sequence = 0;
            const bool hasSequence = echoSequenceOf(packet, length, raw, &sequence);
            if (verdict != IcmpVerdict::Unrelated)
                check(hasSequence && sequence == kSequence, "a verdict about an echo of another sequence", length);
            if (verdict == IcmpVerdict::Reply && !raw) {
                // A ping socket's reply is the ICMP message alone: the whole rule fits in one line.
                check(length >= 8 && packet[0] == 0 && packet[1] == 0 && carriesOurs(packet, checkId),
                    "a reply that is not our echo reply", length);
            }
            if (verdict == IcmpVerdict::Reply && raw) {
                const size_t header = size_t(packet[0] & 0x0f) * 4;
                check(header >= 20 && length >= header + 8 && packet[9] == 1 && packet[header] == 0,
                    "a reply that is not an echo reply", length);
                check(read16(packet + 12) == (kTarget >> 16) && read16(packet + 14) == (kTarget & 0xffff)
                        && carriesOurs(packet + header, checkId),
                    "a reply from another host or to another echo", length);
            }
            if (checkId && verdict != IcmpVerdict::Unrelated) {
                IcmpProbe anyId = probe;
                anyId.checkId = false;
                check(classifyIcmpPacket(packet, length, raw, kTarget, anyId) == verdict,
                    "a verdict lost by not checking the identifier", length);
            }
        }
    }
    probe.checkId = true;
    if (classifyQuotedRequest(packet, length, probe) != IcmpVerdict::Unrelated)
        check(length >= 8 && packet[0] == 8 && carriesOurs(packet, true), "a quoted request that is not ours", length);
}

void classifyIpv6(const uint8_t *packet, size_t length)
{
    // The same bytes as an ICMPv6 message from the target.
    Icmp6Probe probe;
    probe.target[0] = 0x20;
    probe.target[1] = 0x01;
    probe.target[15] = 2;
    probe.id = kId;
    probe.sequence = kSequence;
    for (bool checkId : { true, false }) {
        probe.checkId = checkId;
        const IcmpVerdict verdict = classifyIcmp6Packet(packet, length, probe.target, probe);
        uint16_t sequence = 0;
        const bool hasSequence = echo6SequenceOf(packet, length, &sequence);
        if (verdict != IcmpVerdict::Unrelated)
            check(hasSequence && sequence == kSequence, "an ICMPv6 verdict about another sequence", length);
        if (verdict == IcmpVerdict::Reply)
            check(length >= 8 && packet[0] == 129 && packet[1] == 0 && carriesOurs(packet, checkId),
                "an ICMPv6 reply that is not our echo reply", length);
        if (verdict == IcmpVerdict::Error)
            check(length >= 56 && packet[8 + 40] == 128 && std::memcmp(packet + 8 + 24, probe.target, 16) == 0
                    && carriesOurs(packet + 8 + 40, checkId),
                "an ICMPv6 error that quotes no request of ours", length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxPacket)
        return 0;
    uint8_t *end = guardedEnd();
    // Every header lies in the first bytes: the prefixes beyond them add time, not cases.
    for (size_t length = 0; length <= size; length = length < kPrefixes || length == size ? length + 1 : size) {
        uint8_t *packet = end - length;
        std::memcpy(packet, data, length);
        classifyIpv4(packet, length);
        classifyIpv6(packet, length);
    }
    return 0;
}
