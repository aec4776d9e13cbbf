#include "runtime/checksum.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform_fs.h"

namespace {

// Reflected CRC-32, polynomial 0xEDB88320, as eight tables for slicing by 8: row 0 is the
// classic byte table, row k advances a byte through k further zero bytes. Built by the
// compiler, so they are complete before any thread can read them and need no run-time guard.
// One byte per step ran at about 330 MB/s; eight at a time is several times that, and the
// launcher hashes a whole ROM while the user waits.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables crc32_make_tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t row = 1; row < 8; row++) {
        for (size_t i = 0; i < 256; i++) t[row][i] = (t[row - 1][i] >> 8) ^ t[0][t[row - 1][i] & 0xFF];
    }
    return t;
}

constexpr Crc32Tables s_crc32 = crc32_make_tables();
static_assert(s_crc32[0][1] == 0x77073096u && s_crc32[0][255] == 0x2D02EF8Du);

uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t crc32_update(uint32_t state, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; length >= 8; p += 8, length -= 8) {
        const uint32_t lo = load_le32(p) ^ state;
        const uint32_t hi = load_le32(p + 4);
        state = s_crc32[7][lo & 0xFF] ^ s_crc32[6][(lo >> 8) & 0xFF] ^ s_crc32[5][(lo >> 16) & 0xFF] ^
                s_crc32[4][lo >> 24] ^ s_crc32[3][hi & 0xFF] ^ s_crc32[2][(hi >> 8) & 0xFF] ^
                s_crc32[1][(hi >> 16) & 0xFF] ^ s_crc32[0][hi >> 24];
    }
    for (; length > 0; p++, length--) state = (state >> 8) ^ s_crc32[0][(state ^ *p) & 0xFF];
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

bool sha256_compute_file(const char* path, uint8_t out[32]) {
    if (!path || !*path) return false;
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<uint8_t> buffer(1 << 16);
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
        if (n < buffer.size()) {
            ok = ok && !std::ferror(f);
            break;
        }
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == 32;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    return ok;
}
