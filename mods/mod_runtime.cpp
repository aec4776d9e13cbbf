#include "mods/mod_runtime.h"

#include "core/rtl_services.h"
#include "mods/mod_registry.h"

// Both walks go by index with the length taken at the start: a callback may register another
// one, which grows the list (and may move it) and first runs on the next walk.
void snes_mod_runtime_frame_tick_c(void) {
    const std::vector<SnesModCallbackFn>& callbacks = Pellory::plugin_registry().frame_callbacks;
    const size_t count = callbacks.size();
    for (size_t i = 0; i < count && i < callbacks.size(); i++) {
        if (callbacks[i]) callbacks[i]();
    }
}

int snes_mod_runtime_filter_apu_write_c(uint16_t port, uint8_t value) {
    const std::vector<SnesModApuWriteFn>& filters = Pellory::plugin_registry().apu_write_filters;
    const size_t count = filters.size();
    for (size_t i = 0; i < count && i < filters.size(); i++) {
        if (filters[i] && filters[i](port, value)) return 1;
    }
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

void Pellory::clear_synthetic_sram_request() {
    s_synthetic_sram_size = 0;
}

uint32_t snes_mod_runtime_synthetic_sram_size_c(void) {
    return s_synthetic_sram_size;
}

void snes_mod_runtime_install_core_hooks(void) {
    rtl_services_set_mod_runtime(snes_mod_runtime_frame_tick_c, snes_mod_runtime_filter_apu_write_c,
                                 snes_mod_runtime_synthetic_sram_size_c);
}
