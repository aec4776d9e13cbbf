// The SPC700's instruction trace, used only inside hw/audio/: with PELLORY_SPC_TRACE set (any
// value) every executed opcode goes into a ring of the last 65,536, which a SLEEP or STOP
// prints ("[spc] HALT ..." and one "[spc] %04x: %02x" line per entry) and empties.
#pragma once

#include <cstdint>

#include "platform/platform_env.h"

// ---- spc_trace.cpp -----------------------------------------------------------------------
extern PlatformEnvSwitch g_spc_trace;

// Looked at for every SPC700 instruction, so it stays inline.
inline bool spc_trace_on(void) {
    return g_spc_trace.is_set();
}
// The opcode at `pc` was fetched.
void spc_trace_note(uint16_t pc, uint8_t opcode);
// The processor halted on the instruction at `pc`: the ring, oldest first, then it is emptied.
void spc_trace_halt_report(uint16_t pc, uint8_t opcode);
