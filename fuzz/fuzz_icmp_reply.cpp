// Feeds arbitrary packets to the ICMP classifier, as a raw socket and as a ping socket would deliver them.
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
    return 0;
}
