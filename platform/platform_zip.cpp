/*
 * Finds and decodes ZIP records in raw bytes. The record decoders share one pattern: compare the
 * signature, then copy little-endian fields from fixed offsets, touching the output only on a
 * match. They take no length, so the caller must have the record's full fixed size readable at the
 * pointer. A reader can start with platform_zip_find_end, decode the end record to reach the
 * directory, and widen a central header's sizes with platform_zip_sizes.
 */
#include "platform/platform_zip.h"

#include <cstdint>
#include <initializer_list>

namespace {

constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint16_t ZIP64_FIELD_ID = 0x0001;
constexpr size_t EXTRA_FIELD_HEADER_BYTES = 4;  // its id, then the length of its data

// Low byte first: 0x50, 0x4B reads as 0x4B50.
uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint64_t u64(const uint8_t* p) {
    return platform_zip_u32(p) | uint64_t{platform_zip_u32(p + 4)} << 32;
}

}  // namespace

uint32_t platform_zip_u32(const uint8_t* p) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t platform_zip_find_end(const uint8_t* bytes, size_t size) {
    if (size < PLATFORM_ZIP_END_BYTES) return size;
    const size_t lowest = size > PLATFORM_ZIP_END_WINDOW ? size - PLATFORM_ZIP_END_WINDOW : 0;
    // Walks backwards, so the last signature wins: with 100 bytes it starts at 78, and with 70000
    // it goes no lower than 4443. The test against lowest comes before the decrement, so the
    // unsigned position does not wrap below 0.
    for (size_t at = size - PLATFORM_ZIP_END_BYTES;; --at) {
        if (platform_zip_u32(bytes + at) == END_SIGNATURE) return at;
        if (at == lowest) return size;
    }
}

bool platform_zip_end(const uint8_t* p, PlatformZipEnd* out) {
    if (platform_zip_u32(p) != END_SIGNATURE) return false;
    out->disk = u16(p + 4);
    out->directory_disk = u16(p + 6);
    out->disk_entries = u16(p + 8);
    out->entries = u16(p + 10);
    out->directory_size = platform_zip_u32(p + 12);
    out->directory_offset = platform_zip_u32(p + 16);
    return true;
}

bool platform_zip_central(const uint8_t* p, PlatformZipCentral* out) {
    if (platform_zip_u32(p) != CENTRAL_SIGNATURE) return false;
    out->flags = u16(p + 8);
    out->method = u16(p + 10);
    out->crc32 = platform_zip_u32(p + 16);
    out->compressed_size = platform_zip_u32(p + 20);
    out->uncompressed_size = platform_zip_u32(p + 24);
    out->name_length = u16(p + 28);
    out->extra_length = u16(p + 30);
    out->comment_length = u16(p + 32);
    out->local_offset = platform_zip_u32(p + 42);
    return true;
}

bool platform_zip_local(const uint8_t* p, PlatformZipLocal* out) {
    if (platform_zip_u32(p) != LOCAL_SIGNATURE) return false;
    out->flags = u16(p + 6);
    out->method = u16(p + 8);
    out->name_length = u16(p + 26);
    out->extra_length = u16(p + 28);
    return true;
}

bool platform_zip64_locator(const uint8_t* p, PlatformZip64Locator* out) {
    if (platform_zip_u32(p) != ZIP64_LOCATOR_SIGNATURE) return false;
    out->end_disk = platform_zip_u32(p + 4);
    out->end_offset = u64(p + 8);
    out->disks = platform_zip_u32(p + 16);
    return true;
}

bool platform_zip64_end(const uint8_t* p, PlatformZip64End* out) {
    if (platform_zip_u32(p) != ZIP64_END_SIGNATURE) return false;
    out->record_size = u64(p + 4);
    out->disk = platform_zip_u32(p + 16);
    out->directory_disk = platform_zip_u32(p + 20);
    out->disk_entries = u64(p + 24);
    out->entries = u64(p + 32);
    out->directory_size = u64(p + 40);
    out->directory_offset = u64(p + 48);
    return true;
}

bool platform_zip_sizes(const PlatformZipCentral* central, const uint8_t* extra, PlatformZipSizes* out) {
    // Worked on as a copy, so a false result leaves the caller's struct untouched.
    PlatformZipSizes sizes = {central->uncompressed_size, central->compressed_size, central->local_offset};
    const size_t length = central->extra_length;
    size_t at = 0;
    // The position never passes length, so the unsigned subtraction cannot wrap.
    while (length - at >= EXTRA_FIELD_HEADER_BYTES) {
        const uint16_t id = u16(extra + at);
        size_t left = u16(extra + at + 2);
        at += EXTRA_FIELD_HEADER_BYTES;
        if (left > length - at) return false;
        // Each ZIP64 field in turn fills the values that still read 0xFFFFFFFF, as libarchive does.
        const uint8_t* value = extra + at;
        at += left;
        if (id != ZIP64_FIELD_ID) continue;
        // Only values still at 0xFFFFFFFF take 8 bytes, in this order: if both sizes read that and
        // the offset is 100, the field needs 16 bytes and the offset stays 100.
        for (uint64_t* wide : {&sizes.uncompressed_size, &sizes.compressed_size, &sizes.local_offset}) {
            if (*wide != UINT32_MAX) continue;
            if (left < 8) return false;
            *wide = u64(value);
            if (*wide > INT64_MAX) return false;
            value += 8;
            left -= 8;
        }
    }
    // One to three stray bytes are too short for a field header and make the block malformed.
    if (at != length) return false;
    *out = sizes;
    return true;
}
