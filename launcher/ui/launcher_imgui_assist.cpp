// The Assist Tools page, the shortcut-table pieces the controller view shares, and the solar
// sensor and online identity panels.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_sdl.h"

namespace {

constexpr int kSourceGamepad = 2;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A null model, profile or id gives false, so such a model is treated like one of the other
// profiles.
bool profile_is_vod(const LauncherModel* model) {
    return model && model->profile && model->profile->id && std::strcmp(model->profile->id, "vod") == 0;
}

// The shortcuts the host lists, held to the settings block's eight slots.
int shortcut_count(const LauncherModel* model) {
    return std::clamp(model->assist_action_count, 0, LAUNCHER_ASSIST_ACTIONS);
}

// Codes 1 to 999 count as one button; 0, negative codes and 1000 upwards do not, so they get
// neither the "select + " prefix nor the chord hint.
bool single_button(int32_t code) {
    return code >= 1 && code <= 999;
}

// A text of a fixed-size field that the host may have filled to its last byte.
void copy_field(char* out, size_t out_size, const char* field, size_t field_size) {
    // strnlen stops at the field's size, and the precision given to %.*s holds snprintf to those
    // bytes, so a field with no terminator is not read past its end. The output is terminated and
    // cut to out_size - 1 characters.
    const size_t n = strnlen(field, field_size);
    std::snprintf(out, out_size, "%.*s", static_cast<int>(n), field);
}

void muted_wrapped(const LauncherTheme& theme, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// ---- the shortcut table --------------------------------------------------------------------------

void shortcut_row(LauncherModel* model, int i, bool pad_column) {
    // capture_button holds a shortcut index while assist_capture is set, so all three fields are
    // needed to find the row being captured; capture_pad then tells which of its two cells shows
    // the prompt.
    const bool capturing = model->capture_active && model->assist_capture && model->capture_button == i;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const char* name = model->assist_action_labels[i];
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name ? name : "");

    ImGui::TableNextColumn();
    const int32_t key = model->settings.assist_key_binds[i];
    const char* key_name = key > 0 ? platform_sdl_get_scancode_name(key) : "";
    const char* key_text = capturing && !model->capture_pad ? tr("[ press a key... ]")
                           : key_name && key_name[0]        ? key_name
                                                            : tr("(unbound)");
    // An ImGui button takes its identity from its label, and both cells of a row can read the
    // same; the "key" and "pad" scopes keep them apart, inside the row scope pushed by
    // shortcut_block.
    ImGui::PushID("key");
    if (ImGui::Button(key_text, ImVec2(170, 0))) launcher_model_begin_assist_capture(model, i, 0);
    ImGui::PopID();

    if (!pad_column) return;
    ImGui::TableNextColumn();
    const int32_t pad = model->settings.assist_pad_binds[i];
    char label[96];
    char text[112];
    if (capturing && model->capture_pad) {
        std::snprintf(text, sizeof text, "%s", tr("[ press a button... ]"));
    } else {
        settings_pad_label(pad, label, sizeof label);
        // In the vod profile a single button is shown with its Select prefix: a code in 1 to 999
        // labelled X reads "select + X", while a code outside that range shows its label alone.
        if (profile_is_vod(model) && single_button(pad))
            std::snprintf(text, sizeof text, "select + %s", label);
        else
            std::snprintf(text, sizeof text, "%s", label);
    }
    ImGui::PushID("pad");
    if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(model, i, 1);
    ImGui::PopID();
}

void shortcut_block(LauncherModel* model, const LauncherTheme& theme) {
    const int count = shortcut_count(model);
    // shortcut_row indexes assist_action_labels unchecked, so a missing array ends the block here;
    // a null entry inside the array is drawn as an empty name.
    if (count <= 0 || !model->assist_action_labels) return;
    const bool assist = model->assist_controls != 0;
    ImGui::TextColored(theme.accent_text, "%s", tr(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ImGui::TextColored(theme.text_muted, "%s",
                       tr(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                 : "Press a controller button or chord."));
    // Decided once per frame, since the table's column count, its headers, the rows and the note
    // below must agree on whether the controller column exists.
    const bool pad_column = assist_pad_column_available(model);
    if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < count; ++i) {
            ImGui::PushID(i);
            shortcut_row(model, i, pad_column);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pad_column) {
        draw_assist_pad_chord_hint(model, theme);
    } else {
        muted_wrapped(theme,
                      tr(model->settings.player_source[0] == kSourceGamepad
                             ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                             : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
    if (ImGui::Button(tr(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")))
        launcher_model_reset_assist_bindings(model);
    if (model->capture_active && model->assist_capture)
        ImGui::TextColored(theme.warn, "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

// ---- the solar sensor panel ------------------------------------------------------------------------

// The postal-code and country fields being edited; they outlive a switch to the fixed source.
char s_zip_buf[16];
// The edit state has to live outside the draw call, because the panel is drawn anew each frame;
// true swaps the stored text for an input with Save and Cancel.
bool s_zip_editing = false;
char s_cc_buf[8];
bool s_cc_editing = false;

constexpr float kRowGap = 4.0f;
const ImVec2 kSmallButton(78, 28);

// The row's muted label and the gap after it.
void row_label(const LauncherTheme& theme, const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", tr(label));
    ImGui::SameLine(0, theme.space_md);
}

// Moves the cursor so that a control `width` wide ends at the content region's right edge.
void align_right(float width) {
    // With a right edge at 400 and a width of 96 the control starts at 304; if the label already
    // reaches 320, max keeps 320, so the control runs past the edge instead of covering the label.
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
}

// Describes one editable text row for solar_text_row. Display reads `stored`, typing changes
// `buffer`, and `set` carries the text back to the model, so an unfinished edit leaves the
// settings alone. The pointers refer to file-level buffers and the settings block, which outlive
// the temporary built for a call.
struct SolarField {
    const char* label;
    const char* input_id;
    // The three button captions serve as ImGui identities as well, so two rows in one window need
    // different ones; the country row adds "##cc", which is not displayed.
    const char* edit;
    const char* save;
    const char* cancel;
    char* buffer;
    size_t buffer_size;
    bool* editing;
    float min_width;
    char* stored;  // the settings block's field
    size_t stored_size;
    void (*set)(LauncherModel*, const char*);
    const char* unset;  // shown in the muted colour when nothing is stored
};

void solar_text_row(LauncherModel* model, const LauncherTheme& theme, const SolarField& f) {
    row_label(theme, f.label);
    if (!*f.editing) {
        char shown[32];
        copy_field(shown, sizeof shown, f.stored, f.stored_size);
        if (shown[0])
            ImGui::TextColored(theme.text, "%s", shown);
        else
            ImGui::TextColored(theme.text_muted, "%s", tr(f.unset));
        ImGui::SameLine();
        align_right(kSmallButton.x);
        if (ImGui::Button(tr(f.edit), kSmallButton)) {
            // Editing starts from the stored text on each click, which discards whatever a
            // cancelled edit left in the buffer.
            copy_field(f.buffer, f.buffer_size, f.stored, f.stored_size);
            *f.editing = true;
        }
        return;
    }
    const float sm = theme.space_sm;
    // Leaves room for two buttons and two gaps: with 400 available, 78-wide buttons and a gap of
    // 8, the input gets 400 - 156 - 16 = 228. In a narrow panel min_width wins and the buttons
    // move right.
    const float width = std::max(f.min_width, ImGui::GetContentRegionAvail().x - 2 * kSmallButton.x - 2 * sm);
    ImGui::SetNextItemWidth(width);
    // InputText treats the buffer as a C string, so its last byte is forced to zero before each
    // use.
    f.buffer[f.buffer_size - 1] = 0;
    const bool entered =
        ImGui::InputText(f.input_id, f.buffer, f.buffer_size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, sm);
    const bool saved = ImGui::Button(tr(f.save), kSmallButton);
    ImGui::SameLine(0, sm);
    const bool cancelled = ImGui::Button(tr(f.cancel), kSmallButton);
    // The results are gathered first and acted on after both buttons are drawn, so the row is
    // complete in the frame of the click. Cancel just closes the input; the setter is not called.
    if (entered || saved) {
        f.set(model, f.buffer);
        *f.editing = false;
    } else if (cancelled) {
        *f.editing = false;
    }
}

}  // namespace

// Profiles other than vod have the controller column whatever is plugged in. For vod, Player 1's
// source must be a gamepad and one of the listed pads must match, by its current id or by the
// stored GUID.
bool assist_pad_column_available(const LauncherModel* model) {
    if (!profile_is_vod(model)) return true;
    if (model->settings.player_source[0] != kSourceGamepad) return false;
    const char* guid = model->settings.gamepad_guid[0];
    const size_t guid_size = sizeof model->settings.gamepad_guid[0];
    const int pads = std::clamp(g_pad_count, 0, 8);
    for (int i = 0; i < pads; ++i) {
        const LauncherGamepadInfo& pad = g_pads[i];
        if (model->pad_id[0] != LAUNCHER_NO_PAD && static_cast<int32_t>(pad.id) == model->pad_id[0])
            return true;
        // An empty stored GUID matches nothing here. The shorter of the two field sizes bounds the
        // comparison, which keeps it inside both arrays even without a terminator.
        if (guid[0] && std::strncmp(guid, pad.guid, std::min(guid_size, sizeof pad.guid)) == 0) return true;
    }
    return false;
}

// Draws the hint at most once, at the first single-button shortcut found, and draws nothing when
// no shortcut has one.
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme& theme) {
    if (!profile_is_vod(model)) return;
    const int count = shortcut_count(model);
    for (int i = 0; i < count; ++i) {
        if (!single_button(model->settings.assist_pad_binds[i])) continue;
        muted_wrapped(theme, tr("Single-button shortcuts fire with Select held; capture two buttons together "
                                "for a chord without Select."));
        return;
    }
}

void draw_assist_tools(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    ImCompat::BeginGrowingChild("assist_tools_page");
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    LauncherSettings& s = model->settings;
    bool on = s.assist_option != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) s.assist_option = on ? 1 : 0;

    ImGui::Dummy(ImVec2(0, 6));
    const char* about = model->assist_text && model->assist_text[0]
                            ? model->assist_text
                            : tr("This optional host mode enables game-specific convenience features. The "
                                 "game window should disclose when it is active.");
    muted_wrapped(theme, about);

    // Equal limits leave nothing to choose, so the slider appears just when the range holds at
    // least two speeds.
    if (model->fast_forward_min < model->fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(theme.accent_text, "%s", tr("FAST-FORWARD SPEED"));
        ImGui::TextColored(theme.text_muted, "%s",
                           tr("Target emulation speed while Fast-forward is held or latched."));
        ImGui::SetNextItemWidth(360);
        ImGui::SliderInt("##assist_fast_forward_speed", &s.fast_forward_speed, model->fast_forward_min,
                         model->fast_forward_max, "%dx", ImGuiSliderFlags_AlwaysClamp);
    }

    if (model->bindings_in_settings) {
        ImGui::Dummy(ImVec2(0, 8));
        shortcut_block(model, theme);
    }
    ImCompat::EndGrowingChild();
}

void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
    if (!model || !theme_ptr) return;
    const LauncherTheme& theme = *theme_ptr;
    LauncherSettings& s = model->settings;
    ImCompat::BeginGrowingChild("solar");
    eyebrow_tracked(tr("SOLAR SENSOR"));

    // Read before the buttons, so a click shows its effect on the next frame. Any source other
    // than 0 is drawn as Fixed.
    const bool live = s.solar_source == 0;
    row_label(theme, "Light source");
    const float sm = theme.space_sm;
    const ImVec2 pick(96, 28);
    align_right(2 * pick.x + sm);
    if (ImGui::Button(live ? "Live \xE2\x9C\x93##live" : "Live##live", pick))
        launcher_model_set_solar_source(model, 0);
    ImCompat::ItemTooltip(tr("Read the current sunlight where you are."));
    ImGui::SameLine(0, sm);
    if (ImGui::Button(live ? "Fixed##fixed" : "Fixed \xE2\x9C\x93##fixed", pick))
        launcher_model_set_solar_source(model, 1);
    ImCompat::ItemTooltip(tr("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, kRowGap));

    if (!live) {
        row_label(theme, "Level");
        align_right(200);
        ImGui::SetNextItemWidth(200);
        // The slider works on a clamped copy: a stored 12 shows as 8, but the setting stays as it
        // is until the slider is moved.
        int level = std::clamp(s.solar_manual_step, 0, 8);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8", ImGuiSliderFlags_AlwaysClamp))
            launcher_model_set_solar_manual_step(model, level);
    } else {
        solar_text_row(model, theme,
                       {"Postal code", "##solarzip", "Edit", "Save", "Cancel", s_zip_buf, sizeof s_zip_buf,
                        &s_zip_editing, 80.0f, s.solar_zip, sizeof s.solar_zip, launcher_model_set_solar_zip,
                        "(not set \xE2\x80\x94 sensor stays dark)"});
        ImGui::Dummy(ImVec2(0, kRowGap));
        solar_text_row(model, theme,
                       {"Country", "##solarcc", "Edit##cc", "Save##cc", "Cancel##cc", s_cc_buf,
                        sizeof s_cc_buf, &s_cc_editing, 60.0f, s.solar_country, sizeof s.solar_country,
                        launcher_model_set_solar_country, "us"});
        ImGui::Dummy(ImVec2(0, kRowGap));
        row_label(theme, "Full sun");
        align_right(200);
        ImGui::SetNextItemWidth(200);
        // Zero or less counts as unset and shows 900; other values are held to the slider's range,
        // so 200 shows 300 and 2000 shows 1200. Drawing alone does not write this value back.
        int full_sun = s.solar_full_sun > 0 ? std::clamp(s.solar_full_sun, 300, 1200) : 900;
        if (ImGui::SliderInt("##solarfullsun", &full_sun, 300, 1200, "%d W/m\xC2\xB2",
                             ImGuiSliderFlags_AlwaysClamp))
            launcher_model_set_solar_full_sun(model, full_sun);
        ImCompat::ItemTooltip(
            tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
    ImCompat::EndGrowingChild();
}

void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
    if (!model || !theme_ptr) return;
    const LauncherTheme& theme = *theme_ptr;
    ImCompat::BeginGrowingChild("identity");
    eyebrow_tracked(tr("ONLINE"));
    ImGui::TextUnformatted(tr("Player name"));
    // The input edits the settings buffer in place, so there is no Save or Cancel as in the solar
    // rows, and typing reaches the setting directly.
    char* name = model->settings.identity_text;
    name[sizeof model->settings.identity_text - 1] = 0;
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##identity_name", tr("console default"), name,
                             sizeof model->settings.identity_text);
    ImCompat::ItemTooltip(
        tr("The name other players see online (the console nickname). Leave empty for the default."));
    if (model->identity_note && model->identity_note[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        muted_wrapped(theme, model->identity_note);
    }
    ImCompat::EndGrowingChild();
}
