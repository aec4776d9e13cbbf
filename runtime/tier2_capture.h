// Tier-2 coverage capture: records where compiled code fell back to the interpreter and writes
// the journal and manifest checkpoints. The settings the frame step and the game registration
// feed, and the recording entry points the interpreter bridge calls, exist so far; capture
// itself is not part of this build yet, so it never becomes active.
#pragma once

#include <cstdint>

extern "C" {

// Outcomes of a fallback tuple.
enum : int {
    TIER2_OUTCOME_BAIL = 0,
    TIER2_OUTCOME_COMPLETED = 1,
    TIER2_OUTCOME_OBSERVED = 2,
    TIER2_OUTCOME_YIELDED = 3,
};
// `pending` argument of tier2_discover that counts a pending hit.
constexpr int TIER2_PENDING_HIT = -1;

// Nonzero while capture is active; read by the interpreter bridge's run core.
extern int g_tier2_capture_active;

// ---- tier2_capture.cpp ------------------------------------------------------------------
// The registered game's default (its record's tier2_default).
void tier2_capture_set_default_enabled(bool on);
// Periodic checkpoint, once per frame from RtlRunFrame and every 16,384 sampled instructions.
void Tier2CoverageTick(void);
// The tuple's index, or -1 (capture off, tables full).
int tier2_discover(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int pending);
void tier2_record(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int outcome);
// One interpreted instruction's cost; processor 0 the main CPU, 1 the SA-1.
void tier2_capture_cpu_instruction(int processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);

}  // extern "C"
