// Guards the variant selector against a held button acting twice, a switching press leaking to
// the game, a profile or highlight that wraps wrongly or forgets the running one, a request
// recorded for a variant that cannot run, a selector shown from out-of-range work RAM, and
// drawing that changes with the width rule or writes outside the frame.
#include "content/variant_select.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/mesh_fixture.h"
#include "platform/platform_diag.h"
#include "runtime/common_rtl.h"
#include "test_support.h"

namespace {

constexpr uint32_t B = 0x001, Y = 0x002, SELECT = 0x004, START = 0x008, UP = 0x010, DOWN = 0x020,
                   LEFT = 0x040, RIGHT = 0x080, A = 0x100, L = 0x400, R = 0x800;
constexpr uint32_t WATCHED = 0x1F00;
constexpr uint8_t SHOW = 7;

// Group "main": a (order 0, running), then c-hack (order 5, declared, not ready) registered
// before b (order 5); z sits in a group of its own.
class SelectorTest : public ::testing::Test {
   protected:
    void SetUp() override {
        snes_variant_registry_reset();
        snes_variant_selector_reset();
        dir = pellory_test_temp_dir("selector");
        RtlSetSaveRoot(dir.c_str());
        wram.assign(0x20000, 0);
        snes_variant_register_builtin("a", "Alpha", "", "main", 0, 1, WATCHED, SHOW);
        SnesVariant c = {};
        std::snprintf(c.id, sizeof c.id, "c-hack");
        std::snprintf(c.display_name, sizeof c.display_name, "Cee hack");
        std::snprintf(c.selector_group, sizeof c.selector_group, "main");
        c.selector_order = 5;
        SnesVariant* stored = snes_variant_register_declared(&c);
        std::snprintf(stored->status, sizeof stored->status, "enable it in Mods");
        snes_variant_register_builtin("b", "Bravo", "", "main", 5, 0, 0, 0);
        snes_variant_register_builtin("z", "", "", "other", 0, 0, 0, 0);
        const uint8_t rom[4] = {};
        uint8_t* image = nullptr;
        uint64_t length = 0;
        int owned = 0;
        char message[160];
        PlatformDiagCapture quiet;
        ASSERT_EQ(
            snes_variant_prepare("a", 2, rom, sizeof rom, &image, &length, &owned, message, sizeof message),
            1)
            << message;
        RtlSetSaveRoot(dir.c_str());
        ASSERT_EQ(snes_variant_selector_sync(), 2);
    }
    void TearDown() override {
        snes_variant_selector_reset();
        snes_variant_registry_reset();
        RtlSetSaveRoot(nullptr);
        RtlRegisterGame(nullptr);
        snes_generic_frame_driver_set_boot_policy(nullptr);
    }
    std::string dir;
    std::vector<uint8_t> wram;
};

TEST_F(SelectorTest, InputFilterBrowsesTakesButtonsAndRecordsOnlyRunnableChoices) {
    struct Step {
        const char* what;
        uint32_t pad;
        uint8_t byte;
        uint32_t game;  // what the game sees
        int visible;
        int highlight;
        int profile;
    };
    // Display order: a, c-hack, b.
    const std::vector<Step> steps = {
        {"hidden: everything passes, high bits too", 0x1000 | A | RIGHT, 0, 0x1000 | A | RIGHT, 0, 0, 2},
        {"released", 0, SHOW, 0, 1, 0, 2},
        {"on the running variant A Start Up Down reach the game", A | START | UP | DOWN, SHOW,
         A | START | UP | DOWN, 1, 0, 2},
        {"released", 0, SHOW, 0, 1, 0, 2},
        {"right leaves the running variant: profile 1, browsing mask", RIGHT | SELECT | L | R | 0x2000, SHOW,
         SELECT | L | R | 0x2000, 1, 1, 1},
        {"right held moves nothing", RIGHT, SHOW, 0, 1, 1, 1},
        {"not ready: A records nothing", RIGHT | A, SHOW, 0, 1, 1, 1},
        {"released", 0, SHOW, 0, 1, 1, 1},
        {"right again", RIGHT, SHOW, 0, 1, 2, 1},
        {"up on profile 1 wraps to 3", UP, SHOW, 0, 1, 2, 3},
        {"released", 0, SHOW, 0, 1, 2, 3},
        {"down on profile 3 wraps to 1", DOWN, SHOW, 0, 1, 2, 1},
        {"released", 0, SHOW, 0, 1, 2, 1},
        {"down", DOWN, SHOW, 0, 1, 2, 2},
        {"released", 0, SHOW, 0, 1, 2, 2},
        {"start confirms", START, SHOW, 0, 1, 2, 2},
        {"back returns to the running variant and its profile", START | B, SHOW, 0, 1, 0, 2},
        {"confirm and back stay taken while held", START | B | Y, SHOW, Y, 1, 0, 2},
        {"released", 0, SHOW, 0, 1, 0, 2},
        {"left from the running variant wraps to the last", LEFT, SHOW, 0, 1, 2, 1},
        {"byte changes: hidden, highlight home, left still taken", LEFT | A, 0, A, 0, 0, 1},
        {"released", 0, 0, 0, 0, 0, 1},
        {"a new press reaches the game", LEFT, 0, LEFT, 0, 0, 1},
    };
    // The profile column is the one the selector offers, not the running one.
    for (const Step& st : steps) {
        wram[WATCHED] = st.byte;
        EXPECT_EQ(snes_variant_selector_filter_input(st.pad, wram.data()), st.game) << st.what;
        EXPECT_EQ(snes_variant_selector_visible(), st.visible) << st.what;
        EXPECT_EQ(snes_variant_selector_highlight_index(), st.highlight) << st.what;
        EXPECT_EQ(snes_variant_selector_highlight_profile(), st.profile) << st.what;
    }
    SnesVariant* chosen = nullptr;
    int profile = 0;
    ASSERT_EQ(snes_variant_selector_take_switch(&chosen, &profile), 1);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen->id, "b");
    EXPECT_EQ(profile, 2);
    EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0) << "handed over once";

    // Sync drops a waiting request and puts the highlight home.
    wram[WATCHED] = SHOW;
    snes_variant_selector_filter_input(RIGHT, wram.data());
    snes_variant_selector_filter_input(0, wram.data());
    snes_variant_selector_filter_input(RIGHT, wram.data());
    snes_variant_selector_filter_input(A, wram.data());
    EXPECT_EQ(snes_variant_selector_sync(), 2);
    EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
    EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
}

TEST_F(SelectorTest, StaysHiddenWithoutItsByteOrWithAnOffsetPastWorkRam) {
    wram[WATCHED] = SHOW;
    EXPECT_EQ(snes_variant_selector_filter_input(RIGHT, nullptr), RIGHT);
    EXPECT_EQ(snes_variant_selector_visible(), 0);
    snes_variant_at(0)->selector_on = 0;
    EXPECT_EQ(snes_variant_selector_filter_input(0, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_visible(), 0);
    snes_variant_at(0)->selector_on = 1;
    // One byte past work RAM holds the value; it is never read.
    std::vector<uint8_t> larger(0x20001, 0);
    larger[0x20000] = SHOW;
    snes_variant_at(0)->selector_wram_offset = 0x20000;
    EXPECT_EQ(snes_variant_selector_filter_input(RIGHT, larger.data()), RIGHT);
    EXPECT_EQ(snes_variant_selector_visible(), 0);
    snes_variant_at(0)->selector_wram_offset = 0x1FFFF;
    larger[0x1FFFF] = SHOW;
    snes_variant_selector_filter_input(0, larger.data());
    EXPECT_EQ(snes_variant_selector_visible(), 1);
}

std::vector<uint32_t> draw(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF203040u);
    snes_variant_selector_draw(pixels.data(), width * 4, width, height);
    return pixels;
}

TEST_F(SelectorTest, DrawingMatchesItsPicturesAndScalesFrom512) {
    const std::vector<uint32_t> untouched(256 * 64, 0xFF203040u);
    EXPECT_EQ(draw(256, 64), untouched) << "hidden draws nothing";

    wram[WATCHED] = SHOW;
    // 16 calls puts the blink clock in its "on" half: the arrows show on the running variant.
    for (int i = 0; i < 16; i++) snes_variant_selector_filter_input(0, wram.data());
    ASSERT_EQ(snes_variant_selector_visible(), 1);
    mesh_expect_golden("selector_running_256", draw(256, 64), 256, 64);
    std::vector<uint32_t> pixels(256 * 64, 0xFF203040u);
    snes_variant_selector_draw(nullptr, 256 * 4, 256, 64);
    snes_variant_selector_draw(pixels.data(), 256 * 4, 0, 64);
    snes_variant_selector_draw(pixels.data(), 256 * 4, 256, -1);
    EXPECT_EQ(pixels, untouched);

    snes_variant_selector_filter_input(RIGHT, wram.data());  // c-hack, not ready
    mesh_expect_golden("selector_not_ready_511", draw(511, 64), 511, 64);
    snes_variant_selector_filter_input(0, wram.data());
    snes_variant_selector_filter_input(RIGHT, wram.data());  // b
    mesh_expect_golden("selector_ready_512", draw(512, 64), 512, 64);

    // A frame shorter than the overlay is clipped, never overrun: the guard rows stay.
    std::vector<uint32_t> shallow(512 * 20, 0xFF203040u);
    shallow.resize(512 * 40, 0x12345678u);
    snes_variant_selector_draw(shallow.data(), 512 * 4, 512, 20);
    for (size_t i = 512 * 20; i < shallow.size(); i++) ASSERT_EQ(shallow[i], 0x12345678u) << i;
}

}  // namespace
