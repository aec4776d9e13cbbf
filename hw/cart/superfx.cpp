#include "hw/cart/superfx.h"

// No SuperFX is modelled in this build: creation reports that, and every read of its window,
// ROM and RAM answers 0.
SuperFx* superfx_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
    return nullptr;
}

void superfx_destroy(SuperFx*) {}

void superfx_reset(SuperFx*) {}

void superfx_sync(SuperFx*, uint64_t) {}

uint8_t superfx_cpu_read_io(SuperFx*, uint16_t) {
    return 0;
}

void superfx_cpu_write_io(SuperFx*, uint16_t, uint8_t) {}

uint8_t superfx_cpu_read_rom(SuperFx*, uint32_t, uint8_t) {
    return 0;
}

uint8_t superfx_cpu_read_ram(SuperFx*, uint32_t, uint8_t) {
    return 0;
}

void superfx_cpu_write_ram(SuperFx*, uint32_t, uint8_t) {}

void superfx_saveload(SuperFx*, SnapshotStream*) {}
