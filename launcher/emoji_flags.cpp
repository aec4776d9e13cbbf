/*
 * Holds one decoded flag sheet and cuts single flags out of it, scaled to a requested height.
 * Loading stores the sheet and its cell size and records which cells have a visible pixel; the
 * lookup and render calls depend on that shared state and answer 0 until a sheet is loaded. A
 * caller usually goes from text to two letters with vantrel_emoji_flags_code, checks the cell with
 * vantrel_emoji_flags_has, then renders it. The state has no lock.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "launcher/emoji.h"
#include "launcher/launcher_image.h"

namespace {

constexpr int kLetters = 26;

// The loaded sheet (null for none), as decoded: 4 bytes a pixel, rows top to bottom.
uint8_t* g_sheet = nullptr;
int g_sheet_w = 0;
int g_cell_w = 0;
int g_cell_h = 0;
// [first letter][second letter]: the cell holds a pixel whose alpha is not 0.
bool g_present[kLetters][kLetters] = {};

// 'A'..'Z' or 'a'..'z' to 0..25, else -1.
int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

// Needs a loaded sheet and coordinates within the cell. With cells 10 wide and 8 high the sheet is
// 260 wide, so row 1, column 2, x 3, y 4 is pixel (23, 12), at byte (12 * 260 + 23) * 4 = 12572.
// The size_t casts keep the products out of int range limits.
const uint8_t* cell_pixel(int row, int col, int x, int y) {
    const size_t sx = static_cast<size_t>(col) * g_cell_w + x;
    const size_t sy = static_cast<size_t>(row) * g_cell_h + y;
    return g_sheet + (sy * static_cast<size_t>(g_sheet_w) + sx) * 4;
}

bool cell_visible(int row, int col) {
    for (int y = 0; y < g_cell_h; y++)
        for (int x = 0; x < g_cell_w; x++)
            if (cell_pixel(row, col, x, y)[3] != 0) return true;
    return false;
}

}  // namespace

int vantrel_emoji_flags_load(const char* path) {
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels) return 0;
    // Checked before the old sheet is touched, so a rejected picture leaves the old one in use.
    if (w < kLetters || h < kLetters || w % kLetters != 0 || h % kLetters != 0) {
        launcher_image_free(pixels);
        return 0;
    }
    launcher_image_free(g_sheet);
    g_sheet = pixels;
    g_sheet_w = w;
    g_cell_w = w / kLetters;
    g_cell_h = h / kLetters;
    // Must come after the globals are set, since cell_visible reads the new sheet through them.
    // Scanning once here reduces later checks to a table lookup.
    for (int row = 0; row < kLetters; row++)
        for (int col = 0; col < kLetters; col++) g_present[row][col] = cell_visible(row, col);
    return 1;
}

void vantrel_emoji_flags_unload(void) {
    launcher_image_free(g_sheet);
    g_sheet = nullptr;
    g_sheet_w = g_cell_w = g_cell_h = 0;
    std::memset(g_present, 0, sizeof g_present);
}

int vantrel_emoji_flags_available(void) {
    return g_sheet ? 1 : 0;
}

int vantrel_emoji_flags_code(const char* text, size_t length, char* first_out, char* second_out) {
    if (!text || length != 8) return 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    for (int i = 0; i < 2; i++) {
        const uint8_t* p = s + 4 * i;
        // U+1F1E6..U+1F1FF all encode as F0 9F 87 followed by A6..BF, so the last byte alone gives
        // the letter: AB is 'F' and B7 is 'R'. The outputs are written only after both halves
        // pass.
        if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
    }
    if (first_out) *first_out = static_cast<char>('A' + (s[3] - 0xA6));
    if (second_out) *second_out = static_cast<char>('A' + (s[7] - 0xA6));
    return 1;
}

int vantrel_emoji_flags_has(char first, char second) {
    const int row = letter_index(first), col = letter_index(second);
    if (row < 0 || col < 0 || !g_sheet) return 0;
    return g_present[row][col] ? 1 : 0;
}

int vantrel_emoji_flags_render(char first, char second, int pixel_size, VantrelEmojiBitmap* out) {
    if (!out) return 0;
    *out = VantrelEmojiBitmap{};
    const int row = letter_index(first), col = letter_index(second);
    if (row < 0 || col < 0 || !g_sheet || !g_present[row][col] || pixel_size <= 0) return 0;
    const int H = pixel_size;
    // Widths above the picture limit are refused before the float reaches an int: a cell a
    // thousand times wider than high would otherwise ask for gigabytes.
    const float wf =
        static_cast<float>(g_cell_w) * static_cast<float>(H) / static_cast<float>(g_cell_h) + 0.5f;
    // A 40 × 30 cell at height 16 gives 21.33 + 0.5 = 21.83, so width 21. The negated comparison
    // would also refuse a NaN.
    if (H > VANTREL_EMOJI_MAX_SIDE || !(wf >= 1.0f) || wf >= VANTREL_EMOJI_MAX_SIDE + 1.0f) return 0;
    const int W = static_cast<int>(wf);
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(W) * H * 4));
    if (!pixels) return 0;
    const float step_x = static_cast<float>(g_cell_w) / static_cast<float>(W);
    const float step_y = static_cast<float>(g_cell_h) / static_cast<float>(H);
    uint8_t* dst = pixels;
    for (int y = 0; y < H; y++) {
        // The source rows for this output row are y0 up to but not including y1. When shrinking 30
        // rows to 16 the step is 1.875, so row 1 covers source rows 1 and 2. When enlarging, the
        // minimum of y0 + 1 keeps one row in the box, so source rows repeat. Columns work the same
        // way.
        const int y0 = std::min(static_cast<int>(static_cast<float>(y) * step_y), g_cell_h);
        const int y1 =
            std::min(std::max(y0 + 1, static_cast<int>(static_cast<float>(y + 1) * step_y)), g_cell_h);
        for (int x = 0; x < W; x++, dst += 4) {
            const int x0 = std::min(static_cast<int>(static_cast<float>(x) * step_x), g_cell_w);
            const int x1 =
                std::min(std::max(x0 + 1, static_cast<int>(static_cast<float>(x + 1) * step_x)), g_cell_w);
            float sum_r = 0, sum_g = 0, sum_b = 0, sum_a = 0;
            int count = 0;
            for (int sy = y0; sy < y1; sy++) {
                for (int sx = x0; sx < x1; sx++) {
                    const uint8_t* p = cell_pixel(row, col, sx, sy);
                    const float a = static_cast<float>(p[3]) / 255.0f;
                    // Weighting by alpha keeps the hidden colour of transparent pixels out of the
                    // edges. One opaque red and one clear pixel give red 255 / 1 = 255 and alpha 1
                    // / 2 * 255 + 0.5 = 128.
                    sum_r += a * p[0];
                    sum_g += a * p[1];
                    sum_b += a * p[2];
                    sum_a += a;
                    count++;
                }
            }
            // Avoids dividing by zero for an empty or fully transparent box.
            if (count == 0 || sum_a == 0.0f) {
                std::memset(dst, 0, 4);
                continue;
            }
            dst[0] = static_cast<uint8_t>(sum_r / sum_a + 0.5f);
            dst[1] = static_cast<uint8_t>(sum_g / sum_a + 0.5f);
            dst[2] = static_cast<uint8_t>(sum_b / sum_a + 0.5f);
            dst[3] = static_cast<uint8_t>(sum_a / static_cast<float>(count) * 255.0f + 0.5f);
        }
    }
    // Filled in last, so each earlier return leaves the output zeroed. The caller now owns the
    // malloc'd pixels.
    out->width = W;
    out->height = H;
    out->pixels = pixels;
    return 1;
}
