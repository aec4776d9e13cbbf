/*
 * Supplies the trace's symbols with empty bodies, so its callers link and run without testing
 * whether tracing is on.
 */
#include "runtime/ppu_dma_trace.h"

void ppudma_record_dma(uint8_t, uint8_t, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
void ppudma_set_frame_phase(void) {}

const PpuDmaFrame* ppudma_frame_at(int32_t) {
    return nullptr;
}

int32_t ppudma_frame_count(void) {
    return 0;
}

bool ppudma_dma_at(int32_t, PpuDmaEvent*) {
    return false;
}

int32_t ppudma_dma_count(void) {
    return 0;
}

int32_t ppudma_dma_collect(uint32_t, PpuDmaEvent*, int32_t, int32_t* count_out) {
    if (count_out) *count_out = 0;
    return 0;
}

void ppudma_dump_json(FILE* file) {
    // Nothing is written without a stream. Each member below ends with a comma, so the caller must
    // write another member after them to keep the JSON valid.
    if (!file) return;
    std::fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", file);
    std::fputs("  \"wram_probes\": {\"disabled\":true},\n", file);
    std::fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", file);
}
