/*
 * Checks the raw DEFLATE decoder against known output and, for complete streams, against zlib as a
 * second opinion. Streams come from three sources: zlib itself, external compressors whose gzip or
 * zip wrapping is stripped first, and bit-level builders for stored, fixed and dynamic blocks. The
 * builders reach inputs that ordinary encoders do not produce, such as reserved symbols,
 * inconsistent lengths and malformed code tables. Accepted streams must yield exactly the expected
 * number of bytes. The last test goes below whole streams and drives the Huffman table builder and
 * symbol reader directly.
 */
#include "mods/mod_inflate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deflate_fixture.h"
#include "platform/platform_process.h"
#include "test_support.h"

using namespace deflate_fixture;
using Pellory::inflate_deflate;
namespace fs = std::filesystem;

namespace {

// `expected` is the exact decoded size, not an upper limit: the tests below require failure when
// it is one byte too small or one too large.
bool ours(const Bytes& stream, size_t expected, Bytes& out) {
    return inflate_deflate(stream.data(), stream.size(), expected, out);
}

// Our decoding must give the original bytes, and so must zlib's.
void expect_round_trip(const Bytes& stream, const Bytes& original, const std::string& what) {
    Bytes out, ref;
    // A failed ASSERT leaves only this helper, so the calling loop goes on to its next stream.
    // `what` therefore has to identify the input, as it is the only clue to which of many streams
    // failed.
    ASSERT_TRUE(ours(stream, original.size(), out)) << what;
    EXPECT_TRUE(out == original) << what;
    ASSERT_TRUE(zlib_inflate(stream, original.size(), ref)) << what;
    EXPECT_TRUE(ref == original) << what;
}

// Literal/length code lengths of the fixed block, in four ranges. They fill the code space
// exactly: 152 codes of 8 bits, 112 of 9 and 24 of 7 give 152/256 + 56/256 + 48/256 = 1. Symbols
// 286 and 287 must be counted although they have no meaning in a stream, or the canonical codes of
// the others would shift.
std::vector<uint8_t> fixed_lengths() {
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

// Fixed-code block pieces.
struct Fixed {
    // The constructor writes the block header and the chained calls append to the same writer, so
    // the order of calls is the order in the stream: a length symbol, its extra bits, the distance
    // symbol, its extra bits. Symbol 256 has to be added by the caller to end the block.
    BitWriter w;
    std::vector<uint32_t> lit = canonical(fixed_lengths());
    std::vector<uint8_t> len = fixed_lengths();
    explicit Fixed(bool final_block = true) {
        w.put(final_block, 1);
        w.put(1, 2);
    }
    Fixed& sym(int s) {
        w.code(lit[s], len[s]);
        return *this;
    }
    Fixed& dist(int s) {
        // Fixed distance codes are plain 5-bit numbers equal to the symbol, so no table is needed
        // and the reserved symbols 30 and 31 can be written too. `code` is used rather than `put`
        // because DEFLATE packs Huffman codes from their top bit and other fields from their
        // lowest.
        w.code(s, 5);
        return *this;
    }
    Fixed& bits(uint32_t v, unsigned n) {
        w.put(v, n);
        return *this;
    }
};

// The default `nlen_xor` makes NLEN the one's complement of LEN, as the format requires. With
// 0xFFFE the lowest bit stays wrong: for five bytes NLEN becomes 0xFFFB instead of 0xFFFA. The
// text must be at most 65,535 bytes to fit the 16-bit length.
Bytes stored(const std::string& text, bool final_block = true, uint32_t nlen_xor = 0xFFFF) {
    BitWriter w;
    w.put(final_block, 1);
    w.put(0, 2);
    // LEN starts on a byte boundary, so the five bits left after the 3-bit header are skipped. The
    // block then also ends on a boundary, which lets a test join stored blocks by appending bytes.
    w.align();
    w.put(static_cast<uint32_t>(text.size()), 16);
    w.put(static_cast<uint32_t>(text.size()) ^ nlen_xor, 16);
    for (char c : text) w.put(static_cast<uint8_t>(c), 8);
    return w.bytes;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A dynamic block over the given lengths; `symbols` are (literal/length symbol, distance
// symbol or -1) pairs written with the block's codes; extra bits are zero.
Bytes dynamic(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist,
              const std::vector<std::pair<int, int>>& symbols,
              const std::vector<int>& length_extra_bits = {}) {
    BitWriter w;
    dynamic_header(w, true, lit, dist);
    const auto lc = canonical(lit), dc = canonical(dist);
    size_t i = 0;
    for (auto [s, d] : symbols) {
        w.code(lc[s], lit[s]);
        // Indexed by position in `symbols`, not by symbol value, and written here because a
        // length's extra bits come before the distance code. No extra bits follow a distance code,
        // so only distance symbols 0 to 3, which have none, give a well-formed match.
        if (i < length_extra_bits.size() && length_extra_bits[i] > 0) w.put(0, length_extra_bits[i]);
        ++i;
        if (d >= 0) w.code(dc[d], dist[d]);
    }
    return w.bytes;
}

std::string tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (fs::exists(path)) return path;
    }
    return "";
}

Bytes read_bytes(const fs::path& p) {
    const std::string s = pellory_test_read_file(p.string());
    return Bytes(s.begin(), s.end());
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// The raw stream inside a gzip member.
bool gzip_stream(const Bytes& gz, Bytes& stream) {
    // 18 bytes are the smallest member: a 10-byte header and an 8-byte trailer with the checksum
    // and size. Compression method 8 is DEFLATE.
    if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8) return false;
    const uint8_t flags = gz[3];
    size_t at = 10;
    // The optional fields are skipped in the order the format stores them: extra data with a
    // 2-byte length, zero-terminated name, zero-terminated comment, 2-byte header checksum. A
    // different order would leave `at` in the wrong place whenever two are present.
    if (flags & 4) at += 2 + le(gz, at, 2);
    if (flags & 8)
        while (at < gz.size() && gz[at++] != 0) {
        }
    if (flags & 16)
        while (at < gz.size() && gz[at++] != 0) {
        }
    if (flags & 2) at += 2;
    // The extra field's length comes from the data and can move `at` past the end, so this check
    // has to come before the iterators are formed. Everything up to the last 8 bytes is taken as
    // one stream, so the input must hold a single member.
    if (at + 8 > gz.size()) return false;
    stream.assign(gz.begin() + at, gz.end() - 8);
    return true;
}

}  // namespace

TEST(ModInflate, ZlibStreamsOfEveryLevelStrategyAndFlushDecodeAsZlibDoes) {
    Bytes far = mixed_corpus(20000, 7);
    // A separate copy, because inserting a vector's own range into itself is undefined when the
    // insertion moves its elements. The second insertion starts at 45,000 with bytes also found at
    // 40,100, a distance of 4,900 and so inside the 32,768-byte window.
    const Bytes head = far;
    far.resize(40000, 0x55);
    far.insert(far.end(), head.begin(), head.begin() + 5000);  // a match 40,000 bytes back: beyond the window
    far.insert(far.end(), head.begin() + 100, head.begin() + 3000);  // and one within it
    // The edge inputs are no data, a single byte and a long run. The 70,000 zeros exceed one
    // stored block's 65,535-byte limit at level 0 and give overlapping matches at higher levels.
    const std::vector<Bytes> inputs = {{}, {0x41}, mixed_corpus(120000, 1), far, Bytes(70000, 0)};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH};
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies)
                for (int flush : flushes) {
                    const Bytes stream = zlib_deflate(inputs[i], level, strategy, flush, 4);
                    expect_round_trip(stream, inputs[i],
                                      "input " + std::to_string(i) + " level " + std::to_string(level) +
                                          " strategy " + std::to_string(strategy) + " flush " +
                                          std::to_string(flush));
                }
}

TEST(ModInflate, StreamsOfOtherEncodersDecodeAsZlibDoes) {
    const std::string gz = tool("libdeflate-gzip"), sz = tool("7zz"), zip = tool("zip");
    if (gz.empty() || sz.empty() || zip.empty()) PELLORY_TEST_NEEDS("libdeflate-gzip, 7zz or zip missing");
    const fs::path dir = pellory_test_temp_dir("inflate_tools");
    const Bytes data = mixed_corpus(150000, 3);
    write_bytes(dir / "data.bin", data);
    for (int level = 1; level <= 12; ++level) {
        const fs::path out = dir / ("l" + std::to_string(level) + ".gz");
        // The shell is needed for the redirections. Paths go in as positional arguments rather
        // than into the command text, so spaces or quotes in them are not parsed.
        ASSERT_EQ(platform_run_process(
                      {"/bin/sh", "-c", "\"$0\" -" + std::to_string(level) + " -c < \"$1\" > \"$2\"", gz,
                       (dir / "data.bin").string(), out.string()},
                      ""),
                  0);
        Bytes stream;
        ASSERT_TRUE(gzip_stream(read_bytes(out), stream)) << level;
        expect_round_trip(stream, data, "libdeflate level " + std::to_string(level));
    }
    for (int level = 1; level <= 9; ++level) {
        // Each tool and level gets its own archive name, since both programs add to an archive
        // that already exists and the first entry would then be an older one.
        const fs::path a = dir / ("s" + std::to_string(level) + ".zip"),
                       b = dir / ("z" + std::to_string(level) + ".zip");
        ASSERT_EQ(platform_run_process({sz, "a", "-tzip", "-mm=Deflate", "-mx=" + std::to_string(level),
                                        a.string(), (dir / "data.bin").string()},
                                       (dir / "log.txt").string()),
                  0);
        ASSERT_EQ(
            platform_run_process(
                {zip, "-j", "-q", "-" + std::to_string(level), b.string(), (dir / "data.bin").string()}, ""),
            0);
        for (const fs::path& p : {a, b}) {
            int method = 0;
            Bytes stream;
            ASSERT_TRUE(first_zip_stream(read_bytes(p), method, stream)) << p;
            // Method 8 is DEFLATE. An archiver may store an entry uncompressed instead, and those
            // bytes would not be a DEFLATE stream.
            ASSERT_EQ(method, 8) << p;
            expect_round_trip(stream, data, p.filename().string());
        }
    }
}

// Streams RFC 1951 leaves open or zlib refuses that this decoder accepts on purpose.
TEST(ModInflate, DeliberateDifferencesFromZlib) {
    // Four codes of 2 bits make a complete set, so the count of 288 lengths is the only unusual
    // thing here. Likewise the 32 distance codes of 5 bits are complete, while `lit_incomplete`
    // uses just half its code space.
    std::vector<uint8_t> lit288(288, 0), dist1 = {1};
    lit288['a'] = 2, lit288[256] = 2, lit288[286] = 2, lit288[287] = 2;
    std::vector<uint8_t> lit_plain(258, 0), dist32(32, 5);
    lit_plain['b'] = 1, lit_plain[256] = 2, lit_plain[257] = 2;  // 257: a match of 3
    std::vector<uint8_t> lit_incomplete(257, 0);
    lit_incomplete['c'] = 2, lit_incomplete[256] = 2;
    struct Case {
        const char* name;
        Bytes stream;
        Bytes output;
    };
    const Case cases[] = {
        {"HLIT 31: 288 literal/length lengths", dynamic(lit288, dist1, {{'a', -1}, {'a', -1}, {256, -1}}),
         text("aa")},
        {"HDIST 31: 32 distance lengths", dynamic(lit_plain, dist32, {{'b', -1}, {257, 0}, {256, -1}}),
         text("bbbb")},
        {"incomplete literal/length code", dynamic(lit_incomplete, dist1, {{'c', -1}, {'c', -1}, {256, -1}}),
         text("cc")},
    };
    for (const Case& c : cases) {
        Bytes out, ref;
        EXPECT_TRUE(ours(c.stream, c.output.size(), out)) << c.name;
        EXPECT_TRUE(out == c.output) << c.name;
        // zlib's refusal is asserted as well, so a case whose behaviour no longer differs shows up
        // here.
        EXPECT_FALSE(zlib_inflate(c.stream, c.output.size(), ref)) << c.name << ": zlib now accepts it";
    }
}

TEST(ModInflate, HandBuiltEdgeStreams) {
    std::vector<uint8_t> lit288(288, 0), dist1 = {1};
    lit288['a'] = 2, lit288[256] = 2, lit288[286] = 2, lit288[287] = 2;
    // One distance length of zero means that the block has no distance codes. That is valid while
    // only literals occur, and fails once a length symbol needs a distance.
    std::vector<uint8_t> lit_match(258, 0), no_dist(1, 0);
    lit_match['q'] = 1, lit_match[256] = 2, lit_match[257] = 2;
    std::vector<uint8_t> eob_only(257, 0);
    eob_only[256] = 1;
    std::vector<uint8_t> over(257, 0);
    // Three codes of 1 bit need 3/2 of the code space, so no prefix code can exist.
    over['a'] = 1, over['b'] = 1, over[256] = 1;
    Bytes junk = stored("hello");
    junk.insert(junk.end(), {0xDE, 0xAD, 0xBE});
    Bytes two_blocks = stored("ab", false);
    const Bytes tail = stored("cd");
    two_blocks.insert(two_blocks.end(), tail.begin(), tail.end());
    BitWriter type3;
    type3.put(1, 1), type3.put(3, 2), type3.put(0, 8);
    struct Case {
        const char* name;
        Bytes stream;
        size_t expected;
        bool ok;
        Bytes output;
    };
    // Sizes in the bad-distance cases match what the stream would yield if the distance were
    // accepted, as in 'a' plus a match of 3 giving 4. The failure then comes from the distance and
    // not from the size. Symbol 285 is length 258 without extra bits, hence 1 + 258 = 259.
    const Case cases[] = {
        {"stored block of the expected size", stored("hello"), 5, true, text("hello")},
        {"stored block, one byte expected more", stored("hello"), 6, false, {}},
        {"stored block, one byte expected less", stored("hello"), 4, false, {}},
        {"bytes after the final block", junk, 5, true, text("hello")},
        {"two stored blocks", two_blocks, 4, true, text("abcd")},
        {"final block never reached", stored("hello", false), 5, false, {}},
        {"LEN and NLEN disagree", stored("hello", true, 0xFFFE), 5, false, {}},
        {"block type 3", type3.bytes, 0, false, {}},
        {"empty fixed block, nothing expected", Fixed().sym(256).w.bytes, 0, true, {}},
        {"fixed block with a byte, nothing expected", Fixed().sym('x').sym(256).w.bytes, 0, false, {}},
        {"distance 1, length 258", Fixed().sym('z').sym(285).dist(0).sym(256).w.bytes, 259, true,
         Bytes(259, 'z')},
        {"match beyond the expected size",
         Fixed().sym('z').sym(285).dist(0).sym(256).w.bytes,
         100,
         false,
         {}},
        {"distance before the output", Fixed().sym('a').sym(257).dist(1).sym(256).w.bytes, 4, false, {}},
        {"fixed literal/length symbol 286", Fixed().sym(286).w.bytes, 0, false, {}},
        {"fixed distance symbol 30", Fixed().sym('a').sym(257).dist(30).sym(256).w.bytes, 4, false, {}},
        {"HLIT 31, symbol 286 decoded", dynamic(lit288, dist1, {{'a', -1}, {286, -1}}), 1, false, {}},
        {"empty distance code, literals only", dynamic(lit_match, no_dist, {{'q', -1}, {'q', -1}, {256, -1}}),
         2, true, text("qq")},
        {"empty distance code, a match",
         dynamic(lit_match, no_dist, {{'q', -1}, {257, 0}, {256, -1}}),
         4,
         false,
         {}},
        {"only the end-of-block code", dynamic(eob_only, dist1, {{256, -1}}), 0, true, {}},
        {"over-subscribed literal/length code", dynamic(over, dist1, {{256, -1}}), 0, false, {}},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(ours(c.stream, c.expected, out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_TRUE(out == c.output) << c.name;
            // Every stream accepted here decodes the same with zlib, except where the table of
            // deliberate differences says otherwise.
            Bytes ref;
            EXPECT_TRUE(zlib_inflate(c.stream, c.expected, ref) && ref == c.output) << c.name;
        }
    }
}

// Code-length sections built symbol by symbol: repeats without a previous length, past the
// end, and symbols the code-length alphabet does not have.
TEST(ModInflate, CodeLengthSectionErrors) {
    struct Item {
        // `extra` is the raw field value, not the repeat count: symbol 16 repeats 3 + extra times
        // and symbol 18 writes 11 + extra zeros.
        int symbol, extra, extra_bits;
    };
    auto block = [](const std::vector<Item>& items, const std::vector<uint8_t>& cl_lengths) {
        BitWriter w;
        w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(15, 4);  // 257 + 1 lengths
        // The format sends the code-length code's own lengths in this order. The loop must follow
        // it, or the decoder would give the lengths to other symbols.
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 19; ++i) w.put(cl_lengths[order[i]], 3);
        const auto codes = canonical(cl_lengths);
        for (const Item& it : items) {
            w.code(codes[it.symbol], cl_lengths[it.symbol]);
            w.put(it.extra, it.extra_bits);
        }
        // Padding, so that the decoder does not run out of input before it meets the error under
        // test.
        w.put(0, 32);
        return w.bytes;
    };
    std::vector<uint8_t> cl(19);
    // Thirteen codes of 4 bits and six of 5 fill the space exactly (13/16 + 3/16), so this table
    // is valid and the failures come from the items.
    for (int s = 0; s < 19; ++s) cl[s] = s < 13 ? 4 : 5;
    std::vector<uint8_t> cl_over(19, 1);
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"repeat with no previous length", block({{16, 0, 2}}, cl)},
        {"zeros past the total", block({{18, 127, 7}, {18, 127, 7}, {18, 10, 7}}, cl)},
        {"previous length repeated past the total",
         block({{18, 127, 7}, {18, 107, 7}, {1, 0, 0}, {16, 3, 2}}, cl)},
        {"over-subscribed code-length code", block({}, cl_over)},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(ours(c.stream, 0, out)) << c.name;
    }
}

TEST(ModInflate, EveryTruncationAndEveryWrongSizeFails) {
    const Bytes data = mixed_corpus(3000, 5);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        const Bytes stream = zlib_deflate(data, 6, strategy);
        Bytes out;
        // Starts at zero, so empty input is covered, and stops short of the full stream. Even the
        // loss of the last byte must fail, since it holds part of the end-of-block code.
        for (size_t n = 0; n < stream.size(); ++n)
            EXPECT_FALSE(inflate_deflate(stream.data(), n, data.size(), out)) << n;
        EXPECT_FALSE(ours(stream, data.size() - 1, out));
        EXPECT_FALSE(ours(stream, data.size() + 1, out));
        // `out` has been through all the failed calls above, so this also shows that nothing left
        // by them reaches a successful result.
        EXPECT_TRUE(ours(stream, data.size(), out) && out == data);
    }
}

TEST(ModInflate, BuildHuffmanOrdersSymbolsAndRefusesBadSets) {
    Pellory::DeflateHuffman code;
    ASSERT_TRUE(Pellory::build_huffman({3, 3, 3, 3, 3, 2, 4, 4}, code));  // RFC 1951's example
    // Symbols are sorted by code length, then by value; `counts[n]` is the number of codes of
    // length n. Symbol 5 leads with the only 2-bit code.
    EXPECT_EQ(code.symbols, (std::vector<uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(code.counts[2], 1);
    EXPECT_EQ(code.counts[3], 5);
    // Codes 010 (symbol 0) and 1111 (symbol 7), read back through the bit reader.
    BitWriter w;
    w.code(2, 3), w.code(15, 4);
    Pellory::DeflateBits bits;
    // The reader points into `w.bytes`, so the writer must stay alive and unchanged while symbols
    // are decoded.
    bits.cursor = w.bytes.data();
    bits.end = w.bytes.data() + w.bytes.size();
    uint16_t s = 99;
    ASSERT_TRUE(Pellory::decode_symbol(bits, code, s));
    EXPECT_EQ(s, 0);
    ASSERT_TRUE(Pellory::decode_symbol(bits, code, s));
    EXPECT_EQ(s, 7);
    // Seven bits were written, so at most one padding bit remains in the byte, less than the
    // shortest code of two bits.
    EXPECT_FALSE(Pellory::decode_symbol(bits, code, s)) << "the input has ended";

    EXPECT_FALSE(Pellory::build_huffman({16, 1}, code)) << "length above 15";
    EXPECT_FALSE(Pellory::build_huffman({0, 0, 0}, code)) << "no code at all";
    EXPECT_FALSE(Pellory::build_huffman({1, 1, 1}, code)) << "over-subscribed";
    EXPECT_TRUE(Pellory::build_huffman({0, 2}, code)) << "incomplete";
    // Symbol 0 has length zero and gets no entry. `code` is reused after the earlier builds, so
    // this also checks that their symbols are gone.
    EXPECT_EQ(code.symbols, (std::vector<uint16_t>{1}));
}
