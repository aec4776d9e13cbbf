// The hotkeys and input panels of the Settings view.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// The hotkeys this console shows, bit i for hotkey i.
uint32_t shown_hotkeys(const LauncherModel* model) {
    // Without a profile the default 0x7FF shows bits 0 to 10. 0x3800 then adds bits 11, 12 and 13,
    // so no profile with solar offered gives 0x3FFF.
    uint32_t mask = model->profile ? model->profile->hotkey_mask : 0x7FFu;
    if (model->solar_offered) mask |= 0x3800u;
    if (model->in_game_launcher_offered) mask |= 1u << 16;
    // Bits at or above LAUNCHER_HOTKEYS are dropped. The shift is defined only while that constant
    // stays below 32.
    return mask & ((1u << LAUNCHER_HOTKEYS) - 1u);
}

// A checkbox over a model switch: the toggle runs only when the box's new value differs.
void switch_row(const char* label, int enabled, void (*toggle)(LauncherModel*), LauncherModel* model,
                const char* tip) {
    bool value = enabled != 0;
    // The box edits a local copy. The model changes only through toggle, and the caller passes the
    // current state in again on the next frame.
    if (ImGui::Checkbox(launcher_i18n_text(label), &value) && value != (enabled != 0)) toggle(model);
    // IsItemHovered refers to the item submitted last, so nothing may be drawn between the
    // checkbox and this test. A null tip means no tooltip.
    if (tip && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320.0f);
        ImGui::TextUnformatted(launcher_i18n_text(tip));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

}  // namespace

void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    ImCompat::BeginGrowingChild("hotkeys");
    eyebrow_tracked(launcher_i18n_text("HOTKEYS"));
    const uint32_t mask = shown_hotkeys(model);
    float widest = 0.0f;
    // A first pass measures the translated names, the same text that is drawn below, so the
    // buttons line up in each column whatever the language.
    for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
        if (mask & (1u << i))
            widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
    // One column per 280 units of width: 900 gives 3, 600 gives 2, and 200 gives 0, which is
    // raised to 1 because a table needs at least one column.
    const int columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
    if (ImGui::BeginTable("hk", columns)) {
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) {
            // Skipped before a cell is taken, so hidden hotkeys leave no holes in the table.
            if (!(mask & (1u << i))) continue;
            ImGui::TableNextColumn();
            // ImGui hashes the whole label, so two rows reading "(unbound)##hk" would share one ID
            // without the index pushed here.
            ImGui::PushID(i);
            const float start = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(theme->text_muted, "%s", launcher_i18n_text(launcher_hotkey_name(i)));
            // Read right after the text, while the name is still the last item.
            const bool name_clicked = ImGui::IsItemClicked();
            // Placed from the cell's own start (an offset given to SameLine counts from the window's
            // edge, which a table cell's start already includes).
            ImGui::SameLine();
            ImGui::SetCursorPosX(start + widest + 16.0f);
            const bool capturing = model->hotkey_capture && model->hotkey_index == i;
            const char* label = model->hotkey_labels[i];
            char text[96];
            std::snprintf(text, sizeof text, "%s##hk",
                          capturing ? launcher_i18n_text("[ press... ]")
                                    : (label[0] ? label : launcher_i18n_text("(unbound)")));
            // The flag was fixed before the button, so push and pop match even though the click
            // below changes the capture state.
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme->accent);
            const bool clicked = ImGui::Button(text, ImVec2(130, 0));
            if (capturing) ImGui::PopStyleColor();
            if (clicked || name_clicked) launcher_model_begin_hk_capture(model, i);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImCompat::EndGrowingChild();
}

// The three conditions here are those of avail_input, which decides whether the panel is offered
// at all.
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    ImCompat::BeginGrowingChild("input");
    eyebrow_tracked(launcher_i18n_text("INPUT"));
    bool drawn = false;
    if (launcher_model_multitap_available(model)) {
        switch_row(
            "Multitap", launcher_model_multitap_enabled(model), launcher_model_toggle_multitap, model,
            "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
            "ports. Netplay lobbies with 3 or more players always use multitap.");
        drawn = true;
    }
    if (launcher_model_multitap_analog_available(model)) {
        // The gap goes only between rows, so the first one drawn, whichever it is, starts at the
        // top.
        if (drawn) ImGui::Dummy(ImVec2(0, theme->space_sm));
        switch_row("Multitap analog (hack)", launcher_model_multitap_analog_enabled(model),
                   launcher_model_toggle_multitap_analog, model,
                   "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles "
                   "expect digital "
                   "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        drawn = true;
    }
    if (launcher_model_virtual_stylus_available(model)) {
        if (drawn) ImGui::Dummy(ImVec2(0, theme->space_sm));
        switch_row("Virtual Stylus", launcher_model_virtual_stylus_enabled(model),
                   launcher_model_toggle_virtual_stylus, model, nullptr);
    }
    ImCompat::EndGrowingChild();
}
