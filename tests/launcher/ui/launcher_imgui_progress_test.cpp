// Guards the setup progress dialog: a wrong title fallback, a status line that changes the
// dialog's height or is cut inside a character, warnings in the wrong colour, bad fractions that
// break the bar, and a Cancel that is offered for a job that cannot stop, is missing for one
// that can, or leaves the dialog up after the job has ended.
#include <atomic>
#include <chrono>
#include <thread>

#include "launcher/launcher_jobs.h"
#include "launcher_screen_fixture.h"
#include "test_wait.h"

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

ImU32 packed(const ImVec4& c) {
    return ImGui::ColorConvertFloat4ToU32(c);
}

class ProgressDialogTest : public LauncherScreenTest {
   protected:
    void TearDown() override {
        launcher_prep_shutdown();
        LauncherScreenTest::TearDown();
    }
    void dialog_frame() {
        ui.frame([this] { draw_setup_progress_modal(model.get(), theme); });
    }
    void wizard_frame() {
        ui.frame([this] { draw_setup_wizard_modal(model.get(), theme); });
    }
    // The first drawn text containing `part`, or null.
    const UiDrawnText* containing(const std::vector<UiDrawnText>& all, const char* part) {
        for (const UiDrawnText& t : all)
            if (t.text.find(part) != std::string::npos) return &t;
        return nullptr;
    }
    // Frames of the wizard until the job has ended (or the patience runs out).
    void run_until_job_ends() {
        pellory_test_wait_until(
            [this] {
                if (!model->job_running) return true;
                wizard_frame();
                return false;
            },
            PELLORY_TEST_PATIENCE_MS, 10);
    }
};

TEST_F(ProgressDialogTest, TitleAndGameNameFallBack) {
    struct Case {
        const char* job_title;
        const char* step_button;
        const char* game;
        const char* title;
        const char* game_shown;
    } cases[] = {
        {"Installing tools", "Generate", "Test Quest", "Installing tools", "Test Quest is working"},
        {"", "Generate", "Test Quest", "Generate", "Test Quest is working"},
        {"", "", nullptr, "Setup", "this game is working"},
        {"", nullptr, "", "Setup", "this game is working"},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        model->job_running = 1;
        std::snprintf(model->job_title, sizeof model->job_title, "%s", c.job_title);
        model->generate_button = c.step_button;
        model->title = c.game;
        dialog_frame();
        dialog_frame();
        const std::vector<UiDrawnText> all = ui.texts();
        const UiDrawnText* title = ui.drawn(all, c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->color, packed(theme.accent));
        const UiDrawnText* note = containing(all, c.game_shown);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->color, packed(theme.text_muted));
    }
}

TEST_F(ProgressDialogTest, StatusIsCutBetweenCharactersToTwoLines) {
    ui.frame([] {});
    const float w = 300.0f;
    const float h = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    char out[300];

    // Short lines stay as they are; none yet reads "Working…".
    setup_status_fit("Generating code", w, h, out, sizeof out);
    EXPECT_STREQ(out, "Generating code");
    setup_status_fit("", w, h, out, sizeof out);
    EXPECT_EQ(std::string(out), std::string("Working") + kEllipsis);
    setup_status_fit(nullptr, w, h, out, sizeof out);
    EXPECT_EQ(std::string(out), std::string("Working") + kEllipsis);

    // Three wrapped lines of two-byte and three-byte characters.
    for (const char* unit : {"\xC3\xA9t\xC3\xA9 ", "\xE6\xBC\xA2\xE5\xAD\x97 "}) {
        SCOPED_TRACE(unit);
        std::string status;
        while (ImGui::CalcTextSize(status.c_str(), nullptr, false, w).y < 3.0f * ImGui::GetTextLineHeight())
            status += unit;
        ASSERT_LT(status.size(), 255u);
        setup_status_fit(status.c_str(), w, h, out, sizeof out);
        const std::string shown = out;
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.substr(shown.size() - 3), kEllipsis);
        EXPECT_TRUE(valid_utf8(shown));
        const std::string prefix = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(status.compare(0, prefix.size(), prefix), 0);
        EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, w).y, h);
        // The longest such prefix: one character more no longer fits.
        size_t next = prefix.size() + 1;
        while (next < status.size() && (static_cast<unsigned char>(status[next]) & 0xC0) == 0x80) next++;
        const std::string longer = status.substr(0, next) + kEllipsis;
        EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, w).y, h);
    }

    // A line past the 259-byte buffer is held whole characters only, even when it fits.
    std::string wide(258, 'a');
    wide += "\xE2\x82\xAC\xE2\x82\xAC";
    setup_status_fit(wide.c_str(), 1.0e6f, h, out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(258, 'a'));
}

TEST_F(ProgressDialogTest, StatusColourAndFixedHeight) {
    struct Case {
        const char* status;
        bool warning;
    } cases[] = {
        {"WARNING: low disk space", true}, {"Copying \xE2\x80\x94 Do not close the launcher", true},
        {"DO NOT unplug the drive", true}, {"Generating code", false},
        {"warning in lower case", false},  {"", false},
    };
    build();
    model->job_running = 1;
    float height = -1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::snprintf(model->job_status, sizeof model->job_status, "%s", c.status);
        dialog_frame();
        dialog_frame();
        // The built-in test font has no dash: look for the line by its last words.
        const char* shown = c.status[0] ? c.status + std::strlen(c.status) - 8 : "Working";
        const std::vector<UiDrawnText> all = ui.texts();
        const UiDrawnText* t = containing(all, shown);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->color, packed(c.warning ? theme.warn : theme.accent));
        const ImGuiWindow* popup = window_named("Setup progress");
        ASSERT_NE(popup, nullptr);
        if (height < 0.0f) height = popup->Size.y;
        EXPECT_EQ(popup->Size.y, height);
    }
    // A warning too long for two lines keeps its colour, and the dialog its height.
    std::string long_warning = "WARNING:";
    while (long_warning.size() < 250) long_warning += " keep waiting";
    std::snprintf(model->job_status, sizeof model->job_status, "%s", long_warning.c_str());
    dialog_frame();
    dialog_frame();
    const std::vector<UiDrawnText> all = ui.texts();
    const UiDrawnText* t = containing(all, "WARNING:");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, packed(theme.warn));
    EXPECT_EQ(window_named("Setup progress")->Size.y, height);
}

TEST_F(ProgressDialogTest, BadFractionsAndErrorText) {
    build();
    model->job_running = 1;
    std::snprintf(model->job_error, sizeof model->job_error, "%s", "Toolchain download failed.");
    for (float f : {std::nanf(""), 2.5f, -1.0f, -0.0f, 1.0f, INFINITY}) {
        model->job_progress = f;
        model->job_anim = 0.5f;
        dialog_frame();
        dialog_frame();
        ASSERT_NE(window_named("Setup progress"), nullptr);
        const std::vector<UiDrawnText> all = ui.texts();
        const UiDrawnText* err = ui.drawn(all, "Toolchain download failed.");
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->color, packed(theme.warn));
    }
}

// A rebuild that runs until it is asked to stop.
int rebuild_until_cancelled(const char*, char*, int, char* err, int cap, LauncherProgressFn progress,
                            void* job) {
    progress(job, -1.0f, "Building game");
    while (!launcher_prep_cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::snprintf(err, static_cast<size_t>(cap), "%s", "Build cancelled.");
    return 0;
}

std::atomic<bool> g_bios_release{false};
int bios_until_released(const char*, char*, int, LauncherProgressFn, void*) {
    while (!g_bios_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

TEST_F(ProgressDialogTest, CancelEndsAJobThatCanStopAndOnlyThose) {
    build();
    choose_rom();
    model->setup_offered = 1;
    model->setup_open = 1;
    model->rebuild = rebuild_until_cancelled;
    launcher_model_start_rebuild(model.get());
    ASSERT_TRUE(model->job_running);
    wizard_frame();
    wizard_frame();
    ASSERT_NE(window_named("Setup progress"), nullptr);
    ASSERT_NE(ui.find("Cancel"), nullptr);
    EXPECT_EQ(ui.find("Cancel")->max.x - ui.find("Cancel")->min.x, 100.0f);
    EXPECT_EQ(ui.find("Cancel")->max.y - ui.find("Cancel")->min.y, 30.0f);
    ASSERT_TRUE(ui.click("Cancel"));
    // Asked once: no second Cancel while the job winds down.
    EXPECT_EQ(launcher_model_job_cancellable(model.get()), 0);
    run_until_job_ends();
    ASSERT_FALSE(model->job_running);
    EXPECT_STREQ(model->job_error, "Build cancelled.");
    wizard_frame();
    wizard_frame();
    EXPECT_EQ(window_named("Setup progress"), nullptr);
    EXPECT_EQ(ui.find("Cancel"), nullptr);
    // The wizard's page is back, with the job's error on it.
    EXPECT_NE(ui.find("Quit"), nullptr);
    EXPECT_NE(ui.drawn(ui.texts(), "Build cancelled."), nullptr);

    // A BIOS job's host does not watch for the request: no Cancel, and the dialog closes itself.
    g_bios_release = false;
    model->bios_prepare = bios_until_released;
    lm_start_prep_job(model.get(), LAUNCHER_PREP_BIOS, "/bios.bin", "Preparing BIOS", "");
    ASSERT_TRUE(model->job_running);
    wizard_frame();
    wizard_frame();
    const std::vector<UiDrawnText> all = ui.texts();
    ASSERT_NE(ui.drawn(all, "Preparing BIOS"), nullptr);
    EXPECT_EQ(ui.find("Cancel"), nullptr);
    g_bios_release = true;
    run_until_job_ends();
    EXPECT_FALSE(model->job_running);
    wizard_frame();
    wizard_frame();
    EXPECT_EQ(window_named("Setup progress"), nullptr);
}

}  // namespace
