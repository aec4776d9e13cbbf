#include "launcher/ui/runtime_ui_imgui.h"

namespace {

enum ThemeId { kDefault, kPs, kGb, kGbc, kGba, kNes, kN64, kNds, kGe };

// The colours that differ between themes, in field order, then the scanline switch.
struct ThemeRow {
    ImVec4 bg, bg_mid, panel, panel_raised, control, control_hover, border, accent, accent_dark, on_accent,
        accent_text, text, text_muted;
    int32_t crt_scanlines;
};

const ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const ImVec4 kViolet{0.604f, 0.361f, 1.0f, 1.0f};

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
    return (static_cast<unsigned char>(c) & ~0x20u) == static_cast<unsigned char>(upper);
}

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
