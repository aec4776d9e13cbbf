#include "platform/platform_zip.h"

namespace {

constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

uint32_t platform_zip_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t platform_zip_find_end(const uint8_t* bytes, size_t size) {
    if (size < PLATFORM_ZIP_END_BYTES) return size;
    const size_t lowest = size > PLATFORM_ZIP_END_WINDOW ? size - PLATFORM_ZIP_END_WINDOW : 0;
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
