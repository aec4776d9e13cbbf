// The PPU/DMA trace: hooks through which the frame step, the DMA controller and the interpreter
// bridge report transfers, frame ends and interrupts, and queries through which the crash
// report and capture tools read them back. The trace is switched off in this program: every
// hook does nothing and every query answers empty.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// One general-DMA channel start.
struct PpuDmaEvent {
    uint32_t frame;
    uint8_t channel;   // 0-7
    uint8_t to_a_bus;  // direction: B bus to A bus
    uint8_t a_bank;
    uint8_t b_addr;  // $21xx low byte
    uint16_t a_addr;
    uint16_t reserved;
    uint32_t byte_count;
};

// One finished frame as the trace saw it.
struct PpuDmaFrame {
    uint32_t frame;
    uint32_t dma_count;
};

// ---- ppu_dma_trace.cpp: hooks -------------------------------------------------------------
void ppudma_record_dma(uint8_t channel, uint8_t to_a_bus, uint8_t a_bank, uint16_t a_addr, uint8_t b_addr,
                       uint32_t byte_count);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t interrupt_state);
void ppudma_set_frame_phase(void);

// ---- ppu_dma_trace.cpp: queries ---------------------------------------------------------------
const PpuDmaFrame* ppudma_frame_at(int32_t index);
int32_t ppudma_frame_count(void);
// False; `out` is left untouched.
bool ppudma_dma_at(int32_t index, PpuDmaEvent* out);
int32_t ppudma_dma_count(void);
// Stores 0 into `count_out` when given; returns 0.
int32_t ppudma_dma_collect(uint32_t frame, PpuDmaEvent* out, int32_t capacity, int32_t* count_out);
// The crash report's three members, each saying that the trace is disabled.
void ppudma_dump_json(FILE* file);

}  // extern "C"
