// The identity envelope "RSGUARD" around a machine snapshot image: the game's identity text,
// the payload length and a CRC-32 over everything before it, so that a game refuses images made
// by another game or build and images damaged on the way.
//
// Layout (little-endian): 0 "RSGUARD" and the byte 0x01; 8 payload length L (u64); 16 identity
// text, zero-padded to 32 bytes; 48 the image (L bytes); 48 + L CRC-32 of bytes 0 to 47 + L.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr uint32_t SNAPSHOT_GUARD_HEADER_BYTES = 48;
constexpr uint32_t SNAPSHOT_GUARD_TRAILER_BYTES = 4;
constexpr uint32_t SNAPSHOT_GUARD_OVERHEAD = SNAPSHOT_GUARD_HEADER_BYTES + SNAPSHOT_GUARD_TRAILER_BYTES;
constexpr uint32_t SNAPSHOT_GUARD_IDENTITY_BYTES = 32;
// "RSGUARD" followed by the byte 0x01.
extern const uint8_t SNAPSHOT_GUARD_MAGIC[8];

// ---- snapshot_guard.cpp --------------------------------------------------------------------
// Non-null, not empty and ending within its first 32 bytes (1 to 31 characters).
bool snes_snapshot_identity_valid(const char* identity);
// True when the bytes begin with the envelope magic.
bool snes_snapshot_guard_present(const uint8_t* data, uint64_t size);
// Wraps the L image bytes already at buffer + 48: writes the header and the CRC behind them.
// Returns L + 52, or 0 for an invalid identity, an L whose envelope size overflows, or a
// capacity below L + 52. A null buffer returns the size only.
uint64_t snes_snapshot_guard_finish(uint8_t* buffer, uint64_t capacity, uint64_t payload_len,
                                    const char* identity);
// Unwraps an envelope whose identity and CRC match, or passes a plain image through when
// `identity` is null. False (outputs untouched) for null arguments, a plain image when an
// identity is given, an envelope when none is, or any mismatch of length, identity or CRC.
bool snes_snapshot_guard_open(const uint8_t* data, uint64_t size, const char* identity,
                              const uint8_t** image_out, uint64_t* size_out);
// The identity a whole envelope carries (its length and CRC match it), zero-padded to 32 bytes;
// false for anything else.
bool snes_snapshot_guard_identity(const uint8_t* data, uint64_t size,
                                  char out[SNAPSHOT_GUARD_IDENTITY_BYTES]);

}  // extern "C"
