// The identity envelope "RSGUARD" around snapshot images, as a game with an identity reads its
// slot files: the envelope reader answers only with an image inside the envelope whose length,
// identity and CRC-32 all match, and touches nothing when it refuses; a refused file leaves the
// machine exactly as it was, and an accepted one saves back to an envelope that loads to itself.
//
// Input: an identity length (its text follows), a mode byte, then either the file itself (mode
// bit 0 clear) or edits of the machine's own image wrapped in an envelope whose CRC-32 is made
// right after the edits, so the checks behind the CRC are reached.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "hw/cart/cart.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot_guard.h"

namespace {

const char* identity() {
    return "pellory-fuzz 1";
}

const RtlGameInfo* game() {
    static RtlGameInfo info = [] {
        RtlGameInfo g = *snes_beam_frame_driver_game_info("fuzz");
        g.snapshot_identity = identity;
        return g;
    }();
    return &info;
}

// The envelope reader alone, with the identity the input names.
void open_directly(const std::vector<uint8_t>& file, const std::string& id) {
    const uint8_t* sentinel = reinterpret_cast<const uint8_t*>(&file);
    const uint8_t* image = sentinel;
    uint64_t image_size = 0x5A5A;
    const char* identity_arg = id.empty() ? nullptr : id.c_str();
    const bool opened = snes_snapshot_guard_open(file.data(), file.size(), identity_arg, &image, &image_size);
    if (!opened) {
        FUZZ_CHECK(image == sentinel && image_size == 0x5A5A);
        return;
    }
    FUZZ_CHECK(image >= file.data() && image_size <= file.size());
    FUZZ_CHECK(static_cast<uint64_t>(image - file.data()) + image_size <= file.size());
    if (identity_arg == nullptr) {
        FUZZ_CHECK(!snes_snapshot_guard_present(file.data(), file.size()));
        FUZZ_CHECK(image == file.data() && image_size == file.size());
        return;
    }
    FUZZ_CHECK(snes_snapshot_identity_valid(identity_arg));
    FUZZ_CHECK(image == file.data() + SNAPSHOT_GUARD_HEADER_BYTES);
    FUZZ_CHECK(image_size + SNAPSHOT_GUARD_OVERHEAD == file.size());
    FUZZ_CHECK(std::strncmp(reinterpret_cast<const char*>(file.data()) + 16, identity_arg, 32) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const std::vector<uint8_t> id_bytes = in.bytes(in.u8() % 40);
    const std::string id(id_bytes.begin(), id_bytes.end());
    const uint8_t mode = in.u8();
    const std::vector<uint8_t> rest = in.rest();

    // Large buffers are kept: the sanitizer's allocator maps and clears each one afresh.
    static std::vector<uint8_t> file;
    file.assign(rest.begin(), rest.end());
    fuzz_machine(CART_LOROM, game());
    if (mode & 1) {
        fuzz_apply_edits(fuzz_machine_base_image(), rest.data(), rest.size(), &file);
        if (file.size() >= SNAPSHOT_GUARD_OVERHEAD) {
            const uint32_t crc = crc32_compute(file.data(), file.size() - 4);
            for (int i = 0; i < 4; i++) file[file.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
    }
    open_directly(file, id);

    const std::string path = fuzz_temp_path("slot.sav");
    FUZZ_CHECK(fuzz_write_file(path, file.data(), file.size()));
    if (!fuzz_machine_load([&] { return RtlLoadSnapshot(path.c_str()); }, file.size() + (4u << 20), 1))
        return 0;
    // What it loaded saves as an envelope again.
    static std::vector<uint8_t> saved;
    fuzz_machine_image(&saved);
    FUZZ_CHECK(snes_snapshot_guard_present(saved.data(), saved.size()));
    fuzz_machine_check_image_round_trip();
    return 0;
}
