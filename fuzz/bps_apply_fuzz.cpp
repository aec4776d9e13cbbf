// BPS patches from anywhere, applied to the player's image by each caller the program has: the
// host's decoder with and without a limit, the content variants' patcher and the launcher's.
// They agree on the verdict and the result, never reserve more than the limit they were given,
// and leave the source alone.
//
// Input: flags (bit 0: make the patch's source CRC-32 that of the source; bit 1: make its own
// CRC-32 right, so the checks behind them are reached), the source length (u16, modulo 4,096),
// the source, then the patch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/rom_patch.h"
#include "fuzz/fuzz_support.h"
#include "runtime/checksum.h"
#include "shell/rom_patch.h"
#include "shell/util.h"

namespace {

constexpr uint64_t LIMIT = SNES_ROM_PATCH_DEFAULT_LIMIT;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool same(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
    return a_size == b_size && (a_size == 0 || std::memcmp(a, b, a_size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t flags = in.u8();
    const std::vector<uint8_t> source = in.bytes(in.u16() % 4096);
    std::vector<uint8_t> patch = in.rest();
    if (patch.size() >= 12) {
        if (flags & 1) put32(&patch[patch.size() - 12], crc32_compute(source.data(), source.size()));
        if (flags & 2) put32(&patch[patch.size() - 4], crc32_compute(patch.data(), patch.size() - 4));
    }
    const std::vector<uint8_t> source_before = source;
    // A null pointer with no bytes, as an empty file gives; the variants' patcher takes none.
    const uint8_t* src = source.empty() ? nullptr : source.data();
    static const uint8_t nothing = 0;
    const uint8_t* variant_src = source.empty() ? &nothing : source.data();

    uint8_t* limited = nullptr;
    size_t limited_size = 0;
    int status;
    {
        FuzzGuard guard(PatchRoom(LIMIT, LIMIT) + 4096);
        status =
            ApplyBpsWithin(src, source.size(), patch.data(), patch.size(), LIMIT, &limited, &limited_size);
        FUZZ_CHECK((status == PATCH_OK) == (limited != nullptr));
        FUZZ_CHECK(status == PATCH_OK || limited_size == 0);

        uint8_t* variant = nullptr;
        uint64_t variant_size = 0;
        const int content = snes_rom_patch_apply(variant_src, source.size(), patch.data(), patch.size(),
                                                 LIMIT, &variant, &variant_size);
        // The variants take an IPS patch too (the IPS target's business) and want 17 bytes of BPS.
        if (snes_rom_patch_detect(patch.data(), patch.size()) != SNES_ROM_PATCH_IPS) {
            FUZZ_CHECK(content == status || (patch.size() < 17 && content == SNES_ROM_PATCH_INVALID));
            if (content == SNES_ROM_PATCH_OK) FUZZ_CHECK(same(variant, variant_size, limited, limited_size));
        }
        std::free(variant);

        // The unlimited callers only where the result fits the limit: a patch may name a target
        // of up to 1 GiB, which is no fault but costs seconds.
        if (status != PATCH_TOO_LARGE) {
            size_t host_size = 0;
            uint8_t* host = ApplyBps(src, source.size(), patch.data(), patch.size(), &host_size);
            FUZZ_CHECK((host != nullptr) == (status == PATCH_OK));
            if (host) FUZZ_CHECK(same(host, host_size, limited, limited_size));
            std::free(host);

            uint8_t* launcher = nullptr;
            size_t launcher_size = 0;
            if (ips_detect_format(patch.data(), patch.size()) == ROM_PATCH_BPS) {
                FUZZ_CHECK(rom_patch_apply(src, source.size(), patch.data(), patch.size(), &launcher,
                                           &launcher_size) == (status == PATCH_OK ? 1 : 0));
                if (launcher) FUZZ_CHECK(same(launcher, launcher_size, limited, limited_size));
            }
            std::free(launcher);
        }
    }
    std::free(limited);
    FUZZ_CHECK(source == source_before);
    return 0;
}
