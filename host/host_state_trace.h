// The state trace (PELLORY_STATE_TRACE): one line per frame, "%u,%08x,%04x,%04x,%04x,%04x,%04x,
// %02x,%02x,%02x\n" with the frame number, the CRC-32 of the 128 KiB work RAM and the CPU registers
// A, X, Y, S, D, DB, PB and P after the frame, in frame order. A line is written when its frame has
// run, except while lines are held: in a rollback session a frame can run again (a replay from an
// earlier snapshot once a late input came), so its line waits until no rollback can reach the frame
// any more, a later run's line replacing it, and shows the state the frame ended on at its last run.
// Main thread only.
#pragma once

#include <cstdint>

// ---- host_state_trace.cpp -----------------------------------------------------------------------
// Opens (truncates) the trace file; false when it cannot be opened.
bool host_state_trace_open(const char* path);
bool host_state_trace_active(void);
// The line of frame `frame` from the machine's state now: written at once, or held. A line of a
// frame already written is dropped: that frame was final.
void host_state_trace_frame(uint32_t frame);
// From now on lines are held until host_state_trace_settle writes them (true), or written at once
// again after every held line (false).
void host_state_trace_hold(bool hold);
// Writes the held lines of the frames up to `frame`, in frame order.
void host_state_trace_settle(uint32_t frame);
// The highest frame with a line, written or held; 0 before the first.
uint32_t host_state_trace_last_frame(void);
// Writes every held line and closes the file.
void host_state_trace_close(void);
