// The machine: chip records, work RAM, the 64-bit master clock and the raster beam, the CPU's
// own I/O registers ($4016/$4017, $4200-$421F), the B-bus and the main-bus decoding.
//
// Master-clock units: a line is 1,364 clocks, a frame 262 lines (357,368 clocks); lines 0-224
// are display lines, 225-261 vertical blank. HDMA runs at position 1,024 of display lines.
#pragma once

#include <cstddef>
#include <cstdint>

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct SnapshotStream;

constexpr uint32_t SNES_LINE_CLOCKS = 1364;
constexpr uint32_t SNES_FRAME_LINES = 262;
constexpr uint32_t SNES_FRAME_CLOCKS = SNES_LINE_CLOCKS * SNES_FRAME_LINES;  // 357,368
constexpr uint32_t SNES_WRAM_SIZE = 0x20000;
constexpr uint16_t SNES_LAST_DISPLAY_LINE = 224;
constexpr uint16_t SNES_VBLANK_LINE = 225;
constexpr uint16_t SNES_HDMA_POSITION = 1024;

// Timing block, 96 bytes, saved whole in snapshots: the layout is a file format.
struct SnesTiming {
    uint16_t h_pos;  // 0-1363
    uint16_t v_pos;  // 0-261
    uint8_t reserved0[4];
    double apu_catchup;  // APU cycles owed to the APU
    uint8_t h_irq_enabled;
    uint8_t v_irq_enabled;
    uint8_t nmi_enabled;
    uint8_t reserved1;
    uint16_t h_timer;  // HTIME, 9 bits
    uint16_t v_timer;  // VTIME, 9 bits
    uint8_t in_nmi;
    uint8_t in_irq;  // TIMEUP
    uint8_t reserved2[2];
    uint32_t irq_fire_count;
    uint32_t irq_unfired_frames;
    uint16_t irq_unfired_vtimer;
    uint8_t irq_fired_this_frame;
    uint8_t reserved3;
    uint32_t irq_late_count;
    uint32_t irq_late_key;  // line << 16 | point
    uint16_t irq_late_line;
    uint16_t irq_late_by;
    uint32_t vtimer_behind_count;
    uint32_t vtimer_behind_key;  // v_pos << 16 | v_timer
    uint8_t reserved4[20];
    uint8_t in_vblank;
    uint8_t hdma_beam_off;
    uint8_t auto_joy_read;
    uint8_t reserved5;
    uint16_t auto_joy_timer;
    uint8_t ppu_latch;
    uint8_t multiply_a;
    uint16_t multiply_result;
    uint16_t dividend;
    uint16_t quotient;
    uint8_t reserved6[2];
};
static_assert(sizeof(SnesTiming) == 96, "timing block is 96 bytes in snapshots");
static_assert(offsetof(SnesTiming, apu_catchup) == 8 && offsetof(SnesTiming, h_timer) == 20 &&
                  offsetof(SnesTiming, irq_fire_count) == 28 && offsetof(SnesTiming, irq_late_count) == 40 &&
                  offsetof(SnesTiming, vtimer_behind_key) == 56 && offsetof(SnesTiming, in_vblank) == 80 &&
                  offsetof(SnesTiming, auto_joy_timer) == 84 && offsetof(SnesTiming, multiply_result) == 88 &&
                  offsetof(SnesTiming, quotient) == 92,
              "timing block layout is a file format");

struct Snes {
    Cpu* cpu;
    Apu* apu;
    Ppu* ppu;
    Dma* dma;
    Cart* cart;
    uint16_t pad1;  // host's controller words, 12 bits, B in bit 0
    uint16_t pad2;
    uint8_t strobe;  // last bit 0 written to $4016
    uint8_t serial_count1;
    uint8_t serial_count2;
    uint16_t serial_latch1;
    uint16_t serial_latch2;
    uint8_t speculative;  // frames whose output is thrown away; only carried
    uint32_t wram_port;   // WMADD, 17 bits
    uint8_t* ram;         // 131,072 bytes, not owned
    uint8_t nmi_flag;     // RDNMI
    uint64_t clock;       // the machine's master clock
    SnesTiming timing;
};

typedef void (*SnesBeamLineHook)(Snes* machine, uint16_t line);
typedef void (*SnesMasterClockChargeHook)(Snes* machine, uint64_t clocks);
typedef void (*SnesWramWriteLogHook)(uint32_t offset, uint8_t value, const char* tag, uint8_t old_value);

// The one machine, set by the start-up code.
extern Snes* g_snes;

// ---- snes.cpp: life cycle and snapshots -------------------------------------------------
Snes* snes_init(uint8_t* ram);
void snes_free(Snes* machine);
void snes_reset(Snes* machine, bool hard);
void snes_saveload(Snes* machine, SnapshotStream* stream);
// Writes the machine's own block of the snapshot (what follows the cartridge block: timing, work
// RAM, its port address, serial latches, joypad block, RDNMI) into a saving stream; loading
// streams are ignored (snes_saveload loads the block with its range checks).
void snes_save_machine_block(Snes* machine, SnapshotStream* stream);
// Loads a whole ROM file image into the machine's cartridge, with the SRAM size a mod plugin
// asked for as the size for boards whose header gives none.
bool snes_loadRom(Snes* snes, const uint8_t* data, int length);
// The SRAM size, in bytes, snes_loadRom gives the cartridge of this image, without loading it;
// false for an image it refuses.
bool snes_rom_sram_size(const uint8_t* data, int length, uint32_t* sram_size);

// ---- snes.cpp: bus ----------------------------------------------------------------------
uint8_t snes_read(Snes* machine, uint32_t addr24);
void snes_write(Snes* machine, uint32_t addr24, uint8_t value);
uint8_t snes_readBBus(Snes* machine, uint8_t reg);
void snes_writeBBus(Snes* machine, uint8_t reg, uint8_t value);
uint8_t snes_readReg(Snes* machine, uint16_t addr);
void snes_writeReg(Snes* machine, uint16_t addr, uint8_t value);
// Master clocks the general DMA that the MDMAEN byte `value` would start now takes.
uint64_t snes_general_dma_clocks(Snes* machine, uint8_t value);

// ---- snes.cpp: clock and beam -----------------------------------------------------------
void snes_advance_master_cycles(Snes* machine, uint32_t clocks);
// Brings the beam to the master clock `target` (a clock behind the machine's only moves the
// clock); stops one clock past a timer IRQ point, short of the target.
void snes_sync_master_clock_walk(Snes* machine, uint64_t target);
void snes_beam_hold(int flag);
// Set by snes_beam_hold: the beam stands still and syncs leave everything as it is.
extern int g_snes_beam_hold;
// snes_sync_master_clock_walk with its common case done inline: a few clocks forward that end
// before the line's end and before the HDMA point of a display line, with no timer IRQ
// enabled and no automatic joypad read starting, only move the beam along the line. The
// interpreter syncs after every instruction; the call and the IRQ-point look-up were about 60
// host instructions of each.
inline void snes_sync_master_clock(Snes* machine, uint64_t target) {
    SnesTiming& t = machine->timing;
    const uint32_t h = t.h_pos;
    const uint64_t n = target - machine->clock;
    if (__builtin_expect(
            target > machine->clock && n < SNES_LINE_CLOCKS && h + n < SNES_LINE_CLOCKS &&
                !g_snes_beam_hold && !t.h_irq_enabled && !t.v_irq_enabled &&
                (t.v_pos > SNES_LAST_DISPLAY_LINE || h >= SNES_HDMA_POSITION || h + n < SNES_HDMA_POSITION) &&
                !(t.auto_joy_read && t.v_pos == SNES_VBLANK_LINE && h == 0),
            1)) {
        t.auto_joy_timer = t.auto_joy_timer > n ? static_cast<uint16_t>(t.auto_joy_timer - n) : 0;
        t.h_pos = static_cast<uint16_t>(h + n);
        t.in_vblank = t.v_pos > SNES_LAST_DISPLAY_LINE;
        machine->clock = target;
        return;
    }
    snes_sync_master_clock_walk(machine, target);
}
uint32_t snes_master_clocks_until_line(const Snes* machine, uint32_t line);
uint32_t snes_master_clocks_until_irq(const Snes* machine);
bool snes_next_irq_master(const Snes* machine, uint64_t now, uint64_t* out);
void snes_catchupApu(Snes* machine);
void snes_catchup_stats(uint64_t* out_calls, uint64_t* out_cycles);
void snes_set_beam_line_hook(SnesBeamLineHook fn);
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);
// A replayed draw runs HDMA against a copy of work RAM that it puts back afterwards: the WMDATA
// writes made between begin and end are kept and, with `apply`, stored into the live work RAM
// the end finds, in their order.
void snes_wmdata_replay_begin(void);
void snes_wmdata_replay_end(Snes* machine, bool apply);
void snes_set_hdma_beam_enabled(Snes* machine, bool enabled);
void snes_set_raster_irq_beam_enabled(bool enabled);
uint16_t SwapInputBits(uint16_t word);
