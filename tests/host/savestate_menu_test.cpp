// Guards the save-state menu against a chord that opens it again while held, cursor moves and
// repeats at the wrong times, buttons that leak into the game when the menu closes, slot
// pictures written half, left unsaid when not written or read from files that are not pictures,
// and loads of refused slot files that change the game.
#include "host/savestate_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_limit.h"
#include "host/osd.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "reference/ref_compare.h"
#include "runtime/checksum.h"
#include "runtime/rom_run_fixture.h"
#include "shell/overlay.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Both bits must be down together; the tests use this one value to open the menu and to close it
// again.
constexpr uint32_t CHORD = SAVESTATE_PAD_SELECT | SAVESTATE_PAD_R;
constexpr int32_t THUMB_PIXELS = SLOT_THUMB_W * SLOT_THUMB_H;

// A clock that stands still makes two toast pictures comparable pixel for pixel, whenever they
// were drawn.
uint32_t fixed_ticks(void) {
    return 1000;
}
uint64_t fixed_counter(void) {
    return 1000000000ull;
}

// A thumbnail file's bytes: header words as given, then `pixels` pixels of `colour`.
std::string thumb_bytes(uint32_t magic, uint32_t w, uint32_t h, size_t pixels, uint32_t colour) {
    std::string s;
    auto put = [&s](uint32_t v) {
        // Lowest byte first whatever the host, so 0x42485454 becomes the bytes 54 54 48 42.
        for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
    };
    put(magic);
    put(w);
    put(h);
    for (size_t i = 0; i < pixels; i++) put(colour);
    return s;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the next step reads it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The menu, the toasts and the save root are global, so each test gets a folder of its own and
// starts with a closed menu and no toast.
class SavestateMenu : public RomRun {
   protected:
    void SetUp() override {
        dir = pellory_test_temp_dir("savestate_menu");
        RtlSetSaveRoot(dir.c_str());
        snes_savestate_menu_reset();
        snes_osd_set_time_source(fixed_ticks, fixed_counter);
        snes_osd_reset();
    }
    // The clock and the save root go back to their defaults, so that later tests neither see
    // frozen time nor write into this folder.
    void TearDown() override {
        snes_savestate_menu_reset();
        snes_osd_reset();
        snes_osd_set_time_source(nullptr, nullptr);
        RtlSetSaveRoot(nullptr);
        RomRun::TearDown();
    }
    // The poll with no buttons comes first so that the chord counts as a fresh press. The chord
    // then goes through poll_nav once as still held and is released; without that release a later
    // chord would not be seen as pressed anew.
    static void open_menu() {
        snes_savestate_menu_poll_open(0);
        ASSERT_EQ(snes_savestate_menu_poll_open(CHORD), 1);
        snes_savestate_menu_poll_nav(CHORD, 0);  // the chord still held
        snes_savestate_menu_poll_nav(0, 0);
    }
    // Presses and releases pad bits while open.
    static void press(uint32_t bits, uint32_t now_ms = 0) {
        snes_savestate_menu_poll_nav(bits, now_ms);
        snes_savestate_menu_poll_nav(0, now_ms);
    }
    std::string slot_file(int slot) const {
        char path[1024];
        EXPECT_GE(RtlSaveSlotPath(slot, path, sizeof path), 0);
        return path;
    }
    // Returns a copy, because the tests reset the display and draw another toast before they
    // compare the two. It is empty when nothing is shown.
    static std::vector<uint32_t> osd_image() {
        uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        if (!snes_osd_image(&px, &w, &h)) return {};
        return std::vector<uint32_t>(px, px + static_cast<size_t>(w) * h);
    }
    static const uint32_t* panel() {
        uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, SAVESTATE_PANEL_W);
        EXPECT_EQ(h, SAVESTATE_PANEL_H);
        return px;
    }
    // Whether the panel shows `text` at (x, y) in `colour` over `background`, glyph for glyph.
    static bool panel_text(const uint32_t* px, int x, int y, const char* text, uint32_t colour,
                           uint32_t background) {
        const int w = 8 * static_cast<int>(std::strlen(text));
        // The background belongs to the comparison, so remains of another text around the glyphs,
        // or a row drawn in the wrong colours, fail as well.
        std::vector<uint32_t> want(static_cast<size_t>(w) * 8, background);
        snes_ovl_draw_text(want.data(), w, 8, 0, 0, text, colour, 1);
        for (int j = 0; j < 8; j++)
            for (int i = 0; i < w; i++)
                if (px[(y + j) * SAVESTATE_PANEL_W + x + i] != want[static_cast<size_t>(j) * w + i])
                    return false;
        return true;
    }
    std::string dir;
};

TEST_F(SavestateMenu, TheChordOpensOnceAndNotAgainWhileHeld) {
    struct Step {
        const char* what;
        uint32_t pad;
        bool nav;  // through poll_nav (menu open) rather than poll_open
        int32_t opened, open_after;
    };
    // One sequence, in which each row starts from the state the last one left. After B closes the
    // menu the chord is still down, and it may not open it again until R has been released and
    // pressed once more.
    const Step steps[] = {
        {"Select alone", SAVESTATE_PAD_SELECT, false, 0, 0},
        {"then R", CHORD, false, 1, 1},
        {"both held", CHORD, false, 0, 1},
        {"B closes", CHORD | SAVESTATE_PAD_B, true, 0, 0},
        {"the chord still held", CHORD, false, 0, 0},
        {"R released", SAVESTATE_PAD_SELECT, false, 0, 0},
        {"R again", CHORD, false, 1, 1},
        {"the chord pressed anew closes", 0, true, 0, 1},
        {"", CHORD, true, 0, 0},
    };
    for (const Step& s : steps) {
        int32_t opened = 0;
        // Closed and open menus are polled through different calls. poll_nav has no result to
        // compare, so `opened` keeps its 0.
        if (s.nav) {
            snes_savestate_menu_poll_nav(s.pad, 0);
        } else {
            opened = snes_savestate_menu_poll_open(s.pad);
        }
        EXPECT_EQ(opened, s.opened) << s.what;
        EXPECT_EQ(snes_savestate_menu_is_open(), s.open_after) << s.what;
    }
}

TEST_F(SavestateMenu, CursorWrapsAndAHeldDirectionRepeatsAfter350ThenEvery90Ms) {
    open_menu();
    // There are 12 slots, so the cursor wraps between 0 and 11. Each press is released at once,
    // which rules out a repeat here.
    press(SAVESTATE_PAD_UP, 10);
    EXPECT_EQ(snes_savestate_menu_selected(), 11) << "Up from slot 0";
    press(SAVESTATE_PAD_DOWN, 20);
    EXPECT_EQ(snes_savestate_menu_selected(), 0) << "Down from slot 11";
    struct Poll {
        uint32_t pad;
        uint32_t now_ms;
        int32_t selected;
    };
    // The press at 1000 ms moves at once and sets the first repeat for 1350. After that a repeat
    // falls due every 90 ms: 1440, 1530, 1620. Up at 1621 starts its own wait, so 1700 does
    // nothing. After the release at 1800, the press at 1801 moves immediately.
    const Poll polls[] = {
        {SAVESTATE_PAD_DOWN, 1000, 1},  // at once
        {SAVESTATE_PAD_DOWN, 1349, 1}, {SAVESTATE_PAD_DOWN, 1350, 2},
        {SAVESTATE_PAD_DOWN, 1439, 2}, {SAVESTATE_PAD_DOWN, 1440, 3},
        {SAVESTATE_PAD_DOWN, 1530, 4}, {SAVESTATE_PAD_DOWN | SAVESTATE_PAD_UP, 1620, 5},  // Down wins
        {SAVESTATE_PAD_UP, 1621, 4},  // a new direction moves at once
        {SAVESTATE_PAD_UP, 1700, 4},   {0, 1800, 4},
        {SAVESTATE_PAD_UP, 1801, 3},
    };
    for (const Poll& p : polls) {
        snes_savestate_menu_poll_nav(p.pad, p.now_ms);
        EXPECT_EQ(snes_savestate_menu_selected(), p.selected) << "at " << p.now_ms << " ms";
    }
}

TEST_F(SavestateMenu, KeyShortcutsSelectAndCloseButIgnoreRepeats) {
    struct Key {
        int32_t key, repeat;
        int32_t selected, open;
    };
    open_menu();
    // Digits pick the slot of their own number, and '-' and '=' stand for 10 and 11. The rows run
    // in order, so an ignored key shows as an unchanged selection. Escape closes on a real press
    // but not on a repeat, and a closed menu ignores digits.
    const Key keys[] = {
        {'5', 0, 5, 1}, {'0', 0, 0, 1}, {'-', 0, 10, 1}, {'=', 0, 11, 1}, {'1', 1, 11, 1},  // a repeat
        {'9', 0, 9, 1}, {'a', 0, 9, 1}, {27, 1, 9, 1},   {27, 0, 9, 0},                     // Escape
        {'3', 0, 9, 0},                                                                     // closed
    };
    for (const Key& k : keys) {
        snes_savestate_menu_handle_key(k.key, k.repeat);
        EXPECT_EQ(snes_savestate_menu_selected(), k.selected) << "key " << k.key;
        EXPECT_EQ(snes_savestate_menu_is_open(), k.open) << "key " << k.key;
    }
    open_menu();
    snes_savestate_menu_handle_key(8, 0);
    EXPECT_EQ(snes_savestate_menu_is_open(), 0) << "Backspace";
}

TEST_F(SavestateMenu, ButtonsHeldAtCloseReachTheGameOnlyAfterRelease) {
    open_menu();
    // Both buttons are down in the poll that closes the menu, so both are held back from the game
    // afterwards.
    snes_savestate_menu_poll_nav(SAVESTATE_PAD_B | SAVESTATE_PAD_A, 0);  // A held while B closes
    ASSERT_EQ(snes_savestate_menu_is_open(), 0);
    struct Filter {
        uint32_t pad, guest;
    };
    // A button stays blocked until a poll sees it up, separately from the others. The second row
    // releases A, so in the third A passes while B, held throughout, is still masked. The fourth
    // releases B, and the fifth lets it through. The bit 0x040 was not held at the close and
    // passes at once.
    const Filter filters[] = {
        {SAVESTATE_PAD_B | SAVESTATE_PAD_A | 0x040, 0x040},
        {SAVESTATE_PAD_B, 0},
        {SAVESTATE_PAD_B | SAVESTATE_PAD_A, SAVESTATE_PAD_A},  // A was released meanwhile
        {0, 0},
        {SAVESTATE_PAD_B, SAVESTATE_PAD_B},
    };
    for (const Filter& f : filters)
        EXPECT_EQ(snes_savestate_menu_filter_guest_input(f.pad), f.guest) << std::hex << f.pad;
}

TEST_F(SavestateMenu, AnEmptySlotSaysSoAndKeepsTheMenuOpen) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    // Slot 4 has no file at all and slot 5 has one of zero bytes; both must be treated alike.
    write_file(slot_file(5), "");  // an empty file is no save either
    for (const int slot : {4, 5}) {
        snes_osd_reset();
        open_menu();
        snes_savestate_menu_handle_key('0' + slot, 0);
        press(SAVESTATE_PAD_A);
        char status[48];
        std::snprintf(status, sizeof status, "SLOT %02d IS EMPTY", slot);
        EXPECT_STREQ(snes_savestate_menu_status(), status);
        EXPECT_EQ(snes_savestate_menu_is_open(), 1);
        const std::vector<uint32_t> shown = osd_image();
        // The expected toast is pushed onto a cleared display, so the two pictures hold one
        // message each.
        snes_osd_reset();
        snes_osd_push_slot_empty(slot);
        EXPECT_EQ(shown, osd_image()) << "the toast names " << slot;
        snes_osd_reset();
        // A toast for the next slot has to look different; otherwise the match above would not
        // prove that the number is shown.
        snes_osd_push_slot_empty(slot + 1);
        EXPECT_NE(shown, osd_image());
        // The menu stays open after a failed load, so it is closed here for open_menu() to work on
        // the next slot.
        snes_savestate_menu_close();
    }
}

// Regression: the menu numbered the slots 01-12 where F1's toast says "Slot 0" of the same file.
// It numbers them from 0, as the hotkeys, the slot files and input scripts do.
TEST_F(SavestateMenu, TheRangeLineFollowsTheSelection) {
    struct Case {
        int32_t selected;
        const char* range;
    };
    // Three of the 12 slots are visible. The window starts one above the selection, held to 0
    // through 9: slot 2 gives 01-03, while slot 11 would start at 10 and is held at 09.
    const Case cases[] = {{0, "00-02 / 12"}, {1, "00-02 / 12"},  {2, "01-03 / 12"},
                          {9, "08-10 / 12"}, {10, "09-11 / 12"}, {11, "09-11 / 12"}};
    open_menu();
    for (const Case& c : cases) {
        // Sets the selection directly, without key presses or the repeat clock.
        snes_savestate_menu_netplay_cursor(static_cast<uint32_t>(c.selected));
        EXPECT_TRUE(panel_text(panel(), 20, 42, c.range, 0xFF7F8796u, 0xFF0F1118u)) << c.range;
    }
    snes_savestate_menu_netplay_cursor(12);
    EXPECT_EQ(snes_savestate_menu_selected(), 11) << "slot 12 is ignored";
    snes_savestate_menu_handle_key('0', 0);
    // Rows are 112 pixels apart, starting at y 52, with the title 14 below the top: y 66 for the
    // first and 178 for the second. The selected row differs in text and background colour, so the
    // pair also shows which one is marked.
    EXPECT_TRUE(panel_text(panel(), 32, 52 + 14, "SLOT 00", 0xFFFFD24Du, 0xFF2B2830u));
    EXPECT_TRUE(panel_text(panel(), 32, 52 + 112 + 14, "SLOT 01", 0xFFE2E5EBu, 0xFF191D27u));
}

TEST_F(SavestateMenu, SavingWritesTheSlotAndItsPictureAndLoadingResumesThere) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    for (int i = 0; i < 3; i++) RtlRunFrame(0);
    // The last offered frame: left half red, right half blue, 256 × 224.
    std::vector<uint32_t> frame(256 * 224);
    for (int y = 0; y < 224; y++)
        for (int x = 0; x < 256; x++) frame[y * 256 + x] = x < 128 ? 0x00FF0000u : 0x000000FFu;
    // The null picture and the zero width that follow must not displace this frame, which the save
    // below turns into the slot's picture.
    snes_savestate_menu_note_frame(frame.data(), 256, 224);
    snes_savestate_menu_note_frame(nullptr, 256, 224);  // not frames
    snes_savestate_menu_note_frame(frame.data(), 0, 224);
    // Taken before the save, with no frame run in between, so it describes the state the slot file
    // holds.
    const uint32_t saved_wram = crc32_compute(g_ram, SNES_WRAM_SIZE);
    open_menu();
    snes_savestate_menu_handle_key('1', 0);
    press(SAVESTATE_PAD_X);
    EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
    std::vector<uint32_t> thumb(THUMB_PIXELS);
    ASSERT_TRUE(snes_slot_thumbnail_read((slot_file(1) + ".thumb").c_str(), thumb.data()));
    EXPECT_EQ(thumb[0], 0xFFFF0000u) << "alpha forced opaque";
    // The thumbnail is 128 × 112, half of 256 × 224 either way, so the colour change at x 128
    // falls between thumbnail columns 63 and 64.
    EXPECT_EQ(thumb[63], 0xFFFF0000u);
    EXPECT_EQ(thumb[64], 0xFF0000FFu);
    EXPECT_EQ(thumb[THUMB_PIXELS - 1], 0xFF0000FFu);

    // A compose callback's picture wins over the offered frame; one too large does not.
    snes_savestate_menu_set_compose([](uint32_t* px, size_t capacity, int32_t* w, int32_t* h) {
        // The capacity counts pixels, not bytes; this picture needs 2048 of them.
        if (capacity < 64 * 32) return 0;
        for (int i = 0; i < 64 * 32; i++) px[i] = 0x00123456u;
        *w = 64;
        *h = 32;
        return 1;
    });
    press(SAVESTATE_PAD_X);
    ASSERT_TRUE(snes_slot_thumbnail_read((slot_file(1) + ".thumb").c_str(), thumb.data()));
    EXPECT_EQ(thumb[0], 0xFF123456u);
    // Claims success for 1024 × 1024 without writing a pixel, so the size has to be checked before
    // the buffer is used.
    snes_savestate_menu_set_compose([](uint32_t*, size_t, int32_t* w, int32_t* h) {
        *w = 1024;
        *h = 1024;  // more than the scratch holds
        return 1;
    });
    press(SAVESTATE_PAD_X);
    ASSERT_TRUE(snes_slot_thumbnail_read((slot_file(1) + ".thumb").c_str(), thumb.data()));
    // The oversized picture is dropped, and the red and blue frame offered earlier does not take
    // its place either.
    EXPECT_EQ(thumb[0], 0xFF123456u) << "the last good picture stays";
    std::vector<std::string> names;
    platform_list_dir(dir.c_str(), &names);
    // A temporary left in the folder would mean that a thumbnail was begun and not finished.
    for (const std::string& n : names) EXPECT_TRUE(n.find(".tmp") == std::string::npos) << n;

    snes_savestate_menu_close();
    for (int i = 0; i < 5; i++) RtlRunFrame(0);
    // The game has to have moved on, or the check after the load would hold without one.
    ASSERT_NE(crc32_compute(g_ram, SNES_WRAM_SIZE), saved_wram);
    // Clears the toasts of the saves, so that the picture taken after the load holds the load's
    // message alone.
    snes_osd_reset();
    open_menu();
    snes_savestate_menu_handle_key('1', 0);
    press(SAVESTATE_PAD_A);
    EXPECT_EQ(snes_savestate_menu_is_open(), 0) << "a successful load closes";
    EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), saved_wram);
    const std::vector<uint32_t> shown = osd_image();
    snes_osd_reset();
    snes_osd_push_slot_loaded(1);
    EXPECT_EQ(shown, osd_image());
}

// Regression: a slot save whose state was written but whose picture was not (the disk filled
// between them) said "Slot 0 saved" and nothing else, and the slot went on showing the picture of
// an earlier save. The terminal says that the picture was not written, where and why; the slot is
// saved, and shown without a picture.
TEST_F(SavestateMenu, APictureThatCannotBeWrittenIsSaidAndNoEarlierOneStays) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    for (int i = 0; i < 3; i++) RtlRunFrame(0);
    // This frame is what the second save falls back on when the compose callback declines, so
    // there is a picture to write and a write that can fail.
    const std::vector<uint32_t> frame(256 * 224, 0x00FF0000u);
    snes_savestate_menu_note_frame(frame.data(), 256, 224);
    open_menu();
    press(SAVESTATE_PAD_X);
    const std::string thumb = slot_file(0) + ".thumb";
    ASSERT_TRUE(fs::exists(thumb)) << "the first save's picture";
    const std::string state = pellory_test_read_file(slot_file(0));
    // Changes the state, so that the second slot file can be told from the first.
    RtlRunFrame(0);

    // The picture is composed after the state is written: the disk fills there.
    static std::unique_ptr<ScopedFileSizeLimit> s_full;
    snes_savestate_menu_set_compose([](uint32_t*, size_t, int32_t*, int32_t*) {
        // A lambda that becomes a plain function pointer cannot capture, hence the static pointer.
        // The limit of 4096 bytes falls far short of a thumbnail's 128 × 112 × 4 = 57344 bytes of
        // pixels. Returning 0 hands over to the offered frame.
        s_full = std::make_unique<ScopedFileSizeLimit>(4096);
        return 0;
    });
    snes_osd_reset();
    PlatformDiagCapture diag;
    press(SAVESTATE_PAD_X);
    // The result is read before the limit is lifted, and the limit is lifted before anything else
    // writes a file. Without a working limit the rest would prove nothing.
    const bool filled = s_full && s_full->ok();
    s_full.reset();
    ASSERT_TRUE(filled);
    EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 00");
    EXPECT_STREQ(snes_osd_message(), "Slot 0 saved");
    EXPECT_NE(pellory_test_read_file(slot_file(0)), state) << "the new state was written";
    const std::vector<PlatformDiagCapture::Line> lines = diag.lines();
    // One line exactly: the failure is reported, and reported once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Thumbnail not written: " + thumb + " (File too large)");
    EXPECT_FALSE(fs::exists(thumb));
    std::vector<std::string> names;
    platform_list_dir(fs::path(slot_file(0)).parent_path().c_str(), &names);
    // The slot's state is the one file left, so the earlier picture and any half-written one are
    // both gone.
    EXPECT_EQ(names, std::vector<std::string>{fs::path(slot_file(0)).filename().string()})
        << "no temporary is left";
}

TEST_F(SavestateMenu, ASlotFileTheRuntimeRefusesLeavesTheGameAsItWas) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    for (int i = 0; i < 3; i++) RtlRunFrame(0);
    open_menu();
    press(SAVESTATE_PAD_X);
    ASSERT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 00");
    const std::string good = pellory_test_read_file(slot_file(0));
    // Makes sure that the cut to 8 bytes and the cut to half really remove data.
    ASSERT_GT(good.size(), 64u);
    std::string foreign = good;
    // One bit changes and the rest stays valid, so the refusal has to come from the magic itself.
    foreign[0] ^= 0x20;  // another format's magic
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage", std::string(4096, '\x5A')},
        {"cut short", good.substr(0, good.size() / 2)},
        {"foreign magic", foreign},
        {"header only", good.substr(0, 8)},
    };
    // Moves the game away from the saved state, so that even part of a load from the damaged
    // copies would show in the checksums.
    for (int i = 0; i < 4; i++) RtlRunFrame(0);
    for (const Case& c : cases) {
        // The damaged bytes go to slot 2, and the good save in slot 0 is left alone.
        write_file(slot_file(2), c.bytes);
        // Taken anew for each case, because the loop runs a frame at its end.
        const uint32_t wram = crc32_compute(g_ram, SNES_WRAM_SIZE);
        const uint32_t vram = crc32_compute(g_ppu->vram, sizeof g_ppu->vram);
        const uint64_t generation = RtlStateGeneration();
        snes_savestate_menu_handle_key('2', 0);
        press(SAVESTATE_PAD_A);
        EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 02") << c.name;
        EXPECT_EQ(snes_savestate_menu_is_open(), 1) << c.name;
        EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), wram) << c.name;
        EXPECT_EQ(crc32_compute(g_ppu->vram, sizeof g_ppu->vram), vram) << c.name;
        // An unchanged generation means the host is not told of a load that did not happen.
        EXPECT_EQ(RtlStateGeneration(), generation) << c.name;
        RtlRunFrame(0);  // the game runs on from where it was
    }
}

TEST_F(SavestateMenu, ThumbnailFilesAreReadOnlyWhenWhole) {
    const std::string path = dir + "/t.thumb";
    std::vector<uint32_t> pixels(THUMB_PIXELS, 0xFF445566u);
    ASSERT_TRUE(snes_slot_thumbnail_write(path.c_str(), pixels.data()));
    EXPECT_EQ(fs::file_size(path), SLOT_THUMB_FILE_BYTES);
    std::vector<uint32_t> back(THUMB_PIXELS, 0);
    ASSERT_TRUE(snes_slot_thumbnail_read(path.c_str(), back.data()));
    EXPECT_EQ(back, pixels);

    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // Twelve bytes of header and 57344 of pixels, built by the test itself, so that the reader is
    // checked against the format and not just against the writer.
    const std::string whole = thumb_bytes(SLOT_THUMB_MAGIC, 128, 112, THUMB_PIXELS, 0xFF010203u);
    // The swapped size of 112 × 128 has the same number of pixels, so the file's length cannot
    // give it away and the header fields must be compared. The short file lacks just its last
    // byte.
    const Case cases[] = {
        {"whole", whole, true},
        {"wrong magic", thumb_bytes(0x42485454u, 128, 112, THUMB_PIXELS, 0xFF010203u), false},
        {"height 111", thumb_bytes(SLOT_THUMB_MAGIC, 128, 111, THUMB_PIXELS, 0xFF010203u), false},
        {"width 112", thumb_bytes(SLOT_THUMB_MAGIC, 112, 128, THUMB_PIXELS, 0xFF010203u), false},
        {"one pixel short", whole.substr(0, whole.size() - 1), false},
        {"header only", whole.substr(0, 12), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        write_file(path, c.bytes);
        // Cleared for each case, so pixels of an earlier accepted file cannot pass for this one's.
        std::fill(back.begin(), back.end(), 0u);
        EXPECT_EQ(snes_slot_thumbnail_read(path.c_str(), back.data()), c.accepted) << c.name;
        // The last pixel shows that an accepted file was read to its end and that a refused one
        // delivered nothing there, even where the file holds all its pixels.
        EXPECT_EQ(back[THUMB_PIXELS - 1], c.accepted ? 0xFF010203u : 0u) << c.name;
    }
    EXPECT_FALSE(snes_slot_thumbnail_read((dir + "/missing.thumb").c_str(), back.data()));
    EXPECT_FALSE(snes_slot_thumbnail_read(dir.c_str(), back.data())) << "a folder";

    // A 100 MB file is read no further than a picture's bytes.
    write_file(path, thumb_bytes(0x42485454u, 128, 112, 0, 0));
    // Growing the file fills it with zeros, so the header stays at the front of a very long file.
    fs::resize_file(path, 100u << 20);
    EXPECT_FALSE(snes_slot_thumbnail_read(path.c_str(), back.data()));
    write_file(path, whole);
    fs::resize_file(path, 100u << 20);
    // Bytes after a complete picture do not make it invalid; the reader takes the picture and
    // leaves the rest.
    EXPECT_TRUE(snes_slot_thumbnail_read(path.c_str(), back.data()));
    EXPECT_EQ(back[0], 0xFF010203u);
}

TEST_F(SavestateMenu, ThePanelForAFixedStateMatchesItsReferencePicture) {
    PelloryScopedEnv tz("TZ", "UTC");
    // Makes the C library take up the new TZ, since the panel shows file times and the reference
    // picture needs the same ones on any machine.
    tzset();
    // Slot 00: a saved file with a picture (a diagonal gradient); slot 01: saved without one;
    // slot 02: new. Slot 01 selected, with a status line.
    std::vector<uint32_t> picture(THUMB_PIXELS);
    // Red grows with x up to 254 and green with y up to 222, so both fit a byte, and a picture
    // that is shifted, flipped or turned no longer matches.
    for (int y = 0; y < SLOT_THUMB_H; y++)
        for (int x = 0; x < SLOT_THUMB_W; x++)
            picture[y * SLOT_THUMB_W + x] =
                0xFF000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 2) << 8 | 0x40;
    // One byte is enough to make a slot count as saved, because this test draws the slots and does
    // not load them.
    write_file(slot_file(0), "x");
    write_file(slot_file(1), "x");
    ASSERT_TRUE(snes_slot_thumbnail_write((slot_file(0) + ".thumb").c_str(), picture.data()));
    const auto when =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1765800000}});
    // The times are set after the files are written, as writing would replace them. The extra 61
    // minutes change both hour and minute, so mixed-up rows would show.
    fs::last_write_time(slot_file(0), when);
    fs::last_write_time(slot_file(1), when + std::chrono::minutes(61));
    open_menu();
    snes_savestate_menu_handle_key('1', 0);
    snes_savestate_menu_netplay_status("SAVED SLOT %02d", 1);
    const uint32_t* px = panel();
    tzset();

    const std::string ref_path =
        std::string(PELLORY_TEST_SOURCE_DIR) + "/host/reference/savestate_menu_512x448.png";
    // Copies the panel out of the menu's own buffer into the form the comparison takes.
    const std::vector<uint32_t> shown(px, px + static_cast<size_t>(SAVESTATE_PANEL_W) * SAVESTATE_PANEL_H);
    EXPECT_EQ(ref_check_picture(shown, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H, ref_path, "../host-shots",
                                "savestate_menu_512x448"),
              "");
}

}  // namespace
