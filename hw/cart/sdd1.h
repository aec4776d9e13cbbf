// The S-DD1: four 1 MB ROM bank registers at $4800-$4807 and on-the-fly decompression of
// graphics read from ROM, either by a main-CPU DMA channel or by plain reads of a channel's
// source address. The cartridge routes the registers and banks $C0-$FF here; the machine's DMA
// engine calls the DMA services directly.
#pragma once

#include <cstdint>

struct SnapshotStream;

// Answer of the offset functions for an address the chip does not map.
constexpr uint32_t SDD1_UNMAPPED = 0xFFFFFFFFu;
// The block sdd1_saveload passes.
constexpr uint32_t SDD1_SNAPSHOT_BYTES = 118;

// One DMA channel's decompression as the DMA engine takes it.
struct Sdd1DmaChannel {
    uint8_t active;
    uint32_t sourceAddress;  // 24-bit, as armed
    uint32_t streamAddress;  // 24-bit, after the last compressed byte read
    uint32_t remaining;      // bytes the DMA will still take, at most 65,536
    uint8_t bufferValid;
    // Not saved as such: the snapshot carries `position` so a transfer caught halfway is
    // decoded again from its source and resumed at the same byte.
    uint8_t* buffer;
    uint32_t bufferSize;
    uint32_t position;
};

// One DMA channel's decompression through plain bus reads of its source address.
struct Sdd1CpuReadChannel {
    uint32_t shadowAddress;  // 24-bit, from $43x2-$43x4
    uint16_t shadowSize;     // from $43x5-$43x6, 0 meaning 65,536
    uint8_t armed;
    uint8_t* buffer;
    uint32_t bufferSize;
    uint32_t position;
};

struct Sdd1 {
    uint8_t enable;   // $4800: bit n allows decompression on channel n
    uint8_t trigger;  // $4801: bit n arms channel n; cleared when its stream ends
    uint8_t bank[4];  // $4804-$4807, each & $8F
    Sdd1DmaChannel dma[8];
    Sdd1CpuReadChannel cpuRead[8];
    uint8_t* rom;  // the cartridge's, not owned
    uint32_t romSize;
};

// ---- sdd1.cpp: life cycle and the cartridge's windows -----------------------------------
// A new record over the cartridge's ROM (SRAM is not used); null when it cannot be created.
Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
// The chip keeps no time of its own.
void sdd1_sync(Sdd1* sdd1, uint64_t master_clock);
// Registers by addr & $F: 0 enable, 1 trigger, 4-7 the bank registers; 0 elsewhere.
uint8_t sdd1_read(Sdd1* sdd1, uint16_t addr);
void sdd1_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
// ROM offset of a bank $C0-$FF address through the bank registers, or SDD1_UNMAPPED.
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24);
// The ROM byte there; 0 outside the ROM.
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24);
// ROM offset of an address in the LoROM area (banks $00-$BF), or SDD1_UNMAPPED.
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t addr);
// True, with the next decompressed byte, when the address is an armed channel's source.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out);
// SDD1_SNAPSHOT_BYTES: the registers and the eight DMA channel records.
void sdd1_saveload(Sdd1* sdd1, SnapshotStream* stream);

// ---- sdd1.cpp: the general-DMA services ---------------------------------------------------
// Shadows a write of $43x2-$43x6; other addresses are ignored.
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
// Arms decompression of a channel's transfer when the chip enables it (size 0 is 65,536).
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source24, uint16_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);

// ---- sdd1_decoder.cpp: the decompressor and its entry points for generated code -----------
// Decodes `length` bytes (0 meaning 65,536) of the stream in `input`, whose first byte is the
// header, into `output`. Reads past `input_size` see 0: a stream never reaches past its buffer.
void sdd1_decompress(uint8_t* output, const uint8_t* input, uint32_t input_size, uint32_t length);
// Decodes from a bank $C0-$FF address through the bank registers; produces min(length,
// capacity) bytes, at most 65,535, and returns how many (0 for a null or zero argument or no ROM).
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t address24, uint32_t length, uint8_t* output,
                                uint32_t capacity);
// The same from a copy of the ROM taken at the address's offset; 0 when the address is not
// mapped or the copy cannot be made.
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address24, uint32_t length, uint8_t* output,
                              uint32_t capacity);

// Decoding through a byte source: the chip's bank mapping, a memory buffer, a ROM copy.
typedef uint8_t (*Sdd1FetchFunc)(void* context, uint32_t address24);
// Decodes `length` bytes (1..65,536) from the header at `address24` into `output`; returns the
// address after the last compressed byte read.
uint32_t sdd1_decode(Sdd1FetchFunc fetch, void* context, uint32_t address24, uint8_t* output,
                     uint32_t length);
