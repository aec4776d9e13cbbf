// A powered-on machine over the process work RAM `g_ram`, with `g_cpu` initialised over it, a
// LoROM cartridge whose every ROM byte tells its own offset, and every process-wide selection
// of the bus and dispatch modules put back around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hw/cart/cart.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

class CpuBusTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::memset(g_ram, 0, sizeof g_ram);
        RtlMachineStart start;
        start.reset = RTL_MACHINE_RESET_CHIPS;
        machine = rtl_machine_start(&start, nullptr);
        ASSERT_NE(machine, nullptr);
        reset_process_state();
    }

    void TearDown() override {
        rtl_machine_stop(machine);
        machine = nullptr;
        reset_process_state();
    }

    static void reset_process_state() {
        g_fail = 0;
        g_memsel = 0;
        snes_frame_counter = 0;
        cpu_select_program(nullptr, 0, nullptr, 0);
        cpu_set_stage_window_store_hook(nullptr);
        snes_beam_hold(0);
    }

    // A byte no two nearby offsets share, so a read from the wrong offset shows.
    static uint8_t rom_byte(uint32_t offset) {
        return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 15));
    }

    void load_cart(uint8_t type, uint32_t rom_size, int sram_size) {
        std::vector<uint8_t> rom(rom_size);
        for (uint32_t i = 0; i < rom_size; i++) rom[i] = rom_byte(i);
        ASSERT_TRUE(cart_load(machine->cart, type, rom.data(), static_cast<int>(rom_size), sram_size));
        rtl_machine_bind_cartridge(machine);
    }

    Snes* machine = nullptr;
};
