// The display panel of the Settings view: one row per display option the host offers, in a short
// layout for hosts that offer few of them and a full one otherwise.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// One entry of a fixed list: the number stored in the settings and the caption shown for it.
// Captions are passed through launcher_i18n_text when drawn, so the tables hold the untranslated
// text.
struct Choice {
    int value;
    const char* label;
};
// row_window_scale finds its preview at index scale - 1, so the entries must stay in order,
// without gaps, starting at 1.
constexpr Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
constexpr Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
constexpr Choice kRunAheadChoices[] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// The stored numbers do not follow the order shown: 2 is off, 1 is on and 3 is adaptive. Code that
// asks whether vsync is on must therefore compare with 2, not with 0.
constexpr Choice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
// labels and floors are read with the same index in resolution_rows, whose loops run over exactly
// four entries. A new floor needs an entry in both arrays and a change to those loops.
constexpr const char* labels[] = {"Native", "720p", "1080p", "1440p"};
constexpr int floors[] = {1, 720, 1080, 1440};

constexpr float kControlWidth = 150.0f;

// ---- row shapes ----

void row_label(const char* label, const LauncherTheme& theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text(label));
}

// Stays on the label's line and moves right so a control `width` wide ends at the panel's edge,
// never closer to the label than space_md.
void place(float width, const LauncherTheme& theme) {
    // The available width is measured after SameLine, so it is what remains to the right of the
    // label. With 400 left and a control 150 wide, the cursor moves 250. With only 140 left, the
    // difference is negative and space_md is used, so the control may run past the edge but never
    // covers the label.
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_md, avail - width));
}

// A tooltip on the last item: after the usual delay or at once; shown also while it is disabled.
void tip(const char* text, bool translate = false, bool at_once = false) {
    // The text is wrapped at 480 pixels. By default it is shown as given, so a caller that wants a
    // translation must ask for it with `translate`.
    ImCompat::ItemTooltip(translate ? launcher_i18n_text(text) : text, at_once, 480.0f);
}

// A checkbox row over a copy of `value`; true on the frame it was clicked.
bool check_row(const char* label, const char* id, int value, const LauncherTheme& theme) {
    row_label(label, theme);
    place(ImGui::GetFrameHeight(), theme);
    // The click changes only this copy. The caller has to change the setting when this returns
    // true, or the box shows the old state again on the next frame.
    bool shown = value != 0;
    return ImGui::Checkbox(id, &shown);
}

// A button row with a caption from the model; true when pressed.
bool button_row(const char* label, const char* caption, float width, const LauncherTheme& theme,
                const char* scope = nullptr) {
    row_label(label, theme);
    place(width, theme);
    // ImGui derives a button's id from its caption, and the caption here is a value that another
    // row might also show. A scope keeps two such rows from sharing an id.
    if (scope) ImGui::PushID(scope);
    const bool pressed = ImGui::Button(caption, ImVec2(width, 30));
    if (scope) ImGui::PopID();
    return pressed;
}

// The three list rows: `current` chosen from `choices` (an entry is selected when its value is
// the current one); the result, changed or not, goes to the setter every frame.
template <size_t N>
void list_row(LauncherModel* model, const LauncherTheme& theme, const char* label, const char* id,
              const Choice (&choices)[N], int current, const char* preview,
              void (*setter)(LauncherModel*, int)) {
    row_label(label, theme);
    place(kControlWidth, theme);
    // Starts from the current value, so while the combo is closed the setter receives the value it
    // was drawn with. Setters used here must therefore accept being called each frame without a
    // change.
    int value = current;
    ImGui::SetNextItemWidth(kControlWidth);
    if (ImGui::BeginCombo(id, preview)) {
        for (const Choice& choice : choices) {
            if (ImGui::Selectable(launcher_i18n_text(choice.label), choice.value == current))
                value = choice.value;
        }
        ImGui::EndCombo();
    }
    setter(model, value);
}

// A value missing from the list gives an empty string, so the combo shows a blank preview instead
// of a wrong choice.
template <size_t N>
const char* choice_label(const Choice (&choices)[N], int value) {
    for (const Choice& choice : choices)
        if (choice.value == value) return launcher_i18n_text(choice.label);
    return "";
}

// ---- the graphics preset ----

void quality_rows(LauncherModel* model, const LauncherTheme& theme) {
    // Tracking runs first, so the preset number read below already reflects what it found in the
    // settings.
    launcher_model_quality_track(model);
    const LauncherSettings& s = model->settings;
    row_label("Graphics preset", theme);
    place(kControlWidth, theme);
    ImGui::SetNextItemWidth(std::max(90.0f, 58.0f - theme.space_sm));
    // Preset 0 means that none has been chosen yet and is shown as "Detected". The other numbers
    // take their name from the model.
    const char* preview = s.quality_preset == 0
                              ? launcher_i18n_text("Detected")
                              : launcher_i18n_text(launcher_model_quality_label(s.quality_preset));
    if (ImGui::BeginCombo("##quality_preset", preview)) {
        for (int i = 1; i <= 4; ++i) {
            // Preset i is offered when bit i - 1 of the mask is set, so a mask of 5 lists presets
            // 1 and 3.
            if (!(model->quality_preset_mask & (1 << (i - 1)))) continue;
            char entry[64];
            if (i == model->quality_detected)
                std::snprintf(entry, sizeof entry, "%s (%s)",
                              launcher_i18n_text(launcher_model_quality_label(i)),
                              launcher_i18n_text("detected"));
            else
                std::snprintf(entry, sizeof entry, "%s", launcher_i18n_text(launcher_model_quality_label(i)));
            ImGui::PushID(i);
            // The caption may carry the "(detected)" suffix, so the entry is drawn with a fixed id
            // and its caption passed separately. The pushed preset number keeps the entries
            // distinct.
            if (ImCompat::SelectableVerbatim("##q", entry, i == s.quality_preset))
                launcher_model_quality_select(model, i);
            ImGui::PopID();
        }
        // 5 stands for a custom mix. It is listed only while it is in force, and disabled, because
        // it comes from changing single options and can't be picked.
        if (model->settings.quality_preset == 5) {
            ImGui::BeginDisabled();
            ImGui::Selectable(launcher_i18n_text("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    // Follows EndCombo directly so that it belongs to the combo. After the next SameLine and
    // button it would describe the button instead.
    tip("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes "
        "Custom;\nyour choices are then kept until you pick a preset again.\nDynamic resolution still steps "
        "down if a frame runs late.",
        true);
    ImGui::SameLine(0.0f, theme.space_sm);
    // Without a detection callback the button is drawn disabled. The answer is kept in a local so
    // that BeginDisabled and EndDisabled stay paired whatever the button press does to the model.
    const bool can_detect = model->quality_detect != nullptr;
    if (!can_detect) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Re-detect"), ImVec2(92, 0))) launcher_model_quality_redetect(model);
    if (!can_detect) ImGui::EndDisabled();
    tip("Detect this computer again and apply the preset it suits.", true);

    const char* note = model->quality_detect_note;
    if (note && *note) {
        char text[512];
        // The preset's name is put in front of the note only for detected values 1 to 4. For
        // anything else the note stands alone.
        if (model->quality_detected >= 1 && model->quality_detected <= 4)
            std::snprintf(text, sizeof text, "%s %s: %s", launcher_i18n_text("Detected"),
                          launcher_i18n_text(launcher_model_quality_label(model->quality_detected)), note);
        else
            std::snprintf(text, sizeof text, "%s", note);
        ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
        // A wrap position of 0 wraps at the right edge of the window's content, so a long note
        // grows downwards.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text);
        // Tells which preset a custom mix started from, when the stored base is one of 1 to 4. It
        // reuses the text buffer, which has already been drawn by then, and appears only together
        // with the detection note.
        if (s.quality_preset == 5 && s.quality_preset_base >= 1 && s.quality_preset_base <= 4) {
            std::snprintf(text, sizeof text, "%s %s", launcher_i18n_text("Custom, based on"),
                          launcher_i18n_text(launcher_model_quality_label(s.quality_preset_base)));
            ImGui::TextUnformatted(text);
        }
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

// ---- rows shared by both layouts ----

void screen_layout_row(LauncherModel* model, const LauncherTheme& theme) {
    // A host that reports no layouts gets no row. The caption is the current layout, and each
    // press moves on to the next one.
    if (model->display_layout_count <= 0) return;
    if (button_row("Screen layout", launcher_model_display_layout_label(model), 180.0f, theme,
                   "screen_layout"))
        launcher_model_cycle_display_layout(model);
}

// The host can describe its aspect choices as a list of labels with a count or as a bit mask, and
// either is enough for the row to be drawn.
bool aspect_shown(const LauncherModel* model) {
    return (model->aspect_labels && model->aspect_count > 0) || model->aspect_mask != 0;
}

constexpr const char* kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
// In these literals the space after each hex escape matters: an escape takes in as many hex digits
// as follow it, so a letter such as "a" placed directly after it would become part of the number.
constexpr const char* kVsyncShortTip =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
    "display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does "
    "not run the game fast.";
// Used by the full layout, whose combo has the Adaptive choice. The short layout has only a
// checkbox, so its text leaves that mode out.
constexpr const char* kVsyncFullTip =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
    "display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the "
    "game fast.";

void frame_blend_row(LauncherModel* model, const LauncherTheme& theme) {
    if (!model->frame_blend_offered) return;
    if (check_row("Frame blending", "##frame_blend", model->settings.frame_blend, theme))
        launcher_model_toggle_frame_blend(model);
    tip(kFrameBlendTip);
}

void affine_row(LauncherModel* model, const LauncherTheme& theme) {
    if (!model->affine_filter_offered) return;
    if (check_row("Affine background smoothing", "##affine_filter", model->settings.affine_filter, theme))
        launcher_model_toggle_affine_filter(model);
}

// Has no "offered" test of its own. Both layouts call it only when the host has no other filter
// row to put in its place.
void linear_filter_row(LauncherModel* model, const LauncherTheme& theme) {
    if (check_row("Linear filtering", "##filter", model->settings.linear_filtering, theme))
        launcher_model_toggle_filter(model);
}

// ---- HD textures ----

void hd_row_short(LauncherModel* model, const LauncherTheme& theme) {
    bool enabled = model->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("HD texture pack"), &enabled)) launcher_model_toggle_hdpack(model);
    // Keeps the folder line beside the checkbox. folder_browse_line measures the width left at the
    // cursor, so the checkbox must be drawn first.
    ImGui::SameLine(0.0f, 14.0f);
    folder_browse_line(model, theme, model->settings.hdpack_dir, "Select HD pack folder (contains hires.txt)",
                       launcher_model_set_hdpack_dir);
}

// Shows only the last part of the pack's folder, with the full path in a tooltip, and has no
// button to choose another folder.
void hd_row_full(LauncherModel* model, const LauncherTheme& theme) {
    bool enabled = model->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("HD textures"), &enabled)) launcher_model_toggle_hdpack(model);
    ImGui::SameLine(0.0f, 14.0f);
    const char* dir = model->settings.hdpack_dir;
    // The last component: after the last separator that has something after it.
    const char* name = dir;
    // Both kinds of slash count as separators. Because something must follow the separator,
    // "/packs/hd" gives "hd", while "/packs/hd/" gives "hd/" and not an empty name.
    for (const char* p = dir; *p; ++p)
        if ((*p == '/' || *p == '\\') && p[1]) name = p + 1;
    char shown[192];
    // An empty folder setting shows "(none selected)". The text is shortened to the width left on
    // the line.
    elide_left(*name ? name : "(none selected)", ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", shown);
    // The tooltip appears without delay and is not translated, since it is a path. With no folder
    // set there is nothing to show.
    if (dir[0]) tip(dir, false, true);
}

// ---- the two layouts ----

bool full_layout(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->internal_resolution_offered ||
           m->anti_aliasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
           m->scanlines_offered || m->fmv_filter_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_texturing_offered || m->rewind_offered;
}

void render_pipeline_rows(LauncherModel* model, const LauncherTheme& theme) {
    if (!launcher_model_render_pipeline_offered(model)) return;
    // These switches are written straight into the settings array, without a setter call. Each is
    // stored as 0 or 1, and only on the frame its box is clicked.
    int32_t* values = model->settings.quality_values;
    row_label("Render thread", theme);
    place(kControlWidth, theme);
    bool on = values[QUALITY_VALUE_RENDER_THREAD] != 0;
    if (ImGui::Checkbox("##render_thread", &on)) values[QUALITY_VALUE_RENDER_THREAD] = on ? 1 : 0;
    tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
        "stutter or glitches. Applies at next launch.");
    // Asked after the Render thread box has been handled, so a click on it is already in the
    // settings when the two dependent rows are drawn.
    const bool children = launcher_model_render_pipeline_children_enabled(model);
    const struct {
        const char* label;
        const char* id;
        int index;
        const char* tip;
    } rows[] = {
        {"Present thread", "##present_thread", QUALITY_VALUE_PRESENT_THREAD,
         "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
         "Render thread. Applies at next launch."},
        {"Smooth motion", "##frame_generation", QUALITY_VALUE_FRAME_GENERATION,
         "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to "
         "one frame of delay. Needs Render thread. Applies at next launch."},
    };
    for (const auto& row : rows) {
        // Only the label and the box are inside the disabled section. The tooltip follows it, so
        // the text that explains what the option needs belongs to the row in either state.
        if (!children) ImGui::BeginDisabled();
        row_label(row.label, theme);
        place(kControlWidth, theme);
        bool value = values[row.index] != 0;
        if (ImGui::Checkbox(row.id, &value)) values[row.index] = value ? 1 : 0;
        if (!children) ImGui::EndDisabled();
        tip(row.tip);
    }
}

void short_layout(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherSettings& s = model->settings;
    row_window_scale(model, theme);
    render_pipeline_rows(model, theme);
    row_fullscreen(model, theme);
    screen_layout_row(model, theme);
    draw_aspect_row(model, theme);
    // The && keeps the row from being drawn at all unless the host offers it. check_row draws as a
    // side effect, so the two operands can't be swapped.
    if (model->integer_scale_offered && check_row("Integer scaling", "##intscale", s.integer_scale, theme))
        launcher_model_toggle_integer_scale(model);
    if (model->sharp_filter_offered) {
        if (button_row("Scaling filter", launcher_model_scaling_filter_label(model), 180.0f, theme))
            launcher_model_cycle_scaling_filter(model);
    } else {
        linear_filter_row(model, theme);
    }
    affine_row(model, theme);
    frame_blend_row(model, theme);
    if (model->run_ahead_offered) row_run_ahead(model, theme);
    if (model->vsync_offered) {
        // The box has two states for three modes: anything but 2 shows as on, so a stored adaptive
        // mode also appears ticked.
        if (check_row("VSync", "##vsync", s.vsync_mode != 2, theme)) launcher_model_toggle_vsync(model);
        tip(kVsyncShortTip);
    }
    if (model->shader_offered) draw_shader_row(model, theme);
    if (model->hdpack_offered) hd_row_short(model, theme);
}

void renderer_rows(LauncherModel* model, const LauncherTheme& theme) {
    if (!launcher_model_renderer_offered(model)) return;
    row_label("Renderer", theme);
    place(kControlWidth, theme);
    ImGui::SetNextItemWidth(kControlWidth);
    if (ImCompat::BeginComboVerbatim("##renderer", launcher_model_renderer_label(model))) {
        const int count = launcher_model_renderer_count(model);
        for (int i = 0; i < count; ++i) {
            const char* label = launcher_model_renderer_label_at(model, i);
            // A renderer without a name is left out of the list, but the others keep their own
            // index, which is what gets stored.
            if (!label || !*label) continue;
            ImGui::PushID(i);
            if (ImCompat::SelectableVerbatim("##r", label, i == model->settings.renderer_index))
                launcher_model_set_renderer(model, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Repeats the selected name in a tooltip, where it has more room than in the 150-pixel combo.
    tip(launcher_model_renderer_label(model), true);
    const char* note = launcher_model_renderer_note(model);
    if (note && *note) ImGui::TextColored(theme.text_muted, "%s", note);
}

void resolution_rows(LauncherModel* model, const LauncherTheme& theme) {
    LauncherSettings& s = model->settings;
    // There are two kinds of control here. When the model's query says a list of resolutions
    // exists, a combo is drawn. When only the plain flag is set, a button cycles through
    // supersampling factors instead.
    if (launcher_model_internal_resolution_offered(model)) {
        row_label("Internal resolution", theme);
        place(kControlWidth, theme);
        ImGui::SetNextItemWidth(kControlWidth);
        if (ImCompat::BeginComboVerbatim("##internal_resolution",
                                         launcher_model_internal_resolution_label(model))) {
            const int count = launcher_model_internal_resolution_count(model);
            const int current = launcher_model_internal_resolution_index(model);
            for (int i = 0; i < count; ++i) {
                const char* label = launcher_model_internal_resolution_label_at(model, i);
                // Entries with an empty name are skipped without renumbering, so i remains the
                // model's own index.
                if (!label || !*label) continue;
                ImGui::PushID(i);
                if (ImCompat::SelectableVerbatim("##res", label, i == current))
                    launcher_model_set_internal_resolution(model, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        tip("Renders the game at this height, not an upscale.\nCost grows with the square of the "
            "scale.\nMatch "
            "display uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view "
            "only; other players are unaffected.",
            true);
        const char* note = launcher_model_internal_resolution_note(model);
        if (note && *note) {
            ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(note);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
    } else if (model->internal_resolution_offered) {
        if (button_row("Supersampling", launcher_model_supersampling_label(model), kControlWidth, theme,
                       "supersampling"))
            launcher_model_cycle_supersampling(model);
        tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
            "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    }
    // Shown only with renderer 1 and while the internal resolution setting is not 1. Both are read
    // after the combos above, so a change made there counts at once.
    if (model->dynamic_resolution_offered && s.renderer_index == 1 && s.internal_resolution != 1) {
        row_label("Dynamic resolution", theme);
        place(kControlWidth, theme);
        bool on = s.dynamic_resolution != 0;
        if (ImGui::Checkbox("##dynamic_resolution", &on)) s.dynamic_resolution = on ? 1 : 0;
        tip("Steps down when the game misses frame budgets, then returns to full resolution when there is "
            "room.");
        // Tests the box as it stands after the click, so the floor row appears in the same frame
        // the option is turned on.
        if (on) {
            row_label("Lowest resolution", theme);
            place(kControlWidth, theme);
            // A reference into the settings: assigning to it below stores the new floor directly.
            int32_t& floor = s.quality_values[QUALITY_VALUE_RESOLUTION_FLOOR];
            // This fallback affects only what is shown. A stored 900 matches no entry and is
            // displayed as "720p", but it stays 900 until the user picks an entry.
            int current = 1;  // "720p" for any value not in the list
            for (int i = 0; i < 4; ++i)
                if (floors[i] == floor) current = i;
            ImGui::SetNextItemWidth(kControlWidth);
            if (ImGui::BeginCombo("##dynamic_resolution_min", labels[current])) {
                for (int i = 0; i < 4; ++i)
                    if (ImGui::Selectable(labels[i], i == current)) floor = floors[i];
                ImGui::EndCombo();
            }
        }
    }
}

// Draws the rows from top to bottom in the order they appear. `s` refers to the live settings, so
// rows that depend on an earlier option see a change made to it in the same frame. That matters
// for antialiasing with FMV filtering, for scanlines with their strength and for interpolation
// with its target.
void full_layout_rows(LauncherModel* model, const LauncherTheme& theme) {
    LauncherSettings& s = model->settings;
    // A host with named window sizes gets a button that cycles through them. Others fall back to
    // the whole-number scale list.
    if (model->window_size_offered) {
        if (button_row("Window size", launcher_model_window_size_label(model), kControlWidth, theme))
            launcher_model_cycle_window_size(model);
    } else {
        row_window_scale(model, theme);
    }
    if (model->integer_scale_offered && check_row("Integer scaling", "##intscale", s.integer_scale, theme))
        launcher_model_toggle_integer_scale(model);
    renderer_rows(model, theme);
    resolution_rows(model, theme);
    row_fullscreen(model, theme);
    screen_layout_row(model, theme);
    draw_aspect_row(model, theme);
    // Exactly one filter row is drawn. The scaling filter takes precedence over texture filtering,
    // and the plain linear switch is used when neither is offered.
    if (model->sharp_filter_offered) {
        if (button_row("Scaling filter", launcher_model_scaling_filter_label(model), kControlWidth, theme))
            launcher_model_cycle_scaling_filter(model);
    } else if (model->texture_filter_offered) {
        if (button_row("Texture filtering", launcher_model_texture_filter_label(model), kControlWidth, theme))
            launcher_model_toggle_texture_filter(model);
    } else {
        linear_filter_row(model, theme);
    }
    frame_blend_row(model, theme);
    if (model->anti_aliasing_offered &&
        button_row("Antialiasing", launcher_model_aa_label(model), kControlWidth, theme, "antialiasing"))
        launcher_model_cycle_aa(model);
    if (model->fmv_filter_offered) {
        row_label("FMV filtering", theme);
        place(kControlWidth, theme);
        // Both branches draw a button whose caption could match that of another row, so they share
        // an id scope of their own.
        ImGui::PushID("fmv_filter");
        // The filter can be changed when the host has no antialiasing option or when antialiasing
        // is on. Otherwise a disabled "Nearest" is shown, and the stored filter is left as it is.
        if (!model->anti_aliasing_offered || s.anti_aliasing != 0) {
            if (ImGui::Button(launcher_model_fmv_filter_label(model), ImVec2(kControlWidth, 30)))
                launcher_model_cycle_fmv_filter(model);
        } else {
            ImGui::BeginDisabled();
            ImGui::Button(launcher_i18n_text("Nearest"), ImVec2(kControlWidth, 30));
            ImGui::EndDisabled();
            tip("Antialiasing is off, so video is presented with hard pixels.", false, true);
        }
        ImGui::PopID();
    }
    affine_row(model, theme);
    if (model->shader_offered) draw_shader_row(model, theme);
    if (model->perspective_texturing_offered) {
        if (check_row("Perspective textures", "##persptex", s.perspective_texturing, theme))
            launcher_model_toggle_perspective_texturing(model);
        tip("Interpolates textures with perspective, which stops large floors and walls from warping as the "
            "camera moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so "
            "2D "
            "art and menus are left alone.",
            false, true);
    }
    if (model->screen_kind_offered &&
        button_row("Screen model", launcher_model_screen_kind_label(model), 220.0f, theme))
        launcher_model_cycle_screen_kind(model);
    if (model->scanlines_offered) {
        row_label("Scanlines", theme);
        // The two scanline rows place their control right after the label rather than at the
        // panel's right edge, since they use SameLine and not place().
        ImGui::SameLine(0.0f, theme.space_md);
        bool on = s.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(model);
        tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
            "pitch; cleanest when the\nwindow is at least twice the console's line count tall.");
        // Reads the setting itself rather than the local `on`, so the strength row follows what
        // the toggle actually stored.
        if (s.scanlines) {
            row_label("Scanline strength", theme);
            ImGui::SameLine(0.0f, theme.space_md);
            ImGui::PushID("scanline_strength");
            int pct = launcher_model_scanline_strength_pct(model);
            ImGui::SetNextItemWidth(kControlWidth);
            // The range starts at 1 because switching scanlines off is the checkbox's job. The
            // model converts between its stored strength and the percentage.
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(model, pct);
            ImGui::PopID();
        }
    }
    // Renderer 0 never gets the interpolation rows, even when the host offers the feature.
    if (model->frame_interp_offered && s.renderer_index != 0) {
        if (check_row("Frame interpolation", "##fi", s.frame_interp, theme))
            launcher_model_toggle_frame_interp(model);
        if (s.frame_interp &&
            button_row("Presentation target", launcher_model_interp_fps_label(model), kControlWidth, theme))
            launcher_model_cycle_interp_fps(model);
    }
    if (model->vsync_offered) {
        row_label("VSync", theme);
        place(kControlWidth, theme);
        ImGui::SetNextItemWidth(kControlWidth);
        if (ImGui::BeginCombo("##vsync_mode", launcher_i18n_text(launcher_model_vsync_label(model)))) {
            for (const Choice& choice : kVsync)
                if (ImGui::Selectable(launcher_i18n_text(choice.label), choice.value == s.vsync_mode))
                    launcher_model_set_vsync(model, choice.value);
            ImGui::EndCombo();
        }
        tip(kVsyncFullTip);
    }
    {
        // The one row of this layout that depends on no capability. The setting is written
        // directly as 0 or 1, and the surrounding block only limits the scope of `on`.
        row_label("Enable Log", theme);
        place(ImGui::GetFrameHeight(), theme);
        bool on = s.enable_log != 0;
        if (ImGui::Checkbox("##enable_log", &on)) s.enable_log = on ? 1 : 0;
        tip("Shows the diagnostic console window. Logging stays active when the window is hidden.");
    }
    if (model->skip_fmv_offered && check_row("Skip FMVs", "##skipfmv", s.skip_fmv, theme))
        launcher_model_toggle_skip_fmv(model);
    if (model->rewind_offered) {
        if (check_row("Rewind", "##rewind_enabled", s.rewind_enabled, theme))
            launcher_model_toggle_rewind_enabled(model);
        const bool ticked = s.rewind_enabled != 0;  // as the checkbox shows it this frame
        tip("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine "
            "snapshots in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it "
            "off "
            "frees that immediately.");
        // The depth and interval rows stay visible but can't be used while rewind is off. Using
        // the same local at both ends keeps the disabled section balanced.
        if (!ticked) ImGui::BeginDisabled();
        if (button_row("Rewind buffer", launcher_model_rewind_depth_label(model), kControlWidth, theme))
            launcher_model_cycle_rewind_depth(model);
        tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of "
            "machine "
            "state.\nTakes effect on the next launch.");
        if (button_row("Rewind interval", launcher_model_rewind_interval_label(model), kControlWidth, theme))
            launcher_model_cycle_rewind_interval(model);
        tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
            "is "
            "sparser.\nTakes effect on the next launch.");
        if (!ticked) ImGui::EndDisabled();
    }
    if (model->run_ahead_offered) row_run_ahead(model, theme);
    if (model->hdpack_offered) hd_row_full(model, theme);
}

// Covers everything in full_layout plus the options both layouts share. panel_video_draw uses it
// to choose the kind of container, so a new capability with a row of its own belongs in this list
// too.
bool any_capability(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->internal_resolution_offered ||
           m->anti_aliasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
           m->scanlines_offered || m->fmv_filter_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_texturing_offered || m->rewind_offered || aspect_shown(m) || m->shader_offered ||
           m->sharp_filter_offered || m->affine_filter_offered || m->frame_blend_offered ||
           m->vsync_offered || m->run_ahead_offered || m->display_layout_count > 0 ||
           m->integer_scale_offered || m->hdpack_offered;
}

}  // namespace

// Draws a folder path and a Browse button on the rest of the current line. The start and the width
// are measured before the text, so the button's place does not depend on how long the path is.
void folder_browse_line(LauncherModel* model, const LauncherTheme& theme, const char* dir, const char* title,
                        void (*set)(LauncherModel*, const char*)) {
    const float line_start = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    char shown[192];
    // The path gets what the 78-pixel button and a gap leave over, but at least 50 pixels. With
    // 400 available and a gap of 8, that is 314.
    elide_left(dir[0] ? dir : "(not set)", std::max(50.0f, avail - 78.0f - theme.space_sm), shown,
               sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", shown);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(line_start + avail - 78.0f);
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78, 30)))
        ui_pick_folder(model, title, [model, set](const char* path) {
            if (path) set(model, path);
        });
}

void row_window_scale(LauncherModel* model, const LauncherTheme& theme) {
    const int stored = model->settings.window_scale;
    // Zero and negative scales are treated as 1, and list_row hands that 1 to the setter. Larger
    // values pass through unchanged.
    const int current = stored <= 0 ? 1 : stored;
    // The order of the tests keeps the table index in range. A stored 3 reads entry 2, "3x". A
    // stored 8 gives a blank preview with no entry marked, and stays 8 until another is chosen.
    const char* preview = stored < 2 ? "1x" : stored <= 6 ? kScaleChoices[stored - 1].label : "";
    list_row(model, theme, "Window scale", "##window_scale", kScaleChoices, current,
             launcher_i18n_text(preview), launcher_model_set_scale);
}

void row_fullscreen(LauncherModel* model, const LauncherTheme& theme) {
    const int current = model->settings.fullscreen;
    list_row(model, theme, "Fullscreen", "##fullscreen", kFullscreenChoices, current,
             choice_label(kFullscreenChoices, current), launcher_model_set_fullscreen);
}

void row_run_ahead(LauncherModel* model, const LauncherTheme& theme) {
    const int current = model->settings.run_ahead;
    list_row(model, theme, "Run-ahead", "##run_ahead", kRunAheadChoices, current,
             choice_label(kRunAheadChoices, current), launcher_model_set_run_ahead);
    // Drawn after list_row, whose last item is the combo, so the tooltip belongs to the combo.
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame "
        "of "
        "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
        "netplay,\nwhere a peer's input cannot be predicted.");
}

void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme) {
    if (!model || !aspect_shown(model)) return;
    const char* tag = "EXPERIMENTAL";
    // The experimental tag and its 8-pixel gap are counted in the width, so it is the tag and not
    // the button that ends at the panel's edge.
    const float width = model->aspect_experimental ? 180.0f + 8.0f + ImGui::CalcTextSize(tag).x : 180.0f;
    // A host may give the row its own title, and a null or empty one falls back to the usual name.
    const char* label = model->aspect_title && *model->aspect_title ? model->aspect_title : "Aspect ratio";
    row_label(label, theme);
    place(width, theme);
    ImGui::PushID("aspect_ratio");
    // The caption may be the host's text: drawn as it stands.
    char caption[160];
    // With "##" the suffix is hidden but the caption still counts towards the id. The pushed
    // "aspect_ratio" scope keeps it apart from other buttons with the same caption.
    std::snprintf(caption, sizeof caption, "%s##aspect", launcher_model_aspect_label(model));
    if (ImGui::Button(caption, ImVec2(180, 30))) launcher_model_cycle_aspect(model);
    ImGui::PopID();
    if (model->aspect_experimental) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme.warn, "%s", tag);
    }
    if (model->aspect_help && *model->aspect_help) tip(model->aspect_help);
}

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    eyebrow_tracked(launcher_i18n_text("DISPLAY"));
    // The preset comes before the single options, so values it applies on a click are already in
    // the settings when the rows below are drawn in the same frame.
    if (launcher_model_quality_offered(model)) quality_rows(model, theme);
    if (full_layout(model))
        full_layout_rows(model, theme);
    else
        short_layout(model, theme);
}

// Only the container differs between the two branches. One grows with its rows, while the other
// fills the space that is left and does not scroll. The fixed one is used just when the two-column
// view has no optional rows to show.
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme) {
    if (!model || !theme) return;
    if (any_capability(model) || !g_settings_two_col) {
        if (ImCompat::BeginGrowingChild("disp")) draw_display_controls(model, *theme);
        // The child must be ended even when its Begin call returned false, so both branches keep
        // the End call outside the if.
        ImCompat::EndGrowingChild();
    } else {
        if (ImGui::BeginChild("disp", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_display_controls(model, *theme);
        ImGui::EndChild();
    }
}
