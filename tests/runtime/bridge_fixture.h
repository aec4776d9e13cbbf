// The interpreter bridge over a powered-on machine with a LoROM cartridge whose bytes a test
// overwrites with its own 65816 code; every process-wide state of the bridge, the scheduler and
// the compiled-call stack is put back around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/game_profile.h"
#include "cpu_bus_fixture.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"

class BridgeTest : public CpuBusTest {
   protected:
    void SetUp() override {
        CpuBusTest::SetUp();
        load_cart(CART_LOROM, 0x40000, 0);
        clear_bridge();
        // Native mode, 8-bit A, 16-bit index registers, IRQs masked.
        g_cpu.e = 0;
        g_cpu.mf = 1;
        g_cpu.xf = 0;
        g_cpu.i = 1;
        g_cpu.sp = 0x1FF0;
    }

    void TearDown() override {
        for (const char* v : ENV) platform_env_set(v, nullptr);
        interp_bridge_forget_cached_settings();
        clear_bridge();
        game_profile_install(nullptr);
        ppu_rasterReset();
        CpuBusTest::TearDown();
    }

    static void clear_bridge() {
        interp_bridge_reset_after_abort();
        interp_bridge_lle_reset();
        interp_bridge_set_pre_opcode_hook(0, nullptr);
        interp_bridge_set_scheduler_aot_policy(-1);
        interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
        interp_bridge_lle_took_wai();
        interp_bridge_lle_took_quiescent();
        cpu_select_interpreted_program();
        g_interp_bridge_pc_hook = nullptr;
        g_interp_bridge_bounce_hook = nullptr;
        g_vantrel_stack_top = 0;
        g_interrupt_context_depth = 0;
    }

    // Sets an environment switch the bridge reads once per process, and makes it read again.
    static void set_env(const char* name, const char* value) {
        platform_env_set(name, value);
        interp_bridge_forget_cached_settings();
    }

    // Guest code at a 24-bit address: ROM through the cartridge's copy, work RAM directly.
    void code(uint32_t pc24, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            const uint32_t at = (pc24 & 0xFF0000) | ((pc24 + i) & 0xFFFF);
            const uint8_t bank = static_cast<uint8_t>(at >> 16);
            if (bank == 0x7E || bank == 0x7F) {
                g_ram[at & 0x1FFFF] = bytes[i];
            } else {
                uint8_t* p = cart_getRomPtr(machine->cart, bank, static_cast<uint16_t>(at));
                ASSERT_NE(p, nullptr) << std::hex << at;
                *p = bytes[i];
            }
        }
    }

    // Pushes a return address as JSR would (the address of the call's last byte).
    static void push_return(uint16_t ret) {
        g_ram[g_cpu.sp] = static_cast<uint8_t>(ret >> 8);
        g_ram[static_cast<uint16_t>(g_cpu.sp - 1)] = static_cast<uint8_t>(ret);
        g_cpu.sp = static_cast<uint16_t>(g_cpu.sp - 2);
    }

    static uint16_t wram16(uint32_t off) { return static_cast<uint16_t>(g_ram[off] | g_ram[off + 1] << 8); }

    // The newest resume-ring entry.
    static ResumeRingEntry last_resume() {
        ResumeRingEntry e = {};
        const uint64_t total = interp_bridge_resume_total();
        EXPECT_GT(total, 0u);
        if (total) interp_bridge_resume_get(total - 1, &e);
        return e;
    }

    static constexpr const char* ENV[] = {"PELLORY_INTERP_STEP_CAP",     "PELLORY_NO_D9FF",
                                          "PELLORY_NO_VBLANK_FF",        "PELLORY_NO_POLLGATE",
                                          "PELLORY_LLE_BOUNCE",          "PELLORY_LLE_INTERP_TARGET",
                                          "PELLORY_LLE_APU_FLUSH_THRESH"};
};
