// The DEFLATE decoder package archives are unpacked with: one raw stream (no zlib or gzip
// wrapper) into a buffer whose final length is known beforehand. Codes are canonical Huffman
// codes decoded bit by bit through the per-length counts, without lookup tables.
#pragma once

#include <cstdint>
#include <vector>

namespace Pellory {

// ---- mod_inflate.cpp ----------------------------------------------------------------------------
// The bit reader over one stream's compressed bytes: bits leave the buffer least significant
// first, and each byte read enters it above the bits already held.
struct DeflateBits {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;
    unsigned count = 0;  // valid bits in `buffer`
};

// One canonical Huffman code: how many codes each length 0..15 has (length 0: unused symbols),
// and the used symbols ordered by code (by length, then by symbol value).
struct DeflateHuffman {
    uint16_t counts[16] = {};
    std::vector<uint16_t> symbols;
};

// Builds the code for symbols 0 .. lengths.size() - 1. Fails on a length above 15, when every
// length is 0, and on an over-subscribed set; an incomplete code is accepted.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code);

// Reads one symbol; fails when the input ends first or no code matches within 15 bits.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t& symbol);

// Decodes the raw stream into `output`. True only when the final block ends within the input
// and the output then holds exactly `expected_size` bytes; bytes after the final block are
// ignored. The output is reserved once at `expected_size`.
bool inflate_deflate(const uint8_t* input, uint64_t input_size, uint64_t expected_size,
                     std::vector<uint8_t>& output);

}  // namespace Pellory
