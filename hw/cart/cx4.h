// The CX4 (HG51B S169): a coprocessor with 3 KiB of data RAM at $6000-$6BFF and registers at
// $7F40-$7FEF (with mirrors) that runs 16-bit programs out of a two-page cache filled from the
// cartridge ROM, and can take over the reset and interrupt vectors while it holds the bus.
#pragma once

#include <cstdint>

struct SnapshotStream;

// One program start by the main CPU.
struct Cx4RunEntry {
    uint32_t sequence;
    uint16_t pb;
    uint8_t pc;
    uint8_t pad;
    uint32_t cache_base;
};
static_assert(sizeof(Cx4RunEntry) == 12, "run-ring entries are 12 bytes");

constexpr int CX4_RUN_RING = 4096;
constexpr uint32_t CX4_SNAPSHOT_BYTES = 4337;

struct Cx4 {
    // ---- saved ----
    uint16_t program_cache[2][256];
    uint32_t data_rom[1024];  // 24-bit constants; rebuilt at load, not saved
    uint8_t data_ram[3072];
    uint16_t pb;  // program bank, 15 bits; a page is 512 bytes
    uint8_t pc;   // word within the page
    uint8_t n, z, c, v, i;
    uint32_t a;                                      // 24 bits
    uint16_t p;                                      // page register, 15 bits
    uint64_t mul;                                    // 48 bits
    uint32_t mdr, rom_buffer, ram_buffer, mar, dpr;  // 24 bits each
    uint32_t gpr[16];
    uint8_t lock, halt, irq_disable, rom_config;
    uint8_t vectors[32];
    uint8_t rom_wait, ram_wait;  // 3 bits each
    uint8_t suspend_enable, suspend_duration;
    uint8_t cache_enable, cache_page;
    uint8_t page_lock[2];
    uint32_t cache_address[2];  // bus address each page was loaded from
    uint32_t cache_base;
    uint16_t cache_pb;
    uint8_t cache_pc;
    uint8_t dma_enable;
    uint32_t dma_source, dma_target;
    uint16_t dma_length;
    uint8_t bus_enable, bus_reading, bus_writing, bus_pending;
    uint32_t bus_address;
    uint32_t stack[8];  // PB << 8 | PC

    // ---- the cartridge's buffers, not owned ----
    uint8_t* rom;
    uint32_t rom_size;
    uint8_t* ram;
    uint32_t ram_size;

    uint8_t irq_line;  // saved
    uint32_t data_rom_ready;
    uint64_t last_sync;  // saved through cx4_saveload_clock
    int64_t budget;      // saved: chip clocks still to run
    uint32_t remainder;  // saved
    uint32_t running;

    // ---- statistics ----
    Cx4RunEntry run_ring[CX4_RUN_RING];
    uint32_t run_ring_count;
    uint64_t instructions_executed;
    uint32_t rdrom_count;
    uint8_t rdrom_warned;
    uint8_t rdrom_bitmap[128];
    uint32_t rdrom_block_hits[4];
    uint32_t rdrom_lowest, rdrom_highest, rdrom_any;
};

// ---- cx4.cpp ------------------------------------------------------------------------------------
// A new record over the cartridge's ROM and SRAM; null when it cannot be created.
Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
// Runs the chip up to that master-clock time.
void cx4_sync(Cx4* cx4, uint64_t master_clock);
// The main CPU's window at $6000-$7FFF.
uint8_t cx4_read(Cx4* cx4, uint16_t addr);
void cx4_write(Cx4* cx4, uint16_t addr, uint8_t value);
// True while cache loading, DMA or a bus transfer is pending.
bool cx4_owns_bus(Cx4* cx4);
// What the main CPU reads at $FFC0-$FFFF of banks $00/$80 while the chip owns the bus.
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t addr);
// Non-zero while the chip raises its IRQ line.
int cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);
// Host pointer into data RAM for an address of its window, else null.
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t addr);
void cx4_saveload(Cx4* cx4, SnapshotStream* stream);
// The chip's 64-bit clock alone, for the execution-state stream.
void cx4_saveload_clock(Cx4* cx4, SnapshotStream* stream);
// Statistics for generated game code and diagnostics.
int cx4_locked(Cx4* cx4);
int cx4_firmware_loaded(Cx4* cx4);
uint64_t cx4_instructions_executed(Cx4* cx4);
uint32_t cx4_rdrom_hits(Cx4* cx4);
uint32_t cx4_rdrom_block_hits(Cx4* cx4, int block);
uint32_t cx4_rdrom_distinct(Cx4* cx4);
void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest);
uint32_t cx4_run_ring_count(Cx4* cx4);
// The newest min(count, capacity, 4096) program starts, oldest first; returns how many.
uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunEntry* out, uint32_t capacity);

// ---- cx4_data_rom.cpp -----------------------------------------------------------------------------
// Fills the 1,024 data-ROM constants from their closed forms.
void cx4_synthesize_data_rom(Cx4* cx4);
// Builds the data ROM and cross-checks it against a dump when one is found (a null path
// searches no ROM folder); 0 for a null record, else 1.
int cx4_load_firmware(Cx4* cx4, const char* rom_path);
// Compares the data ROM with a 3,072-byte dump and takes the dump's values on a difference;
// 0 when the file cannot be opened or is short.
int cx4_verify_against_file(Cx4* cx4, const char* path);
