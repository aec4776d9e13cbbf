// Guards the CRC-32 and SHA-256 helpers against wrong digests: a bad table or register
// convention, broken chaining, wrong padding at the block boundaries, a mangled block state.
#include "runtime/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Compares the CRC-32 and SHA-256 helpers with three kinds of reference: fixed vectors, zlib or a
// digest rebuilt block by block, and command-line tools run on a temporary file. Digests are
// compared as lower-case hex text, the form that both the vectors and sha256sum use. Test data
// comes from a seeded generator, so a failure repeats with the same bytes. The tool tests share a
// fixture that holds the same data in memory and on disk.
std::string hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string sha256_hex(const std::string& data) {
    uint8_t digest[32];
    sha256_compute(data.data(), data.size(), digest);
    return hex(digest, 32);
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. Only the low 8 bits of each number are kept.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(count);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// FIPS 180-4 vectors and the standard CRC-32 check values; the 'a' runs were cross-checked
// with an independent SHA-256 and cover the one-block (55), two-block (56, 63) and whole-block
// (64) tails.
struct Vector {
    std::string input;
    uint32_t crc;
    const char* sha;
};

// The million-byte input is exactly 15625 blocks of 64, so its padding fills a further block of
// its own.
const Vector s_vectors[] = {
    {"", 0x00000000u, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 0x352441C2u, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"123456789", 0xCBF43926u, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x171A3F5Fu,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
     "opqrstnopqrstu",
     0x191F3349u, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(55, 'a'), 0xAADFE34Eu, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), 0x79790D37u, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), 0x6824C5DEu, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), 0x89B46555u, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), 0xDC25BFBCu,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Checksum, PublishedVectors) {
    for (const Vector& v : s_vectors) {
        // Two of the inputs are 56 bytes long, so at that length only the printed values tell
        // which one failed.
        SCOPED_TRACE("input length " + std::to_string(v.input.size()));
        EXPECT_EQ(crc32_compute(v.input.data(), v.input.size()), v.crc);
        EXPECT_EQ(sha256_hex(v.input), v.sha);
    }
}

TEST(Checksum, Crc32MatchesZlibAndChainsAtEverySplit) {
    std::vector<uint8_t> data = random_bytes(4099, 7);
    for (size_t length : {size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{1000}, data.size()}) {
        uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(crc32_compute(data.data(), length), expected) << "length " << length;
        // crc32_update works on the raw register: the caller starts it at all ones and inverts the
        // result at the end. crc32_compute does both itself.
        EXPECT_EQ(~crc32_update(0xFFFFFFFFu, data.data(), length), expected) << "length " << length;
    }
    const size_t n = 300;
    uint32_t whole = crc32_compute(data.data(), n);
    // Splits 0 and 300 pass an empty piece first or last, which must leave the register unchanged.
    for (size_t split = 0; split <= n; split++) {
        uint32_t state = crc32_update(0xFFFFFFFFu, data.data(), split);
        // The register goes in as it came out. Inverting it between the pieces would break the
        // chain.
        state = crc32_update(state, data.data() + split, n - split);
        ASSERT_EQ(~state, whole) << "split at " << split;
    }
}

// The padded message, compressed block by block from the FIPS initial state, must give the
// same digest as the one-shot function.
TEST(Checksum, Sha256BlockReproducesDigestFromPaddedBlocks) {
    // The lengths sit around the padding limit: 55 + 1 + 8 = 64 fits one block, 56 needs two, 119
    // + 9 = 128 fills two exactly and 200 takes four.
    for (size_t length : {size_t{3}, size_t{55}, size_t{56}, size_t{64}, size_t{119}, size_t{200}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::vector<uint8_t> message = random_bytes(length, static_cast<uint32_t>(length));
        std::vector<uint8_t> padded = message;
        // The marker byte is added even when the message already fills its last block. Zeros then
        // run up to byte 56 of a block, leaving 8 bytes for the length.
        padded.push_back(0x80);
        while (padded.size() % 64 != 56) padded.push_back(0);
        uint64_t bits = static_cast<uint64_t>(length) * 8;
        // The length is in bits, highest byte first: 119 bytes are 952 bits, 0x3B8, so the block
        // ends in 03 B8.
        for (int i = 7; i >= 0; i--) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));

        uint32_t state[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                             0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
        for (size_t at = 0; at < padded.size(); at += 64) sha256_block(state, padded.data() + at);
        uint8_t from_blocks[32];
        // The state is eight native integers, but the digest has each word's highest byte first:
        // 0x6a09e667 would be written as 6a 09 e6 67.
        for (int i = 0; i < 8; i++) {
            for (int k = 0; k < 4; k++)
                from_blocks[4 * i + k] = static_cast<uint8_t>(state[i] >> (24 - 8 * k));
        }
        uint8_t direct[32];
        sha256_compute(message.data(), message.size(), direct);
        EXPECT_EQ(hex(from_blocks, 32), hex(direct, 32));
    }
}

// ---- Differential against independent command-line tools ---------------------------------------

// Single-quoted for /bin/sh, with embedded quotes closed, escaped and reopened.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    // Inside single quotes only the quote itself is special to the shell, so other characters pass
    // unchanged: it's becomes 'it'\''s'.
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// First line of a command's output; false when it could not run or failed.
bool run_first_line(const std::string& command, std::string* line) {
    // popen succeeds even when the tool is missing, because the shell itself starts; the failure
    // shows up only as no output and a nonzero exit status. On failure *line is left as it was.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[256] = {0};
    bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
    // Runs before the result is judged, so the stream is closed and the child collected on the
    // failing path too.
    int status = pclose(p);
    if (!got || status != 0) return false;
    *line = buffer;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

class ChecksumTools : public ::testing::Test {
   protected:
    void SetUp() override {
        // 393233 bytes are 6144 whole SHA-256 blocks and 17 bytes over, so the padding starts
        // inside a partly filled block.
        data_ = random_bytes(384 * 1024 + 17, 2024);
        dir_ = pellory_test_temp_dir("checksum");
        path_ = dir_ + "/random.bin";
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data_.data(), 1, data_.size(), f), data_.size());
        // Buffered bytes may reach the file only at the close, and the tools read it by path
        // afterwards, so a failed close has to stop the test.
        ASSERT_EQ(std::fclose(f), 0);
    }

    std::vector<uint8_t> data_;
    std::string dir_;
    std::string path_;
};

TEST_F(ChecksumTools, Sha256MatchesSha256sum) {
    std::string line;
    // The -- ends the options, so the path cannot be read as one. Discarding stderr keeps a
    // missing tool's message out of the test output.
    if (!run_first_line("sha256sum -- " + shell_quote(path_) + " 2>/dev/null", &line)) {
        PELLORY_TEST_NEEDS("sha256sum is not available");
    }
    uint8_t digest[32];
    sha256_compute(data_.data(), data_.size(), digest);
    // sha256sum prints the digest's 64 hex digits first and the file name after them, so only the
    // digits are compared.
    EXPECT_EQ(line.substr(0, 64), hex(digest, 32));
    // The file digest reads in pieces; this file ends in the middle of its seventh.
    uint8_t from_file[32] = {0};
    ASSERT_TRUE(sha256_compute_file(path_.c_str(), from_file));
    EXPECT_EQ(line.substr(0, 64), hex(from_file, 32));
    EXPECT_FALSE(sha256_compute_file(dir_.c_str(), from_file));  // a folder
    EXPECT_FALSE(sha256_compute_file((dir_ + "/absent").c_str(), from_file));
}

TEST_F(ChecksumTools, Crc32MatchesPythonZlib) {
    std::string line;
    // The whole script is in single quotes for the shell, which is why it uses only double quotes
    // inside. The path follows as a separate argument, sys.argv[1], and needs no Python escaping.
    const std::string command =
        "python3 -c 'import sys, zlib; print(\"%08x\" % (zlib.crc32(open(sys.argv[1], \"rb\").read()) & "
        "0xffffffff))' " +
        shell_quote(path_) + " 2>/dev/null";
    if (!run_first_line(command, &line)) PELLORY_TEST_NEEDS("python3 with zlib is not available");
    char ours[16];
    // Padded to eight digits like the script's output; otherwise a checksum with leading zeros
    // would differ as text.
    std::snprintf(ours, sizeof ours, "%08x", crc32_compute(data_.data(), data_.size()));
    EXPECT_EQ(line, ours);
}

}  // namespace
