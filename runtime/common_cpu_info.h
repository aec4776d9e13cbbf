// The shadow stack of compiled functions entered in the current frame (names, 65816 S at entry,
// return-address size, tail-call marks) from which generated code learns how many native frames
// a stack manipulation unwinds; the DRAM refresh charge; and the per-frame watchdog.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

struct CpuState;

extern "C" {

constexpr int VANTREL_STACK_CAP = 64;

// Saved copy of the tail-call return context.
struct CpuTailcallContext {
    uint8_t valid;
    uint16_t entry_s;
    uint8_t hrv;
};

extern const char* g_vantrel_stack[VANTREL_STACK_CAP];
extern uint16_t g_cpu_entry_s[VANTREL_STACK_CAP];
extern uint8_t g_cpu_entry_return_frame[VANTREL_STACK_CAP];
extern uint8_t g_cpu_entry_s_valid[VANTREL_STACK_CAP];
extern uint8_t g_cpu_entry_tailcall[VANTREL_STACK_CAP];
extern int g_vantrel_stack_top;
extern const char* g_last_vantrel_func;

extern uint8_t g_tailcall_context_valid;
extern uint16_t g_tailcall_entry_s;
extern uint8_t g_tailcall_hrv;
extern int g_interrupt_context_depth;

extern uint64_t g_refresh_charged_upto;
// Master clocks into the current line's refresh period.
extern uint64_t g_refresh_phase;
constexpr uint64_t REFRESH_LINE_CLOCKS = 1364;

// Process processor time in nanoseconds at the start of the frame.
extern uint64_t g_frame_start_clock;
extern int g_watchdog_counter;
extern int g_watchdog_enabled;
extern int g_watchdog_tripped;
// Armed by RtlRunFrame around the game's frame function. The watchdog leaves through longjmp:
// frames between the setjmp and WatchdogCheck must hold no C++ object with a destructor.
extern jmp_buf g_watchdog_jmp;

// ---- common_cpu_info.cpp: shadow stack --------------------------------------------------
void VantrelStackPush(const char* name);
void VantrelStackPushInterpreter(const char* name);
const char* VantrelStackPop(void);
const char* VantrelStackPopYield(void);
void VantrelStackDump(void);
void vantrel_dump_frame_array(FILE* file, uint16_t mark_s);
void VantrelStackBalDumpStderr(void);
void VantrelStackBalDumpJson(FILE* file);
void* vantrel_snap_lookup(void);

// ---- common_cpu_info.cpp: returns and tail calls -------------------------------------------
int cpu_resolve_ancestor_skip(uint16_t return_s);
int cpu_resolve_post_return_skip(uint16_t s);
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv);
bool cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_hrv);
void cpu_tailcall_context_save(CpuTailcallContext* record);
void cpu_tailcall_context_restore(const CpuTailcallContext* record);
uint32_t cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv);
void CpuUnresolvedAbandonDumpJson(FILE* file);
int cpu_interrupt_context_enter(void);
int cpu_interrupt_context_leave(void);
bool cpu_interrupt_context_active(void);

// ---- common_cpu_info.cpp: DRAM refresh ------------------------------------------------------
void snes_refresh_charge(void);
void snes_refresh_exempt(void);
void snes_refresh_state_get(uint64_t* out_phase, uint64_t* out_charged);
void snes_refresh_state_set(uint64_t phase, uint64_t charged);

// ---- common_cpu_info.cpp: watchdog ------------------------------------------------------------
void WatchdogFrameStart(void);
void WatchdogCheck(void);
// Puts back what a watchdog jump skipped over: bridge and scheduler depths, the APU-driving
// flag, APU lock holds taken since the frame started, an open raster replay and write-log
// scope. WatchdogFrameStart runs it when the previous frame tripped; the frame step may also
// run it as soon as the jump lands. Does nothing when no trip is pending.
void WatchdogRecoverAfterTrip(void);

}  // extern "C"
