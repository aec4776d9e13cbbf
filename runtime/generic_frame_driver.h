// The generic frame driver: plays a game with no compiled program in the interpreter, one frame
// of master clocks at a time, and draws the frame line by line with the simple HDMA. Also the
// interrupt entry and CPU reset both frame drivers share.
#pragma once

#include <cstdint>

#include "runtime/common_rtl.h"

struct CpuState;

extern "C" {

constexpr uint32_t FRAME_DRIVER_MAX_POKES = 8;

struct FrameDriverBootPoke {
    uint32_t address;  // 24-bit
    uint8_t value;
    uint8_t reserved[3];
};

// What the boot frame does before the guest runs: bytes written through the machine's bus, and
// the start PC (0: the reset vector).
struct FrameDriverBootPolicy {
    FrameDriverBootPoke pokes[FRAME_DRIVER_MAX_POKES];
    uint32_t poke_count;
    uint32_t entry;
};

// ---- generic_frame_driver.cpp: the generic driver -------------------------------------------
// The next frame boots again.
void snes_generic_frame_driver_reset(void);
// Where the guest goes on at the next frame (24-bit), 0 before the first frame has booted it.
uint32_t snes_generic_frame_driver_resume_pc(void);
// Masked to 24 bits; 0 means the next frame boots.
void snes_generic_frame_driver_set_resume_pc(uint32_t resume_pc);
// Whether `info`'s frame slot is this driver's (its own record or a copy of it).
bool snes_generic_frame_driver_runs(const RtlGameInfo* info);
uint64_t snes_generic_frame_driver_run_frame(void);
void snes_generic_frame_driver_draw_ppu_frame(void);
// Copies the policy (at most 8 pokes kept); null clears it.
void snes_generic_frame_driver_set_boot_policy(const FrameDriverBootPolicy* policy);
const FrameDriverBootPolicy* snes_generic_frame_driver_boot_policy(void);
// The driver's own record: the title (kept when null or empty), its frame and draw functions,
// "save" as slot prefix, its reset as soft reset, a reset that restarts the guest, and the
// execution-state record as its extra state, so that a load resumes where the save stood.
const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title);

// ---- generic_frame_driver.cpp: shared by both drivers -------------------------------------------
// A driver's own game record and the title it names.
struct FrameDriverGameInfo {
    char title[64];
    RtlGameInfo info;
};
// Fills the record of a driver and returns it: the title (kept when null or empty), the driver's
// frame, draw, soft reset and reset functions, "save" as slot prefix, and the execution-state
// record as its extra state, so that a load resumes where the save stood.
const RtlGameInfo* snes_frame_driver_game_info(FrameDriverGameInfo* record, const char* title,
                                               void (*run_frame)(void), void (*draw_ppu_frame)(void),
                                               void (*soft_reset)(void), void (*reset)(void));
// Takes an NMI (or IRQ) as the console does: pushes the return frame of the current mode with
// `*resume_pc` as return address, sets I, clears D, zeroes the program bank, and runs the handler
// from its vector to its RTI. `deadline` (0 for none) bounds compiled code the handler bounces
// into. The bridge's resume PC, when set, becomes *resume_pc.
void snes_frame_driver_interrupt(CpuState* cpu, uint32_t* resume_pc, bool nmi, uint64_t deadline);
// The 65816 after RESET: emulation mode, 8-bit registers, I set, D clear, D and the banks 0, S in
// page 1. The master clock and work RAM binding stay. The bridge forgets where the guest stood.
void snes_frame_driver_reset_cpu(CpuState* cpu);

}  // extern "C"
