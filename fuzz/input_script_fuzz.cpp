// Input scripts as anyone may write them (or hand over: a script from a bug report): whatever
// the text, the reader takes each line whole, every tick hands the loop buttons of the two
// pads alone and reports as present each player it presses for, pokes and waits stay inside work
// RAM, a failed script always ends the run, and dumps land only inside the dump folder.
//
// Input: the text of the script file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "host/host_main.h"
#include "host/input_script.h"
#include "platform/platform_env.h"

namespace {

constexpr int kTicks = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_machine(fuzz_machine_board(0));
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("script.txt");
    FUZZ_CHECK(fuzz_write_file(path, data, size));
    // Dumps go to a folder that is not there: none is written (the first file fails the dump and
    // the script), and a name that led out of it would reach the guard.
    static bool env_set = false;
    if (!env_set) {
        platform_env_set("PELLORY_DUMP_DIR", fuzz_temp_path("dumps/none").c_str());
        env_set = true;
    }

    FuzzInTempDir in_temp;
    FuzzGuard guard(8u << 20);
    LoadInputScript(path.c_str());
    const int32_t entries = InputScriptEntryCount();
    FUZZ_CHECK(!g_script_failed || g_script_quit);
    for (int i = 0; i < kTicks && !g_script_quit; i++) {
        const uint32_t buttons = TickScript();
        FUZZ_CHECK((buttons & ~0xFFFFFFu) == 0);
        if (buttons & 0xFFFu) FUZZ_CHECK(g_script_controllers & 1);
        if (buttons & 0xFFF000u) FUZZ_CHECK(g_script_controllers & 2);
        FUZZ_CHECK(!g_script_failed || g_script_quit);
        ScriptApplyForcePokes();
    }
    // The same text reads to the same script.
    LoadInputScript(path.c_str());
    FUZZ_CHECK(InputScriptEntryCount() == entries);
    InputScriptClear();
    g_turbo = 0;
    fuzz_machine_changed();
    return 0;
}
