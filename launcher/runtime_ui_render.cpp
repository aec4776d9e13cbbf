// Software drawing of the runtime menu into a 0xAARRGGBB buffer with a built-in 5 x 7 font, for
// hosts that present through a pixel buffer rather than an ImGui frame.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/runtime_ui.h"

namespace {

// Colours are 0xRRGGBB without alpha, which is passed separately to each fill.
struct Theme {
    uint32_t separator, selected, accent, panel, dim, bright;
};

struct ThemeRule {
    const char* prefix;  // of the system name, letters compared without case
    Theme theme;
};

// First match wins, so "GBA" and "GBC" come before every other "GB".
constexpr ThemeRule THEME_RULES[] = {
    {"PS", {0x283147, 0x202C45, 0x2D7CFF, 0x121725, 0x7D89A2, 0xE8EBF5}},
    {"GBA", {0x342F52, 0x292545, 0x766CF0, 0x17152A, 0x8582A4, 0xEBEAF4}},
    {"GBC", {0x3B2943, 0x2D1F34, 0x9A5CFF, 0x1A121D, 0x97899E, 0xEEEAF0}},
    {"GB", {0x2D381F, 0x232C18, 0x9A5CFF, 0x141A0F, 0x8A9279, 0xE9ECDF}},
    {"GE", {0x25344B, 0x1F2C43, 0x16A1E6, 0x111725, 0x7E8AA3, 0xE9ECF5}},
    {"NDS", {0x343B44, 0x212A30, 0x5392EC, 0x13151A, 0x8E97A2, 0xEBEFF4}},
    {"N64", {0x34363B, 0x2C2E34, 0x3473DF, 0x181A1D, 0x898E97, 0xECEDF0}},
    {"NES", {0x33373C, 0x2C2F36, 0xE43127, 0x181B1E, 0x898E95, 0xEBEBED}},
};
constexpr Theme DEFAULT_THEME = {0x2B3550, 0x242F46, 0x9A5CFF, 0x131A28, 0x8690A8, 0xEBEDF6};

// Matches when the whole prefix is found at the start of the name, so "psx" gets the "PS" colours.
// A name shorter than the prefix stops at its terminator, which matches no prefix letter. Names
// without a match, and a null name, get the default colours.
const Theme& theme_for(const char* system_name) {
    if (!system_name) return DEFAULT_THEME;
    for (const ThemeRule& rule : THEME_RULES) {
        size_t i = 0;
        while (rule.prefix[i] &&
               std::tolower(static_cast<unsigned char>(system_name[i])) == std::tolower(rule.prefix[i])) {
            i++;
        }
        if (!rule.prefix[i]) return rule.theme;
    }
    return DEFAULT_THEME;
}

// Characters 32 (space) to 95 (underscore). Row r of a glyph is bits 5r..5r + 4, top row
// first; bit 4 of a row is its leftmost column.
constexpr uint64_t FONT[64] = {
    0x000000000, 0x100421084, 0x100420A2E, 0x015F52BEA, 0x100420A2E, 0x460821051, 0x100420A2E, 0x000000884,
    0x088842082, 0x208210888, 0x100420A2E, 0x0084F9080, 0x10C600000, 0x0000F8000, 0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x085F928C2, 0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x008401080, 0x100420A2E, 0x088882082, 0x001F07C00, 0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};
constexpr uint64_t FALLBACK_GLYPH = 0x100420A2E;

// Lower case is drawn with the capital glyphs. Characters outside 32..95 after that folding, such
// as control characters and braces, get the fallback glyph.
uint64_t glyph_for(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c >= 32 && c <= 95 ? FONT[c - 32] : FALLBACK_GLYPH;
}

// The right and bottom edges are exclusive: x = 2 and w = 3 cover columns 2, 3 and 4, and right()
// is 5.
struct Rect {
    int x, y, w, h;
    int right() const { return x + w; }
};

// Draws into the caller's pixels without owning them. Coordinates are real pixels, so callers
// multiply layout units by the scale themselves, while text applies it to glyphs and spacing on
// its own.
class Canvas {
   public:
    Canvas(uint32_t* pixels, int width, int height, int stride, int scale)
        : m_base(reinterpret_cast<unsigned char*>(pixels)),
          m_width(width),
          m_height(height),
          m_stride(stride),
          m_scale(scale) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    int scale() const { return m_scale; }

    // Alpha 255 writes the colour; below that each channel becomes
    // (colour * alpha + old * (255 - alpha)) / 255.
    void fill(Rect r, uint32_t rgb, int alpha) {
        // Clips to the buffer before any address is formed, so callers may pass rectangles that
        // are partly or wholly outside, or that have a negative size. Glyph pixels and outlines
        // rely on this too.
        const int x0 = std::max(r.x, 0), x1 = std::min(r.right(), m_width);
        const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, m_height);
        if (x0 >= x1 || y0 >= y1) return;
        for (int y = y0; y < y1; y++) {
            // The stride is in bytes, and the product is taken in size_t so that large buffers do
            // not overflow int.
            unsigned char* row = m_base + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x0) * 4;
            if (alpha >= 255) {
                fill_row(row, x1 - x0, rgb);
            } else {
                blend_row(row, x1 - x0, rgb, alpha);
            }
        }
    }

    void outline(Rect r, int t, uint32_t rgb) {
        fill({r.x, r.y, r.w, t}, rgb, 255);
        fill({r.x, r.y + r.h - t, r.w, t}, rgb, 255);
        // The side bars leave out the t rows that the top and bottom bars already cover.
        fill({r.x, r.y + t, t, r.h - 2 * t}, rgb, 255);
        fill({r.right() - t, r.y + t, t, r.h - 2 * t}, rgb, 255);
    }

    // Bytes of 128 and above take no space; the text stops at the first glyph that would end
    // past `limit`.
    void text(int x, int y, int limit, uint32_t rgb, const char* s, size_t len) {
        // Each glyph is 5 units wide and 7 high, and the next one starts 6 units on, leaving a gap
        // of one. At scale 2 a glyph at x = 10 ends at 20, so it is still drawn with a limit of 20
        // but not with 19.
        const int sc = m_scale;
        for (size_t i = 0; i < len; i++) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 128) continue;
            if (x + 5 * sc > limit) return;
            const uint64_t g = glyph_for(c);
            for (int row = 0; row < 7; row++) {
                // Takes the five bits of this row; 16 >> col then walks them from the leftmost
                // column to the right.
                const unsigned bits = static_cast<unsigned>(g >> (5 * row)) & 31u;
                for (int col = 0; col < 5; col++) {
                    if (bits & (16u >> col)) fill({x + col * sc, y + row * sc, sc, sc}, rgb, 255);
                }
            }
            x += 6 * sc;
        }
    }
    void text(int x, int y, int limit, uint32_t rgb, const char* s) {
        text(x, y, limit, rgb, s, std::strlen(s));
    }

    // Counts the same bytes that text draws, so right-aligned text stays within its limit. The gap
    // after the last glyph is included: three characters at scale 2 measure 36 pixels, of which
    // the last 2 are blank.
    int text_width(const char* s, size_t len) const {
        int n = 0;
        for (size_t i = 0; i < len; i++) n += static_cast<unsigned char>(s[i]) < 128;
        return n * 6 * m_scale;
    }
    int text_width(const char* s) const { return text_width(s, std::strlen(s)); }

   private:
    static void fill_row(unsigned char* row, int count, uint32_t rgb) {
        // The top byte is forced to 0xFF, so colours without alpha come out opaque.
        const uint32_t px = 0xFF000000u | rgb;
        for (int i = 0; i < count; i++) std::memcpy(row + 4 * i, &px, 4);
    }

    // Two channels per 32-bit word in 16-bit fields (B and R, then G and A): a channel times
    // (255 - alpha) plus colour times alpha is at most 65025, so fields never carry into each
    // other, and for such v, v / 255 == (v + 1 + (v >> 8)) >> 8 exactly. Four pixels at a time
    // in 16-bit vector lanes: blending the 512 x 448 backdrop and panel pixel by pixel with
    // three divisions took 0.75 ms, this a third of that. Byte copies, because a caller's
    // stride need not keep rows 4-byte aligned.
    static uint32_t blend_px(uint32_t old, uint32_t keep, uint32_t c_rb, uint32_t c_ga) {
        // For one channel with old 100, colour 200 and alpha 128, keep is 127 and the sum is 12700
        // + 25600 = 38300. The division step gives (38300 + 1 + 149) >> 8 = 150, the same as 38300
        // / 255.
        uint32_t rb = (old & 0x00FF00FFu) * keep + c_rb;
        uint32_t ga = (old >> 8 & 0x00FF00FFu) * keep + c_ga;
        rb = (rb + 0x00010001u + (rb >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
        ga = (ga + 0x00010001u + (ga >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
        return 0xFF000000u | rb | ga << 8;
    }

    // Blends groups of four pixels in vector lanes and the remaining zero to three with blend_px.
    // Both paths have to use the same arithmetic, or the right edge of a filled area would differ
    // in shade from the rest.
    static void blend_row(unsigned char* row, int count, uint32_t rgb, int alpha) {
        typedef uint16_t U16x8 __attribute__((vector_size(16)));
        typedef uint32_t U32x4 __attribute__((vector_size(16)));
        // A negative alpha counts as 0, and fill sends 255 and above to fill_row, so keep stays
        // within 1..255 and does not wrap below zero.
        const uint32_t a = static_cast<uint32_t>(std::max(alpha, 0));
        const uint32_t keep = 255 - a;
        // The colour's share is the same for the whole row, so it is multiplied once. The upper
        // field of c_ga stays 0: it belongs to the old alpha, whose result is replaced by 0xFF
        // anyway.
        const uint32_t c_rb = (rgb & 0x00FF00FFu) * a, c_ga = (rgb >> 8 & 0xFFu) * a;
        auto splat = [](uint32_t v) { return U32x4{v, v, v, v}; };
        const U32x4 field = splat(0x00FF00FFu);
        // Repeating keep in both halves of the 32-bit word puts it in all eight 16-bit lanes.
        const U16x8 keep16 = (U16x8)splat(keep << 16 | keep);
        const U16x8 one16 = (U16x8)splat(0x00010001u);
        const U16x8 crb16 = (U16x8)splat(c_rb), cga16 = (U16x8)splat(c_ga);
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            U32x4 old;
            // Loads through memcpy because the row address may not have the alignment the vector
            // type expects.
            std::memcpy(&old, row + 4 * i, 16);
            U16x8 rb = (U16x8)(old & field) * keep16 + crb16;
            // The casts matter: multiplying as 16-bit lanes keeps each channel apart, while the
            // shift and mask before it work on whole pixels.
            U16x8 ga = (U16x8)(old >> 8 & field) * keep16 + cga16;
            rb = (rb + one16 + (rb >> 8)) >> 8;
            ga = (ga + one16 + (ga >> 8)) >> 8;
            const U32x4 out = (U32x4)rb | (U32x4)ga << 8 | 0xFF000000u;
            std::memcpy(row + 4 * i, &out, 16);
        }
        for (; i < count; i++) {
            uint32_t old;
            std::memcpy(&old, row + 4 * i, 4);
            const uint32_t px = blend_px(old, keep, c_rb, c_ga);
            std::memcpy(row + 4 * i, &px, 4);
        }
    }

    unsigned char* m_base;
    int m_width, m_height, m_stride, m_scale;
};

constexpr const char* DEFAULT_HELP = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr int TOAST_MAX_LINES = 8;

// The value column of an item row; "?" wherever the host cannot say.
void value_text(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, char* out, size_t cap) {
    if (item->kind == VANTREL_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, ">");
        return;
    }
    int32_t value = 0;
    if (!vantrel_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, cap, "?");
        return;
    }
    if (item->kind == VANTREL_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, cap, "%s", value ? "On" : "Off");
        return;
    }
    if (item->kind == VANTREL_RUNTIME_UI_CHOICE && item->value_labels) {
        const char* label = vantrel_runtime_ui_choice_label(item, value);
        // A value without a label shows "?" rather than its number, so it stands out among
        // labelled choices.
        std::snprintf(out, cap, "%s", label ? label : "?");
        return;
    }
    std::snprintf(out, cap, "%d", value);
}

// Gathers the lines first, because the box size depends on their number and on the widest one. The
// lines point into the menu's own toast texts and are not terminated, so each carries its length.
void draw_toast(const VantrelRuntimeUi* ui, Canvas& cv, const Theme& theme) {
    const int s = cv.scale();
    struct Line {
        const char* text;
        size_t len;
    } lines[TOAST_MAX_LINES];
    int count = 0;
    if (ui->toast_title[0]) lines[count++] = {ui->toast_title, std::strlen(ui->toast_title)};
    if (ui->toast_body[0]) {
        const char* p = ui->toast_body;
        // The title takes one of the 8 lines, leaving 7 for the body, and further body lines are
        // dropped.
        while (count < TOAST_MAX_LINES) {
            const char* nl = std::strchr(p, '\n');
            lines[count++] = {p, nl ? static_cast<size_t>(nl - p) : std::strlen(p)};
            // A newline at the very end adds no empty line, but an empty line between two others
            // keeps its place.
            if (!nl || !nl[1]) break;
            p = nl + 1;
        }
    }
    if (count == 0) return;
    int widest = 0;
    for (int i = 0; i < count; i++) widest = std::max(widest, cv.text_width(lines[i].text, lines[i].len));
    Rect box;
    // Leaves 4 units of padding on each side of the text. On a narrow screen the box stops one
    // unit short of both edges, and text then cuts the longer lines at the inner limit.
    box.w = std::min(widest + 8 * s, cv.width() - 2 * s);
    // Nine units per line plus padding: three lines at scale 2 give 54 + 12 = 66 pixels.
    box.h = count * 9 * s + 6 * s;
    box.x = (cv.width() - box.w) / 2;
    box.y = 4 * s;
    cv.fill(box, theme.panel, static_cast<int>(ui->opacity * 230.0f));
    // Half a unit thick, but at least one pixel, since s / 2 is 0 at scale 1.
    cv.outline(box, std::max(1, s / 2), theme.accent);
    const bool has_title = ui->toast_title[0] != 0;
    for (int i = 0; i < count; i++) {
        // Without a title the first line is ordinary body text, so the index alone does not decide
        // the colour.
        const uint32_t colour = has_title && i == 0 ? theme.accent : theme.bright;
        cv.text(box.x + 4 * s, 8 * s + i * 9 * s, box.right() - 4 * s, colour, lines[i].text, lines[i].len);
    }
}

// Paints from back to front: dimmed game, panel, heading, rows, footer. Positions are in units of
// s, and the footer is measured from the bottom edge so that the rows take whatever height is
// left.
void draw_menu(VantrelRuntimeUi* ui, Canvas& cv, const Theme& theme) {
    const int s = cv.scale();
    const int W = cv.width(), H = cv.height();

    // 130 at the default dim of 0.5882353; single precision, truncated
    const float dim_alpha = ui->backdrop_dim * 130.0f / 0.5882353f;
    cv.fill({0, 0, W, H}, 0x000000, static_cast<int>(std::min(dim_alpha, 255.0f)));

    Rect p;
    // At most 244 units wide, with at least 6 units free on each side: 512 pixels at scale 2 give
    // min(488, 488) = 488 and a left edge at 12.
    p.w = std::min(244 * s, W - 12 * s);
    p.h = H - 12 * s;
    p.x = (W - p.w) / 2;
    p.y = 6 * s;
    cv.fill(p, theme.panel, static_cast<int>(ui->opacity * 238.0f));
    cv.outline(p, s, theme.accent);

    const int inner_x = p.x + 8 * s, inner_right = p.right() - 8 * s;
    const char* title = ui->config.title ? ui->config.title : "Settings";
    cv.text(inner_x, 14 * s, inner_right, theme.accent, title);
    int move = 0;
    const char* subtitle = ui->config.subtitle;
    if (subtitle && subtitle[0]) {
        const int sw = cv.text_width(subtitle);
        // When title and subtitle do not fit side by side, the subtitle drops by 10 units. The
        // separator and the rows below move down by the same amount, which can cost a visible row.
        if (cv.text_width(title) + sw + 4 * s > p.w - 16 * s) move = 10 * s;
        cv.text(std::max(inner_x, inner_right - sw), 14 * s + move, inner_right, theme.dim, subtitle);
    }
    cv.fill({inner_x, 30 * s + move, p.w - 16 * s, s}, theme.separator, 255);

    const int y0 = 38 * s + move, row_h = 15 * s;
    // At height 448 and scale 2 without the shift, y0 is 76 and (448 - 68 - 76) / 30 gives 10
    // rows. The minimum of 1 keeps the selected row drawn on very low screens and the scrolling
    // below valid.
    const int visible = std::max(1, (H - 34 * s - y0) / row_h);
    const bool in_section = ui->in_section != 0;
    const uint64_t selected = in_section ? ui->item : ui->section;
    // Scrolls just far enough to put the selected row last: with 10 visible rows, selection 12
    // starts at row 3. Testing for a smaller selection first keeps the unsigned subtraction from
    // wrapping.
    const uint64_t first = selected < static_cast<uint64_t>(visible) ? 0 : selected - visible + 1;
    const uint64_t last = first + visible;  // one past
    const VantrelRuntimeUiItem* selected_item = nullptr;

    // Expects i to be at least first, as the difference is unsigned.
    auto row_y = [&](uint64_t i) { return y0 + static_cast<int>(i - first) * row_h; };
    auto highlight = [&](uint64_t i) {
        cv.fill({p.x + 4 * s, row_y(i) - 3 * s, p.w - 8 * s, row_h}, theme.selected, 255);
    };

    if (!in_section) {
        for (uint64_t i = first; i < last && i < ui->section_count; i++) {
            const bool sel = i == selected;
            if (sel) highlight(i);
            cv.text(inner_x, row_y(i), p.right() - 20 * s, sel ? theme.bright : theme.dim, ui->sections[i]);
            cv.text(p.right() - 13 * s, row_y(i), inner_right, sel ? theme.accent : theme.dim, ">");
        }
    } else if (ui->section < ui->section_count) {
        // one pass over the items: the rows of the selected section that are on screen
        const char* name = ui->sections[ui->section];
        uint64_t index = 0;
        // Stops once the last visible row has been handled, so values are not requested from the
        // host for rows below the screen.
        for (uint64_t k = 0; k < ui->config.item_count && index < last; k++) {
            const VantrelRuntimeUiItem* item = &ui->config.items[k];
            if (std::strcmp(vantrel_runtime_ui_item_section(item), name) != 0) continue;
            const uint64_t i = index++;
            // Rows scrolled off the top still have to be counted, or the later ones would get
            // wrong positions.
            if (i < first) continue;
            const bool sel = i == selected;
            if (sel) selected_item = item;
            // A disabled row can be selected and keeps its highlight, but its text stays dim. The
            // host is asked only about the selected row.
            const bool lit = sel && vantrel_runtime_ui_item_enabled(ui, item);
            if (sel) highlight(i);
            char value[32];
            value_text(ui, item, value, sizeof value);
            // The value is placed against the right edge first, and the label then has to end 8
            // units before it, so a long label is cut rather than running into the value.
            const int vx = inner_right - cv.text_width(value);
            cv.text(inner_x, row_y(i), vx - 8 * s, lit ? theme.bright : theme.dim,
                    item->label ? item->label : "");
            cv.text(vx, row_y(i), inner_right, lit ? theme.accent : theme.dim, value);
        }
    }

    cv.fill({inner_x, H - 38 * s, p.w - 16 * s, s}, theme.separator, 255);
    // In the section list no item is selected, so the default help line shows there.
    const char* help =
        selected_item && selected_item->help && selected_item->help[0] ? selected_item->help : DEFAULT_HELP;
    cv.text(inner_x, H - 31 * s, inner_right, theme.dim, help);

    if (ui->status_frames > 0) {
        cv.text(inner_right - cv.text_width(ui->status_text), H - 18 * s, inner_right, theme.accent,
                ui->status_text);
        // Counted per drawn frame, so the display time follows the drawing rate and stands still
        // while the menu is closed. Reaching 0 also ends a pending confirmation.
        ui->status_frames--;
    }
}

}  // namespace

void vantrel_runtime_ui_render_argb8888(VantrelRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                        int stride) {
    if (!ui || !pixels || width <= 0 || height <= 0) return;
    // Compared in 64 bits because 4 * width can overflow int. This also rejects a negative stride.
    if (static_cast<int64_t>(stride) < int64_t{4} * width) return;
    // Whole-number scaling by height: 224 to 447 rows give 1 and 448 give 2. Lower buffers still
    // use 1, as a scale of 0 would make everything vanish and divide by zero in the row count.
    const int scale = height < 224 ? 1 : height / 224;
    Canvas cv(pixels, width, height, stride, scale);
    const Theme& theme = theme_for(ui->config.system_name);
    if (ui->open) draw_menu(ui, cv, theme);
    // Drawn after the menu so that it lies on top, and without depending on whether the menu is
    // open.
    if (vantrel_runtime_ui_toast_visible(ui)) draw_toast(ui, cv, theme);
}
