// Frame dumps: a per-frame hook that sees each finished frame's work RAM.
#pragma once

#include <cstdint>

// Called after the game's frame with the frame number and the 128 KiB work RAM.
typedef void (*FramedumpCallback)(uint32_t frame, const uint8_t* wram);

// ---- framedump.cpp ----------------------------------------------------------------------
extern FramedumpCallback g_framedump_callback;
