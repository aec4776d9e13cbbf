// Slot picture files ("STHB") lie beside the save slots, where anyone may have put or damaged
// them, and come from peers inside netplay slot blobs: a picture is taken only when its header
// words all match and every pixel is there, reading the file never goes past the picture, and a
// picture taken is written back whole and reads back as itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/savestate_menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t PIXELS = static_cast<size_t>(SLOT_THUMB_W) * SLOT_THUMB_H;
    std::vector<uint32_t> parsed(PIXELS, 0x5A5A5A5Au);
    const bool ok = snes_slot_thumbnail_parse(data, size, parsed.data());
    const bool whole = size >= SLOT_THUMB_FILE_BYTES && std::memcmp(data, "STHB", 4) == 0 &&
                       std::memcmp(data + 4, "\x80\0\0\0", 4) == 0 &&
                       std::memcmp(data + 8, "\x70\0\0\0", 4) == 0;
    FUZZ_CHECK(ok == whole);
    if (!ok) {
        for (uint32_t p : parsed) FUZZ_CHECK(p == 0x5A5A5A5Au);
    } else {
        FUZZ_CHECK(std::memcmp(parsed.data(), data + SLOT_THUMB_HEADER_BYTES, PIXELS * 4) == 0);
    }

    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("save1.sav.thumb");
    FUZZ_CHECK(fuzz_write_file(path, data, size));
    FuzzGuard guard(4 * PIXELS * 4 + 64 * 1024);
    std::vector<uint32_t> read(PIXELS, 0x5A5A5A5Au);
    FUZZ_CHECK(snes_slot_thumbnail_read(path.c_str(), read.data()) == ok);
    if (!ok) return 0;
    FUZZ_CHECK(read == parsed);
    FUZZ_CHECK(snes_slot_thumbnail_write(path.c_str(), read.data()));
    std::vector<uint32_t> again(PIXELS, 0);
    FUZZ_CHECK(snes_slot_thumbnail_read(path.c_str(), again.data()));
    FUZZ_CHECK(again == read);
    return 0;
}
