// The launcher's digest names: media verification, the patched-ROM cache and the BPS footer
// use them. CRC-32 and SHA-256 are the host's own; SHA-1 comes from OpenSSL. One-shot functions
// over a whole buffer in memory, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- launcher_checksum.cpp -----------------------------------------------------------------
// CRC-32 of ISO 3309 / IEEE 802.3 (reflected 0xEDB88320, all-ones start, final inversion);
// 0 for an empty buffer.
uint32_t vantrelui_crc32_compute(const void* data, size_t size);
// FIPS 180-4 digests.
void vantrelui_sha256_compute(const void* data, size_t size, uint8_t digest_out[32]);
void vantrelui_sha1_compute(const void* data, size_t size, uint8_t digest_out[20]);
// The 20-byte digest as 40 lower-case hexadecimal digits and a terminating NUL (41 bytes).
void vantrelui_sha1_hex(const uint8_t digest[20], char text_out[41]);

}  // extern "C"
