// Guards the memory-card writer against an image the console would reject (a wrong size, a
// bad check byte, a directory entry that is not free, save blocks not erased) and against a
// failed write that damages a card already on disk.
#include "launcher/memcard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "file_limit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

uint8_t at(const std::string& image, size_t i) {
    return static_cast<uint8_t>(image[i]);
}

TEST(Memcard, FormattedImage) {
    const std::string dir = pellory_test_temp_dir("memcard");
    const std::string path = dir + "/card1.mcr";
    ASSERT_EQ(vantrelui_memcard_format_file(path.c_str()), 0);
    const std::string image = pellory_test_read_file(path);
    ASSERT_EQ(image.size(), 131072u);

    EXPECT_EQ(image.substr(0, 2), "MC");
    EXPECT_EQ(at(image, 127), 0x0E);
    EXPECT_EQ(image.substr(128, 4), std::string("\xA0\0\0\0", 4));
    EXPECT_EQ(at(image, 255), 0xA0);
    for (size_t frame = 0; frame < 64; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::string f = image.substr(frame * 128, 128);
        uint8_t check = 0;
        for (size_t i = 0; i < 127; i++) check ^= static_cast<uint8_t>(f[i]);
        if (frame <= 35 || frame == 63) {
            EXPECT_EQ(static_cast<uint8_t>(f[127]), check);
        }
        if (frame >= 1 && frame <= 15) {
            EXPECT_EQ(f.substr(0, 10), std::string("\xA0\0\0\0\0\0\0\0\xFF\xFF", 10));
        }
        if (frame >= 16 && frame <= 35) {
            EXPECT_EQ(f.substr(0, 10), std::string("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF", 10));
        }
        if (frame >= 36 && frame <= 62) {
            EXPECT_EQ(f, std::string(128, '\0'));
        }
        if (frame >= 1 && frame <= 35) {
            EXPECT_EQ(f.substr(10, 117), std::string(117, '\0'));
        }
    }
    EXPECT_EQ(image.substr(63 * 128, 128), image.substr(0, 128));
    EXPECT_EQ(image.find_first_not_of('\xFF', 8192), std::string::npos);

    // Formatting again replaces the card whole.
    ASSERT_EQ(vantrelui_memcard_format_file(path.c_str()), 0);
    EXPECT_EQ(pellory_test_read_file(path), image);
}

TEST(Memcard, RefusedPaths) {
    const std::string dir = pellory_test_temp_dir("memcard");
    const std::string folder = dir + "/already_a_folder";
    fs::create_directory(folder);
    const std::string missing = dir + "/no/such/folder/card.mcr";
    for (const char* path : {static_cast<const char*>(nullptr), "", folder.c_str(), missing.c_str()}) {
        EXPECT_EQ(vantrelui_memcard_format_file(path), -1) << (path ? path : "(null)");
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // Nothing but the folder itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A write that stops half-way (here: the process may not write files above 64 KiB) must leave
// the card that was there before untouched.
TEST(Memcard, FailedWriteKeepsTheOldCard) {
    const std::string dir = pellory_test_temp_dir("memcard");
    const std::string path = dir + "/card.mcr";
    const std::string old_card(131072, '\x5A');
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(old_card.data(), 1, old_card.size(), f), old_card.size());
        std::fclose(f);
    }
    int result = 0;
    {
        ScopedFileSizeLimit limit(65536);
        ASSERT_TRUE(limit.ok());
        result = vantrelui_memcard_format_file(path.c_str());
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pellory_test_read_file(path), old_card);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
