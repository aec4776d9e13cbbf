// IPS and IPS32 patches from anywhere, applied to the player's image by the launcher (lenient
// reading, growth up to 1 GiB) and by the content variants (strict reading, 16 MiB limit). Both
// stay within their limits and leave the source alone, and what the strict reading accepts the
// lenient one accepts with the same image, at most cut shorter by the strict truncation.
//
// Input: the source length (u16, modulo 4,096), the source, then the patch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/rom_patch.h"
#include "fuzz/fuzz_support.h"
#include "shell/rom_patch.h"
#include "shell/util.h"

namespace {

constexpr uint64_t LIMIT = SNES_ROM_PATCH_DEFAULT_LIMIT;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const std::vector<uint8_t> source = in.bytes(in.u16() % 4096);
    const std::vector<uint8_t> patch = in.rest();
    const std::vector<uint8_t> source_before = source;
    const uint8_t* src = source.empty() ? nullptr : source.data();

    uint8_t* strict = nullptr;
    uint64_t strict_size = 0;
    int status;
    {
        FuzzGuard guard(PatchRoom(LIMIT, LIMIT) + 4096);
        status = snes_rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), LIMIT,
                                      &strict, &strict_size);
        FUZZ_CHECK((status == SNES_ROM_PATCH_OK) == (strict != nullptr));
        FUZZ_CHECK(strict_size <= LIMIT);
    }

    // The lenient reading with the variants' limit first: a record may grow the image to 1 GiB,
    // which is no fault but costs seconds, so the launcher's own call runs only below the limit.
    uint8_t* lenient = nullptr;
    size_t lenient_size = 0;
    int applied = 0;
    const int format = ips_detect_format(patch.data(), patch.size());
    {
        FuzzGuard guard(PatchRoom(LIMIT, LIMIT) + 4096);
        const int lenient_status = ips_apply_within(src, source.size(), patch.data(), patch.size(), LIMIT,
                                                    IPS_RULES_LENIENT, &lenient, &lenient_size);
        FUZZ_CHECK((lenient_status == PATCH_OK) == (lenient != nullptr));
        if (lenient_status != PATCH_TOO_LARGE && format != ROM_PATCH_BPS) {
            uint8_t* launcher = nullptr;
            size_t launcher_size = 0;
            applied =
                rom_patch_apply(src, source.size(), patch.data(), patch.size(), &launcher, &launcher_size);
            FUZZ_CHECK(applied == (lenient_status == PATCH_OK ? 1 : 0));
            FUZZ_CHECK(launcher_size == lenient_size &&
                       (launcher_size == 0 || std::memcmp(launcher, lenient, launcher_size) == 0));
            std::free(launcher);
        }
    }
    if (lenient) FUZZ_CHECK(lenient_size >= source.size() && lenient_size <= LIMIT);
    if (status == SNES_ROM_PATCH_OK) {
        FUZZ_CHECK(lenient != nullptr);
        // The strict reading may only cut the same image shorter (the truncation extension).
        FUZZ_CHECK(strict_size <= lenient_size);
        FUZZ_CHECK(strict_size == 0 || std::memcmp(strict, lenient, strict_size) == 0);
    }
    std::free(strict);
    std::free(lenient);
    FUZZ_CHECK(source == source_before);
    return 0;
}
