// What the automatch latency endpoint and the lobby service hand the probe: the "probe" object
// naming the endpoint (a target is taken only with a port 1..65535 after the last ':', its host
// terminated and whole), and the reply datagram with its sender (taken only at 10 bytes or more,
// carrying the nonce, from the probed address and port).
//
// Input: the nonce (4 bytes), the probed and the sending address (4 bytes each) and ports (2 bytes
// each), a byte giving the probe object's length, the object, then the datagram.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint32_t nonce = in.u32();
    const uint32_t to_address = in.u32();
    const uint32_t from_address = in.u32();
    const uint16_t to_port = in.u16();
    const uint16_t from_port = in.u16();
    const std::vector<uint8_t> object = in.bytes(in.u8());
    const std::vector<uint8_t> datagram = in.rest();
    FuzzGuard guard(32u << 20);

    std::strcpy(g_am.probe_host, "before");
    g_am.probe_port = 1234;
    const nlohmann::json probe = nlohmann::json::parse(object.begin(), object.end(), nullptr, false);
    if (!probe.is_discarded()) automatch_ingest_probe(probe);
    FUZZ_CHECK(fuzz_terminated(g_am.probe_host));
    FUZZ_CHECK(g_am.probe_port >= 1 && g_am.probe_port <= 65535);
    FUZZ_CHECK(g_am.probe_type >= 0 && g_am.probe_type <= 65535);

    const VNetSockAddr to = vnet_sockaddr_ipv4(to_address, to_port);
    const VNetSockAddr from = vnet_sockaddr_ipv4(from_address, from_port);
    const int length = static_cast<int>(datagram.size());
    const int taken = automatch_probe_reply_matches(datagram.data(), length, nonce, &from, &to);
    FUZZ_CHECK(taken == 0 || taken == 1);
    if (taken) {
        FUZZ_CHECK(length >= 10);
        FUZZ_CHECK(from_address == to_address && from_port == to_port);
        uint32_t got;
        std::memcpy(&got, datagram.data() + 6, 4);
        FUZZ_CHECK(got == nonce);  // little-endian on every machine this builds for
    }
    // The same bytes from the probed endpoint itself are taken exactly when they hold the nonce.
    if (length >= 10) {
        uint32_t got;
        std::memcpy(&got, datagram.data() + 6, 4);
        FUZZ_CHECK(automatch_probe_reply_matches(datagram.data(), length, nonce, &to, &to) ==
                   (got == nonce ? 1 : 0));
    } else {
        FUZZ_CHECK(automatch_probe_reply_matches(datagram.data(), length, nonce, &to, &to) == 0);
    }
    return 0;
}
