// One launcher frame's binding work for the SNES with two gamepad players: the binding editor
// relabels every player (reading config.ini's pad order for players 1 and 2) and the frame loop
// hands the polled pads to the assignment after each poll (one profile read per gamepad player).
// config.ini is 200 lines, about the size of the host's own with two pad profiles.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"

namespace {

// Writes a scratch config.ini with two pad profiles, loads a model from it, gives the first two
// players one pad each, then times a label refresh followed by the hand-over of the polled pads.
// The two GUIDs tie these steps together: they name the profile sections in the text, the polled
// pads and the players' sources, so all three must use the same strings.
constexpr const char* kGuidA = "03000000de280000ff11000001000000";
constexpr const char* kGuidB = "030000005e0400008e02000000007801";

std::string config_text() {
    std::string text = "[KeyMap]\n";
    // A hotkey with an empty default label is written as None, so its line still has a value.
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++)
        text += std::string(kLauncherHotkeys[h].key) + " = " +
                (*kLauncherHotkeys[h].default_label ? kLauncherHotkeys[h].default_label : "None") + "\n";
    text +=
        "\n[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
    text += "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, L2, R2\n\n";
    for (const char* guid : {kGuidA, kGuidB}) {
        text += std::string("[Controller.") + guid + "]\nControls = A, B, X, Y\nName = Pad " + guid[4] +
                "\nNameCustom = 1\nDeadzone = 15\n\n";
    }
    int lines = 0;
    for (char c : text) lines += c == '\n';
    // Filler sections bring the text up to size. The inner limit of 199 leaves room for the blank
    // line after the keys: from 190 lines, the header makes 191, eight keys 199 and the blank 200.
    for (int section = 0; lines < 200; section++) {
        text += "[Section" + std::to_string(section) + "]\n";
        lines++;
        for (int k = 0; k < 12 && lines < 199; k++, lines++)
            text += "Key" + std::to_string(k) + " = value " + std::to_string(section * 12 + k) + "  # note\n";
        text += "\n";
        lines++;
    }
    return text;
}

void BM_LauncherBindsFrameSnesTwoPads(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder.
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("pellory-bench-binds-" + std::to_string(platform_process_id())))
                                .string();
    std::filesystem::create_directories(dir);
    char old_cwd[1024] = {};
    if (!platform_get_cwd(old_cwd, sizeof old_cwd) || !platform_set_cwd(dir.c_str())) {
        state.SkipWithError("cannot enter a temporary folder");
        return;
    }
    const std::string config = dir + "/config.ini";
    FILE* f = std::fopen(config.c_str(), "wb");
    const std::string text = config_text();
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);  // the SNES profile
    const std::string keybinds = dir + "/keybinds.ini";
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    LauncherGamepadInfo pads[2] = {};
    const char* guids[2] = {kGuidA, kGuidB};
    for (int p = 0; p < 2; p++) {
        // Ids start at 1, and the same p + 1 goes to the player's source below, so player index 0
        // holds pad 1.
        pads[p].id = static_cast<uint32_t>(p + 1);
        std::snprintf(pads[p].name, sizeof pads[p].name, "Pad %d", p);
        std::snprintf(pads[p].guid, sizeof pads[p].guid, "%s", guids[p]);
        launcher_model_set_source(model.get(), p, 2, p + 1, pads[p].name, guids[p]);
    }

    for (auto _ : state) {
        launcher_binds_refresh(model.get());
        launcher_binds_hydrate_snes_pad_names(model.get(), pads, 2);
        benchmark::DoNotOptimize(model->pad_labels[1][11][0]);
    }

    // Leave the folder before deleting it, since Windows refuses to remove a process's current
    // directory. The error_code overload reports a failed removal without throwing.
    platform_set_cwd(old_cwd);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LauncherBindsFrameSnesTwoPads)->Unit(benchmark::kMicrosecond);

}  // namespace
