// The render capture's entry points as the frame glue calls them. No capture kind can be armed
// in this build yet, so every entry takes the "no capture configured" path: nothing is armed,
// no record is ever open, the draw keeps its renderer and defers BG3's vertical scroll only.
#include "game/game_rtl_internal.h"

uint32_t rc_draw_deferred_vofs_mask = 4;
uint32_t rc_draw_paired_hofs_mask = 0;

void rc_begin(void) {}

CaptureFrameRecord* rc_current(void) {
    return nullptr;
}

void rc_probe(int stage) {
    (void)stage;
}

int rc_draw_renderer(void) {
    return -1;
}

bool rc_draw_bg2_delay(void) {
    return false;
}

bool rc_ring_exists(void) {
    return false;
}

void rc_store_input(CaptureFrameRecord* record, uint64_t now, const uint16_t pads[2]) {
    (void)record;
    (void)now;
    (void)pads;
}

void rc_end_of_draw(uint64_t now) {
    (void)now;
}

void rc_observe(int kind, uint16_t reg, uint8_t value) {
    (void)kind;
    (void)reg;
    (void)value;
}

void rc_drawn_line(Ppu* ppu, int line) {
    (void)ppu;
    (void)line;
}

void rc_session_reset(void) {}
