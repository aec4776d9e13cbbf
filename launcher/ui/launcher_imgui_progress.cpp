// The setup progress dialog: shown in the wizard's place while a model job runs.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

constexpr const char* kPopup = "Setup progress";

bool text_given(const char* s) {
    return s && *s;
}

// Height of `text` wrapped at `width`.
float wrapped_height(const char* text, float width) {
    return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

}  // namespace

bool setup_status_is_warning(const char* s) {
    if (!s) return false;
    return std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT");
}

void setup_status_fit(const char* status, float width, float height, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const char* s = text_given(status) ? status : "Working\xE2\x80\xA6";
    // The status is held in a fixed buffer, cut between characters.
    char full[260];
    const size_t len = utf8_copy(full, sizeof full, s);
    if (wrapped_height(full, width) <= height) {
        std::snprintf(out, out_size, "%s", full);
        return;
    }
    // The longest prefix that, with the ellipsis, still fits, found by bisection over the prefix
    // length; each length is taken back to the start of the character it falls in, which keeps
    // the test monotonic.
    char trial[264];
    size_t lo = 0, hi = len;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        const size_t cut = utf8_prefix_fit(full, len, mid);
        std::snprintf(trial, sizeof trial, "%.*s\xE2\x80\xA6", static_cast<int>(cut), full);
        if (wrapped_height(trial, width) <= height)
            lo = mid;
        else
            hi = mid - 1;
    }
    const size_t cut = utf8_prefix_fit(full, len, lo);
    std::snprintf(out, out_size, "%.*s\xE2\x80\xA6", static_cast<int>(cut), full);
}

void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    if (!ImGui::BeginPopupModal(kPopup, nullptr, flags)) {
        if (model->job_running) ImGui::OpenPopup(kPopup);
        return;
    }
    const float w = ImGui::GetContentRegionAvail().x;

    const char* title = model->job_title[0]                  ? model->job_title
                        : text_given(model->generate_button) ? model->generate_button
                                                             : "Setup";
    ImGui::PushStyleColor(ImGuiCol_Text, theme.accent);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();

    const char* game = text_given(model->title) ? model->title : "this game";
    char note[512];
    std::snprintf(note, sizeof note, "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                  game);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextUnformatted(note);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 14.0f));

    // The status area keeps two lines' height whatever the line says.
    const float line = ImGui::GetTextLineHeight();
    const float h = 2.0f * line + 1.0f;
    char shown[272];
    setup_status_fit(model->job_status, w, h, shown, sizeof shown);
    const bool warning = setup_status_is_warning(model->job_status);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_Text, warning ? theme.warn : theme.accent);
    ImGui::PushTextWrapPos(start.x + w);
    ImGui::TextUnformatted(shown);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(start.x, start.y + h));

    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    float fraction = model->job_progress >= 0.0f ? model->job_progress : model->job_anim;
    if (!std::isfinite(fraction) || fraction < 0.0f) fraction = 0.0f;
    if (fraction > 1.0f) fraction = 1.0f;
    ImGui::ProgressBar(fraction, ImVec2(w, 14.0f), "");

    if (model->job_error[0]) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme.warn);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextUnformatted(model->job_error);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }

    // A hung download or generation can be given up: the job ends with its error text and the
    // wizard page comes back.
    if (launcher_model_job_cancellable(model)) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        if (ImGui::Button("Cancel", ImVec2(100.0f, 30.0f))) launcher_model_cancel_job(model);
    }
    if (!model->job_running) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
