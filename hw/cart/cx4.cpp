#include "hw/cart/cx4.h"

// No CX4 is modelled in this build: creation reports that, its window reads 0, it never owns
// the bus and never raises its IRQ line.
Cx4* cx4_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
    return nullptr;
}

void cx4_destroy(Cx4*) {}

void cx4_reset(Cx4*) {}

int cx4_load_firmware(Cx4*, const char*) {
    return 0;
}

void cx4_sync(Cx4*, uint64_t) {}

uint8_t cx4_read(Cx4*, uint16_t) {
    return 0;
}

void cx4_write(Cx4*, uint16_t, uint8_t) {}

bool cx4_owns_bus(Cx4*) {
    return false;
}

uint8_t cx4_read_vector_override(Cx4*, uint16_t) {
    return 0;
}

int cx4_irq_pending(Cx4*) {
    return 0;
}

uint8_t* cx4_ram_ptr(Cx4*, uint16_t) {
    return nullptr;
}

void cx4_saveload(Cx4*, SnapshotStream*) {}

void cx4_saveload_clock(Cx4*, SnapshotStream*) {}
