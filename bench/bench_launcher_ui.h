// A headless launcher UI for benchmarks: an ImGui context with its font atlas built, the SNES
// theme made current, both undone when it goes.
#pragma once

#include "imgui.h"
#include "launcher/ui/launcher_imgui.h"

struct BenchLauncherUi {
    ImGuiContext* context = nullptr;
    LauncherTheme theme;
    const LauncherTheme* previous_theme = nullptr;

    BenchLauncherUi() {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        launcher_theme_by_name(&theme, "snes");
        previous_theme = g_th;
        g_th = &theme;
    }
    ~BenchLauncherUi() {
        g_th = previous_theme;
        ImGui::DestroyContext(context);
    }
    BenchLauncherUi(const BenchLauncherUi&) = delete;
    BenchLauncherUi& operator=(const BenchLauncherUi&) = delete;
};
