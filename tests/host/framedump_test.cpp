// Guards frame dumps against a checksum that does not match the work RAM beside it (an earlier
// run's record left among this run's files too), frames dumped
// outside the asked range (or all of them when the range is junk), optional files written
// without their switch, a BMP header that misstates its size or direction, a folder that
// cannot be made failing again and again, and a full disk leaving cut files behind a run that
// passes for a good one.
#include "host/framedump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "file_limit.h"
#include "host/host_outputs.h"
#include "hw/ppu/ppu.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class FrameDump : public ::testing::Test {
   protected:
    void SetUp() override {
        host_output_failure_reset();
        m_dir = pellory_test_temp_dir("framedump");
        m_wram.assign(131072, 0);
        for (size_t i = 0; i < m_wram.size(); i++) m_wram[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    void TearDown() override {
        FrameDump_Shutdown();
        host_output_failure_reset();
    }

    // Init with the switches given ("" leaves one unset); what it printed.
    std::string init(const std::string& dir, const char* pixels, const char* video, const char* start,
                     const char* end) {
        PelloryScopedEnv p("PELLORY_FRAMEDUMP_PIXELS", pixels[0] ? pixels : nullptr);
        PelloryScopedEnv v("PELLORY_FRAMEDUMP_VIDEO", video[0] ? video : nullptr);
        PelloryScopedEnv s("PELLORY_FRAMEDUMP_START", start[0] ? start : nullptr);
        PelloryScopedEnv e("PELLORY_FRAMEDUMP_END", end[0] ? end : nullptr);
        ::testing::internal::CaptureStderr();
        FrameDump_Init(dir.c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    // What a presentation of `frame` writes: the hook's files and the presentation's.
    void frame(uint32_t n) {
        if (g_framedump_callback) g_framedump_callback(n, m_wram.data());
        static std::vector<uint32_t> pixels(256 * 224, 0x00102030u);
        FrameDump_Present(n, pixels.data(), 1024, 256, 224);
        FrameDump_Ppu(n, m_ppu);
    }

    std::set<std::string> files(const std::string& dir) const {
        std::set<std::string> out;
        if (!fs::is_directory(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }

    std::string m_dir;
    std::vector<uint8_t> m_wram;
    Ppu* m_ppu = nullptr;
};

TEST_F(FrameDump, TheJsonChecksumIsTheCrcOfTheWorkRamBesideIt) {
    const std::string dir = m_dir + "/dumps";
    const std::string out = init(dir, "", "", "", "");
    EXPECT_NE(out.find("framedump: writing to '" + dir + "' frames 0..4294967295"), std::string::npos) << out;
    frame(3);
    EXPECT_EQ(files(dir), (std::set<std::string>{"frame_000003.json", "frame_000003_wram.bin"}))
        << "pictures and video memory only with their switches";
    const std::string wram = pellory_test_read_file(dir + "/frame_000003_wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    EXPECT_EQ(std::memcmp(wram.data(), m_wram.data(), wram.size()), 0);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(wram.data(), wram.size()));
    EXPECT_EQ(
        pellory_test_read_file(dir + "/frame_000003.json"),
        std::string("{\n  \"frame\": 3,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"") + crc + "\"\n}\n");

    // Zeroed work RAM: upper-case digits after "0x".
    m_wram.assign(m_wram.size(), 0);
    frame(1000000);
    EXPECT_NE(pellory_test_read_file(dir + "/frame_1000000.json").find("\"crc32_wram\": \"0x7EE8CDCD\""),
              std::string::npos);
}

TEST_F(FrameDump, TheRangeSwitchesChooseTheFramesAndJunkChoosesNone) {
    struct Case {
        const char* what;
        const char* start;
        const char* end;
        std::vector<uint32_t> dumped;  // of frames 0..20
        const char* says;
    };
    const std::vector<Case> cases = {
        {"hexadecimal start", "0x10", "", {16, 17, 18, 19, 20}, "frames 16..4294967295"},
        {"octal start, decimal end", "017", "18", {15, 16, 17, 18}, "frames 15..18"},
        {"one frame", "5", "5", {5}, "frames 5..5"},
        {"end before start", "10", "9", {}, "frames 10..9"},
        {"start of letters", "soon", "", {}, "PELLORY_FRAMEDUMP_START is not a frame number"},
        {"end with trailing junk", "", "12abc", {}, "PELLORY_FRAMEDUMP_END is not a frame number"},
        {"negative start", "-1", "", {}, "PELLORY_FRAMEDUMP_START is not a frame number"},
        {"start past 32 bits", "0x100000000", "", {}, "PELLORY_FRAMEDUMP_START is not a frame number"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = m_dir + "/case" + std::to_string(n++);
        const std::string out = init(dir, "", "", c.start, c.end);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        for (uint32_t f = 0; f <= 20; f++) frame(f);
        std::set<std::string> want;
        for (uint32_t f : c.dumped) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06u.json", f);
            want.insert(name);
            std::snprintf(name, sizeof name, "frame_%06u_wram.bin", f);
            want.insert(name);
        }
        EXPECT_EQ(files(dir), want);
    }
}

TEST_F(FrameDump, PicturesNeedThePixelSwitchAndVideoMemoryBothSwitches) {
    m_ppu = ppu_init();
    ASSERT_NE(m_ppu, nullptr);
    m_ppu->vram[1] = 0xBEEF;
    m_ppu->regs.bgmode = 1;
    m_ppu->regs.w12sel = 0x21;
    m_ppu->regs.wobjsel = 0x03;
    struct Case {
        const char* pixels;
        const char* video;
        std::set<std::string> suffixes;  // beyond ".json" and "_wram.bin"
    };
    const std::vector<Case> cases = {
        {"1", "", {".bmp"}},     {"1", "1", {".bmp", "_vram.bin", "_cgram.bin", "_ppu.json"}},
        {"", "1", {}},           {"yes", "1", {}},
        {"1", "true", {".bmp"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pixels=") + c.pixels + " video=" + c.video);
        const std::string dir = m_dir + "/case" + std::to_string(n++);
        init(dir, c.pixels, c.video, "", "");
        frame(7);
        std::set<std::string> want = {"frame_000007.json", "frame_000007_wram.bin"};
        for (const std::string& s : c.suffixes) want.insert("frame_000007" + s);
        EXPECT_EQ(files(dir), want);
    }
    const std::string dir = m_dir + "/case1";
    const std::string vram = pellory_test_read_file(dir + "/frame_000007_vram.bin");
    ASSERT_EQ(vram.size(), 65536u);
    EXPECT_EQ(static_cast<uint8_t>(vram[2]), 0xEF);
    EXPECT_EQ(static_cast<uint8_t>(vram[3]), 0xBE);
    EXPECT_EQ(pellory_test_read_file(dir + "/frame_000007_cgram.bin").size(), 512u);
    const std::string ppu = pellory_test_read_file(dir + "/frame_000007_ppu.json");
    EXPECT_EQ(ppu.rfind("{\"frame\":7,\"bgmode\":1,", 0), 0u) << ppu;
    EXPECT_NE(ppu.find("\"windowsel\":196641,"), std::string::npos) << ppu;  // 0x030021

    // The picture: 256 x 224 at 32 bits, rows top to bottom, pixels as stored.
    const std::string bmp = pellory_test_read_file(dir + "/frame_000007.bmp");
    ASSERT_EQ(bmp.size(), 229430u);
    int32_t width, height;
    uint32_t size;
    std::memcpy(&size, bmp.data() + 2, 4);
    std::memcpy(&width, bmp.data() + 18, 4);
    std::memcpy(&height, bmp.data() + 22, 4);
    EXPECT_EQ(size, 229430u);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, -224);
    EXPECT_EQ(static_cast<uint8_t>(bmp[28]), 32);
    EXPECT_EQ(bmp.substr(54, 4), std::string("\x30\x20\x10\x00", 4));
    ppu_free(m_ppu);
    m_ppu = nullptr;
}

TEST_F(FrameDump, AFolderThatCannotBeMadeIsReportedOnceAndDumpsStayOff) {
    const std::string dir = m_dir + "/no/such/parent";
    const std::string out = init(dir, "1", "1", "", "");
    EXPECT_NE(out.find("framedump: cannot create or write the folder '" + dir + "'"), std::string::npos)
        << out;
    EXPECT_EQ(g_framedump_callback, nullptr);
    ::testing::internal::CaptureStderr();
    for (uint32_t f = 0; f < 5; f++) {
        framedump_callback(f, m_wram.data());
        frame(f);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "later frames stay silent";
    EXPECT_FALSE(fs::exists(m_dir + "/no"));
    ASSERT_NE(host_output_failure(), nullptr) << "the run is to end as a failure";
    EXPECT_NE(
        std::string(host_output_failure()).find("frame dumps: cannot create or write the folder " + dir),
        std::string::npos);

    // A path longer than the folder buffer is not cut to some other folder.
    const std::string long_dir = m_dir + "/" + std::string(600, 'd');
    EXPECT_NE(init(long_dir, "", "", "", "").find("too long"), std::string::npos);
    EXPECT_EQ(g_framedump_callback, nullptr);
}

// Frame dumps into a full disk left an empty or cut file for each file that did not fit, frame
// after frame, and the run ended as a success with no line; then the record of the frame that
// stopped them stayed, naming the checksum of work RAM that was not there. Now each file is whole
// or not there, a frame's record comes only after its work RAM, the first file that cannot be
// written is said, the dumps stop, and the run is marked as failed.
TEST_F(FrameDump, AFullDiskStopsTheDumpsWithALineAndLeavesNoCutFile) {
    const std::string dir = m_dir + "/dumps";
    init(dir, "1", "", "", "");
    frame(0);
    ::testing::internal::CaptureStderr();
    {
        // Room for the small files, not for a frame's 128 KiB of work RAM.
        ScopedFileSizeLimit limit(100000);
        ASSERT_TRUE(limit.ok());
        for (uint32_t f = 1; f <= 3; f++) frame(f);
    }
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("framedump: cannot write '" + dir +
                       "/frame_000001_wram.bin' (File too large); frame dumps stop at frame 1"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("framedump:", out.find("framedump:") + 1), std::string::npos) << "said once\n" << out;
    EXPECT_EQ(g_framedump_callback, nullptr);
    EXPECT_EQ(files(dir),
              (std::set<std::string>{"frame_000000.json", "frame_000000_wram.bin", "frame_000000.bmp"}))
        << "no cut work RAM, no record without it, no temporary, nothing after the failure";
    EXPECT_EQ(pellory_test_read_file(dir + "/frame_000000_wram.bin").size(), 131072u);
    ASSERT_NE(host_output_failure(), nullptr);
    EXPECT_NE(std::string(host_output_failure()).find("frame dumps: " + dir + "/frame_000001_wram.bin"),
              std::string::npos)
        << host_output_failure();
}

// A dump into a folder that held an earlier run's frames kept that run's record of a frame when
// the disk filled before this run's record of it was written: the old record stood beside this
// run's files, naming a checksum they do not have. A frame's record (".json" of its work RAM,
// "_ppu.json" of its video memory) now goes before the frame's new files are written.
TEST_F(FrameDump, AnEarlierRunsRecordOfAFrameGoesBeforeTheFramesNewFiles) {
    m_ppu = ppu_init();
    ASSERT_NE(m_ppu, nullptr);
    struct Case {
        const char* what;
        size_t room;       // the disk's room for one file
        bool video_first;  // the presentation dumps the video memory before the frame's hook
        const char* record;
    };
    const Case cases[] = {
        {"the work RAM does not fit", 100000, false, "frame_000001.json"},
        {"the video memory does not fit", 60000, true, "frame_000001_ppu.json"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = m_dir + "/case" + std::to_string(n++);
        // The earlier run: frames 0 to 2 with every file.
        init(dir, "1", "1", "", "");
        for (uint32_t f = 0; f <= 2; f++) frame(f);
        std::set<std::string> want = files(dir);
        ASSERT_EQ(want.size(), 18u);
        // This run, with other memory: frame 0 whole, then the disk is full.
        m_wram[5] ^= 0x5A;
        m_ppu->vram[5] ^= 0x5A;
        init(dir, "1", "1", "", "");
        frame(0);
        ::testing::internal::CaptureStderr();
        {
            ScopedFileSizeLimit limit(c.room);
            ASSERT_TRUE(limit.ok());
            if (c.video_first) FrameDump_Ppu(1, m_ppu);
            frame(1);
        }
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("frame dumps stop at frame 1\n"), std::string::npos) << out;
        want.erase(c.record);
        EXPECT_EQ(files(dir), want) << "the earlier run's files of frame 1 without its record";
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(m_wram.data(), m_wram.size()));
        EXPECT_NE(pellory_test_read_file(dir + "/frame_000000.json").find(crc), std::string::npos)
            << "frame 0 is this run's";
    }
    ppu_free(m_ppu);
    m_ppu = nullptr;
}

}  // namespace
