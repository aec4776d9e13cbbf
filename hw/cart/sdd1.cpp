#include "hw/cart/sdd1.h"

// No S-DD1 is modelled in this build: creation reports that, the registers read 0, nothing is
// mapped through the bank registers and no DMA channel is ever armed.
Sdd1* sdd1_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
    return nullptr;
}

void sdd1_destroy(Sdd1*) {}

void sdd1_reset(Sdd1*) {}

void sdd1_sync(Sdd1*, uint64_t) {}

uint8_t sdd1_read(Sdd1*, uint16_t) {
    return 0;
}

void sdd1_write(Sdd1*, uint16_t, uint8_t) {}

uint32_t sdd1_mmc_offset(Sdd1*, uint32_t) {
    return SDD1_UNMAPPED;
}

uint8_t sdd1_mmc_read(Sdd1*, uint32_t) {
    return 0;
}

uint32_t sdd1_lorom_window_offset(Sdd1*, uint8_t, uint16_t) {
    return SDD1_UNMAPPED;
}

bool sdd1_cpu_read(Sdd1*, uint32_t, uint8_t*) {
    return false;
}

void sdd1_saveload(Sdd1*, SnapshotStream*) {}

void sdd1_dma_channel_write(Sdd1*, uint16_t, uint8_t) {}

void sdd1_dma_init(Sdd1*, int, uint32_t, uint16_t) {}

bool sdd1_dma_active(Sdd1*, int) {
    return false;
}

uint8_t sdd1_dma_get_byte(Sdd1*, int) {
    return 0;
}
