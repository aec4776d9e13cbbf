/*
 * Thin wrappers hand a whole buffer to a digest routine, and a small loop turns a SHA-1 digest
 * into text.
 */
#include "launcher/launcher_checksum.h"

#include <openssl/sha.h>

#include "host/checksum.h"

uint32_t vantrelui_crc32_compute(const void* data, size_t size) {
    return crc32_compute(data, size);
}

void vantrelui_sha256_compute(const void* data, size_t size, uint8_t digest_out[32]) {
    sha256_compute(data, size, digest_out);
}

void vantrelui_sha1_compute(const void* data, size_t size, uint8_t digest_out[20]) {
    static const uint8_t s_empty = 0;
    // An empty buffer may come with null data, so SHA1 gets the address of a real byte it never
    // reads.
    SHA1(size ? static_cast<const uint8_t*>(data) : &s_empty, size, digest_out);
}

void vantrelui_sha1_hex(const uint8_t digest[20], char text_out[41]) {
    static const char s_digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        // High half first: 0xa5 becomes "a5".
        text_out[2 * i] = s_digits[digest[i] >> 4];
        text_out[2 * i + 1] = s_digits[digest[i] & 15];
    }
    text_out[40] = '\0';
}
