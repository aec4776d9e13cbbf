// Guards the renderer, quality and image setting operations against a renderer choice that loses
// its identity when the host's list changes, indices that run past a host list, a shader preset
// chosen on a renderer that cannot run it, a hand-changed preset still shown by its name, and
// cycles that stick or leave their order.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_model_fixture.h"

namespace {

// The order matters: the tests expect gl at index 0, vk at 1 and sw at 2. No label table here
// lists the same entries in the same order except kIdLabels, which runs parallel to this one.
const char* const kIds[] = {"gl", "vk", "sw"};
const char* const kIdLabels[] = {"OpenGL 3.3", "", nullptr};  // the last two fall back to their ids
// The OpenGL entry sits last, so a fallback that searches for it ends at 2 and cannot be mistaken
// for a plain reset to 0.
const char* const kLabels[] = {"Software", "Direct", "OpenGL (fast)"};
// The null entry has to be stepped over when the labels are searched, and it reads as an empty
// label when shown.
const char* const kLabelsWithoutGl[] = {"Software", nullptr};

// A 100-character id: longer than the 63 characters the settings block keeps.
const std::string kLongId = std::string(100, 'r');
// This table borrows the buffer of kLongId. It has to stay below it: both are set up in order of
// definition, and c_str() on a string not yet constructed would be undefined.
const char* const kLongIds[] = {"gl", kLongId.c_str()};

// The list a host hands over. Three shapes matter in the tables below: ids given (labels
// optional), labels only, and neither, where the renderer index becomes a plain 0 or 1.
struct Renderers {
    const char* const* ids;
    const char* const* labels;
    int32_t count;
};

// Builds a model that offers a renderer choice from the given list. Only the pointers are copied
// out of r, so r itself may be a temporary, but the arrays behind it have to outlive the model.
// The count is passed on unchecked, which lets the tables feed in 0 and negative counts.
std::unique_ptr<LauncherModel> renderer_model(const Renderers& r) {
    auto m = blank_model();
    m->renderer_offered = 1;
    m->renderer_ids = r.ids;
    m->renderer_labels = r.labels;
    m->renderer_count = r.count;
    return m;
}

// ---- renderer choice -------------------------------------------------------------------------

TEST(LauncherModelVideo, StoredRendererIsFoundAgainByItsId) {
    // index and stored_id are the settings as loaded, before the list is applied; the want fields
    // are what they should hold afterwards.
    struct Case {
        const char* name;
        Renderers list;
        int32_t index;
        std::string stored_id;
        int32_t want_index;
        std::string want_id;
    };
    // With ids the stored id decides and the index is ignored: index 0 with "vk" becomes 1. An id
    // that is empty, unlisted or past the count selects entry 0 and takes over its id; a list with
    // no entries gives 0 and an empty id. The 63-character id still has to match the 100-character
    // entry, so the comparison must allow for the cut. Without ids the stored id stays as it is
    // and only the index is repaired: 7 or -1 of three goes to the OpenGL label at 2, or to 0 if
    // there is none.
    const Case cases[] = {
        {"id found at another index", {kIds, nullptr, 3}, 0, "vk", 1, "vk"},
        {"id no longer listed", {kIds, nullptr, 3}, 2, "dx", 0, "gl"},
        {"empty id", {kIds, nullptr, 3}, 2, "", 0, "gl"},
        {"id beyond the count", {kIds, nullptr, 2}, 2, "sw", 0, "gl"},
        {"empty id list", {kIds, nullptr, 0}, 2, "vk", 0, ""},
        {"negative count", {kIds, nullptr, -5}, 1, "vk", 0, ""},
        {"long id kept cut", {kLongIds, nullptr, 2}, 0, kLongId.substr(0, 63), 1, kLongId.substr(0, 63)},
        {"labels: valid index kept", {nullptr, kLabels, 3}, 1, "x", 1, "x"},
        {"labels: first OpenGL", {nullptr, kLabels, 3}, 7, "x", 2, "x"},
        {"labels: negative index", {nullptr, kLabels, 3}, -1, "x", 2, "x"},
        {"labels: no OpenGL", {nullptr, kLabelsWithoutGl, 2}, 5, "x", 0, "x"},
        {"no lists: non-zero is 1", {nullptr, nullptr, 0}, 5, "x", 1, "x"},
        {"no lists: 0 stays", {nullptr, nullptr, 0}, 0, "x", 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = renderer_model(c.list);
        m->settings.renderer_index = c.index;
        // Unbounded copy into a fixed array: the longest id in the table is already cut to 63
        // characters, which leaves room for the terminator. A longer row would overrun the field.
        std::strcpy(m->settings.renderer_id, c.stored_id.c_str());
        launcher_model_apply_renderer_settings(m.get());
        EXPECT_EQ(m->settings.renderer_index, c.want_index);
        // want_id is a std::string, so this compares text; against a plain char pointer EXPECT_EQ
        // would compare addresses.
        EXPECT_EQ(m->settings.renderer_id, c.want_id);
    }

    // Not offered: nothing is touched.
    auto m = renderer_model({kIds, nullptr, 3});
    m->renderer_offered = 0;
    // Index 2 with the unlisted id "dx" would turn into 0 and "gl" if the list were applied, so
    // finding both unchanged shows that the call left early.
    m->settings.renderer_index = 2;
    std::strcpy(m->settings.renderer_id, "dx");
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer_index, 2);
    EXPECT_STREQ(m->settings.renderer_id, "dx");
}

TEST(LauncherModelVideo, SetRendererStaysInTheListAndStoresTheId) {
    // A null want_id stands for the long id cut to 63 characters, which cannot be written as a
    // literal in the table.
    struct Case {
        const char* name;
        Renderers list;
        int index;
        int32_t want_index;
        const char* want_id;
    };
    // A listed choice is clamped: 9 of three gives 2, and -1 gives 0. With ids the entry's id is
    // stored along with the index; with labels only the old id is emptied, since it no longer
    // describes the choice. An id list with no entries changes nothing, so the starting 4 and
    // "old" remain. A label list with no entries acts like no list at all, where any non-zero
    // index becomes 1.
    const Case cases[] = {
        {"ids: 9 of three", {kIds, nullptr, 3}, 9, 2, "sw"},
        {"ids: negative", {kIds, nullptr, 3}, -1, 0, "gl"},
        {"ids: in range", {kIds, nullptr, 3}, 1, 1, "vk"},
        {"ids: empty list", {kIds, nullptr, 0}, 1, 4, "old"},
        {"ids: long id cut", {kLongIds, nullptr, 2}, 1, 1, nullptr},
        {"labels: past the end", {nullptr, kLabels, 3}, 9, 2, ""},
        {"labels: negative", {nullptr, kLabels, 3}, INT_MIN, 0, ""},
        {"empty label list", {nullptr, kLabels, 0}, 9, 1, ""},
        {"no lists", {nullptr, nullptr, 0}, 9, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = renderer_model(c.list);
        // Neither 4 nor "old" is a wanted result outside the empty id list, so a call that wrongly
        // did nothing would show up in the other rows.
        m->settings.renderer_index = 4;
        std::strcpy(m->settings.renderer_id, "old");
        launcher_model_set_renderer(m.get(), c.index);
        EXPECT_EQ(m->settings.renderer_index, c.want_index);
        // One branch is a char pointer and the other a std::string, so the expression becomes a
        // std::string and the comparison is by text.
        EXPECT_EQ(std::string(m->settings.renderer_id), c.want_id ? c.want_id : kLongId.substr(0, 63));
    }
}

// Selecting by id and toggling both have to keep index and id in step. The checks run on one model
// in sequence, each starting from the state the previous one left.
TEST(LauncherModelVideo, RendererIdSelectionAndToggle) {
    auto m = renderer_model({kIds, nullptr, 3});
    launcher_model_set_renderer_id(m.get(), "sw");
    EXPECT_EQ(m->settings.renderer_index, 2);
    // "s" is a prefix of "sw", so only a whole match may count. An unknown, empty or null id
    // leaves the earlier choice in place instead of falling back to entry 0.
    for (const char* unknown : {"dx", "", "s", static_cast<const char*>(nullptr)}) {
        launcher_model_set_renderer_id(m.get(), unknown);
        EXPECT_EQ(m->settings.renderer_index, 2);
        EXPECT_STREQ(launcher_model_renderer_id(m.get()), "sw");
    }
    // Toggling steps through the whole list and wraps: from 2, the last of three, to 0.
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer_index, 0);
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    // The expected 1 is the step after entry 0, which is both where -7 clamps to and where the
    // stored id "gl" sits. Stepping from the raw value would give -6.
    m->settings.renderer_index = -7;  // stale
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(m->settings.renderer_id, "vk");

    auto labels = renderer_model({nullptr, kLabels, 3});
    labels->settings.renderer_index = 2;
    launcher_model_toggle_renderer(labels.get());
    EXPECT_EQ(labels->settings.renderer_index, 0);
    // Without a list there are just two states, so two toggles lead from 0 to 1 and back.
    auto plain = renderer_model({nullptr, nullptr, 0});
    launcher_model_toggle_renderer(plain.get());
    EXPECT_EQ(plain->settings.renderer_index, 1);
    launcher_model_toggle_renderer(plain.get());
    EXPECT_EQ(plain->settings.renderer_index, 0);
    auto none = renderer_model({kIds, nullptr, 0});
    // An id list without entries must leave the index alone: there is nothing to wrap around, and
    // a remainder by a count of 0 would be undefined.
    none->settings.renderer_index = 3;
    launcher_model_toggle_renderer(none.get());  // nothing to choose from
    EXPECT_EQ(none->settings.renderer_index, 3);
}

TEST(LauncherModelVideo, RendererLabelsCountsAndOffer) {
    // The profile carries no count for these labels; they are read as exactly two entries. Both
    // locals outlive the models below, which hold only a pointer to the profile.
    const char* const pair[] = {"Hardware", "Software"};
    LauncherSystemProfile profile{};
    profile.renderer_labels = pair;
    struct Case {
        const char* name;
        Renderers list;
        const LauncherSystemProfile* profile;
        std::vector<std::string> labels;  // for indices -1, 0, 1, 2, 3
        int count;
        bool offered;
    };
    // Where the labels come from depends on what the host gives. With ids, an empty or null label
    // falls back to the id: entry 1 reads "vk", entry 2 "sw". With labels only there is no id to
    // fall back on, so a null reads as "". Without a usable list the profile's pair is taken, and
    // without that the built-in pair; for both, index 0 is the first entry and any other index, -1
    // included, the second. An id list with count -1 does not fall through to a pair: it counts 0
    // and is not offered.
    const Case cases[] = {
        {"ids with labels", {kIds, kIdLabels, 3}, nullptr, {"", "OpenGL 3.3", "vk", "sw", ""}, 3, true},
        {"ids only", {kIds, nullptr, 3}, nullptr, {"", "gl", "vk", "sw", ""}, 3, true},
        {"empty ids", {kIds, nullptr, -1}, nullptr, {"", "", "", "", ""}, 0, false},
        {"labels only",
         {nullptr, kLabels, 3},
         nullptr,
         {"", "Software", "Direct", "OpenGL (fast)", ""},
         3,
         true},
        {"labels with a null",
         {nullptr, kLabelsWithoutGl, 2},
         nullptr,
         {"", "Software", "", "", ""},
         2,
         true},
        {"profile pair",
         {nullptr, nullptr, 0},
         &profile,
         {"Software", "Hardware", "Software", "Software", "Software"},
         2,
         true},
        {"built-in",
         {nullptr, kLabels, 0},
         nullptr,
         {"OpenGL", "Software", "OpenGL", "OpenGL", "OpenGL"},
         2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = renderer_model(c.list);
        m->profile = c.profile;
        // Slot 0 of the expected labels belongs to index -1, hence the i + 1. Running one step
        // past each end of a three-entry list checks the bounds on both sides.
        for (int i = -1; i <= 3; i++)
            EXPECT_EQ(launcher_model_renderer_label_at(m.get(), i), c.labels[i + 1]) << "entry " << i;
        EXPECT_EQ(launcher_model_renderer_count(m.get()), c.count);
        EXPECT_EQ(launcher_model_renderer_offered(m.get()), c.offered);
        // The flag overrules the list: once it is cleared, even a row with three entries is no
        // longer offered.
        m->renderer_offered = 0;
        EXPECT_FALSE(launcher_model_renderer_offered(m.get()));
    }

    // The current renderer's label: with labels only, a stale index is read clamped.
    auto m = renderer_model({nullptr, kLabels, 3});
    m->settings.renderer_index = 9;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL (fast)");
    auto ids = renderer_model({kIds, kIdLabels, 3});
    // Unlike the labels-only case above, an index of 9 with ids is not clamped to the last entry
    // but gives an empty label.
    ids->settings.renderer_index = 9;
    EXPECT_STREQ(launcher_model_renderer_label(ids.get()), "");
    ids->renderer_note = "needs a restart";
    EXPECT_STREQ(launcher_model_renderer_note(ids.get()), "needs a restart");
}

// Choosing a preset is more than storing a path: it also sets output_method to 2 and
// renderer_index to 1. An empty or null path stores "" and leaves output and renderer as they
// were.
TEST(LauncherModelVideo, ChoosingAShaderSwitchesToTheRendererThatRunsIt) {
    struct Case {
        const char* name;
        Renderers list;
        const char* path;
        int32_t want_output, want_index;
        const char* want_id;
    };
    // Index 1 is set whatever the list holds. If the list has an entry 1 its id is stored, here
    // "vk"; with a single id or no list there is none, so the old "gl" is emptied rather than left
    // beside an index it does not belong to.
    const Case cases[] = {
        {"with ids", {kIds, nullptr, 3}, "crt.glslp", 2, 1, "vk"},
        {"one id", {kIds, nullptr, 1}, "crt.glslp", 2, 1, ""},
        {"no lists", {nullptr, nullptr, 0}, "crt.glslp", 2, 1, ""},
        {"empty path changes no renderer", {kIds, nullptr, 3}, "", 0, 0, "gl"},
        {"null path", {kIds, nullptr, 3}, nullptr, 0, 0, "gl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = renderer_model(c.list);
        m->shader_offered = 1;
        // The old path and id are there to be replaced: with blank starting values, an emptied
        // path or id could not be told from one that was never written.
        std::strcpy(m->settings.shader_path, "old.glslp");
        std::strcpy(m->settings.renderer_id, "gl");
        launcher_model_set_shader_path(m.get(), c.path);
        EXPECT_STREQ(m->settings.shader_path, c.path ? c.path : "");
        EXPECT_EQ(m->settings.output_method, c.want_output);
        EXPECT_EQ(m->settings.renderer_index, c.want_index);
        EXPECT_STREQ(m->settings.renderer_id, c.want_id);
    }

    auto m = renderer_model({kIds, nullptr, 3});
    m->shader_offered = 1;
    // 700 characters exceed the field, which keeps the first 511 plus the terminator.
    const std::string long_path(700, 'p');
    launcher_model_set_shader_path(m.get(), long_path.c_str());
    EXPECT_EQ(std::string(m->settings.shader_path), long_path.substr(0, 511));
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
    EXPECT_EQ(m->settings.renderer_index, 1);  // the renderer stays

    // Without the offer both calls do nothing. The second path is written straight into the
    // settings, because the setter can no longer put one there for the clear call to leave alone.
    m->shader_offered = 0;
    launcher_model_set_shader_path(m.get(), "a.glslp");
    EXPECT_STREQ(m->settings.shader_path, "");
    std::strcpy(m->settings.shader_path, "b.glslp");
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "b.glslp");
}

// ---- cycles, toggles and labels -----------------------------------------------------------------

using Op = ModelOp;
using Field = SettingField;

TEST(LauncherModelVideo, CyclesStepTheirOrderAndPlaceOtherValues) {
    // Each row gives a starting value and the value after one call. Supersampling runs 1 to 4 and
    // wraps; 0 and -4 count as 1 and so go to 2, while INT_MAX wraps to 1, which has to be decided
    // before adding, as the sum would overflow. For anti-aliasing the unlisted 3 goes to 0, for
    // the fmv filter 0 and 9 go to 1, and for the frame rate 60 goes to 90 just as 0 does. The
    // toggles treat any non-zero value as on, so 5 becomes 0 and not 4.
    const SettingStep steps[] = {
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, 0, 2},
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, -4, 2},
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, 1, 2},
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, 3, 4},
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, 4, 1},
        {"supersampling", launcher_model_cycle_supersampling, &LauncherSettings::supersampling, INT_MAX, 1},
        {"aa", launcher_model_cycle_aa, &LauncherSettings::anti_aliasing, 0, 2},
        {"aa", launcher_model_cycle_aa, &LauncherSettings::anti_aliasing, 4, 8},
        {"aa", launcher_model_cycle_aa, &LauncherSettings::anti_aliasing, 8, 0},
        {"aa", launcher_model_cycle_aa, &LauncherSettings::anti_aliasing, 3, 0},
        {"fmv", launcher_model_cycle_fmv_filter, &LauncherSettings::fmv_filter, 1, 2},
        {"fmv", launcher_model_cycle_fmv_filter, &LauncherSettings::fmv_filter, 4, 1},
        {"fmv", launcher_model_cycle_fmv_filter, &LauncherSettings::fmv_filter, 0, 1},
        {"fmv", launcher_model_cycle_fmv_filter, &LauncherSettings::fmv_filter, 9, 1},
        {"fps", launcher_model_cycle_interp_fps, &LauncherSettings::interp_fps, 0, 90},
        {"fps", launcher_model_cycle_interp_fps, &LauncherSettings::interp_fps, 144, 165},
        {"fps", launcher_model_cycle_interp_fps, &LauncherSettings::interp_fps, 240, 0},
        {"fps", launcher_model_cycle_interp_fps, &LauncherSettings::interp_fps, 60, 90},
        {"texture", launcher_model_toggle_texture_filter, &LauncherSettings::texture_filter, 0, 1},
        {"geometry", launcher_model_toggle_geometry_correction, &LauncherSettings::geometry_correction, 1, 0},
        {"perspective", launcher_model_toggle_perspective_texturing, &LauncherSettings::perspective_texturing,
         5, 0},
        {"interp", launcher_model_toggle_frame_interp, &LauncherSettings::frame_interp, 0, 1},
    };
    // The fmv cycle does nothing unless it is offered, as the check after this one shows, so its
    // rows need the flag set first.
    expect_steps(steps, [](LauncherModel* m) { m->fmv_filter_offered = 1; });

    auto m = blank_model();
    m->settings.fmv_filter = 2;
    launcher_model_cycle_fmv_filter(m.get());  // not offered
    EXPECT_EQ(m->settings.fmv_filter, 2);
}

TEST(LauncherModelVideo, ImageLabels) {
    // Labels have to cope with values no cycle would produce. Supersampling is clamped, so 99
    // reads "4x" and -2 reads "1x"; an anti-aliasing value such as 16 reads just "On". INT_MIN
    // gives the longest frame rate text there can be: 11 characters for the number and 4 for "
    // fps", so 16 bytes with the terminator.
    const SettingLabel cases[] = {
        {launcher_model_supersampling_label, &LauncherSettings::supersampling, 3, "3x"},
        {launcher_model_supersampling_label, &LauncherSettings::supersampling, 99, "4x"},
        {launcher_model_supersampling_label, &LauncherSettings::supersampling, -2, "1x"},
        {launcher_model_aa_label, &LauncherSettings::anti_aliasing, 0, "Off"},
        {launcher_model_aa_label, &LauncherSettings::anti_aliasing, 8, "8x"},
        {launcher_model_aa_label, &LauncherSettings::anti_aliasing, 16, "On"},
        {launcher_model_texture_filter_label, &LauncherSettings::texture_filter, 1, "Bilinear"},
        {launcher_model_texture_filter_label, &LauncherSettings::texture_filter, 0, "Nearest"},
        {launcher_model_fmv_filter_label, &LauncherSettings::fmv_filter, 3, "Sharp"},
        {launcher_model_fmv_filter_label, &LauncherSettings::fmv_filter, 0, "Bicubic"},
        {launcher_model_interp_fps_label, &LauncherSettings::interp_fps, 0, "Display refresh"},
        {launcher_model_interp_fps_label, &LauncherSettings::interp_fps, 144, "144 fps"},
        {launcher_model_interp_fps_label, &LauncherSettings::interp_fps, INT_MIN, "-2147483648 fps"},
    };
    expect_labels(cases);
    // The position is the preset number: 1 to 4 are the presets a host can offer, 5 is the state
    // tracking sets after a change by hand. 0 and 6 lie just outside and have no label.
    const char* quality[] = {"", "Low", "Medium", "High", "Ultra", "Custom", ""};
    for (int n = 0; n <= 6; n++) EXPECT_STREQ(launcher_model_quality_label(n), quality[n]) << n;
    EXPECT_STREQ(launcher_model_quality_label(-1), "");
}

TEST(LauncherModelVideo, ScreenKindsCycleAndLabelWithinTheirList) {
    // The null entry still counts as a kind that can be cycled to; it merely has no text to show.
    const char* const kinds[] = {"Sharp", nullptr};
    LauncherSystemProfile with_kinds{};
    with_kinds.screen_kinds = kinds;
    with_kinds.screen_kind_count = 2;
    LauncherSystemProfile without{};
    without.screen_kinds = kinds;  // a list with no count counts as none
    struct Case {
        const LauncherSystemProfile* profile;
        int32_t from;
        const char* label;
        int32_t next;
    };
    // Label and cycle both clamp the stored value first. With two kinds INT_MAX is read as 1,
    // shows "" and wraps to 0, with no overflow from adding to it. A null profile, or one whose
    // list has no count, uses the built-in kinds: 9 is read as their last, "Trinitron", and -3 as
    // their first, "Raw", whose next is 1.
    const Case cases[] = {
        {nullptr, 9, "Trinitron", 0},  {nullptr, 0, "Raw", 1},       {nullptr, -3, "Raw", 1},
        {&without, 2, "Composite", 3}, {&with_kinds, 0, "Sharp", 1}, {&with_kinds, 1, "", 0},
        {&with_kinds, INT_MAX, "", 0},
    };
    for (const Case& c : cases) {
        auto m = blank_model();
        m->profile = c.profile;
        m->settings.screen_kind = c.from;
        EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), c.label) << c.from;
        launcher_model_cycle_screen_kind(m.get());
        EXPECT_EQ(m->settings.screen_kind, c.next) << c.from;
    }
}

// A stored strength of 0 means that none has been chosen yet, and reads as 50. The steps share one
// model, so their order matters.
TEST(LauncherModelVideo, ScanlinesStartAtHalfStrength) {
    auto m = blank_model();
    launcher_model_toggle_scanlines(m.get());
    launcher_model_set_scanline_strength_pct(m.get(), 70);
    EXPECT_EQ(m->settings.scanlines, 0) << "not offered";
    EXPECT_EQ(m->settings.scanline_strength_pct, 0);

    m->scanlines_offered = 1;
    // The stored value is still 0 here, so the 50 comes from the getter; turning scanlines on
    // below is what writes 50 into the settings.
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
    launcher_model_toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanlines, 1);
    EXPECT_EQ(m->settings.scanline_strength_pct, 50);
    // The setter clamps to 1 to 100. The lower bound is 1 and not 0, because a stored 0 would read
    // back as 50.
    const std::pair<int, int32_t> strengths[] = {{70, 70}, {0, 1}, {INT_MIN, 1}, {101, 100}};
    for (auto [pct, stored] : strengths) {
        launcher_model_set_scanline_strength_pct(m.get(), pct);
        EXPECT_EQ(m->settings.scanline_strength_pct, stored) << pct;
    }
    // Off and on again: the 100 left by the last row above must survive, since the default is
    // filled in only where no strength is stored.
    launcher_model_toggle_scanlines(m.get());
    launcher_model_toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanline_strength_pct, 100) << "a chosen strength stays";
    // A stored value above the range reads as the default 50; it is not clamped to 100 as the
    // setter would do.
    m->settings.scanline_strength_pct = 300;
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
}

// ---- internal resolution -----------------------------------------------------------------------

const char* const kResLabels[] = {"Native", nullptr, "4x"};
// Runs parallel to the labels. The setting stores one of these values, not its index, and index 2
// holds 4, so mixing up the two shows in the tests.
const int32_t kResValues[] = {1, 2, 4};

// Builds a model with a complete resolution row. The count is not checked here, so that a negative
// one can reach the code under test.
std::unique_ptr<LauncherModel> resolution_model(int32_t count) {
    auto m = blank_model();
    m->internal_resolution_offered = 1;
    m->internal_resolution_labels = kResLabels;
    m->internal_resolution_values = kResValues;
    m->internal_resolution_count = count;
    m->internal_resolution_note = "GPU heavy";
    return m;
}

TEST(LauncherModelVideo, InternalResolutionStaysWithinTheHostsList) {
    auto m = resolution_model(3);
    EXPECT_TRUE(launcher_model_internal_resolution_offered(m.get()));
    EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 3);
    EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "GPU heavy");
    const std::pair<int, const char*> labels[] = {{-1, ""}, {0, "Native"}, {1, ""}, {2, "4x"}, {3, ""}};
    for (auto [i, text] : labels)
        EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), i), text) << i;

    // 3 would be the length of the list but is none of its values 1, 2 and 4. Looking it up gives
    // -1 and an empty label; applying the settings then replaces it with the first value, 1.
    m->settings.internal_resolution = 3;  // not listed
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");
    launcher_model_apply_internal_resolution_settings(m.get());
    EXPECT_EQ(m->settings.internal_resolution, 1);
    // The argument is an index, the setting a value: index 2 stores 4.
    launcher_model_set_internal_resolution(m.get(), 2);
    EXPECT_EQ(m->settings.internal_resolution, 4);
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "4x");
    // An index outside the list is ignored and the 4 stays. This differs from
    // launcher_model_set_renderer, which clamps to the nearest entry.
    for (int outside : {3, -1, INT_MAX}) {
        launcher_model_set_internal_resolution(m.get(), outside);
        EXPECT_EQ(m->settings.internal_resolution, 4) << outside;
    }
    launcher_model_apply_internal_resolution_settings(m.get());
    EXPECT_EQ(m->settings.internal_resolution, 4) << "a listed value stays";

    // Missing pieces switch the whole row off.
    for (int variant = 0; variant < 4; variant++) {
        // Each variant breaks exactly one of the four conditions: count, flag, labels, values. The
        // other three hold, so each one is shown to be enough to switch the row off.
        auto off = resolution_model(variant == 0 ? -2 : 3);
        if (variant == 1) off->internal_resolution_offered = 0;
        if (variant == 2) off->internal_resolution_labels = nullptr;
        if (variant == 3) off->internal_resolution_values = nullptr;
        // 7 is not in the list, so applying the settings would turn it into 1, and so would
        // choosing index 0. Still finding 7 at the end shows that both calls left early.
        off->settings.internal_resolution = 7;
        EXPECT_FALSE(launcher_model_internal_resolution_offered(off.get())) << variant;
        EXPECT_EQ(launcher_model_internal_resolution_count(off.get()), 0);
        EXPECT_EQ(launcher_model_internal_resolution_index(off.get()), -1);
        // The model does have a note set, but a row that is off returns null and not an empty
        // string, so a caller has to check before printing it.
        EXPECT_EQ(launcher_model_internal_resolution_note(off.get()), nullptr);
        EXPECT_STREQ(launcher_model_internal_resolution_label_at(off.get(), 0), "");
        launcher_model_set_internal_resolution(off.get(), 0);
        launcher_model_apply_internal_resolution_settings(off.get());
        EXPECT_EQ(off->settings.internal_resolution, 7);
    }
}

TEST(LauncherModelVideo, GeometryCorrectionIsInertAtNativeResolution) {
    struct Case {
        bool list;
        int32_t correction, resolution, supersampling;
        bool inert;
    };
    // Which setting counts as native depends on the host. With a resolution list only
    // internal_resolution decides: 1 is inert even at supersampling 4, and 2 is not even at
    // supersampling 1. Without a list only supersampling decides: 1 and 0 are inert even with a
    // resolution of 4, and 2 is not. Correction that is switched off is never reported as inert.
    const Case cases[] = {
        {true, 1, 1, 4, true},  {true, 1, 2, 1, false}, {true, 0, 1, 1, false},
        {false, 1, 4, 1, true}, {false, 1, 1, 0, true}, {false, 1, 1, 2, false},
    };
    for (const Case& c : cases) {
        auto m = c.list ? resolution_model(3) : blank_model();
        m->settings.geometry_correction = c.correction;
        m->settings.internal_resolution = c.resolution;
        m->settings.supersampling = c.supersampling;
        EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), c.inert)
            << c.list << " " << c.correction << " " << c.resolution << " " << c.supersampling;
    }
}

// The row needs both the host's flag and renderer_index 1; its children also need a non-zero
// quality_values[1]. Each condition is taken away on its own.
TEST(LauncherModelVideo, RenderPipelineNeedsRendererOne) {
    auto m = blank_model();
    m->settings.renderer_index = 1;
    m->settings.quality_values[1] = 1;
    EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
    m->render_pipeline_offered = 1;
    EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
    EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
    m->settings.quality_values[1] = 0;
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
    // The value is put back to 1 first, so that the renderer index alone is what disables the
    // children below.
    m->settings.quality_values[1] = 1;
    m->settings.renderer_index = 0;
    EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
}

// ---- quality presets -----------------------------------------------------------------------------

std::vector<int> g_applied;
// The callbacks take no context argument, so what they record and report has to live at file
// level. quality_model() clears g_applied but not this one; a test that expects a detection sets
// it before the call.
int g_detected;

// The host's preset: a recognisable set of values per preset.
void apply_quality(int preset, LauncherSettings* working) {
    // Logging the preset lets a test tell a preset that was applied once from one applied twice or
    // not at all. The values follow from the number: preset 3 gives anti-aliasing 6, supersampling
    // 3 and quality value 3.
    g_applied.push_back(preset);
    working->anti_aliasing = preset * 2;
    working->supersampling = preset;
    working->quality_values[1] = preset;
}
int detect_quality() {
    return g_detected;
}

// Bit n - 1 of the mask offers preset n, so 0b0101 offers 1 and 3. Building a model also empties
// the shared log, so a log still in use must be checked before the next model is made.
std::unique_ptr<LauncherModel> quality_model(int32_t mask) {
    g_applied.clear();
    auto m = blank_model();
    m->quality_preset_mask = mask;
    m->quality_apply = apply_quality;
    m->quality_detect = detect_quality;
    return m;
}

TEST(LauncherModelVideo, SelectingAPresetAppliesItAndRemembersItsValues) {
    auto m = quality_model(0b0101);  // Low and High
    EXPECT_TRUE(launcher_model_quality_offered(m.get()));
    // 2 and 4 are presets whose bits are clear; 0, 5 and -1 are no selectable presets at all. None
    // of them may reach the callback, change the preset or take a snapshot.
    for (int preset : {2, 4, 0, 5, -1}) launcher_model_quality_select(m.get(), preset);
    EXPECT_TRUE(g_applied.empty()) << "presets outside the mask";
    EXPECT_EQ(m->settings.quality_preset, 0);
    EXPECT_EQ(m->preset_snapshot_valid, 0);

    launcher_model_quality_select(m.get(), 3);
    EXPECT_EQ(g_applied, std::vector<int>{3});
    EXPECT_EQ(m->settings.quality_preset, 3);
    EXPECT_EQ(m->settings.quality_preset_base, 3);
    // 6 is twice 3, which shows that the callback wrote into the model's own settings.
    EXPECT_EQ(m->settings.anti_aliasing, 6);
    EXPECT_EQ(m->preset_snapshot_valid, 1);
    // This compares the whole block, quality_preset and quality_preset_base included, so the
    // snapshot has to be taken as the last step, after the callback and after both fields are set.
    EXPECT_EQ(std::memcmp(&m->settings_preset_snapshot, &m->settings, sizeof m->settings), 0);

    // Without the host's callback or any preset bit nothing is offered.
    for (int variant = 0; variant < 2; variant++) {
        // 0b10000 is the bit for 5, Custom, which cannot be selected, so that mask offers nothing.
        // The other variant has a valid bit for High but loses its callback in the next line.
        auto off = quality_model(variant == 0 ? 0b10000 : 0b0100);
        if (variant == 1) off->quality_apply = nullptr;
        EXPECT_FALSE(launcher_model_quality_offered(off.get()));
        launcher_model_quality_select(off.get(), 3);
        launcher_model_quality_redetect(off.get());
        launcher_model_quality_track(off.get());
        EXPECT_EQ(off->settings.quality_preset, 0);
        EXPECT_EQ(off->preset_snapshot_valid, 0);
    }
}

TEST(LauncherModelVideo, AHandChangedPresetBecomesCustomWithItsBase) {
    using Change = void (*)(LauncherSettings*);
    // Each change sets a value that differs from what preset 3 leaves behind. Apart from
    // anti-aliasing these are fields apply_quality() never writes, so tracking has to watch them
    // whatever the callback touched.
    const std::pair<const char*, Change> changes[] = {
        {"anti-aliasing", [](LauncherSettings* s) { s->anti_aliasing = 0; }},
        {"quality value", [](LauncherSettings* s) { s->quality_values[3] = 9; }},
        {"interp fps", [](LauncherSettings* s) { s->interp_fps = 120; }},
        {"fmv filter", [](LauncherSettings* s) { s->fmv_filter = 2; }},
        {"resolution", [](LauncherSettings* s) { s->internal_resolution = 4; }},
    };
    for (auto [name, change] : changes) {
        SCOPED_TRACE(name);
        auto m = quality_model(0b1111);
        launcher_model_quality_select(m.get(), 3);
        // Tracking right after a selection must find no difference; otherwise a fresh preset would
        // turn into Custom at once.
        launcher_model_quality_track(m.get());
        EXPECT_EQ(m->settings.quality_preset, 3) << "unchanged values keep the preset";
        change(&m->settings);
        launcher_model_quality_track(m.get());
        EXPECT_EQ(m->settings.quality_preset, 5);
        EXPECT_EQ(m->settings.quality_preset_base, 3);
        EXPECT_STREQ(launcher_model_quality_label(m->settings.quality_preset), "Custom");
        // Custom is not tracked further, even when the values return.
        launcher_model_quality_select(m.get(), 2);
        change(&m->settings);
        // Setting 5 by hand puts the model in the Custom state with 2 as its base. If tracking
        // handled 5 like any other preset, the differing values would make it record 5 as the
        // base.
        m->settings.quality_preset = 5;
        launcher_model_quality_track(m.get());
        EXPECT_EQ(m->settings.quality_preset_base, 2);
    }

    // Values a preset does not set leave it alone.
    auto m = quality_model(0b1111);
    launcher_model_quality_select(m.get(), 1);
    // The snapshot holds these fields too, so tracking has to compare chosen fields and not the
    // whole block.
    m->settings.volume = 3;
    m->settings.window_scale = 5;
    launcher_model_quality_track(m.get());
    EXPECT_EQ(m->settings.quality_preset, 1);

    // A preset stored by the host without a snapshot is photographed on the first track.
    auto stored = quality_model(0b1111);
    // No selection has run, so there is no reference to compare with. The first track takes the
    // current values as that reference and keeps preset 4; only the later change from 8 to 2 turns
    // it into Custom with base 4.
    stored->settings.quality_preset = 4;
    stored->settings.anti_aliasing = 8;
    launcher_model_quality_track(stored.get());
    EXPECT_EQ(stored->preset_snapshot_valid, 1);
    EXPECT_EQ(stored->settings.quality_preset, 4);
    stored->settings.anti_aliasing = 2;
    launcher_model_quality_track(stored.get());
    EXPECT_EQ(stored->settings.quality_preset, 5);
    EXPECT_EQ(stored->settings.quality_preset_base, 4);
}

TEST(LauncherModelVideo, RedetectAppliesOnlyAnOfferedDetectedPreset) {
    struct Case {
        int detected;
        int32_t want_detected;
        std::vector<int> applied;
    };
    // The mask offers 1 and 2. A detected 2 is recorded and applied. 4 is a real preset but not
    // offered here, so it is recorded and not applied. 0, 7 and -3 are no presets and leave the
    // earlier 1 in place.
    const Case cases[] = {{2, 2, {2}}, {4, 4, {}}, {0, 1, {}}, {7, 1, {}}, {-3, 1, {}}};
    for (const Case& c : cases) {
        auto m = quality_model(0b0011);
        // 1 differs from both accepted results, so a detection that was ignored can be told from
        // one that was recorded.
        m->quality_detected = 1;
        g_detected = c.detected;
        launcher_model_quality_redetect(m.get());
        EXPECT_EQ(m->quality_detected, c.want_detected) << c.detected;
        EXPECT_EQ(g_applied, c.applied) << c.detected;
    }
    auto m = quality_model(0b0011);
    // The presets are still offered, as mask and apply callback remain; only detection is missing,
    // and then nothing may be applied.
    m->quality_detect = nullptr;
    launcher_model_quality_redetect(m.get());
    EXPECT_TRUE(g_applied.empty());
}

// ---- null model ----------------------------------------------------------------------------------

TEST(LauncherModelVideo, ANullModelIsIgnoredAndAnswersItsDefaults) {
    // These take nothing but the model, so they share one signature and can be run in a loop; the
    // calls with a further argument follow one by one. There is no result to compare: getting
    // through without a crash is the check.
    const Op ops[] = {
        launcher_model_apply_renderer_settings,
        launcher_model_toggle_renderer,
        launcher_model_cycle_supersampling,
        launcher_model_cycle_aa,
        launcher_model_toggle_texture_filter,
        launcher_model_cycle_fmv_filter,
        launcher_model_clear_shader_path,
        launcher_model_toggle_geometry_correction,
        launcher_model_toggle_perspective_texturing,
        launcher_model_cycle_screen_kind,
        launcher_model_toggle_scanlines,
        launcher_model_toggle_frame_interp,
        launcher_model_cycle_interp_fps,
        launcher_model_apply_internal_resolution_settings,
        launcher_model_quality_redetect,
        launcher_model_quality_track,
    };
    for (Op op : ops) op(nullptr);
    launcher_model_set_renderer(nullptr, 1);
    launcher_model_set_renderer_id(nullptr, "gl");
    launcher_model_set_shader_path(nullptr, "a");
    launcher_model_set_scanline_strength_pct(nullptr, 5);
    launcher_model_set_internal_resolution(nullptr, 0);
    launcher_model_quality_select(nullptr, 1);

    EXPECT_EQ(launcher_model_renderer_count(nullptr), 0);
    EXPECT_FALSE(launcher_model_renderer_offered(nullptr));
    EXPECT_EQ(launcher_model_renderer_note(nullptr), nullptr);
    EXPECT_FALSE(launcher_model_render_pipeline_offered(nullptr));
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(nullptr));
    EXPECT_FALSE(launcher_model_geometry_correction_inert(nullptr));
    // 50 and "Bicubic" are also the answers for a stored 0, so these two treat a missing model
    // like blank settings, while the labels looped over below give an empty string.
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_FALSE(launcher_model_internal_resolution_offered(nullptr));
    EXPECT_EQ(launcher_model_internal_resolution_count(nullptr), 0);
    EXPECT_EQ(launcher_model_internal_resolution_index(nullptr), -1);
    EXPECT_EQ(launcher_model_internal_resolution_note(nullptr), nullptr);
    EXPECT_FALSE(launcher_model_quality_offered(nullptr));
    EXPECT_STREQ(launcher_model_renderer_label_at(nullptr, 0), "");
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(nullptr, 0), "");
    using Label = const char* (*)(const LauncherModel*);
    // The fmv filter label is left out of this list because it answers "Bicubic" for a null model.
    for (Label label :
         {launcher_model_renderer_id, launcher_model_renderer_label, launcher_model_supersampling_label,
          launcher_model_aa_label, launcher_model_texture_filter_label, launcher_model_screen_kind_label,
          launcher_model_interp_fps_label, launcher_model_internal_resolution_label})
        EXPECT_STREQ(label(nullptr), "");
}

}  // namespace
