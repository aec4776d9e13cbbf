#include "launcher/ui/launcher_imgui.h"

// A bare frame: one full-window layer with the launcher's name. The composition of header, views,
// footer and dialogs takes its place.
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    (void)model;
    (void)window_width;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.bg);
    if (ImGui::Begin("##launcher", nullptr, flags)) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
        ImGui::TextUnformatted("Pellory");
        ImGui::PopStyleColor();
    }
    ImGui::End();
    ImGui::PopStyleColor();
}
