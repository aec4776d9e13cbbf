#include "runtime/tier2_capture.h"

// Capture never becomes active in this build: the default is only kept for the settings
// resolution that arrives with the capture itself, and the recording entry points have no
// tables to fill.
static bool s_game_default = false;

int g_tier2_capture_active = 0;

void tier2_capture_set_default_enabled(bool on) {
    s_game_default = on;
}

void Tier2CoverageTick(void) {}

int tier2_discover(uint32_t, uint32_t, uint8_t, uint8_t, int) {
    return -1;
}

void tier2_record(uint32_t, uint32_t, uint8_t, uint8_t, int) {}

void tier2_capture_cpu_instruction(int, uint32_t, uint8_t, uint8_t, uint32_t) {}

void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
    tier2_capture_cpu_instruction(0, pc, mx, emulation, cycles);
}
