// Guards the launcher's pictures against files that are not what they claim (cut short, absurd
// sizes, not images at all) reaching the texture upload, a colour key that keys the wrong pixels
// or misses its own key pixel, textures uploaded with other pixels than decoded, and a texture
// name deleted twice (by then it may name another texture).
#include "launcher/launcher_image.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_window_fixture.h"
#include "platform/platform_gl.h"

namespace {

namespace fs = std::filesystem;

void put_be32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// A PNG signature and an IHDR chunk (8-bit RGBA) with a correct CRC, and nothing after it.
std::string png_header(uint32_t w, uint32_t h) {
    std::string chunk = "IHDR";
    put_be32(&chunk, w);
    put_be32(&chunk, h);
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    put_be32(&out, 13);
    out += chunk;
    put_be32(&out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()),
                                               static_cast<uInt>(chunk.size()))));
    return out;
}

class LauncherImageTest : public LauncherWindowTest {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("launcher_image"); }
    void TearDown() override { LauncherWindowTest::TearDown(); }
    // A 3 × 1 PNG: the key colour (10, 20, 30), one within 5 of it, one 6 away in red.
    std::string keyed_png() {
        const uint8_t px[] = {10, 20, 30, 255, 14, 25, 26, 200, 16, 20, 30, 255};
        const std::string path = m_dir + "/keyed.png";
        EXPECT_NE(stbi_write_png(path.c_str(), 3, 1, 4, px, 12), 0);
        return path;
    }
    std::string write(const char* name, const std::string& bytes) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string m_dir;
};

TEST_F(LauncherImageTest, DecodesToRgbaAndRefusesWhatIsNoUsableImage) {
    const std::string good = keyed_png();
    int w = -1, h = -1;
    uint8_t* px = launcher_image_load_rgba(good.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(px[4], 14);
    EXPECT_EQ(px[7], 200) << "alpha as stored";
    launcher_image_free(px);
    px = launcher_image_load_rgba(good.c_str(), nullptr, nullptr);
    EXPECT_NE(px, nullptr) << "the sizes are optional";
    launcher_image_free(px);
    launcher_image_free(nullptr);

    const std::string bytes = pellory_test_read_file(good);
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"truncated", write("cut.png", bytes.substr(0, bytes.size() / 2))},
        {"header only", write("header.png", png_header(3, 1))},
        {"claims 100,000 x 100,000", write("huge.png", png_header(100000, 100000))},
        {"claims 0 x 0", write("empty.png", png_header(0, 0))},
        // An image-data chunk stating 1.9 GB in a file of a hundred bytes (that nothing is
        // reserved for it is checked by the fuzz corpus replay, under its allocation limit).
        {"data chunk longer than the file",
         write("long.png", png_header(3, 1) + std::string("\x74\0\0\x16IDAT", 8) + std::string(20, 'x'))},
        // PNM pictures are not decoded (the decoder's reader of them is unsafe), 8-bit ones neither.
        {"16-bit PPM", write("wide.ppm", std::string("P6\n4 2\n510\n") + std::string(48, '\x01'))},
        {"8-bit PPM", write("grey.ppm", std::string("P6\n2 1\n255\n") + std::string(6, '\x20'))},
        {"PPM with a header number past the integer range",
         write("long.ppm", std::string("P6\n2888888888888888888 1\n255\n") + std::string(6, '\x20'))},
        {"not an image", write("text.png", "this is no picture\n")},
        {"empty file", write("zero.png", "")},
        {"missing", m_dir + "/gone.png"},
        {"a folder", m_dir},
        {"empty path", ""},
    };
    for (const Case& c : cases) {
        w = h = -7;
        EXPECT_EQ(launcher_image_load_rgba(c.path.c_str(), &w, &h), nullptr) << c.what;
        EXPECT_EQ(w, -7) << c.what << ": sizes untouched";
        const LauncherTexture t = launcher_texture_load(c.path.c_str());
        EXPECT_EQ(t.id, 0u) << c.what;
        EXPECT_EQ(t.width, 0) << c.what;
    }
    EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
}

// The launcher shows nothing larger than LAUNCHER_IMAGE_MAX_SIDE a side; a larger picture is
// refused from its header (its pixels used to be reserved in full, up to a gigabyte).
TEST_F(LauncherImageTest, PicturesWiderOrTallerThanTheLauncherShowsAreRefused) {
    const int side = LAUNCHER_IMAGE_MAX_SIDE;
    struct Case {
        int w, h;
        bool loads;
    } const cases[] = {{side, 1, true}, {side + 1, 1, false}, {1, side + 1, false}};
    for (const Case& c : cases) {
        const std::string path = m_dir + "/" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
        const std::vector<uint8_t> grey(static_cast<size_t>(c.w) * static_cast<size_t>(c.h), 90);
        ASSERT_NE(stbi_write_png(path.c_str(), c.w, c.h, 1, grey.data(), c.w), 0);
        int w = -7, h = -7;
        uint8_t* px = launcher_image_load_rgba(path.c_str(), &w, &h);
        EXPECT_EQ(px != nullptr, c.loads) << c.w << " x " << c.h;
        EXPECT_EQ(w, c.loads ? c.w : -7);
        launcher_image_free(px);
    }
}

TEST(LauncherColorKey, KeysWithinTheToleranceOfTheFirstPixel) {
    struct Case {
        int tolerance;
        uint8_t alpha[3];  // of the key pixel, (14, 25, 26) and (16, 20, 30)
    } cases[] = {
        {5, {0, 0, 255}}, {0, {0, 200, 255}}, {-3, {0, 200, 255}}, {6, {0, 0, 0}}, {4, {0, 200, 255}}};
    for (const Case& c : cases) {
        uint8_t px[] = {10, 20, 30, 255, 14, 25, 26, 200, 16, 20, 30, 255};
        launcher_image_color_key(px, 3, 1, c.tolerance);
        EXPECT_EQ(px[3], c.alpha[0]) << c.tolerance;
        EXPECT_EQ(px[7], c.alpha[1]) << c.tolerance;
        EXPECT_EQ(px[11], c.alpha[2]) << c.tolerance;
        EXPECT_EQ(px[4], 14) << "colours stay";
    }
}

// What the texture operations hand to GL, watched through the function table.
std::vector<uint8_t> s_uploaded;
int s_upload_w = 0;
std::vector<GLuint> s_deleted;
PFNGLTEXIMAGE2DPROC s_real_upload = nullptr;
PFNGLDELETETEXTURESPROC s_real_delete = nullptr;

void APIENTRY watch_upload(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                           GLenum format, GLenum type, const void* pixels) {
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    s_uploaded.assign(p, p + static_cast<size_t>(w) * h * 4);
    s_upload_w = w;
    s_real_upload(target, level, internal, w, h, border, format, type, pixels);
}

void APIENTRY watch_delete(GLsizei n, const GLuint* names) {
    s_deleted.insert(s_deleted.end(), names, names + n);
    s_real_delete(n, names);
}

TEST_F(LauncherImageTest, TexturesCarryTheKeyedPixelsAndAreDeletedOnce) {
    ASSERT_TRUE(open());
    s_real_upload = g_gl.TexImage2D;
    s_real_delete = g_gl.DeleteTextures;
    g_gl.TexImage2D = watch_upload;
    g_gl.DeleteTextures = watch_delete;
    s_deleted.clear();

    LauncherTexture plain = launcher_texture_load(keyed_png().c_str());
    EXPECT_NE(plain.id, 0u);
    EXPECT_EQ(plain.width, 3);
    EXPECT_EQ(plain.height, 1);
    ASSERT_EQ(s_uploaded.size(), 12u);
    EXPECT_EQ(s_uploaded[3], 255) << "no key without asking";

    LauncherTexture keyed = launcher_texture_load_colorkey(keyed_png().c_str(), 5);
    EXPECT_NE(keyed.id, 0u);
    EXPECT_NE(keyed.id, plain.id);
    ASSERT_EQ(s_uploaded.size(), 12u);
    EXPECT_EQ(s_upload_w, 3);
    EXPECT_EQ(s_uploaded[3], 0);
    EXPECT_EQ(s_uploaded[7], 0);
    EXPECT_EQ(s_uploaded[11], 255);

    const GLuint name = keyed.id;
    launcher_texture_free(&keyed);
    EXPECT_EQ(keyed.id, 0u);
    launcher_texture_free(&keyed);
    launcher_texture_free(nullptr);
    EXPECT_EQ(s_deleted, std::vector<GLuint>{name});
    launcher_texture_free(&plain);
    EXPECT_EQ(s_deleted.size(), 2u);

    g_gl.TexImage2D = s_real_upload;
    g_gl.DeleteTextures = s_real_delete;
}

}  // namespace
