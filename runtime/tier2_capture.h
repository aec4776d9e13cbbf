// Tier-2 coverage capture: records where compiled code fell back to the interpreter and writes
// the journal and manifest checkpoints. Only the settings the frame step and the game
// registration feed exist so far; capture itself is not part of this build yet.
#pragma once

extern "C" {

// ---- tier2_capture.cpp ------------------------------------------------------------------
// The registered game's default (its record's tier2_default).
void tier2_capture_set_default_enabled(bool on);
// Periodic checkpoint, once per frame from RtlRunFrame.
void Tier2CoverageTick(void);

}  // extern "C"
