// A powered-on machine over the process work RAM, with every process-wide hook of the machine,
// DMA and joypad modules put back to its default around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/snapshot_stream.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/joypad.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

class MachineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Cleared before the machine starts, so a hook left by an earlier test cannot see the
        // start-up.
        clear_process_state();
        RtlMachineStart start;
        start.reset = RTL_MACHINE_RESET_CHIPS;
        machine = rtl_machine_start(&start, nullptr);
        ASSERT_NE(machine, nullptr);
    }

    void TearDown() override {
        // The machine is stopped while its hooks are still in place; only then are the defaults
        // restored.
        rtl_machine_stop(machine);
        machine = nullptr;
        clear_process_state();
    }

    static void clear_process_state() {
        snes_set_beam_line_hook(nullptr);
        snes_set_master_clock_charge_hook(nullptr);
        snes_set_wram_write_log_hook(nullptr);
        snes_set_raster_irq_beam_enabled(true);
        snes_beam_hold(0);
        snes_saveload_set_version(0);
        dma_set_trace_observer(nullptr);
        dma_set_vram_notify_hook(nullptr);
        // The multitaps are removed by hand because joypad_reset_state keeps them. A new
        // module-wide hook or setting needs a line in this function too.
        joypad_set_multitap(0, false);
        joypad_set_multitap(1, false);
        joypad_reset_state();
    }

    void write(uint32_t addr24, uint8_t v) { snes_write(machine, addr24, v); }
    uint8_t read(uint32_t addr24) { return snes_read(machine, addr24); }
    // Low byte first, then the high byte at the next address, as a 16-bit store on the 65816 does.
    void write16(uint32_t addr24, uint16_t v) {
        write(addr24, static_cast<uint8_t>(v));
        write(addr24 + 1, static_cast<uint8_t>(v >> 8));
    }
    // HTIME and VTIME, all 9 bits ($4207-$420A).
    void set_timers(uint16_t h, uint16_t v) {
        // The ninth bit goes alone into the second register: 0x1FF is written as 0xFF and 1.
        write(0x4207, h & 0xFF);
        write(0x4208, (h >> 8) & 1);
        write(0x4209, v & 0xFF);
        write(0x420A, (v >> 8) & 1);
    }
    // Moves only the position. The clock stays as it is and no event fires until the machine is
    // advanced.
    void place_beam(uint16_t line, uint16_t pos) {
        machine->timing.v_pos = line;
        machine->timing.h_pos = pos;
    }

    uint8_t* const ram = g_ram;
    Snes* machine = nullptr;
};
