// Pieces of the SuperFX shared by its core (superfx.cpp) and its run loop (superfx_run.cpp).
#pragma once

#include <cstdint>

#include "hw/cart/superfx.h"

// ---- superfx.cpp ------------------------------------------------------------------------
// Charges master clocks: counts the ROM and RAM buffers down (completing them at 0) and takes
// the clocks from the cycle budget. Every cost of the chip goes through here.
void superfx_tick(SuperFx* fx, uint32_t clocks);
// Fetches the byte at PBR:addr through the cache or the bus, with its cost.
uint8_t superfx_fetch(SuperFx* fx, uint16_t addr);
// Executes the instruction in the pipeline (fetching the next one), with its prefix rules.
void superfx_execute(SuperFx* fx);
// Writes a pending plot cache to the screen in work RAM, with its bus costs.
void superfx_flush_pixel_cache(SuperFx* fx, int which);
// The pixel at (x, y) of the bitplane screen, read without cost.
uint8_t superfx_peek_pixel(const SuperFx* fx, uint16_t x, uint16_t y);
// Sets SFR bit R and the ROM buffer countdown to one bus access.
void superfx_start_rom_buffer(SuperFx* fx);
void superfx_init_power_on(SuperFx* fx);

// ---- superfx_run.cpp --------------------------------------------------------------------
// The main CPU wrote R15's high byte.
void superfx_job_start(SuperFx* fx);
// STOP is executing: replay arming, widescreen capture hand-off and the job log's stop time.
void superfx_job_stop(SuperFx* fx);
void superfx_free_extras(SuperFx* fx);
