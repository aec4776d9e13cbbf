#include "mods/mod_runtime.h"

#include "runtime/rtl_services.h"

// No mod plugins are registered in this build: there is nothing to tick and nothing that
// could swallow a port write.
void snes_mod_runtime_frame_tick_c(void) {}

int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) {
    return 0;
}

static uint32_t s_synthetic_sram_size;

int snes_mod_request_synthetic_sram_c(uint32_t size) {
    const bool power_of_two = size != 0 && (size & (size - 1)) == 0;
    if (!power_of_two || size < 1024 || size > 131072) return 0;
    if (s_synthetic_sram_size != 0) return s_synthetic_sram_size == size ? 1 : 0;
    s_synthetic_sram_size = size;
    return 1;
}

uint32_t snes_mod_runtime_synthetic_sram_size_c(void) {
    return s_synthetic_sram_size;
}

void snes_mod_runtime_install_core_hooks(void) {
    rtl_services_set_mod_runtime(snes_mod_runtime_frame_tick_c, snes_mod_runtime_filter_apu_write_c,
                                 snes_mod_runtime_synthetic_sram_size_c);
}
