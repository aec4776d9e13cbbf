// CRC-32 and SHA-256 over byte buffers: ROM identity, snapshot guards, patch checks, state
// traces and package digests all use these two. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- checksum.cpp --------------------------------------------------------------------------
// Raw reflected CRC-32 register (polynomial 0xEDB88320) run over `length` bytes: no initial
// value, no final inversion. Start from 0xFFFFFFFF, chain pieces, invert the last result.
uint32_t crc32_update(uint32_t state, const void* data, size_t length);
// The standard CRC-32 (IEEE 802.3, zlib) of the buffer; 0 for an empty buffer.
uint32_t crc32_compute(const void* data, size_t length);

// SHA-256 digest of the buffer into out[0..31], in the standard's byte order.
void sha256_compute(const void* data, size_t length, uint8_t out[32]);
// SHA-256 of a whole file, read in pieces (files of any size); false when it cannot be read
// to its end.
bool sha256_compute_file(const char* path, uint8_t out[32]);
// One SHA-256 compression of a 64-byte block into the eight-word chaining state.
void sha256_block(uint32_t state[8], const uint8_t block[64]);
