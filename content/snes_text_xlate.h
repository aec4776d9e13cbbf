// Text translation as the PPU sees it: notice of VRAM writes so VRAM patches can be reapplied.
#pragma once

#include <cstdint>

// ---- snes_text_xlate.cpp ----------------------------------------------------------------
// Told of every VRAM data-port write ($2118/$2119) after the word is stored.
void snes_text_xlate_on_vram_write_c(uint16_t word_address);
// Installs the notice above as the PPU's VRAM write notice.
void snes_text_xlate_install_core_hooks(void);
