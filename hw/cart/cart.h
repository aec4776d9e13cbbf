// The cartridge: board type, ROM, SRAM and coprocessor slots, and the verbs the machine calls.
#pragma once

#include <cstdint>

struct Snes;
struct SnapshotStream;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

// Board type; a value above CART_SDD1 is treated as no board.
enum CartType : uint8_t {
    CART_NONE = 0,
    CART_LOROM = 1,
    CART_HIROM = 2,
    CART_SUPERFX = 3,
    CART_CX4 = 4,
    CART_DSP1_LOROM = 5,
    CART_DSP1_HIROM = 6,
    CART_SA1 = 7,
    CART_SDD1 = 8,
};

struct Cart {
    Snes* snes;  // owner, not owned
    uint8_t type;
    uint8_t* rom;
    uint32_t romSize;
    uint32_t romOriginalSize;
    uint8_t* ram;  // SRAM or null
    uint32_t ramSize;
    uint64_t* masterClockSource;  // null reads as time 0
    uint32_t lastCpuBusAddress;
    SuperFx* superfx;
    Cx4* cx4;
    Dsp1* dsp1;
    Sa1* sa1;
    Sdd1* sdd1;
};

// ---- cart.cpp ----------------------------------------------------------------------------
Cart* cart_init(Snes* machine);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
void cart_saveload(Cart* cart, SnapshotStream* stream);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t addr);
void cart_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value);
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t addr);
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t addr);
void cart_sync_coprocessors(Cart* cart, uint64_t master_clock);

// ---- cart.cpp: the S-DD1's general-DMA services ------------------------------------------
uint8_t sdd1_read(Sdd1* sdd1, uint8_t reg);
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source24, uint16_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
