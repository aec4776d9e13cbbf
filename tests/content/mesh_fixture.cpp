/*
 * Checks a drawn picture against a stored PNG, or rewrites that PNG when the update variable is
 * set. The pixels become RGBA bytes, and the digests of the drawn and stored bytes are compared,
 * so a single changed channel value is a failure.
 */
#include "mesh_fixture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdio>

#include "host/checksum.h"
#include "platform/platform_env.h"

namespace {

// 0xAARRGGBB words to RGBA bytes, the PNG's order.
std::vector<uint8_t> to_rgba(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> out;
    out.reserve(argb.size() * 4);
    // The word 0xFF123456 becomes the bytes 12 34 56 FF. Shifting makes the result independent of
    // the machine's byte order.
    for (uint32_t w : argb) {
        out.push_back(static_cast<uint8_t>(w >> 16));
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 24));
    }
    return out;
}

std::string digest(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    sha256_compute(bytes.data(), bytes.size(), d);
    std::string hex;
    char two[3];
    for (uint8_t b : d) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

}  // namespace

void mesh_expect_golden(const char* name, const std::vector<uint32_t>& argb, int width, int height) {
    const std::vector<uint8_t> rgba = to_rgba(argb);
    const std::string golden = std::string(PELLORY_TEST_SOURCE_DIR) + "/content/golden/" + name + ".png";
    if (platform_env_has_value("PELLORY_UPDATE_GOLDEN")) {
        ASSERT_NE(stbi_write_png(golden.c_str(), width, height, 4, rgba.data(), width * 4), 0) << golden;
        return;
    }
    int w = 0, h = 0, n = 0;
    unsigned char* ref = stbi_load(golden.c_str(), &w, &h, &n, 4);
    ASSERT_NE(ref, nullptr) << "missing reference picture " << golden;
    // Four channels were requested, so the buffer holds w * h * 4 bytes whatever the file stores.
    // It is copied and freed before the size checks, which return on failure.
    const std::vector<uint8_t> expected(ref, ref + static_cast<size_t>(w) * h * 4);
    stbi_image_free(ref);
    // The digest covers bytes only: a 4x2 and a 2x4 picture with equal bytes would match, so the
    // sizes are compared separately.
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    const std::string got = digest(rgba), want = digest(expected);
    if (got != want) {
        const std::string actual = std::string(name) + ".actual.png";
        stbi_write_png(actual.c_str(), width, height, 4, rgba.data(), width * 4);
        ADD_FAILURE() << name << ": picture differs from " << golden << " (drawn picture in " << actual
                      << ")";
    }
    EXPECT_EQ(got, want) << name;
}
