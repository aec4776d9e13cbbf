/*
 * Unpacks a raw DEFLATE stream block by block into a vector and fails on malformed or truncated
 * input. inflate_deflate reads each block's header, then either copies stored bytes or prepares a
 * literal and a distance code, which huffman_block uses until the end-of-block symbol. The reading
 * steps share one DeflateBits, so they must run in exact stream order, and a block starts at
 * whatever bit the previous one ended. Matches copy from the output itself, which therefore serves
 * as the history window across blocks.
 */
#include "mods/mod_inflate.h"

#include <cstring>

namespace Pellory {

namespace {

// The length tables are indexed by symbol minus 257, the distance tables by the symbol itself; the
// base plus the extra bits gives the value. Symbol 266 has index 9, base 13 and one extra bit, so
// it stands for 13 or 14.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The stream sends the code-length lengths in this order and may stop after four or more; those
// not sent stay 0.
constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Tops the buffer up to at least 56 bits while input remains.
// Only called with fewer than 32 bits held.
inline void refill(DeflateBits& bits) {
    bits.buffer &= (uint64_t(1) << bits.count) - 1;  // bits above the held ones may be stale
    if (bits.end - bits.cursor >= 8) {
        uint64_t word;
        std::memcpy(&word, bits.cursor, 8);  // little-endian host: byte 0 is the lowest
        bits.buffer |= word << bits.count;
        // Only whole bytes that fit are counted. With 13 bits held, the cursor moves (63 - 13) >>
        // 3 = 6 bytes and the count becomes 13 | 56 = 61, which is 13 + 48. Three bits of the
        // seventh byte are in the buffer uncounted, so the mask must clear them before that byte
        // is loaded again.
        bits.cursor += (63 - bits.count) >> 3;
        bits.count |= 56;
        return;
    }
    // With fewer than 8 bytes left, a whole-word load would read past the end. Once the input is
    // used up the count simply stays low, and callers detect the shortage from it.
    while (bits.count <= 56 && bits.cursor < bits.end) {
        bits.buffer |= uint64_t(*bits.cursor++) << bits.count;
        bits.count += 8;
    }
}

// `n` bits (at most 32), first bit lowest; false when the input ends first.
inline bool take(DeflateBits& bits, unsigned n, uint32_t& value) {
    if (bits.count < n) {
        refill(bits);
        if (bits.count < n) return false;
    }
    value = n == 0 ? 0 : static_cast<uint32_t>(bits.buffer & ((uint64_t(1) << n) - 1));
    bits.buffer >>= n;
    bits.count -= n;
    return true;
}

inline bool decode(DeflateBits& bits, const DeflateHuffman& code, uint16_t& symbol) {
    if (bits.count < 15) refill(bits);
    uint64_t buffer = bits.buffer;
    unsigned count = bits.count;
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= 15; ++length) {
        // The check is made per bit because a short code may still be complete when fewer than 15
        // bits are left. The reader's bits are consumed only on a match.
        if (count == 0) break;
        value |= static_cast<int>(buffer & 1);
        buffer >>= 1;
        --count;
        const int n = code.counts[length];
        // `first` is the lowest code of this length and `index` the position of its symbol. With
        // symbol lengths {2, 1, 0, 2} the symbols are {1, 0, 3}. For bits 1, 1, length 1 gives 1 -
        // 0, not below 1, so index becomes 1 and first 2; length 2 gives 3 - 2 = 1, below 2, and
        // position 1 + 1 holds symbol 3.
        if (value - first < n) {
            const size_t at = static_cast<size_t>(index + (value - first));
            if (at >= code.symbols.size()) return false;
            symbol = code.symbols[at];
            bits.buffer = buffer;
            bits.count = count;
            return true;
        }
        index += n;
        first = (first + n) << 1;
        value <<= 1;
    }
    return false;
}

bool stored_block(DeflateBits& bits, uint64_t expected_size, std::vector<uint8_t>& output) {
    // Stored data starts on a byte boundary. Bytes enter the buffer whole, so the count modulo 8
    // is what remains of the current byte: with 61 bits held, 5 are dropped.
    const unsigned drop = bits.count & 7;
    bits.buffer >>= drop;
    bits.count -= drop;
    uint32_t len = 0, nlen = 0;
    if (!take(bits, 16, len) || !take(bits, 16, nlen)) return false;
    if (len != (~nlen & 0xFFFF)) return false;
    if (output.size() + len > expected_size) return false;
    // Whole bytes still held in the buffer come first, then the input.
    while (len > 0 && bits.count >= 8) {
        output.push_back(static_cast<uint8_t>(bits.buffer));
        bits.buffer >>= 8;
        bits.count -= 8;
        --len;
    }
    // If bytes are still wanted here, the buffer is empty, because the count was a multiple of 8.
    // The cursor then points exactly at the next stored byte.
    if (static_cast<uint64_t>(bits.end - bits.cursor) < len) return false;
    output.insert(output.end(), bits.cursor, bits.cursor + len);
    bits.cursor += len;
    return true;
}

// Reads a dynamic block's code lengths; `distance_empty` tells a distance code with no length,
// which a block of literals alone may carry.
bool dynamic_codes(DeflateBits& bits, DeflateHuffman& literals, DeflateHuffman& distances,
                   bool& distance_empty) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!take(bits, 5, hlit) || !take(bits, 5, hdist) || !take(bits, 4, hclen)) return false;
    std::vector<uint8_t> code_lengths(19, 0);
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v = 0;
        if (!take(bits, 3, v)) return false;
        code_lengths[order[i]] = static_cast<uint8_t>(v);
    }
    DeflateHuffman length_code;
    if (!build_huffman(code_lengths, length_code)) return false;

    // Both sets of lengths are read as one run, since a repeat may start in the literal lengths
    // and end in the distance lengths. They are split only afterwards.
    const uint32_t nlit = 257 + hlit, total = nlit + 1 + hdist;
    std::vector<uint8_t> lengths;
    lengths.reserve(total);
    while (lengths.size() < total) {
        uint16_t symbol = 0;
        if (!decode(bits, length_code, symbol)) return false;
        if (symbol < 16) {
            lengths.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        uint32_t extra = 0;
        uint8_t value = 0;
        uint32_t repeat = 0;
        if (symbol == 16) {
            if (lengths.empty() || !take(bits, 2, extra)) return false;
            value = lengths.back();
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!take(bits, 3, extra)) return false;
            repeat = 3 + extra;
        } else if (symbol == 18) {
            if (!take(bits, 7, extra)) return false;
            repeat = 11 + extra;
        } else {
            return false;
        }
        if (lengths.size() + repeat > total) return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    const std::vector<uint8_t> literal_lengths(lengths.begin(), lengths.begin() + nlit);
    const std::vector<uint8_t> distance_lengths(lengths.begin() + nlit, lengths.end());
    if (!build_huffman(literal_lengths, literals)) return false;
    distance_empty = true;
    for (uint8_t l : distance_lengths) distance_empty = distance_empty && l == 0;
    if (distance_empty) {
        distances = DeflateHuffman{};
        return true;
    }
    return build_huffman(distance_lengths, distances);
}

void fixed_codes(DeflateHuffman& literals, DeflateHuffman& distances) {
    std::vector<uint8_t> lengths(288);
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_huffman(lengths, literals);
    // All 32 five-bit distance codes are built, although huffman_block refuses symbols 30 and 31,
    // just as it refuses literal symbols 286 and 287.
    build_huffman(std::vector<uint8_t>(32, 5), distances);
}

bool huffman_block(DeflateBits& bits, const DeflateHuffman& literals, const DeflateHuffman& distances,
                   bool distance_empty, uint64_t expected_size, std::vector<uint8_t>& output) {
    for (;;) {
        uint16_t symbol = 0;
        if (!decode(bits, literals, symbol)) return false;
        if (symbol < 256) {
            if (output.size() >= expected_size) return false;
            output.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) return true;
        if (symbol > 285 || distance_empty) return false;
        uint32_t extra = 0;
        if (!take(bits, length_extra[symbol - 257], extra)) return false;
        const uint32_t length = length_base[symbol - 257] + extra;
        uint16_t dsym = 0;
        if (!decode(bits, distances, dsym) || dsym > 29) return false;
        if (!take(bits, distance_extra[dsym], extra)) return false;
        const uint32_t distance = distance_base[dsym] + extra;
        const size_t have = output.size();
        // Both bounds are checked before copying. With 10 bytes written, distance 10 reaches the
        // first byte and distance 11 fails.
        if (distance > have || have + length > expected_size) return false;
        // One byte at a time, so a copy may repeat what it has just produced.
        for (uint32_t i = 0; i < length; ++i) output.push_back(output[output.size() - distance]);
    }
}

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code) {
    code = DeflateHuffman{};
    for (uint8_t l : lengths) {
        if (l > 15) return false;
        ++code.counts[l];
    }
    if (code.counts[0] == lengths.size()) return false;
    // Counts the codes still free at each length: every unused prefix doubles with one more bit.
    // Lengths {1, 1, 1} give 1 * 2 - 3 = -1 and are refused; a positive remainder at the end means
    // an incomplete code.
    int available = 1;
    for (int l = 1; l <= 15; ++l) {
        available = available * 2 - code.counts[l];
        if (available < 0) return false;
    }
    uint16_t next[16] = {};
    // Gives each length its first slot in `symbols`. Lengths {2, 1, 0, 2} give next[1] = 0 and
    // next[2] = 1, and filling in symbol order yields {1, 0, 3}, the order decode relies on.
    for (int l = 2; l <= 15; ++l) next[l] = static_cast<uint16_t>(next[l - 1] + code.counts[l - 1]);
    code.symbols.assign(lengths.size() - code.counts[0], 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) code.symbols[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t& symbol) {
    return decode(bits, code, symbol);
}

bool inflate_deflate(const uint8_t* input, uint64_t input_size, uint64_t expected_size,
                     std::vector<uint8_t>& output) {
    output.clear();
    output.reserve(expected_size);
    DeflateBits bits;
    bits.cursor = input;
    bits.end = input + input_size;
    DeflateHuffman literals, distances;
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!take(bits, 1, final_block) || !take(bits, 2, type)) return false;
        if (type == 0) {
            if (!stored_block(bits, expected_size, output)) return false;
        } else if (type == 1 || type == 2) {
            bool distance_empty = false;
            if (type == 1) {
                fixed_codes(literals, distances);
            } else if (!dynamic_codes(bits, literals, distances, distance_empty)) {
                return false;
            }
            if (!huffman_block(bits, literals, distances, distance_empty, expected_size, output))
                return false;
        } else {
            return false;
        }
        if (final_block) return output.size() == expected_size;
    }
}

}  // namespace Pellory
