// Guards the add-on and media options against answering or storing the wrong state: block
// masks and tri-state switches read the wrong way, player and port counts that disagree with
// the multitap, indices past the tables, a save import or clear that can lose the save, an
// import that is refused without a word or takes a file the next run drops, a cleared save that
// the next run loads again, and a Clear that fails without a word or half-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "runtime/common_rtl.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<LauncherModel> new_model(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->player_count = 2;
    return m;
}

// ---- memory cards ------------------------------------------------------------------------------

struct CardCalls {
    std::vector<std::string> paths;
    int answer = 1;
};
CardCalls s_cards;

int inspect_card(const char* path, LauncherMemcardInfo* out) {
    s_cards.paths.push_back(path);
    EXPECT_EQ(out->formatted, 0);
    out->formatted = 7;
    out->block_used[0] = 1;
    out->block_used[14] = 0x80;
    return s_cards.answer;
}

TEST(LauncherPeripherals, MemcardBlocksAndInspection) {
    const std::string dir = pellory_test_temp_dir("cards");
    auto m = new_model(&kSystemProfileVod);

    // A host that cannot look inside cards: the sample masks, nothing outside the two slots.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);
    for (int slot : {-1, 2, 8, 99}) EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), slot), 0) << slot;
    EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);

    // A new card is written, used and reads as empty.
    const std::string card = dir + "/slot1.mcr";
    launcher_model_new_memcard(m.get(), 0, card.c_str());
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
    EXPECT_EQ(m->memcard_created[0], 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);

    // A card that cannot be written, or whose path the slot cannot hold whole, changes nothing.
    const std::string long_path = dir + "/" + std::string(600, 'c');
    for (const std::string& bad : {dir + "/missing/x.mcr", dir, long_path, std::string()}) {
        launcher_model_new_memcard(m.get(), 1, bad.c_str());
        EXPECT_EQ(m->settings.memcard_path[1][0], '\0') << bad;
        EXPECT_EQ(m->memcard_created[1], 0) << bad;
    }
    launcher_model_new_memcard(m.get(), 2, (dir + "/slot3.mcr").c_str());
    EXPECT_FALSE(fs::exists(dir + "/slot3.mcr"));

    // Picking a card forgets that it was just created.
    launcher_model_set_memcard_path(m.get(), 0, card.c_str());
    EXPECT_EQ(m->memcard_created[0], 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);

    // A host that inspects: blocks 0 and 14 become the mask; a refused inspection leaves the
    // slot uninspected, which such a host shows as empty.
    m->memcard_inspect = inspect_card;
    s_cards = {};
    launcher_model_set_memcard_path(m.get(), 1, "/cards/b.mcr");
    EXPECT_EQ(s_cards.paths, std::vector<std::string>{"/cards/b.mcr"});
    EXPECT_EQ(m->memcard_inspected[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x4001);
    s_cards.answer = 0;
    launcher_model_set_memcard_path(m.get(), 1, "/cards/c.mcr");
    EXPECT_EQ(m->memcard_inspected[1], 0);
    EXPECT_EQ(m->memcard_formatted[1], 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
    launcher_model_set_memcard_path(m.get(), 1, nullptr);  // no card: not asked
    EXPECT_EQ(s_cards.paths.size(), 2u);

    // The on/off switch of each slot.
    m->settings.memcard_enabled[0] = 1;
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->settings.memcard_enabled[0], 0);
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->settings.memcard_enabled[0], 1);
    launcher_model_toggle_memcard(m.get(), 2);
    launcher_model_toggle_memcard(m.get(), -1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
}

// ---- players, multitap, paks ---------------------------------------------------------------------

int answer_slots(void* user, int lan) {
    static_cast<std::vector<int>*>(user)->push_back(lan);
    return lan ? 12 : 6;
}

TEST(LauncherPeripherals, PlayersMultitapAndPorts) {
    struct Case {
        const char* name;
        const LauncherSystemProfile* profile;
        int players;
        int pak_ports;
        int multitap;
        int visible;
        int ports;
        int available;
    };
    const Case cases[] = {
        {"disc console, 4 players, no multitap", &kSystemProfileVod, 4, 4, 0, 2, 2, 1},
        {"disc console, 4 players, fewer pak ports", &kSystemProfileVod, 4, 1, 0, 2, 1, 1},
        {"disc console, 4 players, multitap", &kSystemProfileVod, 4, 4, 1, 4, 4, 1},
        {"disc console, 2 players", &kSystemProfileVod, 2, 4, 1, 2, 2, 0},
        {"cartridge console, 4 players", &kSystemProfileSnes, 4, 4, 0, 4, 4, 0},
        {"a pak on every pad", &kSystemProfileN64, 4, 0, 0, 4, 4, 0},
        {"no player count", &kSystemProfileSnes, 0, 4, 0, 1, 1, 0},
        {"above eight players", &kSystemProfileVod, 9, 4, 1, 8, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = new_model(c.profile);
        m->player_count = c.players;
        m->pak_port_count = c.pak_ports;
        m->settings.multitap_enabled = c.multitap;
        EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.visible);
        EXPECT_EQ(launcher_model_pak_ports(m.get()), c.ports);
        EXPECT_EQ(launcher_model_multitap_available(m.get()), c.available);
        EXPECT_EQ(launcher_model_multitap_enabled(m.get()), c.available && c.multitap ? 1 : 0);
    }
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);

    // Switching the multitap keeps the shown player only while that player stays visible.
    auto m = new_model(&kSystemProfileVod);
    m->player_count = 4;
    m->config_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap_enabled, 1);
    EXPECT_EQ(m->config_player, 3);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap_enabled, 0);
    EXPECT_EQ(m->config_player, 1);
    auto snes = new_model();
    snes->player_count = 4;
    launcher_model_toggle_multitap(snes.get());
    EXPECT_EQ(snes->settings.multitap_enabled, 0);

    // Analog pads behind the multitap, unless every pad is digital.
    m->pad_type_per_player = 0;
    m->default_pad_type = 2;
    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 0);
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(m->settings.multitap_analog, 0);
    m->default_pad_type = 1;
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(launcher_model_multitap_analog_enabled(m.get()), 1);

    // Room sizes: the netplay host's answer when it has one, else the player count.
    struct Room {
        int players;
        bool host;
        int lan;
        int expected;
    };
    for (const Room& r : {Room{1, false, 0, 2}, Room{5, false, 0, 5}, Room{12, false, 0, 8},
                          Room{3, true, 0, 6}, Room{3, true, 7, 8}}) {
        std::vector<int> asked;
        VantrelLauncherCNetplayCallbacks callbacks{};
        callbacks.user_data = &asked;
        callbacks.create_max_slots = answer_slots;
        m->player_count = r.players;
        m->netplay_on = r.host;
        m->netplay_callbacks = &callbacks;
        EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), r.lan), r.expected)
            << r.players << " " << r.lan;
        if (r.host) {
            EXPECT_EQ(asked, std::vector<int>{r.lan ? 1 : 0});
        }
    }
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
}

struct PakCalls {
    std::vector<std::string> calls;
};
PakCalls s_paks;

int inspect_pak(const char* rom, const char* save, LauncherTpakInfo* out) {
    s_paks.calls.push_back(std::string(rom) + "|" + (save ? save : "(null)"));
    out->words[0] = 42;
    return 1;
}

TEST(LauncherPeripherals, TransferPaksAndStylus) {
    auto m = new_model(&kSystemProfileN64);
    m->player_count = 2;
    m->tpak_inspect = inspect_pak;
    s_paks = {};

    // Not chosen reads as on exactly when the pak has a cartridge ROM.
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
    std::strcpy(m->settings.tpak_rom_path[0], "/r/a.gb");
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], -1);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], 1);

    launcher_model_set_tpak_rom(m.get(), 1, "/r/b.gb");
    EXPECT_EQ(m->settings.tpak_enabled[1], 1);
    launcher_model_set_tpak_save(m.get(), 1, "/r/b.sav");
    EXPECT_EQ(s_paks.calls, (std::vector<std::string>{"/r/b.gb|(null)", "/r/b.gb|/r/b.sav"}));
    EXPECT_EQ(m->tpak_info_valid[1], 1);
    EXPECT_EQ(m->tpak_info[1].words[0], 42u);
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_rom_path[1][0], '\0');
    EXPECT_EQ(m->settings.tpak_save_path[1][0], '\0');
    EXPECT_EQ(m->settings.tpak_enabled[1], 0);
    EXPECT_EQ(m->tpak_info_valid[1], 0);
    EXPECT_EQ(s_paks.calls.size(), 2u);

    // Players past the two visible ports, and negative ones, change nothing.
    for (int player : {-1, 2, 3, 8, 99}) {
        launcher_model_set_tpak_rom(m.get(), player, "/r/x.gb");
        launcher_model_toggle_tpak(m.get(), player);
        EXPECT_EQ(launcher_model_tpak_enabled(m.get(), player), 0) << player;
    }
    EXPECT_EQ(m->settings.tpak_rom_path[2][0], '\0');
    EXPECT_EQ(m->settings.tpak_enabled[2], 0);

    // The stylus: 0 reads as on.
    m->settings.virtual_stylus = 0;
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(m.get()), 0);  // not offered
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 0);
    m->virtual_stylus_offered = 1;
    EXPECT_EQ(launcher_model_virtual_stylus_available(m.get()), 1);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(m.get()), 1);
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(m.get()), 0);
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 1);
}

// ---- plain options ---------------------------------------------------------------------------------

TEST(LauncherPeripherals, TextAndNumberOptions) {
    auto m = new_model();
    const std::string long_text(200, 'x');

    launcher_model_set_audio_device(m.get(), long_text.c_str());
    EXPECT_EQ(std::string(m->settings.audio_device), long_text.substr(0, 127));
    launcher_model_set_audio_device(m.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    launcher_model_set_audio_device(m.get(), "Speakers");
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "Speakers");
    launcher_model_set_msu1_dir(m.get(), long_text.c_str());
    EXPECT_EQ(std::string(m->settings.msu1_dir), long_text);
    launcher_model_set_hdpack_dir(m.get(), nullptr);
    EXPECT_STREQ(m->settings.hdpack_dir, "");

    // Switches the host does not offer stay as they are.
    launcher_model_toggle_msu1(m.get());
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    launcher_model_set_solar_zip(m.get(), "12345");
    launcher_model_set_solar_manual_step(m.get(), 4);
    EXPECT_EQ(m->settings.msu1_enabled + m->settings.integer_scale + m->settings.hdpack_enabled, 0);
    EXPECT_STREQ(m->settings.solar_zip, "");
    EXPECT_EQ(m->settings.solar_manual_step, 0);
    m->msu1_supported = m->integer_scale_offered = m->hdpack_offered = m->solar_offered = 1;
    launcher_model_toggle_msu1(m.get());
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    EXPECT_EQ(m->settings.msu1_enabled + m->settings.integer_scale + m->settings.hdpack_enabled, 3);

    struct Text {
        void (*set)(LauncherModel*, const char*);
        const char* field;  // "zip" or "country"
        const char* input;
        const char* stored;
    };
    const Text texts[] = {
        {launcher_model_set_solar_zip, "zip", "  12345\t", "12345"},
        {launcher_model_set_solar_zip, "zip", "12345678901234567890", "123456789012345"},
        {launcher_model_set_solar_zip, "zip", " \t ", ""},
        {launcher_model_set_solar_zip, "zip", nullptr, ""},
        {launcher_model_set_solar_country, "country", "\tJP  ", "JP"},
        {launcher_model_set_solar_country, "country", "  ABCDEFGHIJKLMNOPQRST", "ABCDEFG"},
    };
    for (const Text& t : texts) {
        t.set(m.get(), t.input);
        const char* stored =
            std::strcmp(t.field, "zip") == 0 ? m->settings.solar_zip : m->settings.solar_country;
        EXPECT_STREQ(stored, t.stored) << (t.input ? t.input : "(null)");
    }

    struct Number {
        void (*set)(LauncherModel*, int);
        int32_t LauncherSettings::*field;
        int input;
        int32_t stored;
    };
    const Number numbers[] = {
        {launcher_model_set_solar_source, &LauncherSettings::solar_source, 5, 1},
        {launcher_model_set_solar_source, &LauncherSettings::solar_source, 0, 0},
        {launcher_model_set_solar_manual_step, &LauncherSettings::solar_manual_step, -3, 0},
        {launcher_model_set_solar_manual_step, &LauncherSettings::solar_manual_step, 9, 8},
        {launcher_model_set_solar_manual_step, &LauncherSettings::solar_manual_step, 4, 4},
        {launcher_model_set_solar_full_sun, &LauncherSettings::solar_full_sun, 100, 300},
        {launcher_model_set_solar_full_sun, &LauncherSettings::solar_full_sun, 5000, 1200},
        {launcher_model_set_solar_full_sun, &LauncherSettings::solar_full_sun, 640, 640},
    };
    for (const Number& n : numbers) {
        n.set(m.get(), n.input);
        EXPECT_EQ(m->settings.*n.field, n.stored) << n.input;
    }
}

TEST(LauncherPeripherals, LightGunSwitches) {
    auto m = new_model(&kSystemProfileNes);
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->zapper_mouse, 0);  // not offered

    m->zapper_offered = 1;
    m->bindings_in_settings = 1;
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->zapper_mouse, 1);
    EXPECT_EQ(m->settings.zapper_mouse, 1);
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->settings.zapper_mouse, -1);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->zapper_crosshair, 1);
    EXPECT_EQ(m->settings.zapper_crosshair, 1);
    EXPECT_EQ(m->settings.zapper_mouse, -1);

    // Hosts that keep bindings in files: the model flips, the settings block is not used. The
    // binding file is the test's own, not keybinds.ini in the working folder.
    const std::string dir = pellory_test_temp_dir("zapper");
    const std::string config = dir + "/config.ini", keybinds = dir + "/keybinds.ini";
    launcher_binds_load(nullptr, config.c_str(), keybinds.c_str());
    m->bindings_in_settings = 0;
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->zapper_crosshair, 0);
    EXPECT_EQ(m->settings.zapper_crosshair, 1);
    EXPECT_NE(pellory_test_read_file(keybinds).find("crosshair = false"), std::string::npos);
    launcher_binds_load(nullptr, nullptr, nullptr);
}

// ---- the game's save -----------------------------------------------------------------------------

class SaveFiles : public ::testing::Test {
   public:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("sram");
        m_save = m_dir + "/save.srm";
        m_model = new_model();
        m_model->sram_path = m_save.c_str();
    }

    void put(const std::string& name, const std::string& content) {
        FILE* f = std::fopen((m_dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::string get(const std::string& name) {
        const std::string path = m_dir + "/" + name;
        if (fs::is_directory(path)) return "(folder)";
        return fs::exists(path) ? pellory_test_read_file(path) : "(absent)";
    }
    // The folder's names, in byte order.
    std::vector<std::string> names() {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(m_dir))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    std::string m_dir, m_save;
    std::unique_ptr<LauncherModel> m_model;
};

// The ROM save finder of a host that keeps each ROM's saves apart: the test's save file, with a
// cartridge of s_rom_sram bytes of SRAM.
std::string s_rom_save;
int32_t s_rom_sram = 0;
int fake_rom_save_file(const char*, int, char* out, int capacity, int32_t* sram_size) {
    std::snprintf(out, static_cast<size_t>(capacity), "%s", s_rom_save.c_str());
    if (sram_size) *sram_size = s_rom_sram;
    return 1;
}

// Import refused silently: an empty file did nothing, a game without a battery save took a file
// that its run never reads, and a file of another size than the cartridge's SRAM was written as
// the save (the old one moved aside) and then dropped by the next run. Every refusal now comes
// before anything is written, with its reason for the panel.
TEST_F(SaveFiles, Import) {
    struct Case {
        const char* name;
        std::function<void(SaveFiles&)> arrange;
        const char* chosen;
        int32_t sram_size;  // of the chosen ROM's cartridge; RTL_SRAM_SIZE_UNKNOWN: no ROM finder
        std::string save, backup;
        std::string error;
    };
    const std::string two_k(2048, 'k');
    const Case cases[] = {
        {"no save yet: no backup", [](SaveFiles& f) { f.put("new.srm", "NEW"); }, "new.srm",
         RTL_SRAM_SIZE_UNKNOWN, "NEW", "(absent)", ""},
        {"an existing save is kept as .bak",
         [](SaveFiles& f) {
             f.put("new.srm", "NEW");
             f.put("save.srm", "OLD");
         },
         "new.srm", RTL_SRAM_SIZE_UNKNOWN, "NEW", "OLD", ""},
        {"a folder is refused", [](SaveFiles& f) { f.put("save.srm", "OLD"); }, "sub", RTL_SRAM_SIZE_UNKNOWN,
         "OLD", "(absent)", std::string("sub cannot be read: ") + std::strerror(EISDIR)},
        {"an empty file is refused",
         [](SaveFiles& f) {
             f.put("save.srm", "OLD");
             f.put("empty.srm", "");
         },
         "empty.srm", RTL_SRAM_SIZE_UNKNOWN, "OLD", "(absent)", "empty.srm is empty"},
        {"a missing file is refused", [](SaveFiles& f) { f.put("save.srm", "OLD"); }, "none.srm",
         RTL_SRAM_SIZE_UNKNOWN, "OLD", "(absent)",
         std::string("none.srm cannot be read: ") + std::strerror(ENOENT)},
        {"a file above 16 MiB is refused",
         [](SaveFiles& f) {
             f.put("save.srm", "OLD");
             f.put("huge.srm", "");
             fs::resize_file(f.m_dir + "/huge.srm", (16u << 20) + 1);
         },
         "huge.srm", RTL_SRAM_SIZE_UNKNOWN, "OLD", "(absent)", "huge.srm is too large for a battery save"},
        {"a failed backup stops the import",
         [](SaveFiles& f) {
             f.put("save.srm", "OLD");
             f.put("new.srm", "NEW");
             fs::create_directories(f.m_dir + "/save.srm.bak/blocker");
         },
         "new.srm", RTL_SRAM_SIZE_UNKNOWN, "OLD", "(folder)",
         "the current save could not be kept as save.srm.bak"},
        {"a save of the cartridge's size is taken",
         [two_k](SaveFiles& f) {
             f.put("save.srm", std::string(2048, 'o'));
             f.put("new.srm", two_k);
         },
         "new.srm", 2048, two_k, std::string(2048, 'o'), ""},
        {"a larger file is refused",
         [](SaveFiles& f) {
             f.put("save.srm", "OLD");
             f.put("big.srm", std::string(8192, 'b'));
         },
         "big.srm", 2048, "OLD", "(absent)", "big.srm holds 8192 bytes; this game's battery save holds 2048"},
        {"a smaller file is refused", [](SaveFiles& f) { f.put("short.srm", std::string(1024, 's')); },
         "short.srm", 2048, "(absent)", "(absent)",
         "short.srm holds 1024 bytes; this game's battery save holds 2048"},
        {"a game without a battery save takes nothing", [](SaveFiles& f) { f.put("new.srm", "NEW"); },
         "new.srm", 0, "(absent)", "(absent)", "this game has no battery save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(m_dir)) fs::remove_all(entry.path());
        fs::create_directories(m_dir + "/sub");
        c.arrange(*this);
        m_model->rom_save_file = nullptr;
        if (c.sram_size != RTL_SRAM_SIZE_UNKNOWN) {
            s_rom_save = m_save;
            s_rom_sram = c.sram_size;
            m_model->rom_save_file = fake_rom_save_file;
            std::snprintf(m_model->rom_sram_path, sizeof m_model->rom_sram_path, "%s", m_save.c_str());
            m_model->rom_sram_size = c.sram_size;
        }
        std::strcpy(m_model->sram_import_error, "from before");
        const std::vector<std::string> before = names();
        launcher_model_import_sram(m_model.get(), (m_dir + "/" + c.chosen).c_str());
        EXPECT_EQ(get("save.srm"), c.save);
        EXPECT_EQ(get("save.srm.bak"), c.backup);
        EXPECT_EQ(m_model->sram_import_error, c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(names(), before) << "nothing was written";
        }
    }
    m_model->rom_save_file = nullptr;

    // Without a save path nothing happens anywhere.
    fs::remove_all(m_dir + "/save.srm");
    put("new.srm", "NEW");
    m_model->sram_path = "";
    launcher_model_import_sram(m_model.get(), (m_dir + "/new.srm").c_str());
    m_model->sram_path = nullptr;
    launcher_model_import_sram(m_model.get(), (m_dir + "/new.srm").c_str());
    EXPECT_EQ(get("save.srm"), "(absent)");
}

// A save.srm that is a link into another folder (a synced one) keeps being that link: the import
// replaces the file it leads to, so the other folder sees the imported save.
TEST_F(SaveFiles, ImportWritesThroughALinkedSave) {
    fs::create_directories(m_dir + "/synced");
    put("synced/real.srm", "OLD");
    put("new.srm", "NEW");
    fs::create_symlink(m_dir + "/synced/real.srm", m_dir + "/save.srm");
    launcher_model_import_sram(m_model.get(), (m_dir + "/new.srm").c_str());
    EXPECT_TRUE(fs::is_symlink(m_dir + "/save.srm"));
    EXPECT_EQ(get("synced/real.srm"), "NEW");
    EXPECT_EQ(get("save.srm.bak"), "OLD");
}

// Clear moved save.srm to save.srm.bak, which the next run then loaded: the cleared save came
// back, and the backup before it was lost. Both now leave for names of their own beside the
// save, which no run reads and no later Clear replaces, and the model says which.
TEST_F(SaveFiles, ClearKeepsTheSaveAndItsBackupWhereNoRunReadsThem) {
    put("save.srm", "OLD");
    put("save.srm.bak", "OLDER");
    launcher_model_clear_sram(m_model.get());
    EXPECT_EQ(get("save.srm"), "(absent)");
    EXPECT_EQ(get("save.srm.bak"), "(absent)");
    EXPECT_EQ(get("save-cleared-1.srm"), "OLD");
    EXPECT_EQ(get("save-cleared-1-backup.srm"), "OLDER");
    EXPECT_STREQ(m_model->sram_cleared_name, "save-cleared-1.srm");
    EXPECT_STREQ(m_model->sram_cleared_also, "save-cleared-1-backup.srm");

    launcher_model_clear_sram(m_model.get());  // nothing to clear
    EXPECT_EQ(get("save-cleared-1.srm"), "OLD");

    // The next Clear keeps its save under the next name; the earlier ones stay.
    put("save.srm", "NEWER");
    launcher_model_clear_sram(m_model.get());
    EXPECT_EQ(get("save.srm"), "(absent)");
    EXPECT_EQ(get("save-cleared-2.srm"), "NEWER");
    EXPECT_EQ(get("save-cleared-1.srm"), "OLD");
    EXPECT_EQ(get("save-cleared-1-backup.srm"), "OLDER");
    EXPECT_STREQ(m_model->sram_cleared_name, "save-cleared-2.srm");
    EXPECT_STREQ(m_model->sram_cleared_also, "") << "no backup was there";
    // An import shows a save again, and the note goes.
    put("new.srm", "NEW");
    launcher_model_import_sram(m_model.get(), (m_dir + "/new.srm").c_str());
    EXPECT_STREQ(m_model->sram_cleared_name, "");

    m_model->sram_path = "";
    launcher_model_clear_sram(m_model.get());
    EXPECT_EQ(get("save.srm"), "NEW");
}

// A save left only as save.srm.bak (by a player who deleted save.srm, or by the Clear that moved
// save.srm there) was no save to the model: Clear did nothing, and the next run loaded it. The
// model names the file the next run loads, and Clear keeps it aside as it keeps a save.srm.
TEST_F(SaveFiles, ASaveLeftOnlyAsItsBackupIsShownAndCleared) {
    const auto to_load = [this] {
        char file[600] = "x";
        const bool found = launcher_model_sram_to_load(m_model.get(), file, sizeof file);
        EXPECT_EQ(found, file[0] != '\0');
        return found ? fs::path(file).filename().string() : std::string("(none)");
    };
    EXPECT_EQ(to_load(), "(none)");
    put("save.srm.bak", "BACKED");
    EXPECT_EQ(to_load(), "save.srm.bak");
    put("save.srm", "SAVED");
    EXPECT_EQ(to_load(), "save.srm") << "the save comes before its backup";
    fs::remove(m_save);

    launcher_model_clear_sram(m_model.get());
    EXPECT_EQ(get("save.srm.bak"), "(absent)");
    EXPECT_EQ(get("save-cleared-1-backup.srm"), "BACKED");
    EXPECT_STREQ(m_model->sram_cleared_name, "save-cleared-1-backup.srm");
    EXPECT_EQ(to_load(), "(none)");

    // Where the host keeps each ROM's saves apart, a whole save is one of the chosen ROM's SRAM
    // size: a save.srm of another size is passed over for the backup, as the ROM's run does.
    put("save.srm", std::string(4096, 's'));
    put("save.srm.bak", std::string(2048, 'b'));
    m_model->rom_save_file = [](const char*, int, char*, int, int32_t*) { return 0; };
    std::snprintf(m_model->rom_sram_path, sizeof m_model->rom_sram_path, "%s", m_save.c_str());
    m_model->rom_sram_size = 2048;
    EXPECT_EQ(to_load(), "save.srm.bak");
    launcher_model_clear_sram(m_model.get());
    EXPECT_STREQ(m_model->sram_cleared_name, "save-cleared-2-backup.srm") << "the file the run loaded";
    EXPECT_STREQ(m_model->sram_cleared_also, "save-cleared-2.srm");
    EXPECT_EQ(get("save-cleared-2-backup.srm"), std::string(2048, 'b'));
    EXPECT_EQ(get("save-cleared-2.srm"), std::string(4096, 's'));
    m_model->rom_sram_size = 8192;
    EXPECT_EQ(to_load(), "(none)");
}

// With the save folder read-only (or full), Clear changed nothing and said nothing: the player
// took the save for gone, and the next run loaded it. The model now says why, on standard error
// too, and the save and its backup stay as they were, whichever of them is there.
TEST_F(SaveFiles, AClearRefusedByTheFolderSaysWhyAndLeavesTheSaveAsItWas) {
    const std::vector<std::vector<std::string>> cases = {
        {"save.srm", "save.srm.bak"},
        {"save.srm"},
        {"save.srm.bak"},
    };
    for (const std::vector<std::string>& files : cases) {
        SCOPED_TRACE(files.back());
        chmod(m_dir.c_str(), 0755);
        for (const auto& entry : fs::directory_iterator(m_dir)) fs::remove_all(entry.path());
        for (const std::string& name : files) put(name, "KEPT " + name);
        const std::vector<std::string> before = names();
        // The superuser writes into a read-only folder regardless: the Clear runs as a player.
        EXPECT_EQ(pellory_test_unprivileged(
                      {m_dir},
                      [&] {
                          ASSERT_EQ(chmod(m_dir.c_str(), 0555), 0);
                          PlatformDiagCapture diag;
                          launcher_model_clear_sram(m_model.get());
                          EXPECT_STREQ(m_model->sram_clear_error, std::strerror(EACCES));
                          EXPECT_STREQ(m_model->sram_cleared_name, "");
                          EXPECT_EQ(diag.count_containing(("[launcher] could not clear the save " + m_save +
                                                           ": " + std::strerror(EACCES))
                                                              .c_str()),
                                    1u);
                          EXPECT_EQ(names(), before);
                          for (const std::string& name : files) EXPECT_EQ(get(name), "KEPT " + name);
                      }),
                  0);
    }
    chmod(m_dir.c_str(), 0755);
}

// Clear moves the backup aside first and then the save; when the save could not follow, the
// backup stayed moved: a half-cleared save whose next run found no backup to fall back on.
// The backup now goes back. The save is made one that cannot move (another user's, in a shared
// folder that keeps each user's files to that user), which only the superuser can arrange.
TEST_F(SaveFiles, AClearThatCannotMoveTheSavePutsItsBackupBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a save of another user, which only the superuser can make";
    put("save.srm", "OLD");
    put("save.srm.bak", "OLDER");
    ASSERT_EQ(chmod(m_dir.c_str(), 01777), 0);
    EXPECT_EQ(pellory_test_unprivileged(
                  {m_dir + "/save.srm.bak"},
                  [&] {
                      launcher_model_clear_sram(m_model.get());
                      EXPECT_STREQ(m_model->sram_clear_error, std::strerror(EPERM));
                      EXPECT_STREQ(m_model->sram_cleared_name, "");
                      EXPECT_EQ(names(), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
                      EXPECT_EQ(get("save.srm"), "OLD");
                      EXPECT_EQ(get("save.srm.bak"), "OLDER");
                  }),
              0);
}

// A save.srm linked into another folder: the link is kept aside as it is, and the file it leads
// to is never touched.
TEST_F(SaveFiles, ClearMovesALinkedSaveAsTheLink) {
    fs::create_directories(m_dir + "/synced");
    put("synced/real.srm", "LINKED");
    fs::create_symlink(m_dir + "/synced/real.srm", m_save);
    launcher_model_clear_sram(m_model.get());
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_save)));
    EXPECT_TRUE(fs::is_symlink(m_dir + "/save-cleared-1.srm"));
    EXPECT_EQ(get("save-cleared-1.srm"), "LINKED");
    EXPECT_EQ(get("synced/real.srm"), "LINKED");
}

}  // namespace
