// The Controller view: one player's input source and pad profile, deadzone, controller pak,
// mouse and motion settings, the 3D camera keys, the button bindings, the light gun and the
// host's shortcut keys. Blocks that do not apply to the console or the player are left out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// These are the values of settings.player_source this view tests for. Any other value counts as
// neither device, so the profile buttons stay disabled and the mouse block and the motion reading
// treat the player as having no such input.
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;
constexpr char kListening[] = "Listening... (Esc cancels, Backspace unbinds)";

// Both camera tables are indexed by the same action number j in camera_block, so their order must
// match each other and the numbering that launcher_model_begin_camera_capture expects. A
// LAUNCHER_CAMERA_ACTIONS above 12 would leave null entries at the end, and one below 12 would not
// compile.
constexpr const char* kActionLabels[LAUNCHER_CAMERA_ACTIONS] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D",
};
// Display text only: nothing here creates a binding. The camera table prints these in its third
// column, with "-" where no gamepad default is listed.
constexpr const char* kPadDefaults[LAUNCHER_CAMERA_ACTIONS] = {
    "Right stick up",
    "Right stick down",
    "Right stick left",
    "Right stick right",
    "-",
    "-",
    "-",
    "-",
    "-",
    "-",
    "-",
    "-",
};
// The row number is also the index into settings.mouse_bind and the argument of
// launcher_model_set_mouse_bind, so these rows can't be reordered on their own.
constexpr const char* kMouseRows[3] = {"Left click", "Right click", "Middle click"};

// Dialog state lives outside the functions because ImGui redraws everything each frame, while the
// typed name and the open flag must survive between frames. Each of the three profiles has its own
// buffer and flag, shared by all players. The buffer is filled from the player's current pad name
// when the rename button is pressed, not while the dialog is open.
char s_snes_rename_buf[64] = {};
char s_n64_rename_buf[64] = {};
char s_rename_buf[64] = {};
bool s_snes_rename_open = false;
bool s_n64_rename_open = false;
bool s_rename_open = false;
// A point on the ImGui::GetTime() clock, in seconds, until which the "saved" note is drawn. Zero
// at start means that no note is due.
double s_n64_saved_until = 0.0;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// False when the model has no profile or the profile has no id, so callers can test for a console
// without checking for null first.
bool profile_is(const LauncherModel* model, const char* id) {
    return model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

// Leaves the cursor on the same line, space_md to the right, so the next widget drawn becomes this
// label's control. The frame padding alignment puts the text on the same baseline as a framed
// widget.
void label(const char* text, const LauncherTheme& theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", tr(text));
    ImGui::SameLine(0.0f, theme.space_md);
}

// Applies to the item drawn just before, so the call must directly follow the widget it describes.
void hover_text(const char* text) {
    ImCompat::ItemTooltip(tr(text));
}

// A null name becomes an empty string, and a longer one is cut to fit with its terminator. With
// the 64-byte buffers used here, at most 63 bytes of a name can be edited.
void copy_name(char* out, size_t capacity, const char* name) {
    std::snprintf(out, capacity, "%s", name ? name : "");
}

// ---- source block --------------------------------------------------------------------------------

// One rename dialog: opened while `*open`, closed by Cancel, OK, Enter with a name, or its close
// button; a confirmed name goes to `rename` for the player.
void rename_dialog(LauncherModel* model, int player, const char* title, const char* prompt, const char* field,
                   char* buffer, size_t capacity, bool* open,
                   void (*rename)(LauncherModel*, int, const char*)) {
    // OpenPopup must be called once, not on every frame, or the popup would keep being opened
    // afresh. Testing IsPopupOpen turns the lasting flag into that single call, and the centring
    // is requested only on the same frame.
    if (*open && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    // `open` gives the window its close button, which clears the flag. EndPopup may only be called
    // when this returns true, hence the early return.
    if (!ImGui::BeginPopupModal(title, open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr(prompt));
    ImGui::SetNextItemWidth(320.0f);
    // Focus is set only on the frame the window appears. Doing it each frame would pull the
    // keyboard back from the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    // With EnterReturnsTrue the field reports true on Enter rather than on each edit. The test of
    // the first byte makes Enter on an empty name do nothing, which matches the disabled OK
    // button.
    const bool entered =
        ImGui::InputText(field, buffer, capacity, ImGuiInputTextFlags_EnterReturnsTrue) && buffer[0];
    bool close = false;
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(buffer[0] == 0);
    const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((ok || entered) && buffer[0]) {
        // The view counts players from 0 and the binds functions take them from 1, so page 0
        // renames the pad of player 1. The save and delete calls in profile_buttons add one in the
        // same way.
        rename(model, player + 1, buffer);
        close = true;
    }
    if (close) {
        *open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The delete button's place: 130 pixels left of the content region's right edge, or right after
// the previous button once the cursor has passed that point.
void delete_button_place(bool keep_right) {
    ImGui::SameLine();
    // GetWindowContentRegionMax, GetCursorPosX and SetCursorPosX all work in window coordinates,
    // so they can be compared directly. With a right edge at 700 the button starts at 570. If the
    // cursor is already at 600 and keep_right is set, it stays at 600 and does not cover the
    // button before it.
    const float right = ImGui::GetWindowContentRegionMax().x - 130.0f;
    if (!keep_right || ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
}

// Draws the save, rename and delete buttons on the line of the source combo, so it must be called
// right after that combo. Only the "snes", "n64" and "vod" profiles have such buttons, and "vod"
// has no save button. The rename buttons just fill a buffer and raise a flag, and rename_dialog
// does the rest later in the same frame.
void profile_buttons(LauncherModel* model, const LauncherTheme& theme, int player) {
    const LauncherSettings& s = model->settings;
    // A saved profile belongs to a particular controller, so the buttons need both a gamepad
    // source and a non-empty guid. The value is read once and used for each Begin/EndDisabled pair
    // and for the tooltips.
    const bool enabled = s.player_source[player] == kSourceGamepad && s.gamepad_guid[player][0];
    const ImVec2 size(130, 0);
    if (profile_is(model, "snes")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(tr("Save Profile"), size)) launcher_binds_save_snes_gamepad(model, player + 1);
        // The tooltip is left out while the button is disabled, so it does not describe an action
        // that can't be taken.
        if (enabled)
            hover_text(
                "Store this controller's mapping, name and deadzone so it comes back next time it is "
                "selected");
        ImGui::SameLine();
        if (ImGui::Button(tr("Rename"), size)) {
            copy_name(s_snes_rename_buf, sizeof s_snes_rename_buf, model->pad_name[player]);
            s_snes_rename_open = true;
        }
        delete_button_place(true);
        if (ImGui::Button(tr("Delete Profile"), size)) launcher_binds_delete_snes_gamepad(model, player + 1);
        if (enabled) hover_text("Forget this controller's saved profile. The mapping in use is not changed.");
        ImGui::EndDisabled();
    } else if (profile_is(model, "n64")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(tr("Save Profile"), size)) {
            launcher_binds_save_n64_gamepad(model, player + 1);
            // The note stays for two and a half seconds: a press at time 40.0 keeps it on screen
            // until 42.5. Pressing again restarts the time.
            s_n64_saved_until = ImGui::GetTime() + 2.5;
        }
        if (enabled)
            hover_text(
                "Store this controller's mapping, name and deadzone so it comes back next time it is "
                "selected");
        ImGui::SameLine();
        if (ImGui::Button(tr("Rename Gamepad"), size)) {
            copy_name(s_n64_rename_buf, sizeof s_n64_rename_buf, model->pad_name[player]);
            s_n64_rename_open = true;
        }
        delete_button_place(true);
        if (ImGui::Button(tr("Delete Gamepad"), size)) launcher_binds_delete_n64_gamepad(model, player + 1);
        if (enabled) hover_text("Forget this controller's saved mapping, name and deadzone.");
        ImGui::EndDisabled();
        // Under the row: the delete button ends at the right edge, so on its line the note would
        // fall outside the block.
        if (ImGui::GetTime() < s_n64_saved_until)
            ImGui::TextColored(theme.accent_text, "%s", tr("Input Profile Saved!"));
    } else if (profile_is(model, "vod")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(tr("Rename Gamepad"), size)) {
            copy_name(s_rename_buf, sizeof s_rename_buf, model->pad_name[player]);
            s_rename_open = true;
        }
        ImGui::EndDisabled();
        delete_button_place(false);
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(tr("Delete Gamepad"), size)) launcher_binds_delete_vod_gamepad(model, player + 1);
        ImGui::EndDisabled();
    }
}

// Draws the combo first, then the profile buttons on its line, then the dialogs. The dialogs come
// after the buttons so that one requested by a press opens in the same frame. All three are called
// each time, and those whose flag is down draw nothing of their own.
void source_block(LauncherModel* model, const LauncherTheme& theme, int player) {
    ImCompat::BeginGrowingChild("cfg_src");
    ImGui::TextColored(theme.accent_text, "%s %d", tr("CONTROLLER - PLAYER"), player + 1);
    ImGui::Spacing();
    label("Input source", theme);
    ImGui::SetNextItemWidth(200.0f);
    if (ImCompat::BeginComboVerbatim("##csrc", launcher_model_player_src_label(model, player))) {
        draw_source_selectables(model, player);
        ImGui::EndCombo();
    }
    profile_buttons(model, theme, player);
    rename_dialog(model, player, tr("Rename Controller"),
                  "Display name for this controller:", "##snes_rename_pad", s_snes_rename_buf,
                  sizeof s_snes_rename_buf, &s_snes_rename_open, launcher_binds_rename_snes_gamepad);
    rename_dialog(model, player, tr("Rename Gamepad"), "Display name for this gamepad:", "##n64_rename_pad",
                  s_n64_rename_buf, sizeof s_n64_rename_buf, &s_n64_rename_open,
                  launcher_binds_rename_n64_gamepad);
    rename_dialog(model, player, tr("Rename Gamepad"), "Display name for this gamepad:", "##rename_pad",
                  s_rename_buf, sizeof s_rename_buf, &s_rename_open, launcher_binds_rename_vod_gamepad);

    label("Deadzone", theme);
    // The slider works on a copy, and the model changes only through the setter on a frame where
    // the slider moved.
    int value = model->settings.deadzone_pct[player];
    // The scale normally stops at 50 percent, but a larger stored value widens it so the value can
    // be shown. A stored 35 gives a range of 0 to 50 and a stored 60 gives 0 to 100. The choice is
    // made anew each frame, so the scale shrinks again once the value is 50 or less.
    const int top = value > 50 ? 100 : 50;
    ImGui::SetNextItemWidth(240.0f);
    // AlwaysClamp also limits a number typed into the slider with Ctrl+click, which ImGui would
    // otherwise accept outside the range.
    if (ImGui::SliderInt("##dz", &value, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(model, player, std::clamp(value, 0, top));
    ImCompat::EndGrowingChild();
}

// ---- pak, mouse, motion ----------------------------------------------------------------------------

void pak_block(LauncherModel* model, const LauncherTheme& theme, int player) {
    // Pak ports are counted from player 0: with two ports, players 0 and 1 get the block and later
    // players do not.
    if (player >= launcher_model_pak_ports(model)) return;
    ImCompat::BeginGrowingChild("cfg_pak");
    eyebrow_tracked(tr("CONTROLLER PAK"));
    // The player number becomes part of the widget ids inside, so state ImGui keeps for one
    // player's pak widgets is not taken over by another's.
    ImGui::PushID(player);
    pak_kind_picker(model, player, ImGui::GetContentRegionAvail().x);
    // The kind is read after the picker has run, so a change the picker makes to the model already
    // selects the matching body this frame. Index 1 is the kind used while the transfer-pak test
    // is true and index 0 the other, and a kind without a body draws only the picker.
    const int kind = launcher_model_tpak_enabled(model, player) ? 1 : 0;
    if (kPakKinds[kind].body) {
        ImGui::Dummy(ImVec2(0, 8));
        kPakKinds[kind].body(model, &theme, player);
    }
    ImGui::PopID();
    ImCompat::EndGrowingChild();
}

// Gives null for a negative index (the unbound value), an index past the profile's buttons, or a
// profile without a button table. A label may itself be null, so callers must handle null in any
// case.
const char* profile_button_name(const LauncherModel* model, int button) {
    const LauncherSystemProfile* p = model->profile;
    if (!p || !p->buttons || button < 0 || button >= p->button_count) return nullptr;
    return p->buttons[button].label;
}

void mouse_block(LauncherModel* model, const LauncherTheme& theme, int player) {
    // Mouse bindings belong to keyboard play, so a player on a gamepad or without a source does
    // not get this block even when the host offers a mouse.
    if (!model->mouse_offered || model->settings.player_source[player] != kSourceKeyboard) return;
    ImCompat::BeginGrowingChild("cfg_mouse");
    eyebrow_tracked(tr("MOUSE"));
    LauncherSettings& s = model->settings;
    label("Sensitivity", theme);
    float sensitivity = s.mouse_sensitivity;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(model, sensitivity);
    // The checkbox flips only this local copy. The stored flag changes through the toggle call,
    // which runs only on the frame of the click, so the two stay in step.
    bool invert_x = s.mouse_invert_x != 0;
    if (ImGui::Checkbox(tr("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(model);
    ImGui::SameLine();
    bool invert_y = s.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(model);
    for (int i = 0; i < 3; ++i) {
        // The three rows use the same "##mbtn" id, and only the pushed row number keeps their
        // combos apart. The inner PushID(j) does the same for the "##b" entries.
        ImGui::PushID(i);
        label(kMouseRows[i], theme);
        const int bound = s.mouse_bind[i];
        const char* name = profile_button_name(model, bound);
        ImGui::SetNextItemWidth(200.0f);
        if (ImCompat::BeginComboVerbatim("##mbtn", name ? tr(name) : tr("None"))) {
            // -1 is stored for "None". A stored index beyond the profile's buttons also shows
            // "None" as the preview, but then no entry in the list is marked.
            if (ImGui::Selectable(tr("None"), bound < 0)) launcher_model_set_mouse_bind(model, i, -1);
            const int count = model->profile ? model->profile->button_count : 0;
            for (int j = 0; j < count; ++j) {
                const char* button = profile_button_name(model, j);
                ImGui::PushID(j);
                // A button without a label is listed as "?" rather than skipped, so it can still
                // be bound by its index.
                if (ImCompat::SelectableVerbatim("##b", button ? tr(button) : "?", bound == j))
                    launcher_model_set_mouse_bind(model, i, j);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    ImCompat::EndGrowingChild();
}

}  // namespace

// The motion reading of player 1's pad: the pad found (null: none), the rate used and the needle
// position -1..1.
GyroReading controller_gyro_reading(const LauncherModel* model) {
    GyroReading r{};
    const LauncherSettings& s = model->settings;
    // The count is held within 0 to 8, so a negative or larger g_pad_count can't drive the loop
    // past the eighth entry.
    const int n = std::clamp(g_pad_count, 0, 8);
    if (s.player_source[0] == kSourceGamepad && n > 0) {
        const int32_t id = model->pad_id[0];
        const char* guid = s.gamepad_guid[0];
        for (int i = 0; i < n && !r.pad; ++i) {
            // An empty stored guid never counts as a match. The comparison stops at the size of
            // the pad's own guid field, so it does not read past that field.
            const bool same_guid = guid[0] && std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid) == 0;
            // When no pad id is held (LAUNCHER_NO_PAD), the guid alone decides. The loop ends at
            // the first pad accepted.
            if (id != LAUNCHER_NO_PAD ? static_cast<int32_t>(g_pads[i].id) == id || same_guid : same_guid)
                r.pad = &g_pads[i];
        }
    }
    if (r.pad && r.pad->motion_valid) {
        r.sensor = true;
        // A reading that is not finite is replaced by zero here, so the rate shown beside the
        // meter is always a real number.
        r.rate = std::isfinite(r.pad->motion) ? r.pad->motion : 0.0f;
    }
    // (+ 0 turns a negative zero into zero, so a still pad reads "+0".)
    r.output = std::clamp(-128.0f * r.rate * s.gyro_sensitivity, -1536.0f, 1536.0f) + 0.0f;
    // std::clamp bounds an infinity but lets a NaN through, because each of its comparisons is
    // then false. This check catches that case, for example zero motion multiplied by an infinite
    // sensitivity.
    if (!std::isfinite(r.output)) r.output = 0.0f;
    // Full deflection is an output of 1536. At sensitivity 1 a rate of 2 rad/s gives -256 and a
    // needle of about -0.17, and 12 rad/s reaches the end at -1. A positive rate moves the needle
    // left because of the minus sign in the output.
    r.needle = r.output / 1536.0f;
    return r;
}

namespace {

void motion_block(LauncherModel* model, const LauncherTheme& theme, int player) {
    // controller_gyro_reading looks only at player 0's source and pad, so the block is limited to
    // that player's page.
    if (!model->gyro_offered || player != 0) return;
    ImCompat::BeginGrowingChild("cfg_motion");
    eyebrow_tracked(tr("MOTION"));
    label("Gyro sensitivity", theme);
    float sensitivity = model->settings.gyro_sensitivity;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(model, sensitivity);

    // Read after the slider, so a sensitivity changed this frame already counts in the meter
    // below. `sensor` is set only when a pad was found, which is why the pad's name can be used
    // without another null test.
    const GyroReading r = controller_gyro_reading(model);
    ImGui::Spacing();
    if (r.sensor)
        ImGui::TextUnformatted(r.pad->name);
    else
        ImGui::TextUnformatted(
            tr(r.pad ? "Selected controller has no gyro sensor" : "No gyro controller detected"));
    const float width = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    // ImGui does not accept an item of zero size, so the width is kept at one pixel or more in a
    // very narrow window. The upper limit is 360.
    const ImVec2 size(std::max(width, 1.0f), 26.0f);
    // An invisible button reserves the space in the layout and yields the rectangle. The meter
    // itself is painted over it with the draw list, which does not move the cursor.
    ImGui::InvisibleButton("##gyro_meter", size);
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ImGui::GetColorU32(theme.control), theme.radius_sm);
    dl->AddRect(a, b, ImGui::GetColorU32(theme.border), theme.radius_sm);
    const float centre = (a.x + b.x) * 0.5f;
    const float w = b.x - a.x;
    // Ticks are fractions of the full width, while the needle uses half the width for a full
    // reading. The tick at 0.2 therefore marks 40 percent of full output and the one at 0.4 marks
    // 80 percent.
    for (float t : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
        const float x = centre + t * w;
        const bool middle = t == 0.0f;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7),
                    ImGui::GetColorU32(middle ? theme.text_muted : theme.border), middle ? 2.0f : 1.0f);
    }
    // On a meter 360 wide, a needle value of -0.5 lands 90 pixels left of the centre.
    const float needle_x = centre + w * r.needle * 0.5f;
    // The bar runs from the centre to the needle. The min and max put its corners in order for
    // either direction, and at zero there is no bar to draw.
    if (r.needle != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(centre, needle_x), a.y + 9),
                          ImVec2(std::max(centre, needle_x), b.y - 9), ImGui::GetColorU32(theme.accent),
                          3.0f);
    dl->AddLine(ImVec2(needle_x, a.y + 3), ImVec2(needle_x, b.y - 3),
                ImGui::GetColorU32(r.sensor ? theme.ok : theme.warn), 3.0f);
    // The translated text is used as the format here, so each translation must keep these two
    // floating-point conversions in the same order.
    ImGui::Text(tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), static_cast<double>(r.output),
                static_cast<double>(r.rate));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::TextWrapped("%s",
                       tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                          "available as a fallback."));
    ImGui::PopStyleColor();
    ImCompat::EndGrowingChild();
}

// ---- camera, light gun, shortcuts ------------------------------------------------------------------

bool camera_feature_enabled(const LauncherModel* model) {
    const VantrelLauncherCModProvider* mods = model->mod_provider;
    if (!mods || !mods->feature_count || !mods->feature_get) return false;
    const int count = mods->feature_count(mods->user_data);
    for (int i = 0; i < count; ++i) {
        VantrelLauncherCModFeature feature{};
        if (!mods->feature_get(mods->user_data, i, &feature)) continue;
        if (feature.enabled && feature.camera_controls) return true;
    }
    return false;
}

void camera_block(LauncherModel* model, const LauncherTheme& theme, int player) {
    if (player != 0 || !camera_feature_enabled(model)) return;
    // The refresh comes before the table because the rows read model->camera_labels, which hold
    // the key names to show.
    launcher_binds_refresh_camera(model);
    ImCompat::BeginGrowingChild("cfg_camera");
    eyebrow_tracked(tr("3D CAMERA"));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::TextWrapped("%s",
                       tr("Active while the enabled Voxel mod is running. Right-stick look is the gamepad "
                          "default; keyboard actions use the numpad."));
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable("camera_binds", 3, flags)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int j = 0; j < LAUNCHER_CAMERA_ACTIONS; ++j) {
            ImGui::PushID(j);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(tr(kActionLabels[j]));
            ImGui::TableNextColumn();
            // Kept in a local because pressing the button may start a capture in the middle of the
            // row. Testing the model again for the PopStyleColor could then pop a colour that was
            // never pushed.
            const bool capturing = model->camera_capture && model->camera_action == j;
            const char* text = capturing                    ? tr("[ press a key... ]")
                               : model->camera_labels[j][0] ? model->camera_labels[j]
                                                            : tr("(unbound)");
            char shown[96];
            // Everything after "###" alone forms the widget's id, so the button keeps its identity
            // while its caption changes from a key name to the prompt. The pushed row number
            // separates the rows.
            std::snprintf(shown, sizeof shown, "%s###cam", text);
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
            if (ImGui::Button(shown, ImVec2(-FLT_MIN, 0))) launcher_model_begin_camera_capture(model, j);
            if (capturing) ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            ImGui::TextColored(theme.text_muted, "%s", tr(kPadDefaults[j]));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(model);
    if (model->camera_capture) ImGui::TextColored(theme.warn, "%s", tr(kListening));
    ImCompat::EndGrowingChild();
}

// Takes no player: these settings belong to the model as a whole, so the block looks the same on
// each player's page.
void zapper_block(LauncherModel* model, const LauncherTheme& theme) {
    if (!model->zapper_offered) return;
    ImCompat::BeginGrowingChild("cfg_zapper");
    ImGui::TextColored(theme.accent, "%s", tr("ZAPPER (LIGHT GUN)"));
    ImGui::Spacing();
    ImGui::TextColored(theme.text_muted, "%s",
                       tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    bool mouse = model->zapper_mouse != 0;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(model);
    bool crosshair = model->zapper_crosshair != 0;
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &crosshair))
        launcher_model_toggle_zapper_crosshair(model);
    ImCompat::EndGrowingChild();
}

void shortcut_block(LauncherModel* model, const LauncherTheme& theme) {
    // The host's action count is cut to LAUNCHER_ASSIST_ACTIONS, the launcher's own limit, before
    // it is used to index the key and pad bindings.
    const int count = std::min(model->assist_action_count, LAUNCHER_ASSIST_ACTIONS);
    if (count < 1 || !model->assist_action_labels) return;
    const LauncherSettings& s = model->settings;
    const bool vod = profile_is(model, "vod");
    ImCompat::BeginGrowingChild("cfg_assist_binds");
    ImGui::TextColored(theme.accent_text, "%s",
                       tr(model->assist_controls ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::TextColored(
        theme.text_muted, "%s",
        tr(model->assist_controls ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    // Decided once, because the column count given to BeginTable, the column setup, the cells of
    // each row and the hint below the table must all agree.
    const bool pad_column = assist_pad_column_available(model);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2, flags)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < count; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            const char* name = model->assist_action_labels[i];
            ImGui::TextUnformatted(name ? tr(name) : "");
            ImGui::TableNextColumn();
            // Keyboard and controller captures share capture_button, so capture_pad has to be
            // tested too. Otherwise both cells of the row would show the prompt. assist_capture
            // keeps captures from the button editors out of this table.
            const bool key_capture = model->capture_active && model->assist_capture && !model->capture_pad &&
                                     model->capture_button == i;
            char text[112];
            if (key_capture) {
                std::snprintf(text, sizeof text, "%s###key", tr("[ key... ]"));
            } else {
                char key[BINDING_LABEL_BYTES];
                const int32_t code = s.assist_key_binds[i];
                // Zero and negative codes are passed on as 0, so they all get the same label.
                binding_code_label(code > 0 ? code : 0, key);
                std::snprintf(text, sizeof text, "%s###key", key);
            }
            if (key_capture) ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
            // The last argument picks the device to listen to: 0 for the keyboard, 1 for the
            // controller cell below.
            if (ImGui::Button(text, ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(model, i, 0);
            if (key_capture) ImGui::PopStyleColor();
            if (pad_column) {
                ImGui::TableNextColumn();
                const bool pad_capture = model->capture_active && model->assist_capture &&
                                         model->capture_pad && model->capture_button == i;
                char pad[96];
                const int code = s.assist_pad_binds[i];
                settings_pad_label(code, pad, sizeof pad);
                if (pad_capture)
                    std::snprintf(text, sizeof text, "%s###pad", tr("[ button... ]"));
                else if (vod && code >= 1 && code <= 999)
                    std::snprintf(text, sizeof text, "select + %s###pad", pad);
                else
                    std::snprintf(text, sizeof text, "%s###pad", pad);
                if (pad_capture) ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
                // The text buffer was reused for this cell, which works because the keyboard
                // button has already been drawn. The "###pad" id differs from "###key", so the two
                // buttons in a row do not collide.
                if (ImGui::Button(text, ImVec2(-FLT_MIN, 0)))
                    launcher_model_begin_assist_capture(model, i, 1);
                if (pad_capture) ImGui::PopStyleColor();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pad_column) {
        draw_assist_pad_chord_hint(model, theme);
    } else {
        // The column can be missing for two reasons, and player 1's source tells them apart: a
        // gamepad is chosen but not available, or another source is chosen.
        ImGui::TextColored(
            theme.text_muted, "%s",
            tr(s.player_source[0] == kSourceGamepad
                   ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                   : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
    if (model->capture_active && model->assist_capture) ImGui::TextColored(theme.warn, "%s", tr(kListening));
    ImCompat::EndGrowingChild();
}

}  // namespace

// Draws the blocks in a fixed order for the player in config_player. Each block decides for itself
// whether it applies, except that bindings_hidden removes the binding editors together with the
// light gun and shortcut blocks.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    // The page number is forced into the valid range before anything indexes a per-player array
    // with it.
    const int player = std::clamp(model->config_player, 0, LAUNCHER_PLAYERS - 1);
    const LauncherSettings& s = model->settings;
    // The names are filled in before source_block because its rename button copies pad_name into
    // the dialog. The test runs each frame, so the call is made only while a selected "vod"
    // gamepad still has no name.
    if (profile_is(model, "vod") && s.player_source[player] == kSourceGamepad && s.gamepad_guid[player][0] &&
        !model->pad_name[player][0])
        launcher_binds_hydrate_vod_pad_names(model);
    source_block(model, theme, player);
    pak_block(model, theme, player);
    mouse_block(model, theme, player);
    motion_block(model, theme, player);
    camera_block(model, theme, player);
    if (!model->bindings_hidden) {
        ImCompat::BeginGrowingChild("cfg_binds");
        draw_binding_editors(model, theme, player);
        ImCompat::EndGrowingChild();
        zapper_block(model, theme);
        shortcut_block(model, theme);
    }
}

// The pointer form of the view for callers that hold a theme pointer: with no model or no theme it
// draws nothing.
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    draw_controller_config_view(model, *theme);
}
