// SnapshotStream: the one save-and-load stream every chip's saveload function receives.
//
// A chip writes and reads its block with the same call sequence; the stream decides the
// direction. Streams fail sticky: after the first overrun or short read every transfer does
// nothing, and the caller checks the failure once at the end.
#pragma once

#include <cstdint>
#include <cstdio>

struct SnapshotStream;

// Moves `length` bytes between `bytes` and the stream in the stream's direction.
typedef void (*SnapshotStreamFunc)(SnapshotStream* stream, void* bytes, uint64_t length);
// Copies bytes that lie `offset` past the read position without consuming them.
typedef bool (*SnapshotPeekFunc)(SnapshotStream* stream, uint64_t offset, void* dst, uint64_t length);

// Every stream kind starts with these two members; the kind is recognised by `func`.
struct SnapshotStream {
    SnapshotStreamFunc func;
    SnapshotPeekFunc peek;  // null in saving streams
};

// In-memory stream. With a null base a saving stream only counts bytes.
// With `verify` set a saving stream compares against base instead of writing and fails at
// the first difference, leaving its offset in `mismatch_at`.
struct SnapshotMemoryStream {
    SnapshotStream hdr;
    uint8_t* base;
    uint64_t limit;
    uint64_t cursor;
    uint8_t saving;
    uint8_t failed;
    uint8_t verify;
    uint64_t mismatch_at;
};

struct SnapshotFileStream {
    SnapshotStream hdr;
    FILE* file;
    uint8_t saving;
    uint8_t failed;
};

// ---- snapshot_stream.cpp: the two stream kinds -------------------------------------------
void memory_sli_func(SnapshotStream* stream, void* bytes, uint64_t length);
bool memory_sli_peek(SnapshotStream* stream, uint64_t offset, void* dst, uint64_t length);
void file_sli_func(SnapshotStream* stream, void* bytes, uint64_t length);
bool file_sli_peek(SnapshotStream* stream, uint64_t offset, void* dst, uint64_t length);

// Saving stream over buffer[0, capacity) starting at `start`; a null buffer counts only.
void snapshot_memory_stream_init_save(SnapshotMemoryStream* ms, void* buffer, uint64_t capacity,
                                      uint64_t start = 0);
// Loading stream over data[0, size) starting at `start`, with peek.
void snapshot_memory_stream_init_load(SnapshotMemoryStream* ms, const void* data, uint64_t size,
                                      uint64_t start = 0);
// Saving stream that compares every byte against an earlier image.
void snapshot_memory_stream_init_verify(SnapshotMemoryStream* ms, const void* image, uint64_t size,
                                        uint64_t start = 0);
// File stream over an open file; loading streams get file_sli_peek.
void snapshot_file_stream_init(SnapshotFileStream* fs, FILE* file, bool saving);

// ---- snapshot_stream.cpp: what chips use ------------------------------------------------
// True for streams that take bytes (saving, counting, verifying, digesting).
bool snapshot_stream_saving(const SnapshotStream* stream);
// The sticky failure flag of a memory or file stream; other kinds never fail.
bool snapshot_stream_failed(const SnapshotStream* stream);

inline void snapshot_stream_bytes(SnapshotStream* s, void* bytes, uint64_t length) {
    s->func(s, bytes, length);
}
// Integers travel little-endian whatever the host order.
void snapshot_stream_u8(SnapshotStream* s, uint8_t* v);
void snapshot_stream_u16(SnapshotStream* s, uint16_t* v);
void snapshot_stream_u32(SnapshotStream* s, uint32_t* v);
void snapshot_stream_u64(SnapshotStream* s, uint64_t* v);
void snapshot_stream_i32(SnapshotStream* s, int32_t* v);
void snapshot_stream_i64(SnapshotStream* s, int64_t* v);
// One byte; on load any nonzero byte becomes 1.
void snapshot_stream_bool(SnapshotStream* s, uint8_t* v);
void snapshot_stream_bool(SnapshotStream* s, bool* v);

// ---- snapshot_stream.cpp: helpers offered to the game's extra hooks ----------------------
void RtlStateStreamFail(SnapshotStream* stream);
int64_t RtlStateBytesRemaining(SnapshotStream* stream);

// ---- snapshot_stream.cpp: the machine stream's version ------------------------------------
// The version the machine's stream and every chip block in it are read and written in; the
// versions are listed in runtime/snes.cpp.
constexpr uint32_t SNES_SAVELOAD_VERSION = 10;
void snes_saveload_set_version(uint32_t version);  // 0 selects the current version
uint32_t snes_saveload_get_version();
