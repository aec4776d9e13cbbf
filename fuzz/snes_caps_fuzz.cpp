// The SNES keys of a room's "match_caps" as a peer or the service sent them: reading never
// touches the engine fields it does not own, gives 0/1 flags and a ws_extra of at least 0, and
// what it read writes back as keys that read the same again.
//
// Input: the text of the "match_caps" object.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "netplay/snes_lobby_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzGuard guard(64 * 1024 + 4 * size);

    VNetMatchCaps caps;
    std::memset(&caps, 0x33, sizeof caps);
    const VNetMatchCaps before = caps;
    snes_caps_parse(text.c_str(), &caps, nullptr);
    for (int i : {1, 2, 3}) FUZZ_CHECK(caps.engine[i] == 0 || caps.engine[i] == 1);
    FUZZ_CHECK(caps.engine[4] >= 0);
    FUZZ_CHECK(caps.engine[0] == before.engine[0]);
    for (int i = 5; i < VNET_MATCH_CAPS_ENGINE_FIELDS; i++) FUZZ_CHECK(caps.engine[i] == before.engine[i]);
    FUZZ_CHECK(std::memcmp(&caps, &before, offsetof(VNetMatchCaps, engine)) == 0);

    char keys[256];
    const size_t n = snes_caps_write(&caps, keys, sizeof keys, nullptr);
    FUZZ_CHECK(n < sizeof keys && keys[0] == ',');
    VNetMatchCaps again{};
    snes_caps_parse(("{" + std::string(keys + 1) + "}").c_str(), &again, nullptr);
    for (int i = 1; i <= 4; i++) FUZZ_CHECK(again.engine[i] == caps.engine[i]);
    return 0;
}
