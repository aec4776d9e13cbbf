// The launcher's screens over a real launcher model, headless: the model is built by its own
// initialisation in a working folder of the test's own, with a scriptable mod provider and a fake
// netplay table whose answers the test sets, and drawn through the headless harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_mod_provider.h"
#include "imgui_internal.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_fs.h"
#include "test_support.h"
#include "ui_gl_harness.h"
#include "ui_harness.h"

// The scriptable mod provider under the name these screens' tests know it by.
using FakeMods = FakeModProvider;

// ---- a netplay table whose answers the test sets -------------------------------------------------
struct FakeNetplay {
    int in_lobby = 0;
    int automatch_available = 1;
    int automatch_state = 0;
    int queued_secs = 0;
    int pool = 0;
    int ruleset_count = 1;
    int cancels = 0;
    int list_requests = 0;
    int scope = -1;
    std::string url = "ws://lobby.example:8765/";

    static FakeNetplay& of(void* user) { return *static_cast<FakeNetplay*>(user); }
    static int in_lobby_fn(void* u) { return of(u).in_lobby; }
    static int available_fn(void* u) { return of(u).automatch_available; }
    static int state_fn(void* u) { return of(u).automatch_state; }
    static int secs_fn(void* u) { return of(u).queued_secs; }
    static int pool_fn(void* u) { return of(u).pool; }
    static int rulesets_fn(void* u) { return of(u).ruleset_count; }
    static int cancel_fn(void* u) {
        of(u).cancels++;
        return 1;
    }
    static int request_list_fn(void* u) {
        of(u).list_requests++;
        return 1;
    }
    static int scope_fn(void* u, int scope) {
        of(u).scope = scope;
        return 1;
    }
    static const char* url_fn(void* u) { return of(u).url.c_str(); }

    VantrelLauncherCNetplayCallbacks table() {
        VantrelLauncherCNetplayCallbacks t{};
        t.user_data = this;
        t.in_lobby = in_lobby_fn;
        t.automatch_available = available_fn;
        t.automatch_state = state_fn;
        t.automatch_queued_secs = secs_fn;
        t.automatch_pool = pool_fn;
        t.automatch_ruleset_count = rulesets_fn;
        t.automatch_cancel = cancel_fn;
        t.request_list = request_list_fn;
        t.list_scope_set = scope_fn;
        t.default_url = url_fn;
        return t;
    }
};

// ---- the model and the frame ---------------------------------------------------------------------
class LauncherScreenTest : public ::testing::Test {
   protected:
    void SetUp() override {
        m_root = pellory_test_temp_dir("screens");
        std::filesystem::create_directories(m_root + "/work");
        std::filesystem::create_directories(m_root + "/prog");
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        m_saved_cwd = cwd;
        ASSERT_TRUE(platform_set_cwd((m_root + "/work").c_str()));
        lm_set_program_path((m_root + "/prog/pellory").c_str());
        descriptor.title = "Test Quest";
        descriptor.console_name = "Super Nintendo";
    }
    void TearDown() override {
        platform_set_cwd(m_saved_cwd.c_str());
        lm_set_program_path(nullptr);
    }

    // Builds the model from `settings` and `descriptor` as the launcher entry does.
    LauncherModel* build() {
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &descriptor, nullptr);
        return model.get();
    }
    // A ROM the model takes as chosen and readable, without verification against digests.
    void choose_rom() {
        model->rom_selected = 1;
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s/work/game.sfc", m_root.c_str());
        std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "%s", "1.00 MB (8 Mbit)");
    }

    // One launcher frame at the harness's display size (the window width handed on is its width).
    void frame() {
        ui.frame([&] { draw_ui(model.get(), theme, static_cast<int>(ImGui::GetIO().DisplaySize.x)); });
    }

    // The child or popup window drawn in the last frame whose own name is `name`; a child that
    // grows with its content is the "##grow" child under the id `name`.
    static const ImGuiWindow* window_named(const char* name) {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const std::string child = std::string("/") + name + "_";
        for (const ImGuiWindow* w : g.Windows) {
            if (!w->Active) continue;
            const std::string n = w->Name;
            if (n == name || n.find(child) != std::string::npos) return w;
            if (!w->ParentWindow) continue;
            char grown[32];
            std::snprintf(grown, sizeof grown, "/##grow_%08X",
                          ImHashStr("##grow", 0, ImHashStr(name, 0, w->ParentWindow->ID)));
            if (n == std::string(w->ParentWindow->Name) + grown) return w;
        }
        return nullptr;
    }

    // An item that tells the probe no label (the call-to-action buttons): by its id text among
    // the items drawn directly in `window`.
    static const UiProbeItem* find_id(const char* window, const char* str_id) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (!w) return nullptr;
        const ImGuiID id = ImHashStr(str_id, 0, w->ID);
        for (const UiProbeItem& item : ui_probe_items())
            if (item.id == id) return &item;
        return nullptr;
    }
    // As the harness's click and hover, for an item found some other way than by label.
    bool click_item(const UiProbeItem* item) {
        if (!item) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = item->center();
        ui.frame();
        io.MouseDown[0] = true;
        ui.frame();
        io.MouseDown[0] = false;
        ui.frame();
        return true;
    }
    std::string hover_item(const UiProbeItem* item) {
        if (!item) return "";
        ImGui::GetIO().MousePos = item->center();
        ui.frames(60);
        std::string out;
        for (const std::string& tip : ui_probe_tooltips()) out += (out.empty() ? "" : "\n") + tip;
        return out;
    }

    // As click_item and hover_item, at the place a text was drawn in the last frame (a combo's
    // preview, which the probe knows by no label). False or "" when no such text was drawn.
    bool click_text(const char* text) {
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* t = ui.drawn(texts, text);
        if (!t) return false;
        UiProbeItem spot;
        spot.min = spot.max = ImVec2(t->pos.x + 2.0f, t->pos.y + 4.0f);
        return click_item(&spot);
    }
    std::string hover_text(const char* text) {
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* t = ui.drawn(texts, text);
        if (!t) return "";
        UiProbeItem spot;
        spot.min = spot.max = ImVec2(t->pos.x + 2.0f, t->pos.y + 4.0f);
        return hover_item(&spot);
    }

    std::vector<std::string> drawn_texts() const {
        std::vector<std::string> out;
        for (const UiDrawnText& t : ui.texts()) out.push_back(t.text);
        return out;
    }
    bool drew(const std::string& text) const {
        for (const std::string& t : drawn_texts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }

    // Draws three frames at width × height through the OpenGL renderer with the shipped fonts (a
    // dialog sized to its content shows from its second) and compares the last with the reference
    // NAME: frames of `draw`, or of the whole launcher without one. Emoji sprites rendered during
    // a frame join the atlas before the next, as in the launcher's loop. Skips when the build
    // copied no fonts (a CI run fails).
    void expect_launcher_picture(const char* name, int width, int height,
                                 const std::function<void()>& draw_fn = {}) {
        PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
        const std::string lato = asset("../assets/fonts/LatoLatin-Regular.ttf");
        const std::string symbols = asset("../assets/fonts/NotoSansSymbols2-Regular.ttf");
        if (!std::filesystem::is_regular_file(lato) || !std::filesystem::is_regular_file(symbols))
            PELLORY_TEST_NEEDS("the build copied no fonts (fonts-lato, fonts-noto-core)");
        UiGlHarness gl(width, height);
        ASSERT_TRUE(gl.ready()) << gl.error();
        const LauncherTheme* previous = g_th;
        g_th = &theme;
        apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), "");
        const std::function<void()> draw = draw_fn ? draw_fn : [&] { draw_ui(model.get(), theme, width); };
        std::vector<uint32_t> picture;
        for (int i = 0; i < 3; ++i) {
            if (g_emoji_atlas_dirty) apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), "");
            picture = gl.frame(draw, theme.bg);
        }
        g_th = previous;
        // Candidates are written beside the build tree, not into the model's working folder.
        platform_set_cwd(m_saved_cwd.c_str());
        expect_reference(name, picture, gl.width(), gl.height());
    }

    UiHarness ui{ImVec2(1024.0f, 640.0f)};
    static LauncherTheme snes_theme() {
        LauncherTheme t;
        launcher_theme_by_name(&t, "snes");
        return t;
    }
    LauncherTheme theme = snes_theme();
    LauncherSettings settings{};
    LauncherSystemDescriptor descriptor{};
    std::unique_ptr<LauncherModel> model;
    std::string m_root, m_saved_cwd;
};
