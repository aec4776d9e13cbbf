// The two mod pages drawn headless over a real launcher model and the scriptable mod provider:
// the page fills the harness's display, pickers go to the built-in browser (no desktop dialog),
// and folders and links go to a recorder instead of the desktop.
#pragma once

#include <string>
#include <vector>

#include "launcher/ui/imgui_compat.h"
#include "launcher_screen_fixture.h"
#include "platform/platform_open.h"

// What the pages handed to the desktop, and what the desktop answers.
struct OpenRecorder {
    std::vector<std::string> opened;
    int answer = PLATFORM_OPEN_STARTED;
    static OpenRecorder& get() {
        static OpenRecorder recorder;
        return recorder;
    }
    static int open(const char* target) {
        get().opened.emplace_back(target ? target : "(null)");
        return get().answer;
    }
};

inline int no_native_dialog() {
    return 0;
}

class ModPageTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        static const LauncherNativePickers kNone = {no_native_dialog, nullptr, nullptr, nullptr};
        ui_pick_set_native(&kNone);
        g_picker = BuiltinPicker{};
        OpenRecorder::get() = OpenRecorder{};
        ImCompat::SetOpener(OpenRecorder::open);
        provider = mods.table();
        descriptor.mod_provider = &provider;
        build();
    }
    void TearDown() override {
        g_picker = BuiltinPicker{};
        ui_pick_set_native(nullptr);
        ImCompat::SetOpener(nullptr);
        LauncherScreenTest::TearDown();
    }

    // One frame of the page (the Features page, or the Installed packages page).
    void draw(bool packages = false) {
        ui.frame([this, packages] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            if (packages)
                draw_mod_packages(model.get(), theme);
            else
                draw_mod_features(model.get(), theme);
            ImGui::End();
        });
    }

    // The items of the last frame with this label, in drawing order.
    static std::vector<const UiProbeItem*> items(const std::string& label) {
        std::vector<const UiProbeItem*> out;
        for (const UiProbeItem& it : ui_probe_items())
            if (it.label == label) out.push_back(&it);
        return out;
    }
    // The labels of the last frame's items in drawing order that appear in `among`.
    static std::vector<std::string> labels_among(const std::vector<std::string>& among) {
        std::vector<std::string> out;
        for (const UiProbeItem& it : ui_probe_items())
            for (const std::string& a : among)
                if (it.label == a) out.push_back(a);
        return out;
    }
    const UiDrawnText* text(const char* t) const {
        static std::vector<UiDrawnText> all;
        all = ui.texts();
        return ui.drawn(all, t);
    }
    static ImU32 packed(const ImVec4& colour) { return ImGui::ColorConvertFloat4ToU32(colour); }
    std::string status() const { return model->mod_error; }

    FakeModProvider mods;
    VantrelLauncherCModProvider provider{};
};
