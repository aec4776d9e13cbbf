/*
 * A UTF-8 text becomes one RGBA picture: fontconfig names a colour font, FreeType opens it,
 * HarfBuzz turns the text into positioned glyphs, and these are scaled and blended onto a float
 * canvas that is turned into bytes at the end. Font pixels and output pixels differ by one scale
 * factor, applied only while blending. The face, shaping font and buffer are kept between renders
 * and changed by them, so renders on one font must not overlap.
 */
#include "launcher/emoji_freetype.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct EmojiColorFont::Handles {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    // Colour bitmap fonts carry fixed strikes: the largest is selected once and scaled down to
    // each size asked for. Scalable colour fonts are sized per render.
    bool fixed = false;

    // open may stop halfway, so each handle is checked. The library goes last: FT_Done_FreeType
    // also frees faces still open in it, and the HarfBuzz font holds its own reference to the
    // face.
    ~Handles() {
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// Which source samples one output sample sees along an axis, and with what weight: output o
// covers [o / scale, (o + 1) / scale) in the font's pixels, and the source's n samples start at
// `origin` there. A partly covered sample counts by the part covered, so edges stay soft and
// the weights of a fully covered output sample add up to 1.
struct AxisTaps {
    int out_begin = 0;
    int out_end = 0;
    std::vector<int> first;  // per output sample: its first source sample
    std::vector<int> start;  // per output sample: its weights in `weight`, start[o]..start[o + 1]
    std::vector<float> weight;
};

AxisTaps axis_taps(double origin, int n, double scale, int out_n) {
    AxisTaps taps;
    taps.out_begin = std::max(0, static_cast<int>(std::floor(origin * scale)));
    taps.out_end = std::min(out_n, static_cast<int>(std::ceil((origin + n) * scale)));
    for (int o = taps.out_begin; o < taps.out_end; o++) {
        const double a = o / scale - origin, b = (o + 1) / scale - origin;
        const int j0 = std::max(0, static_cast<int>(std::floor(a)));
        const int j1 = std::min(n, static_cast<int>(std::ceil(b)));
        taps.first.push_back(j0);
        taps.start.push_back(static_cast<int>(taps.weight.size()));
        for (int j = j0; j < j1; j++)
            taps.weight.push_back(
                static_cast<float>((std::min(b, j + 1.0) - std::max(a, static_cast<double>(j))) * scale));
    }
    taps.start.push_back(static_cast<int>(taps.weight.size()));
    return taps;
}

// Draws a glyph bitmap (premultiplied BGRA, or 8-bit coverage drawn white) whose top-left
// corner lies at (left, top) in the font's pixels over the premultiplied RGBA canvas.
void composite(std::vector<float>& canvas, int width, int height, const FT_Bitmap& bitmap, double left,
               double top, double scale) {
    const int bw = static_cast<int>(bitmap.width), bh = static_cast<int>(bitmap.rows);
    if (bw <= 0 || bh <= 0) return;
    const bool colour = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    const AxisTaps tx = axis_taps(left, bw, scale, width);
    const AxisTaps ty = axis_taps(top, bh, scale, height);
    const long pitch = bitmap.pitch;
    auto row_at = [&](int y) {
        const long r = pitch >= 0 ? y : bh - 1 - y;  // a negative pitch stores the bottom row first
        return bitmap.buffer + r * std::labs(pitch);
    };
    for (int oy = ty.out_begin; oy < ty.out_end; oy++) {
        // The tap tables begin at out_begin, not at canvas row 0, so they are indexed relative to
        // it.
        const int iy = oy - ty.out_begin;
        float* dst = canvas.data() + (static_cast<size_t>(oy) * width + tx.out_begin) * 4;
        for (int ox = tx.out_begin; ox < tx.out_end; ox++, dst += 4) {
            const int ix = ox - tx.out_begin;
            float r = 0, g = 0, b = 0, a = 0;
            for (int ky = ty.start[iy]; ky < ty.start[iy + 1]; ky++) {
                const uint8_t* row = row_at(ty.first[iy] + (ky - ty.start[iy]));
                const float wy = ty.weight[ky];
                for (int kx = tx.start[ix]; kx < tx.start[ix + 1]; kx++) {
                    const int sx = tx.first[ix] + (kx - tx.start[ix]);
                    const float w = wy * tx.weight[kx];
                    if (colour) {
                        const uint8_t* p = row + static_cast<size_t>(sx) * 4;
                        b += w * p[0];
                        g += w * p[1];
                        r += w * p[2];
                        a += w * p[3];
                    } else {
                        const float v = w * row[sx];
                        r += v;
                        g += v;
                        b += v;
                        a += v;
                    }
                }
            }
            // Source-over with premultiplied colour: a glyph alpha of 127.5 keeps half of what
            // lies beneath. The cap stops rounding in the weights from making keep negative.
            const float keep = 1.0f - std::min(a, 255.0f) / 255.0f;
            dst[0] = r + dst[0] * keep;
            dst[1] = g + dst[1] * keep;
            dst[2] = b + dst[2] * keep;
            dst[3] = a + dst[3] * keep;
        }
    }
}

uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

EmojiColorFont::EmojiColorFont(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}

EmojiColorFont::~EmojiColorFont() = default;

// An early return lets Handles release what was opened so far. A failed call's handle is set back
// to null first, so the destructor skips it.
std::unique_ptr<EmojiColorFont> EmojiColorFont::open(const char* path, int index) {
    if (!path || !*path || index < 0) return nullptr;
    auto h = std::make_unique<Handles>();
    if (FT_Init_FreeType(&h->library) != 0) {
        h->library = nullptr;
        return nullptr;
    }
    if (FT_New_Face(h->library, path, index, &h->face) != 0) {
        h->face = nullptr;
        return nullptr;
    }
    if (!FT_HAS_COLOR(h->face)) return nullptr;
    // Among strikes the highest y_ppem wins, the first one on a tie. Without strikes the face must
    // be scalable, and the 16 pixels set here only give it a valid size until render sets the real
    // one.
    if (h->face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < h->face->num_fixed_sizes; i++)
            if (h->face->available_sizes[i].y_ppem > h->face->available_sizes[best].y_ppem) best = i;
        if (FT_Select_Size(h->face, best) != 0) return nullptr;
        h->fixed = true;
    } else if (!FT_IS_SCALABLE(h->face) || FT_Set_Pixel_Sizes(h->face, 0, 16) != 0) {
        return nullptr;
    }
    h->font = hb_ft_font_create_referenced(h->face);
    h->buffer = hb_buffer_create();
    if (!h->font || !hb_buffer_allocation_successful(h->buffer)) return nullptr;
    // The same load flags as in render, so the advances HarfBuzz measures belong to the glyph
    // images drawn there.
    hb_ft_font_set_load_flags(h->font, FT_LOAD_DEFAULT | FT_LOAD_COLOR);
    return std::unique_ptr<EmojiColorFont>(new EmojiColorFont(std::move(h)));
}

// On success out->pixels is a malloc block of width * height * 4 bytes that passes to the caller.
// The fields are filled in last, so a failure on the way leaves the picture zeroed.
bool EmojiColorFont::render(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out) {
    if (!out) return false;
    *out = VantrelEmojiBitmap{};
    if (!text || length == 0 || length > INT_MAX || pixel_size < 1 || pixel_size > VANTREL_EMOJI_MAX_SIDE)
        return false;
    Handles& h = *m_handles;
    if (!h.fixed) {
        if (FT_Set_Pixel_Sizes(h.face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return false;
        // HarfBuzz keeps its own copy of the face's scale; without this call it would shape with
        // the previous size's advances.
        hb_ft_font_changed(h.font);
    }
    // FreeType's metrics are in 1/64 pixel and the descender is normally negative. Ascender 6080
    // and descender -1280 give 95 and a line of 115, so pixel_size 23 yields scale 0.2.
    const FT_Size_Metrics& metrics = h.face->size->metrics;
    const double ascender = metrics.ascender / 64.0;
    const double line = (metrics.ascender - metrics.descender) / 64.0;
    if (!(line > 0)) return false;
    const double scale = pixel_size / line;

    hb_buffer_clear_contents(h.buffer);
    hb_buffer_add_utf8(h.buffer, text, static_cast<int>(length), 0, static_cast<int>(length));
    hb_buffer_guess_segment_properties(h.buffer);
    hb_shape(h.font, h.buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(h.buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(h.buffer, &count);
    if (count == 0) return false;
    int64_t advance = 0;
    for (unsigned i = 0; i < count; i++) {
        if (infos[i].codepoint == 0) return false;  // the font has no glyph: no picture of a box
        advance += positions[i].x_advance;
    }
    // The small subtraction keeps floating-point noise from adding an empty column: 20.0000001
    // gives 20, while 20.3 gives 21. The range is checked before the cast, since converting an
    // oversized double to int is undefined.
    const double width_f = std::ceil(advance / 64.0 * scale - 1e-6);
    if (!(width_f >= 1.0 && width_f <= VANTREL_EMOJI_MAX_SIDE)) return false;
    const int width = static_cast<int>(width_f), height = pixel_size;

    std::vector<float> canvas(static_cast<size_t>(width) * height * 4, 0.0f);
    double pen = 0;
    for (unsigned i = 0; i < count; i++) {
        // Each load overwrites the face's glyph slot, so a glyph is blended before the next one is
        // loaded.
        if (FT_Load_Glyph(h.face, infos[i].codepoint, FT_LOAD_DEFAULT | FT_LOAD_COLOR) != 0) return false;
        FT_GlyphSlot slot = h.face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
        // HarfBuzz and FreeType measure y upwards from the baseline, the canvas downwards from the
        // top. With ascender 95 and bitmap_top 80 the glyph starts 15 font pixels down. The pen
        // stays in unscaled font pixels.
        const double left = pen + positions[i].x_offset / 64.0 + slot->bitmap_left;
        const double top = ascender - positions[i].y_offset / 64.0 - slot->bitmap_top;
        composite(canvas, width, height, bitmap, left, top, scale);
        pen += positions[i].x_advance / 64.0;
    }

    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(canvas.size()));
    if (!pixels) return false;
    // Back to straight alpha: colour 64 at alpha 128 becomes 127. Zero alpha must not divide, full
    // alpha needs no change, and the cap catches a colour rounded above its alpha.
    for (size_t i = 0; i < canvas.size(); i += 4) {
        const uint8_t a = to_byte(canvas[i + 3]);
        for (int c = 0; c < 3; c++) {
            const unsigned v = to_byte(canvas[i + c]);
            pixels[i + c] = a == 0 || a == 255 ? static_cast<uint8_t>(v)
                                               : static_cast<uint8_t>(std::min(255u, v * 255u / a));
        }
        pixels[i + 3] = a;
    }
    out->width = width;
    out->height = height;
    out->pixels = pixels;
    return true;
}

// FcFontMatch answers with the nearest font even when it lacks what was asked for, so colour and
// coverage are checked again on the match. The outputs are written only on success.
bool emoji_font_find(std::string* path, int* index) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, 0x1F600);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
    FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    // Both substitutions must precede FcFontMatch: they apply the configured rules and fill in
    // defaults it relies on.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    bool found = false;
    if (match) {
        FcBool colour = FcFalse;
        FcChar8* file = nullptr;
        FcCharSet* covered = nullptr;
        int face_index = 0;
        if (FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch && colour &&
            FcPatternGetCharSet(match, FC_CHARSET, 0, &covered) == FcResultMatch &&
            FcCharSetHasChar(covered, 0x1F600) &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            if (FcPatternGetInteger(match, FC_INDEX, 0, &face_index) != FcResultMatch) face_index = 0;
            *path = reinterpret_cast<const char*>(file);
            *index = face_index;
            found = true;
        }
        // file points into match, so path had to take its copy before this.
        FcPatternDestroy(match);
    }
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}

int vantrel_emoji_render_freetype(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out) {
    // Looked up and opened once; a failure stands for the rest of the process.
    static bool s_tried = false;
    static std::unique_ptr<EmojiColorFont> s_font;
    if (!out) return 0;
    *out = VantrelEmojiBitmap{};
    if (!s_tried) {
        // Set before the lookup, so a missing font is not searched for again on later calls. The
        // statics have no lock; calls must not overlap.
        s_tried = true;
        std::string path;
        int index = 0;
        if (emoji_font_find(&path, &index)) s_font = EmojiColorFont::open(path.c_str(), index);
    }
    return s_font && s_font->render(text, length, pixel_size, out) ? 1 : 0;
}

const char* vantrel_emoji_freetype_name(void) {
    return "freetype";
}
