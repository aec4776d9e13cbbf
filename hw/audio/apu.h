// The sound unit as one object: 64 KB audio RAM with the SPC700's registers at $F0-$FF, three
// timers, the boot ROM overlay, the SPC700 and the S-DSP, and the queue of cycle-tagged CPU
// port writes that lets the APU run in bursts behind the main CPU.
#pragma once

#include <cstdint>

struct Spc;
struct Dsp;
struct SnapshotStream;

constexpr uint32_t APU_QUEUE_SIZE = 1024;
constexpr uint32_t APU_BLOCK_SIZE = 65576;
constexpr uint32_t APU_PORT_SCHED_SIZE = 16440;

struct ApuTimer {
    uint8_t prescaler;  // APU cycles left in the current prescaler period
    uint8_t divider;    // prescaler periods since the last tick
    uint8_t target;     // $FA-$FC
    uint8_t counter;    // 4-bit tick count read at $FD-$FF
    bool enabled;
};

struct ApuPortWrite {
    uint64_t target_cycle;
    uint8_t port;
    uint8_t value;
    uint8_t reserved[6];
};

struct Apu {
    Spc* spc;  // owned
    Dsp* dsp;  // owned; points at ram
    uint8_t ram[65536];
    bool boot_rom_mapped;
    uint8_t dsp_address;
    uint32_t phase_cycles;  // an S-DSP frame is made whenever its low five bits are zero
    uint8_t cpu_ports[4];   // written by the CPU, read by the SPC700 at $F4-$F7
    uint8_t aux_regs[2];    // $F8, $F9
    uint8_t spc_ports[4];   // written by the SPC700, read by the CPU
    ApuTimer timers[3];
    uint8_t spc_wait;  // cycles left of the instruction in progress
    // Not in the machine snapshot; carried by the rollback residue as ApuPortSched.
    ApuPortWrite port_queue[APU_QUEUE_SIZE];
    uint32_t queue_read;   // free-running
    uint32_t queue_write;  // free-running
    uint64_t apu_clock;
    uint64_t base_guest;
    uint64_t base_apu;
    uint64_t last_guest;
    uint64_t last_target;
    bool base_valid;
    // Test harness only: the SPC700's bus reaches plain RAM, without registers or boot ROM.
    bool flat_bus;
};

// The port-write queue as stored in the rollback residue, little-endian.
struct ApuPortSched {
    uint8_t bytes[APU_PORT_SCHED_SIZE];
};
static_assert(sizeof(ApuPortSched) == 16440, "ApuPortSched is a fixed 16,440-byte image");

// Diagnostics: every tick of timer 0 since start-up.
extern uint64_t g_apu_timer0_total_ticks;

// ---- apu.cpp: lifecycle and snapshot --------------------------------------------------------
Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
// The 65,576-byte block, then the S-DSP block, then the SPC700 block.
void apu_saveload(Apu* apu, SnapshotStream* stream);
void apu_port_sched_save(const Apu* apu, ApuPortSched* out);
void apu_port_sched_restore(Apu* apu, const ApuPortSched* in);

// ---- apu.cpp: running and the port-write queue ---------------------------------------------
void apu_cycle(Apu* apu);
// Files a CPU port write for the guest cycle; 0 when 1,024 writes are pending.
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_cycle);
// Runs until the guest cycle's target is reached and every write due by then is applied;
// 0 when `bound` cycles ran out first.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, int32_t bound);
bool apu_runUntilPortQueueEmpty(Apu* apu, int32_t bound);
// Re-asserts a CPU port each cycle until the SPC700 shows the $AA/$BB ready signature.
bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, int32_t bound);
// Tells a loader speaking the boot ROM's protocol to jump to `address`, and waits for its echo.
bool apu_finishHleTransfer(Apu* apu, uint16_t address, int32_t bound);
void apu_clearPortQueue(Apu* apu);
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
uint32_t apu_portQueueDepth(const Apu* apu);

// ---- apu.cpp: the SPC700's bus ---------------------------------------------------------------
uint8_t apu_cpuRead(Apu* apu, uint16_t address);
void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value);
