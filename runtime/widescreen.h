// The widescreen frame present: copies the finished PPU frame (possibly wider than 256 pixels)
// into the host's presentation buffer, and dumps frames as 32-bit top-down BMP files on request
// (PELLORY_FRAME_BMP, PELLORY_FRAME_BMP_FRAME, PELLORY_FRAME_BMP_DIR with _START, _END, _STEP).
#pragma once

#include <cstdint>

extern "C" {

// ---- widescreen.cpp -------------------------------------------------------------------------
// Source rows are `width` 32-bit pixels back to back; destination rows are `pitch` bytes apart.
void RtlWidescreenPresent(uint32_t* dst, int pitch, const void* src, int width, int height);
// Writes the pixels as a 54-byte-header BMP; false when the file cannot be written.
bool rtl_write_frame_bmp(const char* path, const void* pixels, int width, int height);
// Test seam: the dump settings are read again on the next present.
void rtl_widescreen_forget_settings(void);

}  // extern "C"
