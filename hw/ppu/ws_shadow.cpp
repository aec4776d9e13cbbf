#include "hw/ppu/ws_shadow.h"

// Nothing is learnt yet, so no layer is ever active and the margins draw from the tilemap.

int WsShadowLayerActive(int /*layer*/) {
    return 0;
}

uint16_t WsShadowTile(int /*layer*/, int /*x*/, int /*y*/, int /*hscroll*/, uint32_t /*map_addr*/,
                      uint16_t tile) {
    return tile;
}

int WsShadowScrollY(int /*layer*/) {
    return 0;
}

int WsShadowPresentWorldY(int /*layer*/) {
    return 0;
}

int WsShadowWorldX(int /*layer*/) {
    return 0;
}

void WsShadowOnVramWrite(uint16_t /*address*/, uint16_t /*word*/) {}
