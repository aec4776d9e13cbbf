// Guards the first-run setup wizard: the console read from its name, the toolchain page's
// modes and enabled buttons, the media page's rows and generation step, the finish button's
// hover reasons in their order, finishing by itself, Quit, the disc set's "Find other discs",
// the track-image warning and the built-in browser taking the page's place.
#include <fstream>
#include <string>

#include "launcher/launcher_jobs.h"
#include "launcher_screen_fixture.h"

namespace {

// Each test builds a fresh launcher model, writes the fields that describe one situation straight
// into it, draws the wizard headlessly and checks what was drawn. build_setup makes the model with
// setup offered and open, wizard_frame draws and keeps the texts, and the ui probe finds, hovers
// and clicks items by label. Texts are read from the last wizard_frame, so a change to the model
// shows there only after another one. Two tests at the start call plain helper functions instead
// and need no model. Picker state is global, so the fixture sets it up and clears it around each
// test.
ImU32 packed(const ImVec4& c) {
    // Unlike ImGui::GetColorU32, this conversion leaves the style's alpha out, so a text drawn
    // dimmed would not match the colour expected here.
    return ImGui::ColorConvertFloat4ToU32(c);
}

int native_missing() {
    return 0;
}
int native_pick(const char*, const char* const*, int, const char*, char*, size_t) {
    return 0;
}
int native_folder(const char*, char*, size_t) {
    return 0;
}
// Every entry returns 0, so no test opens a real desktop dialog, and browsing falls back to the
// built-in browser that the last test looks for.
const LauncherNativePickers kNoNative = {native_missing, native_pick, native_pick, native_folder};

// Stands in for the generation hook. The tests only check how the button is drawn and never press
// it, so the result 1 is not used.
int generate_stub(const char*, char*, int, char*, int, LauncherProgressFn, void*) {
    return 1;
}

class WizardTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        ui_pick_set_native(&kNoNative);
    }
    // The preparation is shut down first, while the model and the test's working folder are still
    // in place. g_picker is global, so a browser left open by one test would otherwise be open in
    // the next.
    void TearDown() override {
        launcher_prep_shutdown();
        ui_pick_set_native(nullptr);
        g_picker = BuiltinPicker{};
        LauncherScreenTest::TearDown();
    }
    // Replaces any earlier model, so fields set directly on the old one are gone and pointers to
    // it are dead. Anything the initialisation reads from the descriptor has to be set before this
    // call.
    LauncherModel* build_setup() {
        build();
        model->setup_offered = 1;
        model->setup_open = 1;
        return model.get();
    }
    // The only place that refreshes m_texts. Clicking or hovering through ui leaves the snapshot
    // as it was, so a test that wants the texts after a click calls this again.
    void wizard_frame() {
        ui.frame([this] { draw_setup_wizard_modal(model.get(), theme); });
        m_texts = ui.texts();
    }
    const UiDrawnText* text(const char* s) { return ui.drawn(m_texts, s); }
    // Returns the first text that contains the part, or null. The pointer goes into m_texts and is
    // dead after the next wizard_frame, which assigns a new vector.
    const UiDrawnText* text_with(const char* part) {
        for (const UiDrawnText& t : m_texts)
            if (t.text.find(part) != std::string::npos) return &t;
        return nullptr;
    }
    std::vector<UiDrawnText> m_texts;
};

// The name is matched without regard to case and also by short forms. An unknown, empty or null
// name must give Generic and not fail.
TEST(SetupWizardConsole, ClassifiedFromItsName) {
    struct Case {
        const char* name;
        SetupConsole console;
    } cases[] = {
        {"PlayStation", SetupConsole::PlayStation},
        {"vod", SetupConsole::PlayStation},
        {"Sony PS1", SetupConsole::PlayStation},
        {"GAME BOY ADVANCE", SetupConsole::GameBoyAdvance},
        {"gba", SetupConsole::GameBoyAdvance},
        {"Super Nintendo", SetupConsole::SuperNintendo},
        {"SNES", SetupConsole::SuperNintendo},
        {"Genesis", SetupConsole::Generic},
        {"", SetupConsole::Generic},
        {nullptr, SetupConsole::Generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(setup_console_of(c.name), c.console);
    }
}

// The result keeps the spelling used in the path, so ".BIN" stays in capitals. Only the end of the
// file name counts: "quest.bin.cue" ends in .cue, and in "/games/x.bin/quest" the .bin belongs to
// a folder.
TEST(SetupWizardConsole, TrackImageExtension) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/games/Quest (Track 1).BIN", ".BIN"},
        {"/games/quest.img", ".img"},
        {"C:\\g\\q.Bin", ".Bin"},
        {"/games/quest.bin.cue", nullptr},
        {"/games/quest.bin2", nullptr},
        {"/games/x.bin/quest", nullptr},
        {"/games/quest", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        const char* got = setup_track_image_extension(c.path);
        if (c.ext) {
            // A failed ASSERT_NE leaves the whole test function, so the remaining rows are not run
            // after it.
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.ext);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

// In both modes the forward button needs a source, either the automatic download or a zip. What
// the update mode adds is "Skip for now", because a toolchain is already installed and the wizard
// can go on with it.
TEST_F(WizardTest, ToolchainPageModes) {
    struct Case {
        bool ready, update, download, zip;
        const char* heading;
        const char* next;
        bool next_enabled;
        bool skip;
    } cases[] = {
        {false, false, false, false, "Build tools", "Next##tc_next", false, false},
        {false, false, true, false, "Build tools", "Next##tc_next", true, false},
        {false, false, false, true, "Build tools", "Next##tc_next", true, false},
        {true, true, false, false, "Toolchain update", "Update##tc_next", false, true},
        {true, true, true, false, "Toolchain update", "Update##tc_next", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.heading) + (c.download ? " download" : "") + (c.zip ? " zip" : ""));
        // A new model for each row keeps the zip path of the third row out of the fourth, which
        // expects "Needed".
        build_setup();
        // toolchain_step puts the toolchain page in the wizard and setup_step 0 selects it. Page 1
        // is the media page, where skipping leads.
        model->toolchain_step = 1;
        model->setup_step = 0;
        model->toolchain_ready = c.ready;
        model->toolchain_update_available = c.update;
        model->toolchain_auto_download = c.download;
        if (c.zip) std::snprintf(model->toolchain_zip_path, sizeof model->toolchain_zip_path, "/tmp/tc.zip");
        if (c.update) {
            std::snprintf(model->toolchain_installed_version, 64, "v1");
            std::snprintf(model->toolchain_latest_version, 64, "v2");
        }
        // Two frames are drawn because a dialog sized to its content shows only from its second.
        wizard_frame();
        wizard_frame();
        const UiDrawnText* heading = text(c.heading);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->color, packed(theme.accent));
        const UiProbeItem* next = ui.find(c.next);
        ASSERT_NE(next, nullptr);
        // The item is read before the hover below, which draws more frames.
        EXPECT_EQ(next->disabled, !c.next_enabled);
        EXPECT_EQ(ui.find("Skip for now##tc_skip") != nullptr, c.skip);
        if (!c.next_enabled) {
            EXPECT_EQ(ui.hover(c.next), "Enable automatic download or select a toolchain zip");
        }
        // The zip row is there only while the download is off.
        EXPECT_EQ(ui.find("Browse zip\xE2\x80\xA6##tc") != nullptr, !c.download);
        if (!c.download) {
            const UiDrawnText* row = text(c.zip ? "OK" : "Needed");
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->color, packed(c.zip ? theme.ok : theme.warn));
        }
        if (c.update) {
            const UiDrawnText* versions = text("Installed: v1   Latest: v2");
            ASSERT_NE(versions, nullptr);
            EXPECT_EQ(versions->color, packed(theme.warn));
            // Skipping keeps the installed toolchain and moves on, download or not.
            ASSERT_TRUE(ui.click("Skip for now##tc_skip"));
            // m_texts still holds the page as drawn before the click, so the check of the note
            // further down reads the toolchain page and not the media page.
            EXPECT_EQ(model->setup_step, 1);
            EXPECT_EQ(model->toolchain_update_skipped, 1);
        }
        // The note says what the download does: no "no per-game version pin".
        EXPECT_EQ(text_with("no per-game version pin"), nullptr);
    }
    // Regression: a zip the install refused was marked "OK" in green beside its error.
    build_setup();
    model->toolchain_step = 1;
    model->setup_step = 0;
    model->toolchain_auto_download = 0;
    std::snprintf(model->toolchain_zip_path, sizeof model->toolchain_zip_path, "/tmp/tc.zip");
    // The zip path stays set, so this error alone has to turn the mark from "OK" to "Not
    // installed".
    std::snprintf(model->job_error, sizeof model->job_error, "The toolchain zip is damaged.");
    wizard_frame();
    wizard_frame();
    EXPECT_EQ(text("OK"), nullptr);
    const UiDrawnText* row = text("Not installed");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->color, packed(theme.warn));
}

TEST_F(WizardTest, MediaPageRowAndGenerationStep) {
    build_setup();
    // With the hook installed, the step switched on and a build required, the page offers
    // generation and shows no finish button.
    model->prepare_disc_progress = generate_stub;
    model->generate_step = 1;
    model->setup_requires_build = 1;
    model->generate_title = "2. Generate C sources & rebuild";
    model->generate_button = "Generate & rebuild\xE2\x80\xA6";
    wizard_frame();
    wizard_frame();
    ASSERT_NE(text("Setup required"), nullptr);
    // "Test Quest" and "Super Nintendo" are the title and console name the base fixture puts in
    // the descriptor.
    EXPECT_NE(text_with("Test Quest needs a playable Super Nintendo ROM before you can launch."), nullptr);
    const UiDrawnText* row = text("Needed");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->color, packed(theme.warn));
    EXPECT_NE(text("(none selected)"), nullptr);
    // The host's title already carries its number.
    EXPECT_NE(text("2. Generate C sources & rebuild"), nullptr);
    // The probe's label is the host's button text followed by the ## id, which ImGui does not
    // draw. It has to match generate_button exactly.
    const char* generate = "Generate & rebuild\xE2\x80\xA6##setup_generate";
    ASSERT_NE(ui.find(generate), nullptr);
    EXPECT_TRUE(ui.find(generate)->disabled);
    EXPECT_EQ(ui.hover(generate), "Select a verified ROM first");
    // Auto-finish: no finish button on this page.
    EXPECT_EQ(ui.find("Continue to launcher##setup_finish"), nullptr);

    // This only sets the selection, path and size text; no ROM file is written. The row therefore
    // turns to "OK" from the model's fields and not from a look at the disk.
    choose_rom();
    wizard_frame();
    const UiDrawnText* ok = text("OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->color, packed(theme.ok));
    EXPECT_FALSE(ui.find(generate)->disabled);
    // An unreadable file is still needed.
    std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "--");
    // rom_selected is still 1 and the path is unchanged, so the "--" size text alone must bring
    // back "Needed" and block generation.
    wizard_frame();
    EXPECT_NE(text("Needed"), nullptr);
    EXPECT_TRUE(ui.find(generate)->disabled);
}

// Several rows have more than one obstacle, which fixes the order: a missing ROM is named before a
// BIOS that needs a build, a running job before an unchecked BIOS, and a needed rebuild before the
// plain "BIOS check required".
TEST_F(WizardTest, FinishReasonsInTheirOrder) {
    struct Case {
        bool media;
        bool job;
        bool bios;
        bool bios_ok;
        bool needs_build;
        // Stands for three model fields set together below: a disc profile, netplay switched on
        // and a track layout that was not accepted.
        bool disc_netplay_refused;
        const char* reason;  // null: none
    } cases[] = {
        {false, false, true, false, true, false, "Select a ROM first"},
        {true, true, true, false, false, false, "Wait for the current job to finish"},
        {true, false, false, false, false, true, "Disc mount / track layout not accepted"},
        {true, false, false, false, false, false, nullptr},
        {true, false, true, false, true, false,
         "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
        {true, false, true, false, false, false, "BIOS check required"},
        {true, false, true, true, false, true, "Disc mount / track layout not accepted"},
    };
    // Static because the model keeps a pointer to it and is destroyed only with the fixture, after
    // the test body's locals are gone.
    static LauncherSystemProfile disc_profile = kSystemProfileVod;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "none");
        build_setup();
        if (c.media) choose_rom();
        model->job_running = c.job;
        model->uses_bios = c.bios;
        model->bios_ok = c.bios_ok;
        model->bios_needs_build = c.needs_build;
        if (c.disc_netplay_refused) {
            model->profile = &disc_profile;
            model->netplay_on = 1;
            model->disc_identity.tracks_ok = 0;
        }
        char buf[128];
        const char* reason = setup_finish_blocked_reason(model.get(), buf, sizeof buf);
        if (c.reason) {
            ASSERT_NE(reason, nullptr);
            EXPECT_STREQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason, nullptr);
        }
    }
    // The reason is what the disabled finish button shows.
    build_setup();
    // A build is not required here, so the finish button is drawn. No ROM is chosen either, so the
    // first reason in the order wins over the unchecked BIOS.
    model->uses_bios = 1;
    wizard_frame();
    wizard_frame();
    const UiProbeItem* finish = ui.find("Continue to launcher##setup_finish");
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(finish->disabled);
    EXPECT_EQ(ui.hover("Continue to launcher##setup_finish"), "Select a ROM first");
}

TEST_F(WizardTest, BiosStepRowsAndRegenerationMode) {
    build_setup();
    // Replaces the fixture's console name, which changes the BIOS heading. Using a BIOS puts that
    // step first and makes the ROM step number 2.
    model->console_name = "Game Boy Advance";
    model->uses_bios = 1;
    wizard_frame();
    wizard_frame();
    ASSERT_NE(text("1. GBA BIOS (required)"), nullptr);
    ASSERT_NE(text("2. ROM image"), nullptr);
    const UiDrawnText* needed = text("Needed");
    ASSERT_NE(needed, nullptr);
    EXPECT_EQ(needed->color, packed(theme.warn));
    // A rejected BIOS: its explanation in the warning colour, the row still needed.
    model->bios_rejected = 1;
    std::snprintf(model->bios_status_text, sizeof model->bios_status_text, "%s", "Not a GBA BIOS.");
    wizard_frame();
    const UiDrawnText* why = text("Not a GBA BIOS.");
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->color, packed(theme.warn));
    // The status text is left as it is and only the flags change. The last check of this block
    // shows that the colour follows the flags: the same sentence goes from the warning colour to
    // the muted one.
    model->bios_rejected = 0;
    model->bios_ok = 1;
    wizard_frame();
    // No ROM is chosen in this test, so this "OK" belongs to the BIOS row.
    const UiDrawnText* ok = text("OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->color, packed(theme.ok));
    EXPECT_EQ(text("Not a GBA BIOS.")->color, packed(theme.text_muted));

    // A chosen BIOS the build must be regenerated for, without a generation hook: the footer
    // offers the regeneration, blocked with its reason, and the open BIOS.
    model->bios_ok = 0;
    model->bios_needs_build = 1;
    // A path has to be set as well, since the rebuild is offered for a BIOS the player has chosen.
    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", "/bios/gba_bios.bin");
    wizard_frame();
    ASSERT_NE(text("Rebuild required for this BIOS"), nullptr);
    // This label has no ## part, which tells the footer's button from the media page's generate
    // button with its "##setup_generate" id.
    const UiProbeItem* regen = ui.find("Generate & rebuild");
    ASSERT_NE(regen, nullptr);
    EXPECT_TRUE(regen->disabled);
    EXPECT_EQ(ui.hover("Generate & rebuild"), "Generate is unavailable (project/SDK not found)");
    // The regeneration button takes the place of the finish button, so the wizard cannot be
    // finished with a BIOS the build does not match.
    EXPECT_EQ(ui.find("Continue to launcher##setup_finish"), nullptr);
    EXPECT_EQ(ui.hover("Use OpenBIOS"), "Play now with the bundled OpenBIOS (no rebuild).");
}

// With a required build ready and a ROM chosen, drawing a frame is enough to close the wizard,
// with no click. A pending relaunch holds that back.
TEST_F(WizardTest, FinishesByItselfAndQuits) {
    build_setup();
    model->setup_requires_build = 1;
    model->build_ready = 1;
    choose_rom();
    model->action = LAUNCHER_ACTION_RELAUNCH;
    wizard_frame();
    EXPECT_EQ(model->setup_open, 1);  // a relaunch is on its way: nothing is finished
    model->action = LAUNCHER_ACTION_NONE;
    wizard_frame();
    EXPECT_EQ(model->setup_open, 0);
    // The wizard closes itself in the middle of a frame, so only the next frame is sure to be
    // without its texts.
    wizard_frame();
    EXPECT_EQ(text("Setup required"), nullptr);

    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        // Quit leaves its action in the model, so the second page needs a new model or its check
        // would pass without a click.
        build_setup();
        model->toolchain_step = 1;
        model->setup_step = page;
        wizard_frame();
        wizard_frame();
        ASSERT_TRUE(ui.click("Quit"));
        EXPECT_EQ(model->action, LAUNCHER_ACTION_QUIT);
    }

    // Without setup the wizard draws nothing, even while a job runs.
    build();
    // setup_offered decides: with 0, neither the open flag nor the running job brings the wizard
    // up. Only the wizard is drawn in these frames, so an empty list means it drew nothing.
    model->setup_offered = 0;
    model->setup_open = 1;
    model->job_running = 1;
    wizard_frame();
    EXPECT_TRUE(m_texts.empty());
}

TEST_F(WizardTest, DiscSetFindOtherDiscs) {
    // Static because the descriptor keeps only a pointer to the list. The paths name a folder the
    // fixture never creates, so the count starts at 0 of 2.
    static const LauncherDiscEntry kTwo[] = {{1, nullptr, "elsewhere/Quest (Disc 1).cue"},
                                             {2, nullptr, "elsewhere/Quest (Disc 2).cue"}};
    // The list has to be in the descriptor before build_setup, because the model is initialised
    // from it.
    descriptor.disc_list = kTwo;
    descriptor.disc_count = 2;
    build_setup();
    wizard_frame();
    wizard_frame();
    ASSERT_NE(text("1. Disc images (2)"), nullptr);
    const UiDrawnText* count = text("0 of 2 located");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->color, packed(theme.warn));
    ASSERT_NE(ui.find("Find other discs"), nullptr);
    EXPECT_TRUE(ui.find("Find other discs")->disabled);
    EXPECT_EQ(ui.hover("Find other discs"), "Pick one disc first, then this looks for the rest.");

    const std::string d1 = m_root + "/work/Quest (Disc 1).cue";
    const std::string d2 = m_root + "/work/Quest (Disc 2).cue";
    // The temporary stream closes at the end of the statement, so the file is on disk before its
    // path is set. The a.bin it names is never written; the .cue alone counts as located.
    std::ofstream(d1) << "FILE \"a.bin\" BINARY\n";
    // Slots count from 0, so this is disc 1.
    launcher_model_set_disc_path(model.get(), 0, d1.c_str());
    wizard_frame();
    ASSERT_NE(text("1 of 2 located"), nullptr);
    EXPECT_FALSE(ui.find("Find other discs")->disabled);
    ASSERT_TRUE(ui.click("Find other discs"));
    EXPECT_STREQ(model->job_status,
                 "No sibling disc images found next to the one you picked -- browse for them.");

    // The second image now lies beside the first, and its slot is not set by hand. The search has
    // to find it by the name, which differs only in the disc number.
    std::ofstream(d2) << "FILE \"b.bin\" BINARY\n";
    wizard_frame();
    ASSERT_TRUE(ui.click("Find other discs"));
    EXPECT_STREQ(model->job_status, "Located 1 more disc image(s).");
    wizard_frame();
    const UiDrawnText* all = text("2 of 2 located");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->color, packed(theme.ok));
    // With both discs located there is nothing left to look for, so the button is disabled again,
    // as it was with none.
    EXPECT_TRUE(ui.find("Find other discs")->disabled);
}

TEST_F(WizardTest, PlayStationTrackWarningAndEmbeddedBrowser) {
    build_setup();
    model->console_name = "PlayStation";
    // Both cases run on the same model, so the second also shows that the warning goes away once
    // the path ends in .cue.
    struct Case {
        const char* file;
        bool warning;
    } cases[] = {{"Quest (Track 1).BIN", true}, {"Quest.bin.cue", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Set by hand because choose_rom always uses a .sfc name. The files do not exist; the
        // warning depends on the path alone.
        model->rom_selected = 1;
        std::snprintf(model->rom_path, sizeof model->rom_path, "%s/work/%s", m_root.c_str(), c.file);
        std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "1 MB");
        wizard_frame();
        wizard_frame();
        const UiDrawnText* w = text_with("You picked a track image (.BIN)");
        EXPECT_EQ(w != nullptr, c.warning);
        // Guards the colour check in the case that expects no warning, where w is null.
        if (w) {
            EXPECT_EQ(w->color, packed(theme.warn));
        }
    }
    // Browsing without a desktop picker opens the built-in browser inside the wizard.
    ASSERT_TRUE(ui.click("Browse ROM##setup"));
    EXPECT_TRUE(g_picker.open);
    EXPECT_TRUE(g_picker.embedded);
    EXPECT_STREQ(g_picker.title, "Select ROM (.cue/.bin/.car/.chd)");
    // The click only opened the picker. These frames draw the browser in the wizard's window, and
    // the checks below find the page's own buttons gone, Quit included.
    wizard_frame();
    wizard_frame();
    EXPECT_NE(text_with("Built-in browser"), nullptr);
    EXPECT_EQ(ui.find("Browse ROM##setup"), nullptr);
    EXPECT_EQ(ui.find("Quit"), nullptr);
    const ImGuiWindow* popup = ImGui::FindWindowByName("First-run setup");
    ASSERT_NE(popup, nullptr);
    // The window keeps its width of 720 when the browser takes over, with half a pixel allowed for
    // rounding.
    EXPECT_NEAR(popup->Size.x, 720.0f, 0.5f);
}

}  // namespace
