// SHA-1 (FIPS 180-4), as the websocket handshake's accept value needs it. Not for anything that
// must resist collisions.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- vnet_sha1.cpp ----------------------------------------------------------------------
// Writes the 20-byte digest of `length` bytes at `data` (null with length 0 is the empty text).
void vnet_sha1(const void* data, size_t length, uint8_t out[20]);
