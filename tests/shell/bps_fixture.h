// A BPS patch written field by field from the format's description, for the suites that
// feed hand-made patches to the BPS decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/checksum.h"

namespace bps_fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct BpsWriter {
    Bytes out = bytes_of("BPS1");

    // Seven bits per byte, low group first, top bit set on the last byte; each continuation
    // stands for the next power of 128, so the remainder is decremented.
    void number(uint64_t value) {
        for (;;) {
            uint8_t x = value & 0x7F;
            value >>= 7;
            if (value == 0) {
                out.push_back(0x80 | x);
                return;
            }
            out.push_back(x);
            value--;
        }
    }
    void header(uint64_t source_size, uint64_t target_size, const std::string& metadata = "") {
        number(source_size);
        number(target_size);
        number(metadata.size());
        out.insert(out.end(), metadata.begin(), metadata.end());
    }
    void source_read(uint64_t length) { number(((length - 1) << 2) | 0); }
    void target_read(const std::string& literal) {
        number(((literal.size() - 1) << 2) | 1);
        out.insert(out.end(), literal.begin(), literal.end());
    }
    void copy(int kind, uint64_t length, int64_t move) {
        number(((length - 1) << 2) | static_cast<uint64_t>(kind));
        uint64_t magnitude = static_cast<uint64_t>(move < 0 ? -move : move);
        number((magnitude << 1) | (move < 0 ? 1 : 0));
    }
    void source_copy(uint64_t length, int64_t move) { copy(2, length, move); }
    void target_copy(uint64_t length, int64_t move) { copy(3, length, move); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Footer: source and target checksums, then the checksum of everything before it.
    Bytes finish(const Bytes& source, const Bytes& target) {
        u32(crc32_compute(source.data(), source.size()));
        u32(crc32_compute(target.data(), target.size()));
        u32(crc32_compute(out.data(), out.size()));
        return out;
    }
};

}  // namespace bps_fixture
