#include "runtime/checksum.h"

#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace {

// Reflected CRC-32, polynomial 0xEDB88320. Built by the compiler, so it is complete before
// any thread can read it and needs no run-time guard.
constexpr std::array<uint32_t, 256> crc32_make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> s_crc32_table = crc32_make_table();
static_assert(s_crc32_table[1] == 0x77073096u && s_crc32_table[255] == 0x2D02EF8Du);

}  // namespace

uint32_t crc32_update(uint32_t state, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; i++) state = (state >> 8) ^ s_crc32_table[(state ^ p[i]) & 0xFF];
    return state;
}

uint32_t crc32_compute(const void* data, size_t length) {
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

void sha256_compute(const void* data, size_t length, uint8_t out[32]) {
    // OpenSSL's one-shot digest hashes on the stack; it never allocates.
    static const uint8_t s_empty = 0;
    const uint8_t* p = length ? static_cast<const uint8_t*>(data) : &s_empty;
    SHA256(p, length, out);
}

void sha256_block(uint32_t state[8], const uint8_t block[64]) {
    // Only the low-level context exposes a single compression. OpenSSL 3 marks it deprecated
    // with no replacement, so the warning is silenced around this one use.
    SHA256_CTX ctx;
    std::memset(&ctx, 0, sizeof ctx);
    for (int i = 0; i < 8; i++) ctx.h[i] = state[i];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA256_Transform(&ctx, block);
#pragma GCC diagnostic pop
    for (int i = 0; i < 8; i++) state[i] = ctx.h[i];
}
