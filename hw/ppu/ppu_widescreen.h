// How generated game code widens the picture past the console's 256 columns and what it draws
// into overlay surfaces: every call validates its arguments and stores them in the Ppu for the
// renderers. Layer n is BG n + 1 (0-3); a band is the lines [first, end). An out-of-range layer
// or slot makes a call do nothing (and answer 0 where it answers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/ppu/ppu.h"

// ---- ppu_widescreen.cpp: side space and HUD ---------------------------------------------
// E = min(n, 272) extra columns each side, all of them shown; clears the layer masks, every band
// table, the viewport insets and the window expansion. The host calls it before every frame.
void PpuSetExtraSpace(Ppu* ppu, int n);
// As PpuSetExtraSpace, but no side is shown until PpuSetExtraSideSpace says so.
void PpuSetExtraSpaceCentered(Ppu* ppu, int n);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge);
// PELLORY_WS_EXTRA: -1 when unset or empty, else its value lowered to 272.
int PpuWsExtraOverride();
// Lines 1 to line - 1 are HUD lines when 0 < x_first < x_end; returns the new hud_split.
uint8_t PpuSetWidescreenHudSplit(Ppu* ppu, int line, int x_first, int x_end);
uint8_t PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamBand(Ppu* ppu, int line, int x_first, int x_end);
void PpuSetWsHudOamShift(Ppu* ppu, int n);
void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count);
void PpuSetWidescreenBg3Widen(Ppu* ppu, int line);
// mask: two words, bit i of the pair for OAM entry i; null switches the hints off.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint64_t* mask);
void PpuWsSetOamRightHints(Ppu* ppu, const uint64_t* mask);

// ---- ppu_widescreen.cpp: layer policy settings ------------------------------------------
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask);
void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask);
void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, int mask, int mode);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int first, int end);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int first, int end, int a0, int a1);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int a0, int a1);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int first, int end, uint16_t x0, uint16_t x1);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, uint16_t x0,
                                              uint16_t x1);
// Stored only when 1-8 segments with ascending, non-overlapping destinations and sources inside
// the console columns are given; otherwise the slot is cleared.
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int first, int end,
                                      const PpuElasticSegment* segments, int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int first, int end,
                                          const PpuElasticSegment* segments, int count);
// Stretches [a, b) over the left side space and [c, d) over the right; 1 when stored.
int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int first, int end, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d);

// ---- ppu_widescreen.cpp: captures, enhancer, overlays and extra objects -----------------
int PpuSetMode2LayerCapture(Ppu* ppu, int layer);
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu);
int PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer fn, void* user);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
// The surface must hold 224 rows of `pitch` bytes (1,024-3,200, a multiple of 4); null unbinds.
int PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch);
// x, w in console columns, y, h in output rows; flags bit 0 cuts the captured part from the
// picture. 1 when a non-empty rectangle was stored.
int PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int w, int h, int flags);
int PpuSetOverlayOamRange(Ppu* ppu, int first, int count);
int PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* list, uint64_t count);

// ---- ppu_m7hd.cpp: the Mode 7 HD surface ------------------------------------------------
// width 256-800 and even, height 1-240 console lines, scale 1-4; the surface holds height ×
// scale rows of pitch bytes within size_bytes. Null pixels unbinds. 1 when done; a refusal keeps
// the previous binding.
int PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, uint64_t size_bytes, uint64_t pitch_bytes,
                          uint32_t width, uint32_t height, uint32_t scale);
