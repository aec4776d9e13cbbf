/*
 * Wraps machine snapshot images in a checksummed envelope and opens them again. Finishing works in
 * place: the caller has already put the image 48 bytes into the buffer, and the header and
 * checksum are written around it. Opening copies nothing; it returns a pointer into the caller's
 * bytes, which must outlive its use. The byte-wise put and get helpers keep the format independent
 * of the host's byte order.
 */
#include "runtime/snapshot_guard.h"

#include <cstring>

#include "runtime/checksum.h"

const uint8_t SNAPSHOT_GUARD_MAGIC[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

static void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint64_t get_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

static void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool snes_snapshot_identity_valid(const char* identity) {
    if (!identity || !identity[0]) return false;
    // The search is bounded to 32 bytes and stops at the first zero, so an unterminated field can
    // be tested as well as a proper string.
    return std::memchr(identity, '\0', SNAPSHOT_GUARD_IDENTITY_BYTES) != nullptr;
}

bool snes_snapshot_guard_present(const uint8_t* data, uint64_t size) {
    return data && size >= sizeof SNAPSHOT_GUARD_MAGIC &&
           std::memcmp(data, SNAPSHOT_GUARD_MAGIC, sizeof SNAPSHOT_GUARD_MAGIC) == 0;
}

// The identity as it stands in the envelope: the text, then zeros to 32 bytes.
static void padded_identity(const char* identity, uint8_t out[SNAPSHOT_GUARD_IDENTITY_BYTES]) {
    std::memset(out, 0, SNAPSHOT_GUARD_IDENTITY_BYTES);
    // The identity must have passed the validity test: at most 31 characters are copied, and a
    // zero remains behind them.
    std::memcpy(out, identity, std::strlen(identity));
}

uint64_t snes_snapshot_guard_finish(uint8_t* buffer, uint64_t capacity, uint64_t payload_len,
                                    const char* identity) {
    if (!snes_snapshot_identity_valid(identity)) return 0;
    // Comparing against the maximum minus 52 keeps the test itself from wrapping.
    if (payload_len > UINT64_MAX - SNAPSHOT_GUARD_OVERHEAD) return 0;
    const uint64_t total = payload_len + SNAPSHOT_GUARD_OVERHEAD;
    if (!buffer) return total;
    if (capacity < total) return 0;
    std::memcpy(buffer, SNAPSHOT_GUARD_MAGIC, sizeof SNAPSHOT_GUARD_MAGIC);
    put_u64(buffer + 8, payload_len);
    padded_identity(identity, buffer + 16);
    const uint64_t covered = SNAPSHOT_GUARD_HEADER_BYTES + payload_len;
    // The checksum covers the header too, so it comes after every other field. An image of 1,000
    // bytes gives 1,048 covered bytes, the CRC at 1,048 and a total of 1,052.
    put_u32(buffer + covered, crc32_compute(buffer, static_cast<size_t>(covered)));
    return total;
}

bool snes_snapshot_guard_open(const uint8_t* data, uint64_t size, const char* identity,
                              const uint8_t** image_out, uint64_t* size_out) {
    if (!data || !image_out || !size_out) return false;
    if (!snes_snapshot_guard_present(data, size)) {
        // A game with an identity accepts nothing unwrapped.
        if (identity) return false;
        *image_out = data;
        *size_out = size;
        return true;
    }
    if (!snes_snapshot_identity_valid(identity)) return false;
    // The magic needs just 8 bytes, so this test must precede the header reads and the subtraction
    // below, which would wrap for a shorter input.
    if (size < SNAPSHOT_GUARD_OVERHEAD) return false;
    const uint64_t stored = get_u64(data + 8);
    // The length must match exactly; extra bytes behind the envelope are refused like missing
    // ones.
    if (stored != size - SNAPSHOT_GUARD_OVERHEAD) return false;
    uint8_t want[SNAPSHOT_GUARD_IDENTITY_BYTES];
    padded_identity(identity, want);
    if (std::memcmp(data + 16, want, sizeof want) != 0) return false;
    const uint64_t covered = size - SNAPSHOT_GUARD_TRAILER_BYTES;
    if (crc32_compute(data, static_cast<size_t>(covered)) != get_u32(data + covered)) return false;
    *image_out = data + SNAPSHOT_GUARD_HEADER_BYTES;
    *size_out = stored;
    return true;
}

bool snes_snapshot_guard_identity(const uint8_t* data, uint64_t size,
                                  char out[SNAPSHOT_GUARD_IDENTITY_BYTES]) {
    if (!out || !snes_snapshot_guard_present(data, size) || size < SNAPSHOT_GUARD_OVERHEAD) return false;
    char stored[SNAPSHOT_GUARD_IDENTITY_BYTES];
    std::memcpy(stored, data + 16, sizeof stored);
    const uint8_t* image;
    uint64_t image_size;
    // The stored text is used as a string only once a terminator is found in it. Opening the
    // envelope with its own identity then checks length, CRC and the zero padding behind the text.
    if (!snes_snapshot_identity_valid(stored) ||
        !snes_snapshot_guard_open(data, size, stored, &image, &image_size))
        return false;
    std::memcpy(out, stored, sizeof stored);
    return true;
}
