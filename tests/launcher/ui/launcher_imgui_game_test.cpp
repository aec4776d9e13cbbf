// Guards the game panel and the disc verdict block: a headline in the wrong words or colour, a
// Region row shown or hidden wrongly, art that leaves its 248..368 range or spills out of a
// narrow panel, Browse labels and picker titles that lose the disc number or the SBI suffix,
// the built-in fallback shown when it should not be (or not when it should), the BIOS note, the
// MSU-1 offer's buttons, and verdict rows that show marks, choosers or track rows they should
// not.
#include <string>
#include <vector>

#include "launcher/launcher_picker.h"
#include "launcher_screen_fixture.h"

namespace {

ImU32 packed(const ImVec4& c) {
    return ImGui::ColorConvertFloat4ToU32(c);
}

// A native dialog layer that reports itself present, records the title it was asked with and
// answers "cancelled".
std::string g_asked_title;
int native_available() {
    return 1;
}
int native_pick(const char* title, const char* const*, int, const char*, char*, size_t) {
    g_asked_title = title ? title : "";
    return 0;
}
int native_folder(const char*, char*, size_t) {
    return 0;
}
const LauncherNativePickers kRecordingNative = {native_available, native_pick, native_pick, native_folder};
int native_missing() {
    return 0;
}
const LauncherNativePickers kNoNative = {native_missing, native_pick, native_pick, native_folder};

int sbi_attach_stub(const char*, const char*, char*, int, char*, int) {
    return 0;
}

class GamePanelTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        g_native_picker_failed = false;
        ui_pick_set_native(&kRecordingNative);
        g_boxart = LauncherTexture{};
        g_asked_title.clear();
    }
    void TearDown() override {
        ui_pick_set_native(nullptr);
        g_native_picker_failed = false;
        g_picker = BuiltinPicker{};
        LauncherScreenTest::TearDown();
    }
    // The panel in a window of `size`, filling it.
    void panel_frame(ImVec2 size = ImVec2(420.0f, 900.0f), bool fill = true) {
        ui.frame([this, size, fill] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_game_panel(model.get(), theme, fill);
            ImGui::End();
        });
    }
    void verdict_frame() {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(420.0f, 600.0f));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_verdict_block(model.get(), theme, 400.0f);
            ImGui::End();
        });
    }
    const UiDrawnText* find_text(const char* text) {
        m_texts = ui.texts();
        return ui.drawn(m_texts, text);
    }
    std::vector<UiDrawnText> m_texts;
};

// A build that names no game declares no digest, so no ROM can be recognised or not: it marked
// every ROM "ROM not recognized" in the warning colour, a warning of nothing. Where nothing is
// declared to check against, a chosen ROM gets no verdict line at all. Regression too: the host's
// region ("(USA)", the game it was built for) was shown with no ROM loaded, or one not known to be
// that game; only a verified ROM is shown with it.
TEST_F(GamePanelTest, HeadlineAndFactsFollowTheMedia) {
    static const uint8_t kDigest[32] = {};
    enum Rom { NONE, UNCHECKED, MISMATCHED, VERIFIED };
    struct Case {
        const char* what;
        const char* noun;
        Rom rom;
        const char* region;
        const char* headline;  // null: no verdict line
        bool ok_colour;
        bool region_row;
    } cases[] = {
        {"nothing chosen", nullptr, NONE, "(USA)", "No ROM loaded", false, false},
        {"nothing declared to check against", "", UNCHECKED, "(USA)", nullptr, false, false},
        {"a declared digest that matched", "Cart", VERIFIED, "(Japan)", "Cart verified", true, true},
        {"a declared digest that did not match", "ROM", MISMATCHED, "(USA)", "ROM not recognized", false,
         false},
        {"a verified ROM of a host without a region", "ROM", VERIFIED, nullptr, "ROM verified", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        descriptor.region_label = c.region;
        build();
        model->media_noun = c.noun;
        if (c.rom != NONE) choose_rom();
        std::snprintf(model->rom_display_name, sizeof model->rom_display_name, "%s", "game.sfc");
        if (c.rom == MISMATCHED || c.rom == VERIFIED) {
            model->expected_sha256 = kDigest;
            model->expected_sha256_count = 1;
            model->rom_sha256_ok = c.rom == VERIFIED;
            model->rom_crc_ok = c.rom == VERIFIED;
            model->rom_sha1_ok = c.rom == VERIFIED;
        }
        panel_frame();
        m_texts = ui.texts();
        if (c.headline) {
            const UiDrawnText* line = find_text(c.headline);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->color, packed(c.ok_colour ? theme.ok : theme.warn));
        }
        for (const UiDrawnText& t : m_texts) {
            const bool verdict = t.text.find("recognized") != std::string::npos ||
                                 t.text.find("verified") != std::string::npos;
            EXPECT_TRUE(!verdict || (c.headline && t.text == c.headline)) << t.text;
        }
        EXPECT_EQ(ui.drawn(m_texts, "Region") != nullptr, c.region_row);
        EXPECT_NE(ui.drawn(m_texts, "File"), nullptr);
        EXPECT_NE(ui.drawn(m_texts, "game.sfc"), nullptr);
    }
}

TEST_F(GamePanelTest, ArtHeightStaysInItsRangeAndInsideANarrowPanel) {
    build();
    struct Case {
        float window_h;
        float window_w;
    } cases[] = {{1400.0f, 420.0f}, {300.0f, 420.0f}, {700.0f, 420.0f}, {900.0f, 90.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_h);
        panel_frame(ImVec2(c.window_w, c.window_h));
        const ImGuiWindow* child = window_named("game");
        ASSERT_NE(child, nullptr);
        const ImGuiStyle& st = ImGui::GetStyle();
        const float top = child->Pos.y + st.WindowPadding.y;
        const float avail = child->Size.y - 2.0f * st.WindowPadding.y;
        const float expected = std::clamp(avail - 198.0f, 248.0f, 368.0f);
        // The headline sits under the art, a gap of 10 and the spacing around it (a panel too
        // narrow for the line clips it).
        if (c.window_w >= 300.0f) {
            const UiDrawnText* line = find_text("No ROM loaded");
            ASSERT_NE(line, nullptr);
            EXPECT_NEAR(line->pos.y - top, expected + 10.0f + 2.0f * st.ItemSpacing.y, 1.0f);
        }
        // The drawn cartridge never reaches past the panel's inner edges.
        const ImDrawList* dl = child->DrawList;
        // (An outline's antialiased edge reaches a pixel out.)
        const float left = child->Pos.x + st.WindowPadding.x - 1.0f;
        const float right = child->Pos.x + child->Size.x - st.WindowPadding.x + 1.0f;
        int checked = 0;
        for (const ImDrawVert& v : dl->VtxBuffer) {
            if (v.pos.y < top || v.pos.y > top + expected) continue;
            EXPECT_GE(v.pos.x, left);
            EXPECT_LE(v.pos.x, right);
            checked++;
        }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(GamePanelTest, BrowseLabelsAndPickerTitles) {
    static const LauncherDiscEntry kTwo[] = {{1, nullptr, "elsewhere/d1.cue"},
                                             {2, nullptr, "elsewhere/d2.cue"}};
    static const LauncherDiscEntry kOne[] = {{1, nullptr, "elsewhere/d1.cue"}};
    struct Case {
        const LauncherDiscEntry* discs;
        int disc_count;
        int selected;
        bool sbi;
        const char* noun;
        const char* label;
        const char* title;
    } cases[] = {
        {nullptr, 0, -1, false, nullptr, "Browse For ROM", "Select ROM"},
        {nullptr, 0, -1, true, "Disc", "Browse For Disc / SBI", "Select Disc / SBI"},
        {kOne, 1, 0, false, "Disc", "Browse For Disc", "Select Disc"},
        {kTwo, 2, 1, false, "Disc", "Browse For Disc 2", "Select Disc 2"},
        {kTwo, 2, 0, true, "Disc", "Browse For Disc 1 / SBI", "Select Disc 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        descriptor.disc_list = c.discs;
        descriptor.disc_count = c.disc_count;
        build();
        model->media_noun = c.noun;
        model->sbi_attach = c.sbi ? sbi_attach_stub : nullptr;
        if (c.selected >= 0) model->disc_selected = c.selected;
        panel_frame();
        ASSERT_NE(ui.find(c.label), nullptr);
        g_asked_title.clear();
        ASSERT_TRUE(ui.click(c.label));
        EXPECT_EQ(g_asked_title, c.title);
    }
}

TEST_F(GamePanelTest, BuiltInFallbackFollowsThePickerState) {
    struct Case {
        bool failed;
        bool native;
        const char* note;  // null: no note and no second button
    } cases[] = {
        {false, true, nullptr},
        {true, true, "The desktop file picker could not run."},
        {true, false, "The desktop file picker could not run."},
        {false, false, "No desktop file picker (zenity/kdialog) found."},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note ? c.note : "none");
        g_native_picker_failed = c.failed;
        ui_pick_set_native(c.native ? &kRecordingNative : &kNoNative);
        // The panel asks the launcher's own probe for a desktop picker; a test cannot change
        // what this machine has, so the second case of "no picker" is only checked when none is.
        const bool probe_native = launcher_native_file_picker_available() != 0;
        panel_frame();
        const bool expect_note = c.failed || !probe_native;
        const char* note = c.failed ? "The desktop file picker could not run."
                                    : "No desktop file picker (zenity/kdialog) found.";
        const UiDrawnText* shown = find_text(note);
        EXPECT_EQ(shown != nullptr, expect_note);
        if (shown) {
            EXPECT_EQ(shown->color, packed(theme.text_muted));
        }
        const UiProbeItem* builtin = ui.find("Browse For ROM (built-in)");
        EXPECT_EQ(builtin != nullptr, expect_note);
        if (!builtin) continue;
        ASSERT_TRUE(ui.click("Browse For ROM (built-in)"));
        EXPECT_TRUE(g_picker.open);
        EXPECT_STREQ(g_picker.title, "Select ROM");
        g_picker = BuiltinPicker{};
    }
}

TEST_F(GamePanelTest, BiosNoteErrorAndMsu1Offer) {
    build();
    choose_rom();
    model->uses_bios = 1;
    model->bios_required_name = "GBA BIOS";
    model->bios_ok = 0;
    std::snprintf(model->bios_status_text, sizeof model->bios_status_text, "%s", "No BIOS chosen.");
    std::snprintf(model->job_error, sizeof model->job_error, "%s", "Cannot read the file.");
    const bool missing = launcher_model_bios_missing(model.get());
    panel_frame(ImVec2(1000.0f, 640.0f));
    const UiDrawnText* req = find_text("GBA BIOS required");
    EXPECT_EQ(req != nullptr, missing);
    if (req) {
        EXPECT_EQ(req->color, packed(theme.warn));
        EXPECT_NE(ui.drawn(m_texts, "Select it in Settings > System."), nullptr);
    }
    const UiDrawnText* err = ui.drawn(m_texts, "Cannot read the file.");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->color, packed(theme.warn));

    // The MSU-1 offer without host text asks the built-in question.
    model->uses_bios = 0;
    model->bios_required_name = nullptr;
    model->job_error[0] = '\0';
    model->msu1_patch_offer = 1;
    model->msu1_note = nullptr;
    // The offer's block grows to its contents from its second frame.
    panel_frame(ImVec2(1000.0f, 640.0f));
    panel_frame(ImVec2(1000.0f, 640.0f));
    const UiDrawnText* title = find_text("MSU-1 patch available");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->color, packed(theme.warn));
    bool question = false;
    for (const UiDrawnText& t : m_texts)
        question |= t.text.find("An MSU-1 patch exists") != std::string::npos;
    EXPECT_TRUE(question);
    ASSERT_NE(ui.find("Patch ROM"), nullptr);
    ASSERT_TRUE(ui.click("Skip (Play Unpatched)"));
    EXPECT_EQ(model->msu1_patch_offer, 0);
    panel_frame(ImVec2(1000.0f, 640.0f));
    EXPECT_EQ(ui.find("Patch ROM"), nullptr);
}

TEST_F(GamePanelTest, VerdictHeadlineRowsAndChooser) {
    struct Case {
        int selected;
        int verdict;
        int sbi;
        const char* headline;
        const char* sbi_text;
    } cases[] = {
        {0, 1, 2, "No disc selected", nullptr},           {1, 1, 2, "Disc verified", "OK"},
        {1, 2, 1, "Disc verified (warnings)", "Missing"}, {1, 3, 0, "Disc verification failed", "N/A"},
        {1, 0, 0, "Disc not recognized", "N/A"},
    };
    const ImVec4 red(0.945f, 0.322f, 0.322f, 1.0f);
    build();
    g_verdict_ok = g_verdict_warn = g_verdict_bad = g_verdict_none = LauncherTexture{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        model->rom_selected = static_cast<uint8_t>(c.selected);
        model->disc_identity = LauncherDiscIdentity{};
        model->disc_identity.verdict = c.verdict;
        model->disc_identity.sbi_state = c.sbi;
        verdict_frame();
        const UiDrawnText* line = find_text(c.headline);
        ASSERT_NE(line, nullptr);
        const ImVec4 colour = !c.selected      ? theme.text_muted
                              : c.verdict == 1 ? theme.ok
                              : c.verdict == 3 ? red
                                               : theme.warn;
        EXPECT_EQ(line->color, packed(colour));
        const UiDrawnText* sbi = ui.drawn(m_texts, "SBI File");
        ASSERT_NE(sbi, nullptr);
        // (The dash of an empty value is not in the test font, so only words are read back.)
        bool value = false;
        for (const UiDrawnText& t : m_texts)
            value |= c.sbi_text && t.text == c.sbi_text && std::abs(t.pos.y - sbi->pos.y) < 1.0f;
        EXPECT_EQ(value, c.sbi_text != nullptr);
        // Nothing selected: no check shows a result.
        if (!c.selected) {
            EXPECT_EQ(ui.drawn(m_texts, "Mismatch"), nullptr);
        }
        if (c.selected) {
            EXPECT_NE(ui.drawn(m_texts, "Mismatch"), nullptr);
        }
        EXPECT_EQ(ui.drawn(m_texts, "Disc Selection"), nullptr);
        EXPECT_EQ(ui.drawn(m_texts, "Tracks"), nullptr);
    }
}

TEST_F(GamePanelTest, VerdictTracksOnlyWithNetplayAndChooserOnlyForSets) {
    static const LauncherDiscEntry kTwo[] = {{1, nullptr, "elsewhere/d1.cue"},
                                             {2, nullptr, "elsewhere/d2.cue"}};
    descriptor.disc_list = kTwo;
    descriptor.disc_count = 2;
    build();
    model->rom_selected = 1;
    model->disc_identity.verdict = 1;
    model->disc_identity.track_count = 0;
    model->disc_identity.tracks_ok = 0;
    std::snprintf(model->disc_identity.detail, sizeof model->disc_identity.detail, "%s",
                  "Single-track image.");
    struct Case {
        bool netplay;
        int tracks;
        bool row;
        const char* value;
        bool message;
    } cases[] = {
        {false, 12, false, nullptr, false},
        {true, 12, true, "12", true},
        {true, 0, true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        model->netplay_on = c.netplay ? 1 : 0;
        model->disc_identity.track_count = c.tracks;
        verdict_frame();
        EXPECT_NE(find_text("Disc Selection"), nullptr);
        const UiDrawnText* row = ui.drawn(m_texts, "Tracks");
        EXPECT_EQ(row != nullptr, c.row);
        if (row && c.value) {
            bool value = false;
            for (const UiDrawnText& t : m_texts)
                value |= t.text == c.value && std::abs(t.pos.y - row->pos.y) < 1.0f;
            EXPECT_TRUE(value);
        }
        const UiDrawnText* msg = ui.drawn(m_texts, "Single-track image.");
        EXPECT_EQ(msg != nullptr, c.message);
        if (msg) {
            EXPECT_EQ(msg->color, packed(theme.warn));
        }
    }
    // Without a layout message and no track count the row is left out.
    model->netplay_on = 1;
    model->disc_identity.detail[0] = '\0';
    verdict_frame();
    EXPECT_EQ(find_text("Tracks"), nullptr);
}

}  // namespace
