/*
 * Moves a chip's state through one call sequence in either direction, with memory and file streams
 * as the two kinds implemented here. An init function fills a stream and picks its transfer
 * function; the typed helpers turn values into bytes and call that function through the header.
 * Whether a call reads, writes, counts or compares depends on flags in the stream, not on the
 * caller. The first failure sets a flag that turns later transfers into no-ops, so a caller can
 * run a whole sequence and check once. The version kept at the end is shared by the whole process
 * and is not stored in a stream.
 */
#include "core/snapshot_stream.h"

#include <climits>
#include <cstring>

// The function pointer serves as the type tag. The cast back is valid because the header is the
// first member; null or another kind of stream yields null.
static SnapshotMemoryStream* as_memory(SnapshotStream* s) {
    return (s && s->func == memory_sli_func) ? reinterpret_cast<SnapshotMemoryStream*>(s) : nullptr;
}
static SnapshotFileStream* as_file(SnapshotStream* s) {
    return (s && s->func == file_sli_func) ? reinterpret_cast<SnapshotFileStream*>(s) : nullptr;
}

// ---- memory ------------------------------------------------------------------------------

void memory_sli_func(SnapshotStream* stream, void* bytes, uint64_t length) {
    SnapshotMemoryStream* ms = reinterpret_cast<SnapshotMemoryStream*>(stream);
    if (ms->failed) return;
    // Unsigned addition wraps, so an end below the cursor means overflow: cursor 16 plus length
    // 2^64-8 gives 8. Without this test such a length would pass the limit check below.
    const uint64_t end = ms->cursor + length;
    if (end < ms->cursor) {
        ms->failed = 1;
        return;
    }
    if (!ms->base) {
        // Counting mode: only the cursor moves and no limit applies, so it ends at the start
        // offset plus the bytes needed. Loading or verifying without a base has nothing to read
        // and fails.
        if (ms->saving && !ms->verify) {
            ms->cursor = end;
        } else {
            ms->failed = 1;
        }
        return;
    }
    // An overrunning transfer is refused whole: neither buffer is touched and the cursor stays
    // put.
    if (end > ms->limit) {
        ms->failed = 1;
        return;
    }
    if (length != 0) {
        uint8_t* at = ms->base + ms->cursor;
        // Tested before the saving flag, because a verifying stream has both set and must not
        // write to its image. On a mismatch the cursor stays at the start of the transfer, while
        // mismatch_at names the exact byte.
        if (ms->verify) {
            const uint8_t* want = static_cast<const uint8_t*>(bytes);
            for (uint64_t i = 0; i < length; i++) {
                if (at[i] != want[i]) {
                    ms->mismatch_at = ms->cursor + i;
                    ms->failed = 1;
                    return;
                }
            }
        } else if (ms->saving) {
            std::memcpy(at, bytes, length);
        } else {
            std::memcpy(bytes, at, length);
        }
    }
    ms->cursor = end;
}

bool memory_sli_peek(SnapshotStream* stream, uint64_t offset, void* dst, uint64_t length) {
    SnapshotMemoryStream* ms = as_memory(stream);
    if (!ms || ms->saving || ms->failed || !ms->base || ms->cursor > ms->limit) return false;
    const uint64_t remaining = ms->limit - ms->cursor;
    // Subtracting instead of adding offset and length keeps huge values from wrapping. With 10
    // bytes left and offset 4, a length of 6 passes and 7 is refused.
    if (offset > remaining || length > remaining - offset) return false;
    if (length) std::memcpy(dst, ms->base + ms->cursor + offset, length);
    return true;
}

void snapshot_memory_stream_init_save(SnapshotMemoryStream* ms, void* buffer, uint64_t capacity,
                                      uint64_t start) {
    std::memset(ms, 0, sizeof *ms);
    ms->hdr.func = memory_sli_func;
    ms->hdr.peek = nullptr;
    ms->base = static_cast<uint8_t*>(buffer);
    ms->limit = buffer ? capacity : 0;
    ms->cursor = start;
    ms->saving = 1;
    // A start equal to the capacity is accepted, but then only zero-length transfers succeed.
    if (buffer && start > capacity) ms->failed = 1;
}

void snapshot_memory_stream_init_load(SnapshotMemoryStream* ms, const void* data, uint64_t size,
                                      uint64_t start) {
    std::memset(ms, 0, sizeof *ms);
    ms->hdr.func = memory_sli_func;
    ms->hdr.peek = memory_sli_peek;
    // Loading never writes through base.
    ms->base = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    ms->limit = data ? size : 0;
    ms->cursor = start;
    ms->saving = 0;
    if (!data || start > size) ms->failed = 1;
}

void snapshot_memory_stream_init_verify(SnapshotMemoryStream* ms, const void* image, uint64_t size,
                                        uint64_t start) {
    // Reuses the load setup, including its failure for a null image or a start past the end.
    // Setting the saving flag afterwards makes the typed helpers encode the live values, which are
    // then compared with the image.
    snapshot_memory_stream_init_load(ms, image, size, start);
    ms->hdr.peek = nullptr;
    ms->saving = 1;
    ms->verify = 1;
}

// ---- file --------------------------------------------------------------------------------

void file_sli_func(SnapshotStream* stream, void* bytes, uint64_t length) {
    SnapshotFileStream* fs = reinterpret_cast<SnapshotFileStream*>(stream);
    if (fs->failed) return;
    if (!fs->file) {
        fs->failed = 1;
        return;
    }
    if (length == 0) return;
    const size_t done =
        fs->saving ? std::fwrite(bytes, 1, length, fs->file) : std::fread(bytes, 1, length, fs->file);
    // A short read may already have changed part of the destination, unlike an overrun in a memory
    // stream.
    if (done != length) fs->failed = 1;
}

bool file_sli_peek(SnapshotStream* stream, uint64_t offset, void* dst, uint64_t length) {
    SnapshotFileStream* fs = as_file(stream);
    if (!fs || fs->saving || fs->failed || !fs->file) return false;
    const long pos = std::ftell(fs->file);
    if (pos < 0) return false;
    // The offset must fit the long that fseek takes, which is only 32 bits wide on some platforms.
    if (offset > static_cast<uint64_t>(LONG_MAX) || offset > 0x7FFFFFFFull) return false;
    if (std::fseek(fs->file, static_cast<long>(offset), SEEK_CUR) != 0) {
        std::fseek(fs->file, pos, SEEK_SET);
        return false;
    }
    const size_t got = length ? std::fread(dst, 1, length, fs->file) : 0;
    // The position is restored even after a short read, and the seek also clears the end-of-file
    // state. A peek counts as successful only if the stream is back where it was.
    const bool restored = std::fseek(fs->file, pos, SEEK_SET) == 0;
    return restored && got == length;
}

void snapshot_file_stream_init(SnapshotFileStream* fs, FILE* file, bool saving) {
    std::memset(fs, 0, sizeof *fs);
    fs->hdr.func = file_sli_func;
    fs->hdr.peek = saving ? nullptr : file_sli_peek;
    fs->file = file;
    fs->saving = saving ? 1 : 0;
    fs->failed = file ? 0 : 1;
}

// ---- shared ------------------------------------------------------------------------------

bool snapshot_stream_saving(const SnapshotStream* stream) {
    // The const is dropped only to reuse the kind helpers; nothing is written through the pointer.
    SnapshotStream* s = const_cast<SnapshotStream*>(stream);
    if (SnapshotMemoryStream* ms = as_memory(s)) return ms->saving != 0;
    if (SnapshotFileStream* fs = as_file(s)) return fs->saving != 0;
    // Any other kind only consumes what passes through it (counting or hashing).
    return stream != nullptr;
}

bool snapshot_stream_failed(const SnapshotStream* stream) {
    SnapshotStream* s = const_cast<SnapshotStream*>(stream);
    if (SnapshotMemoryStream* ms = as_memory(s)) return ms->failed != 0;
    if (SnapshotFileStream* fs = as_file(s)) return fs->failed != 0;
    return false;
}

template <typename T>
static void transfer_le(SnapshotStream* s, T* v) {
    uint8_t b[sizeof(T)];
    const bool saving = snapshot_stream_saving(s);
    if (saving) {
        // The lowest byte goes first: a 16-bit 0x1234 becomes 0x34, 0x12.
        for (size_t i = 0; i < sizeof(T); i++)
            b[i] = static_cast<uint8_t>(static_cast<uint64_t>(*v) >> (8 * i));
    }
    s->func(s, b, sizeof b);
    // Bytes are assembled only after a complete read, so a failed load leaves the caller's value
    // as it was.
    if (!saving && !snapshot_stream_failed(s)) {
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); i++) x |= static_cast<uint64_t>(b[i]) << (8 * i);
        *v = static_cast<T>(x);
    }
}

void snapshot_stream_u8(SnapshotStream* s, uint8_t* v) {
    transfer_le(s, v);
}
void snapshot_stream_u16(SnapshotStream* s, uint16_t* v) {
    transfer_le(s, v);
}
void snapshot_stream_u32(SnapshotStream* s, uint32_t* v) {
    transfer_le(s, v);
}
void snapshot_stream_u64(SnapshotStream* s, uint64_t* v) {
    transfer_le(s, v);
}

void snapshot_stream_i32(SnapshotStream* s, int32_t* v) {
    // Seeded with the current value, so the write-back after a save or a failed load changes
    // nothing.
    uint32_t u = static_cast<uint32_t>(*v);
    transfer_le(s, &u);
    *v = static_cast<int32_t>(u);
}

void snapshot_stream_i64(SnapshotStream* s, int64_t* v) {
    uint64_t u = static_cast<uint64_t>(*v);
    transfer_le(s, &u);
    *v = static_cast<int64_t>(u);
}

void snapshot_stream_bool(SnapshotStream* s, uint8_t* v) {
    // Normalised before saving, so a flag holding 5 is written, and verified, as 1.
    uint8_t b = *v ? 1 : 0;
    s->func(s, &b, 1);
    if (!snapshot_stream_saving(s) && !snapshot_stream_failed(s)) *v = b ? 1 : 0;
}

void snapshot_stream_bool(SnapshotStream* s, bool* v) {
    uint8_t b = *v ? 1 : 0;
    snapshot_stream_bool(s, &b);
    *v = b != 0;
}

// Lets a caller reject data it has read by setting the same sticky flag an overrun sets. Null and
// other kinds of stream are ignored.
void RtlStateStreamFail(SnapshotStream* stream) {
    if (SnapshotMemoryStream* ms = as_memory(stream)) {
        ms->failed = 1;
    } else if (SnapshotFileStream* fs = as_file(stream)) {
        fs->failed = 1;
    }
}

// Answers -1 when the amount cannot be told: a saving, failed or unknown stream, or a file that
// cannot seek. Zero therefore means a readable stream at its end.
int64_t RtlStateBytesRemaining(SnapshotStream* stream) {
    if (SnapshotMemoryStream* ms = as_memory(stream)) {
        if (ms->saving || ms->failed || ms->cursor > ms->limit) return -1;
        const uint64_t left = ms->limit - ms->cursor;
        return left > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(left);
    }
    if (SnapshotFileStream* fs = as_file(stream)) {
        if (fs->saving || fs->failed || !fs->file) return -1;
        const long pos = std::ftell(fs->file);
        if (pos < 0) return -1;
        // Measures the file by seeking to its end and back, so the read position is unchanged on
        // success.
        if (std::fseek(fs->file, 0, SEEK_END) != 0) {
            std::fseek(fs->file, pos, SEEK_SET);
            return -1;
        }
        const long end = std::ftell(fs->file);
        if (std::fseek(fs->file, pos, SEEK_SET) != 0 || end < 0) return -1;
        return end >= pos ? static_cast<int64_t>(end - pos) : 0;
    }
    return -1;
}

// ---- the machine stream's version ----------------------------------------------------------

static uint32_t s_saveload_version = SNES_SAVELOAD_VERSION;

// The choice stays in force for later loads and saves until the next call; passing 0 restores the
// default.
void snes_saveload_set_version(uint32_t version) {
    s_saveload_version = version == 0 ? SNES_SAVELOAD_VERSION : version;
}

uint32_t snes_saveload_get_version() {
    return s_saveload_version;
}
