/*
 * Turns a system id into a set of colours and metrics, and draws the in-game menu and its toast
 * with them through ImGui. The render call fetches the theme anew, enlarges its metrics for touch,
 * opens the window and hands over to menu_contents, which lays out heading, sections, items and
 * footer. This code keeps no state of its own between frames: clicks and hovering write the menu
 * object's section and item fields or go through the model's functions, and later drawing reads
 * them back. Style pushes come before a window's Begin, and their pops after its End.
 */
#include "launcher/ui/runtime_ui_imgui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "imgui_internal.h"
#include "launcher/runtime_ui.h"

namespace {

// The values index kThemes, so the order here and the order of the rows there must agree; a new
// family needs an entry at the same position in both.
enum ThemeId { kDefault, kPs, kGb, kGbc, kGba, kNes, kN64, kNds, kGe };

// The colours that differ between themes, in field order, then the scanline switch.
struct ThemeRow {
    // The table rows fill these by position, not by name. Swapping two of them here but not in the
    // rows would still compile and put colours into the wrong roles, as all thirteen share one
    // type.
    ImVec4 bg, bg_mid, panel, panel_raised, control, control_hover, border, accent, accent_dark, on_accent,
        accent_text, text, text_muted;
    int32_t crt_scanlines;
};

// The table below copies these two, and constants of one source file are initialised from top to
// bottom, so they have to stay above it.
const ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const ImVec4 kViolet{0.604f, 0.361f, 1.0f, 1.0f};

// Indexed by ThemeId without a bounds check; theme_for returns only values that have a row. The
// number closing a row is crt_scanlines: 1 for default, nes and ge, 0 for the others.
const ThemeRow kThemes[] = {
    // default
    {{0.039f, 0.051f, 0.086f, 1},
     {0.071f, 0.09f, 0.145f, 1},
     {0.078f, 0.102f, 0.157f, 1},
     {0.125f, 0.165f, 0.243f, 1},
     {0.106f, 0.137f, 0.208f, 1},
     {0.145f, 0.188f, 0.278f, 1},
     {0.169f, 0.208f, 0.314f, 1},
     kViolet,
     {0.431f, 0.247f, 0.812f, 1},
     kWhite,
     kViolet,
     {0.925f, 0.933f, 0.965f, 1},
     {0.529f, 0.565f, 0.659f, 1},
     1},
    // ps
    {{0.039f, 0.047f, 0.078f, 1},
     {0.063f, 0.078f, 0.122f, 1},
     {0.071f, 0.094f, 0.149f, 1},
     {0.11f, 0.153f, 0.251f, 1},
     {0.086f, 0.114f, 0.18f, 1},
     {0.129f, 0.176f, 0.271f, 1},
     {0.157f, 0.196f, 0.282f, 1},
     {0.18f, 0.49f, 1, 1},
     {0.102f, 0.353f, 0.839f, 1},
     kWhite,
     {0.18f, 0.49f, 1, 1},
     {0.91f, 0.925f, 0.961f, 1},
     {0.494f, 0.541f, 0.639f, 1},
     0},
    // gb: its headings keep the default violet
    {{0.043f, 0.055f, 0.031f, 1},
     {0.071f, 0.09f, 0.051f, 1},
     {0.082f, 0.102f, 0.059f, 1},
     {0.122f, 0.153f, 0.086f, 1},
     {0.098f, 0.125f, 0.071f, 1},
     {0.141f, 0.176f, 0.098f, 1},
     {0.18f, 0.22f, 0.125f, 1},
     {0.545f, 0.675f, 0.059f, 1},
     {0.376f, 0.51f, 0.098f, 1},
     {0.043f, 0.055f, 0.031f, 1},
     kViolet,
     {0.914f, 0.929f, 0.878f, 1},
     {0.545f, 0.573f, 0.475f, 1},
     0},
    // gbc: likewise
    {{0.055f, 0.039f, 0.063f, 1},
     {0.09f, 0.063f, 0.102f, 1},
     {0.102f, 0.071f, 0.114f, 1},
     {0.157f, 0.106f, 0.176f, 1},
     {0.129f, 0.09f, 0.145f, 1},
     {0.18f, 0.125f, 0.204f, 1},
     {0.235f, 0.161f, 0.263f, 1},
     {0.859f, 0.239f, 0.616f, 1},
     {0.643f, 0.157f, 0.451f, 1},
     kWhite,
     kViolet,
     {0.937f, 0.918f, 0.945f, 1},
     {0.596f, 0.541f, 0.62f, 1},
     0},
    // gba
    {{0.047f, 0.043f, 0.09f, 1},
     {0.082f, 0.075f, 0.145f, 1},
     {0.094f, 0.086f, 0.165f, 1},
     {0.145f, 0.133f, 0.247f, 1},
     {0.118f, 0.11f, 0.2f, 1},
     {0.161f, 0.149f, 0.271f, 1},
     {0.204f, 0.188f, 0.325f, 1},
     {0.463f, 0.427f, 0.945f, 1},
     {0.325f, 0.29f, 0.741f, 1},
     kWhite,
     {0.463f, 0.427f, 0.945f, 1},
     {0.922f, 0.918f, 0.957f, 1},
     {0.525f, 0.51f, 0.647f, 1},
     0},
    // nes
    {{0.051f, 0.055f, 0.063f, 1},
     {0.086f, 0.094f, 0.106f, 1},
     {0.098f, 0.106f, 0.118f, 1},
     {0.149f, 0.161f, 0.18f, 1},
     {0.125f, 0.137f, 0.153f, 1},
     {0.173f, 0.188f, 0.212f, 1},
     {0.2f, 0.216f, 0.239f, 1},
     {0.898f, 0.196f, 0.153f, 1},
     {0.659f, 0.118f, 0.09f, 1},
     kWhite,
     {0.898f, 0.196f, 0.153f, 1},
     {0.925f, 0.925f, 0.933f, 1},
     {0.541f, 0.557f, 0.588f, 1},
     1},
    // n64: headings in a blue apart from the red accent
    {{0.075f, 0.078f, 0.086f, 1},
     {0.106f, 0.11f, 0.122f, 1},
     {0.098f, 0.102f, 0.114f, 1},
     {0.145f, 0.153f, 0.169f, 1},
     {0.125f, 0.129f, 0.145f, 1},
     {0.176f, 0.184f, 0.204f, 1},
     {0.204f, 0.212f, 0.235f, 1},
     {0.878f, 0.227f, 0.184f, 1},
     {0.686f, 0.145f, 0.114f, 1},
     kWhite,
     {0.204f, 0.451f, 0.878f, 1},
     {0.929f, 0.933f, 0.945f, 1},
     {0.541f, 0.557f, 0.596f, 1},
     0},
    // nds: likewise
    {{0.035f, 0.043f, 0.055f, 1},
     {0.059f, 0.071f, 0.086f, 1},
     {0.075f, 0.086f, 0.102f, 1},
     {0.114f, 0.133f, 0.157f, 1},
     {0.094f, 0.11f, 0.129f, 1},
     {0.133f, 0.165f, 0.192f, 1},
     {0.204f, 0.235f, 0.267f, 1},
     {0.078f, 0.788f, 0.886f, 1},
     {0.047f, 0.553f, 0.667f, 1},
     {0.02f, 0.043f, 0.055f, 1},
     {0.329f, 0.573f, 0.929f, 1},
     {0.925f, 0.941f, 0.957f, 1},
     {0.557f, 0.596f, 0.639f, 1},
     0},
    // ge
    {{0.035f, 0.047f, 0.075f, 1},
     {0.059f, 0.082f, 0.129f, 1},
     {0.067f, 0.094f, 0.149f, 1},
     {0.106f, 0.153f, 0.235f, 1},
     {0.082f, 0.114f, 0.176f, 1},
     {0.122f, 0.173f, 0.263f, 1},
     {0.149f, 0.204f, 0.298f, 1},
     {0.09f, 0.635f, 0.902f, 1},
     {0.055f, 0.451f, 0.702f, 1},
     kWhite,
     {0.09f, 0.635f, 0.902f, 1},
     {0.914f, 0.929f, 0.961f, 1},
     {0.498f, 0.545f, 0.643f, 1},
     1},
};

// A letter compared without regard to case: the 0x20 bit cleared ('p' and 'P' both give 'P').
bool letter(char c, char upper) {
    // This works for letters only: '6' (0x36) would become 0x16 and equal no digit, which is why
    // theme_for compares the digits of n64 directly.
    return (static_cast<unsigned char>(c) & ~0x20u) == static_cast<unsigned char>(upper);
}

// Reads at most three characters and nothing past the terminator: name[2] is touched only when
// name[1] is not the end. For "g" both b and c are zero, no pair matches and the default comes
// back; "GBx" fails the A and C tests and ends as kGb.
ThemeId theme_for(const char* name) {
    if (!name || !name[0]) return kDefault;
    const char a = name[0];
    const char b = name[1];
    const char c = b ? name[2] : '\0';
    if (letter(a, 'P') && letter(b, 'S')) return kPs;
    if (letter(a, 'G') && letter(b, 'B')) {
        if (letter(c, 'A')) return kGba;
        if (letter(c, 'C')) return kGbc;
        return kGb;
    }
    if (letter(a, 'G') && letter(b, 'E')) return kGe;
    if (letter(a, 'N')) {
        if (letter(b, 'E') && letter(c, 'S')) return kNes;
        if (b == '6' && c == '4') return kN64;
        if (letter(b, 'D') && letter(c, 'S')) return kNds;
    }
    return kDefault;
}

}  // namespace

// `out` is written without a null check, so the caller has to supply the storage.
extern "C" LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name) {
    const ThemeRow& row = kThemes[theme_for(name)];
    out->bg = row.bg;
    out->bg_mid = row.bg_mid;
    out->panel = row.panel;
    out->panel_raised = row.panel_raised;
    out->control = row.control;
    out->control_hover = row.control_hover;
    out->border = row.border;
    out->accent = row.accent;
    out->accent_dark = row.accent_dark;
    out->on_accent = row.on_accent;
    out->accent_text = row.accent_text;
    out->text = row.text;
    out->text_muted = row.text_muted;
    // From here to focus_width the values do not depend on the family, so a change reaches every
    // theme. The touch layout of the menu scales some of these metrics afterwards, in its own
    // copy.
    out->ok = ImVec4(0.275f, 0.89f, 0.608f, 1.0f);
    out->warn = ImVec4(0.961f, 0.698f, 0.235f, 1.0f);
    out->focus = ImVec4(0.22f, 0.882f, 0.902f, 1.0f);
    out->scanline = ImVec4(0.0f, 0.0f, 0.0f, 0.18f);
    out->space_xs = 4.0f;
    out->space_sm = 8.0f;
    out->space_md = 16.0f;
    out->space_lg = 24.0f;
    out->radius_sm = 6.0f;
    out->radius_lg = 14.0f;
    out->row_height = 44.0f;
    out->font_size = 18.0f;
    out->size_large = 34.0f;
    out->size_small = 13.0f;
    out->focus_width = 2.5f;
    out->crt_scanlines = row.crt_scanlines;
    return out;
}

// ---- the in-game runtime menu ------------------------------------------------------------------

namespace {

// A host may write the menu's look fields directly; outside 0..1 (or NaN) they would not make
// an alpha (255 × 1.7 does not fit a colour byte and wraps), so they are held to 0..1 here.
float unit(float v) {
    // NaN fails the comparison and so takes the 0 branch. The test has to keep this form: asking
    // for v <= 0 first would send NaN on to std::min, which would return it. 1.7 gives 1, -0.2
    // gives 0.
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Works on its own copy of the colour, so the theme stays unchanged. The table's colours have
// alpha 1, for which the result is the factor itself.
ImVec4 alpha_times(ImVec4 c, float factor) {
    c.w *= factor;
    return c;
}

// A text field of the menu that the host may have filled to its last byte.
std::string_view field(const char* text, size_t size) {
    // strnlen stops at the array's size when it finds no terminator. The view points into the menu
    // itself, so it holds only until that text is changed.
    return std::string_view(text, strnlen(text, size));
}

// The end pointer is passed because a view need not be followed by a terminator. The text is shown
// as it stands, with no percent sign taken as a format.
void text_view(std::string_view t) {
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
}

// The value column of a row, at most 127 characters.
void value_text(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, char* out, size_t cap) {
    if (item->kind == VANTREL_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, "OPEN");
        return;
    }
    if (item->kind == VANTREL_RUNTIME_UI_TEXT) {
        char text[128];
        vantrel_runtime_ui_current_text(ui, item, text, sizeof text);
        std::snprintf(out, cap, "%s", text[0] ? text : "(not set)");
        return;
    }
    // A value that cannot be read, or a choice value without a label, shows as Unavailable instead
    // of a bare number. A choice with no label table goes on to the numeric forms at the end.
    int32_t value = 0;
    if (!vantrel_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, cap, "Unavailable");
        return;
    }
    if (item->kind == VANTREL_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, cap, "%s", value ? "On" : "Off");
    } else if (item->kind == VANTREL_RUNTIME_UI_CHOICE && item->value_labels) {
        const char* label = vantrel_runtime_ui_choice_label(item, value);
        std::snprintf(out, cap, "%s", label ? label : "Unavailable");
    } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        // The value counts hundredths: 150 is shown as 1.50x. Dividing by 100.0 rather than 100
        // keeps the fraction.
        std::snprintf(out, cap, "%.2fx", value / 100.0);
    } else {
        std::snprintf(out, cap, "%d", value);
    }
}

void add_text(ImDrawList* dl, ImVec2 pos, const ImVec4& color, const char* text) {
    // Painting into the draw list neither moves the layout cursor nor creates an item, so text can
    // lie over a row that is already laid out. GetColorU32 also applies the style's alpha, which
    // BeginDisabled lowers, so the text of a disabled row fades with it.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, ImGui::GetColorU32(color), text);
}

// The field of a text row being edited, right-aligned in the row. Enter commits; Escape or
// activating anything else ends the editing without storing.
void text_editor(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, const LauncherTheme& theme,
                 bool touch, ImVec2 top, float width, float h) {
    const float frame_h = ImGui::GetFrameHeight();
    // A touch field takes 42% of the row, held to 240..520: a row 1000 wide gives 420. Its height
    // is 72% of the row, but not less than a normal frame.
    const float w = touch ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f;
    const float eh = touch ? std::max(0.72f * h, frame_h) : frame_h;
    ImGui::SetCursorScreenPos(ImVec2(top.x + width - theme.space_md - w, top.y + (h - eh) * 0.5f));
    ImGui::SetNextItemWidth(w);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // A text field is as tall as its font plus twice the vertical padding, so half the difference
    // gives a frame of height eh: 66 with a font of 38 needs 14. The style's own padding is the
    // lower limit.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(padding.x, std::max(padding.y, (eh - ImGui::GetFontSize()) * 0.5f)));
    // The request applies to the next widget, so it must stay ahead of InputText. Once the field
    // is active the test fails and the focus is not requested again each frame.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    // InputText reads the buffer up to a terminator; the forced zero keeps that inside the array
    // even when the buffer was filled completely.
    ui->edit_buffer[sizeof ui->edit_buffer - 1] = 0;
    const bool entered =
        ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ImGui::PopStyleVar();
    // Enter also deactivates the field, so the commit is tested first and plain deactivation only
    // in the else branch. IsItemDeactivated speaks of the last item, so no other widget may come
    // between it and InputText.
    if (entered) {
        vantrel_runtime_ui_commit_text(ui, item, ui->edit_buffer);
        ui->editing_text = 0;
    } else if (ImGui::IsItemDeactivated()) {
        ui->editing_text = 0;
    }
}

// Builds a row in layers: an empty Selectable takes clicks over the whole area, label, help and
// value are painted on it, then the edit field or the step buttons are placed on top. The
// highlight comes from the model's item and in_section, so the pointer and the host's own input
// move the same one.
void draw_items(VantrelRuntimeUi* ui, const LauncherTheme& theme, bool touch) {
    const uint64_t count = vantrel_runtime_ui_section_item_count(ui, ui->section);
    const float gap = touch ? 12.0f : 6.0f;
    const float line = ImGui::GetTextLineHeight();
    const float frame_h = ImGui::GetFrameHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (uint64_t j = 0; j < count; ++j) {
        const VantrelRuntimeUiItem* item = vantrel_runtime_ui_section_item(ui, ui->section, j);
        // Skipped before PushID and BeginDisabled, so that these stay paired with their
        // counterparts at the bottom of the loop.
        if (!item) continue;
        char value[128];
        value_text(ui, item, value, sizeof value);
        const bool enabled = vantrel_runtime_ui_item_enabled(ui, item);
        const bool highlighted = ui->in_section && ui->item == j;
        const bool range = item->kind == VANTREL_RUNTIME_UI_RANGE;
        const bool text = item->kind == VANTREL_RUNTIME_UI_TEXT;
        const bool help = item->help && item->help[0];
        // With unscaled metrics a row is 44 high, or 52 with a help line. A step button is 38
        // wide; for touch it is 90% of the row but at least 76, so a row of 92 gives 82.8.
        const float h = theme.row_height + (help ? theme.space_sm : 0.0f);
        const float b = touch ? std::max(76.0f, 0.9f * h) : 38.0f;

        ImGui::PushID(static_cast<int>(j));
        // A disabled row takes no click, and ImGui reports it as not hovered, so the pointer
        // cannot move the highlight there.
        if (!enabled) ImGui::BeginDisabled();
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const float right = top.x + width;
        // Lets the edit field and the step buttons, which are submitted later over the same area,
        // receive the pointer instead of the row.
        const ImGuiSelectableFlags overlap = range || text ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##row", highlighted, overlap, ImVec2(0, h))) {
            // The adjust call is given no item and works on the current one, so the selection is
            // set first. A click on a range row only selects it; its value changes through the
            // buttons.
            ui->item = j;
            ui->in_section = 1;
            if (!range) vantrel_runtime_ui_adjust_current(ui, 1, true, false);
        }
        if (ImGui::IsItemHovered()) {
            ui->item = j;
            ui->in_section = 1;
        }
        // The position below the row, restored at the end of the pass. Without it the widgets
        // placed by absolute position would decide where the next row starts.
        const ImVec2 next = ImGui::GetCursorScreenPos();

        add_text(dl, ImVec2(top.x + theme.space_md, top.y + theme.space_sm),
                 enabled ? theme.text : alpha_times(theme.text_muted, 0.65f), item->label ? item->label : "");
        if (help)
            add_text(dl, ImVec2(top.x + theme.space_md, top.y + theme.space_sm + line + 2.0f),
                     theme.text_muted, item->help);
        if (text && highlighted && ui->editing_text) {
            if (enabled) text_editor(ui, item, theme, touch, top, width, h);
        } else {
            // The value is right-aligned. A range keeps the room for its buttons free even while
            // disabled and without them: with b 38, gap 6, space_sm 8 and space_md 16 the buttons
            // begin 90 from the right edge and the value ends 106 from it.
            float end = right - theme.space_md;
            if (range) end -= 2.0f * b + gap + theme.space_sm;
            const float w = ImGui::CalcTextSize(value).x;
            add_text(dl, ImVec2(end - w, top.y + theme.space_sm),
                     highlighted && enabled ? theme.accent_text : theme.text_muted, value);
        }
        if (range && enabled) {
            const float bh = touch ? std::max(0.72f * h, frame_h) : frame_h;
            ImGui::SetCursorScreenPos(
                ImVec2(right - theme.space_sm - 2.0f * b - gap, top.y + (h - bh) * 0.5f));
            // The click is noted and applied after both buttons are drawn, so the two share one
            // path that selects the row before stepping it.
            int step = 0;
            if (ImGui::Button("-", ImVec2(b, bh))) step = -1;
            ImGui::SameLine(0, gap);
            if (ImGui::Button("+", ImVec2(b, bh))) step = 1;
            if (step) {
                ui->item = j;
                ui->in_section = 1;
                vantrel_runtime_ui_adjust_current(ui, step, false, false);
            }
        }
        ImGui::SetCursorScreenPos(next);
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Begin reads the padding, border and background, so they are pushed ahead of it. Opacity scales
// the background alone; border and text keep their strength. The pivot places the middle of the
// window's top edge on the given point: x 640 on a display 1280 wide.
void draw_toast(VantrelRuntimeUi* ui, const LauncherTheme& theme) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float opacity = unit(ui->opacity);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, theme.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, alpha_times(theme.panel, 0.92f * opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, alpha_times(theme.accent_text, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_lg, theme.space_md));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##vantrel-runtime-ui-toast", nullptr, flags)) {
        // Above the menu's window even after a click has brought that one forward.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const std::string_view title = field(ui->toast_title, sizeof ui->toast_title);
        const std::string_view body = field(ui->toast_body, sizeof ui->toast_body);
        if (!title.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, theme.accent_text);
            text_view(title);
            ImGui::PopStyleColor();
        }
        if (!title.empty() && !body.empty()) ImGui::Separator();
        if (!body.empty()) text_view(body);
    }
    // Called whatever Begin returned, as ImGui requires. The pops after it match the three style
    // variables and three colours pushed above.
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);
}

// A null table, an index past the end and a null entry all give an empty name, so callers can pass
// ui->section unchecked.
const char* section_name(const VantrelRuntimeUi* ui, uint64_t i) {
    if (!ui->sections || i >= ui->section_count || !ui->sections[i]) return "";
    return ui->sections[i];
}

// The sections as rows; a click selects (sidebar) or enters (single column) one, hovering
// selects it.
void section_rows(VantrelRuntimeUi* ui, const LauncherTheme& theme, bool enter_on_click) {
    for (uint64_t i = 0; i < ui->section_count; ++i) {
        // The index keeps the ids apart even when two sections have the same name.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(section_name(ui, i), ui->section == i, 0, ImVec2(0, theme.row_height))) {
            if (enter_on_click)
                vantrel_runtime_ui_enter_section(ui, i);
            else
                ui->section = i;
        }
        // Hovering changes section but not in_section, so pointing at a row of the single column
        // does not enter it.
        if (ImGui::IsItemHovered()) ui->section = i;
        ImGui::PopID();
    }
}

void menu_contents(VantrelRuntimeUi* ui, const LauncherTheme& theme, bool touch, ImVec2 window,
                   float threshold, ImGuiWindowFlags nav) {
    const ImGuiIO& io = ImGui::GetIO();
    const float m = std::min(io.DisplaySize.x, io.DisplaySize.y);
    if (touch) {
        const float target = std::clamp(m * 0.036f, 34.0f, 48.0f);
        const ImFont* font = ImGui::GetFont();
        // The scale the window already has is left out of base; starting from the current font
        // size would feed last frame's scale into this one. With m 1080 the target is 38.88, and a
        // base of 18 gives a factor of 2.16.
        const float base = font->FontSize * font->Scale * io.FontGlobalScale;
        ImGui::SetWindowFontScale(base > 0.0f ? std::clamp(target / base, 1.0f, 4.0f) : 1.0f);
    }
    const VantrelRuntimeUiConfig& c = ui->config;
    ImGui::TextColored(theme.accent_text, "%s", c.title ? c.title : "Settings");
    if (c.subtitle && c.subtitle[0]) {
        ImGui::SameLine();
        // Right-aligned, but not left of where the title ended, so in a narrow window the subtitle
        // does not run over it.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x -
                                                                  ImGui::CalcTextSize(c.subtitle).x));
        ImGui::TextDisabled("%s", c.subtitle);
    }
    ImGui::Separator();

    const float footer_h = std::max(0.82f * theme.row_height, ImGui::GetFrameHeight());
    const float avail = ImGui::GetContentRegionAvail().y;
    // Keeps room for the footer below the child. In the normal layout a line of 26 with its
    // spacing, space_lg 24 and 2 make 52, so 500 available leaves 448. The floor of 1 matters
    // because ImGui takes a child height of zero or less as relative to the space left.
    const float content_h =
        std::max(1.0f, touch ? avail - (2.0f * theme.space_sm + footer_h)
                             : avail - (ImGui::GetTextLineHeightWithSpacing() + theme.space_lg + 2.0f));
    const ImGuiWindowFlags child = nav;
    // A normal window of 780 passes the limit of 640 and gets two panes. One of 612, from a
    // display 660 wide, gets a single column that shows either the section list or the items of
    // one section.
    if (window.x >= threshold) {
        const float sidebar = touch ? std::clamp(0.2f * window.x, 280.0f, 520.0f) : 190.0f;
        ImGui::BeginChild("##sections", ImVec2(sidebar, content_h), true, child);
        section_rows(ui, theme, false);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, content_h), true, child);
        ImGui::TextColored(theme.accent_text, "%s", section_name(ui, ui->section));
        ImGui::Separator();
        draw_items(ui, theme, touch);
        ImGui::EndChild();
    } else {
        ImGui::BeginChild("##content", ImVec2(0, content_h), true, child);
        if (!ui->in_section) {
            section_rows(ui, theme, true);
        } else {
            // The branch is already chosen at this point, so the rows are still drawn in this
            // frame; the layout follows in_section again in the next.
            if (ImGui::SmallButton("< Back")) vantrel_runtime_ui_leave_section(ui);
            ImGui::SameLine();
            ImGui::TextColored(theme.accent_text, "%s", section_name(ui, ui->section));
            ImGui::Separator();
            draw_items(ui, theme, touch);
        }
        ImGui::EndChild();
    }

    ImGui::Separator();
    if (touch)
        ImGui::TextDisabled("Tap a section or setting");
    else
        ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                            c.select_label ? c.select_label : "Select", c.back_label ? c.back_label : "Back");
    // Drawing and counting go together: a frame in which Begin reports the window as not visible
    // takes nothing off the counter.
    if (ui->status_frames > 0) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, theme.accent_text);
        text_view(field(ui->status_text, sizeof ui->status_text));
        ImGui::PopStyleColor();
        ui->status_frames--;
    }
    float resume_w = 2.0f * theme.space_lg + ImGui::CalcTextSize("Resume").x;
    if (touch) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine();
    // Aligned like the subtitle, with the current position as the left limit, so the button does
    // not cover the hint or the status text.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - resume_w));
    if (ImGui::Button("Resume", ImVec2(resume_w, touch ? footer_h : 0.0f))) vantrel_runtime_ui_close(ui);
}

}  // namespace

extern "C" void vantrel_runtime_ui_render_imgui(VantrelRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    // A local copy filled anew on each call, so the touch factors below do not pile up from frame
    // to frame.
    LauncherTheme theme;
    launcher_theme_by_name(&theme, ui->config.system_name);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Written as negated comparisons so that NaN counts as no area too.
    if (!(display.x > 0.0f) || !(display.y > 0.0f)) return;
    if (!ui->open) {
        if (vantrel_runtime_ui_toast_visible(ui)) draw_toast(ui, theme);
        return;
    }

    // The background list lies behind the ImGui windows, so the menu itself is not darkened. A dim
    // of 0.5 gives 127.5, which rounds to alpha 128.
    const float dim = unit(ui->backdrop_dim);
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        ImVec2(0, 0), display, IM_COL32(0, 0, 0, static_cast<int>(std::lround(255.0f * dim))));

    const bool touch = (ui->config.flags & 1u) != 0;
    const float m = std::min(display.x, display.y);
    ImVec2 window;
    float threshold;
    if (touch) {
        // The spacings grow by the ratio of a touch row to the normal one. On 1920 × 1080 the 91.8
        // is raised to 92, k is about 2.09 and space_lg goes from 24 to about 50; margins of 27
        // leave a window of 1866 × 1026. k has to be taken before row_height is overwritten.
        const float target = std::clamp(m * 0.085f, 92.0f, 124.0f);
        const float k = target / theme.row_height;
        theme.space_sm *= k;
        theme.space_md *= k;
        theme.space_lg *= k;
        theme.radius_sm *= k;
        theme.radius_lg *= k;
        theme.row_height *= k;
        const float margin = std::max(20.0f, m * 0.025f);
        window = ImVec2(display.x - 2.0f * margin, display.y - 2.0f * margin);
        threshold = 900.0f;
    } else {
        // At least 24 stay free on each side, up to a largest window of 780 × 680: a display of
        // 1280 × 720 gives 780 × 672.
        window = ImVec2(std::min(display.x - 48.0f, 780.0f), std::min(display.y - 48.0f, 680.0f));
        threshold = 640.0f;
    }
    // A display smaller than the margins still gets a window ImGui can lay out.
    window = ImVec2(std::max(window.x, 1.0f), std::max(window.y, 1.0f));

    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(window, ImGuiCond_Always);
    const ImGuiStyle& style = ImGui::GetStyle();
    // `style` refers to the live style, so both sizes are read before the pushes below replace
    // them.
    const float bar = touch ? std::max(30.0f, 1.5f * theme.space_lg) : style.ScrollbarSize;
    const float grab = touch ? std::max(30.0f, 1.5f * theme.space_lg) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_lg, theme.space_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.space_sm, theme.space_sm));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const float opacity = unit(ui->opacity);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, alpha_times(theme.bg, 0.98f * opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, alpha_times(theme.panel, 0.96f * opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, theme.border);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme.text_muted);
    ImGui::PushStyleColor(ImGuiCol_Header, theme.control_hover);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme.panel_raised);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme.accent_dark);
    ImGui::PushStyleColor(ImGuiCol_Button, theme.control);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.control_hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.accent_dark);

    // While no text is edited the host drives the menu through the model, so ImGui's own
    // keyboard and pad navigation stays out of it.
    const ImGuiWindowFlags nav = ui->editing_text ? 0 : ImGuiWindowFlags_NoNav;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | nav;
    if (ImGui::Begin("##vantrel-runtime-ui", nullptr, flags))
        menu_contents(ui, theme, touch, window, threshold, nav);
    ImGui::End();
    // The counts must equal the eleven colours and seven variables pushed above; another push
    // there needs its pop here.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
    // Asked after the menu has handled its clicks, so a toast raised by one of them can appear in
    // the same frame.
    if (vantrel_runtime_ui_toast_visible(ui)) draw_toast(ui, theme);
}
