// Runs our headless runner (tools/romrun) on a ROM as a separate program, from an argument
// vector, and reads back what it wrote: pictures, audio and work RAM.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reference/ref_compare.h"

// Pad changes: from frame `first` on (1-based), player 1 holds `pad`.
using PadScript = std::vector<std::pair<int, uint16_t>>;

struct RomrunResult {
    bool ok = false;
    std::string error;                              // why not, with the runner's own output
    std::map<int, std::vector<uint32_t>> pictures;  // 0RGB, by frame
    std::map<int, uint32_t> picture_width;
    std::vector<uint8_t> wram;  // after the last frame
    Audio audio;
    std::map<int, std::vector<uint8_t>> vram;  // 64 KiB, words little-endian, by frame
};

// The runner's path: the environment variable PELLORY_ROMRUN, else the one the build made.
// Empty when neither names a file.
std::string romrun_path();

// VRAM is read back after each frame of `vram_frames`.
RomrunResult romrun_run(const std::string& rom, int frames, const std::vector<int>& picture_frames,
                        const PadScript& input, bool want_audio, const std::string& work_dir,
                        const std::vector<int>& vram_frames = {});
