// The files a run writes for whoever runs it without a player (frame dumps, the state trace, the
// screenshot and present log, the frame-timing table): a writer that cannot write says what
// failed, stops, and records it here, and the run then ends with a failure exit code, so that a
// script or a CI job never takes a run with missing or cut output for a good one. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform_diag.h"

constexpr size_t HOST_OUTPUT_FAILURE_BYTES = 256;

// ---- host_outputs.cpp -------------------------------------------------------------------------
// Records that the output the printf-style text names could not be written (a short text naming
// it and why, "state trace /x/t.txt (No space left on device)", cut to
// HOST_OUTPUT_FAILURE_BYTES); the first one recorded is kept.
void host_output_failed(const char* fmt, ...) PLATFORM_PRINTF(1, 2);
// Appends `size` bytes to `file` (unbuffered, so a failure is seen at the write it hit) whole or
// not at all: what the disk took of a write that failed is cut off again, back to `*written`
// bytes, with errno kept. True, with `*written` grown by `size`, when written whole.
bool host_output_append(FILE* file, const void* data, size_t size, uint64_t* written);
// The first failure recorded, or null while every output was written.
const char* host_output_failure(void);
// Forgets the failure (tests).
void host_output_failure_reset(void);
