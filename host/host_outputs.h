// The files a run writes for whoever runs it without a player (frame dumps, the state trace, the
// screenshot and present log, the frame-timing table): a writer that cannot write says what
// failed, stops, and records it here, and the run then ends with a failure exit code, so that a
// script or a CI job never takes a run with missing or cut output for a good one. Main thread.
#pragma once

#include <cstddef>

constexpr size_t HOST_OUTPUT_FAILURE_BYTES = 256;

// ---- host_outputs.cpp -------------------------------------------------------------------------
// Records that `what` (a short text naming the output and why, "state trace /x/t.txt (No space
// left on device)") could not be written; the first one recorded is kept.
void host_output_failed(const char* what);
// The first failure recorded, or null while every output was written.
const char* host_output_failure(void);
// Forgets the failure (tests).
void host_output_failure_reset(void);
