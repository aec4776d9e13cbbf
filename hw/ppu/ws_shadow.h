// The widescreen world-tile shadow: for BG1 (layer 0) and BG2 (layer 1), a map of tilemap
// words by world cell (4096 × 512 cells), learned from the game's VRAM writes and from the
// tilemap visible each frame, that supplies the words of the margin tiles the console never
// drew. Where it knows nothing it can fold the visible row onto its repeat period, show a blank
// tile, or leave the console's word. Generated game code states each layer's world position
// every frame and then runs the frame pass; a layer not stated since the last pass is inactive.
//
// A layer's buffers (6.5 MiB: words, two bit maps and write stamps) are allocated on its first
// WsShadowSetWorld and kept for the process. Every call takes the layer first and ignores layers
// other than 0 and 1 (queries answer 0). Emulation thread only.
#pragma once

#include <cstdint>

struct Ppu;

// Twelve counters per layer, never reset. Left: the renderer asked for x < 0.
struct WsShadowMarginStats {
    uint64_t left_hits, left_misses;
    uint64_t right_hits, right_misses;
    uint64_t prefills_unknown, prefills_replaced;
    uint64_t left_folds, right_folds;
    uint64_t left_blanks, right_blanks;
    uint64_t left_fallthroughs, right_fallthroughs;
};

constexpr uint32_t WS_SHADOW_WORLD_COLS = 4096;
constexpr uint32_t WS_SHADOW_WORLD_ROWS = 512;
constexpr uint64_t WS_SHADOW_CELLS = uint64_t{WS_SHADOW_WORLD_COLS} * WS_SHADOW_WORLD_ROWS;
// Bytes of one layer's buffers: 4 MiB words, 2 MiB stamps, 256 KiB for each of two bit maps.
constexpr uint64_t WS_SHADOW_LAYER_BYTES = WS_SHADOW_CELLS * 2 + WS_SHADOW_CELLS + WS_SHADOW_CELLS / 8 * 2;
static_assert(WS_SHADOW_LAYER_BYTES == 6815744, "6.5 MiB per layer");

// ---- ws_shadow.cpp: settings ------------------------------------------------------------
// World position in pixels of the screen's left and top edge (also taken as the scroll).
void WsShadowSetWorld(int layer, int32_t x, int32_t y);
void WsShadowSetScroll(int layer, int32_t x, int32_t y);
// Margin tiles unknown to the map fold onto the visible tilemap row's repeat period.
void WsShadowSetPeriodicFold(int layer);
// A word below 0x10000 is shown for unknown cells; larger values switch that off.
void WsShadowSetBlankTile(int layer, uint32_t tile);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int32_t n);
void WsShadowSetWestKeep(int layer, int32_t n);
void WsShadowSetEastKeep(int layer, int32_t n);
void WsShadowSetRejectEastEcho(int layer, int on);
// A game write protects its cell from WsShadowForceTile for this many frames (0-250; 0 off).
void WsShadowSetRespectGameWrites(int layer, int32_t frames);
// Kept for callers; they do nothing.
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);

// ---- ws_shadow.cpp: tile edits (cell x 0-4095, y 0-511) ----------------------------------
void WsShadowPrefillTile(int layer, uint32_t x, uint32_t y, uint16_t tile);
void WsShadowForceTile(int layer, uint32_t x, uint32_t y, uint16_t tile);
void WsShadowForceWestViewportTile(int layer, uint32_t x, uint32_t y, uint16_t tile);
void WsShadowPrefillWestViewportTile(int layer, uint32_t x, uint32_t y, uint16_t tile);
void WsShadowInvalidateTile(int layer, uint32_t x, uint32_t y);
// Both layers forget what they learned and their activation; buffers, positions and options stay.
void WsShadowReset();

// ---- ws_shadow.cpp: queries -------------------------------------------------------------
int WsShadowLookupWorldTile(int layer, uint32_t x, uint32_t y, uint16_t* out);
// 0 unknown, 1 written by the game, 2 prefilled.
int WsShadowDebugCell(int layer, uint32_t x, uint32_t y, uint16_t* out);
void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out);
int32_t WsShadowWorldX(int layer);
int32_t WsShadowWorldY(int layer);
int32_t WsShadowScrollX(int layer);
int32_t WsShadowScrollY(int layer);
// The row origin the renderer's 16x16 margin pixels use: the scroll in retained mode, else the
// world position.
int32_t WsShadowPresentWorldY(int layer);
// Nonzero when the shadow supplies margin tiles for the layer this frame.
int WsShadowLayerActive(int layer);
// The word to draw for the tile whose first drawn pixel lands on screen column x (negative in
// the left margin), at layer row y, with the layer's horizontal scroll, fetched from VRAM word
// `map_addr` as `tile`.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint32_t map_addr, uint16_t tile);
// Width in pixels of the layer's shadow tiles: WsShadowTile returns `tile` itself for a tile that
// starts on column x with 0 <= x and x + width <= 256, so a renderer may skip the call there.
int WsShadowTileWidth(int layer);

// ---- ws_shadow.cpp: the PPU's side ------------------------------------------------------
// VRAM hook: word address and the full word now stored there. Allocates nothing.
void WsShadowOnVramWrite(uint16_t address, uint16_t word);
// Frame pass over both layers: activation, geometry from bgmode and bgsc, and the capture of the
// visible tilemap.
void WsShadowFrame(const Ppu* ppu);
