// Raw DEFLATE streams for the decoder and archive tests: a bit writer for hand-built blocks,
// zlib's raw deflate and inflate as the reference, and the first entry's stream of a ZIP file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace deflate_fixture {

using Bytes = std::vector<uint8_t>;

// Fields least significant bit first; Huffman codes most significant bit first.
struct BitWriter {
    Bytes bytes;
    unsigned used = 0;  // bits used in the last byte
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
            used = (used + 1) & 7;
        }
    }
    void code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
    }
    void align() { used = 0; }
};

// Canonical codes for a list of lengths, as RFC 1951 section 3.2.2 assigns them.
inline std::vector<uint32_t> canonical(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// A dynamic block's header: HLIT and HDIST from the list sizes, all 19 code-length code
// lengths (a complete code: 13 of 4 bits, 6 of 5 bits) and every length written plainly.
inline void dynamic_header(BitWriter& w, bool final_block, const std::vector<uint8_t>& literal_lengths,
                           const std::vector<uint8_t>& distance_lengths) {
    w.put(final_block ? 1 : 0, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(literal_lengths.size() - 257), 5);
    w.put(static_cast<uint32_t>(distance_lengths.size() - 1), 5);
    w.put(15, 4);
    std::vector<uint8_t> cl(19);
    for (int s = 0; s < 19; ++s) cl[s] = s < 13 ? 4 : 5;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) w.put(cl[order[i]], 3);
    const std::vector<uint32_t> cl_codes = canonical(cl);
    for (uint8_t l : literal_lengths) w.code(cl_codes[l], cl[l]);
    for (uint8_t l : distance_lengths) w.code(cl_codes[l], cl[l]);
}

// zlib's raw deflate of `data`: the bytes are fed in `chunks` pieces with `flush` between them.
inline Bytes zlib_deflate(const Bytes& data, int level, int strategy, int flush = Z_NO_FLUSH,
                          int chunks = 1) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, data.size()) + 64 * static_cast<size_t>(chunks) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const size_t step = data.size() / chunks + 1;
    for (size_t at = 0;;) {
        const size_t n = std::min(step, data.size() - at);
        z.next_in = const_cast<uint8_t*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        const bool last = at == data.size();
        deflate(&z, last ? Z_FINISH : flush);
        if (last) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate; false when zlib refuses the stream or it does not end.
inline bool zlib_inflate(const Bytes& stream, size_t limit, Bytes& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    out.assign(limit + 1, 0);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

inline uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// The first central-directory entry of a ZIP file: its method and compressed bytes.
inline bool first_zip_stream(const Bytes& zip, int& method, Bytes& stream) {
    if (zip.size() < 22) return false;
    size_t end = zip.size() - 22;
    while (le(zip, end, 4) != 0x06054B50) {
        if (end == 0) return false;
        --end;
    }
    const size_t cd = le(zip, end + 16, 4);
    if (le(zip, cd, 4) != 0x02014B50) return false;
    method = static_cast<int>(le(zip, cd + 10, 2));
    const size_t csize = le(zip, cd + 20, 4), local = le(zip, cd + 42, 4);
    const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (data + csize > zip.size()) return false;
    stream.assign(zip.begin() + data, zip.begin() + data + csize);
    return true;
}

// Text-like lines, random bytes, long runs and structured records, deterministic from `seed`.
inline Bytes mixed_corpus(size_t size, uint32_t seed) {
    Bytes out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char* words[] = {"sprite ", "palette ", "mode7 ", "tile ",
                                  "layer ",  "window ",  "hdma ",  "\n"};
    while (out.size() < size) {
        const uint32_t kind = next() % 4, n = 64 + next() % 4096;
        for (uint32_t i = 0; i < n && out.size() < size; ++i) {
            switch (kind) {
                case 0: {
                    const char* w = words[next() % 8];
                    for (; *w && out.size() < size; ++w) out.push_back(static_cast<uint8_t>(*w));
                    break;
                }
                case 1: out.push_back(static_cast<uint8_t>(next())); break;
                case 2: out.push_back(static_cast<uint8_t>(n)); break;
                default: out.push_back(static_cast<uint8_t>((i % 16 == 0) ? next() : i * 3)); break;
            }
        }
    }
    return out;
}

}  // namespace deflate_fixture
