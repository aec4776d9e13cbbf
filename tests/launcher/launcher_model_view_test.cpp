// Guards the page switch, the restore of the host's defaults and the display, audio, rewind and
// system setting operations against silently changed user choices, host notifications sent twice
// or never, cycles that stick or leave their order, overflowing setters, labels that read past
// a host list, and operations that run although the host does not offer their feature.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_model_fixture.h"

namespace {

// ---- page switch --------------------------------------------------------------------------------

std::vector<std::pair<int, int>> g_view_calls;
// Appends each host callback to g_view_calls, so comparing the whole vector checks the number, the
// order and the arguments of the notifications at once. The list is global and outlives a case, so
// it has to be cleared before the next one runs.
void record_view_change(int active, int view) {
    g_view_calls.emplace_back(active, view);
}

// Views 3, 7, 8 and 9 count as netplay here. The first one entered sends (1, view), moves between
// them send nothing more, and only view 0 ends the active state with (0, 0). Pages such as 1, 2
// and 4 change the view without telling the host.
TEST(LauncherModelView, NetplayViewsNotifyTheHostOnceEachWay) {
    using Calls = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        bool netplay_on;
        std::vector<int> views;  // set in order
        Calls calls;
        // The view is checked separately from the calls, because a switch that sends nothing must
        // still take effect, as in the case where netplay is not offered and view 7 is reached in
        // silence.
        int final_view;
    };
    // Worked example: {3, 0, 8, 0} sends (1, 3) on entry and (0, 0) on return. The return re-arms
    // the notification, so 8 sends (1, 8) and the last 0 sends (0, 0) again. In {1, 0, 0} nothing
    // was active, so view 0 has nothing to end.
    const Case cases[] = {
        {"entering twice, then back", true, {3, 3, 0}, {{1, 3}, {0, 0}}, 0},
        {"between netplay views", true, {7, 8, 9, 3}, {{1, 7}}, 3},
        {"dashboard while inactive", true, {1, 0, 0}, {}, 0},
        {"again after returning", true, {3, 0, 8, 0}, {{1, 3}, {0, 0}, {1, 8}, {0, 0}}, 0},
        {"other pages keep it active", true, {3, 1, 2, 4}, {{1, 3}}, 4},
        {"netplay not offered", false, {3, 0, 7}, {}, 7},
        {"outside 0..9 ignored", true, {-1, 10, INT_MAX, INT_MIN}, {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = blank_model();
        m->netplay_on = c.netplay_on;
        m->view_changed = record_view_change;
        // The start page is neither the dashboard nor a netplay view. A rejected number such as 10
        // or INT_MIN therefore shows as an unchanged 5, which a start at 0 could not tell apart
        // from a fallback to the dashboard.
        m->view = 5;
        g_view_calls.clear();
        for (int v : c.views) launcher_model_set_view(m.get(), v);
        EXPECT_EQ(g_view_calls, c.calls);
        EXPECT_EQ(m->view, c.final_view);
    }

    // Without a host callback the switch still tracks the state and does not crash.
    auto m = blank_model();
    m->netplay_on = 1;
    launcher_model_set_view(m.get(), 3);
    // view_changed_sent is the latch behind the once-each-way rule. It goes up and down even with
    // no callback set, so the active state does not depend on the host listening.
    EXPECT_EQ(m->view_changed_sent, 1);
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(m->view_changed_sent, 0);
}

// The mark is dropped only by a real move away from view 3. Staying on 3 keeps it, leaving from 7
// does not concern it, and 3 to 12 keeps it because 12 is outside 0..9 and the switch is refused
// before anything changes.
TEST(LauncherModelView, LeavingTheNetplayPageClearsItsOpenedAtStartMark) {
    struct Case {
        int from, to;
        int kept;
    };
    const Case cases[] = {{3, 3, 1}, {3, 0, 0}, {3, 7, 0}, {7, 0, 1}, {3, 12, 1}};
    for (const Case& c : cases) {
        auto m = blank_model();
        m->view = c.from;
        m->netplay_opened_at_start = 1;
        launcher_model_set_view(m.get(), c.to);
        EXPECT_EQ(m->netplay_opened_at_start, c.kept) << c.from << " -> " << c.to;
    }
}

TEST(LauncherModelView, OpenConfigShowsTheControllerOfAPlayerWithinRange) {
    // The player index is clamped to 0..7 instead of being refused: 8 and 11 open the controller
    // page for player 7, and negative values open it for player 0.
    const std::pair<int, int> cases[] = {{0, 0}, {3, 3}, {7, 7}, {8, 7}, {11, 7}, {-1, 0}, {INT_MIN, 0}};
    for (auto [player, shown] : cases) {
        auto m = blank_model();
        launcher_model_open_config(m.get(), player);
        EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
        EXPECT_EQ(m->config_player, shown) << player;
    }
}

// ---- defaults -----------------------------------------------------------------------------------

TEST(LauncherModelView, RestoringDefaultsKeepsEveryRewindValueTheCyclesOffer) {
    // The first three fields are what the host supplies as defaults, the last three what must
    // stand in the settings after the restore.
    struct Case {
        int32_t depth, interval, run_ahead;
        int32_t want_depth, want_interval, want_run_ahead;
    };
    // Depth and interval survive only if their cycle offers them; anything else falls back to 50
    // and 15. The row 60/20/9 therefore becomes 50/15/4. Run-ahead is clamped to 0..4 instead, so
    // 9 gives 4 and -3 gives 0.
    const Case cases[] = {
        {200, 30, 2, 200, 30, 2},  // 30 frames is offered by the cycle and must survive
        {50, 1, 4, 50, 1, 4},     {150, 12, 0, 150, 12, 0},
        {60, 20, 9, 50, 15, 4},  // values the cycles do not offer, run-ahead above 4
        {0, 0, -3, 50, 15, 0},    {INT_MAX, INT_MIN, INT_MIN, 50, 15, 0},
    };
    for (const Case& c : cases) {
        auto m = blank_model();
        // The restore is refused without this flag, so it has to be set before the defaults mean
        // anything.
        m->has_default_settings = 1;
        m->default_settings.rewind_depth = c.depth;
        m->default_settings.rewind_interval = c.interval;
        m->default_settings.run_ahead = c.run_ahead;
        m->default_settings.volume = 70;
        std::strcpy(m->default_settings.shader_path, "crt.glslp");
        m->settings.volume = 10;
        // default_settings leaves renderer_id empty while the current settings hold a text.
        // Expecting "" afterwards proves that the block is replaced and not merged: an empty
        // default must overwrite a filled setting too.
        std::strcpy(m->settings.renderer_id, "vk");
        // The confirmation is raised by hand, so that the check after the restore shows the
        // restore itself closing it.
        m->restore_defaults_confirm = 1;

        launcher_model_restore_defaults(m.get());
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.interval));
        EXPECT_EQ(m->settings.rewind_depth, c.want_depth);
        EXPECT_EQ(m->settings.rewind_interval, c.want_interval);
        EXPECT_EQ(m->settings.run_ahead, c.want_run_ahead);
        // The whole block is replaced, texts included.
        EXPECT_EQ(m->settings.volume, 70);
        EXPECT_STREQ(m->settings.shader_path, "crt.glslp");
        EXPECT_STREQ(m->settings.renderer_id, "");
        EXPECT_EQ(m->restore_defaults_confirm, 0);
        // The labels show what was restored.
        EXPECT_EQ(std::string(launcher_model_rewind_interval_label(m.get())),
                  std::to_string(c.want_interval));
    }
}

TEST(LauncherModelView, RestoreDefaultsNeedsTheHostsDefaults) {
    auto m = blank_model();
    m->settings.volume = 33;
    // The defaults hold a different volume, but has_default_settings is still 0. If the flag were
    // ignored, 33 would turn into 70 in the check below.
    m->default_settings.volume = 70;
    EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_defaults_confirm, 0);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 33);

    m->has_default_settings = 1;
    EXPECT_TRUE(launcher_model_can_restore_defaults(m.get()));
    // Asking only raises the confirmation and cancelling only lowers it. The settings change in
    // launcher_model_restore_defaults alone, which is why the volume is still 33 at the end.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_defaults_confirm, 1);
    launcher_model_cancel_restore_defaults(m.get());
    EXPECT_EQ(m->restore_defaults_confirm, 0);
    EXPECT_EQ(m->settings.volume, 33);
}

// ---- cycles --------------------------------------------------------------------------------------

using Op = ModelOp;
using Field = SettingField;

// The last two numbers of a row are the value before one call and the value expected after it. The
// rows cover the step inside an order, the wrap at its end, and stored values that the order does
// not contain, which must still lead back into it.
TEST(LauncherModelView, CyclesStepTheirOrderAndPlaceOtherValues) {
    // Rewind depths from 1 to 600 move to the next larger offered value, or to 50 when there is
    // none: 60 gives 100 and 600 gives 50. Values outside that range, such as 0 or 601, first read
    // as the default 50 and so give 100. Intervals work alike with 1..60 and the default 15, so 20
    // gives 30, 60 gives 1, and 61 reads as 15 and gives 30.
    const SettingStep steps[] = {
        {"scale", launcher_model_cycle_scale, &LauncherSettings::window_scale, 5, 6},
        {"scale", launcher_model_cycle_scale, &LauncherSettings::window_scale, 6, 1},
        {"scale", launcher_model_cycle_scale, &LauncherSettings::window_scale, 0, 1},
        {"scale", launcher_model_cycle_scale, &LauncherSettings::window_scale, -7, 1},
        {"scale", launcher_model_cycle_scale, &LauncherSettings::window_scale, INT_MAX, 1},
        {"window", launcher_model_cycle_window_size, &LauncherSettings::window_width, 960, 1280},
        {"window", launcher_model_cycle_window_size, &LauncherSettings::window_width, 1920, 960},
        {"window", launcher_model_cycle_window_size, &LauncherSettings::window_width, 1024, 1280},
        {"freq", launcher_model_cycle_freq, &LauncherSettings::audio_freq, 22050, 32000},
        {"freq", launcher_model_cycle_freq, &LauncherSettings::audio_freq, 44100, 48000},
        {"freq", launcher_model_cycle_freq, &LauncherSettings::audio_freq, 48000, 32040},
        {"freq", launcher_model_cycle_freq, &LauncherSettings::audio_freq, 32040, 32000},
        {"fullscreen", launcher_model_cycle_fullscreen, &LauncherSettings::fullscreen, 0, 1},
        {"fullscreen", launcher_model_cycle_fullscreen, &LauncherSettings::fullscreen, 2, 0},
        {"fullscreen", launcher_model_cycle_fullscreen, &LauncherSettings::fullscreen, -3, 1},
        {"fullscreen", launcher_model_cycle_fullscreen, &LauncherSettings::fullscreen, 9, 0},
        {"toggle fullscreen", launcher_model_toggle_fullscreen, &LauncherSettings::fullscreen, 0, 1},
        {"toggle fullscreen", launcher_model_toggle_fullscreen, &LauncherSettings::fullscreen, 2, 0},
        {"spu", launcher_model_toggle_spu_hq, &LauncherSettings::spu_hq, 7, 0},
        {"skip fmv", launcher_model_toggle_skip_fmv, &LauncherSettings::skip_fmv, 0, 1},
        {"turbo", launcher_model_toggle_turbo_loads, &LauncherSettings::turbo_loads, 1, 0},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 50, 100},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 200, 50},
        // The host's own default of 60 steps to the next offered depth.
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 60, 100},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 1, 50},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 600, 50},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 0, 100},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherSettings::rewind_depth, 601, 100},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 15, 30},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 30, 1},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 2, 4},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 20, 30},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 60, 1},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, -1, 30},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherSettings::rewind_interval, 61, 30},
    };
    // The depth and interval cycles do nothing unless rewind is offered, so the gate is opened
    // here. The other operations in the table need no flag.
    expect_steps(steps, [](LauncherModel* m) { m->rewind_offered = 1; });
}

// Only the value of player 1 decides the step, and the result is written to both players. It moves
// to the next multiple of five, so 3 gives 5 and 47 gives 50. From 50 on it wraps to 0, and a
// negative value counts as 0 and gives 5.
TEST(LauncherModelView, TheDeadzoneCycleSetsBothPlayersInStepsOfFive) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 5}, {3, 5}, {47, 50}, {50, 0}, {99, 0}, {-8, 5}};
    for (auto [from, to] : cases) {
        auto m = blank_model();
        m->settings.deadzone_pct[0] = from;
        // The second player starts at a value that would step to 35 on its own. Expecting the
        // result of player 1 instead shows that it is copied and not stepped separately.
        m->settings.deadzone_pct[1] = 33;
        m->settings.deadzone_pct[2] = 33;
        launcher_model_cycle_deadzone_pct(m.get());
        EXPECT_EQ(m->settings.deadzone_pct[0], to) << from;
        EXPECT_EQ(m->settings.deadzone_pct[1], to) << from;
        EXPECT_EQ(m->settings.deadzone_pct[2], 33) << "only players 1 and 2";
    }
}

// ---- setters -------------------------------------------------------------------------------------

TEST(LauncherModelView, SettersClampEvenExtremeValues) {
    // The value column is a target for the set operations but an amount to add for the two delta
    // operations, volume and ws cells.
    struct Case {
        const char* name;
        void (*op)(LauncherModel*, int);
        Field field;
        int32_t start;
        int value;
        int32_t want;
    };
    // The sum of a delta must not wrap: 50 plus INT_MAX has to end at 100 and 50 plus INT_MIN at
    // 0, although both leave or approach the limits of int. Cells stay in 1..16, where a stored 0
    // stands for 8, so adding -1 gives 7. Vsync is the exception to clamping: it accepts only 1..3
    // and ignores anything else, so 0 and 4 both leave 2 in place.
    const Case cases[] = {
        {"scale", launcher_model_set_scale, &LauncherSettings::window_scale, 2, 4, 4},
        {"scale", launcher_model_set_scale, &LauncherSettings::window_scale, 2, -5, 1},
        {"scale", launcher_model_set_scale, &LauncherSettings::window_scale, 2, INT_MAX, 6},
        {"fullscreen", launcher_model_set_fullscreen, &LauncherSettings::fullscreen, 0, 7, 2},
        {"fullscreen", launcher_model_set_fullscreen, &LauncherSettings::fullscreen, 2, INT_MIN, 0},
        {"run ahead", launcher_model_set_run_ahead, &LauncherSettings::run_ahead, 0, 3, 3},
        {"run ahead", launcher_model_set_run_ahead, &LauncherSettings::run_ahead, 0, 99, 4},
        {"run ahead", launcher_model_set_run_ahead, &LauncherSettings::run_ahead, 2, -1, 0},
        {"volume", launcher_model_volume_delta, &LauncherSettings::volume, 50, 5, 55},
        {"volume", launcher_model_volume_delta, &LauncherSettings::volume, 50, INT_MAX, 100},
        {"volume", launcher_model_volume_delta, &LauncherSettings::volume, 50, INT_MIN, 0},
        {"volume", launcher_model_volume_delta, &LauncherSettings::volume, INT_MAX, 1, 100},
        {"ws cells", launcher_model_ws_cells_delta, &LauncherSettings::ws_cells, 0, 1, 9},  // 0 reads as 8
        {"ws cells", launcher_model_ws_cells_delta, &LauncherSettings::ws_cells, 0, -1, 7},
        {"ws cells", launcher_model_ws_cells_delta, &LauncherSettings::ws_cells, 16, INT_MAX, 16},
        {"ws cells", launcher_model_ws_cells_delta, &LauncherSettings::ws_cells, 3, -10, 1},
        {"ws cells", launcher_model_ws_cells_delta, &LauncherSettings::ws_cells, INT_MIN, INT_MIN, 1},
        {"vsync", launcher_model_set_vsync, &LauncherSettings::vsync_mode, 2, 3, 3},
        {"vsync", launcher_model_set_vsync, &LauncherSettings::vsync_mode, 2, 0, 2},
        {"vsync", launcher_model_set_vsync, &LauncherSettings::vsync_mode, 2, 4, 2},
    };
    // The model keeps only the address of the profile, so the profile is declared outside the loop
    // and outlives each model that points to it.
    LauncherSystemProfile profile{};
    profile.ws_cells_offered = 1;
    for (const Case& c : cases) {
        auto m = blank_model();
        // Run-ahead, vsync and the cells setting are gated. With a closed gate their rows would
        // keep the start value and say nothing about the range.
        m->run_ahead_offered = 1;
        m->vsync_offered = 1;
        m->profile = &profile;
        // The member pointer picks the setting, which lets one loop check setters of different
        // fields. The -> and . operators bind tighter than .*, so no parentheses are needed.
        m->settings.*c.field = c.start;
        c.op(m.get(), c.value);
        EXPECT_EQ(m->settings.*c.field, c.want) << c.name << " " << c.start << " with " << c.value;
    }
}

// ---- gates ---------------------------------------------------------------------------------------

TEST(LauncherModelView, OperationsOfAFeatureTheHostDoesNotOfferDoNothing) {
    using Gate = uint8_t LauncherModel::*;
    // gate is the offer flag that must be set for op to work, from is the stored value, and
    // when_offered is the result of one call with the gate open. With the gate closed, from must
    // remain.
    struct Case {
        const char* name;
        Op op;
        Gate gate;
        Field field;
        int32_t from, when_offered;
    };
    // Vsync runs through 1, 2, 3 and back to 1. A stored 0 counts as 1, so its next value is 2.
    // The toggle only knows on and off: from 2 it goes to 1, and from 3, the adaptive mode, it
    // goes to 2.
    const Case cases[] = {
        {"scaling filter", launcher_model_cycle_scaling_filter, &LauncherModel::sharp_filter_offered,
         &LauncherSettings::linear_filtering, 0, 1},
        {"affine", launcher_model_toggle_affine_filter, &LauncherModel::affine_filter_offered,
         &LauncherSettings::affine_filter, 0, 1},
        {"frame blend", launcher_model_toggle_frame_blend, &LauncherModel::frame_blend_offered,
         &LauncherSettings::frame_blend, 1, 0},
        {"widescreen", launcher_model_toggle_widescreen, &LauncherModel::widescreen_offered,
         &LauncherSettings::widescreen, 0, 1},
        {"adaptive", launcher_model_toggle_adaptive_view, &LauncherModel::adaptive_view_offered,
         &LauncherSettings::adaptive_view, 0, 1},
        {"cycle vsync", launcher_model_cycle_vsync, &LauncherModel::vsync_offered,
         &LauncherSettings::vsync_mode, 1, 2},
        {"cycle vsync", launcher_model_cycle_vsync, &LauncherModel::vsync_offered,
         &LauncherSettings::vsync_mode, 3, 1},
        {"cycle vsync", launcher_model_cycle_vsync, &LauncherModel::vsync_offered,
         &LauncherSettings::vsync_mode, 0, 2},
        {"toggle vsync", launcher_model_toggle_vsync, &LauncherModel::vsync_offered,
         &LauncherSettings::vsync_mode, 2, 1},
        {"toggle vsync", launcher_model_toggle_vsync, &LauncherModel::vsync_offered,
         &LauncherSettings::vsync_mode, 3, 2},
        {"rewind", launcher_model_toggle_rewind_enabled, &LauncherModel::rewind_offered,
         &LauncherSettings::rewind_enabled, 0, 1},
        {"depth", launcher_model_cycle_rewind_depth, &LauncherModel::rewind_offered,
         &LauncherSettings::rewind_depth, 150, 200},
        {"interval", launcher_model_cycle_rewind_interval, &LauncherModel::rewind_offered,
         &LauncherSettings::rewind_interval, 8, 12},
    };
    for (const Case& c : cases) {
        // Both gate states are run on purpose. The closed run alone would also pass for an
        // operation that never does anything, so the open run proves that the operation works.
        for (uint8_t offered : {0, 1}) {
            auto m = blank_model();
            // unique_ptr has no ->* operator, so the raw pointer is needed to apply the member
            // pointer.
            m.get()->*c.gate = offered;
            m->settings.*c.field = c.from;
            c.op(m.get());
            EXPECT_EQ(m->settings.*c.field, offered ? c.when_offered : c.from)
                << c.name << " offered " << +offered;
        }
    }

    // Run-ahead, vsync and widescreen cells have setters with the same gates.
    auto m = blank_model();
    // The arguments are valid ones that an open gate would accept, so a result of 0 can only come
    // from the closed gate.
    launcher_model_set_run_ahead(m.get(), 3);
    launcher_model_set_vsync(m.get(), 3);
    launcher_model_ws_cells_delta(m.get(), 2);  // no profile
    LauncherSystemProfile profile{};
    // The cells setter has two conditions, a profile and its ws_cells_offered flag. The call above
    // fails the first and the next one the second. If either were missed, 0 would read as 8 and
    // the setting would become 10.
    m->profile = &profile;  // a profile without the cells row
    launcher_model_ws_cells_delta(m.get(), 2);
    EXPECT_EQ(m->settings.run_ahead, 0);
    EXPECT_EQ(m->settings.vsync_mode, 0);
    EXPECT_EQ(m->settings.ws_cells, 0);
}

// ---- filters --------------------------------------------------------------------------------------

TEST(LauncherModelView, ScalingFilterCyclesNearestLinearSharpAndTheToggleLeavesSharp) {
    auto m = blank_model();
    m->sharp_filter_offered = 1;
    // The zeroed model starts at nearest, so the first cycle gives linear. The fourth entry
    // repeats the first to prove that the cycle closes and does not stop at nearest.
    const char* expected[] = {"Linear", "Sharp fractional", "Nearest", "Linear"};
    for (const char* want : expected) {
        launcher_model_cycle_scaling_filter(m.get());
        EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), want);
        // The mode is spread over two fields, of which at most one may be set. Nearest is the
        // state with both at 0, so each step has to clear the old field as well as set the new
        // one.
        EXPECT_FALSE(m->settings.linear_filtering && m->settings.scaling_filter) << "both filters on";
    }

    // Switching plain linear filtering on leaves the sharp filter.
    m->settings.linear_filtering = 0;
    m->settings.scaling_filter = 1;
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(m->settings.linear_filtering, 1);
    EXPECT_EQ(m->settings.scaling_filter, 0);
    // The second toggle only switches linear off. The sharp filter was cleared by the first one
    // and does not come back, so the result is nearest.
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(m->settings.linear_filtering, 0);

    // Without the sharp filter offered the toggle leaves its setting alone.
    m->sharp_filter_offered = 0;
    m->settings.scaling_filter = 1;
    // linear_filtering is 0 at this point, so this call switches it on, which is the same
    // direction that cleared scaling_filter further up. Only the closed offer makes the
    // difference.
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(m->settings.scaling_filter, 1);
}

// ---- view mode and aspect ------------------------------------------------------------------------

const char* const kHostAspects[] = {"4:3", "16:10", "16:9"};
// The count given with this list is 2, so index 1 is within range and still has no text. A range
// check alone does not protect a label from the null pointer.
const char* const kHostAspectsWithGap[] = {"4:3", nullptr};

// Describes where the aspects come from. A host list with a positive count is used first;
// otherwise the mask selects built-in ones, with bit 0 for 4:3, bit 1 for 16:9 and bit 2 for 21:9.
// With neither, the widescreen and adaptive switches are the remaining modes.
struct DisplayOffer {
    const char* const* aspects;
    int32_t aspect_count;
    int32_t mask;
    bool widescreen, adaptive;
};

// The list pointer is passed on and the texts are not copied, so the arrays must outlive the
// model. The two lists above are at namespace scope for that reason; the DisplayOffer itself is
// only read during the call and may be a temporary.
std::unique_ptr<LauncherModel> display_model(const DisplayOffer& o) {
    auto m = blank_model();
    m->aspect_labels = o.aspects;
    m->aspect_count = o.aspect_count;
    m->aspect_mask = o.mask;
    m->widescreen_offered = o.widescreen;
    m->adaptive_view_offered = o.adaptive;
    return m;
}

TEST(LauncherModelView, TheViewModeCycleVisitsEveryOfferedModeAndReturns) {
    struct Case {
        const char* name;
        DisplayOffer offer;
        std::vector<std::string> labels;  // after each cycle, from a zeroed block
    };
    // With three host aspects and adaptive, index 0 moves to 1 and 2, then to adaptive, then back
    // to 0. The fixed 16:9 mode takes part only when there are no aspects: with mask 0b001
    // widescreen is offered, yet the cycle stays on 4:3. A count of -2 makes the list count as
    // absent, which leads to the same fixed mode.
    const Case cases[] = {
        {"host list with adaptive",
         {kHostAspects, 3, 0, true, true},
         {"16:10", "16:9", "Adaptive", "4:3", "16:10"}},
        {"host list", {kHostAspects, 3, 0, true, false}, {"16:10", "16:9", "4:3"}},
        {"negative count ignores the list", {kHostAspects, -2, 0, true, false}, {"16:9 fixed", "Native"}},
        {"built-in 4:3 and 21:9 with adaptive",
         {nullptr, 0, 0b101, false, true},
         {"21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
        {"built-in 4:3 and 16:9", {nullptr, 0, 0b011, false, false}, {"16:9 (Widescreen)", "4:3 (Native)"}},
        {"built-in 4:3 only", {nullptr, 0, 0b001, true, false}, {"4:3 (Native)", "4:3 (Native)"}},
        {"no aspects", {nullptr, 0, 0, true, true}, {"16:9 fixed", "Adaptive", "Native", "16:9 fixed"}},
        {"no aspects, adaptive only", {nullptr, 0, 0, false, true}, {"Adaptive", "Native"}},
        {"nothing offered", {nullptr, 0, 0, false, false}, {"Native", "Native"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = display_model(c.offer);
        // The label has to be readable before the first cycle too, while the block is still
        // zeroed.
        EXPECT_STRNE(launcher_model_view_mode_label(m.get()), "");
        for (size_t i = 0; i < c.labels.size(); i++) {
            launcher_model_cycle_view_mode(m.get());
            EXPECT_EQ(launcher_model_view_mode_label(m.get()), c.labels[i]) << "cycle " << i + 1;
            // Widescreen and adaptive are never on together.
            EXPECT_FALSE(m->settings.widescreen && m->settings.adaptive_view);
        }
    }
}

TEST(LauncherModelView, ViewModeLeavesAdaptiveForTheFirstAspectAndReadsOutOfRangeIndicesClamped) {
    auto m = display_model({kHostAspects, 3, 0, false, true});
    m->settings.adaptive_view = 1;
    // The stored aspect is not the first one, so the check for 0 shows that leaving adaptive
    // restarts at the first aspect and does not return to the one used before.
    m->settings.display_aspect = 2;
    launcher_model_cycle_view_mode(m.get());
    EXPECT_EQ(m->settings.adaptive_view, 0);
    EXPECT_EQ(m->settings.display_aspect, 0);

    // An index past the end reads as the last entry, here 2, for the label and for the cycle
    // alike. The cycle therefore continues from 16:9 to adaptive.
    m->settings.display_aspect = 99;
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "16:9");
    launcher_model_cycle_view_mode(m.get());  // past the end: adaptive
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Adaptive");

    // A null entry of the host's list reads as the empty text.
    auto gap = display_model({kHostAspectsWithGap, 2, 0, false, false});
    gap->settings.display_aspect = 1;
    EXPECT_STREQ(launcher_model_view_mode_label(gap.get()), "");
    EXPECT_STREQ(launcher_model_aspect_label(gap.get()), "");
}

TEST(LauncherModelView, AspectCycleStepsOfferedAspectsOnly) {
    struct Case {
        const char* name;
        DisplayOffer offer;
        int32_t adaptive, fullscreen, from, to;
    };
    // The aspect is held only if adaptive view is offered, switched on and shown in fullscreen;
    // the next two rows each lift one of these conditions. For a host list the index is clamped
    // before the step, so -4 reads as 0 and gives 1, and INT_MAX reads as 2 and wraps to 0.
    // Built-in indices keep fixed places, so mask 0b101 goes from 0 straight to 2. Without any
    // aspects the setting is not touched, not even to bring 5 into range.
    const Case cases[] = {
        {"adaptive in fullscreen holds", {kHostAspects, 3, 0, false, true}, 1, 1, 1, 1},
        {"adaptive windowed steps", {kHostAspects, 3, 0, false, true}, 1, 0, 1, 2},
        {"adaptive not offered steps", {kHostAspects, 3, 0, false, false}, 1, 2, 1, 2},
        {"host list wraps", {kHostAspects, 3, 0, false, false}, 0, 0, 2, 0},
        {"host list negative", {kHostAspects, 3, 0, false, false}, 0, 0, -4, 1},
        {"host list huge", {kHostAspects, 3, 0, false, false}, 0, 0, INT_MAX, 0},
        {"4:3 only", {nullptr, 0, 0b001, false, false}, 0, 0, 0, 0},
        {"4:3 and 21:9", {nullptr, 0, 0b101, false, false}, 0, 0, 0, 2},
        {"4:3 and 21:9 wraps", {nullptr, 0, 0b101, false, false}, 0, 0, 2, 0},
        {"4:3 and 16:9", {nullptr, 0, 0b011, false, false}, 0, 0, 1, 0},
        {"all three", {nullptr, 0, 0b111, false, false}, 0, 0, 1, 2},
        {"built-in from negative", {nullptr, 0, 0b111, false, false}, 0, 0, -9, 1},
        {"no aspects", {nullptr, 0, 0, false, false}, 0, 0, 5, 5},
    };
    for (const Case& c : cases) {
        auto m = display_model(c.offer);
        m->settings.adaptive_view = c.adaptive;
        m->settings.fullscreen = c.fullscreen;
        m->settings.display_aspect = c.from;
        launcher_model_cycle_aspect(m.get());
        EXPECT_EQ(m->settings.display_aspect, c.to) << c.name;
    }
}

TEST(LauncherModelView, AspectLabelsAndOffers) {
    // The mask offers 16:9 alone, but the label does not look at it: it clamps the index to 0..2
    // and names that built-in aspect, offered or not.
    auto builtin = display_model({nullptr, 0, 0b010, false, false});
    const std::pair<int32_t, const char*> labels[] = {
        {-3, "4:3 (Native)"}, {1, "16:9 (Widescreen)"}, {2, "21:9 (Ultrawide)"}, {40, "21:9 (Ultrawide)"}};
    for (auto [aspect, text] : labels) {
        builtin->settings.display_aspect = aspect;
        EXPECT_STREQ(launcher_model_aspect_label(builtin.get()), text) << aspect;
    }
    auto host = display_model({kHostAspects, 3, 0, false, false});
    host->settings.display_aspect = -1;
    EXPECT_STREQ(launcher_model_aspect_label(host.get()), "4:3");

    // Choice 0 counts as offered although bit 0 of the mask 0b010 is clear, while 2 follows its
    // clear bit. Numbers outside 0..2 are never offered; unlike in the label, they are not
    // clamped.
    const std::pair<int, int> offers[] = {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {-1, 0}};
    for (auto [choice, offered] : offers)
        EXPECT_EQ(launcher_model_aspect_offered(builtin.get(), choice), offered) << choice;
}

// ---- labels --------------------------------------------------------------------------------------

TEST(LauncherModelView, WindowSizeLabelFollowsTheAspect) {
    struct Case {
        int32_t width, aspect;
        const char* text;
    };
    // The height is the width times the aspect's ratio, rounded down: 1280 x 9 / 21 is 548.57 and
    // shows as 548. A width of 0 or less reads as 960, and the aspect is clamped, so 7 counts as
    // 21:9 and -1 as 4:3. The bytes C3 97 are the multiplication sign in UTF-8; the space after
    // them also ends the hex escape, which would otherwise take in following hex digits.
    const Case cases[] = {
        {1280, 2, "1280 \xC3\x97 548"},
        {1920, 1, "1920 \xC3\x97 1080"},
        {960, 0, "960 \xC3\x97 720"},
        {1600, 7, "1600 \xC3\x97 685"},
        {0, 1, "960 \xC3\x97 540"},
        {-5, -1, "960 \xC3\x97 720"},
        {INT_MAX, 1, "2147483647 \xC3\x97 1207959551"},  // no overflow in width x 9
    };
    for (const Case& c : cases) {
        auto m = blank_model();
        m->settings.window_width = c.width;
        m->settings.display_aspect = c.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(m.get()), c.text);
    }
}

TEST(LauncherModelView, SettingLabels) {
    // Labels treat odd values in different ways. Fullscreen is clamped, vsync 0 reads as on, and 0
    // cells means the default 8 while -2 is clamped to 1. Depths within 1..600 and intervals
    // within 1..60 are shown as stored, even if no cycle offers them, so 60 and 20 appear
    // unchanged; outside those ranges the defaults 50 and 15 appear.
    const SettingLabel cases[] = {
        {launcher_model_fullscreen_label, &LauncherSettings::fullscreen, 1, "Borderless"},
        {launcher_model_fullscreen_label, &LauncherSettings::fullscreen, -4, "Off"},
        {launcher_model_fullscreen_label, &LauncherSettings::fullscreen, 8, "Exclusive"},
        {launcher_model_vsync_label, &LauncherSettings::vsync_mode, 1, "On"},
        {launcher_model_vsync_label, &LauncherSettings::vsync_mode, 2, "Off"},
        {launcher_model_vsync_label, &LauncherSettings::vsync_mode, 3, "Adaptive"},
        {launcher_model_vsync_label, &LauncherSettings::vsync_mode, 0, "On"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, 0, "8 cells"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, 12, "12 cells"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, 40, "16 cells"},
        {launcher_model_ws_cells_label, &LauncherSettings::ws_cells, -2, "1 cells"},
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 150, "150"},
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 60, "60"},  // the host's default
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 600, "600"},
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 0, "50"},
        {launcher_model_rewind_depth_label, &LauncherSettings::rewind_depth, 601, "50"},
        {launcher_model_rewind_interval_label, &LauncherSettings::rewind_interval, 30, "30"},
        {launcher_model_rewind_interval_label, &LauncherSettings::rewind_interval, 20, "20"},
        {launcher_model_rewind_interval_label, &LauncherSettings::rewind_interval, 61, "15"},
        {launcher_model_rewind_interval_label, &LauncherSettings::rewind_interval, INT_MIN, "15"},
    };
    expect_labels(cases);

    // The deadzone is an array element, which a pointer to member cannot address, so it is checked
    // apart from the table. The label reads the value of player 1 and clamps it to 0..50.
    auto m = blank_model();
    const std::pair<int32_t, const char*> deadzones[] = {{25, "25%"}, {77, "50%"}, {-1, "0%"}};
    for (auto [pct, text] : deadzones) {
        m->settings.deadzone_pct[0] = pct;
        EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), text);
    }
}

// ---- host lists ----------------------------------------------------------------------------------

TEST(LauncherModelView, LanguageAndLayoutListsCycleAndLabelWithinTheList) {
    const char* const names[] = {"English", nullptr, "Deutsch"};
    // Holds the operations and the member pointers of one host list, so that language and layout
    // run through the same checks. They differ only in the text shown when there is no list.
    struct List {
        const char* name;
        void (*cycle)(LauncherModel*);
        const char* (*label)(const LauncherModel*);
        Field index;
        const char* const* LauncherModel::*labels;
        int32_t LauncherModel::*count;
        const char* empty;  // label without a list
    };
    const List lists[] = {
        {"language", launcher_model_cycle_language, launcher_model_language_label,
         &LauncherSettings::language_index, &LauncherModel::language_labels, &LauncherModel::language_count,
         ""},
        {"layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label,
         &LauncherSettings::display_layout, &LauncherModel::display_layout_labels,
         &LauncherModel::display_layout_count, "Default"},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        auto m = blank_model();
        m.get()->*l.labels = names;
        m.get()->*l.count = 3;
        // The index starts at 0, so the first cycle lands on the null entry at index 1. That entry
        // is not skipped: it takes its turn with an empty text, then Deutsch follows and the third
        // cycle wraps to English.
        const std::vector<std::string> seen = {"", "Deutsch", "English"};  // a null entry reads as ""
        for (const std::string& want : seen) {
            l.cycle(m.get());
            EXPECT_EQ(l.label(m.get()), want);
        }
        // A negative index reads as 0, so the label shows the first entry and the cycle moves on
        // to 1.
        m->settings.*l.index = -4;
        EXPECT_STREQ(l.label(m.get()), "English");
        l.cycle(m.get());
        EXPECT_EQ(m->settings.*l.index, 1);
        // INT_MAX reads as the last index, 2, and wraps to 0. The clamp has to come before the
        // step, since adding 1 to the stored value would overflow.
        m->settings.*l.index = INT_MAX;
        EXPECT_STREQ(l.label(m.get()), "Deutsch");
        l.cycle(m.get());
        EXPECT_EQ(m->settings.*l.index, 0);

        // With a count of 0 or below there is nothing to step through. The stored index must
        // survive unchanged, so that a choice is not lost while the list is absent.
        for (int32_t count : {0, -3}) {
            m.get()->*l.count = count;
            m->settings.*l.index = 2;
            l.cycle(m.get());
            EXPECT_EQ(m->settings.*l.index, 2);
            EXPECT_STREQ(l.label(m.get()), l.empty);
        }
        // A positive count without a list pointer must also give the fallback text. Checking the
        // count alone would read through a null pointer.
        m.get()->*l.labels = nullptr;
        m.get()->*l.count = 3;
        EXPECT_STREQ(l.label(m.get()), l.empty);
    }
}

// ---- null model ----------------------------------------------------------------------------------

TEST(LauncherModelView, ANullModelIsIgnoredAndLabelsGiveTheirDefaults) {
    // These operations take only the model, so they share one function type and fit in an array. A
    // new operation of this kind has to be added by hand to be covered.
    const Op ops[] = {
        launcher_model_cancel_restore_defaults,
        launcher_model_request_restore_defaults,
        launcher_model_restore_defaults,
        launcher_model_cycle_scale,
        launcher_model_toggle_filter,
        launcher_model_cycle_scaling_filter,
        launcher_model_toggle_affine_filter,
        launcher_model_toggle_frame_blend,
        launcher_model_toggle_widescreen,
        launcher_model_toggle_adaptive_view,
        launcher_model_cycle_view_mode,
        launcher_model_cycle_aspect,
        launcher_model_cycle_display_layout,
        launcher_model_cycle_window_size,
        launcher_model_cycle_fullscreen,
        launcher_model_toggle_fullscreen,
        launcher_model_cycle_vsync,
        launcher_model_toggle_vsync,
        launcher_model_cycle_freq,
        launcher_model_toggle_spu_hq,
        launcher_model_cycle_language,
        launcher_model_cycle_deadzone_pct,
        launcher_model_toggle_rewind_enabled,
        launcher_model_cycle_rewind_depth,
        launcher_model_cycle_rewind_interval,
        launcher_model_toggle_skip_fmv,
        launcher_model_toggle_turbo_loads,
    };
    // There is no result to compare. The calls pass if they return without touching the null
    // model.
    for (Op op : ops) op(nullptr);
    // The remaining operations take a second argument and are called one by one. The values are
    // ordinary, so only the null model can be the reason for doing nothing.
    launcher_model_set_view(nullptr, 3);
    launcher_model_open_config(nullptr, 1);
    launcher_model_set_scale(nullptr, 2);
    launcher_model_set_run_ahead(nullptr, 2);
    launcher_model_set_fullscreen(nullptr, 1);
    launcher_model_set_vsync(nullptr, 1);
    launcher_model_volume_delta(nullptr, 1);
    launcher_model_ws_cells_delta(nullptr, 1);

    EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
    EXPECT_EQ(launcher_model_aspect_offered(nullptr, 0), 0);
    // These labels fall back to the text of their default setting, the same 50, 15 and on that
    // unusable stored values give in the label table.
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_rewind_depth_label(nullptr), "50");
    EXPECT_STREQ(launcher_model_rewind_interval_label(nullptr), "15");
    using Label = const char* (*)(const LauncherModel*);
    // This group returns an empty text instead of a default. Even then it must be a real string
    // and not a null pointer, because EXPECT_STREQ treats null and "" as different.
    for (Label label :
         {launcher_model_aspect_label, launcher_model_ws_cells_label, launcher_model_window_size_label,
          launcher_model_fullscreen_label, launcher_model_language_label, launcher_model_deadzone_pct_label})
        EXPECT_STREQ(label(nullptr), "");
}

}  // namespace
