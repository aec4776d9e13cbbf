// Guards the plugin registry and its callback lists against rebinding a plugin id, accepting
// ids the id rule refuses, calling a callback twice or a filter after one swallowed the write,
// walking a list that grows under the walk, and hooks that do not reach the running console.
#include "mods/mod_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/rtl_services.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection.h"
#include "mods/mod_validation.h"
#include "runtime/rom_run_fixture.h"

namespace {

// These tests register plain functions through the C entry points and judge the outcome by
// registry lookups, list sizes and call counters. The callback lists and counters are shared by
// the whole process, so the fixtures empty the lists before and after a test and zero the counters
// they rely on. The last fixture takes the full path: it registers a plugin, validates a runtime
// whose package feature names that plugin, runs the resulting activate function to fill the lists,
// then boots a ROM. Frame counts, a work RAM byte and the audio peak then show whether the
// callbacks took effect.
void activate_a() {}
void activate_b() {}

TEST(ModRegistry, APluginIdStaysBoundToItsFirstFunction) {
    EXPECT_EQ(snes_mod_register_activation_plugin("reg.bound", activate_a), 1);
    EXPECT_EQ(snes_mod_register_activation_plugin("reg.bound", activate_a), 1);
    EXPECT_EQ(snes_mod_register_activation_plugin("reg.bound", activate_b), 0);
    ASSERT_NE(Pellory::find_plugin("reg.bound"), nullptr);
    EXPECT_EQ(Pellory::find_plugin("reg.bound")->activate, activate_a);
    EXPECT_FALSE(Pellory::find_plugin("reg.bound")->presentation);

    // Presentation: refused for an id bound elsewhere, kept once set.
    EXPECT_EQ(snes_mod_register_presentation_plugin("reg.bound", activate_b), 0);
    EXPECT_FALSE(Pellory::find_plugin("reg.bound")->presentation);
    EXPECT_EQ(snes_mod_register_presentation_plugin("reg.bound", activate_a), 1);
    // Registering again as an activation plugin succeeds but must leave the presentation flag set.
    EXPECT_EQ(snes_mod_register_activation_plugin("reg.bound", activate_a), 1);
    EXPECT_TRUE(Pellory::find_plugin("reg.bound")->presentation);

    // Tests both sides of the length limit: 97 characters are refused, while substr(1) below
    // leaves 96, which are accepted.
    const std::string too_long(97, 'a');
    for (const char* id : {".reg", "reg.", "Reg", "reg id", "", too_long.c_str()}) {
        EXPECT_EQ(snes_mod_register_activation_plugin(id, activate_a), 0) << id;
        EXPECT_EQ(snes_mod_register_presentation_plugin(id, activate_a), 0) << id;
        EXPECT_EQ(Pellory::find_plugin(id), nullptr) << id;
    }
    EXPECT_EQ(snes_mod_register_activation_plugin(too_long.substr(1).c_str(), activate_a), 1);
    EXPECT_EQ(snes_mod_register_activation_plugin(nullptr, activate_a), 0);
    // The id itself has an acceptable form, so the refusal comes from the null function, and the
    // lookup below shows that no entry was left behind.
    EXPECT_EQ(snes_mod_register_activation_plugin("reg.null", nullptr), 0);
    EXPECT_EQ(snes_mod_register_presentation_plugin("reg.null", nullptr), 0);
    EXPECT_EQ(Pellory::find_plugin("reg.null"), nullptr);
}

// Slot 0 counts frame_zero and the appended callbacks, slot 1 filter_one, and slot 2 either
// filter_two or grows_the_list, which are not used in the same test.
int s_calls[3];
int s_last_port;
void frame_zero() {
    s_calls[0]++;
}
int filter_one(uint16_t port, uint8_t) {
    s_calls[1]++;
    s_last_port = port;
    return 1;
}
int filter_two(uint16_t, uint8_t) {
    s_calls[2]++;
    return 1;
}

// Appends 32 distinct callbacks, enough to move the list's storage during the walk.
template <int N>
void appended() {
    s_calls[0]++;
}
// Each N instantiates a separate function with its own address, so duplicate detection keeps all
// 32.
template <int... N>
void append_all(std::integer_sequence<int, N...>) {
    (snes_mod_register_frame_callback(appended<N>), ...);
}
void grows_the_list() {
    s_calls[2]++;
    append_all(std::make_integer_sequence<int, 32>());
}

class ModCallbackLists : public ::testing::Test {
   protected:
    void SetUp() override {
        Pellory::clear_activation_callbacks();
        s_calls[0] = s_calls[1] = s_calls[2] = 0;
    }
    void TearDown() override { Pellory::clear_activation_callbacks(); }
};

TEST_F(ModCallbackLists, EachListHoldsAFunctionOnceAndTheFirstSwallowingFilterEndsTheWalk) {
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
    EXPECT_EQ(snes_mod_register_frame_callback(nullptr), 0);
    EXPECT_EQ(snes_mod_register_reset_callback(nullptr), 0);
    EXPECT_EQ(snes_mod_register_apu_write_callback(nullptr), 0);
    EXPECT_EQ(snes_mod_register_frame_callback(frame_zero), 1);
    // A repeated registration still reports success; the single call counted after the tick shows
    // that no second entry was made.
    EXPECT_EQ(snes_mod_register_frame_callback(frame_zero), 1);
    // The reset list only grows, so other tests of this process may have filled it already.
    const size_t resets = Pellory::plugin_registry().reset_callbacks.size();
    EXPECT_EQ(snes_mod_register_reset_callback(frame_zero), 1);
    EXPECT_EQ(snes_mod_register_reset_callback(frame_zero), 1);
    EXPECT_EQ(Pellory::plugin_registry().reset_callbacks.size(), resets + 1);
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(s_calls[0], 1);

    EXPECT_EQ(snes_mod_register_apu_write_callback(filter_one), 1);
    EXPECT_EQ(snes_mod_register_apu_write_callback(filter_two), 1);
    // Registering filter_one again must not move it behind filter_two, or the zero count for
    // filter_two below would fail.
    EXPECT_EQ(snes_mod_register_apu_write_callback(filter_one), 1);
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x217F, 0x55), 1);
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0x55), 1);
    EXPECT_EQ(s_calls[1], 2);
    EXPECT_EQ(s_calls[2], 0);
    EXPECT_EQ(s_last_port, 0x2141);

    Pellory::clear_activation_callbacks();
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(s_calls[0], 1);
}

TEST_F(ModCallbackLists, CallbacksAddedDuringAWalkFirstRunOnTheNext) {
    // The growing callback goes first, so the list changes while frame_zero is still waiting to be
    // visited.
    ASSERT_EQ(snes_mod_register_frame_callback(grows_the_list), 1);
    ASSERT_EQ(snes_mod_register_frame_callback(frame_zero), 1);
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(s_calls[2], 1);
    EXPECT_EQ(s_calls[0], 1) << "frame_zero only";
    EXPECT_EQ(Pellory::plugin_registry().frame_callbacks.size(), 34u);
    snes_mod_runtime_frame_tick_c();
    // One frame_zero call from the first tick, one from the second, and 32 from the callbacks
    // appended during the first: 34 in total.
    EXPECT_EQ(s_calls[0], 1 + 1 + 32);
    EXPECT_EQ(Pellory::plugin_registry().frame_callbacks.size(), 34u) << "no function is listed twice";
}

// A plugin compiled into this test program: it counts the frames it sees and, when asked,
// swallows every write to the APU ports.
int s_frames;
// SetUp does not reset this, so each test sets it before booting.
bool s_mute;
int plugin_count_frames_filter(uint16_t, uint8_t) {
    return s_mute ? 1 : 0;
}
void plugin_count_frames_tick() {
    s_frames++;
}
void plugin_count_frames_activate() {
    snes_mod_register_frame_callback(plugin_count_frames_tick);
    snes_mod_register_apu_write_callback(plugin_count_frames_filter);
}

class ModPluginOnARunningRom : public RomRun {
   protected:
    void SetUp() override {
        Pellory::clear_activation_callbacks();
        snes_mod_runtime_install_core_hooks();  // the core walks the plugins' lists from here on
        s_frames = 0;
        // This runs for each test in the fixture, and it keeps returning 1 because the id is
        // offered with the same function again.
        ASSERT_EQ(snes_mod_register_activation_plugin("test.count-frames", plugin_count_frames_activate), 1);
        // The plugin reaches the console the way a package's enabled feature brings it there.
        Pellory::Runtime runtime;
        runtime.game_id = "game";
        runtime.rom_sha256 = mod_fixture::kRomSha;
        mod_fixture::install(
            runtime, mod_fixture::package("counter", "1",
                                          {mod_fixture::feature("count", {"test.count-frames"}, true)}));
        const Pellory::Validation v = Pellory::validate(runtime);
        ASSERT_TRUE(v.ok);
        ASSERT_EQ(v.plugins.size(), 1u);
        v.plugins[0].activate();
    }
    void TearDown() override {
        RomRun::TearDown();
        rtl_services_set_mod_runtime(nullptr, nullptr, nullptr);
        Pellory::clear_activation_callbacks();
    }

    // Widening to int first matters because the magnitude of -32768 does not fit in int16_t. The
    // result is 0 when there are no samples.
    int peak() const {
        int peak = 0;
        for (int16_t s : audio) peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    }
};

TEST_F(ModPluginOnARunningRom, FrameCallbackSeesEveryRealFrame) {
    s_mute = false;
    ASSERT_TRUE(boot("run_spc_tone"));
    run(5);
    EXPECT_EQ(s_frames, 5);
    RtlSetSpeculativeFrame(1);
    run(2);
    // The flag must be cleared here, or the final frame would not be counted: 5 real frames, 2
    // speculative ones ignored, then 1 more makes 6.
    RtlSetSpeculativeFrame(0);
    EXPECT_EQ(s_frames, 5) << "speculative frames are not ticked";
    run(1);
    EXPECT_EQ(s_frames, 6);
}

TEST_F(ModPluginOnARunningRom, SwallowedPortWritesSilenceTheTone) {
    s_mute = true;
    ASSERT_TRUE(boot("run_spc_tone"));
    run(30);
    EXPECT_NE(wram(0x1F), 0xA5) << "the sound program never arrived";
    EXPECT_EQ(peak(), 0);
    // Swallowing port writes does not hold back the frame callbacks.
    EXPECT_EQ(s_frames, 30);
}

// Counterpart to the muted test: the ROM and the 30 frames are the same and only s_mute differs,
// so the silence there can be put down to the filter.
TEST_F(ModPluginOnARunningRom, PortWritesLetThroughPlayTheTone) {
    s_mute = false;
    ASSERT_TRUE(boot("run_spc_tone"));
    run(30);
    EXPECT_EQ(wram(0x1F), 0xA5);
    EXPECT_GT(peak(), 12000);
}

}  // namespace
