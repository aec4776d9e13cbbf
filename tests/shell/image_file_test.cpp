// Guards the image reader shared by the launcher's pictures and the shaders' lookup textures:
// files the decoder mishandles (a JPEG Huffman table naming more than 256 codes, a PNG chunk
// longer than the file) must never reach it, good files must keep decoding with the channel
// count asked for or their own.
#include "shell/image_file.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/image_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class ImageFileTest : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("image_file"); }
    std::string write(const char* name, const std::string& bytes) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string m_dir;
};

TEST_F(ImageFileTest, GoodFilesDecodeWithTheChannelsAskedForOrTheirOwn) {
    const std::string jpeg = write("ok.jpg", small_jpeg());
    const uint8_t grey[4] = {0, 80, 160, 240};
    const std::string png = m_dir + "/grey.png";
    ASSERT_NE(stbi_write_png(png.c_str(), 2, 2, 1, grey, 2), 0);
    struct Case {
        const std::string* path;
        int wanted, width, own_channels;
    } cases[] = {{&jpeg, 0, 8, 3}, {&jpeg, 4, 8, 3}, {&png, 0, 2, 1}, {&png, 4, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.path + " wanting " + std::to_string(c.wanted));
        EXPECT_TRUE(image_file_fits(c.path->c_str()));
        int w = -1, h = -1, channels = -1;
        uint8_t* px = image_file_load(c.path->c_str(), &w, &h, &channels, c.wanted, 16);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.width);
        EXPECT_EQ(channels, c.own_channels);
        if (c.path == &png) {
            EXPECT_EQ(px[c.wanted ? 3 * 4 : 3], 240) << "the last pixel's grey";
        }
        image_file_free(px);
    }
    image_file_free(nullptr);

    // An empty data chunk before the picture's own is allowed and decodes as if absent.
    std::string bytes;
    {
        std::ifstream in(png, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    bytes.insert(idat - 4, std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12));
    const std::string empty_first = write("empty_first.png", bytes);
    EXPECT_TRUE(image_file_fits(empty_first.c_str()));
    int w = -1, h = -1, channels = -1;
    uint8_t* px = image_file_load(empty_first.c_str(), &w, &h, &channels, 0, 16);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(px[3], 240) << "the last pixel's grey";
    image_file_free(px);
}

TEST_F(ImageFileTest, FilesTheDecoderMishandlesAreRefusedBeforeDecoding) {
    const std::string good = small_jpeg();
    std::string long_chunk("\x89PNG\r\n\x1a\n", 8);
    long_chunk += std::string("\x74\0\0\x16IDAT", 8) + std::string(20, 'x');
    struct Case {
        const char* what;
        std::string path;
        bool fits;
    } cases[] = {
        {"Huffman table naming 257 codes", write("overlong.jpg", overlong_table_jpeg(good, 0)), false},
        {"the same behind fill bytes before the start marker",
         write("fill.jpg", "\xFF\xFF" + overlong_table_jpeg(good, 0)), false},
        {"a Huffman segment too short for the table it starts, which names 272 codes",
         write("short.jpg", good.substr(0, 2) + std::string("\xFF\xC4\x00\x03\x00", 5) +
                                std::string(16, '\x11') + good.substr(2)),
         false},
        {"PNG data chunk longer than the file", write("long.png", long_chunk), false},
        {"missing file", m_dir + "/gone.jpg", false},
        {"empty path", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(image_file_fits(c.path.c_str()), c.fits);
        int w = -7, h = -7, channels = -7;
        uint8_t* px = image_file_load(c.path.c_str(), &w, &h, &channels, 4, 16);
        EXPECT_EQ(px, nullptr);
        image_file_free(px);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        EXPECT_EQ(channels, -7);
    }
    int w = 0, h = 0;
    EXPECT_EQ(image_file_load(write("five.jpg", good).c_str(), &w, &h, nullptr, 5, 16), nullptr)
        << "five channels asked for";
}

// A header may declare up to 16384 × 16384 pixels, and the decoder reserves them all before it
// reads any: each caller's limit is checked from the header first (the fuzz targets of the
// launcher's pictures hold the allocations to that limit).
TEST_F(ImageFileTest, ImagesLargerThanTheCallersLimitAreRefusedFromTheirHeader) {
    std::vector<uint8_t> wide(9 * 2, 200);
    const std::string png = m_dir + "/wide.png";
    ASSERT_NE(stbi_write_png(png.c_str(), 9, 2, 1, wide.data(), 9), 0);
    int w = -1, h = -1;
    uint8_t* px = image_file_load(png.c_str(), &w, &h, nullptr, 4, 9);
    EXPECT_NE(px, nullptr) << "at the limit";
    image_file_free(px);
    w = h = -7;
    EXPECT_EQ(image_file_load(png.c_str(), &w, &h, nullptr, 4, 8), nullptr) << "one pixel wider";
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(image_file_load(png.c_str(), &w, &h, nullptr, 4, 0), nullptr) << "no limit is no picture";

    // A BMP stored top row first states its height negative: its size is the height's magnitude,
    // which the limit holds too (a negative height once passed the check and decoded 8193 rows
    // past a limit of 4096).
    auto le32 = [](std::string& out, int32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    std::string bmp = "BM";
    le32(bmp, 14 + 40 + 9 * 4);  // file size: 9 rows of one 24-bit pixel, each padded to 4 bytes
    le32(bmp, 0);
    le32(bmp, 14 + 40);                         // pixels follow the two headers
    le32(bmp, 40);                              // the info header's own size
    le32(bmp, 1);                               // width
    le32(bmp, -9);                              // height: 9 rows, top row first
    bmp += std::string("\x01\x00\x18\x00", 4);  // one plane, 24 bits a pixel
    for (int i = 0; i < 6; i++) le32(bmp, 0);   // no compression, sizes and palette unstated
    for (int row = 0; row < 9; row++) bmp += std::string("\x10\x20\x30\x00", 4);
    const std::string top_down = write("top_down.bmp", bmp);
    px = image_file_load(top_down.c_str(), &w, &h, nullptr, 4, 9);
    ASSERT_NE(px, nullptr) << "at the limit";
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 9);
    image_file_free(px);
    w = h = -7;
    EXPECT_EQ(image_file_load(top_down.c_str(), &w, &h, nullptr, 4, 8), nullptr) << "one row taller";
    EXPECT_EQ(h, -7);
}

}  // namespace
