#include "host/rom_image.h"

// ROM images come in multiples of 1 KiB (real cartridges in multiples of 32 KiB); copier units
// put a 512-byte block in front, which leaves the file 512 past a whole KiB.
uint32_t rom_image_copier_header_size(uint64_t file_size) {
    return file_size % 1024 == 512 ? 512 : 0;
}
