// Machine snapshot files from anywhere (downloaded slots, another build, a damaged disk) through
// the program's slot load: a refused load leaves the machine exactly as it was and does not count
// as a load; an accepted one saves back to an image that loads to itself, and the machine runs on
// from it without reaching outside any chip's memory.
//
// Input: a board selector, a mode byte, then either the file itself (mode bit 0 clear) or edits
// of the machine's own image (see fuzz_apply_edits).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "runtime/common_rtl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t board = fuzz_machine_board(in.u8());
    const uint8_t mode = in.u8();
    const std::vector<uint8_t> rest = in.rest();
    fuzz_machine(board);
    // Large buffers are kept: the sanitizer's allocator maps and clears each one afresh.
    static std::vector<uint8_t> file;
    if (mode & 1) {
        fuzz_apply_edits(fuzz_machine_base_image(), rest.data(), rest.size(), &file);
    } else {
        file.assign(rest.begin(), rest.end());
    }
    const std::string path = fuzz_temp_path("slot.sav");
    FUZZ_CHECK(fuzz_write_file(path, file.data(), file.size()));

    // The file itself and one undo image of the machine.
    if (!fuzz_machine_load([&] { return RtlLoadSnapshot(path.c_str()); }, file.size() + (4u << 20), 1))
        return 0;
    fuzz_machine_check_image_round_trip();
    fuzz_machine_run_lines(4);
    return 0;
}
