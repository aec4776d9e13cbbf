// ROM patches the launcher applies before a game starts: IPS, its 32-bit-offset variant IPS32,
// and BPS. Each builds the patched image in a new malloc'd buffer and never changes the source.
// Every patch is outside input: each length, offset and cursor is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    ROM_PATCH_UNKNOWN = 0,
    ROM_PATCH_IPS = 1,    // "PATCH", 24-bit offsets, ends with "EOF"
    ROM_PATCH_IPS32 = 2,  // "IPS32", 32-bit offsets, ends with "EEOF"
    ROM_PATCH_BPS = 3,    // "BPS1"
};

// ---- rom_patch.cpp -------------------------------------------------------------------------
// The format named by the patch's header; ROM_PATCH_UNKNOWN for null data or no known header.
int ips_detect_format(const uint8_t* data, size_t size);

// All three answer 1 with the new image in *out_image (the caller frees it with free()) and
// its size in *out_size, or 0 with nothing allocated (*out_image null, *out_size 0). A null
// output pointer, a null patch, or a null source of non-zero size fail at once.
// rom_patch_apply picks the format from the patch's header.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out_image, size_t* out_size);
// IPS and IPS32. A record past the end of the image grows it, zero-filling the gap; growth
// past 1 GiB is refused.
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out_image, size_t* out_size);
// How ips_apply_within reads the end of an IPS patch.
enum {
    // The launcher's reading: "EOF" is optional (a patch may end after a record when fewer
    // bytes remain than an offset field), bytes after it are ignored, and a run of 0 bytes is a
    // record that writes nothing. IPS and IPS32.
    IPS_RULES_LENIENT = 0,
    // IPS alone: "EOF" must follow the last record, then nothing or a 3-byte result size that
    // may shorten the result (never lengthen it); a run of 0 bytes makes the patch malformed.
    IPS_RULES_STRICT = 1,
};
// The IPS reader behind ips_apply, with the reason for a failure (a PatchStatus of
// shell/util.h) and a limit on the result: a source longer than `limit` or a record ending past
// it is PATCH_TOO_LARGE. The result grows by PatchRoom and is zero-filled, so bytes that no
// record writes beyond the source read 0. Same arguments and ownership as ips_apply.
int ips_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint64_t limit, int rules, uint8_t** out_image, size_t* out_size);
// BPS, through the host's one BPS decoder: all three CRC-32 values are checked.
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out_image, size_t* out_size);

}  // extern "C"
