// A ROM image run headless in the interpreter through a frame driver's game record, the way the
// runner tool does it: cartridge loader, interpreted program, power-on state, RtlRunFrame. Every
// process-wide setting the run touches is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/dsp.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"
#include "test_support.h"

class RomRun : public ::testing::Test {
   protected:
    static constexpr int WIDTH = 256;
    static constexpr int HEIGHT = 224;

    void TearDown() override {
        rtl_machine_stop(machine);
        machine = nullptr;
        rtl_reset_host_pacing();
        snes_beam_frame_driver_reset();
        snes_generic_frame_driver_reset();
        snes_generic_frame_driver_set_boot_policy(nullptr);
        interp_bridge_lle_reset();
        ppu_rasterReset();
        snes_set_raster_irq_beam_enabled(true);
        snes_frame_counter = 0;
    }

    // Loads the image on a powered-on machine with the driver's record (or `game`, when given);
    // false when the image cannot be read or loaded.
    bool boot_image(const std::string& image, bool beam = true, const RtlGameInfo* game = nullptr) {
        if (image.empty()) return false;
        RtlMachineStart start;
        start.rom = reinterpret_cast<const uint8_t*>(image.data());
        start.rom_size = image.size();
        if (!game) {
            game = beam ? snes_beam_frame_driver_game_info("rom test")
                        : snes_generic_frame_driver_game_info("rom test");
        }
        start.game = game;
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        machine = rtl_machine_start(&start, nullptr);
        if (!machine) return false;
        pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT, 0);
        PpuBeginDrawing(g_ppu, pixels.data(), WIDTH * 4, 1);
        return true;
    }
    bool boot(const char* name, bool beam = true) {
        return boot_image(pellory_test_read_file(pellory_test_rom_path(name)), beam);
    }

    // Runs frames with the pads word held; the S-DSP output of every frame is appended to
    // `audio` (interleaved stereo).
    void run(int frames, uint32_t pads = 0) {
        for (int i = 0; i < frames; i++) {
            RtlRunFrame(pads);
            Dsp* dsp = machine->apu->dsp;
            std::vector<int16_t> chunk(2 * DSP_RING_FRAMES);
            RtlApuLock();
            const int32_t got = dsp_getSamples(dsp, chunk.data(), static_cast<int32_t>(DSP_RING_FRAMES));
            RtlApuUnlock();
            audio.insert(audio.end(), chunk.begin(), chunk.begin() + 2 * got);
        }
    }
    void draw() { g_rtl_game_info->draw_ppu_frame(); }

    uint8_t wram(uint32_t offset) const { return g_ram[offset]; }
    uint16_t wram16(uint32_t offset) const {
        return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8);
    }
    uint32_t pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * WIDTH + x]; }

    Snes* machine = nullptr;
    std::vector<uint32_t> pixels;
    std::vector<int16_t> audio;
};
