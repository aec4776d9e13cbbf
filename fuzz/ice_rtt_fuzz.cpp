// The round-trip probe datagrams ("VNETIR2" pings and replies) a peer sends over the probe's
// own ICE path, as the probe's serving loop takes each one: a datagram reads as a probe only
// when it is exactly the magic, the kind and two whole decimal numbers in range; the text that
// formats a probe read reads back as it; a reply's sample is never negative and never more
// than the time since its stamp.
//
// Input: an arrival time (8 bytes, little-endian), then the datagram.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_ice_rtt.h"
#include "netplay/vnet/vnet_ice_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint64_t arrival = uint64_t{in.u32()} | uint64_t{in.u32()} << 32;
    const std::vector<uint8_t> datagram = in.rest();
    FuzzGuard guard(64 * 1024);

    VNetIceProbe p;
    std::memset(&p, 0xA5, sizeof p);
    const int length = static_cast<int>(datagram.size());
    if (!vnet_ice_probe_parse(VNET_ICE_RTT_MAGIC, datagram.data(), length, &p)) return 0;
    FUZZ_CHECK(length <= VNET_ICE_PROBE_MAX);
    FUZZ_CHECK(p.kind == 'P' || p.kind == 'Q');
    FUZZ_CHECK(std::memcmp(datagram.data(), VNET_ICE_RTT_MAGIC, 7) == 0);

    // The text this side would send for the same probe reads back as the same probe.
    char text[VNET_ICE_PROBE_MAX + 1];
    const int n = vnet_ice_probe_format(VNET_ICE_RTT_MAGIC, p.kind, p.stamp_ms, p.hold_ms, text, sizeof text);
    FUZZ_CHECK(n > 0 && n <= VNET_ICE_PROBE_MAX);
    VNetIceProbe again{};
    FUZZ_CHECK(vnet_ice_probe_parse(VNET_ICE_RTT_MAGIC, text, n, &again));
    FUZZ_CHECK(again.kind == p.kind && again.stamp_ms == p.stamp_ms && again.hold_ms == p.hold_ms);
    // Under another magic the same bytes are no probe.
    FUZZ_CHECK(!vnet_ice_probe_parse("VNETIR1", datagram.data(), length, &again));

    int32_t sample = -7;
    if (vnet_ice_probe_sample(&p, arrival, &sample)) {
        FUZZ_CHECK(p.stamp_ms <= arrival);
        FUZZ_CHECK(sample >= 0 && static_cast<uint64_t>(sample) <= arrival - p.stamp_ms);
    } else {
        FUZZ_CHECK(sample == -7);
    }
    return 0;
}
