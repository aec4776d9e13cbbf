// A minimal libretro front end for the independent reference core the differential tests use
// as an oracle: load the shared object, give it the few services it asks for, run frames with
// a scripted pad and read back its picture, its audio and its memories.
//
// libretro callbacks carry no user pointer, so one core is open per process at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One picture as the core delivered it, converted to 32-bit 0RGB.
struct RefFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height, row-major
};

// The shared object of the reference core: the environment variable PELLORY_REFERENCE_CORE,
// else the path the build configured. Empty when neither names a readable file.
std::string ref_core_path();

// Opens the core and calls its init. On failure `error` says why and nothing stays open.
bool ref_core_open(const std::string& so_path, const std::string& system_dir, std::string* error);
// Loads a ROM image from a file; the core must be open.
bool ref_core_load_rom(const std::string& rom_path, std::string* error);
// Unloads the game, deinitialises and closes the core.
void ref_core_close();

// Pad word of player 1 in the runtime's layout (B, Y, Select, Start, Up, Down, Left, Right,
// A, X, L, R from bit 0), read by the core at its next input poll.
void ref_core_set_pad(uint16_t pad_word);
// Runs one video frame.
void ref_core_run_frame();

// The last picture the core delivered (a duplicated frame keeps the earlier one).
const RefFrame& ref_core_frame();
// Every stereo sample pair delivered so far, interleaved left, right.
const std::vector<int16_t>& ref_core_audio();
double ref_core_sample_rate();
// Work RAM (128 KiB) and VRAM (64 KiB) through the core's memory interface; null when the
// core does not expose them.
const uint8_t* ref_core_wram(size_t* size);
const uint8_t* ref_core_vram(size_t* size);
// The core options the core declared, "key=answer" in declaration order.
const std::vector<std::string>& ref_core_options();
