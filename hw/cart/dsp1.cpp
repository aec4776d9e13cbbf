#include "hw/cart/dsp1.h"

// No DSP-1 is modelled in this build: creation reports that, no firmware is ever loaded and
// both registers read 0.
Dsp1* dsp1_create(void) {
    return nullptr;
}

void dsp1_destroy(Dsp1*) {}

void dsp1_reset(Dsp1*) {}

int dsp1_load_firmware(Dsp1*, const char*) {
    return 0;
}

void dsp1_sync(Dsp1*, uint64_t) {}

uint8_t dsp1_read(Dsp1*, uint8_t) {
    return 0;
}

void dsp1_write(Dsp1*, uint8_t, uint8_t) {}

void dsp1_saveload(Dsp1*, SnapshotStream*) {}
