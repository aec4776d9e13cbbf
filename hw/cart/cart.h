// The cartridge: board type, ROM and SRAM copies, the board's memory map and its one
// coprocessor slot; and the loader that scores a ROM image's internal header to find the board.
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

// The smallest image the loader takes, and the most ROM any board's map reaches (the S-DD1's
// sixteen 1 MiB banks); a larger image could never be read whole.
constexpr uint32_t CART_ROM_MIN_BYTES = 0x8000;
constexpr uint32_t CART_ROM_MAX_BYTES = 16u << 20;

// The largest battery RAM a real board carries; header sizes above it are brought down to it.
constexpr uint32_t CART_SRAM_MAX = 0x40000;

// Zero bytes kept behind the ROM copy: generated code reads 16-bit values through pointers
// into the ROM, and one at the last byte must stay inside the allocation.
constexpr uint32_t CART_ROM_GUARD_BYTES = 16;

struct Cart {
    Snes* snes;  // owner, not owned
    uint8_t type;
    uint8_t* rom;  // mirrored to a power of two by the loader
    uint32_t romSize;
    uint32_t romOriginalSize;     // as loaded: copier header dropped, before mirroring
    uint8_t* ram;                 // SRAM or null
    uint32_t ramSize;             // 0 or a power of two
    uint64_t* masterClockSource;  // null reads as time 0
    uint32_t lastCpuBusAddress;
    // Set while one of the chip pointers below is, so the per-instruction sync of a board
    // without a chip is a single test. Only create_chip and destroy_chips change either.
    bool hasChip;
    // At most one chip; each keeps `rom` and `ram` by pointer, so it goes before they do.
    SuperFx* superfx;
    Cx4* cx4;
    Dsp1* dsp1;
    Sa1* sa1;
    Sdd1* sdd1;
};

// ---- cart.cpp ----------------------------------------------------------------------------
// Bound to `machine`, which gives its master clock through cart_set_master_clock_source.
Cart* cart_init(Snes* machine);
void cart_free(Cart* cart);
// Replaces type, ROM, SRAM (zero-filled) and chip. False, with the cartridge as it was, when
// the sizes are negative or the ROM or SRAM copy cannot be allocated.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, int rom_size, int sram_size);
void cart_reset(Cart* cart);
void cart_saveload(Cart* cart, SnapshotStream* stream);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t addr);
void cart_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value);
inline void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t addr) {
    if (cart) cart->lastCpuBusAddress = static_cast<uint32_t>(bank) << 16 | addr;
}
void cart_set_master_clock_source(Cart* cart, uint64_t* source);
// Host pointer to the ROM byte behind a CPU address, null where the address is not plain ROM.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t addr);
void cart_sync_chip(Cart* cart, uint64_t master_clock);
// Brings the board's chip, if any, up to `master_clock`.
inline void cart_sync_coprocessors(Cart* cart, uint64_t master_clock) {
    if (cart && cart->hasChip) cart_sync_chip(cart, master_clock);
}
// Process-wide: the ROM file's path (null or "" for none), given by the host before the ROM is
// loaded; the CX4 and DSP-1 look for their dumps in its folder.
void cart_set_rom_path(const char* path);
// That path, or null when none was given.
const char* cart_rom_path(void);

// One parsed header candidate of a ROM image.
struct CartHeader {
    uint8_t headerVersion;  // 3 extended (maker $33), 2 when the title's last byte is 0, else 1
    char name[22];          // 21 title bytes, unprintable ones as '.'
    uint8_t speed;          // map mode, high nibble
    uint8_t mapType;        // map mode, low nibble
    uint8_t coprocessor;    // cartridge type, high nibble
    uint8_t chips;          // cartridge type, low nibble
    uint32_t ramSize;       // 1024 << RAM-size byte (0 when that overflows 32 bits)
    uint8_t region;
    uint8_t maker;
    uint16_t checksumComplement;
    uint16_t checksum;
    uint32_t exRamSize;     // extended header only
    uint8_t exCoprocessor;  // custom-chip sub-type, extended header or version 2
    int16_t score;
    uint8_t cartType;  // CART_LOROM or CART_HIROM by place, until the board decision
};

// ---- cart_header.cpp ---------------------------------------------------------------------
// Parses and scores the header candidate at `location` (the title's offset in the file).
void readHeader(const uint8_t* data, int length, int location, CartHeader* header);
// Loads a whole ROM file image into the cartridge with `synthetic_sram` as the SRAM size for
// boards whose header gives none; false (after printing why) leaves the cartridge untouched.
bool cart_load_image(Cart* cart, const uint8_t* data, int length, uint32_t synthetic_sram);
// The SRAM size, in bytes, that cart_load_image gives the cartridge of this image, found from its
// header without loading it and without a message; false for an image it refuses.
bool cart_image_sram_size(const uint8_t* data, int length, uint32_t synthetic_sram, uint32_t* sram_size);
