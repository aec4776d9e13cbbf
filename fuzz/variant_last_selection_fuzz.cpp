// The content variants' last-selection file ("<saves>/variants/last-selection.txt") as the
// player, a crash mid-write or another build may have left it: the id read is terminated within
// the caller's buffer, a yes names a registered variant, the profile is always 1, 2 or 3; what
// the registry stores for a variant it read reads back the same; nothing is written outside the
// saves folder.
//
// Input: a byte sizing the caller's id buffer, then the file's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "content/content_variant.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint32_t id_size = 1 + in.u8() % 128;
    const std::vector<uint8_t> file = in.rest();
    fuzz_temp_clear();
    FUZZ_CHECK(
        fuzz_write_file(fuzz_temp_path("saves/variants/last-selection.txt"), file.data(), file.size()));

    snes_variant_registry_reset();
    FUZZ_CHECK(snes_variant_register_builtin("base", "", "", "", 0, 1, 0x1F00, 1) != nullptr);
    FUZZ_CHECK(snes_variant_register_builtin("alt", "", "", "", 1, 1, 0x1F00, 2) != nullptr);

    // The default saves folder, "saves" in the working folder.
    FuzzInTempDir cwd;
    const char* base = nullptr;
    FuzzGuard guard(64 * 1024);
    std::vector<char> id(id_size + 8, '\x5A');
    int profile = -9;
    const int found = snes_variant_load_last_selection(base, id.data(), id_size, &profile);
    for (uint32_t i = id_size; i < id.size(); i++) FUZZ_CHECK(id[i] == '\x5A');
    FUZZ_CHECK(profile == -9 || (profile >= 1 && profile <= 3));
    if (profile != -9) FUZZ_CHECK(std::memchr(id.data(), 0, id_size) != nullptr);
    if (!found) {
        snes_variant_registry_reset();
        return 0;
    }
    SnesVariant* v = snes_variant_find(id.data());
    FUZZ_CHECK(v != nullptr && profile >= 1);

    // Stored again, the choice reads back as itself.
    FUZZ_CHECK(snes_variant_store_last_selection(base, v, profile) == 1);
    char again[64];
    int profile_again = 0;
    FUZZ_CHECK(snes_variant_load_last_selection(base, again, sizeof again, &profile_again) == 1);
    FUZZ_CHECK(std::strcmp(again, v->id) == 0 && profile_again == profile);
    snes_variant_registry_reset();
    return 0;
}
