// Guards the runtime menu's model against wrong navigation (wrap-around, back, sections that
// cannot be reached), values stepped past their bounds or to values no choice has, actions that
// run without their confirmation, text and status buffers overrun, and host callbacks called
// too often, too rarely or on a null menu.
#include "launcher/runtime_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime_ui_host.h"

namespace {

// Lets a unique_ptr end each menu through the library's destroy function. The type sits in an
// unnamed namespace, so a deleter of the same name in another test source does not clash with it.
struct MenuDeleter {
    void operator()(VantrelRuntimeUi* ui) const { vantrel_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<VantrelRuntimeUi, MenuDeleter>;

// The menu hands out pointers to the caller's own items, not to copies, so the vector must outlive
// the menu and must not be resized meanwhile. The config is a local that ends here, and the menu
// goes on working after that.
Menu make_menu(FakeMenuHost& host, const std::vector<VantrelRuntimeUiItem>& items) {
    VantrelRuntimeUiConfig c = host.config(items.data(), items.size());
    return Menu(vantrel_runtime_ui_create(&c));
}

// Sections "A" and "B" with one toggle each.
Menu two_sections(FakeMenuHost& host) {
    // Static, because the menu keeps using these items after this function has returned.
    static const std::vector<VantrelRuntimeUiItem> items = {menu_item("a", "A", VANTREL_RUNTIME_UI_TOGGLE),
                                                            menu_item("b", "B", VANTREL_RUNTIME_UI_TOGGLE)};
    return make_menu(host, items);
}

std::vector<std::string> section_names(const VantrelRuntimeUi* ui) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < ui->section_count; i++) out.push_back(ui->sections[i]);
    return out;
}

// Presses (pressed, not repeated) each input in turn.
void press(VantrelRuntimeUi* ui, std::initializer_list<int> codes) {
    // The expected 1 means that the menu consumed the input. This helper therefore suits an open
    // menu, or the menu press that opens a closed one; inputs that should be ignored while closed
    // need a direct call.
    for (int code : codes) EXPECT_EQ(vantrel_runtime_ui_handle_input(ui, code, true, false), 1) << code;
}

TEST(RuntimeUiModel, CreateRejectsMissingConfigItemsOrCount) {
    FakeMenuHost host;
    VantrelRuntimeUiItem item = menu_item("a", "A", VANTREL_RUNTIME_UI_TOGGLE);
    EXPECT_EQ(vantrel_runtime_ui_create(nullptr), nullptr);
    // A count of 1 with no array behind it must be refused at creation, before anything tries to
    // read item 0.
    VantrelRuntimeUiConfig no_items = host.config(nullptr, 1);
    EXPECT_EQ(vantrel_runtime_ui_create(&no_items), nullptr);
    VantrelRuntimeUiConfig no_count = host.config(&item, 0);
    EXPECT_EQ(vantrel_runtime_ui_create(&no_count), nullptr);

    VantrelRuntimeUiConfig ok = host.config(&item, 1);
    Menu ui(vantrel_runtime_ui_create(&ok));
    ASSERT_NE(ui, nullptr);
    // A new menu starts closed, and creating it reports nothing to the host, which is why the
    // event list below stays empty.
    EXPECT_EQ(ui->open, 0u);
    EXPECT_FLOAT_EQ(ui->backdrop_dim, 0.5882353f);
    EXPECT_FLOAT_EQ(ui->opacity, 1.0f);
    EXPECT_TRUE(host.open_events.empty());
}

// Sections come in order of first appearance; items without a section are listed, and found,
// under "Settings" together with items that name it.
TEST(RuntimeUiModel, SectionsInFirstAppearanceOrderWithUnnamedUnderSettings) {
    FakeMenuHost host;
    // Settings comes second because the item with a null section, at index 1, is the first to need
    // it. The item that names Settings outright arrives last and joins the same section.
    std::vector<VantrelRuntimeUiItem> items = {
        menu_item("v", "Audio", VANTREL_RUNTIME_UI_RANGE),
        menu_item("n", nullptr, VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("f", "Display", VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("e", "", VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("m", "Audio", VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("s", "Settings", VANTREL_RUNTIME_UI_TOGGLE),
    };
    items[1].label = nullptr;  // null texts everywhere are accepted
    items[1].help = nullptr;
    items[1].key = nullptr;
    Menu ui = make_menu(host, items);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(section_names(ui.get()), (std::vector<std::string>{"Audio", "Settings", "Display"}));

    struct Case {
        uint64_t section;
        std::vector<const VantrelRuntimeUiItem*> items;
    } cases[] = {
        {0, {&items[0], &items[4]}},
        {1, {&items[1], &items[3], &items[5]}},
        {2, {&items[2]}},
        {3, {}},  // past the sections
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantrel_runtime_ui_section_item_count(ui.get(), c.section), c.items.size()) << c.section;
        // The loop goes one past the last item on purpose: that index must give null instead of an
        // item of another section. For section 3 this checks index 0 of a section that does not
        // exist.
        for (size_t n = 0; n <= c.items.size(); n++) {
            const VantrelRuntimeUiItem* want = n < c.items.size() ? c.items[n] : nullptr;
            EXPECT_EQ(vantrel_runtime_ui_section_item(ui.get(), c.section, n), want) << c.section << "/" << n;
        }
    }

    // the unnamed item is reachable by navigation and can be changed
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_DOWN,
                     VANTREL_RUNTIME_UI_INPUT_ACCEPT, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    // The presses open the menu on Audio, move down to Settings, enter it at items[1] and toggle
    // that item from 0 to 1. Its null key ends up as the empty string in the host's values.
    EXPECT_EQ(host.values[""], 1);
}

TEST(RuntimeUiModel, HundredThousandItemsInSectionsOfTheirOwn) {
    FakeMenuHost host;
    const size_t n = 100000;
    // The items point at the text of these strings, so both vectors get their full size first.
    // Growing names later could move the strings and leave earlier items with dangling section
    // pointers.
    std::vector<std::string> names(n);
    std::vector<VantrelRuntimeUiItem> items(n);
    for (size_t i = 0; i < n; i++) {
        names[i] = "S" + std::to_string(i);
        items[i] = menu_item("k", names[i].c_str(), VANTREL_RUNTIME_UI_TOGGLE);
    }
    Menu ui = make_menu(host, items);
    ASSERT_NE(ui, nullptr);
    // Every item has a section name of its own, the worst case for grouping. Comparing each name
    // with all earlier ones would take about 5 billion comparisons, which would show as a very
    // long run.
    EXPECT_EQ(ui->section_count, n);
    EXPECT_EQ(vantrel_runtime_ui_section_item(ui.get(), n - 1, 0), &items[n - 1]);
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_UP});
    // Up from section 0 wraps to the last one, 99999, so the wrap has to work with the real count
    // and not with a small fixed limit.
    EXPECT_EQ(ui->section, n - 1);
}

TEST(RuntimeUiModel, NullMenuDoesNothingAndAnswersZero) {
    VantrelRuntimeUiItem item = menu_item("a", "A", VANTREL_RUNTIME_UI_TOGGLE);
    // value, buf and later px hold recognisable contents, so the checks at the end can tell that a
    // call on a null menu wrote nothing through the pointers it was given.
    int32_t value = 77;
    char buf[4] = {'k', 'e', 'e', 'p'};
    // Calls with a result are wrapped so that each gives an int and one loop can expect 0 from all
    // of them. The name identifies the call when an expectation fails.
    std::vector<std::pair<const char*, std::function<int()>>> ops = {
        {"is_open", [] { return vantrel_runtime_ui_is_open(nullptr); }},
        {"section_item_count",
         [] { return static_cast<int>(vantrel_runtime_ui_section_item_count(nullptr, 0)); }},
        {"section_item", [] { return vantrel_runtime_ui_section_item(nullptr, 0, 0) != nullptr; }},
        {"item_enabled", [&] { return static_cast<int>(vantrel_runtime_ui_item_enabled(nullptr, &item)); }},
        {"current_value",
         [&] { return static_cast<int>(vantrel_runtime_ui_current_value(nullptr, &item, &value)); }},
        {"current_text",
         [&] { return static_cast<int>(vantrel_runtime_ui_current_text(nullptr, &item, buf, sizeof buf)); }},
        {"commit_text", [&] { return vantrel_runtime_ui_commit_text(nullptr, &item, "x"); }},
        {"wants_text_input", [] { return static_cast<int>(vantrel_runtime_ui_wants_text_input(nullptr)); }},
        {"confirm", [&] { return vantrel_runtime_ui_confirm(nullptr, &item, "p"); }},
        {"toast_visible", [] { return static_cast<int>(vantrel_runtime_ui_toast_visible(nullptr)); }},
        {"handle_input", [] { return vantrel_runtime_ui_handle_input(nullptr, 0, true, false); }},
    };
    for (auto& [name, op] : ops) EXPECT_EQ(op(), 0) << name;
    // These calls return nothing, so the test is that they come back without touching the null
    // menu.
    vantrel_runtime_ui_destroy(nullptr);
    vantrel_runtime_ui_open(nullptr);
    vantrel_runtime_ui_close(nullptr);
    vantrel_runtime_ui_enter_section(nullptr, 0);
    vantrel_runtime_ui_leave_section(nullptr);
    vantrel_runtime_ui_adjust_current(nullptr, 1, true, false);
    vantrel_runtime_ui_set_backdrop(nullptr, 1, 1);
    vantrel_runtime_ui_set_status(nullptr, "x");
    vantrel_runtime_ui_set_toast(nullptr, "x", "y");
    uint32_t px = 0x12345678;
    vantrel_runtime_ui_render_argb8888(nullptr, &px, 1, 1, 4);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(std::string(buf, 4), "keep");
    EXPECT_EQ(px, 0x12345678u);
}

TEST(RuntimeUiModel, NavigationWrapsAtBothEnds) {
    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items = {
        menu_item("a1", "A", VANTREL_RUNTIME_UI_TOGGLE), menu_item("a2", "A", VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("a3", "A", VANTREL_RUNTIME_UI_TOGGLE), menu_item("b1", "B", VANTREL_RUNTIME_UI_TOGGLE),
        menu_item("c1", "C", VANTREL_RUNTIME_UI_TOGGLE),
    };
    Menu ui = make_menu(host, items);
    ASSERT_NE(ui, nullptr);
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU});

    // The steps form one chain: each starts where the one before ended, so reordering or removing
    // one changes what the later ones must expect. Section A has three items, B and C one each, so
    // A's last item is index 2.
    struct Step {
        int code;
        uint64_t section, item;
        uint32_t in_section;
    } steps[] = {
        {VANTREL_RUNTIME_UI_INPUT_UP, 2, 0, 0},      // first section: up goes to the last
        {VANTREL_RUNTIME_UI_INPUT_DOWN, 0, 0, 0},    // last section: down goes to the first
        {VANTREL_RUNTIME_UI_INPUT_ACCEPT, 0, 0, 1},  // enter at item 0
        {VANTREL_RUNTIME_UI_INPUT_UP, 0, 2, 1},      // first item: up goes to the last
        {VANTREL_RUNTIME_UI_INPUT_DOWN, 0, 0, 1},    // last item: down goes to the first
        {VANTREL_RUNTIME_UI_INPUT_DOWN, 0, 1, 1},
        {VANTREL_RUNTIME_UI_INPUT_BACK, 0, 0, 0},  // back leaves the section, menu stays open
        {VANTREL_RUNTIME_UI_INPUT_DOWN, 1, 0, 0},
        {VANTREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0, 1},
        {VANTREL_RUNTIME_UI_INPUT_DOWN, 1, 0, 1},  // a one-item section stays put
    };
    for (const Step& s : steps) {
        press(ui.get(), {s.code});
        EXPECT_EQ(ui->section, s.section) << "code " << s.code;
        EXPECT_EQ(ui->item, s.item) << "code " << s.code;
        EXPECT_EQ(ui->in_section, s.in_section) << "code " << s.code;
        // Checked after every step, because no move may close the menu, not even back while inside
        // a section.
        EXPECT_EQ(ui->open, 1u);
    }
    press(ui.get(),
          {VANTREL_RUNTIME_UI_INPUT_BACK, VANTREL_RUNTIME_UI_INPUT_BACK});  // back in the list closes
    EXPECT_EQ(ui->open, 0u);
    EXPECT_TRUE(host.values.empty());  // moving changed nothing
}

TEST(RuntimeUiModel, InputWhileClosedOrReleasedOrRepeated) {
    FakeMenuHost host;
    Menu ui = two_sections(host);
    ASSERT_NE(ui, nullptr);

    // The two flags are separate: pressed false is a release, and repeat true is a key still held
    // down. A fresh press is {true, false}.
    struct Input {
        int code;
        bool pressed, repeat;
    };
    // closed: only a fresh menu press opens and is consumed
    const Input closed[] = {{VANTREL_RUNTIME_UI_INPUT_MENU, false, false},
                            {VANTREL_RUNTIME_UI_INPUT_MENU, true, true},
                            {VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, false},
                            {VANTREL_RUNTIME_UI_INPUT_BACK, true, false},
                            {-1, true, false},
                            {7, true, false}};
    for (const Input& c : closed) {
        // The result 0 says that the input was not consumed, so a caller can use it for something
        // else while the menu is closed.
        EXPECT_EQ(vantrel_runtime_ui_handle_input(ui.get(), c.code, c.pressed, c.repeat), 0) << c.code;
        EXPECT_EQ(ui->open, 0u);
    }
    EXPECT_EQ(vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_MENU, true, false), 1);
    EXPECT_EQ(ui->open, 1u);

    // open: everything is consumed; releases, unknown codes and held menu/back do nothing
    const Input inert[] = {{VANTREL_RUNTIME_UI_INPUT_DOWN, false, false},
                           {VANTREL_RUNTIME_UI_INPUT_MENU, false, false},
                           {VANTREL_RUNTIME_UI_INPUT_MENU, true, true},
                           {VANTREL_RUNTIME_UI_INPUT_BACK, true, true},
                           {VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, true},  // held accept does not enter
                           {7, true, false},
                           {-3, true, false}};
    for (const Input& c : inert) {
        // An open menu answers 1 even for input that has no effect, so releases and unknown codes
        // do not reach whatever lies behind it. The checks below confirm that the position did not
        // move.
        EXPECT_EQ(vantrel_runtime_ui_handle_input(ui.get(), c.code, c.pressed, c.repeat), 1) << c.code;
        EXPECT_EQ(ui->open, 1u) << c.code;
        EXPECT_EQ(ui->section, 0u) << c.code;
        EXPECT_EQ(ui->in_section, 0u) << c.code;
    }
    // held up/down do move
    EXPECT_EQ(vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_DOWN, true, true), 1);
    // This starts from section 0, which the loop above left unchanged, so one held press down must
    // give section 1.
    EXPECT_EQ(ui->section, 1u);
    // The menu input works as a switch: a fresh press opened the menu earlier, and another one
    // closes it.
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU});
    EXPECT_EQ(ui->open, 0u);
}

TEST(RuntimeUiModel, OpenAndCloseReportedOnceEach) {
    FakeMenuHost host;
    Menu ui = two_sections(host);
    ASSERT_NE(ui, nullptr);
    vantrel_runtime_ui_open(ui.get());
    press(ui.get(),
          {VANTREL_RUNTIME_UI_INPUT_DOWN, VANTREL_RUNTIME_UI_INPUT_ACCEPT, VANTREL_RUNTIME_UI_INPUT_DOWN});
    // The presses before this moved to section B and entered it, so the call has something to
    // reset. Opening again is a way back to the section list, not a second opening.
    vantrel_runtime_ui_open(ui.get());  // already open: back to the list, no second report
    EXPECT_EQ(ui->in_section, 0u);
    EXPECT_EQ(ui->item, 0u);
    EXPECT_EQ(ui->section, 1u);  // the section stays selected
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    // Closing from inside a section also leaves the section. The second close below finds the menu
    // closed already and must not report again.
    vantrel_runtime_ui_close(ui.get());
    EXPECT_EQ(ui->in_section, 0u);
    vantrel_runtime_ui_close(ui.get());
    // 1 stands for opened and 0 for closed. Two opens and two closes were called, but just the two
    // real changes are reported.
    EXPECT_EQ(host.open_events, (std::vector<int>{1, 0}));

    // release() gives up ownership first, so the smart pointer does not destroy the menu a second
    // time. Destroying it by hand lets the test look at the host's events afterwards.
    vantrel_runtime_ui_destroy(ui.release());  // closed: nothing more to report
    EXPECT_EQ(host.open_events, (std::vector<int>{1, 0}));

    FakeMenuHost host2;
    Menu open_one = two_sections(host2);
    vantrel_runtime_ui_open(open_one.get());
    // The host receives a callback during this destroy, so it has to be alive at that moment.
    // Declaring host2 before the menu also gives that order when a test ends early.
    vantrel_runtime_ui_destroy(open_one.release());  // destroyed while open reports the close
    EXPECT_EQ(host2.open_events, (std::vector<int>{1, 0}));
}

// One item in section "S", selected, its value stepped by one input.
struct ValueCase {
    const char* name;
    VantrelRuntimeUiItem item;
    int32_t start;
    int code;
    bool repeat;
    // When this equals start, the test also expects no save and no status text, since it derives
    // both from the difference.
    int32_t expect;
};

TEST(RuntimeUiModel, ValueStepsByKind) {
    // Items only point at their value arrays, so these are static and remain valid for every menu
    // built from the table.
    static const int32_t modes[] = {0, 1, 2};
    static const int32_t sparse[] = {10, 20, 30, 40};
    // The item comes in by value, so each table row gets its own copy and the item passed in keeps
    // its fields.
    auto with_values = [](VantrelRuntimeUiItem it, const int32_t* values, uint64_t count) {
        it.values = values;
        it.value_count = count;
        return it;
    };
    const int L = VANTREL_RUNTIME_UI_INPUT_LEFT, R = VANTREL_RUNTIME_UI_INPUT_RIGHT,
              A = VANTREL_RUNTIME_UI_INPUT_ACCEPT;
    // A range clamps: 98 + 5 stops at 100, and 3 - 5 stops at 0. Near INT32_MAX the sum does not
    // fit 32 bits and must still give the maximum. A choice without values works by position: 9 in
    // 1..3 is 8 past the minimum, 8 modulo 3 is 2, and one step right wraps to 0, so the value is
    // 1. A value not in its list counts as position 0, so 25 becomes 20 to the right and 40 to the
    // left.
    const ValueCase cases[] = {
        {"toggle on", menu_item("t", "S", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1), 0, R, false, 1},
        {"toggle off by left", menu_item("t", "S", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1), 1, L, false, 0},
        {"toggle any nonzero is on", menu_item("t", "S", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1), 5, A, false, 0},
        {"held toggle does not flicker", menu_item("t", "S", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1), 0, R, true,
         0},
        {"range up", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5), 50, R, false, 55},
        {"held range keeps stepping", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5), 50, R, true,
         55},
        {"range stops at max", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5), 98, R, true, 100},
        {"range stops at min", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5), 3, L, false, 0},
        {"range step 0 moves by 1", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 10, 0), 4, R, false, 5},
        {"range negative step moves by 1", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 10, -3), 4, L,
         false, 3},
        {"range accept steps up", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 10, 2), 4, A, false, 6},
        {"range min above max keeps min", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 10, 5, 1), 7, R,
         false, 10},
        {"range at int max", menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, INT32_MAX, 1000), INT32_MAX - 1,
         R, false, INT32_MAX},
        {"choice wraps right", menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 1, 3), 3, R, false, 1},
        {"choice wraps left", menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 1, 3), 1, L, false, 3},
        {"choice above range wraps", menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 1, 3), 9, R, false, 1},
        // -20 is 0 past min modulo 3; truncating division would give min - 2, no choice at all
        {"choice far below range comes back in", menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 1, 3), -20, R,
         false, 2},
        {"choice count wins over bounds",
         with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 0, 9), nullptr, 2), 1, R, false, 0},
        {"values: next", with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 10, 40), sparse, 4), 20,
         R, false, 30},
        {"values: previous wraps",
         with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 10, 40), sparse, 4), 10, L, false, 40},
        {"values: unknown value right gives values[1]",
         with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 10, 40), sparse, 4), 25, R, false, 20},
        {"values: unknown value left gives values[n-1]",
         with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 10, 40), sparse, 4), 25, L, false, 40},
        {"values: one choice stays",
         with_values(menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 0, 2), modes, 1), 0, R, false, 0},
        {"choice without choices does nothing", menu_item("c", "S", VANTREL_RUNTIME_UI_CHOICE, 5, 2), 3, R,
         false, 3},
        {"unknown kind does nothing", menu_item("x", "S", 9, 0, 10, 1), 3, R, false, 3},
    };
    for (const ValueCase& c : cases) {
        FakeMenuHost host;
        // The host holds the value under the item's key, and the menu reads it from there when
        // stepping, so the start value has to be stored before the input arrives.
        host.values[c.item.key] = c.start;
        std::vector<VantrelRuntimeUiItem> items = {c.item};
        Menu ui = make_menu(host, items);
        ASSERT_NE(ui, nullptr) << c.name;
        // The first press opens the menu and the second enters its only section at item 0, so the
        // case's input then acts on the item itself.
        press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
        // Called directly and not through press(), because some cases need the repeat flag.
        vantrel_runtime_ui_handle_input(ui.get(), c.code, true, c.repeat);
        EXPECT_EQ(host.values[c.item.key], c.expect) << c.name;
        const bool changed = c.expect != c.start;
        // A save follows a changed value, not an input. An input that leaves the value alone, such
        // as right on a single choice, must not make the host save.
        EXPECT_EQ(host.saved, changed ? 1 : 0) << c.name;
        EXPECT_EQ(std::string(ui->status_text), changed ? "Saved" : "") << c.name;
        // The confirmation of a stored value lasts 90 frames, half of the 180 that a text given to
        // set_status gets.
        EXPECT_EQ(ui->status_frames, changed ? 90u : 0u) << c.name;
    }
}

// A held range keeps stepping until it reaches its maximum and stays there.
TEST(RuntimeUiModel, HeldRangeStopsAtMax) {
    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items = {
        menu_item("vol", "Audio", VANTREL_RUNTIME_UI_RANGE, 0, 100, 30)};
    Menu ui = make_menu(host, items);
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    std::vector<int32_t> seen;
    for (int i = 0; i < 6; i++) {
        // The first press is fresh and the five after it are repeats, as when a key is held down.
        // The host has no value for vol yet, so stepping starts from 0.
        vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_RIGHT, true, i > 0);
        seen.push_back(host.values["vol"]);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{30, 60, 90, 100, 100, 100}));
    // Six inputs give four saves: 30, 60, 90 and 100, where the last step is cut from 120. The two
    // inputs at the maximum change nothing and must not save.
    EXPECT_EQ(host.saved, 4);
}

TEST(RuntimeUiModel, RefusingHostChangesNothing) {
    struct Case {
        const char* name;
        // Each case receives both host and config, because a refusal can come from the host's
        // answer or from a callback that is not set. Expecting 4 means that the value stayed as it
        // was.
        std::function<void(FakeMenuHost&, VantrelRuntimeUiConfig&)> setup;
        int32_t expect;
    } cases[] = {
        {"get fails", [](FakeMenuHost& h, VantrelRuntimeUiConfig&) { h.refuse_get.insert("r"); }, 4},
        {"set fails", [](FakeMenuHost& h, VantrelRuntimeUiConfig&) { h.refuse_set.insert("r"); }, 4},
        {"disabled", [](FakeMenuHost& h, VantrelRuntimeUiConfig&) { h.disabled.insert("r"); }, 4},
        {"no set callback", [](FakeMenuHost&, VantrelRuntimeUiConfig& c) { c.set_value = nullptr; }, 4},
        // without a get callback the value starts from 0
        {"no get callback", [](FakeMenuHost&, VantrelRuntimeUiConfig& c) { c.get_value = nullptr; }, 1},
    };
    // The two get cases differ: a get that fails stops the step and leaves 4, while having no get
    // callback counts as a value of 0, so one step right stores 1 and not 5.
    for (const Case& c : cases) {
        FakeMenuHost host;
        host.values["r"] = 4;
        VantrelRuntimeUiItem item = menu_item("r", "S", VANTREL_RUNTIME_UI_RANGE, 0, 10, 1);
        VantrelRuntimeUiConfig cfg = host.config(&item, 1);
        // The setup has to run before the menu is created, since that is when the menu is given
        // the config with its callbacks.
        c.setup(host, cfg);
        Menu ui(vantrel_runtime_ui_create(&cfg));
        press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT,
                         VANTREL_RUNTIME_UI_INPUT_RIGHT});
        EXPECT_EQ(host.values["r"], c.expect) << c.name;
        EXPECT_EQ(host.saved, c.expect != 4 ? 1 : 0) << c.name;
        // A refused change must also stay silent: showing Saved for a value that the host did not
        // take would mislead the player.
        EXPECT_EQ(ui->status_frames, c.expect != 4 ? 90u : 0u) << c.name;
    }
}

TEST(RuntimeUiModel, ActionsRunOnFreshAcceptOnly) {
    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items = {menu_item("go", "S", VANTREL_RUNTIME_UI_ACTION)};
    Menu ui = make_menu(host, items);
    // The accept here only enters the section, so no action has run yet. The right press and the
    // held accept that follow must not run it either.
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_RIGHT, true, false);
    vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, true);
    EXPECT_TRUE(host.actions.empty());
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    EXPECT_EQ(host.actions, (std::vector<std::string>{"go"}));
    EXPECT_STREQ(ui->status_text, "Done");
    EXPECT_EQ(ui->status_frames, 90u);
    // Running an action stores no setting, so it does not ask the host to save.
    EXPECT_EQ(host.saved, 0);

    host.action_result = false;
    // The Done text from the first run would still be showing, so it is cleared; otherwise the
    // check for 0 frames could not tell a silent failure from the old text.
    vantrel_runtime_ui_set_status(ui.get(), "");
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    // The host was asked a second time even though it reports failure. Only the message depends on
    // the result.
    EXPECT_EQ(host.actions.size(), 2u);
    EXPECT_EQ(ui->status_frames, 0u);  // a failed action shows nothing
}

// The host's own two-press confirmation: the first call arms, a second while the prompt shows
// confirms, and a confirmed press does not leave the next press confirmed.
TEST(RuntimeUiModel, ConfirmNeedsTwoPressesWhilePromptShows) {
    FakeMenuHost host;
    // Items 0 and 1 share a key, item 2 has a null key, item 3 has an empty one and item 4 stands
    // apart. This shows that the pending press is matched by key and not by item address.
    std::vector<VantrelRuntimeUiItem> items = {
        menu_item("quit", "S", VANTREL_RUNTIME_UI_ACTION), menu_item("quit", "S", VANTREL_RUNTIME_UI_ACTION),
        menu_item(nullptr, "S", VANTREL_RUNTIME_UI_ACTION), menu_item("", "S", VANTREL_RUNTIME_UI_ACTION),
        menu_item("other", "S", VANTREL_RUNTIME_UI_ACTION)};
    Menu ui = make_menu(host, items);
    VantrelRuntimeUi* m = ui.get();

    // A null prompt selects the default text. The result 0 means that the press was only
    // remembered, so the caller must not act yet.
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);
    EXPECT_STREQ(m->status_text, "Press again to confirm");
    EXPECT_EQ(m->status_frames, 180u);
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[1], nullptr), 1);  // same key counts as the same item
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], "Sure?"), 0);  // confirmed: asks again
    EXPECT_STREQ(m->status_text, "Sure?");

    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[4], nullptr), 0);  // another item takes over
    // The pending press belongs to the other item now, so this one has to ask again. There is one
    // pending press for the whole menu, not one per item.
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);

    // Setting the counter to 0 stands for drawing 180 frames. The remembered key alone must not
    // confirm anything once the text has gone.
    m->status_frames = 0;  // the prompt has gone
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);
    vantrel_runtime_ui_set_status(m, "Loaded");  // any status drops the pending press
    // The status text Loaded is showing here, so a visible status is not enough to confirm; it has
    // to be this item's own prompt.
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);

    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[2], nullptr), 0);  // null and empty keys match
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[3], nullptr), 1);

    // an empty prompt never shows, so it never confirms
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[4], ""), 0);
    // An empty text gives 0 status frames, so the second call finds no prompt on show and asks
    // again. An item with an empty prompt can therefore never be confirmed.
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[4], ""), 0);

    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);
    vantrel_runtime_ui_open(m);
    vantrel_runtime_ui_close(m);  // closing drops it with its text
    EXPECT_EQ(m->status_frames, 0u);
    // The press remembered before closing is gone, so a player who closes the menu and returns
    // starts again with the first press.
    EXPECT_EQ(vantrel_runtime_ui_confirm(m, &items[0], nullptr), 0);
    // Confirming only answers yes or no. It does not run the action, even after a 1; that is left
    // to the caller.
    EXPECT_TRUE(host.actions.empty());
}

TEST(RuntimeUiModel, StatusAndToastKeepTheirCapacity) {
    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items = {menu_item("a", "S", VANTREL_RUNTIME_UI_TOGGLE)};
    Menu ui = make_menu(host, items);
    const std::string sixty(60, 'S');
    vantrel_runtime_ui_set_status(ui.get(), sixty.c_str());
    // Of 60 characters 47 are kept, because the last place is needed for the terminator. The title
    // and body below follow the same rule with 95 and 319.
    EXPECT_EQ(std::string(ui->status_text), sixty.substr(0, 47));
    EXPECT_EQ(ui->status_frames, 180u);
    // A null text clears the status like an empty one, and the frame count goes to 0 with it, so
    // no empty message remains on show.
    vantrel_runtime_ui_set_status(ui.get(), nullptr);
    EXPECT_STREQ(ui->status_text, "");
    EXPECT_EQ(ui->status_frames, 0u);

    EXPECT_FALSE(vantrel_runtime_ui_toast_visible(ui.get()));
    const std::string long_title(200, 'T'), long_body(500, 'B');
    vantrel_runtime_ui_set_toast(ui.get(), long_title.c_str(), long_body.c_str());
    EXPECT_EQ(std::string(ui->toast_title), long_title.substr(0, 95));
    EXPECT_EQ(std::string(ui->toast_body), long_body.substr(0, 319));
    EXPECT_TRUE(vantrel_runtime_ui_toast_visible(ui.get()));
    // One text is enough for the toast to be visible, whether title or body. It disappears only
    // when both are null or empty.
    vantrel_runtime_ui_set_toast(ui.get(), nullptr, "b");
    EXPECT_TRUE(vantrel_runtime_ui_toast_visible(ui.get()));
    vantrel_runtime_ui_set_toast(ui.get(), "", nullptr);
    EXPECT_FALSE(vantrel_runtime_ui_toast_visible(ui.get()));

    // Values outside 0..1 are brought to the nearest end: -1 gives 0 and 2 gives 1. NaN needs
    // care, since it fails every comparison with the bounds and a plain clamp could let it
    // through; here it must give 0.
    struct Backdrop {
        float dim, opacity, want_dim, want_opacity;
    } backdrops[] = {{0.25f, 0.75f, 0.25f, 0.75f}, {-1.0f, 2.0f, 0.0f, 1.0f}, {NAN, NAN, 0.0f, 0.0f}};
    for (const Backdrop& b : backdrops) {
        vantrel_runtime_ui_set_backdrop(ui.get(), b.dim, b.opacity);
        EXPECT_EQ(ui->backdrop_dim, b.want_dim);
        EXPECT_EQ(ui->opacity, b.want_opacity);
    }
}

TEST(RuntimeUiModel, TextEntryFillsEditsAndCommits) {
    FakeMenuHost host;
    // Longer than the edit buffer on purpose, so that filling the buffer has to cut the text.
    host.texts["name"] = std::string(200, 'n');
    std::vector<VantrelRuntimeUiItem> items = {menu_item("name", "S", VANTREL_RUNTIME_UI_TEXT),
                                               menu_item("bad", "S", VANTREL_RUNTIME_UI_TEXT)};
    // The item bad refuses both reading and writing, so it serves the failing commit and the
    // failing reads further down.
    host.refuse_get.insert("bad");
    host.refuse_set.insert("bad");
    Menu ui = make_menu(host, items);
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    // The accept above only entered the section. Text entry needs another fresh accept on the
    // item, so the key that opens the section does not start typing as well.
    EXPECT_FALSE(vantrel_runtime_ui_wants_text_input(ui.get()));
    vantrel_runtime_ui_handle_input(ui.get(), VANTREL_RUNTIME_UI_INPUT_ACCEPT, true, true);  // held: no entry
    EXPECT_FALSE(vantrel_runtime_ui_wants_text_input(ui.get()));
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    EXPECT_TRUE(vantrel_runtime_ui_wants_text_input(ui.get()));
    EXPECT_EQ(std::string(ui->edit_buffer), std::string(127, 'n'));  // terminated at capacity - 1

    // The committed text is the one passed in, not the content of the edit buffer, which still
    // holds the long text from before.
    EXPECT_EQ(vantrel_runtime_ui_commit_text(ui.get(), &items[0], "Mario"), 1);
    EXPECT_EQ(host.texts["name"], "Mario");
    EXPECT_STREQ(ui->status_text, "Saved");
    EXPECT_EQ(ui->status_frames, 90u);
    EXPECT_EQ(host.saved, 1);
    // The host refuses to store this one, and the next two calls lack a text or an item. All three
    // must give 0 without a save, so the count stays at 1.
    EXPECT_EQ(vantrel_runtime_ui_commit_text(ui.get(), &items[1], "x"), 0);
    EXPECT_EQ(vantrel_runtime_ui_commit_text(ui.get(), &items[0], nullptr), 0);
    EXPECT_EQ(vantrel_runtime_ui_commit_text(ui.get(), nullptr, "x"), 0);
    EXPECT_EQ(host.saved, 1);

    // a failing get_text leaves the edit buffer empty, whatever the host wrote into it
    press(ui.get(), {VANTREL_RUNTIME_UI_INPUT_DOWN, VANTREL_RUNTIME_UI_INPUT_ACCEPT});
    // The buffer held 127 characters from the first item, so an empty result shows that they were
    // cleared and cannot turn up as the text of another item.
    EXPECT_STREQ(ui->edit_buffer, "");
    vantrel_runtime_ui_close(ui.get());
    // Closing in the middle of an entry ends it. Otherwise a closed menu would still claim the
    // keyboard for typing.
    EXPECT_EQ(ui->editing_text, 0u);

    // Filled beforehand, so the empty string afterwards must come from the call: a failed read
    // still leaves a terminated buffer.
    char buf[8] = "zzzzzzz";
    EXPECT_FALSE(vantrel_runtime_ui_current_text(ui.get(), &items[1], buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    // A buffer of one byte has room for the terminator only. The call still succeeds, with Mario
    // cut down to an empty string, and must not write past that byte.
    char one[1] = {'q'};
    EXPECT_TRUE(vantrel_runtime_ui_current_text(ui.get(), &items[0], one, 1));
    EXPECT_EQ(one[0], 0);
    // The size of 8 claims space that a null buffer does not have, so the pointer has to be
    // checked as well as the size.
    EXPECT_FALSE(vantrel_runtime_ui_current_text(ui.get(), &items[0], nullptr, 8));
}

}  // namespace
