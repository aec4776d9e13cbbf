// The DSP-1: an NEC uPD77C25 signal processor that the game talks to through a data and a
// status register. With the user's firmware dump it runs instruction by instruction against the
// master clock; without one its commands are computed by dsp1_hle.cpp.
#pragma once

#include <cstdint>

#include "hw/cart/dsp1_hle.h"

struct SnapshotStream;

// Flags of one accumulator.
struct Dsp1Flags {
    uint8_t ov0, ov1, z, c, s0, s1;
};

// One data-register access, kept for the report printed when the command emulation stops.
struct Dsp1Access {
    uint64_t master;
    uint8_t value;
    uint8_t write;
    uint8_t status;
    uint8_t phase;
    uint8_t command;
    uint8_t input_byte;
    uint8_t output_byte;
};

constexpr int DSP1_ACCESS_RING = 32;
constexpr uint32_t DSP1_SNAPSHOT_BYTES = 716;

struct Dsp1 {
    // ---- saved ----
    uint16_t dataRam[256];
    uint16_t stack[16];
    uint16_t pc;  // 11 bits
    uint16_t rp;  // 10 bits
    uint16_t dp;  // 8 bits
    uint8_t sp;   // 4-bit stack index
    uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;
    // Status register bits.
    uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
    uint8_t siack, soack;  // serial acknowledges, only tested by jumps
    Dsp1Flags flagsA, flagsB;
    int64_t pendingCycles;
    uint32_t fraction;  // remainder of the master-to-DSP clock conversion
    Dsp1Hle hle;

    // ---- not saved ----
    uint32_t programRom[2048];  // 24-bit words
    uint16_t dataRom[1024];
    uint64_t lastSync;
    uint8_t firmwareLoaded;
    uint8_t hleActive;
    uint8_t syncing;       // re-entry guard
    uint8_t clockUnknown;  // the next sync only notes the time
    uint8_t missingWarned;
    uint64_t instructionsExecuted;
    uint64_t hostReads;
    uint64_t hostWrites;
    uint64_t commandCount[256];
    // Timing trace.
    uint64_t traceStageStart;
    uint8_t traceCommand;
    uint16_t traceStage;
    uint16_t traceInputs[7];
    uint8_t traceInputCount;
    // Data-register accesses, newest at (accessHead - 1) & 31.
    Dsp1Access accesses[DSP1_ACCESS_RING];
    uint32_t accessHead;
    uint32_t accessCount;
};

// Told once, in plain words, when the command emulation stops for good; the host shows it.
typedef void (*Dsp1MessageHook)(const char* message);

// ---- dsp1.cpp -------------------------------------------------------------------------------
// A new record; null when it cannot be created.
Dsp1* dsp1_create(void);
void dsp1_destroy(Dsp1* dsp1);
void dsp1_reset(Dsp1* dsp1);
// Looks for the firmware dump, beside `rom_path` too when one is given; 1 when it was loaded,
// 0 when the chip switched to the command emulation.
int dsp1_load_firmware(Dsp1* dsp1, const char* rom_path);
// Runs the chip up to that master-clock time.
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock);
// Register 0 is the data register, 1 the status register.
uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg);
void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value);
void dsp1_saveload(Dsp1* dsp1, SnapshotStream* stream);
// Byte access to data RAM: word (address >> 1) & $FF, odd addresses the high byte.
uint8_t dsp1_read_data_ram(Dsp1* dsp1, uint16_t address);
void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value);
int dsp1_firmware_loaded(Dsp1* dsp1);
int dsp1_hle_active(Dsp1* dsp1);
int dsp1_hle_failed(Dsp1* dsp1);
int dsp1_hle_failed_command(Dsp1* dsp1);
uint64_t dsp1_instructions_executed(Dsp1* dsp1);
uint64_t dsp1_host_reads(Dsp1* dsp1);
uint64_t dsp1_host_writes(Dsp1* dsp1);
uint64_t dsp1_command_count(Dsp1* dsp1, uint8_t command);
// Process-wide; null sends the message to standard error only.
void dsp1_set_message_hook(Dsp1MessageHook hook);
// Called by the command emulation when it stops: prints the access ring and tells the user.
void dsp1_report_stop(Dsp1* dsp1, uint8_t command);
// The status register's high byte as the host reads it.
uint8_t dsp1_status_byte(const Dsp1* dsp1);
