// The launcher's one font (main font with Japanese, symbol and emoji fonts merged in, plus the
// colour emoji sprites as glyphs) rasterised for the display scale, the style made from the
// theme, and the paths of the launcher's data files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "imgui_impl_opengl3.h"
#include "launcher/launcher_files.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_diag.h"
#include "shell/host_paths.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;
EmojiRasterizer g_emoji_rasterize = vantrel_emoji_render;

namespace {

bool s_logged = false;

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

// Font files larger than this are not fonts the launcher ships.
constexpr size_t kMaxFontBytes = 64u << 20;

uint32_t be16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Table {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool present = false;
};

// The character map subtable the rasteriser picks (the last Unicode one: Windows BMP or full
// repertoire, or any of the Unicode platform), with every lookup it makes inside the subtable and
// every glyph it maps to one of the font's `glyphs` (the metrics lookup trusts the glyph id).
bool cmap_usable(const uint8_t* d, const Table& cmap, uint64_t glyphs) {
    if (cmap.length < 4) return false;
    const uint32_t records = be16(d + cmap.offset + 2);
    if (4 + 8ull * records > cmap.length) return false;
    uint64_t chosen = 0;
    bool found = false;
    for (uint32_t i = 0; i < records; i++) {
        const uint8_t* rec = d + cmap.offset + 4 + 8ull * i;
        const uint32_t platform = be16(rec), encoding = be16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            chosen = be32(rec + 4);
            found = true;
        }
    }
    if (!found || chosen + 8 > cmap.length) return false;
    const uint8_t* sub = d + cmap.offset + chosen;
    const uint64_t room = cmap.length - chosen;
    switch (be16(sub)) {
        case 0:
            if (6 + 256 > room) return false;
            for (int c = 0; c < 256; c++)
                if (sub[6 + c] >= glyphs) return false;
            return true;
        case 6: {
            if (room < 10 || 10 + 2ull * be16(sub + 8) > room) return false;
            for (uint64_t i = 0; i < be16(sub + 8); i++)
                if (be16(sub + 10 + 2 * i) >= glyphs) return false;
            return true;
        }
        case 4: {
            // The rasteriser's binary search trusts the search fields and asserts that it lands
            // on a segment ending at or after the code point: the fields must be the ones the
            // segment count implies, the segments ascending without overlap, the last ending at
            // 0xFFFF.
            if (room < 14) return false;
            const uint64_t segments = be16(sub + 6) >> 1;
            if (segments == 0 || 16 + 8 * segments > room) return false;
            uint64_t power = 1, log2 = 0;
            while (power * 2 <= segments) power *= 2, log2++;
            if (be16(sub + 8) != 2 * power || be16(sub + 10) != log2 ||
                be16(sub + 12) != 2 * (segments - power))
                return false;
            for (uint64_t i = 0; i < segments; i++) {
                const uint64_t end_code = be16(sub + 14 + 2 * i),
                               start_code = be16(sub + 16 + 2 * segments + 2 * i);
                if (i > 0 && (end_code <= be16(sub + 12 + 2 * i) || start_code <= be16(sub + 12 + 2 * i)))
                    return false;
                if (i + 1 == segments && end_code != 0xFFFF) return false;
                if (start_code > end_code) continue;
                const uint64_t delta = be16(sub + 16 + 4 * segments + 2 * i);
                const uint64_t at = 16 + 6 * segments + 2 * i;
                const uint64_t range_offset = be16(sub + at);
                if (range_offset == 0) {
                    for (uint64_t c = start_code; c <= end_code; c++)
                        if (((c + delta) & 0xFFFF) >= glyphs) return false;
                    continue;
                }
                // Glyph ids from the id array, as the rasteriser reads them (without the delta),
                // inside the subtable.
                if (at + range_offset + 2 * (end_code - start_code) + 2 > room) return false;
                for (uint64_t c = 0; c <= end_code - start_code; c++)
                    if (be16(sub + at + range_offset + 2 * c) >= glyphs) return false;
            }
            return true;
        }
        case 12:
        case 13: {
            const uint64_t groups = room >= 16 ? be32(sub + 12) : 0;
            if (room < 16 || 16 + 12 * groups > room) return false;
            for (uint64_t i = 0; i < groups; i++) {
                const uint8_t* group = sub + 16 + 12 * i;
                const uint64_t first = be32(group), last = be32(group + 4), glyph = be32(group + 8);
                if (first > last) return false;
                if ((be16(sub) == 12 ? glyph + (last - first) : glyph) >= glyphs) return false;
            }
            return true;
        }
        default: return false;
    }
}

// Whether a simple glyph's outline, as the rasteriser reads it (flags for its points, then their
// x and y coordinates), lies within the `length` bytes the glyph has.
// The span of a glyph's points as the rasteriser stores them (16-bit coordinates).
struct Extent {
    int32_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    bool any = false;
    void add(int32_t x, int32_t y) {
        lo_x = any ? std::min(lo_x, x) : x;
        hi_x = any ? std::max(hi_x, x) : x;
        lo_y = any ? std::min(lo_y, y) : y;
        hi_y = any ? std::max(hi_y, y) : y;
        any = true;
    }
};

bool simple_glyph_fits(const uint8_t* g, uint64_t length, int contours, Extent* extent) {
    uint64_t at = 10 + 2ull * contours;
    if (at + 2 > length) return false;
    const uint64_t points = contours ? be16(g + at - 2) + 1ull : 0;
    at += 2 + be16(g + at);  // instructions
    uint64_t x_bytes = 0, y_bytes = 0;
    uint8_t last_flags = 1;
    std::vector<uint8_t> point_flags;
    point_flags.reserve(points);
    for (uint64_t p = 0; p < points;) {
        if (at >= length) return false;
        const uint8_t flags = g[at++];
        uint64_t repeat = 1;
        if (flags & 8) {
            if (at >= length) return false;
            repeat =
                std::min<uint64_t>(repeat + g[at++], points - p);  // repeats past the last point are not read
        }
        x_bytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
        y_bytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
        point_flags.insert(point_flags.end(), repeat, flags);
        p += repeat;
        if (p == points) last_flags = flags;
    }
    // A contour that starts on the last point, off the curve, makes the rasteriser look at the
    // point after it, which does not exist.
    if (points && !(last_flags & 1)) {
        if (points == 1) return false;
        for (int k = 1; k < contours; k++)
            if (be16(g + 10 + 2ull * (k - 1)) + 1ull == points - 1) return false;
    }
    if (at + x_bytes + y_bytes > length) return false;
    // The points, decoded as the rasteriser does: deltas summed, each sum kept to 16 bits.
    std::vector<int16_t> xs(points), ys(points);
    const uint8_t* c = g + at;
    for (int axis = 0; axis < 2; axis++) {
        const uint8_t short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
        std::vector<int16_t>& out = axis ? ys : xs;
        int32_t v = 0;
        for (uint64_t p = 0; p < points; p++) {
            const uint8_t flags = point_flags[p];
            if (flags & short_bit) {
                v += (flags & same_bit) ? *c : -static_cast<int32_t>(*c);
                c++;
            } else if (!(flags & same_bit)) {
                v += static_cast<int16_t>(be16(c));
                c += 2;
            }
            out[p] = static_cast<int16_t>(v);
        }
    }
    for (uint64_t p = 0; p < points; p++) extent->add(xs[p], ys[p]);
    return true;
}

// The glyph table: every glyph's data inside its own extent, composite glyphs naming glyphs that
// exist and never themselves, through any chain (the rasteriser follows them recursively).
bool glyphs_usable(const uint8_t* d, const Table& loca, const Table& glyf, uint64_t glyphs, bool long_offsets,
                   int32_t line_units) {
    if ((glyphs + 1) * (long_offsets ? 4 : 2) > loca.length) return false;
    std::vector<uint64_t> starts(glyphs + 1);
    for (uint64_t g = 0; g <= glyphs; g++) {
        const uint8_t* e = d + loca.offset + g * (long_offsets ? 4 : 2);
        starts[g] = long_offsets ? be32(e) : 2ull * be16(e);
        if (starts[g] > glyf.length || (g > 0 && starts[g] < starts[g - 1])) return false;
    }
    struct Part {
        uint32_t glyph;
        int32_t dx, dy;
    };
    std::vector<std::vector<Part>> parts(glyphs);
    std::vector<Extent> extents(glyphs);
    for (uint64_t g = 0; g < glyphs; g++) {
        const uint64_t length = starts[g + 1] - starts[g];
        if (length == 0) continue;
        if (length < 10) return false;
        const uint8_t* p = d + glyf.offset + starts[g];
        // The atlas sizes each glyph's box at the line's pixel height over ascent minus descent and
        // sums the areas in an int: a box many lines high or wide, or turned inside out, cannot
        // be packed.
        const int32_t width = static_cast<int16_t>(be16(p + 6)) - static_cast<int16_t>(be16(p + 2));
        const int32_t height = static_cast<int16_t>(be16(p + 8)) - static_cast<int16_t>(be16(p + 4));
        if (width < 0 || height < 0 || width > 8 * line_units || height > 8 * line_units) return false;
        const int contours = static_cast<int16_t>(be16(p));
        if (contours >= 0) {
            if (!simple_glyph_fits(p, length, contours, &extents[g])) return false;
            continue;
        }
        if (contours != -1) return false;  // the rasteriser knows no other compound form
        uint64_t at = 10;
        for (bool more = true; more;) {
            if (at + 4 > length) return false;
            const uint32_t flags = be16(p + at), part = be16(p + at + 2);
            // Parts placed by matching points are not drawn by the rasteriser, only asserted on;
            // scaled parts are refused, so a part's points move by its offset alone.
            if (part >= glyphs || !(flags & 2) || (flags & (0x08 | 0x40 | 0x80))) return false;
            if (at + 4 + ((flags & 1) ? 4 : 2) > length) return false;
            const int32_t dx =
                (flags & 1) ? static_cast<int16_t>(be16(p + at + 4)) : static_cast<int8_t>(p[at + 4]);
            const int32_t dy =
                (flags & 1) ? static_cast<int16_t>(be16(p + at + 6)) : static_cast<int8_t>(p[at + 5]);
            parts[g].push_back(Part{part, dx, dy});
            at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
            more = (flags & 0x20) != 0;
        }
        if (at > length) return false;
    }
    // No composite reaches itself: a depth-first walk with the glyphs on the current path marked.
    std::vector<uint8_t> state(glyphs, 0);  // 0 unseen, 1 on the path, 2 done
    for (uint64_t root = 0; root < glyphs; root++) {
        if (state[root]) continue;
        std::vector<std::pair<uint32_t, size_t>> stack{{static_cast<uint32_t>(root), 0}};
        state[root] = 1;
        while (!stack.empty()) {
            auto& [glyph, next] = stack.back();
            if (next == parts[glyph].size()) {
                // Every part is done: the composite's points are its parts' moved by their
                // offsets, and each must still fit in 16 bits.
                for (const Part& part : parts[glyph]) {
                    const Extent& e = extents[part.glyph];
                    if (!e.any) continue;
                    const int32_t lo_x = e.lo_x + part.dx, hi_x = e.hi_x + part.dx;
                    const int32_t lo_y = e.lo_y + part.dy, hi_y = e.hi_y + part.dy;
                    if (lo_x < INT16_MIN || hi_x > INT16_MAX || lo_y < INT16_MIN || hi_y > INT16_MAX)
                        return false;
                    extents[glyph].add(lo_x, lo_y);
                    extents[glyph].add(hi_x, hi_y);
                }
                state[glyph] = 2;
                stack.pop_back();
                continue;
            }
            const uint32_t part = parts[glyph][next++].glyph;
            if (state[part] == 1) return false;
            if (state[part] == 0) {
                state[part] = 1;
                stack.emplace_back(part, 0);
            }
        }
    }
    return true;
}

// Whether the font at `base` of the file has the tables the rasteriser reads, each inside the
// file, with every offset it follows inside its table. The rasteriser trusts what it reads, so a
// truncated or corrupt file must never reach it.
bool sfnt_usable(const uint8_t* d, size_t size, uint64_t base) {
    if (base + 12 > size) return false;
    const uint32_t version = be32(d + base);
    if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4F54544Fu /* OTTO */)
        return false;
    const uint32_t count = be16(d + base + 4);
    if (base + 12 + 16ull * count > size) return false;
    Table cmap, head, hhea, hmtx, maxp, loca, glyf, cff;
    struct Wanted {
        const char* tag;
        Table* table;
    } const wanted[] = {{"cmap", &cmap}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
                        {"maxp", &maxp}, {"loca", &loca}, {"glyf", &glyf}, {"CFF ", &cff}};
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* rec = d + base + 12 + 16ull * i;
        const uint64_t offset = be32(rec + 8), length = be32(rec + 12);
        if (offset + length > size) return false;
        for (const Wanted& w : wanted)
            if (std::memcmp(rec, w.tag, 4) == 0) *w.table = Table{offset, length, true};
    }
    if (!cmap.present || !head.present || !hhea.present || !hmtx.present || !maxp.present) return false;
    if (head.length < 54 || hhea.length < 36 || maxp.length < 6) return false;
    const uint64_t glyphs = be16(d + maxp.offset + 4);
    if (!cmap_usable(d, cmap, glyphs)) return false;
    // The rasteriser's scale is the pixel height over ascent minus descent: a font whose ascent
    // does not lie above its descent has no height to scale.
    const int32_t ascent = static_cast<int16_t>(be16(d + hhea.offset + 4));
    const int32_t descent = static_cast<int16_t>(be16(d + hhea.offset + 6));
    if (ascent - descent <= 0) return false;
    const uint64_t long_metrics = be16(d + hhea.offset + 34);
    if (long_metrics == 0 ||
        4 * long_metrics + 2 * (glyphs > long_metrics ? glyphs - long_metrics : 0) > hmtx.length)
        return false;
    // Outlines in the compact format are not checked, so they are not taken.
    if (cff.present) return false;
    if (!loca.present || !glyf.present) return false;
    return glyphs_usable(d, loca, glyf, glyphs, be16(d + head.offset + 50) != 0, ascent - descent);
}

}  // namespace

bool launcher_font_usable(const uint8_t* d, size_t size) {
    if (!d) return false;
    if (size >= 16 && be32(d) == 0x74746366u /* ttcf: the first font of a collection */) {
        const uint32_t version = be32(d + 4);
        if ((version != 0x00010000u && version != 0x00020000u) || be32(d + 8) == 0) return false;
        return sfnt_usable(d, size, be32(d + 12));
    }
    return sfnt_usable(d, size, 0);
}

namespace {

// The font file's bytes in ImGui's allocator, for the atlas to own; null for a null or empty
// path, an unreadable file or one that is not a usable font.
void* load_font_file(const char* path, int* size_out) {
    if (!path || !*path) return nullptr;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!lm_read_file_at_most(path, kMaxFontBytes, &data, &size)) return nullptr;
    void* owned = nullptr;
    if (launcher_font_usable(data, size)) {
        owned = IM_ALLOC(size);
        std::memcpy(owned, data, size);
        *size_out = static_cast<int>(size);
    }
    std::free(data);
    return owned;
}

ImFontConfig font_config(float pixels, const ImWchar* ranges, bool merge, bool snap) {
    ImFontConfig cfg;
    cfg.SizePixels = pixels;
    cfg.OversampleH = 2;
    cfg.OversampleV = 2;
    cfg.GlyphRanges = ranges;
    cfg.MergeMode = merge;
    cfg.PixelSnapH = snap;
    return cfg;
}

ImFont* add_font(ImFontAtlas* atlas, const char* path, ImFontConfig cfg) {
    int size = 0;
    void* data = load_font_file(path, &size);
    if (!data) return nullptr;
    cfg.FontDataOwnedByAtlas = true;
    // Named after the file, as fonts loaded from a file are named.
    const char* slash = std::strrchr(path, '/');
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s, %.0fpx", slash ? slash + 1 : path, cfg.SizePixels);
    return atlas->AddFontFromMemoryTTF(data, size, cfg.SizePixels, &cfg, cfg.GlyphRanges);
}

void rerender_sprites(int px) {
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    // Past the budget a sprite only drops its pixels (a size of 0 renders nothing).
    for (EmojiSprite& sprite : g_emoji_sprites)
        emoji_render_sprite(&sprite, g_emoji_sprite_bytes <= kEmojiSpriteByteBudget ? px : 0);
}

// Adds the ready sprites as custom glyphs of `font`, whose units are `scale` times the logical
// pixels; their quads are widened to match once the atlas is built (fix_sprite_quads).
void add_sprite_glyphs(ImFontAtlas* atlas, ImFont* font, float font_size, float scale) {
    for (EmojiSprite& sprite : g_emoji_sprites) {
        sprite.rect_id = -1;
        if (!sprite.ready || !font) continue;
        sprite.rect_id = atlas->AddCustomRectFontGlyph(
            font, static_cast<ImWchar>(sprite.codepoint), sprite.width, sprite.height,
            static_cast<float>(sprite.width + 1) * scale,
            ImVec2(0.0f, (font_size - static_cast<float>(sprite.height)) * 0.5f * scale));
    }
}

// A sprite is drawn at its own pixel size in logical pixels whatever the scale: its quad spans
// width × scale font units, though its texture rectangle is width texels.
void fix_sprite_quads(ImFont* font, float scale) {
    if (!font || scale == 1.0f) return;
    for (const EmojiSprite& sprite : g_emoji_sprites) {
        if (sprite.rect_id < 0) continue;
        ImFontGlyph* glyph =
            const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(static_cast<ImWchar>(sprite.codepoint)));
        if (!glyph || glyph->Codepoint != sprite.codepoint) continue;
        glyph->X1 = glyph->X0 + static_cast<float>(sprite.width) * scale;
        glyph->Y1 = glyph->Y0 + static_cast<float>(sprite.height) * scale;
    }
}

void copy_sprites_into_atlas(ImFontAtlas* atlas) {
    bool any = false;
    for (const EmojiSprite& sprite : g_emoji_sprites) any = any || (sprite.ready && sprite.rect_id >= 0);
    if (!any) return;
    unsigned char* pixels = nullptr;
    int tex_w = 0, tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    if (!pixels) return;
    for (const EmojiSprite& sprite : g_emoji_sprites) {
        if (!sprite.ready || sprite.rect_id < 0) continue;
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(sprite.rect_id);
        if (!rect || !rect->IsPacked()) continue;
        const int rows = std::min<int>(sprite.height, rect->Height);
        const int cols = std::min<int>(sprite.width, rect->Width);
        for (int y = 0; y < rows; y++)
            std::memcpy(pixels + (static_cast<size_t>(rect->Y + y) * tex_w + rect->X) * 4,
                        sprite.pixels.data() + static_cast<size_t>(y) * sprite.width * 4,
                        static_cast<size_t>(cols) * 4);
    }
}

ImGuiStyle style_from_theme(const LauncherTheme& t) {
    ImGuiStyle s;
    ImGui::StyleColorsDark(&s);
    s.WindowPadding = ImVec2(t.space_lg, t.space_lg);
    s.WindowRounding = s.ChildRounding = t.radius_lg;
    s.ChildBorderSize = 1.0f;
    s.FramePadding = s.ItemSpacing = ImVec2(t.space_md, t.space_sm);
    s.FrameRounding = s.GrabRounding = t.radius_sm;
    s.FrameBorderSize = 1.0f;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = t.text;
    c[ImGuiCol_TextDisabled] = t.text_muted;
    c[ImGuiCol_WindowBg] = t.bg;
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = t.panel;
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = t.border;
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = t.control;
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = t.control_hover;
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = t.accent;
    c[ImGuiCol_NavCursor] = t.focus;
    return s;
}

}  // namespace

void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font) {
    if (!(scale > 0.0f)) scale = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // The renderer makes its font texture together with its other objects on its first frame;
    // only a texture made already is replaced here.
    const bool had_texture = atlas->TexID != nullptr;
    atlas->Clear();
    // Glyphs are rasterised at scale × the logical size and drawn at 1/scale, so text stays as
    // large as before and as sharp as the display's pixels allow.
    const float size = theme.font_size;
    const float pixels = size * scale;
    ImFont* font = add_font(atlas, main_font, font_config(pixels, kRanges, false, false));
    if (!font) {
        ImFontConfig cfg = font_config(pixels, kRanges, false, false);
        font = atlas->AddFontDefault(&cfg);
    }
    add_font(atlas, japanese_font, font_config(pixels, atlas->GetGlyphRangesJapanese(), true, false));
    add_font(atlas, symbol_font, font_config(pixels, kSymbolRanges, true, true));
    add_font(atlas, emoji_font, font_config(pixels, kEmojiRanges, true, true));

    const int px = static_cast<int>(std::lround(size));
    if (px != g_emoji_px) rerender_sprites(px);
    add_sprite_glyphs(atlas, font, size, scale);
    if (!atlas->Build()) {
        atlas->Clear();
        ImFontConfig cfg = font_config(pixels, kRanges, false, false);
        font = atlas->AddFontDefault(&cfg);
        add_sprite_glyphs(atlas, font, size, scale);
        atlas->Build();
    }
    fix_sprite_quads(font, scale);
    copy_sprites_into_atlas(atlas);
    io.FontGlobalScale = 1.0f / scale;

    g_emoji_atlas_dirty = false;
    if (!s_logged) {
        s_logged = true;
        platform_diag(nullptr, "[vui] color emoji backend: %s; flags: %s\n", vantrel_emoji_backend_name(),
                      vantrel_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    if (io.BackendRendererUserData) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        if (had_texture) ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui::GetStyle() = style_from_theme(theme);
    ImCompat::SetLinkColor(theme.accent_text);
}

std::string asset(const char* relative) {
    std::string path = relative ? relative : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool drive = path.size() > 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') &&
                       path[1] == ':' && path[2] == '/';
    if (!path.empty() && (path[0] == '/' || drive)) return path;
    char folder[4096];
    if (!pellory_exe_dir_path("", folder, sizeof folder)) return path;
    std::string base = folder;
    std::replace(base.begin(), base.end(), '\\', '/');
    if (!base.empty() && !path.empty() && base.back() != '/') base += '/';
    return base + path;
}
