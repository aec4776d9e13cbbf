// Register and memory access for generated code: host pointers into ROM and work RAM, byte and
// word access to the I/O window $2000-$5FFF routed to the chip that owns each address, the
// forwarders into the machine's CPU registers, native mode at reset, and the simple per-line
// HDMA of the generic frame driver.
#pragma once

#include <cstdint>

#include "hw/cart/cart.h"

struct DmaChannel;

extern "C" {

// Set at the first pointer request outside the cartridge; from then on such requests return
// the ROM image start without further checks.
extern uint8_t g_fail;
// MEMSEL ($420D) bit 0, the FastROM select.
extern uint8_t g_memsel;
// Last value written to HDMAEN ($420C).
extern uint8_t g_pellory_last_hdmaen;
// The ROM image as loaded; set by the start-up code.
extern uint8_t* g_rom;

// Bytes kept zeroed behind the cartridge's ROM copy (see CART_ROM_GUARD_BYTES).
constexpr uint32_t ROM_GUARD_BYTES = CART_ROM_GUARD_BYTES;

struct SimpleHdmaState {
    const uint8_t* table;     // null while the channel is idle
    const uint8_t* indirect;  // indirect-mode data pointer
    uint8_t line_counter;     // bit 7 repeat, bits 0-6 lines left
    uint8_t control;          // bit 6 indirect, bits 0-2 transfer mode
    uint8_t b_addr;
    uint8_t indirect_bank;
};

// ---- vantrel_hw.cpp: pointers --------------------------------------------------------------
// Never null: an address outside the cartridge gives the ROM image start.
uint8_t* RomPtr(uint32_t addr24);
uint8_t* SnesRomPtr(uint32_t addr24);
uint8_t* IndirPtrDB(uint8_t dp, uint16_t offset);
uint8_t* IndirPtr_Slow(const uint8_t* long_pointer, uint16_t offset);

// ---- vantrel_hw.cpp: I/O window ---------------------------------------------------------------
uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus);
uint8_t ReadReg(uint16_t addr);
uint16_t ReadRegWord(uint16_t addr);
void WriteReg(uint16_t addr, uint8_t value);
void WriteRegWord(uint16_t addr, uint16_t value);
uint8_t vantrel_read_internal_reg(uint16_t addr);
void vantrel_write_internal_reg(uint16_t addr, uint8_t value);
void SnesEnterNativeMode(void);

// ---- vantrel_hw.cpp: simple HDMA ----------------------------------------------------------------
void SimpleHdma_Init(SimpleHdmaState* state, const DmaChannel* channel);
void SimpleHdma_DoLine(SimpleHdmaState* state);

}  // extern "C"
