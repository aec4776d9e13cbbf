#include "content/snes_text_xlate.h"

#include "hw/ppu/ppu.h"

// Text translation is disabled in this build: VRAM writes need no patches reapplied.
void snes_text_xlate_on_vram_write_c(uint16_t) {}

void snes_text_xlate_install_core_hooks(void) {
    ppu_set_vram_write_notice_hook(snes_text_xlate_on_vram_write_c);
}
