// The launcher's one-line sidecars (the ROM cache file rom.cfg and its kin), read back at
// start-up after anyone may have edited them, and written with a ROM path the player picked:
// a read path is a whole first line naming a file that opens, never a cut one; a value with a
// line break changes no file; a written value reads back as itself; nothing is written outside
// the folder the sidecars live in.
//
// Input: the text of rom.cfg, then "--8<--" on a line of its own and the value to write.
// The folder holds game.sfc, "sub/game two.sfc" and a folder named dir.sfc.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    const std::string cache = parts[0];
    const std::string value = parts.size() > 1 ? parts[1] : std::string();
    fuzz_temp_clear();
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("game.sfc"), "rom", 3));
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("sub/game two.sfc"), "rom", 3));
    (void)fuzz_temp_path("dir.sfc/x");
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("rom.cfg"), cache.data(), cache.size()));
    const std::string program = fuzz_temp_dir() + "/pellory";

    FuzzInTempDir cwd;
    FuzzGuard guard(64 * 1024 + 4 * size);
    lm_set_program_path(program.c_str());
    char out[LM_CACHED_ROM_BYTES];
    std::memset(out, 0x5A, sizeof out);
    if (lm_try_cached_rom_name("rom.cfg", out) == 1) {
        FUZZ_CHECK(std::memchr(out, 0, sizeof out) != nullptr);
        FUZZ_CHECK(std::string(out) == fuzz_first_line(cache));
        FUZZ_CHECK(lm_file_readable(out));
    }

    // Writing the picked path: a value that would make two lines is refused whole.
    const auto before = fuzz_temp_listing();
    lm_write_sidecar_in_dir(fuzz_temp_dir().c_str(), "rom.cfg", value.c_str());
    const std::string written(value.c_str());
    if (written.find_first_of("\r\n") != std::string::npos) {
        FUZZ_CHECK(fuzz_temp_listing() == before);
    } else if (!written.empty() && written.size() < LM_CACHED_ROM_BYTES &&
               lm_file_readable(written.c_str())) {
        char again[LM_CACHED_ROM_BYTES];
        FUZZ_CHECK(lm_try_cached_rom_name("rom.cfg", again) == 1);
        FUZZ_CHECK(written == again);
    }
    lm_set_program_path(nullptr);
    return 0;
}
