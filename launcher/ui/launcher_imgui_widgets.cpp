// The launcher's own drawn pieces: the call-to-action button, eyebrow headings, the background
// with its scanlines, left elision and fitted images.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

// Paints custom widgets straight into ImGui draw lists and reserves their layout space separately,
// because draw-list shapes do not move the cursor. Colours come from active_theme(), which looks
// at this borrowed pointer on each call, so the theme it points to must stay alive while it is
// set. The text half shortens strings in two stages: elide_left chooses what fits by measured
// pixel width, then write_joined cuts the result to the caller's buffer by bytes. All drawing and
// measuring needs a current ImGui frame and font.
const LauncherTheme* g_th = nullptr;

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// The default theme stands in until the frame loop installs the launcher's.
const LauncherTheme& active_theme() {
    if (g_th) return *g_th;
    static LauncherTheme fallback;
    // The static initializer runs the lookup once, on the first call without an installed theme;
    // later calls return the same filled object.
    static const bool filled = launcher_theme_by_name(&fallback, nullptr) != nullptr;
    (void)filled;
    return fallback;
}

// GetColorU32 also multiplies by the current style alpha, so shapes drawn between BeginDisabled
// and EndDisabled are dimmed like ordinary widgets.
ImU32 color(const ImVec4& c, float alpha_factor = 1.0f) {
    return ImGui::GetColorU32(ImVec4(c.x, c.y, c.z, c.w * alpha_factor));
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, that is 0x80 to 0xBF.
bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Writes `a` then `b` into `out`, cut to out_size - 1 bytes without ending inside a character,
// and terminates it.
void write_joined(char* out, size_t out_size, const char* a, size_t a_len, const char* b, size_t b_len) {
    if (!out || out_size == 0) return;
    const size_t room = out_size - 1;
    const size_t a_take = utf8_prefix_fit(a, a_len, room);
    std::memcpy(out, a, a_take);
    size_t used = a_take;
    // The second part is added only if the first went in whole, so no text is missing between
    // them. With out_size 8 and the 3-byte ellipsis first, 4 bytes remain for the tail.
    if (a_take == a_len && b_len > 0) {
        const size_t b_take = utf8_prefix_fit(b, b_len, room - used);
        std::memcpy(out + used, b, b_take);
        used += b_take;
    }
    out[used] = 0;
}

}  // namespace

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon) {
    const LauncherTheme& t = active_theme();
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    {
        // The button draws its label itself: tell it to the item probe, which finds widgets by it.
        ImGuiContext& g = *GImGui;
        IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, label ? label : id, g.LastItemData.StatusFlags);
    }
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    // These calls describe the last submitted item, so they must come before any other widget is
    // added.
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const float r = t.radius_sm;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // Glow: six rings 2 pixels apart, the outermost the faintest.
    const float g = hovered ? 0.16f : 0.1f;
    // The rings are filled and overlap, so their opacity adds up towards the button. Without hover
    // the alpha factor goes from 0.1 / 6, about 0.017, at k = 6 to 0.1 at k = 1.
    for (int k = 6; k >= 1; k--) {
        const float grow = 2.0f * static_cast<float>(k);
        dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          color(t.accent, static_cast<float>(7 - k) * g / 6.0f), r + grow);
    }
    // Body, then its gradient with square corners inside the rectangle.
    dl->AddRectFilled(a, b, color(t.accent_dark), r);
    dl->PushClipRect(a, b, true);
    const ImU32 top = color(t.accent), bottom = color(t.accent_dark);
    dl->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
    dl->PopClipRect();
    dl->AddRect(a, b, color(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(a.x - 2.0f, a.y - 2.0f), ImVec2(b.x + 2.0f, b.y + 2.0f), color(t.focus), r + 2.0f,
                    0, t.focus_width);

    // Content: an 11-pixel play triangle and a 10-pixel gap before the label, centred together.
    const char* label_end = label ? ImGui::FindRenderedTextEnd(label) : nullptr;
    const ImVec2 label_size = label ? ImGui::CalcTextSize(label, label_end) : ImVec2(0, 0);
    constexpr float kIcon = 11.0f, kGap = 10.0f;
    const float content = label_size.x + (play_icon ? kIcon + kGap : 0.0f);
    // A 79-pixel label with the triangle is 100 wide; on a 200-pixel button the triangle starts 50
    // pixels in and the label 71.
    const float x0 = a.x + ((b.x - a.x) - content) * 0.5f;
    const float mid = (a.y + b.y) * 0.5f;
    const ImU32 ink = color(t.on_accent);
    if (play_icon)
        dl->AddTriangleFilled(ImVec2(x0, mid - 0.55f * kIcon), ImVec2(x0, mid + 0.55f * kIcon),
                              ImVec2(x0 + kIcon, mid), ink);
    if (label && label != label_end)
        dl->AddText(ImVec2(x0 + (play_icon ? kIcon + kGap : 0.0f), mid - label_size.y * 0.5f), ink, label,
                    label_end);
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

void eyebrow_tracked(const char* caption) {
    const LauncherTheme& t = active_theme();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 ink = color(t.accent_text);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), ink, 1.5f);
    float x = p.x + 10.0f;
    constexpr float kTracking = 2.2f;
    // Each byte is measured and drawn as a character of its own to put space between them, so
    // captions must be plain ASCII.
    for (const char* c = caption ? caption : ""; *c; c++) {
        dl->AddText(ImVec2(x, p.y), ink, c, c + 1);
        x += ImGui::CalcTextSize(c, c + 1).x + kTracking;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
    const LauncherTheme& t = active_theme();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const float split = pos.y + 0.42f * size.y;
    const float right = pos.x + size.x, bottom = pos.y + size.y;
    const ImU32 edge = color(t.bg), mid = color(t.bg_mid);
    bg->AddRectFilledMultiColor(pos, ImVec2(right, split), edge, edge, mid, mid);
    bg->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(right, bottom), mid, mid, edge, edge);
    // The transparent end keeps the accent's red, green and blue, so the 90-pixel fade changes
    // opacity and not hue.
    const ImU32 glow = color(t.accent, 0.1f), clear = color(t.accent, 0.0f);
    bg->AddRectFilledMultiColor(pos, ImVec2(right, pos.y + 90.0f), glow, glow, clear, clear);
    if (!t.crt_scanlines) return;
    // Above every window and popup.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = color(t.scanline);
    // One line every 3 pixels: a height of 900 takes 300 lines.
    for (float y = pos.y; y < bottom; y += 3.0f) fg->AddLine(ImVec2(pos.x, y), ImVec2(right, y), line, 1.0f);
}

void elide_left(const char* text, float max_width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (!text) text = "";
    const size_t length = std::strlen(text);
    if (ImGui::CalcTextSize(text, text + length).x <= max_width) {
        write_joined(out, out_size, text, length, "", 0);
        return;
    }
    // Tails start on character boundaries only; dropping bytes never widens the text, so the
    // first tail that fits is found by halving.
    std::vector<size_t> starts;
    // The search starts at 1 because the whole text was already found too wide.
    for (size_t k = 1; k < length; k++)
        if (!is_continuation(static_cast<unsigned char>(text[k]))) starts.push_back(k);
    std::string form;
    auto fits = [&](size_t k) {
        form.assign(kEllipsis);
        form.append(text + k, length - k);
        return ImGui::CalcTextSize(form.data(), form.data() + form.size()).x <= max_width;
    };
    // The predicate is true for tails that are too long and false from the first that fits. If the
    // starts are 1 to 5 and tails fit from 3 on, this yields 3 and the result is the ellipsis plus
    // the text from byte 3.
    const auto first = std::partition_point(starts.begin(), starts.end(), [&](size_t k) { return !fits(k); });
    // With no fitting tail the ellipsis stands alone, even if it is itself wider than max_width.
    if (first == starts.end()) {
        write_joined(out, out_size, kEllipsis, sizeof kEllipsis - 1, "", 0);
        return;
    }
    write_joined(out, out_size, kEllipsis, sizeof kEllipsis - 1, text + *first, length - *first);
}

void image_fit(const LauncherTexture& texture, float max_width, float max_height) {
    if (texture.id != 0 && texture.width > 0 && texture.height > 0) {
        const float w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
        // The smaller ratio keeps the whole image inside the box, and it may enlarge: 200x100 in a
        // 300x300 box gets 1.5 and becomes 300x150.
        const float f = std::min(max_width / w, max_height / h);
        ImGui::Image(ImCompat::TextureId(texture.id), ImVec2(w * f, h * f), ImVec2(0, 0), ImVec2(1, 1));
        return;
    }
    ImGui::Dummy(ImVec2(max_width, max_height));
}
