// Rollback snapshots as a peer's state transfer delivers them: image, the game's rollback extra,
// its length and the execution residue. A refused load leaves the machine, the game's extra and
// the state generation exactly as they were; an accepted one leaves the generation alone, and the
// machine runs on from it without reaching outside any chip's memory.
//
// Input: a board selector, a mode byte, then either the snapshot itself (mode bit 0 clear) or
// edits of the machine's own rollback snapshot (see fuzz_apply_edits).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"

namespace {

// The game's own rollback state: a 24-byte record that the game refuses unless it starts "XTRA".
uint8_t s_extra[24] = {'X', 'T', 'R', 'A', 1,  2,  3,  4,  5,  6,  7,  8,
                       9,   10,  11,  12,  13, 14, 15, 16, 17, 18, 19, 20};

uint64_t extra_bound() {
    return sizeof s_extra;
}

uint64_t extra_save(uint8_t* dst, uint64_t capacity) {
    if (capacity < sizeof s_extra) return 0;
    std::memcpy(dst, s_extra, sizeof s_extra);
    return sizeof s_extra;
}

int extra_load(const uint8_t* src, uint64_t size) {
    if (size != sizeof s_extra || std::memcmp(src, "XTRA", 4) != 0) return 0;
    std::memcpy(s_extra, src, sizeof s_extra);
    return 1;
}

const RtlGameInfo* game() {
    static RtlGameInfo info = [] {
        RtlGameInfo g = *snes_beam_frame_driver_game_info("fuzz");
        g.rollback_extra_bound = extra_bound;
        g.rollback_extra_save = extra_save;
        g.rollback_extra_load = extra_load;
        return g;
    }();
    return &info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t board = fuzz_machine_board(in.u8());
    const uint8_t mode = in.u8();
    const std::vector<uint8_t> rest = in.rest();
    fuzz_machine(board, game());
    // Large buffers are kept: the sanitizer's allocator maps and clears each one afresh.
    static std::vector<uint8_t> blob;
    if (mode & 1) {
        fuzz_apply_edits(fuzz_machine_base_rollback(), rest.data(), rest.size(), &blob);
    } else {
        blob.assign(rest.begin(), rest.end());
    }

    // One undo image of the machine; the blob itself is not copied.
    if (!fuzz_machine_load([&] { return RtlRollbackLoadFromMemory(blob.data(), blob.size()); }, 4u << 20, 0))
        return 0;
    fuzz_machine_check_rollback_round_trip();
    fuzz_machine_run_lines(4);
    return 0;
}
