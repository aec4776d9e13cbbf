// The widescreen world-tile shadow: tiles of the two scrolling layers that the console never
// drew, remembered from earlier VRAM writes and handed to the background renderer for the
// widened margins. Only the renderer's queries and the VRAM hook exist so far; until the shadow
// learns tiles no layer is active and every query answers as if it were absent.
#pragma once

#include <cstdint>

// ---- ws_shadow.cpp ----------------------------------------------------------------------
// Nonzero when the shadow supplies margin tiles for background layer 0 or 1.
int WsShadowLayerActive(int layer);
// The tilemap word to draw for the tile whose first drawn pixel lands on screen column x, at
// layer row y, fetched from tile-source word `map_addr` as `tile`.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint32_t map_addr, uint16_t tile);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);
int WsShadowWorldX(int layer);
// VRAM hook: word address and the full word now stored there.
void WsShadowOnVramWrite(uint16_t address, uint16_t word);
