// Guards the digest under the sign-in proof: a wrong block order, a lost partial block across
// incremental updates, or a key taken other than as its text's bytes would make every proof fail.
#include "netplay/vnet_sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the SHA-256 and HMAC code with published test vectors. Each message is hashed twice, in
// one call and through init, several updates and final, and both ways must give the same digest.
// The digests come back as raw bytes, which this helper turns into lower-case hex for comparing
// and for readable failures; the HMAC function writes hex itself.
std::string hex(const uint8_t* d, size_t n) {
    static const char h[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // The high half goes first: byte 0xba becomes "ba".
        s += h[d[i] >> 4];
        s += h[d[i] & 15];
    }
    return s;
}

TEST(VNetSha256, FipsVectorsOneShotAndIncremental) {
    struct Case {
        std::string data;
        const char* digest;
    };
    // The lengths test the padding. 56 bytes leave no room for the end marker and the 8-byte
    // length in the same block, so a second one is needed; 1,000,000 bytes are exactly 15,625
    // blocks, so the padding fills a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        uint8_t d[32];
        vnet_sha256_compute(c.data.data(), c.data.size(), d);
        EXPECT_EQ(hex(d, 32), c.digest) << c.data.size() << " bytes, one shot";
        // Pieces of 1, 63 and 65 bytes straddle the 64-byte blocks.
        VNetSha256 s;
        vnet_sha256_init(&s);
        size_t at = 0;
        // For the long message, 1 and 63 fill a block exactly, 65 gives one block and a byte over,
        // and 7 more leave 8 bytes waiting for the large last update.
        for (size_t step : {1u, 63u, 65u, 7u}) {
            // Short messages run out early: "abc" goes in as 1, 2, 0 and 0 bytes, so updates of no
            // bytes are covered too.
            const size_t n = std::min(step, c.data.size() - at);
            vnet_sha256_update(&s, c.data.data() + at, n);
            at += n;
        }
        vnet_sha256_update(&s, c.data.data() + at, c.data.size() - at);
        vnet_sha256_final(&s, d);
        EXPECT_EQ(hex(d, 32), c.digest) << c.data.size() << " bytes, in pieces";
    }
}

TEST(VNetSha256, HmacRfc4231Vectors) {
    struct Case {
        std::string key;
        std::string message;
        const char* mac;
    };
    // The bytes 1 to 25. Key and message are passed as C strings, so no vector may hold a zero
    // byte.
    std::string key4;
    for (int i = 1; i <= 25; i++) key4 += static_cast<char>(i);
    // The 131-byte keys are longer than the 64-byte block and must be hashed before use; the
    // shorter ones are padded with zeros.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        // 64 hex digits and the terminator.
        char out[65];
        hmac_sha256_hex(c.key.c_str(), c.message.c_str(), out);
        EXPECT_EQ(std::string(out), c.mac) << "key of " << c.key.size() << " bytes";
    }
}

}  // namespace
