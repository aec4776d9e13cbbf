// The launcher's automation script, taken from the environment of whoever starts the launcher:
// loading keeps at most its commands, every step leaves the model's page, player and captures
// within their ranges, a script always ends once its commands and waits are spent (the quit
// action set then), and without a window nothing is queued or written.
//
// Input: the script text.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    auto model = std::make_unique<LauncherModel>();
    const auto before = fuzz_temp_listing();
    {
        FuzzGuard guard(64 * 1024 + 4 * size);
        launcher_debug_load(script.c_str());
        const int count = launcher_debug_command_count();
        FUZZ_CHECK(count >= 0 && count <= LAUNCHER_DEBUG_MAX_COMMANDS);
        FUZZ_CHECK(launcher_debug_active() == (count > 0 ? 1 : 0));
        // The first steps run without a model, as the frame loop does before it exists.
        for (int i = 0; i < 4; i++) launcher_debug_step_pending(nullptr);
        bool ended = false;
        for (int i = 0; i < 512 && !ended; i++) {
            ended = launcher_debug_step(nullptr, model.get()) == 1;
            FUZZ_CHECK(model->view >= LAUNCHER_VIEW_DASHBOARD && model->view <= LAUNCHER_VIEW_SIGN_IN);
            FUZZ_CHECK(model->config_player >= 0 && model->config_player < LAUNCHER_PLAYERS);
            FUZZ_CHECK(!model->capture_active || (model->capture_button >= 0 && model->capture_button < 12));
            FUZZ_CHECK(!model->hotkey_capture ||
                       (model->hotkey_index >= 0 && model->hotkey_index < LAUNCHER_HOTKEYS));
        }
        // Only waits can hold a script this long: the commands themselves are at most 64 steps.
        if (ended) FUZZ_CHECK(model->action == LAUNCHER_ACTION_QUIT);
        if (count == 0) FUZZ_CHECK(!ended && model->action == LAUNCHER_ACTION_NONE);
        launcher_debug_load(nullptr);
    }
    FUZZ_CHECK(fuzz_temp_listing() == before);
    return 0;
}
