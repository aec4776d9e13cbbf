// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), as the account sign-in's proof of possession
// needs them; OpenSSL does the hashing.
#pragma once

#include <cstddef>
#include <cstdint>

// An incremental digest: init, any number of updates, then final, which also releases it.
struct VNetSha256 {
    void* ctx;  // OpenSSL's digest context; null after final or a failed init
    int failed;
};

// ---- vnet_sha256.cpp ------------------------------------------------------------------------
void vnet_sha256_init(VNetSha256* s);
void vnet_sha256_update(VNetSha256* s, const void* data, size_t length);
// Writes the 32-byte digest (zeros when the context failed) and releases the context.
void vnet_sha256_final(VNetSha256* s, uint8_t digest[32]);
void vnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
// The 64-character lowercase hexadecimal HMAC-SHA256 of `message` keyed with `key` (both taken as
// the bytes of their texts), and a terminator: `out` holds 65 bytes.
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
