/*
 * Recognises a ROM patch by its leading bytes and hands it to the matching applier, IPS or BPS.
 * The apply call first puts its outputs into a known empty state, then checks the arguments, picks
 * the applier by magic and passes its status through. Nothing is kept between calls.
 */
#include "content/rom_patch.h"

#include <cstddef>
#include <cstring>

#include "shell/rom_patch.h"
#include "shell/util.h"

static_assert(sizeof(size_t) >= sizeof(uint64_t), "patch lengths are handed on as size_t");
static_assert(static_cast<int>(SNES_ROM_PATCH_INVALID) == PATCH_MALFORMED &&
                  static_cast<int>(SNES_ROM_PATCH_WRONG_SOURCE) == PATCH_WRONG_SOURCE &&
                  static_cast<int>(SNES_ROM_PATCH_BAD_RESULT) == PATCH_BAD_RESULT &&
                  static_cast<int>(SNES_ROM_PATCH_TOO_LARGE) == PATCH_TOO_LARGE &&
                  static_cast<int>(SNES_ROM_PATCH_NO_MEMORY) == PATCH_NO_MEMORY,
              "the appliers' statuses are handed on unchanged");

// The length is compared first, so that memcmp never reads past a short buffer.
static bool begins_with(const uint8_t* bytes, uint64_t length, const char* magic) {
    const size_t n = std::strlen(magic);
    return length >= n && std::memcmp(bytes, magic, n) == 0;
}

int snes_rom_patch_detect(const uint8_t* bytes, uint64_t length) {
    // Eight bytes is the size of the smallest IPS file, "PATCH" followed directly by "EOF".
    if (!bytes || length <= 7) return SNES_ROM_PATCH_NONE;
    if (begins_with(bytes, length, "PATCH")) return SNES_ROM_PATCH_IPS;
    if (length > 15 && begins_with(bytes, length, "BPS1")) return SNES_ROM_PATCH_BPS;
    return SNES_ROM_PATCH_NONE;
}

int snes_rom_patch_apply(const uint8_t* source, uint64_t source_length, const uint8_t* patch,
                         uint64_t patch_length, uint64_t limit, uint8_t** out, uint64_t* out_length) {
    // Cleared before any check can return, so a caller never finds a stale pointer after a
    // refusal.
    if (out) *out = nullptr;
    if (!out_length) return SNES_ROM_PATCH_INVALID;
    *out_length = 0;
    if (!source || !patch || !out || limit == 0 || patch_length <= 7) return SNES_ROM_PATCH_INVALID;
    // The appliers report through a size_t, so the length goes through a local before it reaches
    // the caller's 64-bit value.
    size_t length = 0;
    int status;
    if (begins_with(patch, patch_length, "PATCH")) {
        status = ips_apply_within(source, source_length, patch, patch_length, limit, IPS_RULES_STRICT, out,
                                  &length);
    } else if (patch_length >= 17 && begins_with(patch, patch_length, "BPS1")) {
        status = ApplyBpsWithin(source, source_length, patch, patch_length, limit, out, &length);
    } else {
        return SNES_ROM_PATCH_INVALID;
    }
    *out_length = length;
    return status;
}

const char* snes_rom_patch_status_text(int status) {
    switch (status) {
        case SNES_ROM_PATCH_OK: return "ok";
        case SNES_ROM_PATCH_INVALID: return "patch is not a valid IPS or BPS file";
        case SNES_ROM_PATCH_WRONG_SOURCE: return "patch was made for a different source ROM";
        case SNES_ROM_PATCH_BAD_RESULT: return "patched result failed its own checksum";
        case SNES_ROM_PATCH_TOO_LARGE: return "patched result exceeds the size limit";
        case SNES_ROM_PATCH_NO_MEMORY: return "out of memory";
        // Takes in every number outside the enum, so the result is never null.
        default: return "unknown patch error";
    }
}
