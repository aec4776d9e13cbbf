#include "content/snes_text_xlate.h"

// Text translation is disabled in this build: VRAM writes need no patches reapplied.
void snes_text_xlate_on_vram_write_c(uint16_t) {}
