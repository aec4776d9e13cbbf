// Guards the frame present against rows copied with the wrong pitch or width, frame dumps
// written for the wrong frames or with a malformed BMP header, and a PPU/DMA trace stub that
// answers anything but empty.
#include "runtime/widescreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/cpu_state.h"
#include "runtime/ppu_dma_trace.h"
#include "test_support.h"

namespace {

// Runs the frame present on a tiny pixel pattern and checks the copied rows, then the BMP files
// that environment variables ask for, and finally a trace API that must report nothing. The
// fixture clears the variables, the remembered settings and the frame counter around each of its
// tests, because all of these belong to the whole process. A dump test sets its variables first,
// moves snes_frame_counter, then presents, since dumps are written during a present. Changing
// settings midway needs rtl_widescreen_forget_settings before the next present. The trace test
// uses no fixture.
constexpr const char* DUMP_ENV[] = {"PELLORY_FRAME_BMP",     "PELLORY_FRAME_BMP_FRAME",
                                    "PELLORY_FRAME_BMP_DIR", "PELLORY_FRAME_BMP_START",
                                    "PELLORY_FRAME_BMP_END", "PELLORY_FRAME_BMP_STEP"};

class WidescreenTest : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* v : DUMP_ENV) platform_env_set(v, nullptr);
        rtl_widescreen_forget_settings();
        snes_frame_counter = 0;
        m_dir = pellory_test_temp_dir("frames");
        // Each pixel gets its own value and its three low bytes differ, so a shifted or swapped
        // copy shows. The highest index, 17, gives 0x00112233, so no byte carries into the next.
        for (size_t i = 0; i < m_src.size(); i++) m_src[i] = static_cast<uint32_t>(0x00010203u * i);
    }
    void TearDown() override {
        for (const char* v : DUMP_ENV) platform_env_set(v, nullptr);
        rtl_widescreen_forget_settings();
        snes_frame_counter = 0;
    }
    // The destination is thrown away: callers want only the dumps that a present triggers. Rows
    // are packed here, with a pitch of 24 bytes.
    void present() {
        std::vector<uint32_t> dst(WIDTH * HEIGHT);
        RtlWidescreenPresent(dst.data(), WIDTH * 4, m_src.data(), WIDTH, HEIGHT);
    }
    std::vector<std::string> dumped() {
        std::vector<std::string> names;
        platform_list_dir(m_dir.c_str(), &names);
        return names;
    }

    static constexpr int WIDTH = 6;
    static constexpr int HEIGHT = 3;
    std::vector<uint32_t> m_src = std::vector<uint32_t>(WIDTH * HEIGHT);
    std::string m_dir;
};

TEST_F(WidescreenTest, RowsLandPitchBytesApart) {
    // Pitch counts bytes, not pixels: 9 pixels of 4 bytes make 36, three pixels more than a row
    // fills.
    const int pitch = (WIDTH + 3) * 4;
    std::vector<uint32_t> dst((WIDTH + 3) * HEIGHT, 0xDEADBEEF);
    RtlWidescreenPresent(dst.data(), pitch, m_src.data(), WIDTH, HEIGHT);
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH + 3; x++) {
            // The three padding pixels must keep their fill value, which catches a copy that
            // writes the full pitch instead of the width.
            const uint32_t expected = x < WIDTH ? m_src[y * WIDTH + x] : 0xDEADBEEF;
            ASSERT_EQ(dst[y * (WIDTH + 3) + x], expected) << x << "," << y;
        }
    }
}

TEST_F(WidescreenTest, BmpIsTopDown32BitWithTheFramesPixels) {
    const std::string path = m_dir + "/one.bmp";
    ASSERT_TRUE(rtl_write_frame_bmp(path.c_str(), m_src.data(), WIDTH, HEIGHT));
    const std::string bmp = pellory_test_read_file(path);
    // 54 is the 14-byte file header plus the 40-byte info header. With 18 pixels of 4 bytes, the
    // file is 126 bytes long.
    ASSERT_EQ(bmp.size(), 54u + WIDTH * HEIGHT * 4);
    // Copying with memcpy allows for fields at unaligned offsets such as 2 and 6. The value comes
    // out in host byte order, so the checks expect a little-endian host.
    const auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bmp.data() + at, 4);
        return v;
    };
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>(u32(at) & 0xFFFF); };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(static_cast<int32_t>(u32(18)), WIDTH);
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -HEIGHT) << "negative height: rows top-down";
    EXPECT_EQ(u16(26), 1);
    EXPECT_EQ(u16(28), 32);
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), static_cast<uint32_t>(WIDTH * HEIGHT * 4));
    EXPECT_EQ(bmp.substr(38, 16), std::string(16, '\0'));
    EXPECT_EQ(std::memcmp(bmp.data() + 54, m_src.data(), WIDTH * HEIGHT * 4), 0);
    // The writer does not create folders: a path inside a missing one must give false.
    EXPECT_FALSE(rtl_write_frame_bmp((m_dir + "/missing/x.bmp").c_str(), m_src.data(), WIDTH, HEIGHT));
}

TEST_F(WidescreenTest, FolderDumpsCatchUpOnSkippedFramesByStep) {
    platform_env_set("PELLORY_FRAME_BMP_DIR", m_dir.c_str());
    platform_env_set("PELLORY_FRAME_BMP_START", "10");
    platform_env_set("PELLORY_FRAME_BMP_STEP", "5");
    platform_env_set("PELLORY_FRAME_BMP_END", "30");
    snes_frame_counter = 9;
    present();
    EXPECT_TRUE(dumped().empty());
    // Jumping from 9 to 21 skips the due frames 10, 15 and 20. One present must write all three,
    // each named after its due frame rather than after frame 21.
    snes_frame_counter = 21;
    present();
    EXPECT_EQ(dumped(),
              (std::vector<std::string>{"frame_000010.bmp", "frame_000015.bmp", "frame_000020.bmp"}));
    snes_frame_counter = 100;
    present();
    EXPECT_EQ(dumped().size(), 5u) << "25 and 30, then the end stops it";
}

TEST_F(WidescreenTest, FolderDumpSettingsThatDisableOrDefault) {
    platform_env_set("PELLORY_FRAME_BMP_DIR", m_dir.c_str());
    platform_env_set("PELLORY_FRAME_BMP_START", "-1");
    snes_frame_counter = 500;
    present();
    EXPECT_TRUE(dumped().empty()) << "a negative start disables folder dumps";

    // The present above ran with a start of -1, so the settings must be forgotten for the new
    // start and step to count. No end is set, and frame 130 makes 0, 60 and 120 due.
    rtl_widescreen_forget_settings();
    platform_env_set("PELLORY_FRAME_BMP_START", "0");
    platform_env_set("PELLORY_FRAME_BMP_STEP", "0");  // below 1: the default 60
    snes_frame_counter = 130;
    present();
    EXPECT_EQ(dumped(),
              (std::vector<std::string>{"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}));
}

TEST_F(WidescreenTest, SingleFileEverySixtyPresentsOrOnceAtTheTarget) {
    const std::string path = m_dir + "/shot.bmp";
    platform_env_set("PELLORY_FRAME_BMP", path.c_str());
    // The frame counter stays at 0 throughout, so this mode must count presents, not frames.
    for (int i = 0; i < 59; i++) present();
    EXPECT_FALSE(platform_file_exists(path.c_str()));
    present();
    EXPECT_TRUE(platform_file_exists(path.c_str())) << "the 60th present writes it";

    rtl_widescreen_forget_settings();
    // Removing the file lets the later existence checks prove a fresh write instead of finding the
    // old one.
    platform_remove_file(path.c_str());
    platform_env_set("PELLORY_FRAME_BMP_FRAME", "40");
    snes_frame_counter = 39;
    present();
    EXPECT_FALSE(platform_file_exists(path.c_str()));
    // The target frame 40 is never presented itself. The first present at or after it, here 45,
    // must write the file.
    snes_frame_counter = 45;
    present();
    EXPECT_TRUE(platform_file_exists(path.c_str()));
    platform_remove_file(path.c_str());
    snes_frame_counter = 46;
    present();
    EXPECT_FALSE(platform_file_exists(path.c_str())) << "written once";
}

TEST(PpuDmaTraceTest, EveryQueryAnswersEmpty) {
    PpuDmaEvent event;
    // A known fill pattern reveals a query that writes to its output even though it found nothing.
    std::memset(&event, 0xAB, sizeof event);
    EXPECT_FALSE(ppudma_dma_at(0, &event));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&event)[0], 0xAB) << "the output is untouched";
    int32_t count = 7;
    EXPECT_EQ(ppudma_dma_collect(3, &event, 1, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ppudma_dma_collect(3, nullptr, 0, nullptr), 0);
    // Recording comes before the counts are read, so the zeros show that recorded events are
    // dropped, not merely that none were made.
    ppudma_record_dma(1, 0, 0x7E, 0x1000, 0x18, 512);
    ppudma_frame_snapshot(1);
    EXPECT_EQ(ppudma_dma_count(), 0);
    EXPECT_EQ(ppudma_frame_count(), 0);
    EXPECT_EQ(ppudma_frame_at(0), nullptr);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ppudma_dump_json(f);
    // A stream needs repositioning between writing and reading, and the text has to be read from
    // its start.
    std::rewind(f);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    EXPECT_EQ(text,
              "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
              "  \"wram_probes\": {\"disabled\":true},\n"
              "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

}  // namespace
