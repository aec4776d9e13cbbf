// Image files read with the program's one image decoder (PNG and JPEG among others), behind the
// checks that keep the decoder away from files it mishandles: a PNG chunk stating more bytes
// than the file holds (the decoder reserves the stated length first) and a JPEG Huffman table
// naming more than 256 codes (the decoder writes past its table). Any thread.
#pragma once

#include <cstdint>

// ---- image_file.cpp --------------------------------------------------------------------------
// Whether the file passes the checks made before decoding; false for a null or empty path or a
// file that cannot be opened.
bool image_file_fits(const char* path);
// The file's pixels, top row first, with `channels_wanted` channels (1-4) or, for 0, as many as
// the file has; null for a file that fails the checks or does not decode, or whose header
// declares more than `max_side` pixels in either direction (refused before anything is allocated
// for it: the decoder would reserve whatever the header asks, up to 16384 × 16384). The sizes and
// the file's own channel count are written only on success (each pointer may be null). Release
// with image_file_free.
uint8_t* image_file_load(const char* path, int* width_out, int* height_out, int* channels_out,
                         int channels_wanted, int max_side);
void image_file_free(uint8_t* pixels);
