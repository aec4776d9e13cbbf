// The fixed fields of a ZIP file's own records (little-endian, each opened by a four-byte
// signature): the end record that closes the file, the central directory's headers and the local
// header before each entry's data, and the ZIP64 records that hold what does not fit the others'
// fields (the ZIP64 end record, its locator, the ZIP64 field of a header's extra block). The
// readers of archives find and decode them here and keep their own rules about what they accept.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- platform_zip.cpp -------------------------------------------------------------------------
inline constexpr size_t PLATFORM_ZIP_END_BYTES = 22;
inline constexpr size_t PLATFORM_ZIP_CENTRAL_BYTES = 46;
inline constexpr size_t PLATFORM_ZIP_LOCAL_BYTES = 30;
// The farthest back from the end of the file an end record can start: its own bytes and the
// longest comment it can carry.
inline constexpr size_t PLATFORM_ZIP_END_WINDOW = PLATFORM_ZIP_END_BYTES + 65535;
// The ZIP64 end record's locator, which stands right before the end record when there is one.
inline constexpr size_t PLATFORM_ZIP64_LOCATOR_BYTES = 20;
// The ZIP64 end record's fixed bytes; more may follow, as its `record_size` says, which counts
// what follows its own field: all but the record's first PLATFORM_ZIP64_END_LEAD_BYTES.
inline constexpr size_t PLATFORM_ZIP64_END_BYTES = 56;
inline constexpr size_t PLATFORM_ZIP64_END_LEAD_BYTES = 12;

struct PlatformZipEnd {
    uint16_t disk;
    uint16_t directory_disk;
    uint16_t disk_entries;
    uint16_t entries;
    uint32_t directory_size;
    uint32_t directory_offset;
};

struct PlatformZip64Locator {
    uint32_t end_disk;  // the disk holding the ZIP64 end record
    uint64_t end_offset;
    uint32_t disks;
};

struct PlatformZip64End {
    uint64_t record_size;  // 44 fixed bytes, then any extensible data
    uint32_t disk;
    uint32_t directory_disk;
    uint64_t disk_entries;
    uint64_t entries;
    uint64_t directory_size;
    uint64_t directory_offset;
};

struct PlatformZipCentral {
    uint16_t flags;  // bit 0: encrypted; bit 6: strong encryption
    uint16_t method;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint32_t local_offset;
};

// A central header's sizes and local header offset at their full width.
struct PlatformZipSizes {
    uint64_t uncompressed_size;
    uint64_t compressed_size;
    uint64_t local_offset;
};

struct PlatformZipLocal {
    uint16_t flags;
    uint16_t method;
    uint16_t name_length;
    uint16_t extra_length;
};

uint32_t platform_zip_u32(const uint8_t* p);
// Where the end record starts among the last `size` bytes of a file, `bytes`: the last end
// record signature with a whole record after it, searched no farther back than
// PLATFORM_ZIP_END_WINDOW from the end; `size` when there is none.
size_t platform_zip_find_end(const uint8_t* bytes, size_t size);
// Each decodes the record whose fixed bytes start at `p` (all of them readable); false, and
// nothing decoded, when the signature there is not the record's.
bool platform_zip_end(const uint8_t* p, PlatformZipEnd* out);
bool platform_zip_central(const uint8_t* p, PlatformZipCentral* out);
bool platform_zip_local(const uint8_t* p, PlatformZipLocal* out);
bool platform_zip64_locator(const uint8_t* p, PlatformZip64Locator* out);
bool platform_zip64_end(const uint8_t* p, PlatformZip64End* out);
// The sizes and local header offset of the central header `central`, whose extra block `extra`
// (central->extra_length bytes) follows its name: each of the three that reads 0xFFFFFFFF is
// taken from the next 8 bytes of a ZIP64 field (id 0x0001), in that order. False, and nothing
// decoded, when a field of the block runs past its end or bytes are left over after its last
// field, when a ZIP64 field lacks a value it should hold, or when a value is past INT64_MAX (no
// file offset is).
bool platform_zip_sizes(const PlatformZipCentral* central, const uint8_t* extra, PlatformZipSizes* out);
