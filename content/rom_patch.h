// ROM patches for content variants: an IPS or BPS patch applied in memory to the player's own
// ROM image. The source and the patch are whole byte buffers; the result is a new buffer and
// nothing is written to a file. Failures are reported only as a status, never printed.
#pragma once

#include <cstdint>

// Kinds given by snes_rom_patch_detect.
enum SnesRomPatchKind : int {
    SNES_ROM_PATCH_NONE = 0,
    SNES_ROM_PATCH_IPS = 1,
    SNES_ROM_PATCH_BPS = 2,
};

// Statuses of snes_rom_patch_apply; the numbers are those of PatchStatus in shell/util.h.
enum SnesRomPatchStatus : int {
    SNES_ROM_PATCH_OK = 0,
    SNES_ROM_PATCH_INVALID = 1,       // not a valid IPS or BPS file, or a missing argument
    SNES_ROM_PATCH_WRONG_SOURCE = 2,  // BPS only: source size or CRC-32 differ
    SNES_ROM_PATCH_BAD_RESULT = 3,    // BPS only: the result fails the target CRC-32
    SNES_ROM_PATCH_TOO_LARGE = 4,     // the result would pass the caller's limit
    SNES_ROM_PATCH_NO_MEMORY = 5,
};

// The limit the variants pass: 16 MiB.
inline constexpr uint64_t SNES_ROM_PATCH_DEFAULT_LIMIT = 0x1000000;

// ---- rom_patch.cpp -------------------------------------------------------------------------
// 1 for "PATCH", 2 for "BPS1" with more than 15 bytes, 0 otherwise (null, 7 bytes or fewer).
int snes_rom_patch_detect(const uint8_t* bytes, uint64_t length);
// Applies the patch to the source. IPS: records, run records, "EOF" required, then nothing or
// a 3-byte size that may only shorten the result. BPS: version 1 with all three CRC-32 values.
// On status 0 *out is a new buffer the caller releases with free() and *out_length its length;
// on any other status *out is null and *out_length 0. Without out_length the status is 1.
int snes_rom_patch_apply(const uint8_t* source, uint64_t source_length, const uint8_t* patch,
                         uint64_t patch_length, uint64_t limit, uint8_t** out, uint64_t* out_length);
// The status as text for the player, a static string ("unknown patch error" for other values).
const char* snes_rom_patch_status_text(int status);
