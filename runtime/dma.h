// The eight-channel DMA controller: general DMA (MDMAEN, $420B) and HDMA (HDMAEN, $420C),
// registers $4300-$437F.
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;
struct SnapshotStream;

// Transfer patterns by mode ($43x0 bits 0-2): bytes per unit (an HDMA line's transfer) and the
// B-bus offset of each byte of the unit.
inline constexpr uint8_t DMA_TRANSFER_LENGTH[8] = {1, 2, 2, 4, 4, 4, 2, 4};
inline constexpr uint8_t DMA_B_ADDR_OFFSETS[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                                     {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

// One channel, 26 bytes, saved raw in snapshots: the layout is a file format.
struct DmaChannel {
    uint8_t b_addr;  // $43x1, low byte of $21xx
    uint8_t reserved0;
    uint16_t a_addr;  // $43x2-3; HDMA: table start
    uint8_t a_bank;   // $43x4; HDMA: table bank
    uint8_t reserved1;
    uint16_t size;     // $43x5-6, 0 = 65,536; HDMA indirect: data address
    uint8_t ind_bank;  // $43x7
    uint8_t reserved2;
    uint16_t table_addr;   // $43x8-9
    uint8_t line_counter;  // $43xA: bits 0-6 lines, bit 7 repeat
    uint8_t spare_byte;    // $43xB, $43xF
    uint8_t dma_active;
    uint8_t hdma_active;
    uint8_t mode;       // $43x0 bits 0-2
    uint8_t fixed;      // bit 3
    uint8_t decrement;  // bit 4
    uint8_t indirect;   // bit 6
    uint8_t from_b;     // bit 7
    uint8_t spare_bit;  // bit 5
    uint8_t do_transfer;
    uint8_t terminated;
    uint8_t offset_index;  // 0-3, position in the transfer pattern
    uint8_t reserved3;
};
static_assert(sizeof(DmaChannel) == 26, "DMA channel record is 26 bytes in snapshots");
static_assert(offsetof(DmaChannel, a_addr) == 2 && offsetof(DmaChannel, size) == 6 &&
                  offsetof(DmaChannel, table_addr) == 10 && offsetof(DmaChannel, dma_active) == 14 &&
                  offsetof(DmaChannel, mode) == 16 && offsetof(DmaChannel, offset_index) == 24,
              "DMA channel layout is a file format");

constexpr size_t DMA_BLOCK_SIZE = 222;
constexpr size_t DMA_LEGACY_BLOCK_SIZE = 216;

struct Dma {
    Snes* machine;
    uint8_t hdma_init_pending;  // channels whose HDMA starts at their next HDMA line
    DmaChannel channels[8];
    uint32_t stall;  // pacing counter of the general-DMA loop
    uint8_t busy;
    // Not saved: the byte last driven on the data bus during the general DMA in progress.
    uint8_t bus_byte;
};

// Observer events: 0 register write ($4300-$437F, $420C), 1 HDMA init begins, 2 init done.
typedef void (*DmaTraceObserver)(int event, Dma* controller, uint16_t addr, uint8_t value);
typedef void (*DmaVramNotifyHook)(uint8_t source_bank, uint16_t source_addr, uint16_t vram_word_addr,
                                  uint16_t byte_count);

// ---- dma.cpp -----------------------------------------------------------------------------
Dma* dma_init(Snes* machine);
void dma_free(Dma* controller);
void dma_reset(Dma* controller);
void dma_saveload(Dma* controller, SnapshotStream* stream);
uint8_t dma_read(Dma* controller, uint16_t addr);
void dma_write(Dma* controller, uint16_t addr, uint8_t value);
void dma_startDma(Dma* controller, uint8_t value, bool hdma);
bool dma_cycle(Dma* controller);
void dma_doDma(Dma* controller);
void dma_initHdma(Dma* controller);
void dma_doHdma(Dma* controller);
void dma_primeHdmaFirstLine(Dma* controller);
uint64_t dma_hdmaMasterEstimate(const Dma* controller);
// A general DMA started by the MDMAEN byte `value` with the channels as they stand, when the
// start of the next frame (where HDMA initialises) lies `until_hdma_init` master clocks ahead:
// fills the bytes each channel moves and returns the master clocks it takes, 12 plus 8 per
// byte and 8 per channel that starts (a count of 0 moves 65,536 bytes).
uint64_t dma_general_plan(const Dma* controller, uint8_t value, uint64_t until_hdma_init, uint32_t bytes[8]);
uint64_t dma_general_clocks(const Dma* controller, uint8_t value, uint64_t until_hdma_init);
// Runs that general DMA to its end, each channel moving at most its `bytes`; a channel cut short
// keeps the count and address where it stopped.
void dma_run_general(Dma* controller, uint8_t value, const uint32_t bytes[8]);
uint8_t dma_hdma_pending_init_get(const Dma* controller);
void dma_hdma_pending_init_set(Dma* controller, uint8_t mask);
bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t addr);
void dma_set_trace_observer(DmaTraceObserver fn);
void dma_trace_register_write(Dma* controller, uint16_t addr, uint8_t value);
void dma_set_vram_notify_hook(DmaVramNotifyHook fn);

// The 216-byte block of older snapshots, which the machine reads itself for versions up to 7:
// channels (208), stall (4), busy (1), 3 ignored bytes. Pending HDMA-init bits are cleared.
void dma_load_legacy_block(Dma* controller, SnapshotStream* stream);
// True when a loading stream holds the 216-byte form here: the "PPU0" chunk header follows it.
bool dma_stream_has_legacy_block(SnapshotStream* stream);
