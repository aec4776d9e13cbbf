// Mod option editors in the headless harness: a value stored off the step grid or outside its
// bounds, an unreadable stored number shown as something else than min, an edit sent twice or
// never, a locked option changed, a text field's typing lost or sent to another option, labels
// and choices from packages read as formats or widget ids, and provider texts filled to their
// last byte read past their arrays.
#include "launcher/ui/mod_option_editors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_screen_fixture.h"

namespace {

using Option = FakeModProvider::Option;

class ModEditorTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        provider = mods.table();
        descriptor.mod_provider = &provider;
        build();
        FakeModProvider::Feature f("Feature");
        f.id = "feat";
        f.package_id = "pack";
        mods.features = {f};
    }

    std::vector<Option>& options() { return mods.features[0].options; }

    // The feature's options as the pages draw them: each read from the provider every frame,
    // inside the feature's id scope.
    void draw() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            VantrelLauncherCModFeature feature{};
            provider.feature_get(provider.user_data, 0, &feature);
            ImGui::PushID("pack");
            ImGui::PushID("feat");
            for (int i = 0; i < feature.option_count; i++) {
                VantrelLauncherCModOption option{};
                if (!provider.feature_option_get(provider.user_data, mods.features[0].package_id.c_str(),
                                                 mods.features[0].id.c_str(), i, &option))
                    continue;
                draw_mod_feature_option(model.get(), feature, option);
            }
            ImGui::PopID();
            ImGui::PopID();
            ImGui::End();
        });
    }

    // The id of `widget` in the row of option `option_id` (`inner`: an id inside that widget).
    static ImGuiID widget_id(const std::string& option_id, const char* widget, const char* inner = nullptr) {
        ImGuiID seed = ImGui::FindWindowByName("mods")->ID;
        for (const std::string& part :
             {std::string("pack"), std::string("feat"), option_id, std::string(widget)})
            seed = ImHashStr(part.data(), part.size(), seed);
        return inner ? ImHashStr(inner, 0, seed) : seed;
    }
    static const UiProbeItem* item(ImGuiID id) {
        for (const UiProbeItem& it : ui_probe_items())
            if (it.id == id) return &it;
        return nullptr;
    }
    // What the last frame wrote inside the item's rectangle.
    std::string shown(const UiProbeItem* it) const {
        if (!it) return "(no item)";
        std::string out;
        for (const UiDrawnText& t : ui.texts())
            if (t.pos.x >= it->min.x && t.pos.x < it->max.x && t.pos.y >= it->min.y - 1 &&
                t.pos.y < it->max.y)
                out += t.text;
        return out;
    }
    std::string field(const std::string& option_id, const char* widget) {
        return shown(item(widget_id(option_id, widget)));
    }
    bool click(ImGuiID id) {
        const bool ok = click_item(item(id));
        draw();
        return ok;
    }
    void click_nowhere() {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(900.0f, 600.0f);
        draw();
        io.MouseDown[0] = true;
        draw();
        io.MouseDown[0] = false;
        draw();
    }
    void type(const char* text) {
        ui.type(text);
        draw();
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& call : mods.calls_of("feature_set_option"))
            out.push_back(call.args[2] + "=" + call.args[3]);
        return out;
    }

    FakeModProvider mods;
    VantrelLauncherCModProvider provider{};
};

TEST_F(ModEditorTest, IntegerStepsTypingAndBounds) {
    options() = {FakeModProvider::option("vol", "Volume", 2, "12", 0, 100, 5)};
    draw();
    EXPECT_EQ(field("vol", "##integer"), "12");
    ASSERT_TRUE(click(widget_id("vol", "##integer", "+")));  // 17, down onto the grid from 0
    EXPECT_EQ(sent(), std::vector<std::string>{"vol=15"});
    EXPECT_EQ(field("vol", "##integer"), "15");
    ASSERT_TRUE(click(widget_id("vol", "##integer")));
    type("250");
    EXPECT_EQ(sent().size(), 1u);  // nothing while typing
    ui.key(ImGuiKey_Enter);
    draw();
    EXPECT_EQ(sent(), (std::vector<std::string>{"vol=15", "vol=100"}));
    EXPECT_EQ(field("vol", "##integer"), "100");
    ASSERT_TRUE(click(widget_id("vol", "##integer", "-")));
    EXPECT_EQ(sent().back(), "vol=95");
    // A value the provider refuses shows the provider's value again.
    mods.fail["feature_set_option"] = 1;
    ASSERT_TRUE(click(widget_id("vol", "##integer", "-")));
    EXPECT_EQ(sent().back(), "vol=90");
    draw();
    EXPECT_EQ(field("vol", "##integer"), "95");
}

TEST_F(ModEditorTest, IntegerReadingAndGrid) {
    struct Case {
        const char* value;
        int64_t min, max, step;
        const char* shows;
        const char* after_plus;
    } const cases[] = {
        {"12", 0, 100, 5, "12", "15"},
        {"7", 10, 5, 1, "10", "10"},  // min above max: min wins
        {"12x", 7, 100, 1, "7", "8"},
        {"abc", -3, 100, 1, "-3", "-2"},
        {"", 3, 9, 1, "0", "3"},  // a new entry already took the empty text
        {"9223372036854775808", -5, 5, 1, "-5", "-4"},
        {"-9223372036854775809", -5, 5, 1, "-5", "-4"},
        {" +12", 0, 100, 1, "12", "13"},
        {"12 ", 0, 100, 1, "0", "1"},
        {"-3", -10, 10, 1, "-3", "-2"},
        {"250", 0, 100, 1, "100", "100"},
        {"12", 0, 100, 0, "12", "13"},   // step 0 is 1
        {"12", 0, 100, -4, "12", "13"},  // so is a negative one
        {"50", 3, 100, 10, "50", "53"},  // the grid starts at min
        {"9223372036854775807", INT64_MIN, INT64_MAX, 7, "9223372036854775807", "9223372036854775806"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        const std::string id = "o" + std::to_string(n++);  // a field (and cache entry) of its own
        options() = {FakeModProvider::option(id.c_str(), "Number", 2, c.value, c.min, c.max, c.step)};
        mods.calls.clear();
        draw();
        EXPECT_EQ(field(id, "##integer"), c.shows);
        ASSERT_TRUE(click(widget_id(id, "##integer", "+")));
        EXPECT_EQ(sent(), std::vector<std::string>{id + "=" + c.after_plus});
    }
    // An entry that held another text shows the empty text as 0 within the bounds.
    options() = {FakeModProvider::option("e", "Number", 2, "5", 3, 9, 1)};
    draw();
    EXPECT_EQ(field("e", "##integer"), "5");
    std::snprintf(options()[0].row.value, sizeof options()[0].row.value, "%s", "");
    draw();
    EXPECT_EQ(field("e", "##integer"), "3");
}

TEST_F(ModEditorTest, BooleanOnlyTrueIsOn) {
    struct Case {
        const char* value;
        bool ticked;
    } const cases[] = {{"true", true},  {"TRUE", false}, {"1", false},
                       {"True", false}, {"", false},     {"false", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string id = "b" + std::to_string(n++);
        options() = {FakeModProvider::option(id.c_str(), "Fast menus", 0, c.value)};
        mods.calls.clear();
        draw();
        const UiProbeItem* box = item(widget_id(id, "##bool"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->checked, c.ticked);
        EXPECT_TRUE(drew("Fast menus"));
        ASSERT_TRUE(click(box->id));
        EXPECT_EQ(sent(), std::vector<std::string>{id + (c.ticked ? "=false" : "=true")});
    }
}

TEST_F(ModEditorTest, ChoicePreviewAndPicks) {
    const auto palette = [](const char* value) {
        return FakeModProvider::choice_option("pal", "Palette", value,
                                              {{"a", "Alpha"}, {"b", "Beta"}, {"c", ""}});
    };
    struct Case {
        const char* value;
        const char* preview;
    } const cases[] = {{"b", "Beta"}, {"c", "c"}, {"zzz", "zzz"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        options() = {palette(c.value)};
        draw();
        EXPECT_EQ(field("pal", "##choice"), c.preview);
    }
    // Picking a row sends its value, also the one already chosen.
    options() = {palette("b")};
    mods.calls.clear();
    draw();
    ASSERT_TRUE(click(widget_id("pal", "##choice")));
    EXPECT_TRUE(drew("Alpha"));
    ASSERT_TRUE(ui.click("Alpha"));
    draw();
    ASSERT_TRUE(click(widget_id("pal", "##choice")));
    ASSERT_TRUE(ui.click("Beta"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"pal=a", "pal=b"}));

    // Without the choice slot: the raw value and an empty list.
    provider.feature_choice_get = nullptr;
    options() = {palette("b")};
    draw();
    EXPECT_EQ(field("pal", "##choice"), "b");
    ASSERT_TRUE(click(widget_id("pal", "##choice")));
    EXPECT_FALSE(drew("Alpha"));
    provider = mods.table();
    ui.key(ImGuiKey_Escape);
}

// A choice count from the provider bounds how many choices are read.
TEST_F(ModEditorTest, ChoiceCountIsCapped) {
    struct Case {
        int32_t count;
        int reads;
    } const cases[] = {{1000000000, kModChoiceCap}, {kModChoiceCap + 1, kModChoiceCap}, {5, 5}, {-7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Option o = FakeModProvider::choice_option("many", "Many", "none of them", {});
        o.row.choice_count = c.count;
        o.endless_choices = true;
        options() = {o};
        draw();
        mods.calls.clear();
        draw();
        EXPECT_EQ(mods.count("feature_choice_get"), c.reads);
        EXPECT_EQ(field("many", "##choice"), "none of them");
    }
}

TEST_F(ModEditorTest, LockedOptionsAreNeverSent) {
    options() = {
        FakeModProvider::option("b", "Switch", 0, "false"),
        FakeModProvider::choice_option("c", "Pick", "a", {{"a", "Alpha"}, {"b", "Beta"}}),
        FakeModProvider::option("i", "Number", 2, "4", 0, 10, 1),
        FakeModProvider::option("t", "Name", 3, "text"),
    };
    for (Option& o : options()) {
        o.row.locked = 1;
        std::snprintf(o.row.description, sizeof o.row.description, "Set by the pack");
    }
    draw();
    for (ImGuiID id : {widget_id("b", "##bool"), widget_id("c", "##choice"), widget_id("i", "##integer"),
                       widget_id("t", "##text")}) {
        const UiProbeItem* it = item(id);
        ASSERT_TRUE(it);
        EXPECT_TRUE(it->disabled);
        EXPECT_EQ(hover_item(it), "Set by the pack");
        ASSERT_TRUE(click(id));
        type("7");
        ui.key(ImGuiKey_Enter);
    }
    ASSERT_TRUE(click(widget_id("i", "##integer", "+")));
    click_nowhere();
    EXPECT_EQ(mods.count("feature_set_option"), 0);
    EXPECT_FALSE(drew("Beta"));
    EXPECT_EQ(field("i", "##integer"), "4");
}

TEST_F(ModEditorTest, DescriptionTooltip) {
    options() = {FakeModProvider::option("i", "Number", 2, "4", 0, 10, 1),
                 FakeModProvider::option("j", "Other", 2, "1")};
    std::snprintf(options()[0].row.description, sizeof options()[0].row.description, "%s", "How many, %s%n");
    draw();
    EXPECT_EQ(hover_item(item(widget_id("i", "##integer"))), "How many, %s%n");
    EXPECT_EQ(hover_item(item(widget_id("j", "##integer"))), "");
}

TEST_F(ModEditorTest, TextFieldsShareOneEditBuffer) {
    options() = {FakeModProvider::option("t1", "First", 3, "one"),
                 FakeModProvider::option("t2", "Second", 3, "two")};
    draw();
    const ImGuiID t1 = widget_id("t1", "##text"), t2 = widget_id("t2", "##text");
    // Leaving a field without typing sends nothing.
    ASSERT_TRUE(click(t1));
    click_nowhere();
    EXPECT_TRUE(sent().empty());
    // Typing, then leaving: sent once.
    ASSERT_TRUE(click(t1));
    type("X");
    EXPECT_EQ(field("t1", "##text"), "oneX");
    EXPECT_EQ(field("t2", "##text"), "two");
    click_nowhere();
    draw();
    EXPECT_EQ(sent(), std::vector<std::string>{"t1=oneX"});
    // Activating another field (drawn after the one typed in) takes the buffer over.
    mods.calls.clear();
    ASSERT_TRUE(click(t1));
    type("Y");
    ASSERT_TRUE(click(t2));
    EXPECT_EQ(sent(), std::vector<std::string>{"t1=oneXY"});
    EXPECT_EQ(field("t2", "##text"), "two");
    type("Z");
    // ... and drawn before it: the typing of the field left is still what is sent.
    ASSERT_TRUE(click(t1));
    EXPECT_EQ(sent(), (std::vector<std::string>{"t1=oneXY", "t2=twoZ"}));
    EXPECT_EQ(field("t1", "##text"), "oneXY");
    ui.key(ImGuiKey_Enter);
    draw();
    EXPECT_EQ(sent().size(), 2u);
}

// Labels, descriptions and choices from packages are drawn as written and never change which
// widget is which.
TEST_F(ModEditorTest, OutsideTextIsDrawnVerbatim) {
    options() = {
        FakeModProvider::option("a", "##x", 0, "false"),
        FakeModProvider::option("b", "%s%n", 0, "false"),
        FakeModProvider::option("c", "##x", 2, "3", 0, 9, 1),
        FakeModProvider::option("d", "%s%n%s", 3, "%n%n"),
        FakeModProvider::choice_option("e", "###e", "v", {{"v", "%s%n"}, {"w", "##y"}}),
    };
    draw();
    int hashes = 0, formats = 0;
    for (const std::string& t : drawn_texts()) {
        hashes += t == "##x";
        formats += t == "%s%n";
    }
    EXPECT_EQ(hashes, 2);
    EXPECT_EQ(formats, 2);  // the second switch and the choice preview
    EXPECT_TRUE(drew("%s%n%s"));
    EXPECT_TRUE(drew("###e"));
    EXPECT_EQ(field("d", "##text"), "%n%n");
    EXPECT_EQ(field("e", "##choice"), "%s%n");
    const UiProbeItem* a = item(widget_id("a", "##bool"));
    const UiProbeItem* b = item(widget_id("b", "##bool"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    ASSERT_TRUE(click(b->id));
    ASSERT_TRUE(click(widget_id("c", "##integer", "+")));
    ASSERT_TRUE(click(widget_id("e", "##choice")));
    EXPECT_TRUE(drew("##y"));
    ASSERT_TRUE(ui.click("##y"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"b=true", "c=4", "e=w"}));
}

TEST_F(ModEditorTest, RefusedValuesReportTheProviderError) {
    options() = {FakeModProvider::option("b", "Switch", 0, "false")};
    struct Case {
        const char* name;
        const char* error;
        bool error_slot;
        const char* status;
    } const cases[] = {
        {"the provider's reason", "Needs the base pack", true, "Needs the base pack"},
        {"no reason", "", true, "The mod operation failed."},
        {"no error slot", "Needs the base pack", false, "The mod operation failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider = mods.table();
        if (!c.error_slot) provider.error = nullptr;
        mods.error = c.error;
        mods.fail["feature_set_option"] = 1;
        std::snprintf(model->mod_error, sizeof model->mod_error, "earlier");
        draw();
        ASSERT_TRUE(click(widget_id("b", "##bool")));
        EXPECT_STREQ(model->mod_error, c.status);
    }
    // A stored value leaves the status alone.
    std::snprintf(model->mod_error, sizeof model->mod_error, "earlier");
    ASSERT_TRUE(click(widget_id("b", "##bool")));
    EXPECT_STREQ(model->mod_error, "earlier");
}

// Texts filled to the last byte of their arrays end one byte early: they are drawn, compared
// and sent without the field after them.
TEST_F(ModEditorTest, TextsFilledToTheLastByte) {
    Option o = FakeModProvider::choice_option("", "", "", {});
    std::memset(o.row.id, 'i', sizeof o.row.id);        // the label follows
    std::memset(o.row.label, 'L', sizeof o.row.label);  // the description follows
    std::snprintf(o.row.description, sizeof o.row.description, "DESC");
    std::memset(o.row.value, 'x', sizeof o.row.value);  // the default value follows
    std::snprintf(o.row.default_value, sizeof o.row.default_value, "yy");
    VantrelLauncherCModChoice match{};
    std::memset(match.value, 'x', sizeof match.value);  // the label follows
    std::snprintf(match.label, sizeof match.label, "Match");
    o.choices = {match};
    o.row.choice_count = 1;
    options() = {o};
    mods.features[0].package_id = std::string(sizeof VantrelLauncherCModFeature{}.package_id - 1, 'p');
    mods.features[0].raw = [](VantrelLauncherCModFeature* f) {
        std::memset(f->package_id, 'p', sizeof f->package_id);  // the package version follows
        std::snprintf(f->package_version, sizeof f->package_version, "9.9");
    };
    draw();
    const std::string id(sizeof o.row.id - 1, 'i');
    EXPECT_TRUE(drew(std::string(sizeof o.row.label - 1, 'L')));
    EXPECT_FALSE(drew(std::string(sizeof o.row.label, 'L')));
    EXPECT_FALSE(drew("DESC"));
    EXPECT_EQ(field(id, "##choice"), "Match");
    ASSERT_TRUE(click(widget_id(id, "##choice")));
    ASSERT_TRUE(ui.click("Match"));
    const auto calls = mods.calls_of("feature_set_option");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], std::string(sizeof VantrelLauncherCModFeature{}.package_id - 1, 'p'));
    EXPECT_EQ(calls[0].args[2], id);
    EXPECT_EQ(calls[0].args[3], std::string(sizeof o.row.value - 1, 'x'));
}

}  // namespace
