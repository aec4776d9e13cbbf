// The DSP-1's timing trace, used only inside hw/cart/: the words of each command exchange are
// counted in the chip's record, and with PELLORY_DSP1_TIMING_TRACE set to "1" every request for
// the next word prints how many DSP cycles the stage took ("[dsp1-timing]"), and the end of a
// command's input its words and cycles ("[dsp1-compute]").
#pragma once

#include <cstdint>

struct Dsp1;

// ---- dsp1_trace.cpp ----------------------------------------------------------------------
bool dsp1_trace_on(void);
// A data word moved by the host (`write`) or read by it; a new stage starts.
void dsp1_trace_word(Dsp1* dsp1, bool write, uint16_t word);
// The host wrote a command byte.
void dsp1_trace_command(Dsp1* dsp1, uint8_t command);
// The chip raised RQM: the lines of the stage that ends.
void dsp1_trace_request(const Dsp1* dsp1);
