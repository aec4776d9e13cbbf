// keybinds.ini as a player may have edited it, read at start-up beside the program: every
// binding the reader keeps is a scancode the keyboard state can be asked for, the pad words read
// through any table stay within their twelve bits, and what the writer saves reads back to the
// same table. Nothing is written outside the file's folder.
//
// Input: the text of keybinds.ini.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_sdl.h"
#include "shell/keybinds.h"

namespace {

std::vector<int32_t> table() {
    const KeybindsTable& t = *keybinds_get();
    return std::vector<int32_t>(&t[0][0], &t[0][0] + KEYBINDS_PLAYERS * KEYBINDS_BUTTONS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("keybinds.ini"), data, size));
    const std::string program = fuzz_temp_dir() + "/pellory";

    FuzzGuard guard(64 * 1024);
    keybinds_init(program.c_str());
    FUZZ_CHECK(std::string(keybinds_path()) == fuzz_temp_dir() + "/keybinds.ini");
    const std::vector<int32_t> read = table();
    for (int32_t code : read) FUZZ_CHECK(code >= 0 && code < PLATFORM_SDL_NUM_SCANCODES);

    static std::vector<uint8_t> all_down(PLATFORM_SDL_NUM_SCANCODES, 1);
    for (int player : {1, 2}) {
        FUZZ_CHECK(keybinds_read_player(all_down.data(), player) <= 0x0FFF);
        FUZZ_CHECK(keybinds_read_player_runner(all_down.data(), player) <= 0x0FFF);
    }

    FUZZ_CHECK(keybinds_save());
    keybinds_init(program.c_str());
    FUZZ_CHECK(table() == read);
    return 0;
}
