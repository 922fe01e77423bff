// Feeds arbitrary packets to the ICMP and ICMPv6 classifiers, as a raw socket and as a ping socket would deliver them.
#include "core/IcmpPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the packet's end is seen.
    const std::vector<uint8_t> packet(data, data + size);
    IcmpProbe probe;
    probe.target = 0xC0000207;
    probe.id = 0x1234;
    probe.sequence = 7;
    for (bool raw : { true, false }) {
        probe.checkId = raw;
        classifyIcmpPacket(packet.data(), packet.size(), raw, probe.target, probe);
    }
    classifyQuotedRequest(packet.data(), packet.size(), probe);
    uint16_t sequence = 0;
    for (bool raw : { true, false })
        echoSequenceOf(packet.data(), packet.size(), raw, &sequence);

    // The same bytes as an ICMPv6 message from the target.
    Icmp6Probe probe6;
    probe6.target[0] = 0x20;
    probe6.target[1] = 0x01;
    probe6.target[15] = 2;
    probe6.id = 0x1234;
    probe6.sequence = 7;
    for (bool checkId : { true, false }) {
        probe6.checkId = checkId;
        classifyIcmp6Packet(packet.data(), packet.size(), probe6.target, probe6);
    }
    echo6SequenceOf(packet.data(), packet.size(), &sequence);
    return 0;
}
