// The SA-1: a second 65816 on the cartridge with 2 KB of I-RAM, the cartridge SRAM as BW-RAM
// (with a packed-pixel bitmap view), four 1 MB ROM windows, a register file shared with the main
// CPU, a multiplier/divider/accumulator, a variable-length bit reader, DMA and character
// conversion. The cartridge owns the record and routes the main CPU's accesses of SA-1 boards
// here; the SA-1's own processor is an Interp816 driven through sa1_bus_read/sa1_bus_write.
#pragma once

#include <cstddef>
#include <cstdint>

struct Interp816;
struct SnapshotStream;

// The register block, 128 bytes, saved whole in snapshots: the layout is a file format.
// Multi-byte values are little-endian byte arrays so the block is the same on every host.
struct Sa1Registers {
    uint8_t irqFromMainRequest;  // $2200 bit 7
    uint8_t sa1Wait;             // $2200 bit 6
    uint8_t sa1Reset;            // $2200 bit 5
    uint8_t nmiFromMainRequest;  // $2200 bit 4
    uint8_t messageToSa1;        // $2200 bits 0-3
    uint8_t sa1IrqEnable;        // $2201 bit 7: SA-1-to-main IRQ
    uint8_t ccIrqEnable;         // $2201 bit 5: character conversion IRQ
    uint8_t unused7;
    uint8_t resetVector[2];     // $2203-$2204
    uint8_t nmiVector[2];       // $2205-$2206
    uint8_t irqVector[2];       // $2207-$2208
    uint8_t irqToMainRequest;   // $2209 bit 7
    uint8_t mainIrqSwitch;      // $2209 bit 6
    uint8_t mainNmiSwitch;      // $2209 bit 4
    uint8_t messageToMain;      // $2209 bits 0-3
    uint8_t irqFromMainEnable;  // $220A bit 7
    uint8_t timerIrqEnable;     // $220A bit 6
    uint8_t dmaIrqEnable;       // $220A bit 5
    uint8_t nmiEnable;          // $220A bit 4
    uint8_t mainNmiVector[2];   // $220C-$220D
    uint8_t mainIrqVector[2];   // $220E-$220F
    uint8_t timerLinear;        // $2210 bit 7
    uint8_t vCompareEnable;     // $2210 bit 1
    uint8_t hCompareEnable;     // $2210 bit 0
    uint8_t unused29;
    uint8_t hCompare[2];     // $2212-$2213
    uint8_t vCompare[2];     // $2214-$2215
    uint8_t romFollow[4];    // $2220-$2223 bit 7, windows C-F
    uint8_t romBank[4];      // $2220-$2223 bits 0-2
    uint8_t mainBwramBlock;  // $2224 bits 0-4
    uint8_t sa1BwramBitmap;  // $2225 bit 7
    uint8_t sa1BwramBlock;   // $2225 bits 0-6
    uint8_t mainBwramWrite;  // $2226 bit 7
    uint8_t sa1BwramWrite;   // $2227 bit 7
    uint8_t bwramProtect;    // $2228 bits 0-3
    uint8_t mainIramWrite;   // $2229
    uint8_t sa1IramWrite;    // $222A
    uint8_t dmaEnable;       // $2230 bit 7
    uint8_t dmaPriority;     // $2230 bit 6, kept only
    uint8_t dmaCharConv;     // $2230 bit 5
    uint8_t dmaCcType1;      // $2230 bit 4 (else type 2)
    uint8_t dmaDest;         // $2230 bit 2: 0 I-RAM, 1 BW-RAM
    uint8_t dmaSource;       // $2230 bits 0-1: 0 ROM, 1 BW-RAM, 2 I-RAM
    uint8_t ccEnd;           // $2231 bit 7
    uint8_t ccWidth;         // $2231 bits 2-4, at most 5
    uint8_t ccDepth;         // $2231 bits 0-1, at most 2: 8, 4, 2 bits per pixel
    uint8_t unused59;
    uint8_t dmaSourceAddress[4];  // $2232-$2234
    uint8_t dmaDestAddress[4];    // $2235-$2237
    uint8_t dmaCount[2];          // $2238-$2239
    uint8_t bitmapTwoBpp;         // $223F bit 7 (else 4 bits per pixel)
    uint8_t bitmapFile[16];       // $2240-$224F
    uint8_t mathCumulative;       // $2250 bit 1
    uint8_t mathDivide;           // $2250 bit 0
    uint8_t unused89;
    uint8_t mathA[2];  // $2251-$2252
    uint8_t mathB[2];  // $2253-$2254
    uint8_t unused94[2];
    uint8_t mathResult[8];  // 40 bits used
    uint8_t mathOverflow;
    uint8_t vbrAutoIncrement;  // $2258 bit 7
    uint8_t vbrLength;         // 1-16
    uint8_t vbrBitPosition;    // 0-7
    uint8_t vbrAddress[4];     // $2259-$225B
    uint8_t sa1IrqFlag;        // SA-1 to main
    uint8_t ccIrqFlag;         // character conversion, to main
    uint8_t irqFromMainFlag;
    uint8_t timerIrqFlag;
    uint8_t dmaIrqFlag;
    uint8_t nmiFlag;
    uint8_t hCountLatch[2];  // master clocks / 4
    uint8_t vCountLatch[2];
    uint8_t unused122[6];
};
static_assert(sizeof(Sa1Registers) == 128, "the SA-1 register block is 128 bytes in snapshots");
static_assert(offsetof(Sa1Registers, resetVector) == 8 && offsetof(Sa1Registers, irqToMainRequest) == 14 &&
                  offsetof(Sa1Registers, mainNmiVector) == 22 && offsetof(Sa1Registers, timerLinear) == 26 &&
                  offsetof(Sa1Registers, hCompare) == 30 && offsetof(Sa1Registers, romFollow) == 34 &&
                  offsetof(Sa1Registers, mainBwramBlock) == 42 && offsetof(Sa1Registers, dmaEnable) == 50 &&
                  offsetof(Sa1Registers, ccEnd) == 56 && offsetof(Sa1Registers, dmaSourceAddress) == 60 &&
                  offsetof(Sa1Registers, dmaCount) == 68 && offsetof(Sa1Registers, bitmapFile) == 71 &&
                  offsetof(Sa1Registers, mathCumulative) == 87 && offsetof(Sa1Registers, mathA) == 90 &&
                  offsetof(Sa1Registers, mathResult) == 96 && offsetof(Sa1Registers, mathOverflow) == 104 &&
                  offsetof(Sa1Registers, vbrAddress) == 108 && offsetof(Sa1Registers, sa1IrqFlag) == 112 &&
                  offsetof(Sa1Registers, nmiFlag) == 117 && offsetof(Sa1Registers, hCountLatch) == 118 &&
                  offsetof(Sa1Registers, unused122) == 122,
              "the SA-1 register block layout is a file format");

// What the observer is shown when the SA-1 reaches a watched program address.
struct Sa1ObserverInfo {
    uint32_t programAddress;  // 24-bit
    uint64_t masterClock;
    uint8_t* iram;
    uint8_t* bwram;
    uint64_t iramSize;  // always 2,048
    uint64_t bwramSize;
    uint16_t x;
};
typedef void (*Sa1ObserverFunc)(void* user, const Sa1ObserverInfo* info);

constexpr uint32_t SA1_IRAM_SIZE = 2048;
constexpr int SA1_OBSERVER_MAX = 4;
// The block after the interpreter's 28 bytes.
constexpr uint32_t SA1_SNAPSHOT_BYTES = 2210;

struct Sa1 {
    // Saved state.
    Sa1Registers regs;
    uint8_t iram[SA1_IRAM_SIZE];
    uint64_t masterClock;  // the master-clock time the SA-1 has run up to
    uint64_t instructionCount;
    uint32_t hCounter;  // master clocks
    uint16_t vCounter;
    uint8_t cc2Line;         // 0-15, next row of a type 2 conversion
    uint8_t cc1Active;       // type 1 conversion answers the main CPU's BW-RAM reads
    uint8_t mdr;             // last value on the SA-1 data bus
    uint8_t vectorSelect;    // 0, 1 entering an NMI, 2 entering an IRQ
    uint32_t waitCycles;     // extra SA-1 cycles of the instruction in progress
    uint32_t cpuBusAddress;  // the main CPU's last bus address, 24-bit

    // Bindings, not saved.
    uint8_t* rom;  // the cartridge's, not owned
    uint32_t romSize;
    uint8_t* bwram;  // the cartridge's SRAM, not owned; may be null
    uint32_t bwramSize;
    Interp816* cpu;  // owned
    Sa1ObserverFunc observer;
    void* observerUser;
    uint32_t observerAddresses[SA1_OBSERVER_MAX];
    int observerCount;
};

// ---- sa1.cpp: life cycle, time and snapshots ------------------------------------------------
// A new record over the cartridge's ROM and SRAM (used as BW-RAM), held in reset; the buffers
// stay the cartridge's. Null when the interpreter cannot be created.
Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_destroy(Sa1* sa1);
// Back to the power-on state; the observer stays.
void sa1_reset(Sa1* sa1);
// The 24-bit address of the main CPU's last bus access, handed over before each sync.
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address24);
// Runs the SA-1 until its masterClock is at or past that master-clock time.
void sa1_sync(Sa1* sa1, uint64_t master_clock);
// Non-zero while the SA-1 holds the main CPU's IRQ line.
int sa1_cpu_irq_pending(Sa1* sa1);
// The interpreter's 28 bytes, then the SA1_SNAPSHOT_BYTES block.
void sa1_saveload(Sa1* sa1, SnapshotStream* stream);
// Watches up to four 24-bit program addresses; a null callback clears the observer. 1 when
// done, 0 when refused (nothing changes then).
int sa1_set_observer(Sa1* sa1, const uint32_t* addresses, int count, Sa1ObserverFunc callback, void* user);
uint64_t sa1_instructions_executed(const Sa1* sa1);
uint64_t sa1_master_clock(const Sa1* sa1);
// The runtime's tier-2 capture, told of every instruction an SA-1 runs while `*active` is
// non-zero: its program address, m << 1 | x and e as the instruction began, and its cycles.
// Process-wide; a null report (the default) reports nothing.
typedef void (*Sa1InstructionReport)(uint32_t program_address, uint8_t mx, uint8_t emulation,
                                     uint32_t cycles);
void sa1_set_instruction_report(Sa1InstructionReport report, const int* active);

// ---- sa1.cpp: the two buses ----------------------------------------------------------------
// The main CPU's view: `open_bus` where nothing answers (and for a null chip).
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t addr, uint8_t value);
// Host pointer for the main CPU's view (I-RAM, BW-RAM or ROM), null for registers, vector
// overrides, holes and missing memory.
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t addr);
// The SA-1's own bus, handed to its interpreter.
uint8_t sa1_bus_read(Sa1* sa1, uint32_t address24);
void sa1_bus_write(Sa1* sa1, uint32_t address24, uint8_t value);
