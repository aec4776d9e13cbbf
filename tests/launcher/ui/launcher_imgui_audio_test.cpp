// Guards the audio and system panels: a sample-rate row on consoles with a fixed rate, a volume
// that leaves 0..100, empty device names offered as entries, an MSU-1 folder cut from the wrong
// end, a cancelled folder pick that changes the folder, BIOS rows that do not follow the profile
// and the firmware, and an optimisation button that can be pressed without a readable disc or while
// a job runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher_screen_fixture.h"

namespace {

// The fake folder picker answers with these two: the text it writes and the code it returns. They
// live at file scope and SetUp does not reset them, so a test that picks a folder sets them itself
// before it clicks.
std::string s_folder_answer;
int s_folder_result = 1;
int native_available() {
    return 1;
}
// Fills both file slots of kNative. It answers -1 and leaves the output buffer untouched.
int native_file(const char*, const char* const*, int, const char*, char*, size_t) {
    return -1;
}
// Writes the answer whatever the result is. A caller that copies the buffer without looking at the
// result therefore takes over the folder even on a cancel, which the MSU-1 test would notice.
int native_folder(const char*, char* out, size_t capacity) {
    std::snprintf(out, capacity, "%s", s_folder_answer.c_str());
    return s_folder_result;
}
// The initialiser is positional: the availability check, two file slots, then the folder slot. The
// table is global because ui_pick_set_native receives its address, which must stay valid until
// TearDown takes it out.
const LauncherNativePickers kNative = {native_available, native_file, native_file, native_folder};

// Only its address matters: the optimisation button appears once the model has a job, and the test
// looks no further than the confirmation flag.
int pgo_job(const char*, char*, int, char*, int, LauncherProgressFn, void*) {
    return 1;
}

// Draws one panel at a time in a plain host window. Tests change the descriptor first, call
// build(), and then adjust the model, because drawing reads the model and a later descriptor
// change needs another build().
class SettingsPanelsTest : public LauncherScreenTest {
   protected:
    // The pickers and the failure flag are global, so each test sets them again instead of
    // inheriting what an earlier one left.
    void SetUp() override {
        LauncherScreenTest::SetUp();
        ui_pick_set_native(&kNative);
        g_native_picker_failed = false;
    }
    // Takes the fake pickers out and puts the global column flag back to true before the base
    // fixture tears down, so that later tests start from the same values.
    void TearDown() override {
        ui_pick_set_native(nullptr);
        g_settings_two_col = true;
        LauncherScreenTest::TearDown();
    }
    // Runs three frames because ImGui measures contents in one frame and uses the sizes in the
    // next. After a click, a test draws again before it looks for the new texts or for the entries
    // of an opened list.
    void draw(void (*panel)(LauncherModel*, const LauncherTheme*), float width = 520) {
        for (int i = 0; i < 3; ++i)
            ui.frame([=, this] {
                // Position and size are forced in every frame, so the layout depends only on the
                // width passed in. The height of 600 is what the column-filling test measures
                // against.
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(width, 600));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
                panel(model.get(), &theme);
                ImGui::End();
            });
    }
    void audio(float width = 520) { draw(panel_audio_draw, width); }
    void system() { draw(panel_system_draw); }
    bool shown(const char* text) const { return ui.drawn(ui.texts(), text) != nullptr; }
    // Answers 0 for a text that was not drawn, which is fully transparent and so differs from any
    // visible theme colour. The list is kept in a local so that the pointer is read while its
    // elements still exist.
    ImU32 color_of(const char* text) const {
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* t = ui.drawn(texts, text);
        return t ? t->color : 0;
    }
    // The theme holds float colours and drawn texts hold packed ones; ImGui's own conversion makes
    // both sides round the same way.
    static ImU32 u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }
};

TEST_F(SettingsPanelsTest, SampleRateFollowsTheProfile) {
    build();
    model->settings.audio_freq = 44100;
    audio();
    EXPECT_TRUE(shown("Sample rate"));
    // The button carries the current rate as its label, so finding it also proves that 44100 was
    // shown; one click moves on to 48000.
    ASSERT_TRUE(ui.click("44100 Hz"));
    EXPECT_EQ(model->settings.audio_freq, 48000);

    // Only the profile changes here, without a new build(). The Volume check shows that the panel
    // was still drawn and that just the rate row went away.
    model->profile = &kSystemProfileNes;
    audio();
    EXPECT_FALSE(shown("Sample rate"));
    EXPECT_TRUE(shown("Volume"));
}

TEST_F(SettingsPanelsTest, VolumeStaysInItsRange) {
    build();
    // One click moves the volume by 5, so 50 becomes 55 or 45. At the ends the step is swallowed:
    // 100 with "+" stays 100 and 0 with "-" stays 0.
    const struct {
        int start;
        const char* button;
        int after;
        const char* text;
    } cases[] = {{100, "+", 100, "100%"}, {0, "-", 0, "0%"}, {50, "+", 55, "55%"}, {50, "-", 45, "45%"}};
    for (const auto& c : cases) {
        model->settings.volume = c.start;
        audio();
        ASSERT_TRUE(ui.click(c.button));
        EXPECT_EQ(model->settings.volume, c.after) << c.start << c.button;
        // The percentage on screen dates from before the click until the panel is drawn again.
        audio();
        EXPECT_TRUE(shown(c.text)) << c.text;
    }
}

TEST_F(SettingsPanelsTest, OutputDeviceList) {
    // Far longer than the setting can hold, to show that a long name is cut and not refused. The
    // arrays stay in scope for the whole test because the descriptor only points at them.
    const std::string long_name(300, 'd');
    const char* const devices[] = {"", "Speakers", long_name.c_str()};
    descriptor.audio_option_labels = devices;
    descriptor.audio_option_count = 3;
    build();
    audio();
    EXPECT_TRUE(shown("Output device"));
    EXPECT_TRUE(shown("(system default)"));
    // Clicking the preview text opens the list. Its entries can be found only after another draw,
    // hence the audio() before each search.
    ASSERT_TRUE(click_text("(system default)"));
    audio();
    EXPECT_NE(ui.find("Speakers"), nullptr);
    ASSERT_TRUE(ui.click("Speakers"));
    EXPECT_STREQ(model->settings.audio_device, "Speakers");
    audio();
    EXPECT_TRUE(shown("Speakers"));

    // Only the non-empty names are entries: (system default), Speakers and the long one.
    ASSERT_TRUE(click_text("Speakers"));
    audio();
    int entries = 0;
    // ImGui names the popup window of a combo with the prefix "##Combo_", so this counts entries
    // of the open list and leaves out the other widgets.
    for (const UiProbeItem& item : ui_probe_items())
        if (item.window.find("##Combo_") != std::string::npos) entries++;
    EXPECT_EQ(entries, 3);
    ASSERT_TRUE(ui.click(long_name.c_str()));
    // 127 characters of the 300 remain.
    EXPECT_EQ(std::string(model->settings.audio_device), long_name.substr(0, 127));
    // Sets the device through the model so that the preview has a known short text to click; the
    // default entry must then undo a named choice.
    launcher_model_set_audio_device(model.get(), "Speakers");
    audio();
    ASSERT_TRUE(click_text("Speakers"));
    audio();
    ASSERT_TRUE(ui.click("(system default)"));
    EXPECT_STREQ(model->settings.audio_device, "");

    // No devices: no row.
    descriptor.audio_option_count = 0;
    // The label pointer is still set and only the count is 0, so the count alone decides whether
    // the row exists.
    build();
    audio();
    EXPECT_FALSE(shown("Output device"));
}

TEST_F(SettingsPanelsTest, Msu1FolderIsCutFromTheLeftAndPickedThroughTheFolderPicker) {
    descriptor.msu1_supported = 1;
    descriptor.msu1_note = "Put the .pcm tracks in one folder.";
    build();
    // 19 + 120 + 14 = 153 characters, too many for a panel 420 wide, so the row has to shorten the
    // text.
    const std::string folder = "/home/player/music/" + std::string(120, 'x') + "/the-last-part";
    std::snprintf(model->settings.msu1_dir, sizeof model->settings.msu1_dir, "%s", folder.c_str());
    audio(420);
    std::string cut;
    for (const UiDrawnText& t : ui.texts())
        if (t.text.find("the-last-part") != std::string::npos) cut = t.text;
    ASSERT_FALSE(cut.empty()) << "the end of the folder is not shown";
    // The tail was found above. A missing head together with the shorter length shows that
    // characters were dropped from the left.
    EXPECT_EQ(cut.find("/home/player"), std::string::npos) << "cut from the wrong end: " << cut;
    EXPECT_LT(cut.size(), folder.size());
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* help = ui.drawn(texts, "(?)");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->color, u32(theme.accent));
    // Points a few pixels inside the marker and holds still for 60 frames, which gives the hover
    // delay time to run out.
    ImGui::GetIO().MousePos = ImVec2(help->pos.x + 4, help->pos.y + 6);
    ui.frames(60);
    ASSERT_EQ(ui_probe_tooltips().size(), 1u);
    EXPECT_EQ(ui_probe_tooltips()[0], "Put the .pcm tracks in one folder.");
    ui.move_away();

    // Both clicks get the same answer and differ only in the result code. The unchanged folder
    // after the first one therefore proves that the code is respected.
    s_folder_answer = "/music/pack";
    s_folder_result = 0;  // cancelled
    ASSERT_TRUE(ui.click("Browse"));
    EXPECT_EQ(std::string(model->settings.msu1_dir), folder);
    s_folder_result = 1;
    ASSERT_TRUE(ui.click("Browse"));
    EXPECT_STREQ(model->settings.msu1_dir, "/music/pack");

    ASSERT_TRUE(ui.click("Enable MSU-1 music"));
    EXPECT_EQ(model->settings.msu1_enabled, 1);
}

TEST_F(SettingsPanelsTest, AudioPanelFillsItsColumnOnlyWhenBare) {
    build();
    // With no extra row below it, the audio child takes nearly all of the 600 high host, hence
    // more than 500.
    g_settings_two_col = true;
    audio();
    const ImGuiWindow* child = window_named("audio");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->Flags & ImGuiWindowFlags_NoScrollbar);
    EXPECT_GT(child->Size.y, 500.0f);

    // Offering the SPU option adds a row under the child, which then has to shrink to its
    // contents; the same window drops below 300.
    model->spu_hq_offered = 1;
    audio();
    EXPECT_TRUE(shown("High-quality SPU"));
    child = window_named("audio");
    ASSERT_NE(child, nullptr);
    EXPECT_LT(child->Size.y, 300.0f);
    // ImGui does not display what follows "##", so the checkbox is clicked by its id while its
    // caption is checked as a separate text.
    ASSERT_TRUE(ui.click("##spuhq"));
    EXPECT_EQ(model->settings.spu_hq, 1);
}

TEST_F(SettingsPanelsTest, LanguageRow) {
    const char* const languages[] = {"English", "Deutsch"};
    descriptor.language_labels = languages;
    descriptor.language_count = 2;
    build();
    audio();
    EXPECT_TRUE(shown("Language"));
    // The part after "##" only makes the id unique and the button reads "English". A click
    // advances from index 0 to 1.
    ASSERT_TRUE(ui.click("English##language"));
    EXPECT_EQ(model->settings.language_index, 1);
}

// ---- system panel ---------------------------------------------------------------------------------

TEST_F(SettingsPanelsTest, NamedFirmwareRows) {
    descriptor.uses_bios = 1;
    descriptor.bios_required_name = "dsp1.rom";
    build();
    // Each row sets the two flags, the path and the status text, and lists what must appear. The
    // refused row has ok at 1 and still expects the warning colour, so a rejection outweighs ok.
    const struct {
        const char* name;
        uint8_t ok;
        uint8_t rejected;
        const char* path;
        const char* status;
        const char* shown;
        bool warn;
    } cases[] = {
        {"missing", 0, 0, "", "", "Not selected", true},
        {"found", 1, 0, "", "", "Found automatically", false},
        {"chosen", 1, 0, "/bios/dsp1.rom", "", "/bios/dsp1.rom", false},
        {"refused", 1, 1, "/bios/dsp1.rom", "That file is not a usable BIOS.", "/bios/dsp1.rom", true},
    };
    for (const auto& c : cases) {
        model->bios_ok = c.ok;
        model->bios_rejected = c.rejected;
        std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", c.path);
        std::snprintf(model->bios_status_text, sizeof model->bios_status_text, "%s", c.status);
        system();
        EXPECT_TRUE(shown(c.shown)) << c.name;
        // A status text from the model wins; otherwise the line is built from the firmware name.
        // For "found" the text is empty and ok is 1, which gives "dsp1.rom OK" in the ok colour.
        const char* status = c.status[0] ? c.status : c.ok ? "dsp1.rom OK" : "dsp1.rom required";
        EXPECT_EQ(color_of(status), u32(c.warn ? theme.warn : theme.ok)) << c.name;
        // There is something to clear only when a path was chosen, so a file found automatically
        // gets no button.
        EXPECT_EQ(ui.find("Clear") != nullptr, c.path[0] != 0) << c.name;
        EXPECT_NE(ui.find("Select BIOS..."), nullptr);
    }
    // The model still holds the last row, whose path is set, so the button is there to hover.
    EXPECT_EQ(ui.hover("Clear"),
              "Forget this file and look for dsp1.rom automatically (beside the game, then in bios/).");
}

TEST_F(SettingsPanelsTest, ConsoleBiosRowsPerProfile) {
    descriptor.uses_bios = 1;
    build();
    model->profile = &kSystemProfileGba;
    system();
    EXPECT_TRUE(shown("Retail GBA BIOS required"));
    // Without a selection the row is muted, not a warning as with named firmware; a chosen path
    // switches it to the normal text colour.
    EXPECT_EQ(color_of("Retail GBA BIOS required"), u32(theme.text_muted));
    EXPECT_EQ(ui.find("Clear"), nullptr);
    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", "/bios/gba_bios.bin");
    system();
    EXPECT_EQ(color_of("/bios/gba_bios.bin"), u32(theme.text));
    EXPECT_EQ(ui.hover("Clear"),
              "Remove this selection. A retail GBA BIOS is required before the game can launch.");

    // The path from the GBA step stays set, so Clear remains and only its explanation changes with
    // the profile.
    model->profile = &kSystemProfileSnes;
    // The pointer still rests on Clear from the previous hover; it is moved off so that the next
    // tooltip comes from a fresh hover.
    ui.move_away();
    system();
    EXPECT_EQ(ui.hover("Clear"), "Stop using this BIOS and go back to the one included with this build.");
    model->settings.bios_path[0] = 0;
    ui.move_away();
    system();
    EXPECT_TRUE(shown("OpenBIOS"));
    EXPECT_EQ(ui.find("Clear"), nullptr);
    // This profile shows OpenBIOS as plain text, while the PlayStation test below expects a button
    // for it as well.
    EXPECT_EQ(ui.find("Use OpenBIOS"), nullptr);
}

TEST_F(SettingsPanelsTest, PlayStationOpenBiosAndOptimisation) {
    descriptor.uses_bios = 1;
    build();
    model->profile = &kSystemProfileVod;
    system();
    EXPECT_TRUE(shown("OpenBIOS"));
    ASSERT_NE(ui.find("Use OpenBIOS"), nullptr);
    // The button stays visible but disabled while OpenBIOS is in use, and its tooltip gives the
    // reason.
    EXPECT_TRUE(ui.find("Use OpenBIOS")->disabled);
    EXPECT_EQ(ui.hover("Use OpenBIOS"), "OpenBIOS is already selected.");
    EXPECT_EQ(ui.find("Optimize FMV Playback"), nullptr) << "offered without the host's job";

    model->pgo_optimize = pgo_job;
    // The first letter of the tip doubles as the expected state: only the ready tip starts with
    // 'I', so a reworded tip must keep that difference. "--" as the size marks a disc that is
    // selected but unreadable. "ready" has to stay last, because its click sets the confirmation
    // flag and nothing here clears it, while the other rows expect 0.
    const struct {
        const char* name;
        bool selected;
        const char* size;
        bool job;
        const char* tip;
    } cases[] = {
        {"no disc", false, "", false, "Select a disc image first."},
        {"unreadable disc", true, "--", false, "Select a disc image first."},
        {"job running", true, "650.00 MB (5200 Mbit)", true, "A build job is already running."},
        {"ready", true, "650.00 MB (5200 Mbit)", false,
         "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated "
         "C (no "
         "setup wizard)."},
    };
    for (const auto& c : cases) {
        model->rom_selected = c.selected;
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s", c.selected ? "/games/disc.cue" : "");
        std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "%s", c.size);
        model->job_running = c.job;
        ui.move_away();
        system();
        const UiProbeItem* button = ui.find("Optimize FMV Playback");
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->disabled, c.tip[0] != 'I') << c.name;
        EXPECT_EQ(ui.hover("Optimize FMV Playback"), c.tip) << c.name;
        // The click reaches the button even when it is disabled; what counts is that the
        // confirmation flag then stays 0.
        ASSERT_TRUE(ui.click("Optimize FMV Playback"));
        EXPECT_EQ(model->pgo_confirm_open, c.tip[0] == 'I' ? 1 : 0) << c.name;
    }
}

}  // namespace
