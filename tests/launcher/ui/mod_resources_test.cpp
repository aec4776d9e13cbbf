// Resource pickers and the missing-resource prompts: a folder resource asked for as a file (or
// the reverse), empty or merged picker patterns, a picked path lost or stored on the wrong
// resource or provider, a refusal or a cancel reported as success, a prompt chain that asks for
// an optional or already chosen resource, opens two pickers at once or goes on after a cancel,
// and provider texts filled to their last byte read past their arrays.
#include "launcher/ui/mod_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "launcher_screen_fixture.h"

namespace {

// A desktop dialog layer: absent (the built-in browser answers, on a later frame), or present
// and answering each question at once from a queue (null: cancelled).
struct Native {
    int available = 0;
    std::deque<const char*> answers;
    std::vector<std::string> titles;
};
Native s_native;

int native_available() {
    return s_native.available;
}
int native_answer(const char* title, char* out, size_t capacity) {
    s_native.titles.push_back(title ? title : "(null)");
    if (s_native.answers.empty()) return 0;
    const char* path = s_native.answers.front();
    s_native.answers.pop_front();
    if (!path) return 0;
    std::snprintf(out, capacity, "%s", path);
    return 1;
}
int native_file(const char* title, const char* const*, int, const char*, char* out, size_t capacity) {
    return native_answer(title, out, capacity);
}
int native_folder(const char* title, char* out, size_t capacity) {
    return native_answer(title, out, capacity);
}
const LauncherNativePickers kNative = {native_available, native_file, native_file, native_folder};

class ModResourcesTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        s_native = Native{};
        ui_pick_set_native(&kNative);
        g_picker = BuiltinPicker{};
        provider = mods.table();
        descriptor.mod_provider = &provider;
        build();
    }
    void TearDown() override {
        g_picker = BuiltinPicker{};
        ui_pick_set_native(nullptr);
        LauncherScreenTest::TearDown();
    }

    // A feature "pack"/"feat" with these resources.
    void feature_with(std::vector<FakeModProvider::Resource> resources) {
        FakeModProvider::Feature f("Feature");
        f.id = "feat";
        f.package_id = "pack";
        f.resources = std::move(resources);
        mods.features = {f};
    }
    // A frame that draws nothing: time passes while a picker waits.
    void idle() {
        ui.frame([] {});
    }
    const VantrelLauncherCModResource& row(int index) { return mods.features[0].resources[index].row; }
    std::vector<std::string> set_paths() const {
        std::vector<std::string> out;
        for (const auto& call : mods.calls_of("feature_resource_set_path"))
            out.push_back(call.args[0] + "/" + call.args[1] + "/" + call.args[2] + "=" + call.args[3]);
        return out;
    }

    FakeModProvider mods;
    VantrelLauncherCModProvider provider{};
};

TEST_F(ModResourcesTest, PickerKindPatternsAndLabel) {
    struct Case {
        const char* name;
        const char* patterns;
        const char* format;
        const char* description;
        int kind;
        std::vector<std::string> expected;
    } const cases[] = {
        {"two patterns", "*.bin,*.rom", "", "Cartridge dumps", PICK_OPEN, {"*.bin", "*.rom"}},
        {"one pattern", "*.iso", "file", "", PICK_OPEN, {"*.iso"}},
        {"empty pieces dropped", ",,*.a,,*.b,", "", "", PICK_OPEN, {"*.a", "*.b"}},
        {"only commas", ",,", "", "", PICK_OPEN, {}},
        {"trailing comma", "*.bin,", "", "", PICK_OPEN, {"*.bin"}},
        {"no patterns", "", "", "", PICK_OPEN, {}},
        {"pieces are not trimmed", " *.a , *.b", "", "", PICK_OPEN, {" *.a ", " *.b"}},
        {"directory: no patterns", "*.bin", "directory", "Media", PICK_FOLDER, {}},
        {"folder", "", "folder", "", PICK_FOLDER, {}},
        {"capitalised Directory is a file", "", "Directory", "", PICK_OPEN, {}},
        {"FOLDER is a file", "", "FOLDER", "", PICK_OPEN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeModProvider::Resource r =
            FakeModProvider::resource("res", "Game Data", true, "", c.patterns, c.format, c.description);
        pick_mod_feature_resource(model.get(), "pack", "feat", r.row, nullptr);
        ASSERT_TRUE(g_picker.open);
        EXPECT_EQ(g_picker.kind, c.kind);
        EXPECT_STREQ(g_picker.title, "Game Data");
        EXPECT_EQ(g_picker.patterns, c.expected);
        EXPECT_EQ(g_picker.filter_label, c.kind == PICK_OPEN ? c.description : "");
        g_picker = BuiltinPicker{};
    }
}

TEST_F(ModResourcesTest, PickOutcomes) {
    feature_with({FakeModProvider::resource("rom", "Base ROM", true, "", "*.sfc")});
    struct Case {
        const char* name;
        const char* path;   // null: cancelled
        int failures;       // set-path calls refused
        const char* error;  // the provider's error text
        const char* status;
        bool accepted;
    } const cases[] = {
        {"stored", "/games/base.sfc", 0, "", "Base ROM verified. Changes apply on PLAY.", true},
        {"refused with a reason", "/games/bad.sfc", 1, "Checksum mismatch", "Checksum mismatch", false},
        {"refused without a reason", "/games/bad.sfc", 1, "", "The mod operation failed.", false},
        {"cancelled", nullptr, 0, "", "earlier text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods.calls.clear();
        mods.fail["feature_resource_set_path"] = c.failures;
        mods.error = c.error;
        std::snprintf(model->mod_error, sizeof model->mod_error, "earlier text");
        int told = 0;
        std::string told_path = "unset";
        bool told_accepted = !c.accepted;
        pick_mod_feature_resource(model.get(), "pack", "feat", row(0), [&](const char* path, bool accepted) {
            told++;
            told_path = path ? path : "(null)";
            told_accepted = accepted;
        });
        ASSERT_TRUE(g_picker.open);
        idle();  // the built-in browser answers on a later frame
        EXPECT_EQ(told, 0);
        builtin_picker_finish(c.path);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(told_path, c.path ? c.path : "(null)");
        EXPECT_EQ(told_accepted, c.accepted);
        EXPECT_STREQ(model->mod_error, c.status);
        if (c.path)
            EXPECT_EQ(set_paths(), std::vector<std::string>{std::string("pack/feat/rom=") + c.path});
        else
            EXPECT_TRUE(set_paths().empty());
    }
    // The provider of the moment the picker opened takes the path.
    FakeModProvider other;
    VantrelLauncherCModProvider other_table = other.table();
    mods.calls.clear();
    pick_mod_feature_resource(model.get(), "pack", "feat", row(0), nullptr);
    model->mod_provider = &other_table;
    builtin_picker_finish("/games/base.sfc");
    EXPECT_EQ(set_paths().size(), 1u);
    EXPECT_EQ(other.count("feature_resource_set_path"), 0);
}

TEST_F(ModResourcesTest, NothingOpensWithoutTheProviderSlot) {
    feature_with({FakeModProvider::resource("rom", "Base ROM", true)});
    int told = 0;
    const auto done = [&](const char*, bool) { told++; };
    pick_mod_feature_resource(nullptr, "pack", "feat", row(0), done);
    EXPECT_FALSE(g_picker.open);
    provider.feature_resource_set_path = nullptr;
    pick_mod_feature_resource(model.get(), "pack", "feat", row(0), done);
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    EXPECT_FALSE(g_picker.open);
    provider = mods.table();
    provider.feature_resource_get = nullptr;
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    EXPECT_FALSE(g_picker.open);
    model->mod_provider = nullptr;
    pick_mod_feature_resource(model.get(), "pack", "feat", row(0), done);
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(told, 0);
}

// Three required resources, the second already chosen: the first is asked for, then the third.
TEST_F(ModResourcesTest, PromptChainAsksForTheMissingOnesInTurn) {
    const auto three = [] {
        return std::vector<FakeModProvider::Resource>{
            FakeModProvider::resource("a", "First", true, "", "*.a"),
            FakeModProvider::resource("b", "Second", true, "/data/b.b", "*.b"),
            FakeModProvider::resource("c", "Third", true, "", "", "folder"),
        };
    };
    feature_with(three());
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "First");
    idle();
    idle();
    builtin_picker_finish("/data/a.a");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Third");
    EXPECT_EQ(g_picker.kind, PICK_FOLDER);
    EXPECT_STREQ(model->mod_error, "First verified. Changes apply on PLAY.");
    idle();
    builtin_picker_finish("/data/c");
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(model->mod_error, "Third verified. Changes apply on PLAY.");
    EXPECT_EQ(set_paths(), (std::vector<std::string>{"pack/feat/a=/data/a.a", "pack/feat/c=/data/c"}));

    // Cancelling the first ends the chain with a reminder.
    feature_with(three());
    mods.calls.clear();
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    builtin_picker_finish(nullptr);
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(model->mod_error, "First not selected. Select it under Files before PLAY.");
    EXPECT_TRUE(set_paths().empty());

    // A path the provider refuses ends the chain with its error.
    feature_with(three());
    mods.calls.clear();
    mods.error = "Not a valid dump";
    mods.fail["feature_resource_set_path"] = 1;
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    builtin_picker_finish("/data/wrong.a");
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(model->mod_error, "Not a valid dump");
    EXPECT_EQ(set_paths().size(), 1u);

    // A dialog that answers at once walks the whole chain inside the call.
    feature_with(three());
    mods.calls.clear();
    s_native.available = 1;
    s_native.answers = {"/data/a.a", "/data/c"};
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    EXPECT_EQ(s_native.titles, (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(set_paths(), (std::vector<std::string>{"pack/feat/a=/data/a.a", "pack/feat/c=/data/c"}));
    EXPECT_FALSE(g_picker.open);
}

TEST_F(ModResourcesTest, PromptChainSkips) {
    struct Case {
        const char* name;
        int first_index;
        int unreadable;        // resource_get calls refused from the start
        const char* expected;  // title of the picker opened, null for none
    } const cases[] = {
        {"optional and chosen ones are skipped", 0, 0, "Needed"},
        {"a negative start is the first", -5, 0, "Needed"},
        {"those before the start are skipped", 3, 0, "Also needed"},
        {"an unreadable one is skipped", 0, 3, "Also needed"},
        {"start past the end", 5, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feature_with({
            FakeModProvider::resource("opt", "Optional", false),
            FakeModProvider::resource("bad", "Chosen but invalid", true, "/data/bad"),
            FakeModProvider::resource("need", "Needed", true),
            FakeModProvider::resource("need2", "Also needed", true),
        });
        mods.features[0].resources[1].row.valid = 0;
        mods.fail["feature_resource_get"] = c.unreadable;
        prompt_missing_mod_resources(model.get(), "pack", "feat", c.first_index);
        EXPECT_EQ(g_picker.open, c.expected != nullptr);
        if (c.expected) {
            EXPECT_STREQ(g_picker.title, c.expected);
        }
        g_picker = BuiltinPicker{};
    }
}

// Texts filled to the last byte of their arrays end one byte early and never take in the field
// after them.
TEST_F(ModResourcesTest, ResourceTextsFilledToTheLastByte) {
    FakeModProvider::Resource r = FakeModProvider::resource("res", "", true);
    std::memset(r.row.label, 'L', sizeof r.row.label);  // the description follows
    std::snprintf(r.row.description, sizeof r.row.description, "DESC");
    std::memset(r.row.file_patterns, 'p', sizeof r.row.file_patterns);  // the file description follows
    std::snprintf(r.row.file_description, sizeof r.row.file_description, "Disc");
    std::memset(r.row.format, 'f', sizeof r.row.format);  // the record ends here
    feature_with({r});
    prompt_missing_mod_resources(model.get(), "pack", "feat", 0);
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, PICK_OPEN);
    EXPECT_EQ(std::string(g_picker.title),
              std::string(sizeof g_picker.title - 1, 'L'));  // the browser's own cut
    EXPECT_EQ(g_picker.patterns, std::vector<std::string>{std::string(sizeof r.row.file_patterns - 1, 'p')});
    EXPECT_EQ(g_picker.filter_label, "Disc");
    builtin_picker_finish(nullptr);
    EXPECT_EQ(std::string(model->mod_error),
              std::string(sizeof r.row.label - 1, 'L') + " not selected. Select it under Files before PLAY.");
}

}  // namespace
