// Guards the machine state dump against files missing from the set or present without their
// source, pictures cut, shifted or upside down, memories written in the wrong byte order,
// labels that lead out of the dump folder, and a dump that cannot be written going on with holes
// and cut files.
#include "host/state_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_limit.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_fs.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, and a machine only if it calls start(), so tests can
// also dump without one. TearDown stops the machine before the members, including the ROM bytes it
// was started from, are destroyed.
class StateDump : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("state_dump"); }
    void TearDown() override {
        if (m_machine) rtl_machine_stop(m_machine);
    }

    // A machine of raw ROM bytes on `board` with `sram` bytes of SRAM, reset without a game.
    void start(uint8_t board, int sram) {
        // A member rather than a local, so the bytes handed over by pointer last as long as the
        // machine.
        m_rom.assign(0x80000, 0);
        RtlMachineStart s;
        s.rom = m_rom.data();
        s.rom_size = m_rom.size();
        s.board = board;
        s.sram_size = sram;
        s.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        s.reset = RTL_MACHINE_RESET_CHIPS;
        m_machine = rtl_machine_start(&s, nullptr);
        ASSERT_NE(m_machine, nullptr);
    }

    // Names only, and not recursive; the set makes the comparison independent of the order in
    // which the directory is listed.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir)) out.insert(e.path().filename().string());
        return out;
    }

    std::string m_dir;
    std::vector<uint8_t> m_rom;
    Snes* m_machine = nullptr;
};

// A frame whose every pixel tells where it is: 0x00YYXXXX with the column and the row.
std::vector<uint32_t> marked_frame(int width, int height) {
    // Row 223, column 255 becomes 0x00DF00FF, so a picture shifted by a single row or column
    // already gives different values.
    std::vector<uint32_t> fb(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            fb[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(y << 16 | x);
    return fb;
}

// Copies the bytes because the offset need not be aligned, as with the BMP field at 10. The value
// is read in the host's byte order and nothing checks the range, so callers assert the size first.
uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST_F(StateDump, AMachineWithSramAndSuperFxGetsAllThirteenFiles) {
    start(CART_SUPERFX, 0x8000);
    // One marker per memory, each at an index whose byte offset in its file is worked out below;
    // the OAM and work RAM markers sit on the last byte, so a file cut at the end fails too.
    g_snes->cart->ram[3] = 0x77;
    g_ppu->vram[5] = 0x1234;
    g_ppu->cgram[2] = 0x7FFF;
    g_ppu->oam_hi[31] = 0xC3;
    g_ram[0x1FFFF] = 0x5A;
    const std::vector<uint32_t> fb = marked_frame(256, 224);
    // A pitch of 1024 bytes is 256 pixels * 4, with the visible part starting at column 0.
    ASSERT_EQ(snes_state_dump(m_dir.c_str(), "s1", fb.data(), 1024, 0, 224, 42), 0);
    const std::set<std::string> want = {"s1.fb.bgrx",   "s1.fb.bmp",  "s1.wram.bin", "s1.vram.bin",
                                        "s1.cgram.bin", "s1.oam.bin", "s1.sram.bin", "s1.regs.json",
                                        "s1.ppuw.tsv",  "s1.dma.tsv", "s1.gsu.tsv",  "s1.apu.tsv",
                                        "s1.info.json"};
    EXPECT_EQ(files(), want);

    const std::string p = m_dir + "/s1";
    const std::string vram = pellory_test_read_file(p + ".vram.bin");
    ASSERT_EQ(vram.size(), 65536u);
    // Word 5 of VRAM starts at byte 10, low byte first: 0x1234 is stored as 34 12. Colour 2 of
    // CGRAM lands at bytes 4 and 5 in the same way.
    EXPECT_EQ(static_cast<uint8_t>(vram[10]), 0x34);
    EXPECT_EQ(static_cast<uint8_t>(vram[11]), 0x12);
    const std::string cgram = pellory_test_read_file(p + ".cgram.bin");
    ASSERT_EQ(cgram.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(cgram[4]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(cgram[5]), 0x7F);
    const std::string oam = pellory_test_read_file(p + ".oam.bin");
    ASSERT_EQ(oam.size(), 544u);
    // The high table follows the 512 bytes of the low one, so its entry 31 is byte 512 + 31 = 543.
    EXPECT_EQ(static_cast<uint8_t>(oam[543]), 0xC3);
    const std::string wram = pellory_test_read_file(p + ".wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    EXPECT_EQ(static_cast<uint8_t>(wram[0x1FFFF]), 0x5A);
    const std::string sram = pellory_test_read_file(p + ".sram.bin");
    ASSERT_EQ(sram.size(), 0x8000u);
    EXPECT_EQ(static_cast<uint8_t>(sram[3]), 0x77);

    const std::string regs = pellory_test_read_file(p + ".regs.json");
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    // Together with the entry for channel 7 and the closing brackets, it catches a text that
    // breaks off halfway.
    EXPECT_EQ(regs.rfind("{\n  \"frame\": 42,\n", 0), 0u) << regs;
    EXPECT_NE(regs.find("{\"ch\": 7, "), std::string::npos) << regs;
    EXPECT_NE(regs.find("}\n  ]\n}\n"), std::string::npos) << regs;
    EXPECT_EQ(pellory_test_read_file(p + ".gsu.tsv").rfind("# start_master\tstop_master\tclocks\tpc24\n", 0),
              0u);
    EXPECT_EQ(pellory_test_read_file(p + ".apu.tsv")
                  .rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0),
              0u);
    const std::string info = pellory_test_read_file(p + ".info.json");
    EXPECT_NE(info.find("\"frame\": 42, \"fb_width\": 256, \"fb_height\": 224, "), std::string::npos) << info;
    EXPECT_NE(info.find("\"sram_size\": 32768, "), std::string::npos) << info;
}

TEST_F(StateDump, ThePictureIsTheVisibleColumnsAsBgrxAndABottomUpBmp) {
    struct Case {
        const char* what;
        int width;  // of the frame buffer
        int fb_x;   // first visible column
    };
    // The wide frame is 72 + 256 + 72 = 400 pixels across; both cases must give a picture of 256
    // columns.
    const Case cases[] = {{"narrow frame", 256, 0}, {"widescreen frame, 72 extra columns a side", 400, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> fb = marked_frame(c.width, 224);
        // The first letter of the case's name picks the label, so the two cases write separate
        // files; a new case needs a letter this choice tells apart. The pitch follows the whole
        // buffer, 1600 bytes for the wide frame, not the visible part.
        ASSERT_EQ(snes_state_dump(m_dir.c_str(), c.what[0] == 'n' ? "n" : "w", fb.data(), c.width * 4, c.fb_x,
                                  224, 1),
                  0);
        const std::string base = m_dir + (c.what[0] == 'n' ? "/n" : "/w");
        const std::string bgrx = pellory_test_read_file(base + ".fb.bgrx");
        ASSERT_EQ(bgrx.size(), 224u * 1024);
        EXPECT_EQ(u32_at(bgrx, 0), static_cast<uint32_t>(c.fb_x)) << "row 0, first visible column";
        // The last visible pixel: for the wide frame, column 72 + 255 = 327, so the value is
        // 0x00DF0147. With the first pixel it pins both corners of the crop.
        EXPECT_EQ(u32_at(bgrx, 223 * 1024 + 255 * 4), static_cast<uint32_t>(223 << 16 | (c.fb_x + 255)));

        const std::string bmp = pellory_test_read_file(base + ".fb.bmp");
        // A 54 byte header plus 224 rows of 256 * 3 = 768 bytes. 768 is a multiple of 4, so the
        // rows need no padding.
        ASSERT_EQ(bmp.size(), 172086u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(u32_at(bmp, 2), 172086u);
        EXPECT_EQ(u32_at(bmp, 10), 54u);
        EXPECT_EQ(u32_at(bmp, 18), 256u);
        // In a BMP a positive height means the rows are stored bottom to top; a negative one would
        // mean top to bottom.
        EXPECT_EQ(static_cast<int32_t>(u32_at(bmp, 22)), 224) << "rows bottom to top";
        EXPECT_EQ(static_cast<uint8_t>(bmp[28]), 24);
        // The first stored row is the frame's last: pixel (x, 223) as B, G, R.
        const auto* px = reinterpret_cast<const uint8_t*>(bmp.data() + 54 + 3 * 10);
        // For the wide frame this is column 82 of row 223, 0x00DF0052, stored as 52 00 DF.
        const uint32_t want = static_cast<uint32_t>(223 << 16 | (c.fb_x + 10));
        EXPECT_EQ(px[0], static_cast<uint8_t>(want));
        EXPECT_EQ(px[1], static_cast<uint8_t>(want >> 8));
        EXPECT_EQ(px[2], static_cast<uint8_t>(want >> 16));
    }
}

// A null frame buffer leaves out both picture files although 224 rows are asked for, and the info
// file then gives a height of 0. Without a machine the VRAM, CGRAM, OAM and SRAM files are missing
// as well, while the register file exists but is empty.
TEST_F(StateDump, WithoutPictureOrMachineOnlyTheAlwaysFilesAppear) {
    // The globals are cleared only for the one call and put back before anything is checked, so
    // the machine started further down finds them as they were.
    Snes* saved_snes = g_snes;
    Ppu* saved_ppu = g_ppu;
    g_snes = nullptr;
    g_ppu = nullptr;
    const int32_t result = snes_state_dump(m_dir.c_str(), "bare", nullptr, 1024, 0, 224, 7);
    g_snes = saved_snes;
    g_ppu = saved_ppu;
    EXPECT_EQ(result, 0);
    const std::set<std::string> want = {"bare.wram.bin", "bare.regs.json", "bare.ppuw.tsv",
                                        "bare.dma.tsv",  "bare.apu.tsv",   "bare.info.json"};
    EXPECT_EQ(files(), want);
    EXPECT_EQ(pellory_test_read_file(m_dir + "/bare.regs.json"), "") << "empty without a PPU";
    const std::string info = pellory_test_read_file(m_dir + "/bare.info.json");
    EXPECT_NE(info.find("\"fb_height\": 0, "), std::string::npos) << info;
    EXPECT_NE(info.find("\"sram_size\": 0, "), std::string::npos) << info;

    // A LoROM board without SRAM: the memories, but neither SRAM nor SuperFX files.
    start(CART_LOROM, 0);
    ASSERT_EQ(snes_state_dump(m_dir.c_str(), "lorom", nullptr, 1024, 0, 224, 7), 0);
    EXPECT_TRUE(fs::exists(m_dir + "/lorom.vram.bin"));
    EXPECT_FALSE(fs::exists(m_dir + "/lorom.sram.bin"));
    EXPECT_FALSE(fs::exists(m_dir + "/lorom.gsu.tsv"));
}

// An empty folder and a null one both mean the current directory, and a relative folder is taken
// from there, which is why the test moves into a directory of its own.
TEST_F(StateDump, FolderAndLabelFormTheNamesAndBadLabelsWriteNothing) {
    fs::create_directories(m_dir + "/work/out");
    char old_cwd[4096];
    ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
    ASSERT_TRUE(platform_set_cwd((m_dir + "/work").c_str()));
    const int32_t in_folder = snes_state_dump("out", "s1", nullptr, 1024, 0, 0, 1);
    const int32_t here = snes_state_dump("", "s2", nullptr, 1024, 0, 0, 1);
    const int32_t no_folder = snes_state_dump(nullptr, "s3", nullptr, 1024, 0, 0, 1);
    // The results are kept in variables and checked only after the return to the old directory, so
    // the rest of the test and those that follow do not run from inside the temporary folder.
    platform_set_cwd(old_cwd);
    EXPECT_EQ(in_folder, 0);
    EXPECT_EQ(here, 0);
    EXPECT_EQ(no_folder, 0);
    EXPECT_TRUE(fs::exists(m_dir + "/work/out/s1.wram.bin"));
    EXPECT_TRUE(fs::exists(m_dir + "/work/s2.wram.bin"));
    EXPECT_TRUE(fs::exists(m_dir + "/work/s3.wram.bin"));

    // The target lies one level down, so that a label such as "../x" would land in "bad", where
    // the recursive count below still finds it.
    fs::create_directories(m_dir + "/bad/in");
    // Two dots are refused even inside a name, as in "x..y", and so are both kinds of slash and
    // the empty label.
    for (const char* label : {"../x", "..", "a/b", "a\\b", "/abs", "x..y", ""}) {
        SCOPED_TRACE(label);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(snes_state_dump((m_dir + "/bad/in").c_str(), label, nullptr, 1024, 0, 0, 1), -1);
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("state_dump: bad dump name"), std::string::npos) << out;
    }
    EXPECT_EQ(snes_state_dump(m_dir.c_str(), nullptr, nullptr, 1024, 0, 0, 1), -1);
    size_t written = 0;
    // Adds 1 for a regular file and 0 for a directory, so the folder "in" itself does not count.
    for (const auto& e : fs::recursive_directory_iterator(m_dir + "/bad")) written += e.is_regular_file();
    EXPECT_EQ(written, 0u);
}

// A dump that could not be written went on file after file: a full disk left cut files and
// reported nothing for them, and a missing folder was reported file by file. The first file that
// cannot be written is now said with the system's reason, and the dump stops there, leaving no
// cut file and the files of an earlier dump of that name as they were.
TEST_F(StateDump, TheFirstFileThatCannotBeWrittenIsSaidAndEndsTheDump) {
    start(0, 0x800);
    const std::string dir = m_dir + "/out";
    fs::create_directories(dir);
    ASSERT_EQ(snes_state_dump(dir.c_str(), "s", nullptr, 1024, 0, 0, 1), 0);
    // The names after the successful dump are the reference: the failing dumps below use the same
    // label, and the folder must end up with exactly this set.
    const std::set<std::string> earlier = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }();
    const std::string earlier_info = pellory_test_read_file(dir + "/s.info.json");
    struct Case {
        const char* what;
        std::string dir;
        size_t limit;  // 0: none
        const char* says;
    };
    const Case cases[] = {
        {"a folder that is not there", m_dir + "/missing", 0,
         "cannot open '%/missing/s.wram.bin' (No such file or directory); the dump stops"},
        // The work RAM, the first file without a picture, is larger than the disk takes.
        {"a full disk", dir, SNES_WRAM_SIZE / 2,
         "cannot write '%/out/s.wram.bin' (File too large); the dump stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string says = c.says;
        // The temporary folder is known only at run time, so '%' holds its place in the expected
        // text. Each text needs one, since replace throws when find returns npos.
        says.replace(says.find('%'), 1, m_dir);
        // If a failing dump replaced the earlier work RAM file, byte 5 would read 0x5A there
        // instead of 0.
        g_ram[5] = 0x5A;  // differs from the earlier dump
        ::testing::internal::CaptureStderr();
        int32_t result;
        {
            // The inner block keeps the limit object alive for the dump alone. A limit of 0 in the
            // table is turned into no limit, as the missing folder has to fail for its own reason.
            ScopedFileSizeLimit limit(c.limit ? c.limit : RLIM_INFINITY);
            ASSERT_TRUE(limit.ok());
            result = snes_state_dump(c.dir.c_str(), "s", nullptr, 1024, 0, 0, 1);
        }
        const std::string out = ::testing::internal::GetCapturedStderr();
        g_ram[5] = 0;
        EXPECT_EQ(result, -1);
        EXPECT_NE(out.find("state_dump: " + says), std::string::npos) << out;
        // Searches again from just past the first message; npos means that the prefix occurs only
        // once.
        EXPECT_EQ(out.find("state_dump:", out.find("state_dump:") + 1), std::string::npos)
            << "nothing after the first failure is tried\n"
            << out;
    }
    // The dump must not create the folder it was told to write to.
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));
    std::set<std::string> now;
    for (const auto& e : fs::directory_iterator(dir)) now.insert(e.path().filename().string());
    EXPECT_EQ(now, earlier) << "no temporary is left";
    const std::string wram = pellory_test_read_file(dir + "/s.wram.bin");
    // Size and byte 5 together show that the file is neither cut nor replaced by the new contents.
    ASSERT_EQ(wram.size(), SNES_WRAM_SIZE) << "the earlier work RAM is whole";
    EXPECT_EQ(wram[5], 0);
    EXPECT_EQ(pellory_test_read_file(dir + "/s.info.json"), earlier_info);
}

}  // namespace
