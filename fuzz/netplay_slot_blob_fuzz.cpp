// Slot blobs ("PNST") arrive from peers: a blob is taken only when its header is whole, N is
// 1..8,388,600 and lies within the data; storing one writes nothing else for a refused blob,
// writes the slot file as the N bytes, and replaces the slot's picture only with a whole picture
// file of the expected size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/savestate_menu.h"
#include "netplay/snes_netplay_state.h"
#include "runtime/common_rtl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SnesNetplaySlotBlob view;
    const bool ok = snes_netplay_slot_blob_parse(data, size, &view);
    uint32_t n = 0;
    if (size >= 8) std::memcpy(&n, data + 4, 4);
    const bool expect =
        size >= 8 && std::memcmp(data, "PNST", 4) == 0 && n >= 1 && n <= NP_SLOT_FILE_MAX && n <= size - 8;
    FUZZ_CHECK(ok == expect);
    if (ok) {
        FUZZ_CHECK(view.slot_bytes == data + 8 && view.slot_size == n);
        FUZZ_CHECK((view.thumb_bytes != nullptr) == (size > 8 + n));
        FUZZ_CHECK(view.thumb_size == size - 8 - n);
    }

    fuzz_temp_clear();
    RtlSetSaveRoot(fuzz_temp_path("np").c_str());
    const std::string thumb = fuzz_temp_path("np/save3.sav.thumb");
    const char old_pic[] = "old picture";
    FUZZ_CHECK(fuzz_write_file(thumb, old_pic, sizeof old_pic));
    bool stored;
    {
        FuzzGuard guard(2 * size + (1 << 20));
        stored = snes_netplay_slot_blob_store(3, data, size);
    }
    RtlSetSaveRoot(nullptr);
    FUZZ_CHECK(stored == ok);
    std::vector<std::pair<std::string, std::string>> listing;
    for (auto& entry : fuzz_temp_listing())
        if (entry.first.back() != '/') listing.push_back(entry);
    const std::string old(old_pic, sizeof old_pic);
    if (!ok) {
        FUZZ_CHECK(listing.size() == 1 && listing[0].second == old);
        return 0;
    }
    FUZZ_CHECK(listing.size() == 2);
    FUZZ_CHECK(listing[0].second == std::string(reinterpret_cast<const char*>(data + 8), n));
    std::vector<uint32_t> pixels(static_cast<size_t>(SLOT_THUMB_W) * SLOT_THUMB_H);
    const bool picture = view.thumb_size == SLOT_THUMB_FILE_BYTES &&
                         snes_slot_thumbnail_parse(view.thumb_bytes, view.thumb_size, pixels.data());
    const std::string want =
        picture ? std::string(reinterpret_cast<const char*>(view.thumb_bytes), view.thumb_size) : old;
    FUZZ_CHECK(listing[1].second == want);
    return 0;
}
