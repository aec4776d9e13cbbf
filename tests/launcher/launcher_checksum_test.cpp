// Guards the launcher's digest names against answering something other than the standard
// digests: a wrong CRC convention, a SHA-1 that is not FIPS 180-4's, a hex text with the wrong
// case, order or terminator, or an empty buffer handled as a special case wrongly.
#include "launcher/launcher_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "test_support.h"

namespace {

std::string hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string sha1_text(const void* data, size_t size) {
    uint8_t digest[20];
    vantrelui_sha1_compute(data, size, digest);
    char text[42];
    text[41] = 'X';  // the writer must stop at 41 bytes
    vantrelui_sha1_hex(digest, text);
    EXPECT_EQ(text[40], '\0');
    EXPECT_EQ(text[41], 'X');
    return text;
}

std::string sha256_text(const void* data, size_t size) {
    uint8_t digest[32];
    vantrelui_sha256_compute(data, size, digest);
    return hex(digest, 32);
}

// FIPS 180-4 examples and the CRC-32 check value; the empty row passes a null pointer.
TEST(LauncherChecksum, PublishedValues) {
    struct Case {
        const char* input;  // null: an empty buffer at a null pointer
        uint32_t crc;
        const char* sha1;
        const char* sha256;
    };
    const Case cases[] = {
        {nullptr, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 0x352441C2u, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"123456789", 0xCBF43926u, "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
         "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x171A3F5Fu,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input ? c.input : "(empty)");
        const size_t size = c.input ? std::string(c.input).size() : 0;
        EXPECT_EQ(vantrelui_crc32_compute(c.input, size), c.crc);
        EXPECT_EQ(sha1_text(c.input, size), c.sha1);
        EXPECT_EQ(sha256_text(c.input, size), c.sha256);
    }
}

// The digest of each text the standard tools read from a file (first word of their output).
std::string tool_digest(const char* tool, const std::string& file, const std::string& out) {
    if (platform_run_process({tool, file}, out) != 0) return "(tool failed)";
    std::string text = pellory_test_read_file(out);
    return text.substr(0, text.find(' '));
}

// A buffer of several megabytes, not a multiple of any block size, against the system's own
// digest tools and zlib's CRC-32.
TEST(LauncherChecksum, LargeBufferMatchesIndependentTools) {
    std::vector<uint8_t> data(3 * 1024 * 1024 + 77);
    std::mt19937 rng(34);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const std::string dir = pellory_test_temp_dir("lchk");
    const std::string file = dir + "/data.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);

    EXPECT_EQ(sha256_text(data.data(), data.size()), tool_digest("/usr/bin/sha256sum", file, dir + "/o1"));
    EXPECT_EQ(sha1_text(data.data(), data.size()), tool_digest("/usr/bin/sha1sum", file, dir + "/o2"));
    EXPECT_EQ(vantrelui_crc32_compute(data.data(), data.size()),
              static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))));
}

}  // namespace
