// The S-DD1's diagnostic lines, used only inside hw/cart/: with PELLORY_SDD1_DEBUG set, the
// chip's register, bus-read and decompression lines (each kind capped) and the decoder's
// uncapped per-bit lines; with PELLORY_MMC_MAP, the bank mapping of three traced pages.
#pragma once

#include <cstdint>

#include "platform/platform_env.h"

// ---- sdd1_trace.cpp ----------------------------------------------------------------------
extern PlatformEnvSwitch g_sdd1_debug;  // PELLORY_SDD1_DEBUG, any value

// Looked at for every decoded bit, so it stays inline.
inline bool sdd1_trace_on(void) {
    return g_sdd1_debug.is_set();
}

// Chip lines; each does nothing while its switch is off.
void sdd1_trace_mmc_map(uint32_t address24, uint32_t offset, const uint8_t bank[4]);
void sdd1_trace_mmc_read(uint32_t address24, uint32_t offset, uint32_t rom_size, uint8_t byte,
                         const uint8_t bank[4]);
void sdd1_trace_register_write(int reg, uint8_t value, uint16_t addr);
void sdd1_trace_channel_write(int channel, uint16_t addr, uint8_t value);
void sdd1_trace_cpu_decompress(int channel, uint32_t address24, uint32_t size, const uint8_t* bytes);
void sdd1_trace_cpu_read(uint32_t address24, uint8_t live, uint8_t enable, uint8_t trigger);
void sdd1_trace_dma_decompress(int channel, uint32_t source24, uint32_t remaining, uint32_t size,
                               const uint8_t* bytes);
void sdd1_trace_test_decompress(uint32_t length, const uint8_t* bytes);

// Decoder lines; the decoder asks sdd1_trace_on() first.
void sdd1_trace_golomb_raw(uint32_t address24, unsigned bits, int order, unsigned raw);
void sdd1_trace_golomb_codeword(int order, unsigned codeword, uint32_t address24, unsigned bits,
                                unsigned mps_run, unsigned lps);
// `stage` is "PRE", "MID" or "POST".
void sdd1_trace_golomb_counts(const char* stage, int order, unsigned mps, unsigned lps);
void sdd1_trace_golomb_bit(int order, int bit, bool run_ended);
void sdd1_trace_probability(int context, unsigned state, int order, int mps, int bit, bool run_ended);
void sdd1_trace_context(unsigned bitplanes_mode, unsigned context_mode, unsigned bit_number, unsigned plane,
                        int context, int bit);
