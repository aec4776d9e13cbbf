// The runtime interface over a powered-on machine with a LoROM cartridge: a registered game
// whose frame body a test chooses, and every process-wide setting of the entry layer (pacing,
// audio output, observers, cached environment switches) put back around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "cpu_bus_fixture.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "runtime/joypad.h"

class RtlTest : public CpuBusTest {
   protected:
    void SetUp() override {
        CpuBusTest::SetUp();
        load_cart(CART_LOROM, 0x40000, 0x2000);
        for (const char* v : ENV) platform_env_set(v, nullptr);
        rtl_forget_cached_settings();
        g_extended_frame_timing = 0;
        RtlSetSpeculativeFrame(0);
        RtlSetAudioOutputRate(32040);
        s_body = nullptr;
        s_game = {};
        s_game.title = "Game";
        s_game.run_frame = &RtlTest::run_body;
        RtlRegisterGame(&s_game);
        joypad_set_multitap(0, false);
        joypad_set_multitap(1, false);
        joypad_reset_state();
        RtlReset(0);
    }

    void TearDown() override {
        for (const char* v : ENV) platform_env_set(v, nullptr);
        rtl_forget_cached_settings();
        g_extended_frame_timing = 0;
        RtlSetSpeculativeFrame(0);
        RtlRegisterGame(nullptr);
        joypad_set_multitap(0, false);
        joypad_set_multitap(1, false);
        rtl_reset_host_pacing();  // other suites expect port writes without a frame timeline
        g_watchdog_enabled = 0;   // armed by every frame step
        CpuBusTest::TearDown();
    }

    Apu* apu() { return machine->apu; }
    Dsp* dsp() { return machine->apu->dsp; }

    // Appends frames to the S-DSP output ring as the S-DSP would.
    void push_ring(uint32_t count, int16_t (*value)(uint32_t index, int side)) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t slot = dsp()->out_write % DSP_RING_FRAMES;
            dsp()->out_frames[slot][0] = value(dsp()->out_write, 0);
            dsp()->out_frames[slot][1] = value(dsp()->out_write, 1);
            dsp()->out_write++;
        }
    }

    static void run_body() {
        if (s_body) s_body();
    }

    static constexpr const char* ENV[] = {"SNES_MULTITAP",
                                          "PELLORY_WRAM_TRACE_FILE",
                                          "PELLORY_APURAM_TRACE_FILE",
                                          "PELLORY_DSPREG_TRACE_FILE",
                                          "PELLORY_DSPOUT",
                                          "PELLORY_FPS",
                                          "PELLORY_PHASE_MS",
                                          "PELLORY_APU_TOUCH_CYCLES",
                                          "PELLORY_MSU1"};
    static inline void (*s_body)() = nullptr;
    static inline RtlGameInfo s_game = {};
};
