#include "content/mod_audio.h"

#include <atomic>

#include "runtime/rtl_services.h"

static std::atomic<uint32_t> s_reset_generation{0};

void snes_mod_audio_stop_all(void) {
    RtlApuLock();
    s_reset_generation.fetch_add(1, std::memory_order_relaxed);
    RtlApuUnlock();
}

uint32_t snes_mod_audio_reset_generation(void) {
    return s_reset_generation.load(std::memory_order_relaxed);
}

// No mod voices can be started in this build, so there is nothing to add.
void snes_mod_audio_mix(int16_t*, int, int, int) {}

void snes_mod_audio_install_core_hooks(void) {
    rtl_services_set_mod_audio(snes_mod_audio_mix, snes_mod_audio_stop_all);
}
