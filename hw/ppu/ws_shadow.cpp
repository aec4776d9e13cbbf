/*
 * Remembers the tile words of two background layers in a world-sized map, so that tiles drawn
 * outside the console's 256 columns can show what the game has shown or written there. Game code
 * arms a layer with its world position; WsShadowFrame then makes it active for one frame and
 * copies the visible tilemap into the map, and VRAM writes add cells in between. WsShadowTile
 * answers the renderer from a known cell, else from a repeating tilemap row, else with a blank
 * word, else with the caller's own tile. A layer not armed again before the next WsShadowFrame
 * goes inactive but keeps its cells. In retained mode, which the game profile must allow, cells
 * are kept by view row instead of world row, and the columns west of the view are moved and
 * extended to follow the live picture.
 */
#include "hw/ppu/ws_shadow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/game_profile.h"
#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_internal.h"
#include "hw/ppu/ppu_render.h"
#include "platform/platform_diag.h"

namespace {

// Result of row_period for one tilemap row, good only for the scroll column it was computed with.
// A period of 0 is cached too and means the row does not repeat.
struct PeriodEntry {
    uint8_t valid;
    uint8_t column;
    uint8_t period;
};

// All zero is a valid idle state, which WsShadowSetWorld returns to when an allocation fails. The
// four heap buffers exist together or not at all, so a test of tiles stands for all of them except
// where the code tests more.
struct WsShadowLayer {
    uint8_t pending;
    uint8_t active;
    uint8_t wide_map;
    // Unlike pending, this stays set from frame to frame until WsShadowReset.
    uint8_t periodic_fold;
    // Direction of the last change of world_x; 0 until the first change, which WsShadowOnVramWrite
    // treats like a move east.
    int32_t last_dx_sign;
    uint8_t tile_shift;
    // Pixel position of the view in the world, while scroll_x and scroll_y are its pixel position
    // in the tilemap; the two differ when the game reuses the tilemap for a larger world.
    int32_t world_x, world_y;
    int32_t scroll_x, scroll_y;
    uint16_t map_base;
    uint16_t* tiles;
    // One bit per cell; the word in tiles means something only while this bit is set.
    uint8_t* known;
    // One bit per cell, marking words from WsShadowPrefillTile, which a later prefill may still
    // replace.
    uint8_t* prefilled;
    int32_t blank_tile;  // word + 1; 0 none
    int32_t prev_tile_x, prev_tile_y;
    uint8_t have_prev;
    uint8_t retain_history;
    int32_t capture_cols;
    int32_t west_keep;
    int32_t east_keep;
    int32_t respect_frames;
    uint8_t reject_east_echo;
    // Tilemap base of the last retained pass; together with retain_seen it tells whether the kept
    // history still belongs to the tilemap now in use.
    uint16_t retain_map_base;
    uint8_t retain_seen;
    // Low byte of the frame number of the last VRAM write to each cell, recorded only while
    // respect_frames is set.
    uint8_t* stamps;
    uint16_t snap_tiles[32 * 32];
    uint8_t snap_mask[32 * 32];
    int32_t snap_cols, snap_rows;
    int32_t snap_tile_x;
    int32_t snap_scroll_y;
    uint8_t snap_valid;
    const uint16_t* ppu_vram;
    PeriodEntry period_cache[32];
};

// One viewport capture of retained mode: 32-stride rows of words and non-empty flags, placed at
// world tile column tile_x.
struct Snapshot {
    // Borrowed pointers, either to the arrays on WsShadowFrame's stack or to the layer's own snap
    // buffers. The stride stays 32 whatever cols is.
    const uint16_t* words;
    const uint8_t* flags;
    int cols, rows;
    int tile_x;
};

}  // namespace

static WsShadowLayer s_layers[2];
// Running totals; WsShadowReset leaves them alone.
static WsShadowMarginStats s_marginStats[2];

// Signed, so that comparing a negative column with the limit does not turn it into a huge unsigned
// number.
static constexpr int kCols = static_cast<int>(WS_SHADOW_WORLD_COLS);
static constexpr int kRows = static_cast<int>(WS_SHADOW_WORLD_ROWS);

static WsShadowLayer* layer_at(int layer) {
    return (layer == 0 || layer == 1) ? &s_layers[layer] : nullptr;
}

// ---- cells ------------------------------------------------------------------------------

static bool cell_in_range(int64_t x, int64_t y) {
    // The 64-bit parameters keep negative positions negative and unsigned arguments large, so both
    // are refused.
    return x >= 0 && x < kCols && y >= 0 && y < kRows;
}

static uint32_t cell_index(int64_t x, int64_t y) {
    // Callers check cell_in_range first; the cast would hide a negative coordinate.
    return static_cast<uint32_t>(y * kCols + x);
}

static bool bit_get(const uint8_t* bits, uint32_t i) {
    // Cell 13 is bit 5 of byte 1.
    return (bits[i >> 3] >> (i & 7)) & 1;
}

static void bit_set(uint8_t* bits, uint32_t i) {
    bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

static void bit_clear(uint8_t* bits, uint32_t i) {
    bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

// A word the game wrote (or the view showed): known, not prefilled.
static void store_cell(WsShadowLayer& l, uint32_t i, uint16_t word) {
    l.tiles[i] = word;
    bit_set(l.known, i);
    bit_clear(l.prefilled, i);
}

static void forget_contents(WsShadowLayer& l) {
    // The words themselves stay, since nothing reads them without the known bit. WsShadowReset
    // also comes here for layers without buffers, hence the null tests.
    if (l.known) std::memset(l.known, 0, WS_SHADOW_CELLS / 8);
    if (l.prefilled) std::memset(l.prefilled, 0, WS_SHADOW_CELLS / 8);
    if (l.stamps) std::memset(l.stamps, 0, WS_SHADOW_CELLS);
}

static int shift_of(const WsShadowLayer& l) {
    // Covers edits made before the first WsShadowFrame has read the tile size from the PPU.
    return l.tile_shift ? l.tile_shift : 3;
}

// ---- the game's profile -----------------------------------------------------------------

// Retained-history mode is tuned to one game and runs only under a profile that enables it.
static const GameProfile* retain_profile() {
    const GameProfile* p = game_profile_current();
    return (p && p->ws_retained_history) ? p : nullptr;
}

static bool retained(const WsShadowLayer& l) {
    return l.retain_history && retain_profile();
}

static bool empty_word(uint16_t w) {
    const GameProfile* p = game_profile_current();
    // Bit 9 is ignored, so 0x0000 and 0x0200 are both empty; a negative ws_empty_tile means the
    // profile names no further empty word.
    return (w & ~0x0200) == 0 || (p && p->ws_empty_tile >= 0 && w == static_cast<uint32_t>(p->ws_empty_tile));
}

// ---- settings ---------------------------------------------------------------------------

static void free_buffers(WsShadowLayer& l) {
    std::free(l.tiles);
    std::free(l.known);
    std::free(l.prefilled);
    std::free(l.stamps);
    // A null tiles pointer is how the rest of the code recognises a layer without buffers.
    l.tiles = nullptr;
    l.known = l.prefilled = l.stamps = nullptr;
}

// Arms the layer for the next WsShadowFrame. The buffers are allocated on the first call and then
// kept, also across WsShadowReset. Because this sets the scroll position too, WsShadowSetScroll
// has to come after it when the tilemap position differs.
void WsShadowSetWorld(int layer, int32_t x, int32_t y) {
    WsShadowLayer* l = layer_at(layer);
    if (!l) return;
    if (!l->tiles) {
        l->tiles = static_cast<uint16_t*>(std::calloc(WS_SHADOW_CELLS, sizeof(uint16_t)));
        l->known = static_cast<uint8_t*>(std::calloc(WS_SHADOW_CELLS / 8, 1));
        l->prefilled = static_cast<uint8_t*>(std::calloc(WS_SHADOW_CELLS / 8, 1));
        l->stamps = static_cast<uint8_t*>(std::calloc(WS_SHADOW_CELLS, 1));
        if (!l->tiles || !l->known || !l->prefilled || !l->stamps) {
            free_buffers(*l);
            // This drops the settings and a pending fold as well, so the layer stays inactive
            // until something arms it again.
            std::memset(static_cast<void*>(l), 0, sizeof *l);
            return;
        }
    }
    l->pending = 1;
    // An unchanged x keeps the old direction, so a view that stands still still knows which way it
    // last moved.
    if (x != l->world_x) l->last_dx_sign = x > l->world_x ? 1 : -1;
    l->world_x = l->scroll_x = x;
    l->world_y = l->scroll_y = y;
}

void WsShadowSetScroll(int layer, int32_t x, int32_t y) {
    if (WsShadowLayer* l = layer_at(layer)) {
        l->scroll_x = x;
        l->scroll_y = y;
    }
}

void WsShadowSetPeriodicFold(int layer) {
    // Arms the layer without needing any buffers, so a layer can fold rows even if
    // WsShadowSetWorld was not called for it.
    if (WsShadowLayer* l = layer_at(layer)) l->pending = l->periodic_fold = 1;
}

// A tile of 0x10000 or more switches the blank word off.
void WsShadowSetBlankTile(int layer, uint32_t tile) {
    if (WsShadowLayer* l = layer_at(layer))
        l->blank_tile = tile < 0x10000 ? static_cast<int32_t>(tile) + 1 : 0;
}

void WsShadowSetRetainHistory(int layer, int on) {
    // Has an effect only while the current profile enables retained history.
    if (WsShadowLayer* l = layer_at(layer)) l->retain_history = static_cast<uint8_t>(on);
}

void WsShadowSetCaptureCols(int layer, int32_t n) {
    // Stored as given; WsShadowFrame takes the larger of this and the view's own column count and
    // then caps it at 32, so 0 or less asks for nothing extra.
    if (WsShadowLayer* l = layer_at(layer)) l->capture_cols = n;
}

void WsShadowSetWestKeep(int layer, int32_t n) {
    // 0 means the profile's ws_west_keep is used instead.
    if (WsShadowLayer* l = layer_at(layer)) l->west_keep = std::clamp(n, 0, 32);
}

void WsShadowSetEastKeep(int layer, int32_t n) {
    if (WsShadowLayer* l = layer_at(layer)) l->east_keep = std::clamp(n, 0, 32);
}

// Besides dropping repeated columns in store_live_view, this makes the row vote ignore its weaker
// signals and stops kept columns from growing downward.
void WsShadowSetRejectEastEcho(int layer, int on) {
    if (WsShadowLayer* l = layer_at(layer)) l->reject_east_echo = static_cast<uint8_t>(on);
}

void WsShadowSetRespectGameWrites(int layer, int32_t frames) {
    // 0 switches the protection off. The cap keeps the limit below 256, where the one-byte age in
    // WsShadowForceTile wraps round.
    if (WsShadowLayer* l = layer_at(layer)) l->respect_frames = std::clamp(frames, 0, 250);
}

void WsShadowExtendEdges(int /*layer*/) {}
void WsShadowExtendSolidEdges(int /*layer*/) {}
void WsShadowContinueSeam(int /*layer*/) {}

// ---- tile edits -------------------------------------------------------------------------

static bool editable(const WsShadowLayer& l) {
    // Pending counts too, so game code can edit tiles between WsShadowSetWorld and WsShadowFrame.
    return l.tiles && (l.active || l.pending);
}

// Offers a guess for a cell: it fills an unknown cell or replaces an earlier prefill, but leaves
// words that were captured, written or forced. Retained layers refuse it, as their rows are not
// world rows.
void WsShadowPrefillTile(int layer, uint32_t x, uint32_t y, uint16_t tile) {
    WsShadowLayer* l = layer_at(layer);
    if (!l || retained(*l) || !editable(*l)) return;
    WsShadowMarginStats& st = s_marginStats[layer];
    if (!cell_in_range(x, y)) {
        st.prefills_unknown++;
        return;
    }
    const uint32_t i = cell_index(x, y);
    if (!bit_get(l->known, i)) {
        l->tiles[i] = tile;
        bit_set(l->known, i);
        bit_set(l->prefilled, i);
        st.prefills_unknown++;
    } else if (l->tiles[i] != tile && bit_get(l->prefilled, i)) {
        l->tiles[i] = tile;
        st.prefills_replaced++;
    }
}

// Overwrites whatever the cell holds, and a later prefill cannot replace the result. Only a recent
// game write holds it off, and only while respect_frames is set.
void WsShadowForceTile(int layer, uint32_t x, uint32_t y, uint16_t tile) {
    WsShadowLayer* l = layer_at(layer);
    if (!l || retained(*l) || !editable(*l) || !cell_in_range(x, y)) return;
    const uint32_t i = cell_index(x, y);
    if (l->respect_frames) {
        // A stamp of 0 means no game write was recorded.
        const uint8_t s = l->stamps[i];
        // The subtraction is modulo 256, so the age survives the byte's wrap: a write in frame 250
        // seen in frame 260 gives 4 - 250 = 10. With respect_frames at 12 that write is kept, with
        // 8 it is overwritten.
        const uint8_t age = static_cast<uint8_t>(static_cast<uint8_t>(ppu_machine_frame()) - s);
        if (s != 0 && age <= l->respect_frames) return;
    }
    store_cell(*l, i, tile);
}

// Retained mode: cells of the columns west of the view, in viewport rows.
static bool west_viewport_cell(const WsShadowLayer& l, uint32_t x, uint32_t y) {
    if (!retained(l) || !editable(l)) return false;
    // Signed, so a view at a negative world position has no columns to its west. The row limits
    // match the rows WsShadowFrame captures for each tile size.
    const int64_t view_x = l.world_x >> shift_of(l);
    return x < view_x && x < WS_SHADOW_WORLD_COLS && y < (l.tile_shift == 4 ? 16u : 29u);
}

void WsShadowForceWestViewportTile(int layer, uint32_t x, uint32_t y, uint16_t tile) {
    WsShadowLayer* l = layer_at(layer);
    if (!l || !west_viewport_cell(*l, x, y)) return;
    store_cell(*l, cell_index(x, y), tile);
}

void WsShadowPrefillWestViewportTile(int layer, uint32_t x, uint32_t y, uint16_t tile) {
    WsShadowLayer* l = layer_at(layer);
    if (!l || !west_viewport_cell(*l, x, y)) return;
    const uint32_t i = cell_index(x, y);
    // A known cell is left alone even if its word is empty. The new word goes in as an ordinary
    // one, not marked as prefilled.
    if (!bit_get(l->known, i)) store_cell(*l, i, tile);
}

void WsShadowInvalidateTile(int layer, uint32_t x, uint32_t y) {
    WsShadowLayer* l = layer_at(layer);
    // Works on any layer with buffers, active or not. The stale word stays behind the cleared bit.
    if (l && l->known && cell_in_range(x, y)) bit_clear(l->known, cell_index(x, y));
}

// Forgets the cells and the comparison state but keeps buffers, positions and settings. Both
// layers have to be armed again before they answer.
void WsShadowReset() {
    for (WsShadowLayer& l : s_layers) {
        forget_contents(l);
        l.pending = l.active = l.periodic_fold = 0;
        l.have_prev = l.snap_valid = 0;
        l.snap_cols = l.snap_rows = 0;
        std::memset(l.period_cache, 0, sizeof l.period_cache);
    }
}

// ---- queries ----------------------------------------------------------------------------

int WsShadowLookupWorldTile(int layer, uint32_t x, uint32_t y, uint16_t* out) {
    const WsShadowLayer* l = layer_at(layer);
    if (!l || !out || !l->tiles || !cell_in_range(x, y)) return 0;
    const uint32_t i = cell_index(x, y);
    if (!bit_get(l->known, i)) return 0;
    *out = l->tiles[i];
    return 1;
}

int WsShadowDebugCell(int layer, uint32_t x, uint32_t y, uint16_t* out) {
    const WsShadowLayer* l = layer_at(layer);
    if (!l || !l->tiles || !cell_in_range(x, y)) return 0;
    const uint32_t i = cell_index(x, y);
    if (!bit_get(l->known, i)) return 0;
    if (out) *out = l->tiles[i];
    // 2 for a prefilled word, 1 for one that was captured, written or forced.
    return (l->prefilled && bit_get(l->prefilled, i)) ? 2 : 1;
}

void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out) {
    if (!out) return;
    *out = layer_at(layer) ? s_marginStats[layer] : WsShadowMarginStats{};
}

int32_t WsShadowWorldX(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    return l ? l->world_x : 0;
}

int32_t WsShadowWorldY(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    return l ? l->world_y : 0;
}

int32_t WsShadowScrollX(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    return l ? l->scroll_x : 0;
}

int32_t WsShadowScrollY(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    return l ? l->scroll_y : 0;
}

int32_t WsShadowPresentWorldY(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    if (!l) return 0;
    // Retained cells are numbered from the top of the view, so the tilemap scroll, not the world
    // position, is what they line up with.
    return retained(*l) ? l->scroll_y : l->world_y;
}

int WsShadowLayerActive(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    if (!l || !l->active) return 0;
    return (l->periodic_fold || l->tiles) ? 1 : 0;
}

// The word of tilemap column n (0-63, modulo 64) in the row of tilemap offset d.
static uint16_t fold_word(const WsShadowLayer& l, uint32_t d, int n) {
    // Keeps the row of d and puts n in its place, 1,024 words further on for columns 32-63. With d
    // = 0x465 and n = 35 the offset is 0x060 + 3 + 0x400 = 0x463.
    const uint32_t a = l.map_base + (d & 0x3E0) + (n & 31) + 1024u * ((n >> 5) & 1);
    return l.ppu_vram[a & 0x7FFF];
}

// Smallest of the periods 4, 8, 16 with which the 32 columns from `col` repeat; 0 for none.
static int row_period(const WsShadowLayer& l, uint32_t d, int col) {
    // Ascending order matters: a row that repeats every 4 columns also repeats every 8 and 16, and
    // the first match is returned.
    static constexpr int kPeriods[3] = {4, 8, 16};
    for (int p : kPeriods) {
        bool repeats = true;
        // For p = 8, columns 0-23 are compared with 8-31, which covers the whole 32-column
        // stretch.
        for (int m = 0; m <= 31 - p && repeats; m++)
            repeats = fold_word(l, d, col + m) == fold_word(l, d, col + m + p);
        if (repeats) return p;
    }
    return 0;
}

int WsShadowTileWidth(int layer) {
    const WsShadowLayer* l = layer_at(layer);
    return l ? 1 << shift_of(*l) : 8;
}

// x is the tile's left edge on screen and may be negative; tile is the word the caller would
// otherwise draw, handed back when nothing better is found.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint32_t map_addr, uint16_t tile) {
    WsShadowLayer* lp = layer_at(layer);
    if (!lp || !lp->active) return tile;
    WsShadowLayer& l = *lp;
    const int shift = shift_of(l);
    const int size = 1 << shift;
    // Only tiles lying wholly inside the console columns pass through. With 8-pixel tiles x = 248
    // does, while x = -3 and x = 252 are looked up.
    if (x >= 0 && x + size <= 256) return tile;
    WsShadowMarginStats& st = s_marginStats[layer];
    const bool left = x < 0;

    // The distance below the scroll position is taken modulo 1,024: scroll_y = 1000 and y = 4 give
    // 28. A plain layer adds world_y, so 200 leads to 228, row 28 of 8-pixel tiles. A retained
    // layer adds only the fine scroll, which with 16-pixel tiles is 8 and leads to 36, view row 2.
    const int64_t vy =
        ((y - l.scroll_y) & 0x3FF) + (retained(l) ? (l.scroll_y & (size - 1)) : int64_t{l.world_y});
    const int64_t wx = int64_t{x} + l.world_x;
    // Positions west of or above the world go straight to the fallbacks and count as neither hit
    // nor miss.
    if (l.tiles && wx >= 0 && vy >= 0) {
        const int64_t cx = wx >> shift, cy = vy >> shift;
        if (cell_in_range(cx, cy)) {
            const uint32_t i = cell_index(cx, cy);
            if (bit_get(l.known, i)) {
                (left ? st.left_hits : st.right_hits)++;
                return l.tiles[i];
            }
        }
        (left ? st.left_misses : st.right_misses)++;
    }

    if (l.periodic_fold && l.ppu_vram) {
        // An address below the base wraps to a large 16-bit offset, so the one test against two
        // tilemap screens rejects both sides.
        const uint32_t d = static_cast<uint16_t>(map_addr - l.map_base);
        if (d < 2048) {
            const int tr = (d >> 5) & 31;
            const int col = (hscroll >> shift) & 63;
            PeriodEntry& pe = l.period_cache[tr];
            // The entry is recomputed when lines of the same tile row use another scroll column;
            // WsShadowFrame clears the whole cache once per frame.
            if (!pe.valid || pe.column != col) {
                pe.valid = 1;
                pe.column = static_cast<uint8_t>(col);
                pe.period = static_cast<uint8_t>(row_period(l, d, col));
            }
            if (pe.period) {
                // Distance in columns from the scroll column, where bit 5 set means outside the 32
                // columns that were tested. With col = 10, a tile in column 8 gives -2, that is 62
                // modulo 64; with period 8 it takes column 10 + 6 = 16, two periods' steps being
                // equal there.
                const int u = static_cast<int>(((d >> 5) & 0x20) | (d & 31)) - col;
                if (!(u & 0x20)) return tile;  // within the 32 columns from the scroll column
                (left ? st.left_folds : st.right_folds)++;
                return fold_word(l, d, col + (u & 63) % pe.period);
            }
        }
    }
    if (l.blank_tile) {
        (left ? st.left_blanks : st.right_blanks)++;
        return static_cast<uint16_t>(l.blank_tile - 1);
    }
    (left ? st.left_fallthroughs : st.right_fallthroughs)++;
    return tile;
}

// ---- learning from VRAM writes ----------------------------------------------------------

void WsShadowOnVramWrite(uint16_t address, uint16_t word) {
    for (WsShadowLayer& l : s_layers) {
        if (!l.active || !l.tiles) continue;
        const uint32_t d = static_cast<uint16_t>(address - l.map_base);
        // A map one screen wide ends after 1,024 words; writes beyond it belong to something else.
        if (d >= (l.wide_map ? 2048u : 1024u)) continue;
        const int col = d & 31, row = (d >> 5) & 31;
        const int shift = shift_of(l);
        // A page is 32 tile columns of the world, the width of one tilemap screen. In a wide map
        // even pages are taken to lie in the first screen and odd pages in the second.
        const int64_t page = l.world_x >> (shift + 5);
        int64_t wc = page * 32 + col;
        // A write into the screen the view's page does not use belongs to a neighbour. With
        // 8-pixel tiles and world_x = 700 the page is 2; a write to column 5 of the second screen
        // lands in column 101 after a move east and 37 after a move west.
        if (l.wide_map && static_cast<int64_t>((d >> 10) & 1) != (page & 1))
            wc = (l.last_dx_sign < 0 ? page - 1 : page + 1) * 32 + col;  // the neighbouring page ahead
        const int64_t ty = l.world_y >> shift;
        // The one world row from ty to ty + 31 that shares this tilemap row: ty = 40 and row 3
        // give 40 + 27 = 67.
        const int64_t wr = ty + ((row - ty) & 31);
        if (!cell_in_range(wc, wr)) continue;
        const uint32_t i = cell_index(wc, wr);
        store_cell(l, i, word);
        if (l.respect_frames && l.stamps) l.stamps[i] = static_cast<uint8_t>(ppu_machine_frame());
    }
}

// ---- retained history -------------------------------------------------------------------

static int sign_of(int v) {
    return (v > 0) - (v < 0);
}

// Rates how well row r of the current view matches row r + dy of the previous one, over the world
// columns both share. An equal word scores 2, two different non-empty words 1, and a cell filled
// on one side only 0. The answer is -1 with fewer than 4 shared columns or 16 compared cells. A
// negative dy means the picture moved down.
static int ws_shadow_score_live_viewport_dy(const Snapshot& prev, const Snapshot& cur, int dy,
                                            int* out_count) {
    *out_count = 0;
    if (prev.rows <= 0 || cur.cols == 0 || prev.cols <= 0) return -1;
    const int c0 = std::max(prev.tile_x, cur.tile_x);
    const int c1 = std::min(prev.tile_x + prev.cols, cur.tile_x + cur.cols);
    if (c1 - c0 < 4) return -1;
    int score = 0, count = 0;
    for (int wc = c0; wc < c1; wc++) {
        const int pc = wc - prev.tile_x, cc = wc - cur.tile_x;
        for (int r = 0; r < cur.rows; r++) {
            const int pr = r + dy;
            if (pr < 0 || pr >= prev.rows) continue;
            const bool pf = prev.flags[pr * 32 + pc], cf = cur.flags[r * 32 + cc];
            if (!pf && !cf) continue;
            count++;
            if (pf && cf) score += prev.words[pr * 32 + pc] == cur.words[r * 32 + cc] ? 2 : 1;
        }
    }
    *out_count = count;
    return count > 15 ? score : -1;
}

static int row_count(const Snapshot& s, int r) {
    int n = 0;
    for (int c = 0; c < s.cols; c++) n += s.flags[r * 32 + c] ? 1 : 0;
    return n;
}

// The densest low row: the last row whose count passes the threshold and is at least the
// largest such count so far; else the last row with anything; -1 for an empty snapshot.
static int deck_row(const Snapshot& s, int min_cells) {
    int deck = -1, best = -1, last_any = -1;
    for (int r = 0; r < s.rows; r++) {
        const int n = row_count(s, r);
        if (n > 0) last_any = r;
        if (n > min_cells && n >= best) {
            best = n;
            deck = r;
        }
    }
    return deck >= 0 ? deck : last_any;
}

// Compares only how many cells each row holds, not which words, and returns the direction of the
// displacement where the two profiles overlap most.
static int mass_signal(const Snapshot& prev, const Snapshot& cur, int search, int min_mass) {
    if (prev.rows < 1 || prev.cols < 1) return 0;
    int pp[32] = {}, cp[32] = {};
    const int prow = std::min(prev.rows, 32);
    int pt = 0, ct = 0;
    for (int r = 0; r < prow; r++) pt += pp[r] = row_count(prev, r);
    for (int r = 0; r < cur.rows; r++) ct += cp[r] = row_count(cur, r);
    if (pt < min_mass || ct < min_mass) return 0;
    int best_d = 0, best = -1, at0 = 0;
    for (int d = -search; d <= search; d++) {
        int sum = 0;
        for (int r = 0; r < cur.rows; r++)
            if (r + d >= 0 && r + d < prow) sum += std::min(cp[r], pp[r + d]);
        if (d == 0) at0 = sum;
        // Strictly greater, so the most negative of several equal displacements is kept.
        if (sum > best) {
            best = sum;
            best_d = d;
        }
    }
    // The winner must beat standing still by at least 3 cells: 40 against 42 counts as no move, 40
    // against 43 as a move.
    return (best_d != 0 && (at0 < 0 || at0 + 2 < best)) ? sign_of(best_d) : 0;
}

// Looks for content that has newly appeared in the two top rows (-1) or the two bottom rows (1),
// and failing that compares the average row of all content.
static int reveal_signal(const Snapshot& prev, const Snapshot& cur, int min_mass) {
    if (prev.rows <= 2) return 0;
    struct Counts {
        int top, bottom, total;
        int64_t moment;
    };
    auto counts = [](const Snapshot& s) {
        Counts c{0, 0, 0, 0};
        for (int r = 0; r < s.rows; r++) {
            const int n = row_count(s, r);
            if (r < 2) c.top += n;
            if (r >= s.rows - 2) c.bottom += n;
            c.total += n;
            c.moment += int64_t{n} * r;
        }
        return c;
    };
    const Counts p = counts(prev), c = counts(cur);
    if (p.total < min_mass || c.total < min_mass) return 0;
    // With nothing at the top before, 3 cells are needed; with 3 before, 5 are.
    if (c.top > std::max(p.top + 1, 2)) return -1;
    if (c.bottom > std::max(p.bottom + 1, 2)) return 1;
    // The average row rounded to the nearest: 10 cells with a moment of 57 give 124 / 20 = 6.
    const int64_t pc = (p.total + 2 * p.moment) / (2 * p.total);
    const int64_t cc = (c.total + 2 * c.moment) / (2 * c.total);
    return pc < cc ? -1 : (pc > cc ? 1 : 0);
}

static int s_ylog_lines = 0;

namespace {

// The signals that vote on how many rows (-1, 0 or 1) the retained columns move this frame, and
// the move taken.
struct RowShiftVote {
    int wrap;  // the fine scroll wrapped between the two captures: nothing to compare
    int live_deck;
    // The game's own change of world row since the last capture; 0 when it moved more than 8 rows,
    // which counts as a jump.
    int world_dty;
    int est, mass, reveal, deck_d;
    int best, id;  // best match score and the score without a move
    int apply;
};

}  // namespace

// Compares the live view with the capture kept from the last frame.
static RowShiftVote row_shift_vote(const WsShadowLayer& l, const GameProfile& prof, const Snapshot& cur,
                                   int ty) {
    const int tile = 1 << shift_of(l);
    // Keeps a profile value from switching the search off or reaching past the 32 rows of a
    // capture.
    const int search = std::clamp(prof.ws_row_search, 1, 31);
    const uint32_t sig = prof.ws_row_signals;
    // Points into the layer's snap buffers, so the vote has to finish before keep_capture
    // overwrites them.
    const Snapshot prev{l.snap_tiles, l.snap_mask, l.snap_cols, l.snap_rows, l.snap_tile_x};
    RowShiftVote v{};
    v.best = -1;
    v.id = -1;

    if (l.snap_valid) {
        const int p0 = l.snap_scroll_y & (tile - 1), p1 = l.scroll_y & (tile - 1);
        // With 16-pixel tiles a fine scroll going from 14 to 1, or from 1 to 14, counts as a wrap.
        v.wrap = (p0 >= tile - 3 && p1 <= 2) || (p0 < 3 && p1 >= tile - 3);
    }
    v.live_deck = deck_row(cur, prof.ws_deck_min_cells);
    const int prev_deck = l.snap_valid ? deck_row(prev, prof.ws_deck_min_cells) : -1;
    if (l.have_prev && ty - l.prev_tile_y >= -8 && ty - l.prev_tile_y <= 8) v.world_dty = ty - l.prev_tile_y;

    // The game's own row change, taken when the first live columns agree with it better.
    auto world_delta = [&]() {
        if (!(sig & GAME_PROFILE_WS_WORLD_DELTA) || v.world_dty == 0) return 0;
        // The score needs 4 shared columns, so after a step west this narrow view scores -1 and
        // the game's delta is accepted without proof.
        const Snapshot narrow{cur.words, cur.flags, std::min(cur.cols, 4), cur.rows, cur.tile_x};
        int n;
        const int s0 = ws_shadow_score_live_viewport_dy(prev, narrow, 0, &n);
        const int sd = ws_shadow_score_live_viewport_dy(prev, narrow, v.world_dty, &n);
        return (s0 < 0 || (sd >= 0 && sd > s0)) ? sign_of(v.world_dty) : 0;
    };

    if (l.snap_valid && !v.wrap) {
        int best_dy = 0;
        for (int dy = -search; dy <= search; dy++) {
            int n;
            const int s = ws_shadow_score_live_viewport_dy(prev, cur, dy, &n);
            if (dy == 0) v.id = s;
            // The first candidate is taken even at -1; later ones must be strictly better.
            if (dy == -search || s > v.best) {
                v.best = s;
                best_dy = dy;
            }
        }
        // A displacement has to beat no move by at least 2 points, or a stray matching cell could
        // shift the columns.
        if ((sig & GAME_PROFILE_WS_EST) && best_dy != 0 && v.best >= 0 && (v.id < 0 || v.id + 1 < v.best))
            v.est = best_dy;
        if (sig & GAME_PROFILE_WS_MASS) v.mass = mass_signal(prev, cur, search, prof.ws_min_row_mass);
        if (sig & GAME_PROFILE_WS_REVEAL) v.reveal = reveal_signal(prev, cur, prof.ws_min_row_mass);
        if ((sig & GAME_PROFILE_WS_DECK) && v.live_deck >= 0 && prev_deck >= 0 && v.live_deck != prev_deck)
            v.deck_d = sign_of(prev_deck - v.live_deck);
        // A moved deck row decides alone. Otherwise a reveal counts if the match scores do not
        // favour standing still, with mass choosing the direction when it has one; then mass by
        // itself, then the match estimate, and last the game's own row change.
        if (v.deck_d) {
            v.apply = v.deck_d;
        } else {
            const bool supported = !(v.id >= 0 && v.best >= 0 && v.id + 2 >= v.best);
            if (v.reveal && supported)
                v.apply = v.mass ? v.mass : (l.reject_east_echo ? 0 : v.reveal);
            else if (v.mass)
                v.apply = v.mass;
            if (!v.apply && !l.reject_east_echo) v.apply = v.est ? sign_of(v.est) : world_delta();
        }
    } else if (l.snap_valid && !l.reject_east_echo) {
        // After a wrap the two captures cannot be matched row by row over the search range, so
        // only the game's row change is consulted.
        v.apply = world_delta();
    }
    return v;
}

static void row_shift_log(const WsShadowLayer& l, const GameProfile& prof, const RowShiftVote& v) {
    // The first 16 frames are logged whatever they hold, later ones only when some signal is set,
    // up to 200 lines in all.
    if (!(prof.ws_ylog && ppu_ws_ylog_on() && s_ylog_lines < 200 &&
          (s_ylog_lines < 16 || v.est || v.mass || v.reveal || v.deck_d || v.world_dty || v.apply)))
        return;
    s_ylog_lines++;
    platform_diag(nullptr,
                  "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d "
                  "wy=%u sy=%u wrap=%d\n",
                  v.est, v.mass, v.reveal, v.deck_d, v.world_dty, v.apply, v.live_deck, v.best, v.id,
                  static_cast<unsigned>(l.world_y), static_cast<unsigned>(l.scroll_y), v.wrap);
}

static bool live_at(const Snapshot& s, int r, int c) {
    return s.flags[r * 32 + c] != 0;
}

static uint16_t word_at(const Snapshot& s, int r, int c) {
    return s.words[r * 32 + c];
}

// The live column that mirrors retained column `wc` across the view's west edge.
static int mirrored_column(const Snapshot& s, int wc) {
    // With the view at column 100, column 99 maps to live column 0 and column 90 to 9; anything
    // further out uses the last live column.
    return std::min(std::max(s.tile_x - 1 - wc, 0), s.cols - 1);
}

// Moves the `keep` retained columns west of the view by `apply` rows; the row the move exposes
// comes from the mirrored live column, else from the nearest kept cell behind it.
static void shift_retained_columns(WsShadowLayer& l, const Snapshot& cur, int keep, int apply) {
    const int R = cur.rows;
    for (int wc = cur.tile_x - keep; wc < cur.tile_x; wc++) {
        if (wc < 0 || wc >= kCols) continue;
        uint16_t words[32];
        bool had[32];
        // The whole column is read out and marked unknown before anything is written, as source
        // and target rows overlap.
        for (int r = 0; r < R; r++) {
            const uint32_t i = cell_index(wc, r);
            words[r] = l.tiles[i];
            had[r] = bit_get(l.known, i);
            bit_clear(l.known, i);
        }
        bool any = false;
        for (int r = 0; r < R; r++) {
            // Row r receives row r + apply, so -1 moves the column down and 1 moves it up.
            const int o = r + apply;
            if (o < 0 || o >= R || !had[o]) continue;
            store_cell(l, cell_index(wc, r), words[o]);
            any = true;
        }
        // A column that held nothing stays unknown instead of gaining a lone edge cell.
        if (!any) continue;
        const int er = apply < 0 ? 0 : R - 1;
        const uint32_t ei = cell_index(wc, er);
        if (bit_get(l.known, ei)) continue;
        const int lc = mirrored_column(cur, wc);
        if (live_at(cur, er, lc)) {
            store_cell(l, ei, word_at(cur, er, lc));
            continue;
        }
        // Walks from the exposed edge into the column and stops at the first known cell; if that
        // one is empty, the edge stays unknown.
        for (int r = er - apply; r >= 0 && r < R; r -= apply) {
            const uint32_t i = cell_index(wc, r);
            if (!bit_get(l.known, i)) continue;
            if (!empty_word(l.tiles[i])) store_cell(l, ei, l.tiles[i]);
            break;
        }
    }
}

// Retained columns grow up and down along a live column that matches them.
static void grow_retained_columns(WsShadowLayer& l, const Snapshot& cur, int keep) {
    const int W = cur.cols, R = cur.rows;
    for (int wc = cur.tile_x - keep; wc < cur.tile_x; wc++) {
        if (wc < 0 || wc >= kCols) continue;
        auto held = [&](int r) {
            const uint32_t i = cell_index(wc, r);
            return bit_get(l.known, i) && !empty_word(l.tiles[i]);
        };
        // Known but empty cells do not count as held, so first and last frame the visible part of
        // the column.
        int first = -1, last = -1;
        for (int r = 0; r < R; r++)
            if (held(r)) {
                if (first < 0) first = r;
                last = r;
            }
        if (first < 0) continue;
        const uint16_t top = l.tiles[cell_index(wc, first)], bottom = l.tiles[cell_index(wc, last)];
        int lc = mirrored_column(cur, wc), best_score = INT32_MIN;
        for (int c = 0; c < std::min(W, 12); c++) {
            int score = 0;
            // Only whether the live cell is filled matters, not its word: 5 held rows of which 4
            // are live score 8 - 1 = 7.
            for (int r = first; r <= last; r++)
                if (held(r)) score += live_at(cur, r, c) ? 2 : -1;
            if (score > best_score) best_score = score;
        }
        // Takes the leftmost of the first 12 live columns that reaches the best score; with a
        // weaker match the mirrored column stays the guide.
        if (best_score >= 2) {
            for (int c = 0; c < std::min(W, 12); c++) {
                int score = 0;
                for (int r = first; r <= last; r++)
                    if (held(r)) score += live_at(cur, r, c) ? 2 : -1;
                if (score == best_score) {
                    lc = c;
                    break;
                }
            }
        }
        int live_first = -1, live_last = -1;
        for (int r = 0; r < R; r++)
            if (live_at(cur, r, lc)) {
                if (live_first < 0) live_first = r;
                live_last = r;
            }
        auto fill = [&](int r, bool fallback, uint16_t fallback_word) {
            const uint32_t i = cell_index(wc, r);
            // Known cells are left alone, so growing adds to the history and does not rewrite it.
            if (bit_get(l.known, i)) return;
            if (live_at(cur, r, lc))
                store_cell(l, i, word_at(cur, r, lc));
            else if (fallback && !empty_word(fallback_word))
                store_cell(l, i, fallback_word);
        };
        bool below_due;
        // When a well-matched live column reaches higher, the gap is filled up to its top, and the
        // column's own top word covers holes in it. Otherwise only words actually live above are
        // copied, and only if the guide is filled at the first held row.
        if (live_first >= 0 && live_first < first && best_score >= 2) {
            for (int r = live_first; r < first; r++) fill(r, true, top);
            below_due = live_last > last;
        } else {
            if (first > 0 && live_at(cur, first, lc))
                for (int r = 0; r < first; r++) fill(r, false, 0);
            below_due = live_last > last && best_score >= 2;
        }
        if (!l.reject_east_echo) {
            if (below_due) {
                for (int r = last + 1; r <= live_last; r++) fill(r, true, bottom);
            } else if (live_at(cur, last, lc)) {
                for (int r = last + 1; r < R; r++) fill(r, false, 0);
            }
        }
    }
}

// The view itself, except east echoes of the first screen width when the game asks.
static void store_live_view(WsShadowLayer& l, const Snapshot& cur) {
    const int W = cur.cols, R = cur.rows;
    const int screen_cols = 256 >> shift_of(l);
    for (int c = 0; c < W; c++) {
        const int wc = cur.tile_x + c;
        if (wc < 0 || wc >= kCols) continue;
        bool echo = false;
        // A capture is at most 32 columns wide, so this can only happen with 16-pixel tiles, where
        // the console width is 16 columns.
        if (l.reject_east_echo && c >= screen_cols) {
            for (int e = 0; e < std::min(screen_cols, W) && !echo; e++) {
                bool same = true;
                for (int r = 0; r < R && same; r++)
                    same = word_at(cur, r, c) == word_at(cur, r, e) &&
                           cur.flags[r * 32 + c] == cur.flags[r * 32 + e];
                echo = same;
            }
        }
        for (int r = 0; r < R; r++) {
            const uint32_t i = cell_index(wc, r);
            // The cell becomes unknown, so WsShadowTile moves on to its fallbacks instead of
            // showing the repeat.
            if (echo)
                bit_clear(l.known, i);
            else
                store_cell(l, i, word_at(cur, r, c));
        }
    }
}

// The capture the next frame compares against.
static void keep_capture(WsShadowLayer& l, const Snapshot& cur, int ty) {
    l.snap_cols = cur.cols;
    l.snap_rows = cur.rows;
    l.snap_tile_x = cur.tile_x;
    l.snap_scroll_y = l.scroll_y;
    // Copies all 32 by 32 entries; those outside the captured size are zero.
    std::memcpy(l.snap_tiles, cur.words, sizeof l.snap_tiles);
    std::memcpy(l.snap_mask, cur.flags, sizeof l.snap_mask);
    l.have_prev = 1;
    l.prev_tile_x = cur.tile_x;
    l.prev_tile_y = ty;
    l.snap_valid = 1;
}

// Forgets what drifted out of the kept window, `H` rows deep.
static void forget_outside_window(WsShadowLayer& l, const Snapshot& cur, int keep, int H) {
    const int tx = cur.tile_x;
    const int end = tx + std::max(l.east_keep, 0) + cur.cols;
    // Clears only 16 columns west and 8 east of the window. With the view at 100, 20 columns kept
    // west, 4 east and 32 captured, these are 64-79 and 136-143; cells further away are not
    // touched.
    for (int wc = tx - keep - 16; wc <= end + 7; wc++) {
        if (wc < 0 || wc >= kCols || (wc >= tx - keep && wc < end)) continue;
        for (int r = 0; r < H && r < kRows; r++) bit_clear(l.known, cell_index(wc, r));
    }
}

// One frame of retained mode: vote on the rows' move, move and grow the columns kept west of
// the view, store the view, keep its capture and forget what left the window.
static void retained_pass(WsShadowLayer& l, const GameProfile& prof, const uint16_t* cur_words,
                          const uint8_t* cur_flags, int W, int R, int H) {
    const int shift = shift_of(l);
    const int tx = l.world_x >> shift, ty = l.world_y >> shift;
    const Snapshot cur{cur_words, cur_flags, W, R, tx};
    const RowShiftVote vote = row_shift_vote(l, prof, cur, ty);
    row_shift_log(l, prof, vote);
    const int keep = l.west_keep ? l.west_keep : std::clamp(prof.ws_west_keep, 1, 32);
    // Moving comes before growing, so that the kept columns line up with the current view when
    // they are matched against it.
    if (vote.apply) shift_retained_columns(l, cur, keep, vote.apply);
    grow_retained_columns(l, cur, keep);
    store_live_view(l, cur);
    keep_capture(l, cur, ty);
    forget_outside_window(l, cur, keep, H);
}

// ---- frame pass -------------------------------------------------------------------------

void WsShadowFrame(const Ppu* ppu) {
    if (!ppu) return;
    for (int n = 0; n < 2; n++) {
        WsShadowLayer& l = s_layers[n];
        // Consumes the arming, so each frame needs its own call to keep the layer active.
        l.active = l.pending;
        l.pending = 0;
        if (!l.active) continue;
        // Bit 0 selects a map two screens wide and the upper six bits the base: 0x59 is a wide map
        // at word address 0x5800.
        const uint8_t sc = ppu->regs.bgsc[n];
        l.wide_map = sc & 1;
        l.tile_shift = ((ppu->regs.bgmode >> (4 + n)) & 1) ? 4 : 3;
        if (l.periodic_fold) {
            l.ppu_vram = ppu->vram;
            std::memset(l.period_cache, 0, sizeof l.period_cache);
        }
        // The tilemap base is taken before the buffer test: a folding layer without buffers
        // needs it to find the rows it folds.
        const uint16_t base = static_cast<uint16_t>((sc << 8) & 0xFC00);
        if (!l.tiles) {
            l.map_base = base;
            continue;
        }
        const bool keep_history = retained(l);
        // History from another tilemap does not apply, and cells stored by a plain pass are
        // numbered by world row, so both are dropped on entry.
        if (keep_history && !(l.retain_seen && base == l.retain_map_base)) {
            forget_contents(l);
            l.have_prev = l.snap_valid = 0;
        }
        if (keep_history) l.retain_map_base = base;
        l.retain_seen = keep_history ? 1 : 0;
        l.map_base = base;

        const int shift = l.tile_shift;
        const int tile = 1 << shift;
        // An unaligned view shows part of one more column: 16-pixel tiles at world_x = 20 need 17.
        int columns = (256 >> shift) + ((l.world_x & (tile - 1)) ? 1 : 0);
        columns = std::max(columns, l.capture_cols);
        // 32 is the stride of the capture arrays, so more columns would run into the next row.
        const int W = std::min(columns, 32);
        const int R = shift == 4 ? 16 : 29;
        const int H = shift == 4 ? 20 : 33;
        const int colmask = l.wide_map ? 63 : 31;
        const int tx = l.world_x >> shift, ty = l.world_y >> shift;
        const int sx = l.scroll_x >> shift, sy = l.scroll_y >> shift;

        uint16_t words[32 * 32] = {};
        uint8_t flags[32 * 32] = {};
        for (int r = 0; r < R; r++)
            for (int c = 0; c < W; c++) {
                // In a wide map the column runs on into the second screen: sx = 28 and c = 10 give
                // 38, column 6 there. A narrow map wraps to column 6 of the same screen.
                const int mc = (sx + c) & colmask;
                const uint32_t a =
                    ((mc > 31 && l.wide_map ? 1024 : 0) + (mc & 31) + 32 * ((sy + r) & 31) + base) & 0x7FFF;
                words[r * 32 + c] = ppu->vram[a];
            }
        // A plain layer writes the view to its world position every frame, so the map fills up as
        // the game scrolls.
        if (!keep_history) {
            for (int r = 0; r < R; r++)
                for (int c = 0; c < W; c++)
                    if (cell_in_range(int64_t{tx} + c, int64_t{ty} + r))
                        store_cell(l, cell_index(int64_t{tx} + c, int64_t{ty} + r), words[r * 32 + c]);
            continue;
        }
        for (int i = 0; i < 32 * 32; i++) flags[i] = empty_word(words[i]) ? 0 : 1;  // 0 beyond W × R
        // The profile cannot be null here, because keep_history already required it.
        retained_pass(l, *retain_profile(), words, flags, W, R, H);
    }
}
