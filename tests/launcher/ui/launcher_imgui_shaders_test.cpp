// Guards the shader preset catalogue and its row: wrong labels, files listed that should be left
// out (hidden or underscored at any depth, folders, other extensions, dangling or looping links) or
// left out that should be listed (links to presets, capitals), a broken sort, matching by text
// instead of by file, a wrong stored form per console, a walk on every frame, a Browse pick that is
// rewritten, a Custom entry that can be chosen, and a Folder button that opens anything but the
// shader folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/ui/imgui_compat.h"
#include "launcher_screen_fixture.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "shader";
}

std::vector<std::string> catalogue_labels() {
    std::vector<std::string> out;
    for (const ShaderPresetEntry& e : g_shader_presets) out.push_back(e.label);
    return out;
}

class ShaderCatalogueTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        root = m_root + "/prog/assets/shaders";
        shader_catalogue_set_root(root.c_str());
        shader_row_forget();
    }
    void TearDown() override {
        shader_catalogue_set_root(nullptr);
        shader_row_forget();
        g_shader_presets.clear();
        ImCompat::SetOpener(nullptr);
        ui_pick_set_native(nullptr);
        LauncherScreenTest::TearDown();
    }
    void row(float width = 700) {
        ui.frame([=, this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 400));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_shader_row(model.get(), theme);
            ImGui::End();
        });
    }
    LauncherModel* shader_model() {
        descriptor.shader_offered = 1;
        build();
        model->console_name = "SUPER NINTENDO";
        return model.get();
    }
    std::string root;
};

TEST_F(ShaderCatalogueTest, WalkLabelsFiltersAndSorts) {
    const fs::path r(root);
    touch(r / "Presets/CRT/Soft-Glow.GLSLP");
    touch(r / "my_preset.GLSLP");
    touch(r / "CRT-Easy.glsl");
    touch(r / "fast__crt.glslp");
    touch(r / "crt.soft.glslp");
    touch(r / "10bit.glsl");
    touch(r / "with space.glsl");
    touch(r / "bad\xff.glsl");
    // Left out: underscored or hidden components at any depth, other extensions, folders.
    touch(r / "_wip/crt.glslp");
    touch(r / ".git/x.glsl");
    touch(r / "crt/_base.glsl");
    touch(r / "_old.glslp");
    touch(r / "deep/a/.hidden/b/c.glsl");
    touch(r / "deep/a/b/_x/c.glsl");
    touch(r / "x.glsl.bak");
    touch(r / "x.glsl~");
    touch(r / "noext");
    touch(r / "look.glslp/readme.txt");
    // Links: to a preset (listed), dangling, a loop, and a folder link that is not followed.
    fs::create_symlink("CRT-Easy.glsl", r / "link.glslp");
    fs::create_symlink("missing.glsl", r / "dangling.glsl");
    fs::create_symlink("loop2.glsl", r / "loop1.glsl");
    fs::create_symlink("loop1.glsl", r / "loop2.glsl");
    fs::create_directories(r / "deep");
    fs::create_directory_symlink(r, r / "deep/back");

    refresh_shader_presets();
    const std::vector<std::string> expected = {"10bit",     "Bad\xff", "CRT Easy",  "Crt.soft",
                                               "Fast  Crt", "Link",    "My Preset", "Presets CRT Soft Glow",
                                               "With Space"};
    EXPECT_EQ(catalogue_labels(), expected);
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (e.label == "Presets CRT Soft Glow") {
            EXPECT_EQ(e.path, (r / "Presets/CRT/Soft-Glow.GLSLP").generic_string());
        }

    // A second refresh starts over rather than adding to the list.
    refresh_shader_presets();
    EXPECT_EQ(catalogue_labels(), expected);
}

TEST_F(ShaderCatalogueTest, LabelsOfPaths) {
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"crt/soft-glow.glslp", "Crt Soft Glow"},
        {"my_preset.GLSLP", "My Preset"},
        {"CRT-Easy.glsl", "CRT Easy"},
        {"fast__crt.glslp", "Fast  Crt"},
        {"crt.soft.glslp", "Crt.soft"},
        {"a\tb.glsl", "A\tB"},
        {"-x.glsl", " X"},
    };
    for (const auto& c : cases) EXPECT_EQ(shader_preset_label(c.path), c.label) << c.path;
}

TEST_F(ShaderCatalogueTest, RootsThatGiveNothing) {
    // Missing, a regular file, an empty folder; then a folder with 5,000 presets all listed.
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    touch(root);
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    fs::remove(root);
    fs::create_directories(root);
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    for (int i = 0; i < 5000; ++i) std::ofstream(root + "/p" + std::to_string(i) + ".glsl") << "x";
    refresh_shader_presets();
    EXPECT_EQ(g_shader_presets.size(), 5000u);
    EXPECT_TRUE(std::is_sorted(
        g_shader_presets.begin(), g_shader_presets.end(),
        [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; }));
}

TEST_F(ShaderCatalogueTest, MatchingIsByFileIdentity) {
    const fs::path file = fs::path(root) / "crt/soft.glslp";
    touch(file);
    touch(fs::path(root) / "other.glslp");
    fs::create_symlink("crt/soft.glslp", fs::path(root) / "alias.glslp");
    const std::string entry = file.generic_string();
    std::string backslashed = entry;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const std::string from_exe = fs::path(entry).lexically_relative(asset("")).generic_string();
    const std::string from_cwd = fs::path(entry).lexically_relative(fs::current_path()).generic_string();
    const std::string gone = root + "/gone.glslp";
    touch(gone);
    fs::remove(gone);
    const std::string long_path = "/" + std::string(600, 'a') + ".glslp";
    const struct {
        const char* name;
        std::string stored;
        bool match;
    } cases[] = {
        {"absolute", entry, true},
        {"relative to the working folder", from_cwd, true},
        {"relative to the executable", from_exe, true},
        {"dot and dot-dot components", root + "/crt/../crt/./soft.glslp", true},
        {"backslashes", backslashed, true},
        {"a link to it", root + "/alias.glslp", true},
        {"another file", root + "/other.glslp", false},
        {"deleted", gone, false},
        {"600 bytes", long_path, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shader_path_matches(entry, c.stored.c_str()), c.match) << c.name;
    EXPECT_FALSE(shader_path_matches(entry, nullptr));

    // From another working folder the relative-to-the-executable form still matches through asset.
    ASSERT_TRUE(platform_set_cwd("/"));
    EXPECT_TRUE(shader_path_matches(entry, from_exe.c_str()));
    EXPECT_FALSE(shader_path_matches(gone, gone.c_str()));
}

TEST_F(ShaderCatalogueTest, StoredFormPerConsole) {
    build();
    const std::string entry = root + "/crt/soft-glow.glslp";
    const struct {
        const char* console;
        std::string stored;
    } cases[] = {
        {"SUPER NINTENDO", "assets/shaders/crt/soft-glow.glslp"},
        {"Super Nintendo", "../prog/assets/shaders/crt/soft-glow.glslp"},  // the rule is for the exact name
        {"NES", "../prog/assets/shaders/crt/soft-glow.glslp"},
        {nullptr, "../prog/assets/shaders/crt/soft-glow.glslp"},
    };
    for (const auto& c : cases) {
        model->console_name = c.console;
        EXPECT_EQ(shader_stored_form(model.get(), entry), c.stored) << (c.console ? c.console : "(null)");
    }
}

// ---- the row -------------------------------------------------------------------------------------

TEST_F(ShaderCatalogueTest, RowNotDrawnWithoutShaders) {
    build();
    ASSERT_FALSE(model->shader_offered);
    row();
    EXPECT_EQ(ui.find("Folder"), nullptr);
    EXPECT_EQ(ui.find("Clear"), nullptr);
    EXPECT_FALSE(drew("Shader"));
}

TEST_F(ShaderCatalogueTest, RowPreviewNoneLabelOrCustom) {
    shader_model();
    touch(root + "/crt/soft-glow.glslp");
    const std::string custom = m_root + "/elsewhere/mine.glsl";
    touch(custom);

    // Nothing stored: None, Clear disabled, the list holds None and the preset.
    row();
    EXPECT_TRUE(drew("None"));
    ASSERT_NE(ui.find("Clear"), nullptr);
    EXPECT_TRUE(ui.find("Clear")->disabled);
    ASSERT_TRUE(click_text("None"));
    row();
    ASSERT_NE(ui.find("None"), nullptr);
    ASSERT_NE(ui.find("Crt Soft Glow"), nullptr);
    EXPECT_EQ(ui.find("Custom"), nullptr);

    // Choosing the preset stores the SNES form, and the preview shows its label.
    ASSERT_TRUE(ui.click("Crt Soft Glow"));
    EXPECT_STREQ(model->settings.shader_path, "assets/shaders/crt/soft-glow.glslp");
    EXPECT_EQ(model->settings.output_method, 2);
    // The stored text is relative to the executable's folder, not to our root: store the absolute
    // path instead to see the match.
    launcher_model_set_shader_path(model.get(), (root + "/crt/soft-glow.glslp").c_str());
    ui.move_away();
    row();
    EXPECT_TRUE(drew("Crt Soft Glow"));
    EXPECT_FALSE(ui.find("Clear")->disabled);
    EXPECT_EQ(hover_text("Crt Soft Glow"), root + "/crt/soft-glow.glslp");

    // A file outside the catalogue: Custom, and a disabled, selected Custom entry at the end.
    launcher_model_set_shader_path(model.get(), custom.c_str());
    ui.move_away();
    row();
    EXPECT_TRUE(drew("Custom"));
    EXPECT_EQ(hover_text("Custom"), custom);
    ASSERT_TRUE(click_text("Custom"));
    row();
    const UiProbeItem* entry = ui.find("Custom");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->disabled);
    ASSERT_TRUE(ui.click("Custom"));
    EXPECT_EQ(model->settings.shader_path, custom);

    // Clear empties the setting.
    ui.key(ImGuiKey_Escape);
    row();
    ASSERT_TRUE(ui.click("Clear"));
    EXPECT_STREQ(model->settings.shader_path, "");
}

TEST_F(ShaderCatalogueTest, RowWalksWhenTheListOpensAndEveryHalfSecond) {
    shader_model();
    touch(root + "/a.glsl");
    row();
    ASSERT_EQ(g_shader_presets.size(), 1u);
    touch(root + "/b.glsl");
    row();
    EXPECT_EQ(g_shader_presets.size(), 1u) << "walked again within half a second";
    ui.frames(30);
    row();
    EXPECT_EQ(g_shader_presets.size(), 2u) << "a preset added while the launcher is open never showed";
    touch(root + "/c.glsl");
    ASSERT_TRUE(click_text("None"));
    row();
    EXPECT_NE(ui.find("C"), nullptr) << "opening the list did not walk the folder";
}

int s_picker_calls = 0;
int picker_available() {
    return 1;
}
int picker_file(const char*, const char* const*, int, const char*, char* out, size_t capacity) {
    s_picker_calls++;
    std::snprintf(out, capacity, "%s", "/some where/../My Shader.GLSLP");
    return 1;
}
int picker_none(const char*, const char* const*, int, const char*, char*, size_t) {
    return -1;
}
int folder_none(const char*, char*, size_t) {
    return -1;
}

TEST_F(ShaderCatalogueTest, BrowseStoresThePickUnchanged) {
    const LauncherNativePickers native = {picker_available, picker_file, picker_none, folder_none};
    ui_pick_set_native(&native);
    g_native_picker_failed = false;
    shader_model();
    row();
    ASSERT_TRUE(ui.click("Browse"));
    EXPECT_EQ(s_picker_calls, 1);
    EXPECT_STREQ(model->settings.shader_path, "/some where/../My Shader.GLSLP");
}

std::vector<std::string> s_opened;
int record_open(const char* target) {
    s_opened.emplace_back(target);
    return 0;
}

TEST_F(ShaderCatalogueTest, FolderCreatesAndOpensOnlyTheShaderFolder) {
    ImCompat::SetOpener(record_open);
    s_opened.clear();
    shader_model();
    row();
    EXPECT_EQ(ui.hover("Folder"), "Open assets/shaders to add presets.");
    ASSERT_TRUE(ui.click("Folder"));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(s_opened, std::vector<std::string>{root});

    // A file in the folder's place is neither replaced nor handed to the opener.
    fs::remove_all(root);
    touch(root);
    s_opened.clear();
    row();
    ASSERT_TRUE(ui.click("Folder"));
    EXPECT_TRUE(fs::is_regular_file(root));
    EXPECT_TRUE(s_opened.empty());
}

}  // namespace
