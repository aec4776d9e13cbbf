/*
 * Computes SHA-256 in steps or in one call, and HMAC-SHA256 as hexadecimal text. The stepwise
 * calls share a VNetSha256: init allocates the OpenSSL context, update feeds it and final frees
 * it, so each init needs one final. No call returns an error: a failed digest comes out as zeros,
 * a failed HMAC as an empty text.
 */
#include "netplay/vnet_sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

void vnet_sha256_init(VNetSha256* s) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    s->failed = !ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1;
    if (s->failed && ctx) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    s->ctx = ctx;
}

void vnet_sha256_update(VNetSha256* s, const void* data, size_t length) {
    if (!s->ctx || s->failed || length == 0) return;
    // The failure sticks: later updates do nothing and final writes zeros.
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(s->ctx), data, length) != 1) s->failed = 1;
}

void vnet_sha256_final(VNetSha256* s, uint8_t digest[32]) {
    unsigned int size = 0;
    EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(s->ctx);
    if (!ctx || s->failed || EVP_DigestFinal_ex(ctx, digest, &size) != 1 || size != 32)
        std::memset(digest, 0, 32);
    // Freed after a failure too; with ctx then null, a second final only writes zeros.
    if (ctx) EVP_MD_CTX_free(ctx);
    s->ctx = nullptr;
}

void vnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    static const uint8_t s_empty = 0;
    unsigned int size = 0;
    if (EVP_Digest(data && length ? data : &s_empty, data ? length : 0, digest, &size, EVP_sha256(),
                   nullptr) != 1 ||
        size != 32)
        std::memset(digest, 0, 32);
}

void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
    static const char s_hex[] = "0123456789abcdef";
    const char* k = key ? key : "";
    const char* m = message ? message : "";
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), k, static_cast<int>(std::strlen(k)), reinterpret_cast<const uint8_t*>(m),
              std::strlen(m), mac, &size) ||
        size != 32) {
        out[0] = '\0';
        return;
    }
    for (unsigned i = 0; i < 32; i++) {
        // High half first: 0xA7 becomes 'a', then '7'.
        out[2 * i] = s_hex[mac[i] >> 4];
        out[2 * i + 1] = s_hex[mac[i] & 15];
    }
    out[64] = '\0';
}
