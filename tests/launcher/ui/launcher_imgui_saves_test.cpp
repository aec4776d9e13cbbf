// Guards the save, memory-card and transfer-pak panels against a save row that offers Clear
// without a save or misses the backup the next run loads, an Import refused without a word, a
// Clear that fails without a word or
// names only one of the two files it kept, a password edit that commits on Cancel or keeps
// edit mode after Save, memory cards laid out in the wrong number of columns, a used-block count that takes
// in bit 15, a disabled card drawn at full strength, Transfer Pak cards in the wrong columns, a Remove that
// leaves the player without a pak, and picker completions that reach the wrong slot or player.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "launcher_screen_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const LauncherNativePickers kNoNative = {
    [] { return 0; },
    nullptr,
    nullptr,
    nullptr,
};

// The SRAM size save_beside_rom tells (below); each test starts with -1.
int32_t s_beside_sram = -1;

class SavePanelTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        g_th = &theme;
        g_picker = BuiltinPicker{};
        ui_pick_set_native(&kNoNative);  // every request goes to the built-in browser
        m_sram = m_root + "/work/game.srm";
        m_record = m_root + "/work/pass.bin";
    }
    void TearDown() override {
        s_beside_sram = -1;
        g_th = nullptr;  // the theme dies with the fixture
        g_picker = BuiltinPicker{};
        ui_pick_set_native(nullptr);
        LauncherScreenTest::TearDown();
    }
    // The panel in a window whose content is `width` wide.
    void panel_frame(float width, std::function<void()> body) {
        ui.frame([=] {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 620));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            body();
            ImGui::End();
        });
    }
    // Three frames: nested children that grow with their content settle on the third.
    void save_panel(float width = 600.0f) {
        for (int i = 0; i < 3; i++) panel_frame(width, [this] { panel_save_draw(model.get(), &theme); });
    }
    // A press on a labelled item of the last frame, then a frame showing what it changed.
    bool press(const char* label) {
        if (!ui.click(label)) return false;
        ui.frame();
        return true;
    }
    const UiDrawnText* text(const char* t) {
        m_texts = ui.texts();
        return ui.drawn(m_texts, t);
    }
    std::string m_sram, m_record;
    std::vector<UiDrawnText> m_texts;
};

TEST_F(SavePanelTest, BatterySaveRowFollowsTheFileAndItsButtons) {
    descriptor.sram_path = m_sram.c_str();
    build();
    save_panel();
    EXPECT_TRUE(text("Save"));
    EXPECT_TRUE(text("no save yet"));
    EXPECT_FALSE(text("Edit")) << "no password row";
    ASSERT_TRUE(ui.find("Clear"));
    EXPECT_TRUE(ui.find("Clear")->disabled);

    // Import through the picker: the completion hands the file to the model.
    const std::string import = m_root + "/work/import.sav";
    std::ofstream(import) << "SRAMDATA";
    ASSERT_TRUE(press("Import"));
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Import SRAM save");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.srm", "*.sav"}));
    EXPECT_EQ(g_picker.filter_label, "Battery save (.srm .sav)");
    builtin_picker_finish(import.c_str());
    EXPECT_EQ(read_file(m_sram), "SRAMDATA");
    ui.frame();
    EXPECT_TRUE(text("game.srm"));
    EXPECT_FALSE(text("no save yet"));
    EXPECT_FALSE(ui.find("Clear")->disabled);

    // Clear keeps the save under a name of its own, which no run reads (the backup it went to
    // was loaded again by the next run), and says which; the row reads as empty again.
    ASSERT_TRUE(press("Clear"));
    EXPECT_FALSE(fs::exists(m_sram));
    EXPECT_FALSE(fs::exists(m_sram + ".bak"));
    EXPECT_EQ(read_file(m_root + "/work/game-cleared-1.srm"), "SRAMDATA");
    EXPECT_TRUE(text("no save yet"));
    EXPECT_TRUE(text("Cleared save kept as game-cleared-1.srm"));

    // A cancelled import changes nothing.
    ASSERT_TRUE(press("Import"));
    builtin_picker_finish(nullptr);
    EXPECT_FALSE(fs::exists(m_sram));
}

// A save left only as its backup (save.srm deleted, or moved there by an earlier Clear) is the
// one the next run loads, but the row said "no save yet" and offered no Clear. It shows that
// file now, and Clear keeps it aside and names it.
TEST_F(SavePanelTest, ASaveLeftOnlyAsItsBackupIsShownAndCleared) {
    descriptor.sram_path = m_sram.c_str();
    std::ofstream(m_sram + ".bak") << "BACKED UP";
    build();
    save_panel();
    EXPECT_TRUE(text("game.srm.bak"));
    EXPECT_FALSE(text("no save yet"));
    ASSERT_TRUE(ui.find("Clear"));
    EXPECT_FALSE(ui.find("Clear")->disabled);

    ASSERT_TRUE(press("Clear"));
    EXPECT_FALSE(fs::exists(m_sram + ".bak"));
    EXPECT_EQ(read_file(m_root + "/work/game-cleared-1-backup.srm"), "BACKED UP");
    EXPECT_TRUE(text("no save yet"));
    EXPECT_TRUE(text("Cleared save kept as game-cleared-1-backup.srm"));
    EXPECT_TRUE(ui.find("Clear")->disabled);
}

// A Clear that kept both the save and its backup named only the save's new name, and a Clear
// that failed (a read-only save folder) said nothing, so the player took the save for gone. The
// row names both kept files, or says why Clear failed while the save stays shown.
TEST_F(SavePanelTest, ClearNamesBothKeptFilesOrSaysWhyItFailed) {
    descriptor.sram_path = m_sram.c_str();
    std::ofstream(m_sram) << "SAVED";
    std::ofstream(m_sram + ".bak") << "BACKED UP";
    build();
    save_panel();
    // The superuser writes into a read-only folder regardless: the Clear runs as a player.
    const std::string work = m_root + "/work";
    EXPECT_EQ(pellory_test_unprivileged({m_root},
                                        [&] {
                                            ASSERT_EQ(chmod(work.c_str(), 0555), 0);
                                            ASSERT_TRUE(press("Clear"));
                                            const std::string said =
                                                std::string("Clear failed: ") + std::strerror(EACCES);
                                            EXPECT_TRUE(text(said.c_str()));
                                            EXPECT_TRUE(text("game.srm")) << "the save is still there";
                                            EXPECT_FALSE(ui.find("Clear")->disabled);
                                            EXPECT_EQ(read_file(m_sram), "SAVED");
                                            EXPECT_EQ(read_file(m_sram + ".bak"), "BACKED UP");
                                        }),
              0);
    chmod(work.c_str(), 0755);

    ASSERT_TRUE(press("Clear"));
    EXPECT_EQ(read_file(work + "/game-cleared-1.srm"), "SAVED");
    EXPECT_EQ(read_file(work + "/game-cleared-1-backup.srm"), "BACKED UP");
    EXPECT_TRUE(text("no save yet"));
    EXPECT_TRUE(text("Cleared save kept as game-cleared-1.srm and game-cleared-1-backup.srm"));
}

// A stand-in for the host's finder of a ROM's own save: "<stem>.srm" beside the ROM "<stem>.sfc",
// and none for a ROM named "unreadable.sfc"; the SRAM size it tells is s_beside_sram (-1, so any
// file is a save, unless a test says otherwise).
int save_beside_rom(const char* rom, int, char* out, int capacity, int32_t* sram_size) {
    if (sram_size) *sram_size = s_beside_sram;
    const std::string path = rom;
    if (path.size() < 4 || fs::path(path).filename() == "unreadable.sfc") return 0;
    return std::snprintf(out, static_cast<size_t>(capacity), "%s.srm",
                         path.substr(0, path.size() - 4).c_str()) < capacity;
}

// The panel of a host that keeps each ROM's saves apart showed, imported over and cleared the one
// file the host named, whatever ROM was chosen. It shows the chosen ROM's own now, and offers
// neither Import nor Clear while no ROM it can attribute a save to is chosen.
TEST_F(SavePanelTest, ASaveKeptPerRomFollowsTheChosenRomAndIsNoneWithoutOne) {
    descriptor.sram_path = "saves/save.srm";
    descriptor.rom_save_file = save_beside_rom;
    const std::string work = m_root + "/work/";
    std::ofstream(work + "a.srm") << "SAVE OF A";
    std::ofstream(work + "import.sav") << "IMPORTED";
    build();
    for (const std::string& none : {std::string(), work + "unreadable.sfc"}) {
        SCOPED_TRACE(none);
        launcher_model_set_rom(model.get(), none.c_str());
        save_panel();
        EXPECT_TRUE(text("no save yet"));
        ASSERT_TRUE(ui.find("Import"));
        EXPECT_TRUE(ui.find("Import")->disabled);
        EXPECT_TRUE(ui.find("Clear")->disabled);
        EXPECT_FALSE(press("Import") && g_picker.open) << "no file to import over";
    }

    launcher_model_set_rom(model.get(), (work + "a.sfc").c_str());
    save_panel();
    EXPECT_TRUE(text("a.srm"));
    EXPECT_FALSE(ui.find("Import")->disabled);
    EXPECT_FALSE(ui.find("Clear")->disabled);

    // B chosen: its own save, none yet; the import lands there and A's save stays.
    launcher_model_set_rom(model.get(), (work + "b.sfc").c_str());
    save_panel();
    EXPECT_TRUE(text("no save yet"));
    EXPECT_TRUE(ui.find("Clear")->disabled);
    ASSERT_TRUE(press("Import"));
    ASSERT_TRUE(g_picker.open);
    builtin_picker_finish((work + "import.sav").c_str());
    EXPECT_EQ(read_file(work + "b.srm"), "IMPORTED");
    EXPECT_EQ(read_file(work + "a.srm"), "SAVE OF A");
    EXPECT_FALSE(fs::exists(work + "saves"));
    ui.frame();
    EXPECT_TRUE(text("b.srm"));
    ASSERT_TRUE(press("Clear"));
    EXPECT_FALSE(fs::exists(work + "b.srm"));
    EXPECT_EQ(read_file(work + "b-cleared-1.srm"), "IMPORTED");
    EXPECT_TRUE(text("Cleared save kept as b-cleared-1.srm"));
    EXPECT_EQ(read_file(work + "a.srm"), "SAVE OF A");
    // The note belongs to the save it was shown with: another ROM chosen, it goes.
    launcher_model_set_rom(model.get(), (work + "a.sfc").c_str());
    save_panel();
    EXPECT_FALSE(text("Cleared save kept as b-cleared-1.srm"));
}

// An Import that was refused said nothing: the row kept showing the old save, or none, and the
// player took the chosen file for imported. The row says why, while the save stays as it was.
TEST_F(SavePanelTest, AnImportThatIsRefusedSaysWhy) {
    descriptor.sram_path = "saves/save.srm";
    descriptor.rom_save_file = save_beside_rom;
    s_beside_sram = 2048;
    const std::string work = m_root + "/work/";
    std::ofstream(work + "game.srm") << std::string(2048, 'o');
    std::ofstream(work + "big.srm") << std::string(8192, 'b');
    std::ofstream(work + "empty.srm");
    std::ofstream(work + "good.srm") << std::string(2048, 'g');
    build();
    launcher_model_set_rom(model.get(), (work + "game.sfc").c_str());
    save_panel();
    const struct {
        const char* file;
        const char* said;
    } refused[] = {
        {"big.srm", "Not imported: big.srm holds 8192 bytes; this game's battery save holds 2048."},
        {"empty.srm", "Not imported: empty.srm is empty."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        ASSERT_TRUE(press("Import"));
        ASSERT_TRUE(g_picker.open);
        builtin_picker_finish((work + r.file).c_str());
        ui.frame();
        EXPECT_TRUE(text(r.said));
        EXPECT_TRUE(text("game.srm"));
        EXPECT_EQ(read_file(work + "game.srm"), std::string(2048, 'o'));
        EXPECT_FALSE(fs::exists(work + "game.srm.bak"));
    }
    // A save the cartridge takes is imported, and the refusal goes.
    ASSERT_TRUE(press("Import"));
    builtin_picker_finish((work + "good.srm").c_str());
    ui.frame();
    EXPECT_EQ(read_file(work + "game.srm"), std::string(2048, 'g'));
    EXPECT_EQ(read_file(work + "game.srm.bak"), std::string(2048, 'o'));
    EXPECT_FALSE(text("Not imported: empty.srm is empty."));
}

TEST_F(SavePanelTest, PasswordEditsCommitOnSaveOnlyAndInvalidOnesAreRefused) {
    descriptor.password_record_path = m_record.c_str();
    descriptor.option_text_a = "";
    descriptor.save_note = "Continue code";
    build();
    save_panel();
    EXPECT_TRUE(text("Continue code")) << "the first non-empty label";
    EXPECT_TRUE(text("(Not set)"));
    EXPECT_FALSE(text("no save yet")) << "no battery save: the row ends with the password";

    ASSERT_TRUE(press("Edit"));
    ASSERT_TRUE(ui.find("##pwedit"));
    ASSERT_TRUE(ui.click("##pwedit"));
    ui.type("1234-5678-1234");
    ui.frame();
    ASSERT_TRUE(press("Save"));
    EXPECT_FALSE(ui.find("##pwedit")) << "Save leaves edit mode";
    EXPECT_STREQ(model->password_text, "1234-5678-1234");
    EXPECT_TRUE(text("1234-5678-1234"));

    // An invalid edit is refused by the model; the stored text stays.
    ASSERT_TRUE(press("Edit"));
    ASSERT_TRUE(ui.click("##pwedit"));
    ui.type("99");
    ui.frame();
    ASSERT_TRUE(press("Save"));
    EXPECT_STREQ(model->password_text, "1234-5678-1234");

    // Cancel commits nothing.
    ASSERT_TRUE(press("Edit"));
    ASSERT_TRUE(ui.click("##pwedit"));
    for (int i = 0; i < 14; i++) ui.key(ImGuiKey_Backspace);
    ui.type("8888-8888-8888");
    ui.frame();
    ASSERT_TRUE(press("Cancel"));
    EXPECT_FALSE(ui.find("##pwedit"));
    EXPECT_STREQ(model->password_text, "1234-5678-1234");
}

TEST_F(SavePanelTest, MemoryCardsStackOrSitSideBySideByWidth) {
    build();
    LauncherSystemProfile profile = *model->profile;
    profile.save_kind = 2;
    struct Case {
        int slots;  // the profile's slot count
        float width;
        int cards;
        bool side_by_side;
    } cases[] = {
        {2, 500.0f, 2, false},
        {2, 620.0f, 2, true},
        {3, 620.0f, 2, true},  // any count but 1 counts as 2
        {1, 620.0f, 1, false},
    };
    for (const Case& c : cases) {
        profile.memcard_columns = c.slots;
        model->profile = &profile;
        save_panel(c.width);
        const ImGuiWindow* first = window_named("mcc0");
        const ImGuiWindow* second = window_named("mcc1");
        ASSERT_TRUE(first) << c.width;
        ASSERT_EQ(second != nullptr, c.cards == 2) << c.slots << " slots at " << c.width;
        EXPECT_FLOAT_EQ(first->Size.x, 300.0f);
        if (second) {
            EXPECT_EQ(second->Pos.y == first->Pos.y, c.side_by_side) << c.width;
            EXPECT_EQ(second->Pos.x > first->Pos.x, c.side_by_side) << c.width;
        }
    }
}

TEST_F(SavePanelTest, MemoryCardShowsNameCountAndDimsWhenDisabled) {
    build();
    LauncherSystemProfile profile = *model->profile;
    profile.save_kind = 2;
    profile.memcard_columns = 2;
    model->profile = &profile;
    model->settings.memcard_enabled[0] = 1;
    model->settings.memcard_enabled[1] = 0;
    std::snprintf(model->settings.memcard_path[0], LAUNCHER_PATH_BYTES, "%s", "/cards/epsxe000.mcd");
    // Blocks 0, 1 and 14 used; bit 15 lies outside the card.
    for (int slot = 0; slot < 2; slot++) {
        model->memcard_inspected[slot] = 1;
        model->memcard_blocks[slot] = 0xC003;
    }
    save_panel(620.0f);
    EXPECT_TRUE(text("epsxe000.mcd"));
    EXPECT_TRUE(text("Memory Card 2"));
    int counts = 0;
    for (const UiDrawnText& t : ui.texts()) counts += t.text == "3 / 15";
    EXPECT_EQ(counts, 2);

    // The second card's buttons are drawn at 40 % of the first card's alpha.
    std::vector<ImU32> browse;
    for (const UiDrawnText& t : ui.texts())
        if (t.text == "Browse") browse.push_back(t.color);
    ASSERT_EQ(browse.size(), 2u);
    const float a0 = static_cast<float>((browse[0] >> IM_COL32_A_SHIFT) & 0xFF);
    const float a1 = static_cast<float>((browse[1] >> IM_COL32_A_SHIFT) & 0xFF);
    EXPECT_NEAR(a1 / a0, 0.4f, 0.02f);

    // "New" asks for a file name to save under; the completion writes slot 1's card.
    const UiProbeItem* news[2] = {};
    int found = 0;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == "New" && found < 2) news[found++] = &item;
    ASSERT_EQ(found, 2);
    ASSERT_TRUE(click_item(news[1]));
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, PICK_SAVE);
    EXPECT_STREQ(g_picker.title, "Create new memory card");
    EXPECT_EQ(g_picker.filter_label, "PS1 memory card (.mcd)");
    const std::string card = m_root + "/work/new.mcd";
    builtin_picker_finish(card.c_str());
    EXPECT_TRUE(fs::exists(card));
    EXPECT_EQ(std::string(model->settings.memcard_path[1]), card);
    EXPECT_EQ(std::string(model->settings.memcard_path[0]), "/cards/epsxe000.mcd");
}

class PakPanelTest : public SavePanelTest {
   protected:
    void build_paks(int players) {
        descriptor.tpak_offered = 1;
        descriptor.pak_port_count = 4;
        build();
        model->player_count = players;
    }
    void pak_panel(float width) {
        for (int i = 0; i < 3; i++) panel_frame(width, [this] { panel_tpak_draw(model.get(), &theme); });
    }
};

TEST_F(PakPanelTest, FourPaksOnSevenHundredPixelsMakeTwoColumns) {
    build_paks(4);
    for (int p = 0; p < 4; p++) model->settings.tpak_enabled[p] = 1;
    pak_panel(700.0f);
    const ImGuiWindow* w[4];
    for (int p = 0; p < 4; p++) {
        const std::string id = "pk" + std::to_string(p);
        w[p] = window_named(id.c_str());
        ASSERT_TRUE(w[p]) << id;
    }
    EXPECT_FLOAT_EQ(w[0]->Pos.y, w[1]->Pos.y);
    EXPECT_GT(w[1]->Pos.x, w[0]->Pos.x);
    EXPECT_FLOAT_EQ(w[2]->Pos.x, w[0]->Pos.x);
    EXPECT_GT(w[2]->Pos.y, w[0]->Pos.y);
    EXPECT_FLOAT_EQ(w[3]->Pos.x, w[1]->Pos.x);
    EXPECT_FLOAT_EQ(w[0]->Size.x, (700.0f - theme.space_md) / 2.0f);

    // A player without a pak gets no card.
    model->settings.tpak_enabled[1] = -1;
    pak_panel(700.0f);
    EXPECT_FALSE(window_named("pk1"));
    EXPECT_TRUE(window_named("pk3"));
}

TEST_F(PakPanelTest, CartridgeTextsAndRemoveKeepingThePakOn) {
    build_paks(1);
    model->settings.tpak_enabled[0] = 0;  // on because a cartridge is set
    std::snprintf(model->settings.tpak_rom_path[0], LAUNCHER_PATH_BYTES, "%s", "/carts/red.gb");
    // The host's inspection: title, save text, save id, kind 2.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&model->tpak_info[0]);
    std::memset(bytes, 0, sizeof model->tpak_info[0]);
    std::memcpy(bytes, "POCKET RED", 10);
    std::memcpy(bytes + 96, "Battery 32 KiB", 14);
    std::memcpy(bytes + 128, "AB12", 4);
    bytes[148] = 2;
    model->tpak_info_valid[0] = 1;
    pak_panel(700.0f);
    EXPECT_TRUE(text("POCKET RED"));
    EXPECT_TRUE(text("Battery 32 KiB  \xC2\xB7  ID AB12"));
    EXPECT_TRUE(text("Default (runtime chooses)"));
    EXPECT_TRUE(ui.find("Change cartridge..."));

    // Without a valid inspection: the file name and "No save data".
    model->tpak_info_valid[0] = 0;
    pak_panel(700.0f);
    EXPECT_TRUE(text("red.gb"));
    EXPECT_TRUE(text("No save data"));

    ASSERT_TRUE(press("Remove"));
    EXPECT_EQ(model->settings.tpak_rom_path[0][0], '\0');
    EXPECT_EQ(launcher_model_tpak_enabled(model.get(), 0), 1) << "the player keeps an empty pak";
    pak_panel(700.0f);
    EXPECT_TRUE(text("Empty"));
    EXPECT_TRUE(text("No cartridge"));
    EXPECT_TRUE(ui.find("Insert cartridge..."));
    EXPECT_FALSE(ui.find("Remove"));

    // Insert: the completion reaches this player's pak.
    ASSERT_TRUE(press("Insert cartridge..."));
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Game Boy cartridge");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.gb", "*.gbc"}));
    builtin_picker_finish("/carts/blue.gb");
    EXPECT_STREQ(model->settings.tpak_rom_path[0], "/carts/blue.gb");
}

TEST_F(PakPanelTest, KindPickerSwitchesThePak) {
    build_paks(2);
    model->settings.tpak_enabled[1] = -1;
    panel_frame(400.0f, [this] { pak_kind_picker(model.get(), 1, 200.0f); });
    ui.frame();  // a new window shows from its second frame
    EXPECT_TRUE(text("None"));
    // The combo, 200 wide at the window's top left, is pressed where it lies.
    UiProbeItem combo;
    combo.min = ImVec2(0, 0);
    combo.max = ImVec2(200.0f, ImGui::GetFrameHeight());
    ASSERT_TRUE(click_item(&combo));
    ui.frame();
    ASSERT_TRUE(ui.click("Transfer Pak"));
    EXPECT_EQ(launcher_model_tpak_enabled(model.get(), 1), 1);
    EXPECT_EQ(launcher_model_tpak_enabled(model.get(), 0), 0);
}

}  // namespace
