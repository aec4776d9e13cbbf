// ROM image files as the desktop host finds them: the one rule for a copier header in front of
// the image, shared by ROM resolution, the launcher's media checks and the mod store's digests.
#pragma once

#include <cstdint>

// ---- rom_image.cpp ---------------------------------------------------------------------------
// Bytes of copier header in front of a ROM image in a file of `file_size` bytes: 512 when the
// size is 512 more than a multiple of 1,024, else 0.
uint32_t rom_image_copier_header_size(uint64_t file_size);
