// Guards the register-write trace against rows that lie about the machine (a line hash over the
// wrong bytes, a lost count that is not carried, data-port values written out), against a
// window or scene label taken from malformed settings, against overwriting or writing through a
// file that is already there, and against a frame's writes growing the file without bound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/game_profile.h"
#include "game/game_rtl.h"
#include "game/game_rtl_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/rom_run_fixture.h"
#include "runtime/snes.h"
#include "test_support.h"

namespace {

// The fixture clears these before and after each test, so neither the shell that starts the tests
// nor an earlier test can leave a path, window or label behind. A new trace setting belongs in
// this list too.
const char* const kTraceEnv[] = {"ZQ_TRACE_FILE", "ZQ_TRACE_START", "ZQ_TRACE_FRAMES", "ZQ_TRACE_SCENE"};

// Recomputes a picture line's hash apart from the trace, as 32-bit FNV-1a over the low three bytes
// of each pixel, lowest byte first. The top byte is left out of both results: a pixel of
// 0xFF000000 feeds three zero bytes into the hash and does not count as lit.
uint32_t fnv1a_row(const std::vector<uint32_t>& pixels, int y, int width, uint32_t* lit) {
    uint32_t hash = 0x811C9DC5u;
    *lit = 0;
    for (int x = 0; x < width; x++) {
        const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        const uint8_t bytes[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                  static_cast<uint8_t>(p >> 16)};
        for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
        *lit += (p & 0xFFFFFFu) != 0 ? 1u : 0u;
    }
    return hash;
}

// Columns of every row: kind, frame, phase, line, CPU clock, beam clock, V, H, process ms.
constexpr size_t PREFIX = 9;
// A state row: the PPU group (11), the register block, the SuperFX group (9), the line group (2).
constexpr size_t STATE_COLUMNS = PREFIX + 11 + 1 + 9 + 2;
// Column 19, the last of the PPU group's 11: the count of events that got no row.
constexpr size_t PPU_LOST = PREFIX + 10;
// Column 21, just after the register block in column 20. The SuperFX group fills 21 to 29 and the
// line group 30 and 31, which makes the 32 of STATE_COLUMNS.
constexpr size_t SFX = PREFIX + 12;

// Gives each test its own folder and a trace path in it that does not exist yet, which matters
// because the trace refuses a file that is already there. Tests call start(), then pair run(1)
// with draw(), and read the file back through rows().
class GameTrace : public RomRun {
   protected:
    void SetUp() override {
        for (const char* v : kTraceEnv) platform_env_set(v, nullptr);
        trace_forget_for_tests();
        dir = pellory_test_temp_dir("game-trace");
        path = dir + "/trace.tsv";
    }
    // The trace is forgotten before the settings and the machine go, and the profile that the
    // game's frames install is taken out so that it cannot reach the next test.
    void TearDown() override {
        trace_forget_for_tests();
        for (const char* v : kTraceEnv) platform_env_set(v, nullptr);
        game_profile_install(nullptr);
        RomRun::TearDown();
    }

    // Arms a window of `frames` frames starting at the frame after the next one (the first
    // frame after boot runs outside it unless `from_boot`).
    bool start(const char* rom, uint32_t frames, bool from_boot = false) {
        if (!boot_image(pellory_test_read_file(pellory_test_rom_path(rom)), true, &kGameInfo)) return false;
        // The frame number carries on over session resets, so the window is set relative to it.
        // With trace_frame at 5 the next run(1) is frame 6: from_boot starts the window there,
        // otherwise it starts at 7. The settings are read no earlier than the first run(1), so a
        // test may still set the scene label after start() returns.
        first = trace_frame + (from_boot ? 1 : 2);
        platform_env_set("ZQ_TRACE_FILE", path.c_str());
        platform_env_set("ZQ_TRACE_START", std::to_string(first).c_str());
        platform_env_set("ZQ_TRACE_FRAMES", std::to_string(frames).c_str());
        return true;
    }

    // Rows of the trace by kind and frame, without the two header lines.
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(pellory_test_read_file(path));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '#') continue;
            out.push_back(pellory_test_split(line, '\t'));
        }
        return out;
    }

    std::string dir, path;
    uint32_t first = 0;
};

// Five frames run around a window of three, so one untraced frame lies on each side and the range
// checks on the frame column test both ends of the window.
TEST_F(GameTrace, AThreeFrameWindowWritesItsHeaderAndRowsInOrderWithTrueLineHashes) {
    // Tab, line feed and a control byte become '_'; a byte of 0x80 and up passes; 90 bytes are
    // cut to 80.
    const std::string scene = "boss\troom\nfloor\x01\xC3\xA9";
    // The label is 18 bytes long, so the setting gets 72 x's to reach 90 bytes, and 62 of them are
    // left after the cut to 80.
    const std::string expected_scene = "boss_room_floor_\xC3\xA9" + std::string(80 - scene.size(), 'x');
    ASSERT_TRUE(start("game_layout", 3));
    platform_env_set("ZQ_TRACE_SCENE", (scene + std::string(90 - scene.size(), 'x')).c_str());
    std::map<uint32_t, std::vector<uint32_t>> pictures;
    for (int f = 0; f < 5; f++) {
        run(1);
        draw();
        // The next draw overwrites the pixels, so each picture is copied under the number its rows
        // carry in the frame column.
        pictures[trace_frame] = pixels;
    }

    const std::string text = pellory_test_read_file(path);
    std::istringstream in(text);
    std::string h1, h2;
    std::getline(in, h1);
    std::getline(in, h2);
    const std::string head = "# zq-trace-v2 driver=beam_frame_driver start=" + std::to_string(first) +
                             " end=" + std::to_string(first + 2) + " epoch=";
    ASSERT_EQ(h1.substr(0, head.size()), head);
    const std::string tail = " clocks_per_sec=1000";
    ASSERT_GT(h1.size(), head.size() + tail.size());
    EXPECT_EQ(h1.substr(h1.size() - tail.size()), tail);
    // The number is followed by the space that begins the tail, and stoll stops there.
    EXPECT_GT(std::stoll(h1.substr(head.size())), 1600000000LL) << "seconds since 1970";
    EXPECT_EQ(h2, "# scene=" + expected_scene);

    std::map<uint32_t, std::vector<std::string>> kinds;  // per frame, the state and boundary kinds
    int redacted = 0, rows_checked = 0;
    for (const auto& r : rows()) {
        ASSERT_GE(r.size(), PREFIX + 3) << r[0];
        const uint32_t frame = static_cast<uint32_t>(std::stoul(r[1]));
        ASSERT_GE(frame, first);
        ASSERT_LE(frame, first + 2);
        const std::string& kind = r[0];
        if (kind == "write") {
            const unsigned reg = static_cast<unsigned>(std::stoul(r[PREFIX], nullptr, 16));
            // The data ports of OAM ($2104), VRAM ($2118/$2119) and CGRAM ($2122). Their rows
            // carry the word in place of the value and have no forced-blank column, hence 12
            // columns instead of 13.
            const bool port = reg == 0x2104 || reg == 0x2118 || reg == 0x2119 || reg == 0x2122;
            if (port) {
                ASSERT_EQ(r.size(), PREFIX + 3);
                EXPECT_EQ(r[PREFIX + 1], "redacted");
                redacted++;
            } else {
                ASSERT_EQ(r.size(), PREFIX + 4);
                const unsigned value = static_cast<unsigned>(std::stoul(r[PREFIX + 1], nullptr, 16));
                // Bit 7 of $2100 is forced blank: a value of 80 gives 1, a value of 0F gives 0,
                // and a write to another register gives 0 whatever its value.
                EXPECT_EQ(r[PREFIX + 3], (reg == 0x2100 && (value & 0x80)) ? "1" : "0");
            }
            continue;
        }
        kinds[frame].push_back(kind);
        if (kind == "boundary225") {
            EXPECT_EQ(r[PREFIX], "0000");
            EXPECT_EQ(r[PREFIX + 1], "00");
            continue;
        }
        ASSERT_EQ(r.size(), STATE_COLUMNS) << kind;
        EXPECT_EQ(r[PREFIX + 11].size(), 128u) << "the 64-byte register block";
        EXPECT_EQ(r[SFX], "0") << "no SuperFX on this cartridge";
        if (kind == "row") {
            const int line = std::stoi(r[3]);
            ASSERT_GE(line, 1);
            ASSERT_LE(line, 224);
            uint32_t lit = 0;
            const uint32_t hash = fnv1a_row(pictures[frame], line - 1, WIDTH, &lit);
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", hash);
            EXPECT_EQ(r[STATE_COLUMNS - 2], hex) << "frame " << frame << " line " << line;
            EXPECT_EQ(r[STATE_COLUMNS - 1], std::to_string(lit));
            rows_checked++;
        } else {
            EXPECT_EQ(r[STATE_COLUMNS - 2], "NA");
            EXPECT_EQ(r[STATE_COLUMNS - 1], "NA");
        }
    }
    EXPECT_EQ(rows_checked, 3 * 224);
    EXPECT_GT(redacted, 0) << "the NMI's DMA to $2118/$2119 and $2104";
    for (uint32_t f = first; f <= first + 2; f++) {
        const std::vector<std::string>& k = kinds[f];
        // One begin, one cpu_end and one draw_end, plus drawn and row for each of 224 lines, make
        // 451. The boundary pair comes on top, so this is only a lower bound.
        ASSERT_GE(k.size(), 3u + 2 * 224) << "frame " << f;
        EXPECT_EQ(k.front(), "begin");
        EXPECT_EQ(k.back(), "draw_end");
        std::vector<std::string> without_boundary;
        for (size_t i = 0; i < k.size(); i++) {
            // The boundary pair may stand anywhere between the other rows, so it is checked for
            // adjacency and taken out, which leaves fixed positions for the rest.
            if (k[i] == "boundary_state") {
                ASSERT_LT(i + 1, k.size());
                EXPECT_EQ(k[i + 1], "boundary225");
                i++;
                continue;
            }
            without_boundary.push_back(k[i]);
        }
        ASSERT_EQ(without_boundary.size(), 3u + 2 * 224);
        EXPECT_EQ(without_boundary[1], "cpu_end");
        for (size_t i = 0; i < 224; i++) {
            EXPECT_EQ(without_boundary[2 + 2 * i], "drawn");
            EXPECT_EQ(without_boundary[3 + 2 * i], "row");
        }
    }
}

// The window has to open on the boot frame itself, since the reset code's write comes before the
// frame where start() otherwise begins.
TEST_F(GameTrace, TheForcedBlankWriteOfTheBootFrameSetsTheLastColumn) {
    ASSERT_TRUE(start("game_layout", 1, true));
    run(1);
    draw();
    bool blank_on = false;
    for (const auto& r : rows()) {
        // This assigns and does not accumulate, so the last matching row decides the result.
        if (r[0] == "write" && r[PREFIX] == "2100" && r[PREFIX + 1] == "80") blank_on = r[PREFIX + 3] == "1";
    }
    EXPECT_TRUE(blank_on) << "the reset code writes $80 to $2100";
}

TEST_F(GameTrace, WritesBeyondTheRowCapAreCountedAsLostUntilTheFrameEnds) {
    ASSERT_TRUE(start("game_layout", 2));
    run(1);
    draw();
    run(1);  // the first traced frame: its guest part is done, the draw is still to come
    // A general DMA of 20,000 bytes to the VRAM data port, alternating $2118/$2119.
    const uint8_t regs[] = {0x01, 0x18, 0x00, 0x10, 0x7E, 0x20, 0x4E};  // 20,000 = $4E20
    // The bytes land in $4300 to $4306, the registers of DMA channel 0: mode 1 (two registers in
    // turn), target $2118, source $7E:1000 and the length, low byte first.
    for (uint32_t i = 0; i < sizeof regs; i++) snes_write(machine, 0x4300 + i, regs[i]);
    // Bit 0 starts channel 0. This has to stand before draw(), because the cpu_end row that
    // reports the loss is written after it and the writes still count toward the first traced
    // frame.
    snes_write(machine, 0x420B, 0x01);
    draw();
    run(1);
    draw();

    uint32_t events_before_dma = 0, written = 0;
    bool in_dma = false;
    std::string lost_at_cpu_end, lost_at_next_begin;
    for (const auto& r : rows()) {
        const uint32_t frame = static_cast<uint32_t>(std::stoul(r[1]));
        if (frame == first) {
            // The boundary225 rows share the cap with the writes, so both are counted. State rows
            // do not use it up: cpu_end still appears after the cap is reached.
            if (r[0] == "write" || r[0] == "boundary225") {
                if (r[0] == "write" && r[PREFIX] == "2118" && r[PREFIX + 2] == "1") in_dma = true;
                if (!in_dma) events_before_dma++;
                written++;
            }
            if (r[0] == "cpu_end") lost_at_cpu_end = r[PPU_LOST];
        } else if (r[0] == "begin") {
            lost_at_next_begin = r[PPU_LOST];
        }
    }
    EXPECT_EQ(written, TRACE_ROW_CAP);
    // The events before the transfer and its 20,000 bytes, less the rows that were kept, must all
    // show up as lost.
    EXPECT_EQ(lost_at_cpu_end, std::to_string(events_before_dma + 20000 - TRACE_ROW_CAP));
    EXPECT_EQ(lost_at_next_begin, "0");
}

TEST_F(GameTrace, TheSuperFxGroupShowsTheChipAtWork) {
    ASSERT_TRUE(start("gsu_min", 3));
    for (int f = 0; f < 5; f++) {
        run(1);
        draw();
    }
    std::vector<unsigned long long> counts;
    for (const auto& r : rows()) {
        if (r[0] != "begin") continue;
        ASSERT_EQ(r.size(), STATE_COLUMNS);
        // This count runs on from frame to frame, so work in each frame makes it rise strictly
        // over the three begin rows.
        counts.push_back(std::stoull(r[SFX + 1]));
        EXPECT_NE(r[SFX], "0") << "the chip's synced clock";
        EXPECT_EQ(r[SFX + 6], "0") << "its IRQ is masked";
        EXPECT_EQ(r[SFX + 7], "18") << "SCMR as the program set it";
    }
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_LT(counts[0], counts[1]) << "a job runs every frame";
    EXPECT_LT(counts[1], counts[2]);
}

TEST_F(GameTrace, MalformedWindowSettingsTakeTheDefaults) {
    // Each setting falls back alone: " 5" with "3" gives the default start 640 but keeps three
    // frames, ending at 642. The default length of 60 ends at 699. A length of 0 becomes one frame
    // and 500 is cut to 120, so a start of 5 ends at 124, while 10000001 is over the number limit
    // and gives the default, not the cut.
    struct Case {
        const char* start;
        const char* frames;
        uint32_t want_start, want_end;
    } cases[] = {
        {nullptr, nullptr, 640, 699},
        {"", "", 640, 699},
        {"12abc", "60x", 640, 699},
        {"-5", "-1", 640, 699},
        {"10000001", "10000001", 640, 699},
        {"0", nullptr, 0, 59},
        {"10000000", "0", 10000000, 10000000},
        {"5", "500", 5, 124},
        {" 5", "3", 640, 642},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start ? c.start : "(unset)") + " / " + (c.frames ? c.frames : "(unset)"));
        trace_forget_for_tests();
        platform_env_set("ZQ_TRACE_START", c.start);
        platform_env_set("ZQ_TRACE_FRAMES", c.frames);
        trace_open_once();
        EXPECT_EQ(trace_window_start(), c.want_start);
        EXPECT_EQ(trace_window_end(), c.want_end);
        EXPECT_FALSE(trace_window_holds_frame()) << "no file, no trace";
    }
}

TEST_F(GameTrace, AnExistingFileAFolderOrAnUncreatablePathLeavesTheTraceOff) {
    const std::string existing = dir + "/existing.tsv";
    {
        FILE* f = std::fopen(existing.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me\n", f);
        std::fclose(f);
    }
    // The messages are the system's texts for EEXIST, ENOTDIR and ENOENT. A folder reports that it
    // exists, just as a file does, and the third path uses a plain file as if it were a folder.
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {existing, "ZQ_TRACE_FILE: File exists"},
        {dir, "ZQ_TRACE_FILE: File exists"},
        {existing + "/inside.tsv", "ZQ_TRACE_FILE: Not a directory"},
        {dir + "/missing/trace.tsv", "ZQ_TRACE_FILE: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        trace_forget_for_tests();
        platform_env_set("ZQ_TRACE_FILE", c.path.c_str());
        // The window is made to hold the current frame, so the check below can only fail to hold
        // because no file is open.
        platform_env_set("ZQ_TRACE_START", std::to_string(trace_frame).c_str());
        PlatformDiagCapture diag;
        trace_open_once();
        EXPECT_EQ(diag.count_containing(c.message), 1u);
        EXPECT_FALSE(trace_window_holds_frame()) << "the window holds this frame, but no file is open";
    }
    EXPECT_EQ(pellory_test_read_file(existing), "keep me\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
