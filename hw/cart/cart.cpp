#include "hw/cart/cart.h"

#include <cstdlib>

#include "runtime/snapshot_stream.h"
#include "runtime/snes.h"

Cart* cart_init(Snes* machine) {
    Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
    if (!cart) return nullptr;
    cart->snes = machine;
    cart->masterClockSource = machine ? &machine->clock : nullptr;
    return cart;
}

void cart_free(Cart* cart) {
    if (!cart) return;
    std::free(cart->rom);
    std::free(cart->ram);
    std::free(cart);
}

// No board of this build carries a coprocessor yet, so there is nothing to reset or run.
void cart_reset(Cart*) {}

void cart_sync_coprocessors(Cart*, uint64_t) {}

void cart_saveload(Cart* cart, SnapshotStream* stream) {
    if (cart->ram && cart->ramSize) snapshot_stream_bytes(stream, cart->ram, cart->ramSize);
}

// Nothing is mapped until a board decoder exists.
uint8_t cart_read(Cart*, uint8_t, uint16_t) {
    return 0;
}

void cart_write(Cart*, uint8_t, uint16_t, uint8_t) {}

void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t addr) {
    if (cart) cart->lastCpuBusAddress = static_cast<uint32_t>(bank) << 16 | addr;
}

uint8_t* cart_getRomPtr(Cart*, uint8_t, uint16_t) {
    return nullptr;
}

// The S-DD1 slot is never filled yet: its DMA services report nothing armed.
uint8_t sdd1_read(Sdd1*, uint8_t) {
    return 0;
}

void sdd1_dma_channel_write(Sdd1*, uint16_t, uint8_t) {}

void sdd1_dma_init(Sdd1*, int, uint32_t, uint16_t) {}

bool sdd1_dma_active(Sdd1*, int) {
    return false;
}

uint8_t sdd1_dma_get_byte(Sdd1*, int) {
    return 0;
}
