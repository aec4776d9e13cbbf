// The audio and system panels of the Settings view: thin fronts over the model's audio, MSU-1,
// language and BIOS settings.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_jobs.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Shared width of the right-hand controls. The volume row fills it exactly: 32 for a button, 6, 74
// for the number, 6 and 32 make 150.
constexpr float kValueWidth = 150.0f;

void row_label(const char* label, const LauncherTheme& theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text(label));
}

// Moves right after the label so a control `width` wide ends at the panel's edge.
void place(float width, const LauncherTheme& theme) {
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    // The offset counts from the label's end. With 300 left and a width of 150 the control moves
    // by 150; with 155 left it would move by 5, so a space_md of 12 wins and the control runs past
    // the edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_md, avail - width));
}

// True when the SPU, language and output device rows are all absent and the settings show two
// columns; panel_audio_draw then uses a child that fills the space instead of one that grows with
// its content.
bool audio_fills_column(const LauncherModel* model) {
    return !model->spu_hq_offered && model->language_count <= 0 && model->audio_option_count <= 0 &&
           g_settings_two_col;
}

void volume_row(LauncherModel* model, const LauncherTheme& theme) {
    row_label("Volume", theme);
    place(kValueWidth, theme);
    ImGui::PushID("vol");
    if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(model, -5);
    ImGui::SameLine(0.0f, 6.0f);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", model->settings.volume);
    const float text_w = ImGui::CalcTextSize(text).x;
    const ImVec2 start = ImGui::GetCursorPos();
    // Centres the number in a 74-wide slot: text 40 wide starts 17 in. Text wider than the slot
    // starts at its left edge.
    ImGui::SetCursorPosX(start.x + std::max(0.0f, (74.0f - text_w) * 0.5f));
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0.0f, 0.0f);
    // Measured from the slot's start, not from the text's end, so the plus button stays put when
    // the volume gains or loses a digit.
    ImGui::SetCursorPosX(start.x + 74.0f + 6.0f);
    if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_volume_delta(model, 5);
    ImGui::PopID();
}

void device_row(LauncherModel* model, const LauncherTheme& theme) {
    row_label("Output device", theme);
    ImGui::SameLine(0.0f, theme.space_md);
    ImGui::SetNextItemWidth(-FLT_MIN);
    const char* stored = model->settings.audio_device;
    // Device names come from the system: drawn as they stand.
    if (ImCompat::BeginComboVerbatim("##audiodev", launcher_model_audio_device_label(model))) {
        // An empty stored name stands for the system default, and choosing that entry passes a
        // null name to the model.
        if (ImGui::Selectable(launcher_i18n_text("(system default)"), stored[0] == 0))
            launcher_model_set_audio_device(model, nullptr);
        for (int i = 0; i < model->audio_option_count; ++i) {
            const char* name = model->audio_option_labels ? model->audio_option_labels[i] : nullptr;
            // A blank name would compare equal to the empty stored name and look selected whenever
            // the system default is in use.
            if (!name || !*name) continue;
            // The entries share the "##dev" identity, so the index is what tells them apart, even
            // when two devices have the same name.
            ImGui::PushID(i);
            if (ImCompat::SelectableVerbatim("##dev", name, std::strcmp(name, stored) == 0))
                launcher_model_set_audio_device(model, name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void msu1_row(LauncherModel* model, const LauncherTheme& theme) {
    bool enabled = model->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &enabled))
        launcher_model_toggle_msu1(model);
    if (model->msu1_note && *model->msu1_note) {
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextColored(theme.accent, "(?)");
        ImCompat::ItemTooltip(model->msu1_note, false, 360.0f);
    }
    ImGui::SameLine(0.0f, 14.0f);
    folder_browse_line(model, theme, model->settings.msu1_dir, "Select MSU-1 music folder",
                       launcher_model_set_msu1_dir);
}

// "BIOS", the file shown in `color` cut from the left, and a button `button_w` × 34 ending at the
// right edge; true when the button was pressed.
bool bios_line(const char* shown_text, const ImVec4& color, const char* button, float button_w,
               const LauncherTheme& theme) {
    row_label("BIOS", theme);
    ImGui::SameLine(0.0f, theme.space_md);
    const float line_start = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    char shown[LAUNCHER_PATH_BYTES];
    // The text gets what the button and the gap leave: with 400 available, a 120-wide button and a
    // gap of 8 it has 272, and it is given no less than 50.
    elide_left(shown_text, std::max(50.0f, avail - button_w - theme.space_sm), shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(color, "%s", shown);
    ImGui::SameLine(0.0f, 0.0f);
    // The right edge comes from line_start and avail, both taken before the text was drawn. max
    // keeps the button from moving back over the text in a narrow panel.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), line_start + avail - button_w));
    return ImGui::Button(launcher_i18n_text(button), ImVec2(button_w, 34));
}

// Reached with bios_required_name set, which the title, status and tooltip print unchecked. The
// line shows a chosen path first, then that a file was found automatically, then that none is
// selected.
void named_firmware(LauncherModel* model, const LauncherTheme& theme) {
    const char* firmware = model->bios_required_name;
    const char* path = model->settings.bios_path;
    const char* shown = path[0]          ? path
                        : model->bios_ok ? launcher_i18n_text("Found automatically")
                                         : launcher_i18n_text("Not selected");
    if (bios_line(shown, path[0] ? theme.text : theme.text_muted, "Select BIOS...", 120.0f, theme)) {
        char title[160];
        std::snprintf(title, sizeof title, "Select %s", firmware);
        request_bios_picker(model, title, false);
    }
    char status[320];
    if (model->bios_status_text[0])
        std::snprintf(status, sizeof status, "%s", model->bios_status_text);
    else
        std::snprintf(status, sizeof status, "%s %s", firmware,
                      launcher_i18n_text(model->bios_ok ? "OK" : "required"));
    // A rejected file keeps the warning colour even while bios_ok is set.
    const bool warn = !model->bios_ok || model->bios_rejected;
    ImGui::PushStyleColor(ImGuiCol_Text, warn ? theme.warn : theme.ok);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(status);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Clearing is offered just for an explicit path; the empty path sent to the model is the
    // request to drop it.
    if (path[0]) {
        if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0, 34)))
            launcher_model_request_bios_path(model, "");
        char tip[320];
        std::snprintf(tip, sizeof tip,
                      "Forget this file and look for %s automatically (beside the game, then in bios/).",
                      firmware);
        ImCompat::ItemTooltip(tip);
    }
}

// A chosen path is not enough: a size text of "--" counts as no disc, which keeps the optimize
// button in console_bios disabled.
bool disc_ready(const LauncherModel* model) {
    return model->rom_selected && model->rom_path[0] && std::strcmp(model->rom_size_text, "--") != 0;
}

// With no path, gba reports that a retail BIOS is required and other profiles show OpenBIOS. After
// the shared line vod has its own buttons, while the others get just Clear.
void console_bios(LauncherModel* model, const LauncherTheme& theme) {
    const char* id = model->profile && model->profile->id ? model->profile->id : "";
    const bool gba = std::strcmp(id, "gba") == 0;
    const bool vod = std::strcmp(id, "vod") == 0;
    const char* path = model->settings.bios_path;
    const char* shown = path[0] ? path : launcher_i18n_text(gba ? "Retail GBA BIOS required" : "OpenBIOS");
    if (bios_line(shown, path[0] ? theme.text : theme.text_muted, "Browse", 96.0f, theme))
        request_bios_picker(model, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                            false);
    // Without a path the other profiles have nothing to clear; vod goes on because its button
    // stays visible, though disabled.
    if (!vod && !path[0]) return;
    // Repeats the label width and gap used by bios_line, so the button lines up under the path.
    const float indent = ImGui::CalcTextSize(launcher_i18n_text("BIOS")).x + theme.space_md;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (!vod) {
        if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0, 34)))
            launcher_model_request_bios_path(model, "");
        ImCompat::ItemTooltip(launcher_i18n_text(
            gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                : "Stop using this BIOS and go back to the one included with this build."));
        return;
    }
    // Kept in a local because path points into the settings and the button's request may change
    // them; BeginDisabled and EndDisabled must see the same answer.
    const bool has_path = path[0] != 0;
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Use OpenBIOS"), ImVec2(0, 34)))
        launcher_model_request_bios_path(model, "");
    if (!has_path) ImGui::EndDisabled();
    ImCompat::ItemTooltip(launcher_i18n_text(has_path ? "Switch to bundled OpenBIOS (no rebuild)."
                                                      : "OpenBIOS is already selected."));
    if (!model->pgo_optimize) return;
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(launcher_i18n_text(
        "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
        "netplay \xE2\x80\x94 each peer may optimize independently."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool busy = model->job_running != 0;
    // A running job blocks a second one. The tooltip below reports that reason before a missing
    // disc, so both at once read as a running job.
    const bool enabled = !busy && disc_ready(model);
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Optimize FMV Playback"), ImVec2(0, 34)))
        launcher_model_request_pgo_optimize(model);
    if (!enabled) ImGui::EndDisabled();
    if (enabled)
        ImCompat::ItemTooltip(
            launcher_i18n_text("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. "
                               "Uses existing generated C (no "
                               "setup wizard)."));
    else
        ImCompat::ItemTooltip(
            launcher_i18n_text(busy ? "A build job is already running." : "Select a disc image first."));
}

}  // namespace

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    eyebrow_tracked(launcher_i18n_text("AUDIO"));
    // A profile with audio_flag set hides the sample-rate row; with no profile at all the row is
    // shown.
    if (!(model->profile && model->profile->audio_flag)) {
        row_label("Sample rate", theme);
        place(kValueWidth, theme);
        if (ImGui::Button(launcher_model_freq_label(model), ImVec2(kValueWidth, 30)))
            launcher_model_cycle_freq(model);
    }
    volume_row(model, theme);
    if (model->audio_option_count > 0) device_row(model, theme);
    if (model->spu_hq_offered) {
        row_label("High-quality SPU", theme);
        // A checkbox with a hidden label is a square of frame height, so that is the width to
        // align.
        place(ImGui::GetFrameHeight(), theme);
        bool on = model->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(model);
    }
    if (model->msu1_supported) msu1_row(model, theme);
    if (model->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked(launcher_i18n_text("LOCALIZATION"));
        row_label("Language", theme);
        place(kValueWidth, theme);
        char caption[160];
        // Text after "##" is not displayed but counts toward the button's identity, so a language
        // name cannot clash with another button showing the same text.
        std::snprintf(caption, sizeof caption, "%s##language", launcher_model_language_label(model));
        if (ImGui::Button(caption, ImVec2(kValueWidth, 30))) launcher_model_cycle_language(model);
    }
}

void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    if (audio_fills_column(model)) {
        if (ImGui::BeginChild("audio", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_audio_controls(model, *theme);
        // ImGui needs EndChild for every BeginChild, even when that returned false and the content
        // was skipped.
        ImGui::EndChild();
        return;
    }
    if (ImCompat::BeginGrowingChild("audio")) draw_audio_controls(model, *theme);
    ImCompat::EndGrowingChild();
}

void draw_system_controls(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    // The padding covers whichever BIOS branch runs. The early returns in console_bios leave that
    // function alone, so the matching pop below is still reached.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    eyebrow_tracked(launcher_i18n_text("SYSTEM"));
    if (model->bios_required_name)
        named_firmware(model, theme);
    else
        console_bios(model, theme);
    ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    if (ImCompat::BeginGrowingChild("system")) draw_system_controls(model, *theme);
    ImCompat::EndGrowingChild();
}
