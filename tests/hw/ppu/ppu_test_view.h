// The machine view of PPU tests that run without a machine: no PPU is the machine's, the beam
// rests at line 0, and the frame counter is whatever the test sets.
#pragma once

#include <cstdint>

#include "hw/ppu/ppu.h"

inline uint32_t g_test_ppu_frame = 0;

inline constexpr PpuMachineView kTestPpuView = {
    []() -> Ppu* { return nullptr; }, []() -> uint16_t { return 0; }, []() -> uint16_t { return 0; },
    [] { return g_test_ppu_frame; }, []() -> uint8_t { return 0; }};
