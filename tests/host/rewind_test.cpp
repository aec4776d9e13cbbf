// Guards rewind against settings read wrongly from the environment, a filmstrip that shows the
// wrong snapshot or marks the wrong card, time labels that round wrongly, and a commit that
// resumes anywhere but at the chosen snapshot or keeps the snapshots it should drop.
#include "host/rewind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "core/snapshot_stream.h"
#include "runtime/checksum.h"
#include "runtime/rom_run_fixture.h"
#include "shell/overlay.h"
#include "test_support.h"

namespace {

// The tests compare pixels as whole words, so the top byte counts too: the strip's background
// carries 0xE0 there, while the card colours below are opaque with 0xFF.
constexpr uint32_t STRIP_BG = 0xE0101014u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t CARD_EDGE = 0xFF404048u;
constexpr uint32_t NO_THUMB = 0xFF202028u;

// Rewind's settings and ring are global state that outlives a test, so the fixture puts them back
// to known values at both ends.
class Rewind : public RomRun {
   protected:
    void SetUp() override {
        snes_rewind_shutdown();
        snes_rewind_set_defaults(1, REWIND_DEFAULT_DEPTH, REWIND_DEFAULT_INTERVAL);
    }
    // The netplay hook goes too: a test stopped early by an ASSERT would otherwise leave it
    // answering true, and the filmstrip could not open in later tests. The base class takes the
    // machine down last.
    void TearDown() override {
        snes_rewind_shutdown();
        snes_rewind_set_defaults(1, REWIND_DEFAULT_DEPTH, REWIND_DEFAULT_INTERVAL);
        rtl_services_set_netplay(nullptr);
        RomRun::TearDown();
    }
    // Configures afresh under the given environment; what it printed.
    static std::string configure(const char* master, const char* depth, const char* interval) {
        // These three objects hold the variables for the length of this call, so the environment
        // matters to snes_rewind_configure() and not to the frames a test runs later.
        PelloryScopedEnv a("PELLORY_REWIND", master);
        PelloryScopedEnv b("PELLORY_REWIND_DEPTH", depth);
        PelloryScopedEnv c("PELLORY_REWIND_INTERVAL", interval);
        // The shutdown makes the configuration start afresh, but it must leave the host's defaults
        // standing: the settings test sets them first and expects them after this call.
        snes_rewind_shutdown();
        testing::internal::CaptureStdout();
        snes_rewind_configure();
        return testing::internal::GetCapturedStdout();
    }
    // One frame whose picture is a solid colour (none for 0), then the rewind note.
    void frame(uint32_t colour) {
        // The order matters: the frame runs, its picture is offered, and then the note may take a
        // snapshot that pairs the two.
        RtlRunFrame(0);
        if (colour) {
            std::vector<uint32_t> picture(256 * 224, colour);
            // The picture is destroyed at the end of this block, before the snapshot is noted, so
            // rewind must have taken what it needs from it by the time this call returns.
            snes_rewind_note_framebuffer(picture.data(), 256, 224);
        }
        testing::internal::CaptureStdout();
        snes_rewind_note_frame();
        testing::internal::GetCapturedStdout();
    }
    // EXPECT is used because ASSERT needs a function that returns void. Callers fetch the image
    // again after moving the selection, so that they look at the new state.
    static uint32_t* strip() {
        uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        EXPECT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, REWIND_STRIP_W);
        EXPECT_EQ(h, REWIND_STRIP_H);
        return px;
    }
    static uint32_t at(const uint32_t* px, int x, int y) { return px[y * REWIND_STRIP_W + x]; }
    // Whether the time label reads `text`, right-aligned at x 500 in the double-size font.
    static bool label_at(const uint32_t* px, const char* text) {
        // A glyph is 8 pixels wide and is drawn at twice its size, so it takes 16. "-0.0S" has
        // five characters: w is 80, x0 is 420, and the comparison covers x 420 to 499 and y 10 to
        // 25.
        const int w = 16 * static_cast<int>(std::string(text).size());
        const int x0 = 500 - w;
        std::vector<uint32_t> want(static_cast<size_t>(w) * 16, STRIP_BG);
        // The expected label comes from the same text routine, so this checks wording, place,
        // colour and background, not the shapes of the glyphs.
        snes_ovl_draw_text(want.data(), w, 16, 0, 0, text, 0xFFE2E5EBu, 2);
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < w; i++)
                if (at(px, x0 + i, 10 + j) != want[static_cast<size_t>(j) * w + i]) return false;
        return true;
    }
};

TEST_F(Rewind, SettingsComeFromTheEnvironmentOverTheHostsAndAreClamped) {
    struct Case {
        const char* master;
        const char* depth;
        const char* interval;
        int32_t enabled, want_depth, want_interval;
    };
    // Depth is held to 4 through 240 and interval to 1 through 60, which the 10000 and -5 rows
    // reach from either side.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 1, 60, 6},
        {"1", "", "", 1, 60, 6},           // empty values count as unset
        {"0", nullptr, nullptr, 0, 0, 0},  // off
        {"0ff", "30", nullptr, 0, 0, 0},   // anything starting with '0' is off
        {"yes", "2", "0", 1, 4, 1},        // depth at least 4, interval at least 1
        {nullptr, "10000", "10000", 1, 240, 60},
        {nullptr, "junk", "junk", 1, 4, 1},  // no digits read as 0
        {nullptr, "-5", "-5", 1, 4, 1},
        {nullptr, "17", "3", 1, 17, 3},
    };
    for (const Case& c : cases) {
        const std::string printed = configure(c.master, c.depth, c.interval);
        // A null pointer cannot be made into a std::string, so unset values appear as "-" in the
        // failure text.
        const std::string name = std::string(c.master ? c.master : "-") + "/" + (c.depth ? c.depth : "-") +
                                 "/" + (c.interval ? c.interval : "-");
        EXPECT_EQ(snes_rewind_enabled(), c.enabled) << name;
        // When rewind is off, silence is the whole expectation; the depth and interval of such
        // rows are not compared.
        if (!c.enabled) {
            EXPECT_EQ(printed, "") << name;
            continue;
        }
        EXPECT_EQ(snes_rewind_depth(), c.want_depth) << name;
        EXPECT_EQ(snes_rewind_interval(), c.want_interval) << name;
        char line[128];
        // History is depth times interval in frames, divided by 60 frames a second: 240 snapshots
        // every 60 frames are 14400 frames, or 240.0 s.
        std::snprintf(line, sizeof line, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n",
                      c.want_depth, c.want_interval, c.want_depth * c.want_interval / 60.0);
        EXPECT_EQ(printed, line) << name;
    }
    // Written out in full, so that a slip in the format string of the loop above cannot agree with
    // itself.
    EXPECT_EQ(configure(nullptr, nullptr, nullptr),
              "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n");

    // The host's settings stand when the environment is silent; its switch turns rewind off.
    snes_rewind_set_defaults(1, 20, 3);
    configure(nullptr, nullptr, nullptr);
    EXPECT_EQ(snes_rewind_depth(), 20);
    EXPECT_EQ(snes_rewind_interval(), 3);
    // Depth and interval are overridden separately: the environment gives 8 here while the host's
    // 3 stays.
    configure(nullptr, "8", nullptr);
    EXPECT_EQ(snes_rewind_depth(), 8);
    EXPECT_EQ(snes_rewind_interval(), 3);
    // With PELLORY_REWIND unset, the host's switch decides, and opening must then be refused.
    snes_rewind_set_defaults(0, 0, 0);
    EXPECT_EQ(configure(nullptr, nullptr, nullptr), "");
    EXPECT_EQ(snes_rewind_enabled(), 0);
    EXPECT_EQ(snes_rewind_open(), 0);
}

TEST_F(Rewind, SnapshotsFollowTheIntervalAndTheFilmstripNeedsTwo) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    // At interval 3, five frames give one snapshot and the sixth gives the second. Twelve more
    // make 18 frames and six snapshots, of which a ring of depth 4 holds four.
    configure(nullptr, "4", "3");
    for (int i = 0; i < 5; i++) frame(0xFF112233u);
    EXPECT_EQ(snes_rewind_count(), 1) << "one snapshot on the third frame";
    EXPECT_EQ(snes_rewind_open(), 0) << "one snapshot does not open";
    // While closed, the call has to answer 0 before it writes through its output pointers, which
    // are null here.
    EXPECT_EQ(snes_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
    frame(0xFF112233u);
    EXPECT_EQ(snes_rewind_count(), 2);
    for (int i = 0; i < 12; i++) frame(0xFF112233u);
    EXPECT_EQ(snes_rewind_count(), 4) << "the ring holds its depth";

    // Netplay keeps its own history: no snapshots and no filmstrip.
    rtl_services_set_netplay([] { return true; });
    EXPECT_EQ(snes_rewind_open(), 0);
    // With the hook gone the same ring opens, so the refusal just above came from netplay and not
    // from a lack of snapshots.
    rtl_services_set_netplay(nullptr);
    ASSERT_EQ(snes_rewind_open(), 1);
    // Six frames are two full intervals, enough to show a snapshot being taken if the open
    // filmstrip did not hold them off.
    for (int i = 0; i < 6; i++) frame(0xFF112233u);
    EXPECT_EQ(snes_rewind_count(), 4) << "nothing is taken while the filmstrip is open";
    // A step returns the new age, where 0 is the newest snapshot and -1 moves towards older ones.
    // Four snapshots make 3 the greatest age.
    EXPECT_EQ(snes_rewind_step(-1), 1);
    EXPECT_EQ(snes_rewind_step(-1), 2);
    EXPECT_EQ(snes_rewind_step(-1), 3);
    EXPECT_EQ(snes_rewind_step(-1), 3) << "no further back than the oldest";
    // Age 3 at 3 frames per snapshot is 9 frames, or 0.15 s.
    EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 3 * 3 / 60.0f);
    EXPECT_EQ(snes_rewind_step(1), 2);
    snes_rewind_close();
    EXPECT_EQ(snes_rewind_is_open(), 0);
    EXPECT_EQ(snes_rewind_step(-1), 0);
    EXPECT_EQ(snes_rewind_count(), 4) << "closing keeps the ring";
}

TEST_F(Rewind, CardsShowTheNewestSnapshotsOnTheRightWithTheSelectedOneFramedInWhite) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    configure(nullptr, "8", "1");
    // The first snapshot has no picture: a null buffer and empty sizes are not pictures.
    snes_rewind_note_framebuffer(nullptr, 256, 224);
    std::vector<uint32_t> empty(16, 0xFF00FF00u);
    // The two sizes have their zero on different sides, so width and height are both tested.
    snes_rewind_note_framebuffer(empty.data(), 0, 224);
    snes_rewind_note_framebuffer(empty.data(), 4, 0);
    frame(0);
    frame(0xFF0000AAu);
    frame(0xFF00BB00u);
    ASSERT_EQ(snes_rewind_open(), 1);
    const uint32_t* px = strip();
    struct Card {
        int k;
        uint32_t picture;  // 0: not drawn
        bool selected;
    };
    // Card 5 holds age 0, so a card's age is 5 minus its index. Three snapshots fill cards 3 to 5
    // and leave 0 to 2 as bare background.
    const Card cards[] = {
        {0, 0, false},           {1, 0, false},
        {2, 0, false},           {3, NO_THUMB, false},  // age 2: the snapshot without a picture
        {4, 0xFF0000AAu, false},                        // age 1
        {5, 0xFF00BB00u, true},                         // age 0, selected
    };
    for (const Card& c : cards) {
        // Cards start 78 pixels apart: 72 of picture and a gap of 6. Card 5 starts at 402, its
        // picture ends at 473, and its edge lies at 401 and 474.
        const int x = 12 + 78 * c.k;
        if (!c.picture) {
            EXPECT_EQ(at(px, x + 30, 70), STRIP_BG) << "card " << c.k;
            EXPECT_EQ(at(px, x - 1, 41), STRIP_BG) << "card " << c.k;
            continue;
        }
        EXPECT_EQ(at(px, x + 30, 70), c.picture) << "card " << c.k;
        // The white frame is two pixels thick, one outside the picture and one on its outermost
        // pixels. The corner pixel therefore turns white on the selected card, while the pixel one
        // further in, tested next, keeps the picture's colour.
        EXPECT_EQ(at(px, x + 71, 104), c.selected ? WHITE : c.picture) << "card " << c.k << " inner corner";
        EXPECT_EQ(at(px, x + 1, 43), c.picture) << "card " << c.k;
        for (const auto& [ex, ey] : {std::pair{x - 1, 41}, std::pair{x + 72, 105}, std::pair{x + 30, 41}})
            EXPECT_EQ(at(px, ex, ey), c.selected ? WHITE : CARD_EDGE)
                << "card " << c.k << " edge " << ex << "," << ey;
    }
    // The timeline is full for the newest snapshot and shrinks to its left end for the oldest.
    EXPECT_EQ(at(px, 499, 31), 0xFFE0E0E0u);
    EXPECT_TRUE(label_at(px, "-0.0S"));
    snes_rewind_step(-1);
    snes_rewind_step(-1);
    px = strip();
    EXPECT_TRUE(label_at(px, "-0.0S")) << "2 frames at interval 1 are 0.03 s";
    EXPECT_EQ(at(px, 13, 31), 0xFFE0E0E0u);
    EXPECT_EQ(at(px, 14, 31), 0xFF303030u);
    // The cards stay in place and the frame moves: two steps back from card 5 lead to card 3,
    // whose edge is at x 245.
    EXPECT_EQ(at(px, 12 + 78 * 3 - 1, 41), WHITE) << "the oldest card is now framed";
    EXPECT_EQ(at(px, 12 + 78 * 5 - 1, 41), CARD_EDGE);
}

TEST_F(Rewind, TimeLabelsRoundToTenthsAndCarryIntoSeconds) {
    struct Case {
        const char* interval;
        int32_t age;
        const char* label;
    };
    // Rounding must come before the split into seconds and tenths. 59 frames are 9.83 tenths,
    // which round to 10 and must carry to give 1.0; rounding the tenths alone would leave a 10
    // after the point.
    const Case cases[] = {
        {"6", 0, "-0.0S"},  {"6", 9, "-0.9S"},  {"6", 10, "-1.0S"},
        {"6", 59, "-5.9S"}, {"1", 59, "-1.0S"},  // 0.983 s rounds up into the next second
        {"7", 5, "-0.6S"},                       // 0.583 s
        {"60", 3, "-3.0S"},
    };
    for (const Case& c : cases) {
        // No ROM is booted and no snapshot exists: the label follows from the age and the
        // configured interval alone.
        configure(nullptr, nullptr, c.interval);
        char label[32];
        snes_rewind_time_label(c.age, label, sizeof label);
        EXPECT_STREQ(label, c.label) << "interval " << c.interval << " age " << c.age;
    }
}

TEST_F(Rewind, CommittingResumesAtTheChosenSnapshotAndDropsTheNewerOnes) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    // Depth 12 leaves room for all ten snapshots, so the index in wram_at matches the snapshot's
    // order, and age 2 is index 9 - 2 = 7.
    configure(nullptr, "12", "1");
    std::vector<uint32_t> wram_at;
    for (int i = 0; i < 10; i++) {
        frame(0xFF000000u | static_cast<uint32_t>(i));
        wram_at.push_back(crc32_compute(g_ram, SNES_WRAM_SIZE));
    }
    ASSERT_EQ(snes_rewind_count(), 10);
    // Without this difference the checksum test after the commit would pass even if nothing had
    // been loaded.
    ASSERT_NE(wram_at[7], wram_at[9]) << "the ROM must change work RAM every frame";
    const uint64_t generation = RtlStateGeneration();
    ASSERT_EQ(snes_rewind_open(), 1);
    snes_rewind_step(-1);
    snes_rewind_step(-1);
    snes_rewind_commit();
    EXPECT_EQ(snes_rewind_is_open(), 0);
    // Indexes 0 to 7 remain; 8 and 9 belong to a future that the resumed game may not repeat.
    EXPECT_EQ(snes_rewind_count(), 8);
    EXPECT_EQ(snes_rewind_selected_age(), 0);
    EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), wram_at[7]);
    EXPECT_NE(RtlStateGeneration(), generation) << "a load the host notices";
    EXPECT_EQ(snes_rewind_commit_generation(), RtlStateGeneration()) << "as rewind's own";

    // The loaded snapshot is the newest: the next one follows it.
    frame(0xFF777777u);
    EXPECT_EQ(snes_rewind_count(), 9);
    ASSERT_EQ(snes_rewind_open(), 1);
    // Age 1 is the snapshot loaded before, still in the ring, so a second commit must come back to
    // the same work RAM and drop the new frame's snapshot again.
    snes_rewind_step(-1);
    snes_rewind_commit();
    EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), wram_at[7]);
    EXPECT_EQ(snes_rewind_count(), 8);

    // Committing while closed loads nothing.
    frame(0xFF777777u);
    const uint32_t now = crc32_compute(g_ram, SNES_WRAM_SIZE);
    snes_rewind_commit();
    EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), now);
    EXPECT_EQ(snes_rewind_count(), 9);
}

// A game whose extra state grows on demand: the beam driver's record with a padding block of
// s_extra_bytes after the driver's own extra.
const RtlGameInfo* s_driver = nullptr;
// Tests change this between frames, which makes later snapshots larger than earlier ones of the
// same game.
uint32_t s_extra_bytes = 0;
// The driver's part goes first, then the length, then the padding. growing_load_extra must read in
// this same order, or what follows in the stream is misread.
void growing_save_extra(SnapshotStream* stream) {
    if (s_driver->save_extra) s_driver->save_extra(stream);
    uint32_t n = s_extra_bytes;
    snapshot_stream_u32(stream, &n);
    std::vector<uint8_t> pad(n, 0xA5);
    snapshot_stream_bytes(stream, pad.data(), n);
}
void growing_load_extra(SnapshotStream* stream, uint32_t version) {
    if (s_driver->load_extra) s_driver->load_extra(stream, version);
    uint32_t n = 0;
    snapshot_stream_u32(stream, &n);
    // The length comes from the stream, so it is checked before it sizes a buffer. The test's 512
    // KiB lies below this limit of 1 MiB.
    if (n > (1u << 20)) {
        RtlStateStreamFail(stream);
        return;
    }
    std::vector<uint8_t> pad(n);
    snapshot_stream_bytes(stream, pad.data(), n);
}

TEST_F(Rewind, ASnapshotThatOutgrowsItsSlotIsSkippedAndTheRingGoesOn) {
    s_driver = snes_beam_frame_driver_game_info("rom test");
    // Static storage keeps the record alive after the test body ends, when TearDown still has a
    // machine booted from it. Both callbacks also need s_driver, so it is set before the boot.
    static RtlGameInfo game;
    game = *s_driver;
    game.save_extra = growing_save_extra;
    game.load_extra = growing_load_extra;
    s_extra_bytes = 0;
    ASSERT_TRUE(boot_image(pellory_test_read_file(pellory_test_rom_path("run_cpu_heavy")), true, &game));
    configure(nullptr, "6", "1");
    frame(0xFF010101u);
    frame(0xFF020202u);
    ASSERT_EQ(snes_rewind_count(), 2);
    // Taken right after the second frame, the last whose snapshot fits.
    const uint32_t wram_at_second = crc32_compute(g_ram, SNES_WRAM_SIZE);
    // Far past the margin of an eighth plus 4 KiB that each slot keeps.
    s_extra_bytes = 512 * 1024;
    frame(0xFF030303u);
    frame(0xFF040404u);
    EXPECT_EQ(snes_rewind_count(), 2) << "snapshots that do not fit are not kept";
    s_extra_bytes = 0;
    frame(0xFF050505u);
    EXPECT_EQ(snes_rewind_count(), 3);
    ASSERT_EQ(snes_rewind_open(), 1);
    // Ages count kept snapshots, not frames: age 0 is the fifth frame, and age 1 is the second,
    // because the third and fourth were skipped.
    snes_rewind_step(-1);
    snes_rewind_commit();
    EXPECT_EQ(crc32_compute(g_ram, SNES_WRAM_SIZE), wram_at_second) << "age 1 is the last snapshot that fit";
}

}  // namespace
