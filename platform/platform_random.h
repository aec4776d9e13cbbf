// Random bytes from the operating system's cryptographic generator.
#pragma once

#include <cstddef>

// ---- platform_random.cpp ----------------------------------------------------------------
// Fills `length` bytes; 0, or -1 when the generator fails (there is no weaker fallback).
int platform_random_bytes(void* buffer, size_t length);
