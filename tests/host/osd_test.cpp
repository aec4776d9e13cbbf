// Guards the on-screen display against boxes of the wrong size or content, a volume bar that
// shows the wrong level, status lines that go stale or vanish without the erase presentation,
// toasts that never expire (or expire wrongly across the tick counter's wrap), characters outside
// the font drawn as anything but one '?' each, and rows or cuts that fall inside a character.
#include "host/osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart/dsp1.h"
#include "platform/platform_sdl.h"
#include "shell/overlay.h"
#include "test_support.h"

namespace {

uint32_t s_now_ms;
uint64_t s_now_ns;
uint32_t fake_ticks() {
    return s_now_ms;
}
uint64_t fake_counter() {
    return s_now_ns;
}

class Osd : public ::testing::Test {
   protected:
    void SetUp() override {
        s_now_ms = 1000;
        s_now_ns = 5000000000ull;
        snes_osd_set_time_source(fake_ticks, fake_counter);
        snes_osd_reset();
    }
    void TearDown() override {
        snes_osd_reset();
        snes_osd_set_time_source(nullptr, nullptr);
    }
    // `frames` frames at `hz`.
    static void run_frames(int frames, double hz) {
        for (int i = 0; i < frames; i++) {
            s_now_ns += static_cast<uint64_t>(1e9 / hz);
            snes_osd_note_frame();
        }
    }
    struct Image {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    };
    static Image text_box() {
        uint32_t* p = nullptr;
        Image img;
        if (snes_osd_image(&p, &img.w, &img.h)) img.px.assign(p, p + img.w * img.h);
        return img;
    }
    // Whether the box shows `rows` (ASCII, each character one glyph) and nothing more: each row's
    // glyphs from pixel (4, 4 + 18 row).
    static ::testing::AssertionResult shows(const Image& img, const std::vector<std::string>& rows) {
        size_t widest = 0;
        for (const std::string& r : rows) widest = std::max(widest, r.size());
        if (img.w != static_cast<int>(widest) * 16 + 8 || img.h != 6 + 18 * static_cast<int>(rows.size()))
            return ::testing::AssertionFailure() << "a box of " << img.w << " x " << img.h;
        for (int y = 0; y < img.h; y++) {
            for (int x = 0; x < img.w; x++) {
                const size_t row = static_cast<size_t>(y - 4) / 18, col = static_cast<size_t>(x - 4) / 16;
                const int gy = (y - 4) % 18 / 2, gx = (x - 4) % 16 / 2;
                bool set = false;
                if (y >= 4 && x >= 4 && row < rows.size() && gy < 8 && col < rows[row].size())
                    set = FONT8X8[rows[row][col] - 32][gy] >> gx & 1;
                if ((img.at(x, y) == 0xFFFFFFFFu) != set)
                    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ")";
            }
        }
        return ::testing::AssertionSuccess();
    }
    // `text` as the status line, then alone as a toast, is drawn as `rows`.
    static void expect_rows_as_notice_and_toast(const std::string& text,
                                                const std::vector<std::string>& rows) {
        snes_osd_reset();
        snes_osd_set_notice(text.c_str());
        EXPECT_TRUE(shows(text_box(), rows)) << "the status line";
        snes_osd_set_notice(nullptr);
        snes_osd_push(text.c_str(), 0);
        EXPECT_TRUE(shows(text_box(), rows)) << "a toast";
    }
    static Image volume_box() {
        uint32_t* p = nullptr;
        Image img;
        if (snes_osd_volume_image(&p, &img.w, &img.h)) img.px.assign(p, p + img.w * img.h);
        return img;
    }
};

TEST_F(Osd, NothingToShowAtStart) {
    uint32_t* p = reinterpret_cast<uint32_t*>(1);
    int32_t w = -1, h = -1;
    EXPECT_EQ(snes_osd_image(&p, &w, &h), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(snes_osd_volume_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(snes_osd_needs_present(), 0);
    snes_osd_push("", 500);
    snes_osd_push(nullptr, 500);
    EXPECT_EQ(snes_osd_needs_present(), 0);
    EXPECT_EQ(snes_osd_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, BoxSizesFollowTheLongerLine) {
    snes_osd_set_fps_visible(1);
    run_frames(70, 60.0);
    EXPECT_NEAR(snes_osd_fps(), 60.0, 0.01);
    Image one = text_box();
    EXPECT_EQ(one.w, 6 * 16 + 8);  // "60 FPS"
    EXPECT_EQ(one.h, 24);
    snes_osd_push_slot_saved(3);  // "Slot 3 saved", 12 characters
    Image two = text_box();
    EXPECT_EQ(two.w, 200);
    EXPECT_EQ(two.h, 42);
    EXPECT_EQ(two.at(0, 0), 0xFF202020u);
    // The status line's '6' starts at pixel (4, 4), the toast's 'S' at (4, 22): compare each
    // with its glyph drawn the same way.
    auto glyph_at = [](const Image& img, int x0, int y0, int ch) {
        const uint8_t* g = FONT8X8[ch - 32];
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                const bool set = g[r] & (1u << c);
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        if ((img.at(x0 + 2 * c + dx, y0 + 2 * r + dy) == 0xFFFFFFFFu) != set) return false;
            }
        return true;
    };
    EXPECT_TRUE(glyph_at(two, 4, 4, '6'));
    EXPECT_TRUE(glyph_at(two, 4 + 16, 4, '0'));
    EXPECT_TRUE(glyph_at(two, 4, 22, 'S'));
    EXPECT_TRUE(glyph_at(two, 4 + 16, 22, 'l'));  // lower case has its own glyphs here

    // A toast alone sits on the first line.
    snes_osd_set_fps_visible(0);
    Image toast = text_box();
    EXPECT_EQ(toast.h, 24);
    EXPECT_TRUE(glyph_at(toast, 4, 4, 'S'));
    // Bytes outside 32..126 are drawn as '?'.
    snes_osd_push("\x7f\x80\xff", 0);
    Image odd = text_box();
    EXPECT_EQ(odd.w, 3 * 16 + 8);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(glyph_at(odd, 4 + 16 * i, 4, '?')) << "byte " << i;
}

// A line longer than a row went on past the picture's right edge. It takes more rows, broken at
// its last blank that leaves a row short enough, or inside a word too long for a row.
TEST_F(Osd, LongLinesGoOnInTheNextRow) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> rows;
    } const cases[] = {
        {"a guest's waiting line",
         "Waiting for host Alice at 127.0.0.1:7777",
         {"Waiting for host Alice at", "127.0.0.1:7777"}},
        {"a row's characters", "DSP-1 stopped: command 1F needs", {"DSP-1 stopped: command 1F needs"}},
        {"a word longer than a row", "ab " + std::string(35, 'c'), {"ab", std::string(31, 'c'), "cccc"}},
        {"blanks at the break", std::string(28, 'a') + " bb    cc", {std::string(28, 'a') + " bb", "cc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_rows_as_notice_and_toast(c.text, c.rows);
    }
    // The toast's rows follow the status line's.
    snes_osd_reset();
    snes_osd_set_notice("Waiting for host Alice at 127.0.0.1:7777");
    snes_osd_push("Slot 1 saved", 0);
    EXPECT_TRUE(shows(text_box(), {"Waiting for host Alice at", "127.0.0.1:7777", "Slot 1 saved"}));
}

// Regression: each byte of a character outside the font was drawn as a '?' of its own ("Zoë" as
// "Zo??"), rows were counted in bytes and broken inside a character, and a long text was cut
// inside one. A character is one glyph, rows are counted in characters, and a cut keeps whole
// characters.
TEST_F(Osd, ACharacterOutsideTheFontIsOneMark) {
    const std::string e_diaeresis = "\xC3\xAB", e_acute = "\xC3\xA9";  // "ë", "é"
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> rows;  // as drawn
    } const cases[] = {
        {"a two-byte letter", "Zo" + e_diaeresis, {"Zo?"}},
        {"three-byte characters", "\xE6\x9D\xB1\xE4\xBA\xAC", {"??"}},  // "東京"
        {"a four-byte emoji", "GG \xF0\x9F\x98\x80", {"GG ?"}},
        {"stray bytes, each its own mark", "\x80" + e_acute + "\xC3z\xFF", {"???z?"}},
        {"a row of two-byte letters",
         "Host " + pellory_test_repeat(e_acute, 20) + " at 10.0.0.2",
         {"Host " + std::string(20, '?') + " at", "10.0.0.2"}},
        {"a word of two-byte letters longer than a row",
         pellory_test_repeat(e_acute, 20) + std::string(15, 'c'),
         {std::string(20, '?') + std::string(11, 'c'), "cccc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_rows_as_notice_and_toast(c.text, c.rows);
    }

    // A text too long for its buffer keeps the characters that fit whole.
    snes_osd_reset();
    snes_osd_push(("x" + pellory_test_repeat(e_acute, 40)).c_str(), 0);
    EXPECT_EQ(std::string(snes_osd_message()), "x" + pellory_test_repeat(e_acute, 31));
    EXPECT_TRUE(shows(text_box(), {"x" + std::string(30, '?'), "?"}));
    snes_osd_set_notice(("xy" + pellory_test_repeat(e_acute, 60)).c_str());
    EXPECT_EQ(std::string(snes_osd_status()), "xy" + pellory_test_repeat(e_acute, 46))
        << "the notice's 95 bytes";
    snes_osd_show_chip_message(("DSP-1 " + pellory_test_repeat(e_acute, 40)).c_str());
    EXPECT_EQ(std::string(snes_osd_message()), "DSP-1 " + pellory_test_repeat(e_acute, 28));
}

// Regression: a row that broke inside a word could end between the dots of a "..." that marks a
// cut, as in a guest's waiting line whose host name the netplay glue shortened, so one row ended
// in ".." and the next began with ".". The mark stays whole on the next row.
TEST_F(Osd, ACutMarkIsNeverSplitOverTwoRows) {
    // The glue's line for a host named "x" and 31 "é", the name shortened to 57 bytes and "...": a
    // notice's 95 bytes, too long for a toast.
    snes_osd_set_notice(
        ("Waiting for host x" + pellory_test_repeat("\xC3\xA9", 28) + "... at 127.0.0.1:7777").c_str());
    EXPECT_TRUE(shows(text_box(), {"Waiting for host", "x" + std::string(28, '?'), "... at 127.0.0.1:7777"}));
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> rows;  // as drawn
    } const cases[] = {
        {"the mark's last dot past the row", std::string(30, 'n') + "...", {std::string(30, 'n'), "..."}},
        {"dots that begin the row", std::string(40, '.'), {std::string(31, '.'), std::string(9, '.')}},
        {"one dot at the break", std::string(30, 'n') + ".nnn", {std::string(30, 'n') + ".", "nnn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_rows_as_notice_and_toast(c.text, c.rows);
    }
}

TEST_F(Osd, FpsMeterAveragesSixtyFourFrames) {
    EXPECT_EQ(snes_osd_fps(), 0.0f);
    snes_osd_note_frame();  // the first frame only starts the meter
    EXPECT_EQ(snes_osd_fps(), 0.0f);
    run_frames(10, 50.0);
    EXPECT_NEAR(snes_osd_fps(), 50.0, 0.01);  // partly filled: scaled by 64 / 10
    run_frames(64, 100.0);
    EXPECT_NEAR(snes_osd_fps(), 100.0, 0.01);  // the 50s are gone
    // Switching the FPS on clears the meter: the line shows 0.
    snes_osd_set_fps_visible(1);
    EXPECT_EQ(snes_osd_fps(), 0.0f);
    EXPECT_EQ(text_box().w, 5 * 16 + 8);  // "0 FPS"
}

// Under turbo most frames run back to back and one in 16 waits for the display. The meter took
// the mean of each frame's own rate, so every quick frame counted at its full rate and the readout
// showed about twice the frames that ran ("1202 FPS" at 600 frames a second). It shows the frames
// counted over the time they took.
TEST_F(Osd, FpsMeterCountsFramesOverTheTimeTheyTook) {
    snes_osd_set_fps_visible(1);
    snes_osd_set_turbo(1);
    snes_osd_note_frame();
    struct Case {
        const char* what;
        double quick_hz;  // the 15 frames that are not drawn
        double drawn_hz;  // the one that is
        double expected;  // 16 frames over the sum of their times
    } const cases[] = {
        {"turbo at 500 frames a second", 1000.0, 1000.0 / 17.0, 500.0},
        {"a burst behind a long wait", 50000.0, 1000.0 / 31.7, 500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int cycle = 0; cycle < 4; cycle++) {  // 64 frames: the whole window
            run_frames(15, c.quick_hz);
            run_frames(1, c.drawn_hz);
        }
        EXPECT_NEAR(snes_osd_fps(), c.expected, 0.5);
        EXPECT_EQ(text_box().w, 14 * 16 + 8);  // "500 FPS  TURBO"
    }
    // Ten seconds paused are no frame time: right after the pause the readout is the rate the
    // game runs at.
    snes_osd_set_turbo(0);
    run_frames(64, 60.0);
    snes_osd_set_paused(1);
    s_now_ns += 10000000000ull;
    snes_osd_set_paused(0);
    run_frames(4, 60.0);
    EXPECT_NEAR(snes_osd_fps(), 60.0, 0.01);
}

TEST_F(Osd, StatusLineFollowsFpsAndTurbo) {
    EXPECT_EQ(snes_osd_toggle_fps(), 1);
    EXPECT_EQ(snes_osd_set_turbo(1), 1);
    EXPECT_EQ(text_box().w, 12 * 16 + 8);  // "0 FPS  TURBO"
    EXPECT_EQ(snes_osd_toggle_fps(), 0);
    EXPECT_EQ(text_box().w, 5 * 16 + 8);  // "TURBO" stays
    EXPECT_EQ(snes_osd_needs_present(), 1);
    snes_osd_present_done();
    EXPECT_EQ(snes_osd_set_turbo(0), 0);
    EXPECT_EQ(text_box().w, 0);              // no status line left ...
    EXPECT_EQ(snes_osd_needs_present(), 1);  // ... but one presentation to erase it
    snes_osd_present_done();
    EXPECT_EQ(snes_osd_needs_present(), 0);
    EXPECT_EQ(snes_osd_set_turbo(0), 0);  // the same state again changes nothing
    EXPECT_EQ(snes_osd_needs_present(), 0);
}

// A pause is shown ("Paused" was nowhere), after what else the status line holds.
TEST_F(Osd, StatusLineSaysPaused) {
    EXPECT_EQ(snes_osd_set_paused(1), 1);
    EXPECT_EQ(text_box().w, 6 * 16 + 8);  // "Paused"
    snes_osd_set_turbo(1);
    EXPECT_EQ(text_box().w, 13 * 16 + 8);  // "TURBO  Paused"
    snes_osd_set_fps_visible(1);
    EXPECT_EQ(text_box().w, 20 * 16 + 8);  // "0 FPS  TURBO  Paused"
    snes_osd_set_fps_visible(0);
    snes_osd_set_turbo(0);
    snes_osd_present_done();
    EXPECT_EQ(snes_osd_set_paused(0), 0);
    EXPECT_EQ(text_box().w, 0);
    EXPECT_EQ(snes_osd_needs_present(), 1) << "the erase";
}

// What the game waits for stays on the status line, after its other parts, until it is cleared;
// setting it again unchanged asks for no presentation.
TEST_F(Osd, TheNoticeStaysOnTheStatusLineUntilCleared) {
    snes_osd_set_notice("Waiting for host Ann at 192.168.1.20:7777");
    EXPECT_STREQ(snes_osd_status(), "Waiting for host Ann at 192.168.1.20:7777");
    EXPECT_EQ(text_box().w, 23 * 16 + 8) << "\"Waiting for host Ann at\" above the address";
    EXPECT_EQ(text_box().h, 42);
    snes_osd_present_done();
    EXPECT_EQ(snes_osd_changed(), 0);
    snes_osd_set_notice("Waiting for host Ann at 192.168.1.20:7777");
    EXPECT_EQ(snes_osd_changed(), 0) << "the same notice again";
    s_now_ms += 60000;
    EXPECT_STREQ(snes_osd_status(), "Waiting for host Ann at 192.168.1.20:7777") << "it does not expire";
    snes_osd_set_fps_visible(1);
    EXPECT_STREQ(snes_osd_status(), "0 FPS  Waiting for host Ann at 192.168.1.20:7777");
    // The longest notice is not cut by the parts before it.
    const std::string longest =
        "Waiting for host " + std::string(OSD_NOTICE_CHARS - 17 - 25, 'n') + " at 255.255.255.255:65535";
    snes_osd_set_turbo(1);
    snes_osd_set_paused(1);
    snes_osd_set_notice(longest.c_str());
    EXPECT_EQ(std::string(snes_osd_status()), "0 FPS  TURBO  Paused  " + longest);
    snes_osd_set_turbo(0);
    snes_osd_set_paused(0);
    snes_osd_set_fps_visible(0);
    snes_osd_set_notice(std::string(OSD_NOTICE_CHARS + 40, 'w').c_str());
    EXPECT_EQ(std::string(snes_osd_status()), std::string(OSD_NOTICE_CHARS, 'w'))
        << "cut at the notice's length";
    snes_osd_present_done();
    snes_osd_set_notice(nullptr);
    EXPECT_STREQ(snes_osd_status(), "");
    EXPECT_EQ(snes_osd_needs_present(), 1) << "the erase";
}

// While the game stands still the host presents only for what changed on the display: each
// change asks once, the drawing answers it, and an expiry asks for the erase.
TEST_F(Osd, ChangesAskForOnePresentationEach) {
    auto drawn = [] {
        uint32_t* p = nullptr;
        int32_t w = 0, h = 0;
        snes_osd_image(&p, &w, &h);
        snes_osd_volume_image(&p, &w, &h);
        snes_osd_present_done();
    };
    EXPECT_EQ(snes_osd_changed(), 0);
    snes_osd_set_paused(1);
    EXPECT_EQ(snes_osd_changed(), 1) << "a new status text";
    drawn();
    EXPECT_EQ(snes_osd_changed(), 0) << "the status line stays as drawn";
    snes_osd_push_slot_loaded(2);
    EXPECT_EQ(snes_osd_changed(), 1) << "a toast";
    drawn();
    EXPECT_EQ(snes_osd_changed(), 0);
    // The volume bar at the level it last showed (100% when the volume cannot rise further):
    // the bar itself is new.
    snes_osd_note_volume(100);
    drawn();
    s_now_ms += 1600;
    EXPECT_EQ(snes_osd_changed(), 1) << "the bar went";
    drawn();
    snes_osd_note_volume(100);
    EXPECT_EQ(snes_osd_changed(), 1) << "the bar again, at the same level";
    drawn();
    EXPECT_EQ(snes_osd_changed(), 0);
    s_now_ms += 2000;
    EXPECT_EQ(snes_osd_changed(), 1) << "the toast expired";
    drawn();
    EXPECT_EQ(snes_osd_changed(), 0);
}

TEST_F(Osd, ToastsExpireAndAskForTheErase) {
    struct Case {
        const char* name;
        uint32_t start_ms;
        int32_t duration;
        uint32_t still_shown_at;  // ms after the push
        uint32_t gone_at;
    };
    const Case cases[] = {
        {"plain", 1000, 500, 499, 500},
        {"default duration", 1000, 0, 1999, 2000},
        {"negative duration", 1000, -7, 1999, 2000},
        {"across the tick wrap", 0xFFFFFF00u, 500, 499, 500},
    };
    for (const Case& c : cases) {
        snes_osd_reset();
        s_now_ms = c.start_ms;
        snes_osd_push("Hello", c.duration);
        EXPECT_EQ(snes_osd_needs_present(), 1) << c.name;
        s_now_ms = c.start_ms + c.still_shown_at;
        EXPECT_EQ(snes_osd_needs_present(), 1) << c.name;
        EXPECT_GT(text_box().w, 0) << c.name;
        s_now_ms = c.start_ms + c.gone_at;
        EXPECT_EQ(text_box().w, 0) << c.name;
        EXPECT_EQ(snes_osd_needs_present(), 1) << c.name << ": the erase";
        snes_osd_present_done();
        EXPECT_EQ(snes_osd_needs_present(), 0) << c.name;
    }
}

// A coprocessor's message is one toast: its first sentence when that fits, else what fits.
TEST_F(Osd, ChipMessagesShowTheirFirstSentence) {
    const std::string long_sentence(70, 'x');
    struct Case {
        const char* name;
        std::string message;
        size_t shown;  // characters in the toast; 0 for none
    } cases[] = {
        {"two sentences", "Chip stopped. Put its firmware beside the game.", 13},
        {"a stop without a blank is no sentence end", "Version 1.2 of the chip", 23},
        {"one sentence", "Chip stopped.", 13},
        {"a sentence too long is cut", long_sentence + ". More.", 63},
        {"no full stop, too long", long_sentence, 63},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        snes_osd_reset();
        snes_osd_show_chip_message(c.message.c_str());
        EXPECT_EQ(std::strlen(snes_osd_message()), c.shown) << c.name;
        // Up to a row's characters in one row; the 63 of a cut text in three.
        const int widest = static_cast<int>(std::min<size_t>(c.shown, OSD_ROW_CHARS));
        EXPECT_EQ(text_box().w, c.shown ? widest * 16 + 8 : 0) << c.name;
        EXPECT_EQ(text_box().h, c.shown ? 6 + 18 * static_cast<int>((c.shown + 30) / 31) : 0) << c.name;
    }
    snes_osd_reset();
    snes_osd_show_chip_message(nullptr);
    EXPECT_EQ(text_box().w, 0);
}

TEST_F(Osd, TheDsp1StopReachesTheScreenForEightSeconds) {
    snes_osd_install_dsp1_message_hook();
    Dsp1* dsp1 = dsp1_create();
    ASSERT_NE(dsp1, nullptr);
    testing::internal::CaptureStderr();
    dsp1_report_stop(dsp1, 0x1F);
    const std::string printed = testing::internal::GetCapturedStderr();
    dsp1_destroy(dsp1);
    dsp1_set_message_hook(nullptr);
    EXPECT_NE(printed.find("unsupported or invalid command 1f"), std::string::npos) << printed;

    // "DSP-1 stopped: command 1F needs the chip's firmware." and nothing of the rest, in two rows
    // ("DSP-1 stopped: command 1F needs" fills the first).
    const std::string first = "DSP-1 stopped: command 1F needs the chip's firmware.";
    EXPECT_EQ(std::string(snes_osd_message()), first);
    const Image shown = text_box();
    EXPECT_EQ(shown.w, OSD_ROW_CHARS * 16 + 8);
    EXPECT_EQ(shown.h, 42);
    EXPECT_EQ(snes_osd_needs_present(), 1);
    s_now_ms += 7999;
    EXPECT_GT(text_box().w, 0);
    s_now_ms += 1;
    EXPECT_EQ(text_box().w, 0);
}

TEST_F(Osd, VolumeBarLevels) {
    struct Case {
        int32_t percent;
        int white_rows;  // of the track, counted in column 30 between rows 4 and 131
    };
    const Case cases[] = {{100, 128}, {1, 2}, {0, 0}, {250, 128}, {-4, 0}, {50, 64}};
    for (const Case& c : cases) {
        snes_osd_note_volume(c.percent);
        const Image img = volume_box();
        ASSERT_EQ(img.w, 60);
        ASSERT_EQ(img.h, 160);
        int white = 0;
        for (int y = 4; y < 132; y++) white += img.at(30, y) == 0xFFFFFFFFu;
        EXPECT_EQ(white, c.white_rows) << c.percent;
        if (c.white_rows > 0) {
            EXPECT_EQ(img.at(30, 131), 0xFFFFFFFFu) << c.percent << ": filled from the bottom";
        }
        EXPECT_EQ(img.at(30, 3), 0xC0202020u);
        EXPECT_EQ(img.at(21, 68), 0xFFC0C0C0u);  // tick marks
        EXPECT_EQ(img.at(38, 100), 0xFFC0C0C0u);
        int label = 0;  // the label's pixels from row 138 on
        for (int y = 138; y < 160; y++)
            for (int x = 0; x < 60; x++) label += img.at(x, y) == 0xFFFFFFFFu;
        EXPECT_GT(label, 0) << c.percent;
    }
    // "0%" is centred: its first column of ink lies at (30 − 16) / 2 × 2 = 14 or later.
    snes_osd_note_volume(0);
    const Image zero = volume_box();
    int first = 60;
    for (int y = 138; y < 154; y++)
        for (int x = 0; x < 60; x++)
            if (zero.at(x, y) == 0xFFFFFFFFu && x < first) first = x;
    EXPECT_EQ(first, 14);
    // It lasts 1,500 ms after the last change, then asks for the erase.
    s_now_ms += 1499;
    EXPECT_EQ(snes_osd_needs_present(), 1);
    s_now_ms += 1;
    EXPECT_EQ(snes_osd_volume_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(snes_osd_needs_present(), 1);
    snes_osd_present_done();
    EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(Osd, DrawnWithTheSdlRenderer) {
    snes_osd_draw_sdl(nullptr);  // nothing, no crash
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    SDL_Window* w = nullptr;
    SDL_Renderer* r = nullptr;
    {
        PelloryForeignAllocations drivers;
        w = platform_sdl_create_window("osd", 0, 0, 320, 100, PLATFORM_SDL_WINDOW_HIDDEN);
        r = platform_sdl_create_renderer(w, "software");
    }
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    platform_sdl_set_render_draw_color(r, 0, 0, 255, 255);
    platform_sdl_render_clear(r);
    snes_osd_push("Hi", 1000);
    snes_osd_draw_sdl(r);
    std::vector<uint32_t> back(320 * 100);
    ASSERT_TRUE(platform_sdl_render_read_pixels(r, back.data(), 320 * 4));
    EXPECT_EQ(back[7 * 320 + 7] | 0xFF000000u, 0xFF0000FFu);    // outside the box
    EXPECT_EQ(back[8 * 320 + 8] | 0xFF000000u, 0xFF202020u);    // the box's corner at (8, 8)
    EXPECT_EQ(back[31 * 320 + 47] | 0xFF000000u, 0xFF202020u);  // 2 × 16 + 8 = 40 by 24
    EXPECT_EQ(back[32 * 320 + 48] | 0xFF000000u, 0xFF0000FFu);
    snes_osd_reset();
    platform_sdl_destroy_renderer(r);
    platform_sdl_destroy_window(w);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

}  // namespace
