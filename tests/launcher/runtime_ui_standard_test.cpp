// Guards the standard runtime-menu items against a wrong item set or order for a feature mask,
// wrong ranges and view-mode choices, actions that run without their second press, and memory
// left behind when building the menu runs out of memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "launcher/runtime_ui.h"
#include "runtime_ui_host.h"

// ---- allocation failures -------------------------------------------------------------------
// The test program's own operator new: it passes through, except that a test can make the
// n-th allocation of this thread fail and count what stays allocated meanwhile.
namespace {
// Counting is per thread and off by default, so gtest's own allocations and those of other threads
// pass through unnoticed. A test must switch it on around just the calls it measures.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;  // since counting started
thread_local long t_fail_at = -1;     // allocation number that fails; -1 none
// Net balance of blocks taken and freed while counting is on. A block taken before counting began
// and freed during it would push this below zero, so a menu's creation and its destruction must
// fall in the same counted stretch.
thread_local long t_live = 0;

// Shared by both forms of operator new below. It reports failure as null and leaves it to the
// caller to throw or pass the null on, so one failure number covers throwing and nothrow
// allocations alike.
void* counted_alloc(std::size_t n) {
    if (t_counting) {
        // The number is compared before it is raised, so numbering starts at 0 and a refused
        // attempt still counts. With t_fail_at = 2 the third allocation fails and t_allocations is
        // then 3.
        if (t_allocations++ == t_fail_at) return nullptr;
    }
    // malloc(0) may return null, which would look like running out of memory, so an empty request
    // asks for one byte.
    void* p = std::malloc(n ? n : 1);
    if (p && t_counting) t_live++;
    return p;
}
void counted_free(void* p) {
    // Deleting null is allowed and took no block, so it must not lower the balance.
    if (p && t_counting) t_live--;
    std::free(p);
}
}  // namespace

// The throwing form may not return null, so a refused allocation becomes bad_alloc here. The array
// forms are not replaced, but the library's defaults call these functions, so new[] is counted
// too.
void* operator new(std::size_t n) {
    void* p = counted_alloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
// Compilers may call this sized form instead of the plain one. Both must end in free, because the
// block came from malloc; the size is not needed for that.
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

// The menu is released through its own destroy function, not with delete. Tests declare the host
// before the menu, so the host is still alive when destroy runs and may report to it.
struct MenuDeleter {
    void operator()(VantrelRuntimeUi* ui) const { vantrel_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<VantrelRuntimeUi, MenuDeleter>;

// Bits 0 to 21 set. These 22 bits give 23 items, because bit 19 adds both display.menu_dim and
// display.menu_opacity.
constexpr uint64_t ALL_FEATURES = (1ull << 22) - 1;

// Everything not set here stays zero or null: limits, view-mode options, native label and host
// items. A test that sets none of them therefore runs with the menu's defaults.
VantrelRuntimeUiStandardConfig standard_config(FakeMenuHost& host, uint64_t features) {
    VantrelRuntimeUiStandardConfig sc{};
    sc.menu = host.config(nullptr, 0);
    sc.features = features;
    return sc;
}

std::vector<std::string> keys_of(const VantrelRuntimeUi* ui) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < ui->config.item_count; i++) out.push_back(ui->config.items[i].key);
    return out;
}

// The result points into the menu's own item array, so it must not be used after the menu is
// destroyed. Null means that the feature mask produced no such item.
const VantrelRuntimeUiItem* find(const VantrelRuntimeUi* ui, const std::string& key) {
    for (uint64_t i = 0; i < ui->config.item_count; i++) {
        if (key == ui->config.items[i].key) return &ui->config.items[i];
    }
    return nullptr;
}

// Selects `key` by navigation (sections in order, then down), inside an open menu.
void select(VantrelRuntimeUi* ui, const std::string& key) {
    // Opening returns to the section list but keeps the section that was selected. The presses
    // below are counted from section 0, so this helper fits a menu that has not been moved yet.
    vantrel_runtime_ui_open(ui);
    for (uint64_t s = 0; s < ui->section_count; s++) {
        for (uint64_t n = 0; n < vantrel_runtime_ui_section_item_count(ui, s); n++) {
            if (key != vantrel_runtime_ui_section_item(ui, s, n)->key) continue;
            for (uint64_t i = 0; i < s; i++)
                vantrel_runtime_ui_handle_input(ui, VANTREL_RUNTIME_UI_INPUT_DOWN, true, false);
            // Entering a section starts at its item 0, so n presses down land on item n. This
            // accept only enters the section; the item itself is not activated.
            vantrel_runtime_ui_handle_input(ui, VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, false);
            for (uint64_t i = 0; i < n; i++)
                vantrel_runtime_ui_handle_input(ui, VANTREL_RUNTIME_UI_INPUT_DOWN, true, false);
            return;
        }
    }
    // This failure does not stop the test: the caller continues with the menu open on its section
    // list, so later expectations are likely to fail as well.
    ADD_FAILURE() << "no item " << key;
}

TEST(RuntimeUiStandard, EveryFeatureInMenuOrder) {
    FakeMenuHost host;
    VantrelRuntimeUiStandardConfig sc = standard_config(host, ALL_FEATURES);
    Menu ui(vantrel_runtime_ui_create_standard(&sc));
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui.get()), (std::vector<std::string>{"display.fullscreen",
                                                           "display.window_scale",
                                                           "display.view_mode",
                                                           "display.widescreen_hud",
                                                           "display.menu_dim",
                                                           "display.menu_opacity",
                                                           "graphics.integer_scale",
                                                           "graphics.linear_filter",
                                                           "graphics.texture_filter",
                                                           "graphics.fmv_filter",
                                                           "graphics.resolution_scale",
                                                           "graphics.color_correction",
                                                           "graphics.lcd_ghosting",
                                                           "audio.enabled",
                                                           "audio.volume",
                                                           "system.resume",
                                                           "system.state_slot",
                                                           "system.save_state",
                                                           "system.load_state",
                                                           "system.pause_in_menu",
                                                           "system.reset",
                                                           "system.return_to_launcher",
                                                           "system.quit"}));
    // The names are copied into strings so that the comparison is by text; comparing the char
    // pointers would compare addresses.
    std::vector<std::string> sections(ui->sections, ui->sections + ui->section_count);
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
}

TEST(RuntimeUiStandard, FeatureMasksAndHostItems) {
    // One array serves all cases, and host_count decides how much of it is used: 1 takes only
    // host.turbo, and 0 ignores the array although the pointer is set.
    VantrelRuntimeUiItem host_items[] = {menu_item("host.turbo", "Extras", VANTREL_RUNTIME_UI_TOGGLE),
                                         menu_item("host.name", nullptr, VANTREL_RUNTIME_UI_TEXT)};
    struct Case {
        const char* name;
        uint64_t features;
        uint64_t host_count;
        std::vector<std::string> keys;  // empty: no menu
    } cases[] = {
        {"nothing", 0, 0, {}},
        {"only host items", 0, 2, {"host.turbo", "host.name"}},
        {"bits without items", 0xFFull << 40, 0, {}},
        {"bits without items beside one", 0xFFull << 40 | 1, 0, {"display.fullscreen"}},
        {"two items from one bit", 1ull << 19, 1, {"display.menu_dim", "display.menu_opacity", "host.turbo"}},
        {"standard before host", 1ull << 18 | 1ull << 11, 1, {"audio.volume", "system.quit", "host.turbo"}},
    };
    for (const Case& c : cases) {
        FakeMenuHost host;
        VantrelRuntimeUiStandardConfig sc = standard_config(host, c.features);
        sc.host_items = host_items;
        sc.host_item_count = c.host_count;
        Menu ui(vantrel_runtime_ui_create_standard(&sc));
        // Without any item there is no menu. Bits 40 to 47 have no items, so on their own they
        // count as nothing, while bit 0 beside them still gives display.fullscreen.
        if (c.keys.empty()) {
            EXPECT_EQ(ui, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(ui, nullptr) << c.name;
        EXPECT_EQ(keys_of(ui.get()), c.keys) << c.name;
        EXPECT_NE(ui->owned_items, host_items) << c.name;  // host items are copied
    }
    EXPECT_EQ(vantrel_runtime_ui_create_standard(nullptr), nullptr);
    FakeMenuHost host;
    // Feature bit 0 alone is enough for a menu, as a case above shows, so the null result here
    // comes from the host item count that has no array behind it.
    VantrelRuntimeUiStandardConfig missing = standard_config(host, 1);
    missing.host_item_count = 3;  // count without items
    EXPECT_EQ(vantrel_runtime_ui_create_standard(&missing), nullptr);
}

TEST(RuntimeUiStandard, HostLimitsAndTheirDefaults) {
    struct Case {
        // A limit of zero or less selects the default: 8 for window scale, 8 for resolution scale
        // and 10 for state slots. A positive limit is taken as given even above the default, as 99
        // slots shows. The lower bound stays 1.
        int32_t window, resolution, slots;
        int32_t want_window, want_resolution, want_slots;
    } cases[] = {{0, 0, 0, 8, 8, 10}, {-1, -5, -1, 8, 8, 10}, {4, 2, 99, 4, 2, 99}, {1, 1, 1, 1, 1, 1}};
    for (const Case& c : cases) {
        FakeMenuHost host;
        VantrelRuntimeUiStandardConfig sc = standard_config(host, ALL_FEATURES);
        sc.window_scale_max = c.window;
        sc.resolution_scale_max = c.resolution;
        sc.state_slot_max = c.slots;
        Menu ui(vantrel_runtime_ui_create_standard(&sc));
        ASSERT_NE(ui, nullptr);
        struct Want {
            const char* key;
            int32_t min, max;
        } wants[] = {{"display.window_scale", 1, c.want_window},
                     {"graphics.resolution_scale", 1, c.want_resolution},
                     {"system.state_slot", 1, c.want_slots}};
        for (const Want& w : wants) {
            const VantrelRuntimeUiItem* it = find(ui.get(), w.key);
            ASSERT_NE(it, nullptr) << w.key;
            EXPECT_EQ(it->min, w.min) << w.key;
            EXPECT_EQ(it->max, w.max) << w.key;
        }
    }
    // the range is what the host gets: held right stops at the maximum
    FakeMenuHost host;
    host.values["system.state_slot"] = 1;
    VantrelRuntimeUiStandardConfig sc = standard_config(host, VANTREL_RUNTIME_UI_FEATURE_STATE_SLOT);
    sc.state_slot_max = -1;
    Menu ui(vantrel_runtime_ui_create_standard(&sc));
    select(ui.get(), "system.state_slot");
    // A step is at least 1, so at most nine steps lead from 1 to 10 and at least six of the 15
    // held presses arrive at the maximum. They must neither pass it nor wrap to 1.
    for (int i = 0; i < 15; i++)
        vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_RIGHT, true, true);
    EXPECT_EQ(host.values["system.state_slot"], 10);
}

TEST(RuntimeUiStandard, ViewModeChoicesFollowTheOptions) {
    struct Case {
        uint32_t options;
        const char* native_label;
        std::vector<std::string> labels;
        std::vector<int32_t> values;
        // Right moves to the next offered choice, not to the next number. With options 4 the
        // values are {0, 2}, so one press goes from 0 straight to 2; with a single choice it stays
        // at 0.
        int32_t after_right_from_0;
    } cases[] = {
        {0, nullptr, {"Native"}, {0}, 0},
        {4, nullptr, {"Native", "Adaptive"}, {0, 2}, 2},
        {2, nullptr, {"Native", "16:9 fixed"}, {0, 1}, 1},
        {6, "4:3", {"4:3", "16:9 fixed", "Adaptive"}, {0, 1, 2}, 1},
        {1, nullptr, {"Native"}, {0}, 0},  // bit 0 offers nothing
    };
    for (const Case& c : cases) {
        FakeMenuHost host;
        host.values["display.view_mode"] = 0;
        VantrelRuntimeUiStandardConfig sc = standard_config(host, VANTREL_RUNTIME_UI_FEATURE_VIEW_MODE);
        sc.view_mode_options = c.options;
        sc.native_label = c.native_label;
        Menu ui(vantrel_runtime_ui_create_standard(&sc));
        ASSERT_NE(ui, nullptr);
        const VantrelRuntimeUiItem* it = find(ui.get(), "display.view_mode");
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->kind, VANTREL_RUNTIME_UI_CHOICE);
        // This must stop the test when the count is wrong, since the loop below indexes the label
        // and value arrays by the expected size.
        ASSERT_EQ(it->value_count, c.labels.size()) << c.options;
        for (size_t i = 0; i < c.labels.size(); i++) {
            EXPECT_EQ(it->value_labels[i], c.labels[i]) << c.options;
            EXPECT_EQ(it->values[i], c.values[i]) << c.options;
        }
        select(ui.get(), "display.view_mode");
        vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_RIGHT, true, false);
        EXPECT_EQ(host.values["display.view_mode"], c.after_right_from_0) << c.options;
    }
}

TEST(RuntimeUiStandard, ConfirmedActionsNeedASecondPressWhileThePromptShows) {
    struct Case {
        const char* key;
        const char* prompt;  // null: runs at once
    } cases[] = {{"system.quit", "Press again to quit"},
                 {"system.return_to_launcher", "Press again for the launcher"},
                 {"system.reset", nullptr},
                 {"system.resume", nullptr}};
    for (const Case& c : cases) {
        FakeMenuHost host;
        VantrelRuntimeUiStandardConfig sc = standard_config(host, ALL_FEATURES);
        Menu ui(vantrel_runtime_ui_create_standard(&sc));
        select(ui.get(), c.key);
        auto accept = [&] {
            vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, false);
        };
        accept();
        // Items without a prompt have already run by now, exactly once. The rest of the loop
        // concerns only those that ask first.
        if (!c.prompt) {
            EXPECT_EQ(host.actions, (std::vector<std::string>{c.key}));
            continue;
        }
        EXPECT_TRUE(host.actions.empty()) << c.key;
        EXPECT_STREQ(ui->status_text, c.prompt);
        EXPECT_EQ(ui->status_frames, 180u);
        vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, true);  // held: no
        EXPECT_TRUE(host.actions.empty()) << c.key;

        // 180 drawn frames later the prompt has gone: the next press asks again
        std::vector<uint32_t> buf(256 * 224);
        // Each render call takes one frame off the prompt's time, so time here is counted in drawn
        // frames and not by a clock.
        for (int i = 0; i < 180; i++)
            vantrel_runtime_ui_render_argb8888(ui.get(), buf.data(), 256, 224, 1024);
        EXPECT_EQ(ui->status_frames, 0u);
        accept();
        EXPECT_TRUE(host.actions.empty()) << c.key;
        EXPECT_STREQ(ui->status_text, c.prompt);

        // The accept above started a new prompt of 180 frames, so 179 renders leave exactly one.
        for (int i = 0; i < 179; i++)
            vantrel_runtime_ui_render_argb8888(ui.get(), buf.data(), 256, 224, 1024);
        accept();  // the last frame of the prompt still counts
        EXPECT_EQ(host.actions, (std::vector<std::string>{c.key}));
        EXPECT_STREQ(ui->status_text, "Done");
        accept();  // done: the next press asks again
        EXPECT_EQ(host.actions.size(), 1u) << c.key;
    }
}

// Every allocation the standard menu makes is made to fail in turn; each failure gives null and
// leaves nothing allocated, and the first run that gets through frees everything on destroy.
TEST(RuntimeUiStandard, OutOfMemoryAtAnyPointLeavesNothingBehind) {
    // One host item is added so that the path that copies host items is also run under failure. It
    // is built before counting starts, so nothing it allocates is part of the measurement.
    VantrelRuntimeUiItem host_item = menu_item("host.x", "Extras", VANTREL_RUNTIME_UI_TOGGLE);
    FakeMenuHost host;
    VantrelRuntimeUiStandardConfig sc = standard_config(host, ALL_FEATURES);
    sc.host_items = &host_item;
    sc.host_item_count = 1;
    long failures = 0;
    // The loop ends at the first success. If building takes N allocations, rounds 0 to N-1 each
    // fail at a later point, round N gets through, and failures ends at N.
    for (long fail_at = 0;; fail_at++) {
        t_allocations = 0;
        t_live = 0;
        t_fail_at = fail_at;
        t_counting = true;
        VantrelRuntimeUi* ui = vantrel_runtime_ui_create_standard(&sc);
        // The refused attempt is included, so hitting allocation fail_at leaves this at fail_at +
        // 1 or more. A smaller number would mean that null was returned for some other reason.
        const long reached = t_allocations;
        // Destroying inside the counted stretch lets its frees cancel the allocations of a
        // successful round, so the same check for zero serves success and failure.
        if (ui) vantrel_runtime_ui_destroy(ui);
        // Counting stops before the expectations, because gtest may allocate for its messages and
        // would otherwise disturb the balance or be refused memory itself.
        t_counting = false;
        t_fail_at = -1;
        EXPECT_EQ(t_live, 0) << "allocation " << fail_at << " failed";
        if (ui) break;
        failures++;
        ASSERT_GT(reached, fail_at) << "null without reaching the failing allocation";
        // Bounds the loop in case creation returns null however late the failure comes.
        ASSERT_LT(fail_at, 100) << "never succeeds";
    }
    // items, prompts, view labels and values, the menu, its sections and the section set
    EXPECT_GE(failures, 6);
}

}  // namespace
