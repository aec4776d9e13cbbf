// Guards the launcher model's initialisation against the wrong console profile, settings changed
// behind the user's back (rewind values the host accepts, deadzones, aspects), stored values the
// host does not offer surviving, netplay and setup defaults ignoring the host's answers, ROM
// choices that skip a sidecar, and bad host records read past their end or leaving texts open.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Descriptor = LauncherSystemDescriptor;

// Writes a file with exactly these bytes, creating its folder first; binary mode keeps the newline
// of a sidecar unchanged on Windows. A failed ASSERT returns from this helper but not from the
// test that called it.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
}

// A working folder and a program folder of their own, so no sidecar of another test or of the
// build tree is read back as the ROM choice.
class LauncherModelInit : public ::testing::Test {
   protected:
    // The working folder and the program path are state of the whole process, so they are pointed
    // at fresh folders before a model is initialised. The old working folder is saved before the
    // change, as TearDown needs it to get back.
    void SetUp() override {
        m_root = pellory_test_temp_dir("lminit");
        m_work = m_root + "/work";
        m_prog = m_root + "/prog";
        fs::create_directories(m_work);
        fs::create_directories(m_prog);
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        m_saved_cwd = cwd;
        ASSERT_TRUE(platform_set_cwd(m_work.c_str()));
        // The file itself is not created. What the tests use is its folder, where a sidecar can
        // lie beside the program.
        lm_set_program_path((m_prog + "/pellory").c_str());
    }
    // Undoes both process-wide changes, or the next test in this program would search for its
    // sidecars in these folders.
    void TearDown() override {
        platform_set_cwd(m_saved_cwd.c_str());
        lm_set_program_path(nullptr);
    }

    // Builds a model on the heap and initialises it; settings, descriptor and ROM may each be
    // null. The model keeps pointers into the host's lists, such as disc_list, so a test that
    // reads through them must keep those lists alive as long as the model.
    std::unique_ptr<LauncherModel> init(const LauncherSettings* s, const Descriptor* d,
                                        const char* rom = nullptr) {
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), s, d, rom);
        return m;
    }

    std::string m_root, m_work, m_prog, m_saved_cwd;
};

// ---- profiles and players ------------------------------------------------------------------------

TEST_F(LauncherModelInit, ProfileByConsoleName) {
    struct Case {
        const char* name;
        // For an unlisted name this offer decides the profile: "vod" gives the disc console's
        // profile with 1 and the default Super Nintendo profile with 0.
        int32_t renderer_offered;
        const LauncherSystemProfile* profile;
    } const cases[] = {
        {"PLAYSTATION", 0, &kSystemProfileVod},
        {"super nintendo", 0, &kSystemProfileSnes},
        {"Nintendo 64", 0, &kSystemProfileN64},
        {"SEGA GENESIS", 0, &kSystemProfileGenesis},
        {"genesis", 0, &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", 0, &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", 0, &kSystemProfileNes},
        {"NINTENDO", 0, &kSystemProfileNes},
        {"FAMICOM", 0, &kSystemProfileNes},
        {"FAMICOM DISK SYSTEM", 0, &kSystemProfileNes},
        {"GAME BOY COLOR", 0, &kSystemProfileGbc},
        {"GAME BOY", 0, &kSystemProfileGb},
        {"NINTENDO DS", 0, &kSystemProfileNds},
        {"MASTER SYSTEM", 0, &kSystemProfile_smsgg},
        {"VIRTUAL BOY", 0, &kSystemProfile_vb},
        // The whole name must match: a listed name with more or less is unlisted.
        {"SUPER NINTENDO ", 0, &kSystemProfileSnes},
        {"GAME BOY ADVANCE SP", 1, &kSystemProfileVod},
        {"vod", 1, &kSystemProfileVod},
        {"vod", 0, &kSystemProfileSnes},
        {"", 1, &kSystemProfileVod},
        {nullptr, 0, &kSystemProfileSnes},
    };
    // Looks at the choice twice, through the lookup function and through a full initialisation, so
    // the model cannot settle on another profile than the lookup. The profiles are shared objects,
    // so comparing addresses is enough.
    for (const Case& c : cases) {
        Descriptor d{};
        d.console_name = c.name;
        d.renderer_offered = c.renderer_offered;
        EXPECT_EQ(launcher_profile_for(&d), c.profile) << (c.name ? c.name : "(null)");
        EXPECT_EQ(init(nullptr, &d)->profile, c.profile) << (c.name ? c.name : "(null)");
    }
    // Without a descriptor the same default applies as for a missing name with nothing offered.
    EXPECT_EQ(launcher_profile_for(nullptr), &kSystemProfileSnes);

    // Each of the console-like offers alone chooses the disc console's profile for an unlisted name.
    int32_t Descriptor::*const offers[] = {&Descriptor::pad_types_offered, &Descriptor::window_size_offered,
                                           &Descriptor::renderer_offered,
                                           &Descriptor::internal_resolution_offered, &Descriptor::uses_bios};
    for (int32_t Descriptor::*offer : offers) {
        Descriptor d{};
        d.console_name = "ARCADE";
        // Sets one field through the member pointer and leaves the rest zero, so an offer dropped
        // from the rule fails in its own turn of the loop.
        d.*offer = 1;
        EXPECT_EQ(launcher_profile_for(&d), &kSystemProfileVod);
    }
}

TEST_F(LauncherModelInit, PlayerCountFromDescriptorAndProfile) {
    struct Case {
        const char* console;
        // 0 means the host gives no number and the profile's own count is used, 2 for the Super
        // Nintendo and 1 for the Game Boy. Other values are held between 1 and the profile's
        // limit: 100 becomes 8 on the disc console and -3 becomes 1.
        int32_t max_players;
        int32_t players;
        int32_t room;  // no netplay host: the players, 1 counting as 2
    } const cases[] = {
        {"SUPER NINTENDO", 0, 2, 2}, {"SUPER NINTENDO", 5, 2, 2}, {"PLAYSTATION", 5, 5, 5},
        {"PLAYSTATION", 100, 8, 8},  {"PLAYSTATION", -3, 1, 2},   {"GAME BOY", 0, 1, 2},
        {"NINTENDO 64", 3, 3, 3},
    };
    for (const Case& c : cases) {
        Descriptor d{};
        d.console_name = c.console;
        d.max_players = c.max_players;
        auto m = init(nullptr, &d);
        EXPECT_EQ(m->player_count, c.players) << c.console << " " << c.max_players;
        // A room needs at least two seats, so a one-player console still gets 2 here while
        // player_count stays at 1.
        EXPECT_EQ(m->room_max_players, c.room) << c.console << " " << c.max_players;
    }
    EXPECT_EQ(init(nullptr, nullptr)->player_count, 2);
}

// ---- the descriptor copy -------------------------------------------------------------------------

TEST_F(LauncherModelInit, DescriptorCopyRules) {
    auto blank = init(nullptr, nullptr);
    EXPECT_STREQ(blank->title, "Unknown Game");
    EXPECT_STREQ(blank->region_label, "");
    EXPECT_STREQ(blank->media_noun, "ROM");
    // -1 stands for no choice here and in disc_selected, as 0 is a valid index in both.
    EXPECT_EQ(blank->assist_pad_capture_index, -1);
    EXPECT_EQ(blank->disc_selected, -1);

    // The null in the middle is deliberate: an entry without text still counts, so
    // display_layout_count stays 3.
    static const char* const kLabels[] = {"a", nullptr, "c"};
    static const char* const kIds[] = {"x", "y"};
    // The list ends at the first entry without a path. The fourth entry has one, but counting it
    // would leave a gap that an index could land on, so two discs remain.
    static const LauncherDiscEntry kDiscs[] = {{1, "Disc 1", "/d/one.cue"},
                                               {2, nullptr, "/d/two.cue"},
                                               {3, nullptr, ""},
                                               {4, nullptr, "/d/four.cue"}};
    Descriptor d{};
    d.title = "";
    d.aspect_labels = kLabels;
    d.aspect_count = -4;   // negative: no list
    d.language_count = 3;  // no labels: no list
    d.display_layout_labels = kLabels;
    // Counts and lists come from the host separately. From here on some pairs lack their list or
    // carry a count out of range, and the model has to end up with a count that its list really
    // covers.
    d.display_layout_count = 3;
    d.renderer_ids = kIds;  // ids without labels still count
    d.renderer_count = 2;
    d.media_pattern_count = 2;
    d.bios_patterns = kLabels;
    d.bios_pattern_count = 0;
    // More than the model's eight action slots. The count is reduced to 8 before the capture
    // action is looked at, which is why action 9 further down is out of range.
    d.assist_action_count = 12;
    // The host counts actions from 1 and the model from 0, so 8 becomes index 7. A value past the
    // reduced count gives -1, no capture.
    d.assist_pad_capture_action = 8;
    d.pak_port_count = 9;
    d.default_pad_type = 7;
    // The slowest fast-forward speed is 2. The minimum 0 is raised to it, and the maximum 1, now
    // below the minimum, is raised as well, so the range is never upside down.
    d.fast_forward_min = 0;
    d.fast_forward_max = 1;
    d.expected_sha256_count = 3;  // no digests behind the counts
    d.expected_sha1_count = 2;
    d.disc_list = kDiscs;
    d.disc_count = 4;
    d.generate_button = "Generate";  // dropped: the host offers no setup
    d.toolchain_step = 1;
    d.pgo_status_text = "PGO";  // kept always
    d.netplay_enabled = 1;      // without a callback table netplay stays off
    d.netplay_display_labels = kLabels;
    d.netplay_display_count = 3;
    // An empty path is treated like a missing one, so has_sram stays 0.
    d.sram_path = "";
    auto m = init(nullptr, &d);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->boxart_image, "assets/img/boxart.tga");
    EXPECT_EQ(m->aspect_count, 0);
    EXPECT_EQ(m->language_count, 0);
    EXPECT_EQ(m->display_layout_count, 3);
    EXPECT_EQ(m->renderer_count, 2);
    EXPECT_EQ(m->media_pattern_count, 0);
    EXPECT_EQ(m->bios_pattern_count, 0);
    EXPECT_EQ(m->assist_action_count, 8);
    EXPECT_EQ(m->assist_pad_capture_index, 7);
    EXPECT_EQ(m->pak_port_count, 4);
    EXPECT_EQ(m->default_pad_type, 2);
    EXPECT_EQ(m->fast_forward_min, 2);
    EXPECT_EQ(m->fast_forward_max, 2);
    EXPECT_EQ(m->expected_sha256_count, 0u);
    EXPECT_EQ(m->expected_sha1_count, 0u);
    EXPECT_EQ(m->disc_count, 2);  // the third entry has no path
    // The model keeps the host's table and does not copy it, which is why the tables in this test
    // are static.
    EXPECT_EQ(m->disc_list, kDiscs);
    EXPECT_EQ(m->generate_button, nullptr);
    EXPECT_EQ(m->toolchain_step, 0);
    EXPECT_STREQ(m->pgo_status_text, "PGO");
    EXPECT_EQ(m->netplay_on, 0);
    EXPECT_EQ(m->netplay_display_count, 0);
    EXPECT_EQ(m->has_sram, 0);

    d.assist_pad_capture_action = 9;  // past the (clamped) action count
    d.fast_forward_min = 3;
    d.fast_forward_max = 10;
    // With no usable entry the list pointer is dropped together with the count, so nothing can be
    // read through it by mistake.
    static const LauncherDiscEntry kNoDisc[] = {{1, nullptr, nullptr}};
    d.disc_list = kNoDisc;
    d.disc_count = 1;
    m = init(nullptr, &d);
    EXPECT_EQ(m->assist_pad_capture_index, -1);
    EXPECT_EQ(m->fast_forward_min, 3);
    EXPECT_EQ(m->fast_forward_max, 10);
    EXPECT_EQ(m->disc_count, 0);
    EXPECT_EQ(m->disc_list, nullptr);
    EXPECT_EQ(m->disc_selected, -1);

    // The stored disc number picks the disc, within the usable entries.
    struct DiscCase {
        // Stored disc numbers start at 1. With two usable discs, 2 gives index 1, 0 gives index 0
        // and 9 is held at the last, index 1. INT_MIN checks that subtracting 1 does not overflow
        // into a large index.
        int32_t host_count, stored, count, selected;
    } const disc_cases[] = {{4, 2, 2, 1}, {4, 0, 2, 0}, {4, 9, 2, 1}, {4, INT_MIN, 2, 0}, {1, 2, 1, 0}};
    d.disc_list = kDiscs;
    for (const DiscCase& c : disc_cases) {
        d.disc_count = c.host_count;
        auto s = std::make_unique<LauncherSettings>();
        s->disc_index = c.stored;
        m = init(s.get(), &d);
        EXPECT_EQ(m->disc_count, c.count) << c.host_count << " " << c.stored;
        EXPECT_EQ(m->disc_selected, c.selected) << c.host_count << " " << c.stored;
    }
}

// ---- settings ------------------------------------------------------------------------------------

// One stored value and what initialisation makes of it, with what the host offers.
struct Normalised {
    const char* name;
    const char* console;
    // Prepares the descriptor, because the same stored value may be kept or replaced depending on
    // what is offered: interp_fps 60 becomes 0 with interpolation offered and stays 60 without it.
    void (*offer)(Descriptor&);
    // Writes and reads the field under test. Plain function pointers allow one table for fields of
    // different names and for array elements.
    void (*store)(LauncherSettings&, int32_t);
    int32_t (*read)(const LauncherSettings&);
    int32_t from, to;
};

void nothing(Descriptor&) {}
void rewind(Descriptor& d) {
    d.rewind_offered = 1;
}
void interp(Descriptor& d) {
    d.frame_interp_offered = 1;
}
void mask1(Descriptor& d) {
    d.aspect_mask = 1;
}
// The bits stand for aspects 0, 1 and 2, so 3 offers the first two. A stored 2 or 9 then ends at
// 1, the highest one offered.
void mask3(Descriptor& d) {
    d.aspect_mask = 3;
}
// Leaves a gap at aspect 1. A stored 1 moves down to 0 and not up to 2, and a stored 2 stays
// because its own bit is set.
void mask5(Descriptor& d) {
    d.aspect_mask = 5;
}
void host_aspects(Descriptor& d) {
    // Static because the descriptor takes just the pointer, and the list is read after this
    // function has returned.
    static const char* const kAspects[] = {"4:3", "16:9", "21:9"};
    d.aspect_labels = kAspects;
    d.aspect_count = 3;
    d.aspect_mask = 1;  // the labels win over the mask
}
// With snapping a stored 23 becomes 20, 77 is limited to 50 and -7 to 0. Without it the value is
// left as the user stored it.
void snap(Descriptor& d) {
    d.deadzone_snap = 1;
}
void window(Descriptor& d) {
    d.window_size_offered = 1;
}
void resolution(Descriptor& d) {
    // 3 is missing on purpose. A stored 3 falls back to the first value, 1, and not to a
    // neighbour, while 4 is found in the list and stays.
    static const int32_t kValues[] = {1, 2, 4};
    d.internal_resolution_offered = 1;
    d.internal_resolution_values = kValues;
    d.internal_resolution_count = 3;
}
// The number of screen kinds depends on the profile, so the same stored 9 ends at 3 on the Super
// Nintendo and at 6 on the Game Boy, whose seven kinds are 0 to 6.
void screens(Descriptor& d) {
    d.screen_kind_offered = 1;
}
// Offered together because the settings do not affect each other; a row stores a value in one of
// them and reads back that one.
void filters(Descriptor& d) {
    d.texture_filter_offered = 1;
    d.fmv_filter_offered = 1;
    d.vsync_offered = 1;
    d.frame_blend_offered = 1;
    d.run_ahead_offered = 1;
}
void languages(Descriptor& d) {
    static const char* const kLanguages[] = {"English", "Deutsch"};
    d.language_labels = kLanguages;
    d.language_count = 2;
}
// Offers no layout list. A stored layout then has nothing to refer to and goes back to 0.
void layouts(Descriptor&) {}
// A range from 2 to 8, so a stored 0 is raised to 2, 20 is lowered to 8 and 5 is kept.
void fast_forward(Descriptor& d) {
    d.fast_forward_min = 2;
    d.fast_forward_max = 8;
}
// When this is not offered, a stored 1 is switched off. That differs from ws_cells, which keeps
// its stored value on a console without the feature.
void adaptive(Descriptor& d) {
    d.adaptive_view_offered = 1;
}

// Expands to two table columns, the setter and the getter, so a row names its field once and
// cannot store into one field and read another. The argument is pasted behind "s.", so an element
// such as deadzone_pct[0] works too.
#define FIELD(f) \
    [](LauncherSettings& s, int32_t v) { s.f = v; }, [](const LauncherSettings& s) -> int32_t { return s.f; }

TEST_F(LauncherModelInit, StoredSettingsAgainstWhatTheHostOffers) {
    // A row runs against a fresh descriptor and block. For the memory cards 0 counts as not set
    // and becomes 1, while -1 is how a card is stored as switched off and becomes 0.
    const Normalised cases[] = {
        // Values the host's rewind accepts stay, though the cycles offer fewer.
        {"rewind depth 60", "SUPER NINTENDO", rewind, FIELD(rewind_depth), 60, 60},
        {"rewind depth 600", "SUPER NINTENDO", rewind, FIELD(rewind_depth), 600, 600},
        {"rewind depth 120", "SUPER NINTENDO", rewind, FIELD(rewind_depth), 120, 120},
        {"rewind depth 0", "SUPER NINTENDO", rewind, FIELD(rewind_depth), 0, 50},
        {"rewind depth 700", "SUPER NINTENDO", rewind, FIELD(rewind_depth), 700, 50},
        {"rewind interval 30", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 30, 30},
        {"rewind interval 60", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 60, 60},
        {"rewind interval 12", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 12, 12},
        {"rewind interval 6 (the host's default)", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 6, 6},
        {"rewind interval 0", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 0, 15},
        {"rewind interval 61", "SUPER NINTENDO", rewind, FIELD(rewind_interval), 61, 15},
        {"interp 60", "PLAYSTATION", interp, FIELD(interp_fps), 60, 0},
        {"interp 144", "PLAYSTATION", interp, FIELD(interp_fps), 144, 144},
        {"interp 60 not offered", "PLAYSTATION", nothing, FIELD(interp_fps), 60, 60},
        {"mask 1 aspect 2", "SUPER NINTENDO", mask1, FIELD(display_aspect), 2, 0},
        {"mask 3 aspect 2", "SUPER NINTENDO", mask3, FIELD(display_aspect), 2, 1},
        {"mask 3 aspect 9", "SUPER NINTENDO", mask3, FIELD(display_aspect), 9, 1},
        {"mask 5 aspect 1", "SUPER NINTENDO", mask5, FIELD(display_aspect), 1, 0},
        {"mask 5 aspect 2", "SUPER NINTENDO", mask5, FIELD(display_aspect), 2, 2},
        {"mask 5 aspect -1", "SUPER NINTENDO", mask5, FIELD(display_aspect), -1, 0},
        {"no mask aspect 2", "SUPER NINTENDO", nothing, FIELD(display_aspect), 2, 2},
        {"host aspects 7", "SUPER NINTENDO", host_aspects, FIELD(display_aspect), 7, 2},
        {"memcard -1", "PLAYSTATION", nothing, FIELD(memcard_enabled[0]), -1, 0},
        {"memcard 0", "PLAYSTATION", nothing, FIELD(memcard_enabled[1]), 0, 1},
        {"memcard 3", "PLAYSTATION", nothing, FIELD(memcard_enabled[1]), 3, 1},
        {"deadzone 23", "PLAYSTATION", snap, FIELD(deadzone_pct[0]), 23, 20},
        {"deadzone 77", "PLAYSTATION", snap, FIELD(deadzone_pct[0]), 77, 50},
        {"deadzone -7", "PLAYSTATION", snap, FIELD(deadzone_pct[0]), -7, 0},
        {"deadzone unsnapped", "PLAYSTATION", nothing, FIELD(deadzone_pct[0]), 23, 23},
        {"window 1000", "PLAYSTATION", window, FIELD(window_width), 1000, 960},
        {"window 1600", "PLAYSTATION", window, FIELD(window_width), 1600, 1600},
        {"supersampling 9", "PLAYSTATION", resolution, FIELD(supersampling), 9, 4},
        {"supersampling 0", "PLAYSTATION", resolution, FIELD(supersampling), 0, 1},
        {"resolution 3", "PLAYSTATION", resolution, FIELD(internal_resolution), 3, 1},
        {"resolution 4", "PLAYSTATION", resolution, FIELD(internal_resolution), 4, 4},
        {"screen kind 9, no list", "SUPER NINTENDO", screens, FIELD(screen_kind), 9, 3},
        {"screen kind 9, seven kinds", "GAME BOY", screens, FIELD(screen_kind), 9, 6},
        {"texture filter 5", "PLAYSTATION", filters, FIELD(texture_filter), 5, 1},
        {"fmv filter 0", "PLAYSTATION", filters, FIELD(fmv_filter), 0, 4},
        {"fmv filter 3", "PLAYSTATION", filters, FIELD(fmv_filter), 3, 3},
        {"vsync 0", "PLAYSTATION", filters, FIELD(vsync_mode), 0, 1},
        {"vsync 3", "PLAYSTATION", filters, FIELD(vsync_mode), 3, 3},
        {"frame blend 7", "SUPER NINTENDO", filters, FIELD(frame_blend), 7, 1},
        {"run ahead 9", "SUPER NINTENDO", filters, FIELD(run_ahead), 9, 4},
        {"run ahead -2", "SUPER NINTENDO", filters, FIELD(run_ahead), -2, 0},
        {"language 5", "SUPER NINTENDO", languages, FIELD(language_index), 5, 1},
        {"layout without layouts", "SUPER NINTENDO", layouts, FIELD(display_layout), 3, 0},
        {"fast forward 0", "SUPER NINTENDO", fast_forward, FIELD(fast_forward_speed), 0, 2},
        {"fast forward 20", "SUPER NINTENDO", fast_forward, FIELD(fast_forward_speed), 20, 8},
        {"fast forward 5", "SUPER NINTENDO", fast_forward, FIELD(fast_forward_speed), 5, 5},
        {"ws cells 0", "SEGA GENESIS", nothing, FIELD(ws_cells), 0, 8},
        {"ws cells 40", "SEGA GENESIS", nothing, FIELD(ws_cells), 40, 16},
        {"ws cells, not offered", "SUPER NINTENDO", nothing, FIELD(ws_cells), 40, 40},
        {"adaptive 5", "SUPER NINTENDO", adaptive, FIELD(adaptive_view), 5, 1},
        {"adaptive not offered", "SUPER NINTENDO", nothing, FIELD(adaptive_view), 1, 0},
    };
    for (const Normalised& c : cases) {
        Descriptor d{};
        d.console_name = c.console;
        c.offer(d);
        auto s = std::make_unique<LauncherSettings>();
        // Valid rewind values, so that rows about other fields do not start from a zero that gets
        // replaced. They have to be set before the row's own value, which overwrites them in the
        // rewind rows.
        s->rewind_depth = 100;
        s->rewind_interval = 4;
        c.store(*s, c.from);
        auto m = init(s.get(), &d);
        EXPECT_EQ(c.read(m->settings), c.to) << c.name;
    }
}

TEST_F(LauncherModelInit, DeadzoneSnapSetsBothPlayersFromPlayerOne) {
    Descriptor d{};
    d.deadzone_snap = 1;
    auto s = std::make_unique<LauncherSettings>();
    s->deadzone_pct[0] = 23;
    // A value that would snap to something else than player one's. The expected 20 for both shows
    // that it is overwritten with player one's result and not snapped by itself.
    s->deadzone_pct[1] = 90;
    auto m = init(s.get(), &d);
    EXPECT_EQ(m->settings.deadzone_pct[0], 20);
    EXPECT_EQ(m->settings.deadzone_pct[1], 20);
}

TEST_F(LauncherModelInit, RomPatchChoiceAndPendingLaunch) {
    struct Case {
        // With patches not allowed both the switch and the path are cleared. With patches allowed
        // the path survives being switched off, so the user can switch it on again without picking
        // the file a second time.
        int32_t allowed, enabled;
        const char* path;
        int32_t enabled_after;
        const char* path_after;
    } const cases[] = {
        {1, 1, "/p/fix.ips", 1, "/p/fix.ips"}, {1, 5, "/p/fix.ips", 1, "/p/fix.ips"},
        {1, 0, "/p/fix.ips", 0, "/p/fix.ips"}, {1, 1, "", 0, ""},
        {0, 1, "/p/fix.ips", 0, ""},
    };
    for (const Case& c : cases) {
        Descriptor d{};
        d.rom_patches_allowed = c.allowed;
        auto s = std::make_unique<LauncherSettings>();
        s->rom_patch_enabled = c.enabled;
        std::snprintf(s->rom_patch_path, sizeof s->rom_patch_path, "%s", c.path);
        // These three describe an earlier patch run. They must come back empty in each row, even
        // where the patch stays enabled, because they belong to a ROM that may no longer be the
        // chosen one.
        std::strcpy(s->rom_patch_source, "/r/old.sfc");
        std::strcpy(s->rom_patch_sha1, "0123456789012345678901234567890123456789");
        std::strcpy(s->rom_patch_crc, "deadbeef");
        // A launch left over from an earlier match. If it survived the initialisation, the
        // launcher would take it for a fresh request, so the flag and the session number must both
        // be 0.
        s->netplay_launch.valid = 1;
        s->netplay_launch.session_number = 77;
        auto m = init(s.get(), &d);
        EXPECT_EQ(m->settings.rom_patch_enabled, c.enabled_after) << c.allowed << c.enabled << c.path;
        EXPECT_STREQ(m->settings.rom_patch_path, c.path_after);
        EXPECT_STREQ(m->settings.rom_patch_source, "");
        EXPECT_STREQ(m->settings.rom_patch_sha1, "");
        EXPECT_STREQ(m->settings.rom_patch_crc, "");
        EXPECT_EQ(m->settings.netplay_launch.valid, 0);
        EXPECT_EQ(m->settings.netplay_launch.session_number, 0u);
    }
}

TEST_F(LauncherModelInit, AssistDefaults) {
    // Eight entries although three actions are offered, because the model copies the full tables
    // as its defaults. A host table has to be that long whatever its action count is.
    static const int32_t kKeys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    static const int32_t kPads[8] = {20, 21, 22, 23, 24, 25, 26, 27};
    auto s = std::make_unique<LauncherSettings>();
    // 0 in a stored binding means unbound and is filled from the defaults. A value other than 0 is
    // the user's and stays: key 0 keeps 99 while key 1 gets 11.
    s->assist_key_binds[0] = 99;  // the user's binding stays
    s->assist_pad_binds[1] = 98;

    Descriptor d{};
    d.assist_action_count = 3;
    d.assist_default_keys = kKeys;
    d.assist_default_pads = kPads;
    auto m = init(s.get(), &d);
    // The slots from index 3 on stay 0. Filling them would bind keys to actions that the host does
    // not have.
    const int32_t keys[8] = {99, 11, 12, 0, 0, 0, 0, 0};  // only the host's three actions fill
    const int32_t pads[8] = {20, 98, 22, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(m->settings.assist_key_binds[i], keys[i]) << i;
        EXPECT_EQ(m->settings.assist_pad_binds[i], pads[i]) << i;
        EXPECT_EQ(m->assist_default_keys[i], kKeys[i]) << i;
        EXPECT_EQ(m->assist_default_pads[i], kPads[i]) << i;
    }

    // One table alone is no defaults: the stored bindings are the defaults.
    d.assist_default_pads = nullptr;
    // With the pad table gone the key table is ignored as well. The stored bindings become the
    // defaults, so index 0 gives 99 and index 1 gives 0, and no empty binding is filled.
    m = init(s.get(), &d);
    EXPECT_EQ(m->assist_default_keys[0], 99);
    EXPECT_EQ(m->assist_default_keys[1], 0);
    EXPECT_EQ(m->assist_default_pads[1], 98);
    EXPECT_EQ(m->settings.assist_key_binds[1], 0);
}

TEST_F(LauncherModelInit, FilterSwitches) {
    struct Case {
        // Values other than 0 count as on and are stored as 1. The two filters exclude each other
        // and linear wins, so 7 and 1 become 1 and 0.
        int32_t linear, scaling, linear_after, scaling_after;
    } const cases[] = {{7, 1, 1, 0}, {0, 9, 0, 1}, {0, 0, 0, 0}, {1, 0, 1, 0}};
    for (const Case& c : cases) {
        Descriptor d{};
        // The sharp filter has to be offered, as the rows that expect scaling_filter to be 1
        // depend on it being a possible choice.
        d.sharp_filter_offered = 1;
        auto s = std::make_unique<LauncherSettings>();
        s->linear_filtering = c.linear;
        s->scaling_filter = c.scaling;
        auto m = init(s.get(), &d);
        EXPECT_EQ(m->settings.linear_filtering, c.linear_after) << c.linear << " " << c.scaling;
        EXPECT_EQ(m->settings.scaling_filter, c.scaling_after) << c.linear << " " << c.scaling;
    }
}

TEST_F(LauncherModelInit, PadTypes) {
    struct Case {
        const char* name;
        const char* console;
        // With per_player 0 the stored types are ignored and every player gets default_type, so 1,
        // 0, 1 becomes 2, 2, 2.
        int32_t per_player, default_type;
        int32_t stored[3];   // players 1..3
        // The source matters just where the profile has no list of its own: there player 3, on the
        // keyboard, goes from 0 to 2. In the listed row two keyboard players keep types taken from
        // the list.
        int32_t sources[3];  // 1 keyboard
        int32_t after[3];
    } const cases[] = {
        // The profile's list: unknown ids become the first one (3-Button, id 0).
        {"listed", "SEGA GENESIS", 1, 0, {1, 5, -1}, {1, 1, 0}, {1, 0, 0}},
        // No list: 0 is analog, a keyboard player is digital.
        {"unlisted", "PLAYSTATION", 1, 0, {0, 1, 0}, {0, 0, 1}, {1, 1, 2}},
        // One type for all.
        {"shared", "PLAYSTATION", 0, 2, {1, 0, 1}, {0, 0, 0}, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        Descriptor d{};
        d.console_name = c.console;
        d.pad_types_offered = 1;
        d.pad_type_per_player = c.per_player;
        d.default_pad_type = c.default_type;
        auto s = std::make_unique<LauncherSettings>();
        for (int i = 0; i < 3; i++) {
            s->pad_type[i] = c.stored[i];
            s->player_source[i] = c.sources[i];
        }
        auto m = init(s.get(), &d);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(m->settings.pad_type[i], c.after[i]) << c.name << " player " << i;
    }
}

TEST_F(LauncherModelInit, MouseAndGyroSensitivity) {
    struct Case {
        float mouse, mouse_after;
        // 1 where the stored mouse value is zero, negative or not a number, which is read as never
        // set. The whole group of mouse defaults is then written; a positive value is just held
        // between 0.01 and 0.5 and the user's other mouse settings stay.
        int32_t defaults;  // the mouse defaults were set
        // The gyro value follows the same rule with its own numbers: 1.0 when unset, otherwise
        // held between 0.25 and 4.0. Not-a-number needs its own row because comparisons with it
        // are false, so a plain range test would let it through.
        float gyro, gyro_after;
    } const cases[] = {
        {0.0f, 0.06f, 1, 0.0f, 1.0f},        {-1.0f, 0.06f, 1, -2.0f, 1.0f},  {NAN, 0.06f, 1, NAN, 1.0f},
        {0.2f, 0.2f, 0, 2.0f, 2.0f},         {0.001f, 0.01f, 0, 0.1f, 0.25f}, {9.0f, 0.5f, 0, 9.0f, 4.0f},
        {INFINITY, 0.5f, 0, INFINITY, 4.0f},
    };
    for (const Case& c : cases) {
        Descriptor d{};
        d.mouse_offered = 1;
        d.gyro_offered = 1;
        auto s = std::make_unique<LauncherSettings>();
        // These three differ from the defaults, so the checks below can tell a default that was
        // written from a value that was left alone.
        s->player_source[0] = 2;
        s->mouse_invert_y = 0;
        s->mouse_bind[2] = 4;
        s->mouse_sensitivity = c.mouse;
        s->gyro_sensitivity = c.gyro;
        auto m = init(s.get(), &d);
        const LauncherSettings& o = m->settings;
        EXPECT_FLOAT_EQ(o.mouse_sensitivity, c.mouse_after) << c.mouse;
        EXPECT_FLOAT_EQ(o.gyro_sensitivity, c.gyro_after) << c.gyro;
        EXPECT_EQ(o.player_source[0], c.defaults ? 1 : 2) << c.mouse;
        EXPECT_EQ(o.mouse_enabled, c.defaults) << c.mouse;
        EXPECT_EQ(o.mouse_invert_y, c.defaults) << c.mouse;
        EXPECT_EQ(o.mouse_bind[1], c.defaults ? 2 : 0) << c.mouse;
        // The default for this button is -1, not 0, so the stored 4 shows clearly whether the
        // defaults replaced it.
        EXPECT_EQ(o.mouse_bind[2], c.defaults ? -1 : 4) << c.mouse;
    }
}

TEST_F(LauncherModelInit, RendererIsSelectedAgainByItsId) {
    // The search by id has to step over the null entry to reach "vk" at index 2. Comparing text
    // with the null would crash before that.
    static const char* const kIds[] = {"gl", nullptr, "vk"};
    static const char* const kLabels[] = {"OpenGL", "Null", "Vulkan"};
    Descriptor d{};
    d.renderer_offered = 1;
    d.renderer_ids = kIds;
    d.renderer_labels = kLabels;
    d.renderer_count = 3;
    auto s = std::make_unique<LauncherSettings>();
    s->renderer_index = 0;  // stale: the list moved since
    // The id is what identifies the renderer between runs; the index is just its place in the
    // current list. Here the two disagree, and the id decides.
    std::strcpy(s->renderer_id, "vk");
    auto m = init(s.get(), &d);
    EXPECT_EQ(m->settings.renderer_index, 2);
    EXPECT_STREQ(m->settings.renderer_id, "vk");
}

// ---- netplay -------------------------------------------------------------------------------------

// Answers of a netplay host, and what the launcher asked of it.
struct NetScript {
    const char* name = nullptr;
    const char* url = nullptr;
    // -1 is the answer of a host with no opinion. The room size then follows from the player
    // count, and rollback stays on.
    int max_slots = -1;
    int default_rollback = -1;
    int in_lobby = 0;
    int rollback = 1;
    int delay = 0;
    // Records the seat counts passed with the question about rollback, which shows whether the
    // room size was final when it was asked.
    std::vector<int> rollback_seats;
    std::vector<int> slot_lans;
};

// Gets the script back from the user pointer that scripted_table stored, so several tests can use
// the same callbacks with their own answers.
NetScript& script(void* user) {
    return *static_cast<NetScript*>(user);
}

// Entries that are not assigned stay null, so the table is also a host that implements part of the
// interface. It holds the pointer to the script, which must therefore live as long as the model
// may call back.
VantrelLauncherCNetplayCallbacks scripted_table(NetScript* s) {
    VantrelLauncherCNetplayCallbacks t{};
    t.user_data = s;
    t.player_name = [](void* u) { return script(u).name; };
    t.default_url = [](void* u) { return script(u).url; };
    t.create_max_slots = [](void* u, int lan) {
        script(u).slot_lans.push_back(lan);
        return script(u).max_slots;
    };
    t.create_default_rollback = [](void* u, int seats) {
        script(u).rollback_seats.push_back(seats);
        return script(u).default_rollback;
    };
    t.in_lobby = [](void* u) { return script(u).in_lobby; };
    t.rollback_get = [](void* u) { return script(u).rollback; };
    t.input_delay_get = [](void* u) { return script(u).delay; };
    return t;
}

// File-scope because view_changed has no user pointer to carry a test's own list. The test clears
// it before each initialisation.
std::vector<std::pair<int, int>> s_view_changes;

TEST_F(LauncherModelInit, NetplayNamesAndAddresses) {
    NetScript net;
    net.name = "Mallory";
    net.url = "wss://lobby.example/v1";
    const VantrelLauncherCNetplayCallbacks table = scripted_table(&net);
    Descriptor d{};
    d.netplay_callbacks = &table;  // the names come from the table even with netplay off

    // netplay_enabled is 0 in this descriptor. The name and the address are still asked for, and
    // the room name is built from the player's name.
    auto m = init(nullptr, &d);
    EXPECT_STREQ(m->settings.netplay_name, "Mallory");
    EXPECT_STREQ(m->lobby_player_name, "Mallory");
    EXPECT_STREQ(m->room_name, "Mallory's Lobby");
    EXPECT_STREQ(m->lobby_server_url, "wss://lobby.example/v1");
    EXPECT_STREQ(m->host_port, "7777");
    EXPECT_STREQ(m->host_address, "Detecting...");
    EXPECT_STREQ(m->direct_address, "127.0.0.1");
    EXPECT_STREQ(m->direct_port, "7777");
    EXPECT_EQ(m->input_delay, 6);
    EXPECT_EQ(m->prediction_setting, 10);
    EXPECT_EQ(m->rollback_on, 1);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);

    // A stored name wins; a long one is cut to the fields; a null URL is empty.
    auto s = std::make_unique<LauncherSettings>();
    // Fills the field up to its last byte, which stays 0 from the value-initialisation. This is
    // the longest valid name, and it has to fit in the player name and, with "'s Lobby" behind it,
    // in the room name: 63 + 8 = 71 characters.
    std::memset(s->netplay_name, 'n', sizeof s->netplay_name - 1);
    net.url = nullptr;
    m = init(s.get(), &d);
    EXPECT_EQ(std::strlen(m->settings.netplay_name), 63u);
    EXPECT_STREQ(m->lobby_player_name, m->settings.netplay_name);
    EXPECT_EQ(std::string(m->room_name), std::string(63, 'n') + "'s Lobby");
    EXPECT_STREQ(m->lobby_server_url, "");

    // A host with no name gives no room name.
    net.name = nullptr;
    m = init(nullptr, &d);
    EXPECT_STREQ(m->settings.netplay_name, "");
    // An empty name must not produce a room called "'s Lobby".
    EXPECT_STREQ(m->room_name, "");
}

TEST_F(LauncherModelInit, RoomSizeAndDefaultRollback) {
    struct Case {
        // With netplay off the host is not asked for a room size, so its answer of 6 has no effect
        // and the room keeps the two players of the default profile.
        int32_t netplay_enabled;
        int max_slots, default_rollback;
        int room;
        int rollback;
        bool slots_asked;
    } const cases[] = {
        {1, 6, -1, 6, 1, true},  // the host's room size
        {1, 1, 0, 2, 0, true},   // one slot is no room: the players, and rollback off
        {1, 12, 3, 8, 1, true},  // capped at 8
        {0, 6, 0, 2, 0, false},  // netplay off: the room size is not asked; rollback still is
    };
    for (const Case& c : cases) {
        NetScript net;
        net.max_slots = c.max_slots;
        net.default_rollback = c.default_rollback;
        const VantrelLauncherCNetplayCallbacks table = scripted_table(&net);
        Descriptor d{};
        d.netplay_enabled = c.netplay_enabled;
        d.netplay_callbacks = &table;
        auto m = init(nullptr, &d);
        EXPECT_EQ(m->netplay_on, c.netplay_enabled);
        EXPECT_EQ(m->room_max_players, c.room) << c.max_slots;
        EXPECT_EQ(m->rollback_on, c.rollback) << c.default_rollback;
        // Rollback is asked about exactly once and with the room size that the model ends up with:
        // 8 in the row that answers 12, not 12. The size has to be settled before the question.
        ASSERT_EQ(net.rollback_seats.size(), 1u);
        EXPECT_EQ(net.rollback_seats[0], c.room);
        EXPECT_EQ(!net.slot_lans.empty(), c.slots_asked);
        // The initialisation asks for the size of an online room, so the LAN argument is 0
        // whenever the question is put.
        for (int lan : net.slot_lans) EXPECT_EQ(lan, 0);
    }
}

TEST_F(LauncherModelInit, OpeningInALobby) {
    // Longer than the model's lobby text. A row with a null text_after expects the first 95
    // characters of it.
    const std::string long_text(120, 'L');
    struct Case {
        const char* name;
        int32_t open_at_start;
        int in_lobby;
        const char* lobby_text;
        // The host's rollback and delay are taken over in a lobby alone; elsewhere the defaults 1
        // and 6 stay. A delay of 1 is replaced by 6 even in a lobby, while 3 and 4 are accepted.
        int rollback, delay;
        int view;
        const char* text_after;
        int rollback_after, delay_after;
        // The last three fields have defaults, so the rows that do not deal with LAN can leave
        // them out.
        int32_t lan = 0;  // the descriptor's netplay_lan_at_start
        int mode_after = 0, lan_room_after = 0;
    } const cases[] = {
        {"in a lobby", 1, 1, "Room 7", 0, 4, LAUNCHER_VIEW_NETPLAY, "Room 7", 0, 4},
        {"short delay", 1, 1, "Room 7", 1, 1, LAUNCHER_VIEW_NETPLAY, "Room 7", 1, 6},
        {"long text", 1, 1, long_text.c_str(), 1, 3, LAUNCHER_VIEW_NETPLAY, nullptr, 1, 3},
        {"not in a lobby", 1, 0, "Room 7", 0, 4, LAUNCHER_VIEW_NETPLAY, "", 1, 6},
        {"not asked to open", 0, 1, "Room 7", 0, 4, LAUNCHER_VIEW_DASHBOARD, "", 1, 6},
        // Back from a LAN match: the page lists LAN rooms, and a room it sits in is one.
        {"in a LAN room", 1, 1, "Room 7", 0, 4, LAUNCHER_VIEW_NETPLAY, "Room 7", 0, 4, 1, 1, 1},
        {"out of a LAN room", 1, 0, "Room 7", 0, 4, LAUNCHER_VIEW_NETPLAY, "", 1, 6, 1, 1, 0},
        {"LAN, not asked to open", 0, 1, "Room 7", 0, 4, LAUNCHER_VIEW_DASHBOARD, "", 1, 6, 1, 0, 0},
    };
    for (const Case& c : cases) {
        NetScript net;
        net.in_lobby = c.in_lobby;
        net.rollback = c.rollback;
        net.delay = c.delay;
        const VantrelLauncherCNetplayCallbacks table = scripted_table(&net);
        Descriptor d{};
        d.netplay_enabled = 1;
        d.netplay_callbacks = &table;
        d.open_netplay_at_start = c.open_at_start;
        d.netplay_lan_at_start = c.lan;
        d.lobby_text = c.lobby_text;
        d.view_changed = [](int active, int view) { s_view_changes.emplace_back(active, view); };
        // The list outlives a round of the loop, so without this the entries of the previous case
        // would count against the next one.
        s_view_changes.clear();
        auto m = init(nullptr, &d);
        EXPECT_EQ(m->view, c.view) << c.name;
        EXPECT_EQ(m->netplay_opened_at_start, c.view == LAUNCHER_VIEW_NETPLAY) << c.name;
        EXPECT_EQ(m->view_changed_sent, c.view == LAUNCHER_VIEW_NETPLAY) << c.name;
        // The host hears of the opening page once, as the pair (1, 3), active and view. A launcher
        // that starts on the dashboard sends nothing, and view_changed_sent stays 0 to match.
        const std::vector<std::pair<int, int>> told = c.view == LAUNCHER_VIEW_NETPLAY
                                                          ? std::vector<std::pair<int, int>>{{1, 3}}
                                                          : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(s_view_changes, told) << c.name;
        const std::string text = c.text_after ? c.text_after : std::string(95, 'L');
        EXPECT_EQ(std::string(m->lobby_text), text) << c.name;
        // The text is shown just when there is one. Outside a lobby the host's text is dropped, so
        // an old room name does not appear.
        EXPECT_EQ(m->lobby_text_shown, !text.empty()) << c.name;
        EXPECT_EQ(m->rollback_on, c.rollback_after) << c.name;
        EXPECT_EQ(m->input_delay, c.delay_after) << c.name;
        EXPECT_EQ(m->np_mode, c.mode_after) << c.name;
        EXPECT_EQ(m->np_in_lan_room, c.lan_room_after) << c.name;
    }
}

TEST_F(LauncherModelInit, NetplayDisplayChoices) {
    // Twenty entries without text. The list is cut to 16 by its count alone, and initialisation
    // must not look into a label to decide that.
    static const char* const kDisplays[20] = {};
    NetScript net;
    const VantrelLauncherCNetplayCallbacks table = scripted_table(&net);
    struct Case {
        int32_t enabled;
        const char* const* labels;
        // A stored index outside the list goes back to 0 and is not held at the last entry: with
        // four displays both 4 and -1 give 0. With 20 displays 15 stays, as it is the last of the
        // 16 kept.
        int32_t count, stored;
        int32_t count_after, stored_after;
    } const cases[] = {
        {1, kDisplays, 20, 15, 16, 15}, {1, kDisplays, 4, 4, 4, 0}, {1, kDisplays, 4, -1, 4, 0},
        {1, nullptr, 4, 2, 0, 0},       {0, kDisplays, 4, 2, 0, 0},
    };
    for (const Case& c : cases) {
        Descriptor d{};
        d.netplay_enabled = c.enabled;
        d.netplay_callbacks = &table;
        d.netplay_display_labels = c.labels;
        d.netplay_display_count = c.count;
        auto s = std::make_unique<LauncherSettings>();
        s->netplay_display_index = c.stored;
        auto m = init(s.get(), &d);
        EXPECT_EQ(m->netplay_display_count, c.count_after) << c.count << " " << c.stored;
        EXPECT_EQ(m->settings.netplay_display_index, c.stored_after) << c.count << " " << c.stored;
    }
}

// ---- media, setup and the toolchain ------------------------------------------------------------

TEST_F(LauncherModelInit, RomFromArgumentThenSidecars) {
    // Three readable files with different paths, one for the argument and one each for two
    // sidecars, so the resulting path shows which source was used.
    const std::string rom = m_root + "/roms/game.sfc";
    const std::string cached = m_root + "/roms/cached.sfc";
    const std::string disc = m_root + "/roms/disc.sfc";
    put(rom, "ROM");
    put(cached, "ROM2");
    put(disc, "ROM3");
    Descriptor d{};
    d.rom_cache_name = "game.cfg";

    // Nothing stored: the argument stays even when it does not open.
    const std::string missing = m_root + "/roms/missing.sfc";
    // An argument that cannot be opened is kept when no sidecar offers something better, so the
    // user sees which file failed. The size text "--" is what marks it as unreadable.
    auto m = init(nullptr, &d, missing.c_str());
    EXPECT_STREQ(m->rom_path, missing.c_str());
    EXPECT_EQ(m->rom_selected, 1);
    EXPECT_STREQ(m->rom_size_text, "--");
    m = init(nullptr, &d, nullptr);
    EXPECT_EQ(m->rom_selected, 0);
    EXPECT_STREQ(m->rom_display_name, "(none)");

    // The sidecars in turn: the host's cache name (here in the program's folder), rom.cfg,
    // then disc.cfg; one naming a missing file is passed over.
    put(m_work + "/disc.cfg", disc + "\n");
    // The sidecar's path ends in a newline, which must not become part of the file name. A sidecar
    // whose file opens beats an argument whose file does not.
    EXPECT_STREQ(init(nullptr, &d, missing.c_str())->rom_path, disc.c_str());
    put(m_work + "/rom.cfg", missing + "\n");
    EXPECT_STREQ(init(nullptr, &d, missing.c_str())->rom_path, disc.c_str());
    // The host's own cache name comes first in the order, and it is found although the file lies
    // in the program's folder and not in the working folder.
    put(m_prog + "/game.cfg", cached + "\n");
    EXPECT_STREQ(init(nullptr, &d, nullptr)->rom_path, cached.c_str());

    // A ROM argument that opens wins over every sidecar.
    m = init(nullptr, &d, rom.c_str());
    EXPECT_STREQ(m->rom_path, rom.c_str());
    EXPECT_STREQ(m->rom_size_text, "0.00 MB (0 Mbit)");

    // A cache name that is rom.cfg itself is read once, then disc.cfg.
    fs::remove(m_prog + "/game.cfg");
    // Written in capitals to show that the comparison with rom.cfg ignores case. rom.cfg still
    // names the missing file, so the search goes on to disc.cfg.
    d.rom_cache_name = "ROM.CFG";
    EXPECT_STREQ(init(nullptr, &d, nullptr)->rom_path, disc.c_str());
}

// These hold the answers for the callbacks below. The callbacks are lambdas without captures, as
// they have to convert to plain function pointers, so they can read just static data.
int s_probe_answer;
int s_update_answer;
int s_update_calls;
const char* s_missing_text;

void no_setup(Descriptor&) {}
void setup_only(Descriptor& d) {
    d.setup_offered = 1;
}
// A required setup opens the wizard even when a readable ROM is already chosen, which setup_only
// does not do.
void setup_required(Descriptor& d) {
    d.setup_offered = 1;
    d.setup_required = 1;
}
// The check answers 0 for the empty path as well, so not even the open BIOS counts as present. The
// wizard then opens although the ROM is fine.
void bios_needed(Descriptor& d) {
    d.setup_offered = 1;
    d.uses_bios = 1;
    d.bios_check = [](const char*, LauncherBiosInfo*) { return 0; };  // the open BIOS is unusable here
}
// The full set of toolchain hooks. The three functions below start from it and take one part away,
// so their rows show what that part is needed for.
void toolchain(Descriptor& d) {
    d.setup_offered = 1;
    d.toolchain_step = 1;
    d.toolchain_probe = [] { return s_probe_answer; };
    // Writes both versions and counts the call before it answers, so the test can tell an update
    // check that said no from one that was not made.
    d.toolchain_update = [](char* installed, int installed_capacity, char* latest, int latest_capacity) {
        s_update_calls++;
        std::snprintf(installed, static_cast<size_t>(installed_capacity), "18.1");
        std::snprintf(latest, static_cast<size_t>(latest_capacity), "19.0");
        return s_update_answer;
    };
    d.toolchain_missing_text = [] { return s_missing_text; };
}
void toolchain_without_probe(Descriptor& d) {
    toolchain(d);
    d.toolchain_probe = nullptr;
}
// The hooks are there but the step is not offered. The model then counts the toolchain as ready
// and drops the hooks, whatever the probe would answer.
void toolchain_without_step(Descriptor& d) {
    toolchain(d);
    d.toolchain_step = 0;
}
void toolchain_no_setup(Descriptor& d) {
    toolchain(d);
    d.setup_offered = 0;
}

TEST_F(LauncherModelInit, SetupAndToolchainState) {
    const std::string rom = m_root + "/roms/game.sfc";
    put(rom, "ROM");
    const std::string missing = m_root + "/roms/missing.sfc";
    struct Case {
        const char* name;
        void (*offer)(Descriptor&);
        const char* rom;
        int probe, update;
        // The expected state. The wizard opens at step 0 when the toolchain is missing or has an
        // update, otherwise at step 1; a wizard that stays closed keeps step 1. The update check
        // runs just after a probe that found the toolchain.
        int open, step, ready, update_available, update_calls;
        const char* status;
    } const cases[] = {
        {"no setup, no ROM", no_setup, nullptr, 1, 0, 0, 1, 1, 0, 0, ""},
        {"ROM chosen", setup_only, rom.c_str(), 1, 0, 0, 1, 1, 0, 0, ""},
        {"no ROM", setup_only, nullptr, 1, 0, 1, 1, 1, 0, 0, ""},
        {"ROM unreadable", setup_only, missing.c_str(), 1, 0, 1, 1, 1, 0, 0, ""},
        {"setup required", setup_required, rom.c_str(), 1, 0, 1, 1, 1, 0, 0, ""},
        {"BIOS missing", bios_needed, rom.c_str(), 1, 0, 1, 1, 1, 0, 0, ""},
        {"toolchain missing", toolchain, nullptr, 0, 1, 1, 0, 0, 0, 0, "Get the toolchain"},
        {"toolchain missing, setup closed", toolchain, rom.c_str(), 0, 0, 0, 1, 0, 0, 0, "Get the toolchain"},
        {"no probe", toolchain_without_probe, nullptr, 1, 0, 1, 0, 0, 0, 0, "Get the toolchain"},
        {"toolchain ready", toolchain, nullptr, 1, 0, 1, 1, 1, 0, 1, ""},
        {"update offered", toolchain, nullptr, 1, 1, 1, 0, 1, 1, 1, ""},
        {"update offered, setup closed", toolchain, rom.c_str(), 1, 1, 0, 1, 1, 1, 1, ""},
        {"no toolchain step", toolchain_without_step, nullptr, 0, 1, 1, 1, 1, 0, 0, ""},
        {"toolchain without setup", toolchain_no_setup, nullptr, 0, 1, 0, 1, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Set again for each row, since the callbacks read these when init runs. The call counter
        // has to start from 0 as well, or the counts of earlier rows would add up.
        s_probe_answer = c.probe;
        s_update_answer = c.update;
        s_update_calls = 0;
        s_missing_text = "Get the toolchain";
        Descriptor d{};
        c.offer(d);
        auto m = init(nullptr, &d, c.rom);
        EXPECT_EQ(m->setup_open, c.open) << c.name;
        EXPECT_EQ(m->setup_step, c.step) << c.name;
        EXPECT_EQ(m->toolchain_ready, c.ready) << c.name;
        // An offered update does not make the toolchain unusable: toolchain_ready is still 1 in
        // the rows where this is 1.
        EXPECT_EQ(m->toolchain_update_available, c.update_available) << c.name;
        EXPECT_EQ(s_update_calls, c.update_calls) << c.name;
        EXPECT_STREQ(m->job_status, c.status) << c.name;
        // The versions the host wrote are kept whether it offered an update or not.
        EXPECT_STREQ(m->toolchain_installed_version, c.update_calls ? "18.1" : "") << c.name;
        EXPECT_STREQ(m->toolchain_latest_version, c.update_calls ? "19.0" : "") << c.name;
        // Without the step the hooks are cleared, so later code that tests a pointer before
        // calling it cannot reach a toolchain the host did not offer.
        if (!m->toolchain_step) {
            EXPECT_EQ(m->toolchain_probe, nullptr) << c.name;
            EXPECT_EQ(m->toolchain_update, nullptr) << c.name;
        }
        EXPECT_EQ(m->toolchain_auto_download, 1) << c.name;
        // A negative progress means that there is no job progress to show; 0 would already be a
        // job at its start.
        EXPECT_FLOAT_EQ(m->job_progress, -1.0f) << c.name;
    }

    // A host text longer than the status field, and one of null, both leave it terminated.
    const std::string long_text(400, 't');
    s_missing_text = long_text.c_str();
    s_probe_answer = 0;
    Descriptor d{};
    toolchain(d);
    // 400 characters are cut to 255, which leaves one byte of the field for the terminator.
    EXPECT_EQ(std::strlen(init(nullptr, &d)->job_status), 255u);
    s_missing_text = nullptr;
    EXPECT_STREQ(init(nullptr, &d)->job_status, "");
}

struct PeripheralCalls {
    std::vector<std::string> memcards;
    std::vector<std::string> tpaks;
};
// Static for the same reason as the toolchain answers: the inspect callbacks take no user pointer.
// The test empties it before it initialises the model.
PeripheralCalls s_peripheral_calls;

TEST_F(LauncherModelInit, InspectsMemoryCardsAndTransferPaks) {
    Descriptor d{};
    d.console_name = "NINTENDO 64";
    d.max_players = 4;
    d.pak_port_count = 2;  // the N64 profile has a pak in every player's port
    // Returning 1 marks the record as valid. The word it writes lets the test see that the record
    // landed in the slot that was asked about.
    d.tpak_inspect = [](const char* rom, const char*, LauncherTpakInfo* out) {
        s_peripheral_calls.tpaks.push_back(rom);
        out->words[0] = 0xAB;
        return 1;
    };
    d.memcard_inspect = [](const char* path, LauncherMemcardInfo* out) {
        s_peripheral_calls.memcards.push_back(path);
        out->formatted = 1;
        out->block_used[2] = 1;
        return 1;
    };
    auto s = std::make_unique<LauncherSettings>();
    std::strcpy(s->tpak_rom_path[0], "/p/a.gb");
    // Slot 4 lies beyond the two ports that the host names. It is inspected all the same, because
    // the profile's four ports decide.
    std::strcpy(s->tpak_rom_path[3], "/p/d.gb");
    std::strcpy(s->memcard_path[1], "/c/slot2.mcd");
    s_peripheral_calls = {};
    auto m = init(s.get(), &d);
    // The two empty slots between them are not passed to the host, and the order follows the
    // slots. The empty path of the first memory card is skipped in the same way.
    EXPECT_EQ(s_peripheral_calls.tpaks, (std::vector<std::string>{"/p/a.gb", "/p/d.gb"}));
    EXPECT_EQ(m->tpak_info_valid[0], 1);
    EXPECT_EQ(m->tpak_info[0].words[0], 0xABu);
    EXPECT_EQ(m->tpak_info_valid[1], 0);
    EXPECT_EQ(m->tpak_info_valid[3], 1);
    EXPECT_EQ(s_peripheral_calls.memcards, (std::vector<std::string>{"/c/slot2.mcd"}));
    EXPECT_EQ(m->memcard_inspected[0], 0);
    EXPECT_EQ(m->memcard_inspected[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 1);
    // The used blocks are packed into one bit mask. Block 2 was the one marked as used, so bit 2
    // is set and the value is 4.
    EXPECT_EQ(m->memcard_blocks[1], 1u << 2);
}

TEST_F(LauncherModelInit, LabelTablesSizedByTheProfile) {
    struct Case {
        const char* console;
        // The number of label rows that the profile uses. Rows past it hold an empty text, so the
        // Game Boy has names in rows 0 to 7 and nothing from row 8 on.
        int rows;
    } const cases[] = {{"SUPER NINTENDO", 12}, {"PLAYSTATION", 24}, {"NINTENDO 64", 18}, {"GAME BOY", 8}};
    for (const Case& c : cases) {
        Descriptor d{};
        d.console_name = c.console;
        auto m = init(nullptr, &d);
        for (int i = 0; i < LAUNCHER_PAD_BUTTONS; i++) {
            const bool row = i < c.rows;
            // The first twelve rows are named after the standard buttons. Further rows that the
            // profile uses start as "(unbound)": on the Nintendo 64 these are rows 12 to 17.
            const char* name = !row ? "" : i < 12 ? launcher_button_name(i) : "(unbound)";
            EXPECT_STREQ(m->button_labels[i], name) << c.console << " row " << i;
            for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
                EXPECT_STREQ(m->key_labels[p][i], row ? "(unbound)" : "") << c.console << " row " << i;
                EXPECT_STREQ(m->key2_labels[p][i], row ? "(unbound)" : "") << c.console << " row " << i;
                EXPECT_STREQ(m->pad_labels[p][i], row ? "(unbound)" : "") << c.console << " row " << i;
            }
        }
        // The hotkey labels start empty and not as "(unbound)", whatever the profile is.
        for (int h = 0; h < LAUNCHER_HOTKEYS; h++) EXPECT_STREQ(m->hotkey_labels[h], "") << c.console;
    }
}

// ---- bad input -----------------------------------------------------------------------------------

// Every text array of the model and of its two settings blocks holds a terminator.
void expect_texts_terminated(const LauncherModel& m, const std::string& where) {
    // Searches within the capacity. strlen would itself run past the end of an unterminated array,
    // which is the very error this looks for.
    auto terminated = [](const char* text, size_t capacity) {
        return std::memchr(text, 0, capacity) != nullptr;
    };
// Takes the size from the field itself, so it works for arrays and not for pointers, and puts the
// field's name into the failure message.
#define TEXT(f) EXPECT_TRUE(terminated(m.f, sizeof m.f)) << where << ": " #f
    TEXT(password_text);
    TEXT(rebuilt_program_path);
    TEXT(rom_patch_status);
    TEXT(patched_rom_path);
    TEXT(patched_sha1);
    TEXT(rom_path);
    TEXT(rom_display_name);
    TEXT(rom_size_text);
    TEXT(rom_sha1_hex);
    TEXT(bios_status_text);
    TEXT(toolchain_installed_version);
    TEXT(toolchain_latest_version);
    TEXT(toolchain_zip_path);
    TEXT(bios_pending_path);
    TEXT(bios_previous_path);
    TEXT(job_title);
    TEXT(job_status);
    TEXT(job_error);
    TEXT(lobby_player_name);
    TEXT(lobby_server_url);
    TEXT(room_name);
    TEXT(host_port);
    TEXT(host_address);
    TEXT(lobby_text);
    TEXT(direct_address);
    TEXT(direct_port);
    TEXT(disc_identity.serial);
    TEXT(disc_identity.region);
    TEXT(disc_identity.digest_hex);
    TEXT(disc_identity.detail);
#undef TEXT
    for (int i = 0; i < LAUNCHER_MAX_DISCS; i++) {
        EXPECT_TRUE(terminated(m.disc_paths[i], sizeof m.disc_paths[i])) << where;
        EXPECT_TRUE(terminated(m.disc_label_text[i], sizeof m.disc_label_text[i])) << where;
    }
    for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
        EXPECT_TRUE(terminated(m.pad_name[p], sizeof m.pad_name[p])) << where;
        for (int b = 0; b < LAUNCHER_PAD_BUTTONS; b++) {
            EXPECT_TRUE(terminated(m.key_labels[p][b], LAUNCHER_LABEL_BYTES)) << where;
            EXPECT_TRUE(terminated(m.key2_labels[p][b], LAUNCHER_LABEL_BYTES)) << where;
            EXPECT_TRUE(terminated(m.pad_labels[p][b], LAUNCHER_LABEL_BYTES)) << where;
        }
    }
    for (int b = 0; b < LAUNCHER_PAD_BUTTONS; b++)
        EXPECT_TRUE(terminated(m.button_labels[b], LAUNCHER_LABEL_BYTES)) << where;
    for (const LauncherSettings* s : {&m.settings, &m.default_settings}) {
        // The copy function terminates every text field; a block that comes back unchanged
        // from it was terminated already.
        auto copy = std::make_unique<LauncherSettings>();
        launcher_settings_copy(copy.get(), s);
        // Compares the blocks byte for byte, so a text field whose last byte had to be replaced by
        // a terminator shows up as a difference without being listed by name.
        EXPECT_EQ(std::memcmp(copy.get(), s, sizeof *s), 0) << where;
    }
}

// What every initialised model holds, whatever the host handed over.
void expect_bounded(const LauncherModel& m, const std::string& where) {
    const LauncherSettings& s = m.settings;
    EXPECT_GE(m.player_count, 1) << where;
    // The limit comes from the profile and not from the number of player slots, so a host cannot
    // raise the count above what the console supports.
    EXPECT_LE(m.player_count, m.profile->max_players) << where;
    EXPECT_GE(m.room_max_players, 2) << where;
    EXPECT_LE(m.room_max_players, 8) << where;
    EXPECT_GE(m.pak_port_count, 0) << where;
    EXPECT_LE(m.pak_port_count, 4) << where;
    EXPECT_GE(m.assist_action_count, 0) << where;
    EXPECT_LE(m.assist_action_count, 8) << where;
    EXPECT_GE(m.netplay_display_count, 0) << where;
    EXPECT_LE(m.netplay_display_count, 16) << where;
    EXPECT_GE(m.disc_count, 0) << where;
    EXPECT_LE(m.disc_count, LAUNCHER_MAX_DISCS) << where;
    // Either no disc is chosen or the index lies inside the list. With an empty list -1 is the one
    // value that passes.
    EXPECT_TRUE(m.disc_selected == -1 || (m.disc_selected >= 0 && m.disc_selected < m.disc_count)) << where;
    for (int32_t count :
         {m.aspect_count, m.language_count, m.display_layout_count, m.renderer_count, m.audio_option_count,
          m.internal_resolution_count, m.media_pattern_count, m.bios_pattern_count})
        EXPECT_GE(count, 0) << where;
    // Index 0 is allowed even with no displays, as it is also the resting value. A negative index
    // would pass this line, so the fixed expectations in the other tests cover that case.
    EXPECT_TRUE(s.netplay_display_index == 0 || s.netplay_display_index < m.netplay_display_count) << where;
    // Without a block from the host the settings start at zero.
    EXPECT_GE(s.rewind_depth, 0) << where;
    EXPECT_LE(s.rewind_depth, 600) << where;
    EXPECT_GE(s.rewind_interval, 0) << where;
    EXPECT_LE(s.rewind_interval, 60) << where;
    EXPECT_GE(s.fast_forward_speed, 0) << where;
    EXPECT_LE(s.fast_forward_speed, m.fast_forward_max) << where;
    for (int32_t enabled : s.memcard_enabled) EXPECT_TRUE(enabled == 0 || enabled == 1) << where;
    EXPECT_TRUE(s.adaptive_view == 0 || s.adaptive_view == 1) << where;
    // The host's label list takes precedence over the mask, so the limit depends on which of the
    // two is in force. With neither, the stored aspect is left alone and there is nothing to
    // check.
    if (m.aspect_count > 0) {
        EXPECT_GE(s.display_aspect, 0) << where;
        EXPECT_LT(s.display_aspect, m.aspect_count) << where;
    } else if (m.aspect_mask) {
        EXPECT_TRUE(s.display_aspect >= 0 && s.display_aspect <= 2) << where;
    }
    if (m.language_count > 0) {
        EXPECT_TRUE(s.language_index >= 0 && s.language_index < m.language_count) << where;
    }
    if (m.mouse_offered) {
        // Not-a-number fails both comparisons, so random bytes that form one cannot slip through
        // as a valid sensitivity.
        EXPECT_TRUE(s.mouse_sensitivity >= 0.01f && s.mouse_sensitivity <= 0.5f) << where;
    }
    if (m.gyro_offered) {
        EXPECT_TRUE(s.gyro_sensitivity >= 0.25f && s.gyro_sensitivity <= 4.0f) << where;
    }
    // The index can be checked just when ids and a count are there. Without ids there is nothing
    // to look the renderer up by, and the stored index may be arbitrary.
    if (m.renderer_offered && m.renderer_ids && m.renderer_count > 0) {
        EXPECT_TRUE(s.renderer_index >= 0 && s.renderer_index < m.renderer_count) << where;
    }
    if (m.frame_interp_offered) {
        EXPECT_TRUE(s.interp_fps == 0 || s.interp_fps == 90 || s.interp_fps == 120 || s.interp_fps == 144 ||
                    s.interp_fps == 165 || s.interp_fps == 240)
            << where;
    }
    EXPECT_EQ(s.netplay_launch.valid, 0) << where;
}

TEST_F(LauncherModelInit, SettingsBlockOfAllOnes) {
    auto s = std::make_unique<LauncherSettings>();
    // Turns the integers into -1, the floats into not-a-number and the texts into arrays without a
    // terminator, so one block has bad input in each kind of field.
    std::memset(s.get(), 0xFF, sizeof *s);
    static const char* const kLabels[] = {"a", "b", "c"};
    static const int32_t kValues[] = {1, 2, 3};
    NetScript net;
    const VantrelLauncherCNetplayCallbacks table = scripted_table(&net);
    Descriptor d{};
    d.console_name = "PLAYSTATION";
    // Offers as much as possible at once, because a stored value is mostly corrected just when its
    // feature is offered.
    d.rewind_offered = d.frame_interp_offered = d.vsync_offered = d.fmv_filter_offered = 1;
    d.texture_filter_offered = d.window_size_offered = d.internal_resolution_offered = 1;
    d.screen_kind_offered = d.mouse_offered = d.gyro_offered = d.sharp_filter_offered = 1;
    d.frame_blend_offered = d.run_ahead_offered = d.deadzone_snap = d.adaptive_view_offered = 1;
    d.rom_patches_allowed = 1;
    d.aspect_mask = 7;
    d.language_labels = d.display_layout_labels = kLabels;
    d.language_count = d.display_layout_count = 3;
    d.internal_resolution_values = kValues;
    d.internal_resolution_count = 3;
    d.netplay_enabled = 1;
    d.netplay_callbacks = &table;
    d.netplay_display_labels = kLabels;
    d.netplay_display_count = 3;
    // The same block serves as the host's defaults, so the second settings copy in the model gets
    // the same bad bytes and is covered by the terminator check too.
    d.default_settings = s.get();
    auto m = init(s.get(), &d);
    expect_texts_terminated(*m, "all ones");
    expect_bounded(*m, "all ones");
    const LauncherSettings& o = m->settings;
    // -1 is outside the range of 1 to 600, so the depth becomes the default 50 and not the nearest
    // limit. The interval goes to 15 in the same way.
    EXPECT_EQ(o.rewind_depth, 50);
    EXPECT_EQ(o.rewind_interval, 15);
    EXPECT_EQ(o.display_aspect, 0);
    EXPECT_EQ(o.display_layout, 0);
    EXPECT_EQ(o.language_index, 0);
    EXPECT_EQ(o.window_width, 960);
    EXPECT_EQ(o.supersampling, 1);
    EXPECT_EQ(o.internal_resolution, 1);
    EXPECT_EQ(o.screen_kind, 0);
    EXPECT_EQ(o.texture_filter, 1);
    EXPECT_EQ(o.fmv_filter, 4);
    EXPECT_EQ(o.vsync_mode, 1);
    EXPECT_EQ(o.interp_fps, 0);
    // -1 is not 0 and counts as on in both filter switches. Linear then wins over the scaling
    // filter, which is why the next line expects 0.
    EXPECT_EQ(o.linear_filtering, 1);
    EXPECT_EQ(o.scaling_filter, 0);
    EXPECT_EQ(o.frame_blend, 1);
    EXPECT_EQ(o.run_ahead, 0);
    EXPECT_EQ(o.deadzone_pct[0], 0);
    EXPECT_EQ(o.deadzone_pct[1], 0);
    EXPECT_FLOAT_EQ(o.mouse_sensitivity, 0.06f);  // the bytes read as a NaN
    EXPECT_FLOAT_EQ(o.gyro_sensitivity, 1.0f);
    EXPECT_EQ(o.rom_patch_enabled, 1);
    // The path is cut to 511 characters plus a terminator. As it is not empty, the patch stays
    // enabled on the line above.
    EXPECT_EQ(std::strlen(o.rom_patch_path), 511u);
    // The descriptor gives no speed range, so both limits are raised to 2 and the stored -1 can
    // end nowhere else.
    EXPECT_EQ(o.fast_forward_speed, 2);
    EXPECT_EQ(o.netplay_display_index, 0);
    EXPECT_EQ(std::strlen(m->lobby_player_name), 63u);
    EXPECT_EQ(m->disc_selected, -1);
}

// Random hosts: random records, lists of the size their counts say (or absent, or holding null
// entries) and random settings bytes. Under the address sanitizer a read or write outside any
// of them fails the run.
TEST_F(LauncherModelInit, RandomHostsStayWithinTheirRecords) {
    // A fixed seed makes the rounds the same from run to run, so the round number in a failure
    // message leads back to the same input.
    std::mt19937 rng(1234);
    // Gives a value from 0 to n - 1. n must be above 0, and for the console list below it has to
    // match the ten entries.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const consoles[] = {"SUPER NINTENDO", "PLAYSTATION",
                                    "NINTENDO 64",    "GAME BOY",
                                    "SEGA GENESIS",   "GAME BOY ADVANCE",
                                    "NINTENDO DS",    "",
                                    "ARCADE",         nullptr};
    auto settings = std::make_unique<LauncherSettings>();
    auto defaults = std::make_unique<LauncherSettings>();
    auto d = std::make_unique<Descriptor>();
    for (int round = 0; round < 1000; round++) {
        // Lists live on the heap at exactly their size.
        auto count_for = [&]() -> int32_t {
            // One count in four is negative, from -1 to -1000, one in four is 0 and the rest lie
            // between 1 and 20. That goes past the model's limits of 16 displays and 8 actions.
            switch (pick(4)) {
                case 0: return -pick(1000) - 1;
                case 1: return 0;
                default: return pick(20) + 1;
            }
        };
        // Owns the lists of one round. The vector may move its pointers when it grows, but the
        // arrays stay where they are, so the addresses already in the descriptor remain valid
        // until the round ends.
        std::vector<std::unique_ptr<const char*[]>> lists;
        auto text_list = [&](int32_t count) -> const char* const* {
            if (pick(5) == 0) return nullptr;
            // A count of 0 or less still gets an array of one entry. The pointer is then valid
            // while the count is not, so code that looks at the pointer alone is caught.
            const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
            lists.push_back(std::make_unique<const char*[]>(n));
            for (size_t i = 0; i < n; i++) lists.back()[i] = pick(4) == 0 ? nullptr : "entry";
            return lists.back().get();
        };
        std::vector<std::unique_ptr<int32_t[]>> values;
        auto value_list = [&](int32_t count) -> const int32_t* {
            // Unlike the text lists, a list of values is absent whenever its count is not
            // positive; otherwise it has exactly as many entries as the count says.
            if (count <= 0) return nullptr;
            values.push_back(std::make_unique<int32_t[]>(static_cast<size_t>(count)));
            for (int32_t i = 0; i < count; i++) values.back()[i] = pick(8);
            return values.back().get();
        };
        // Between 1 and 10 entries, so data() points at real memory in each round. About one entry
        // in three has no path and cuts the usable list short there.
        std::vector<LauncherDiscEntry> discs(static_cast<size_t>(pick(10)) + 1);
        for (LauncherDiscEntry& e : discs)
            e = {pick(4) - 1, pick(2) ? "Disc" : nullptr, pick(3) ? "/d/x.cue" : nullptr};

        // Clears the record that is used again in each round. Callbacks and texts not assigned
        // below stay null, and no pointer to the freed lists of the last round is left.
        std::memset(d.get(), 0, sizeof *d);
        d->console_name = consoles[pick(10)];
        // The remainder keeps the sign of the converted number, so this runs from -199 to 199.
        // Some fields below use the same form to get negative values.
        d->max_players = static_cast<int32_t>(rng()) % 200;
        d->pad_types_offered = pick(2);
        d->pad_type_per_player = pick(2);
        d->default_pad_type = static_cast<int32_t>(rng());
        d->aspect_mask = static_cast<int32_t>(rng());
        d->window_size_offered = pick(2);
        d->renderer_offered = pick(2);
        d->internal_resolution_offered = pick(2);
        d->texture_filter_offered = pick(2);
        d->screen_kind_offered = pick(2);
        d->frame_interp_offered = pick(2);
        d->uses_bios = pick(2);
        d->deadzone_snap = pick(2);
        d->mouse_offered = pick(2);
        d->gyro_offered = pick(2);
        d->sharp_filter_offered = pick(2);
        d->frame_blend_offered = pick(2);
        d->run_ahead_offered = pick(2);
        d->rewind_offered = pick(2);
        d->vsync_offered = pick(2);
        d->fmv_filter_offered = pick(2);
        d->adaptive_view_offered = pick(2);
        d->rom_patches_allowed = pick(2);
        d->setup_offered = pick(2);
        d->toolchain_step = pick(2);
        d->pak_port_count = static_cast<int32_t>(rng()) % 10;
        d->assist_action_count = static_cast<int32_t>(rng()) % 12;
        d->assist_pad_capture_action = static_cast<int32_t>(rng()) % 12;
        // The minimum lies between -9 and 5 and the maximum between -17 and 13, so the two are
        // often the wrong way round and have to be put in order.
        d->fast_forward_min = static_cast<int32_t>(rng()) % 8 - 2;
        d->fast_forward_max = static_cast<int32_t>(rng()) % 16 - 2;
        d->aspect_count = count_for();
        d->aspect_labels = text_list(d->aspect_count);
        d->language_count = count_for();
        d->language_labels = text_list(d->language_count);
        d->display_layout_count = count_for();
        d->display_layout_labels = text_list(d->display_layout_count);
        d->audio_option_count = count_for();
        d->audio_option_labels = text_list(d->audio_option_count);
        d->renderer_count = count_for();
        d->renderer_labels = text_list(d->renderer_count);
        d->renderer_ids = pick(2) ? text_list(d->renderer_count) : nullptr;
        d->internal_resolution_count = count_for();
        d->internal_resolution_values = value_list(d->internal_resolution_count);
        d->internal_resolution_labels = text_list(d->internal_resolution_count);
        d->media_pattern_count = count_for();
        d->media_patterns = text_list(d->media_pattern_count);
        d->bios_pattern_count = count_for();
        d->bios_patterns = text_list(d->bios_pattern_count);
        d->netplay_display_count = count_for();
        d->netplay_display_labels = text_list(d->netplay_display_count);
        d->assist_action_labels = text_list(std::max(d->assist_action_count, 0));
        // This count is unsigned, so a negative number has to become 0 first. Converted directly,
        // -1 would claim a list of 2^64 - 1 entries, which no host table could hold.
        d->expected_sha1_count = static_cast<uint64_t>(std::max(count_for(), 0));
        d->expected_sha1 =
            d->expected_sha1_count ? text_list(static_cast<int32_t>(d->expected_sha1_count)) : nullptr;
        d->default_settings = pick(2) ? defaults.get() : nullptr;
        d->disc_list = pick(3) ? discs.data() : nullptr;
        // Takes 0 to 2 off the real size. The count may reach -1 but never exceeds the array, so a
        // read outside it is the model's error and not the test's.
        d->disc_count = static_cast<int32_t>(discs.size()) - pick(3);

        // Random bytes also fill the defaults block, since the model copies it as well. Writing
        // through uint8_t pointers reaches the fields without regard to their types.
        for (LauncherSettings* block : {settings.get(), defaults.get()}) {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(block);
            for (size_t i = 0; i < sizeof *block; i++) bytes[i] = static_cast<uint8_t>(rng());
        }

        const std::string where = "round " + std::to_string(round);
        // One round in eight on average has no settings and one in sixteen no descriptor, so the
        // null cases also meet random data on the other side.
        auto m = init(pick(8) ? settings.get() : nullptr, pick(16) ? d.get() : nullptr);
        expect_texts_terminated(*m, where);
        expect_bounded(*m, where);
        // Stops at the first bad round, EXPECT failures included. Without it one error could
        // repeat over the remaining rounds and bury the message that names the first.
        if (HasFailure()) break;
    }
}

}  // namespace
