// config.ini as the launcher's bindings read it (the SNES pad order of [GamepadMap], the pad
// profiles of [Controller.<guid>] sections and the hotkeys of [KeyMap]), after anyone may have
// edited it: every label and pad name stays within its field, an order written back reads as
// the same order, a profile applied to a player leaves a deadzone of 0..100, and nothing is
// written outside the file's folder.
//
// Input: the text of config.ini. Two pads with the GUIDs below are connected.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

constexpr const char* kGuids[2] = {"03000000de280000ff11000001000000", "030000005e0400008e02000000007801"};

void check_model(const LauncherModel& m) {
    for (int p = 0; p < 2; p++) {
        FUZZ_CHECK(fuzz_terminated(m.pad_name[p]));
        for (int b = 0; b < SNES_GAMEPAD_SLOTS; b++) FUZZ_CHECK(fuzz_terminated(m.pad_labels[p][b]));
        FUZZ_CHECK(m.settings.deadzone_pct[p] >= 0 && m.settings.deadzone_pct[p] <= 100);
    }
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++) FUZZ_CHECK(fuzz_terminated(m.hotkey_labels[h]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    const std::string config = fuzz_temp_path("config.ini");
    FUZZ_CHECK(fuzz_write_file(config, data, size));
    const std::string keybinds = fuzz_temp_path("keybinds.ini");
    // The binds keep the two paths they are given; they are dropped before the strings end, so the
    // next caller of the binds (another target in the same replay program) does not read them.
    struct DropPaths {
        ~DropPaths() { launcher_binds_load(nullptr, nullptr, nullptr); }
    } drop_paths;

    FuzzInTempDir cwd;
    FuzzGuard guard(256 * 1024 + 16 * size);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);  // the SNES profile
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    check_model(*model);

    // Both players on gamepads without pads: the connected ones are assigned with their profiles.
    LauncherGamepadInfo pads[2] = {};
    for (int p = 0; p < 2; p++) {
        pads[p].id = static_cast<uint32_t>(p + 1);
        std::snprintf(pads[p].name, sizeof pads[p].name, "Pad %d", p);
        std::snprintf(pads[p].guid, sizeof pads[p].guid, "%s", kGuids[p]);
        model->settings.player_source[p] = 2;
        model->settings.deadzone_pct[p] = 10;
    }
    launcher_binds_hydrate_snes_pad_names(model.get(), pads, 2);
    check_model(*model);

    // An order written back reads as itself. A carriage return inside a token ends the written
    // line, so such a token cannot come back.
    for (int player = 0; player < 2; player++) {
        char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
        snes_gamepad_read_config_order(player, order);
        bool has_cr = false;
        for (const auto& token : order) has_cr |= std::strchr(token, '\r') != nullptr;
        if (has_cr || !snes_gamepad_write_config_order(player, order)) continue;
        char again[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
        snes_gamepad_read_config_order(player, again);
        for (int s = 0; s < SNES_GAMEPAD_SLOTS; s++) FUZZ_CHECK(std::strcmp(order[s], again[s]) == 0);
    }
    launcher_binds_save_snes_gamepad(model.get(), 1);
    launcher_binds_refresh(model.get());
    check_model(*model);

    for (const auto& entry : fuzz_temp_listing())
        FUZZ_CHECK(entry.first == "config.ini" || entry.first == "keybinds.ini");
    return 0;
}
