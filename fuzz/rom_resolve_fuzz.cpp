// The ROM the program starts with, as the host finds it: rom.cfg as anyone may have left it, and
// ROM files of any length. A remembered path is the whole first line or nothing (never a cut
// path, never one with a control byte), a path written reads back as itself, a loaded image is
// the file's bytes after exactly the copier header the rule names, and resolution takes a
// command-line ROM or a readable remembered one without asking, and remembers a command-line
// ROM only when the file can be a ROM image. Nothing is written outside the folder rom.cfg
// lives in.
//
// Input: the text of rom.cfg, then "--8<--" on a line of its own and the bytes of game.sfc.
// The folder also holds other.smc.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shell/rom_resolve.h"

namespace {

bool has_control_byte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    const std::string cache = parts[0];
    const std::string rom = parts.size() > 1 ? parts[1] : std::string();
    fuzz_temp_clear();
    const std::string cache_path = fuzz_temp_path("rom.cfg");
    const std::string rom_path = fuzz_temp_path("game.sfc");
    FUZZ_CHECK(fuzz_write_file(cache_path, cache.data(), cache.size()));
    FUZZ_CHECK(fuzz_write_file(rom_path, rom.data(), rom.size()));
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("other.smc"), "rom", 3));

    FuzzInTempDir cwd;
    FuzzGuard guard(2 * size + 64 * 1024);
    pellory_rom_cache_use_path(cache_path.c_str());

    // The remembered path: the whole first line without the carriage returns ending it, when it
    // fits and is clean, however many carriage returns there are within the most that is read.
    char out[256];
    const std::string line = fuzz_first_line(cache);
    const size_t line_bytes = std::min(cache.find('\n'), cache.size());
    const bool remembered = pellory_rom_cache_read(out, sizeof out);
    if (remembered) FUZZ_CHECK(line == out);
    if (!line.empty() && line.size() < sizeof out && !has_control_byte(line) &&
        line_bytes <= ROM_CACHE_FILE_CAP)
        FUZZ_CHECK(remembered);
    char small[8];
    if (pellory_rom_cache_read(small, sizeof small)) FUZZ_CHECK(line == small && line.size() < sizeof small);

    // The image after the copier header.
    RomImage image;
    if (rom_image_load(rom_path.c_str(), &image)) {
        const size_t header = rom_image_copier_header_size(rom.size());
        FUZZ_CHECK(image.data == image.file + header && image.size + header == rom.size() && image.size > 0);
        FUZZ_CHECK(std::memcmp(image.data, rom.data() + header, image.size) == 0);
    } else {
        FUZZ_CHECK(image.file == nullptr && image.size == 0);
        FUZZ_CHECK(rom.size() == rom_image_copier_header_size(rom.size()));
    }
    rom_image_free(&image);

    // Resolution without a dialog: a readable remembered ROM, then a command-line one, which is
    // remembered from then on when it can be a ROM image.
    const auto cached_now = [] {
        char text[512];
        return pellory_rom_cache_read(text, sizeof text) ? std::string(text) : std::string("(none)");
    };
    char chosen[512];
    if (remembered && pellory_rom_is_readable(out)) {
        FUZZ_CHECK(pellory_launcher_resolve_rom(1, nullptr, chosen, sizeof chosen, 0));
        FUZZ_CHECK(std::strcmp(chosen, out) == 0);
    }
    const std::string before = cached_now();
    const char* argv[] = {"pellory", "--paused", rom_path.c_str()};
    FUZZ_CHECK(pellory_launcher_resolve_rom(3, argv, chosen, sizeof chosen, 0));
    FUZZ_CHECK(rom_path == chosen);
    char reason[192];
    const std::string resolved = cached_now();
    FUZZ_CHECK(resolved == (pellory_rom_check(rom_path.c_str(), reason, sizeof reason) ? rom_path : before));

    // A written path reads back as itself; one with a control byte is refused and changes nothing.
    const std::string text(line.c_str());
    if (!text.empty()) {
        const bool written = pellory_rom_cache_write(text.c_str());
        FUZZ_CHECK(written == !has_control_byte(text));
        if (written && text.size() < sizeof out)
            FUZZ_CHECK(pellory_rom_cache_read(out, sizeof out) && text == out);
        if (!written) FUZZ_CHECK(cached_now() == resolved);
    }
    pellory_rom_cache_use_path(nullptr);
    return 0;
}
