/*
 * Builds constant descriptions of the consoles at compile time, and copies settings blocks so that
 * their listed texts end in a zero byte. The tables at the top hold buttons, panels, file patterns
 * and labels. A build function picks from them, hands the common fields to make_profile() through
 * a ProfileSpec and then sets the fields peculiar to its console. The finished profiles point into
 * these tables and own nothing, so nobody frees what they refer to. The settings half stands
 * apart: kSettingsTexts says where the text arrays lie, and launcher_settings_copy() walks it
 * after the copy. Nothing here changes at run time, so no call has to come first.
 */
#include "launcher/launcher_model.h"

#include <cstddef>
#include <cstring>

namespace {

// ---- buttons ---------------------------------------------------------------------------------
constexpr LauncherButtonDef kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};

// In each button table the number equals the entry's position, here 0 to 23. Order lists such as
// kVodGamepadBindOrder therefore read the same whether they are taken as numbers or as positions;
// keep the two equal when adding a button.
constexpr LauncherButtonDef kVodButtons[] = {
    {"Up", 0},
    {"Down", 1},
    {"Left", 2},
    {"Right", 3},
    {"Triangle", 4},
    {"Circle", 5},
    {"Cross", 6},
    {"Square", 7},
    {"L1", 8},
    {"L2", 9},
    {"R1", 10},
    {"R2", 11},
    {"L3", 12},
    {"R3", 13},
    {"Start", 14},
    {"Select", 15},
    {"L-Stick Up", 16},
    {"L-Stick Down", 17},
    {"L-Stick Left", 18},
    {"L-Stick Right", 19},
    {"R-Stick Up", 20},
    {"R-Stick Down", 21},
    {"R-Stick Left", 22},
    {"R-Stick Right", 23},
};

// With no X and Y, L is 6 here but 8 in kSnesButtons. A button number means something only
// together with the table it came from.
constexpr LauncherButtonDef kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};

// This table starts with A, B, Z and Start, so the directions begin at 4 rather than 0 as in the
// other tables. kN64BindOrder puts them first again.
constexpr LauncherButtonDef kN64Buttons[] = {
    {"A", 0},           {"B", 1},           {"Z", 2},
    {"Start", 3},       {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},
    {"R", 9},           {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};

// NES, Game Boy and Game Boy Color.
constexpr LauncherButtonDef kEightButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};

// The order matters beyond the numbers: the first eight entries, Up to Start, are the 3-button
// set, and X, Y, Z and Mode must stay behind them for the counts in kGenesisPadTypes to fit.
constexpr LauncherButtonDef kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1},  {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11},
};

// 8 and 12 match prefixes of kGenesisButtons: entries 0 to 7 end at Start, and 12 is the whole
// table.
constexpr LauncherPadType kGenesisPadTypes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// The table's own order, spelled out because build_snes() pairs it with a grid of 3 columns and 4
// rows, which needs exactly these 12 entries.
constexpr int32_t kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Directions first (4 to 7), then A, B, Z and Start, the stick, the C buttons, and last L and R.
// Each number from 0 to 17 appears once, which fills the 3 by 6 grid set in build_n64(); a
// repeated number would leave some button without a place.
constexpr int32_t kN64BindOrder[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

// ---- panels ----------------------------------------------------------------------------------
constexpr const char* kDashGameController[] = {"game", "controller", nullptr};
// Panel lists travel as a bare pointer without a count, so the closing nullptr is what marks their
// end. Keep it last when adding a panel.
constexpr const char* kDashVod[] = {"game", "controller", "save", nullptr};
constexpr const char* kDashN64[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kDashNds[] = {"game", "controller", "identity", nullptr};

constexpr const char* kSetVideoAudio[] = {"video", "audio", nullptr};
// Profiles whose list contains "hotkeys" have a non-zero hotkey_mask, and those without it pass 0.
// Change the two together.
constexpr const char* kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kSetVod[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
constexpr const char* kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* kSetNes[] = {"video", "audio", "system", nullptr};
constexpr const char* kSetNds[] = {"video", "audio", "input", nullptr};

// Shared by all profiles: make_profile() assigns it directly, so it is not a ProfileSpec field.
constexpr const char* kControllerPanels[] = {"controller_config", nullptr};

// ---- files, screens, renderers -----------------------------------------------------------------
constexpr const char* kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
// Pattern lists have no closing nullptr, unlike the panel lists; their length goes into the
// profile through count_of().
constexpr const char* kVodPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
constexpr const char* kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kNesPatterns[] = {"*.nes"};
// "*.bin" also stands in the Game Boy Advance and disc lists, so the extension alone does not tell
// which system a file belongs to.
constexpr const char* kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};

constexpr const char* kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Shared by the gb and gbc profiles, so a change to the names or their order shows in both.
constexpr const char* kGbScreens[] = {
    "DMG",
    "Game Boy Pocket",
    "Game Boy Light",
    "Black & White",
    "Amber (Phosphor)",
    "Super Game Boy",
    "Super Game Boy (No Border)",
};

// build_nes() stores only the pointer, with neither a count nor a closing nullptr, so code that
// reads the labels has to know that there are two.
constexpr const char* kNesRenderers[] = {"Accelerated", "Software"};

// Takes the array by reference so that the compiler deduces its length. A pointer or nullptr does
// not match, which is why snes_like() writes its pattern count of 0 by hand.
template <typename T, size_t N>
constexpr int32_t count_of(const T (&)[N]) {
    return static_cast<int32_t>(N);
}

// The rows of the fields every profile fills; the table below adds what differs.
struct ProfileSpec {
    const char* id;
    const char* console_name;
    // Null in the snes, smsgg and vb profiles; the others give their own id here, so readers have
    // to allow for null.
    const char* binds_family;
    const char* media_noun;
    const LauncherButtonDef* buttons;
    int32_t button_count;
    const char* pad_image;
    // The builders fill this struct by position, and this field and the next two are plain
    // integers side by side. Swapping two of them still compiles: the "8, 2, 2" in build_vod()
    // means 8 players, 2 key slots and save kind 2.
    int32_t max_players;
    int32_t key_slot_count;
    // Also becomes memcard_columns in make_profile(), so a change here changes both fields of the
    // profile.
    int32_t save_kind;
    // One bit per hotkey, bit 0 being the first. 0x7FF sets bits 0 to 10, and 0xC7FF adds bits 14
    // and 15.
    uint32_t hotkey_mask;
    const char* const* dashboard_panels;
    const char* const* settings_panels;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    // Written by hand and not derived from file_patterns, so a new extension has to be added in
    // both places if the label is to name it.
    const char* picker_label;
    const char* brand_image;
    // A builder that lists fewer values than the array holds gets zeros for the rest, while one
    // that lists too many does not compile.
    int32_t capabilities[LAUNCHER_CAPABILITY_WORDS];
};

// Turns the common fields into a profile. Being constexpr, it can run inside the constinit
// definitions below, so it may do only what the compiler can evaluate.
constexpr LauncherSystemProfile make_profile(const ProfileSpec& s) {
    // The empty braces zero the whole profile. Fields that ProfileSpec lacks, such as bind_order,
    // pad_types or screen_kinds, stay null or 0 unless a builder sets them after this call.
    LauncherSystemProfile p{};
    p.id = s.id;
    p.console_name = s.console_name;
    p.binds_family = s.binds_family;
    p.media_noun = s.media_noun;
    p.buttons = s.buttons;
    p.button_count = s.button_count;
    p.pad_image = s.pad_image;
    p.max_players = s.max_players;
    p.key_slot_count = s.key_slot_count;
    p.save_kind = s.save_kind;
    // Takes the save kind as the column count: 2 for vod, 1 for snes and 0 for nds. A console that
    // needs the two to differ has to overwrite this field after make_profile() returns.
    p.memcard_columns = s.save_kind;
    // Copied word by word because a C array cannot be assigned as a whole.
    for (int i = 0; i < LAUNCHER_CAPABILITY_WORDS; i++) p.capabilities[i] = s.capabilities[i];
    p.hotkey_mask = s.hotkey_mask;
    p.dashboard_panels = s.dashboard_panels;
    p.settings_panels = s.settings_panels;
    p.controller_panels = kControllerPanels;
    p.file_patterns = s.file_patterns;
    p.file_pattern_count = s.file_pattern_count;
    p.picker_label = s.picker_label;
    p.brand_image = s.brand_image;
    return p;
}

// Master System and Virtual Boy: the SNES buttons and pad picture, no ROM patterns.
constexpr LauncherSystemProfile snes_like(const char* id, const char* console_name) {
    // The null pattern list goes with a count of 0, so a loop bounded by the count never touches
    // the pointer. Unlike build_snes(), nothing is added afterwards: bind_order stays null and the
    // grid sizes stay 0.
    return make_profile({id,
                         console_name,
                         nullptr,
                         "ROM",
                         kSnesButtons,
                         count_of(kSnesButtons),
                         "pad.tga",
                         2,
                         0,
                         0,
                         0x7FF,
                         kDashGameController,
                         kSetVideoAudioHotkeys,
                         nullptr,
                         0,
                         nullptr,
                         nullptr,
                         {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
}

// All hotkeys but the three solar ones (11-13), "Open launcher" and "Fast-forward toggle".
constexpr LauncherSystemProfile build_snes() {
    LauncherSystemProfile p = make_profile({"snes",
                                            "SUPER NINTENDO",
                                            nullptr,
                                            "ROM",
                                            kSnesButtons,
                                            count_of(kSnesButtons),
                                            "pad.tga",
                                            2,
                                            1,
                                            1,
                                            0xC7FF,
                                            kDashGameController,
                                            kSetVideoAudioHotkeys,
                                            kSnesPatterns,
                                            count_of(kSnesPatterns),
                                            "SNES ROM (.sfc .smc .fig .swc)",
                                            nullptr,
                                            {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    p.player_binding_heading = 1;
    // The order list and the grid size belong together: columns times rows has to equal the number
    // of buttons, here 3 * 4 = 12.
    p.bind_order = kSnesBindOrder;
    p.bind_columns = 3;
    p.bind_rows = 4;
    return p;
}

constexpr LauncherSystemProfile build_vod() {
    // 0x2C391 sets hotkey bits 0, 4, 7, 8, 9, 14, 15 and 17. Bit 17 lies above the 16 bits that
    // the snes mask uses, so the mask must not be narrowed to 16 bits.
    LauncherSystemProfile p = make_profile({"vod",
                                            "PLAYSTATION",
                                            "vod",
                                            "Disc",
                                            kVodButtons,
                                            count_of(kVodButtons),
                                            "pad.tga",
                                            8,
                                            2,
                                            2,
                                            0x2C391,
                                            kDashVod,
                                            kSetVod,
                                            kVodPatterns,
                                            count_of(kVodPatterns),
                                            "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)",
                                            "brand_vod.tga",
                                            {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
    // These two come on top of pad_image, which keeps "pad.tga" from the spec. The other builders
    // leave both null.
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.profile_int_f = 1;
    // Set in this profile alone; it goes with the media noun "Disc", where the others say "ROM".
    p.disc_media = 1;
    return p;
}

constexpr LauncherSystemProfile build_n64() {
    LauncherSystemProfile p = make_profile({"n64",
                                            "NINTENDO 64",
                                            "n64",
                                            "ROM",
                                            kN64Buttons,
                                            count_of(kN64Buttons),
                                            "pad_n64.tga",
                                            4,
                                            1,
                                            1,
                                            0,
                                            kDashN64,
                                            kSetVideoAudio,
                                            kN64Patterns,
                                            count_of(kN64Patterns),
                                            "N64 ROM (.z64 .n64 .v64)",
                                            "",
                                            {0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}});
    p.wordmark_image = "wordmark_n64.tga";
    p.player_binding_heading = 1;
    // 3 columns by 6 rows give 18 places, one for each entry of kN64BindOrder and of kN64Buttons.
    p.bind_order = kN64BindOrder;
    p.bind_columns = 3;
    p.bind_rows = 6;
    p.has_paks = 1;
    return p;
}

constexpr LauncherSystemProfile build_gba() {
    // 0x3F5 is bits 0 to 9 without 1 and 3 (0x3FF - 0xA).
    LauncherSystemProfile p = make_profile({"gba",
                                            "GAME BOY ADVANCE",
                                            "gba",
                                            "ROM",
                                            kGbaButtons,
                                            count_of(kGbaButtons),
                                            "pad_gba.tga",
                                            1,
                                            0,
                                            1,
                                            0x3F5,
                                            kDashGameController,
                                            kSetGba,
                                            kGbaPatterns,
                                            count_of(kGbaPatterns),
                                            "Game Boy Advance ROM (.gba)",
                                            nullptr,
                                            {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}});
    p.screen_kinds = kGbaScreens;
    p.screen_kind_count = count_of(kGbaScreens);
    return p;
}

constexpr LauncherSystemProfile build_nes() {
    LauncherSystemProfile p = make_profile({"nes",
                                            "NINTENDO ENTERTAINMENT SYSTEM",
                                            "nes",
                                            "ROM",
                                            kEightButtons,
                                            count_of(kEightButtons),
                                            "pad_nes.tga",
                                            4,
                                            0,
                                            1,
                                            0,
                                            kDashGameController,
                                            kSetNes,
                                            kNesPatterns,
                                            count_of(kNesPatterns),
                                            "NES ROM (.nes)",
                                            "brand_nes.tga",
                                            {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    // Set for this console only; in the other profiles renderer_labels stays null from
    // make_profile().
    p.renderer_labels = kNesRenderers;
    p.audio_flag = 1;
    return p;
}

constexpr LauncherSystemProfile build_genesis() {
    LauncherSystemProfile p = make_profile({"genesis",
                                            "SEGA GENESIS",
                                            "genesis",
                                            "ROM",
                                            kGenesisButtons,
                                            count_of(kGenesisButtons),
                                            "pad_genesis.tga",
                                            4,
                                            1,
                                            1,
                                            0,
                                            kDashGameController,
                                            kSetVideoAudio,
                                            kGenesisPatterns,
                                            count_of(kGenesisPatterns),
                                            "Sega Genesis ROM (.bin/.md/.gen/.smd)",
                                            "brand_genesis.tga",
                                            {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    // The only profile with a choice of pad types. The others keep a null list and a count of 0.
    // button_count still covers all 12 buttons, so the smaller pad is described by its entry in
    // the list and not by the button table.
    p.pad_types = kGenesisPadTypes;
    p.pad_type_count = count_of(kGenesisPadTypes);
    p.player_binding_heading = 1;
    p.ws_cells_offered = 1;
    return p;
}

// Serves both Game Boy profiles; the parameters are what differs between them. The profile keeps
// the pointers it is given, so they have to be string literals or other static data.
constexpr LauncherSystemProfile build_gb(const char* id, const char* console_name, const char* pad_image,
                                         const char* picker_label, const char* brand_image) {
    LauncherSystemProfile p = make_profile({id,
                                            console_name,
                                            id,
                                            "ROM",
                                            kEightButtons,
                                            count_of(kEightButtons),
                                            pad_image,
                                            1,
                                            2,
                                            1,
                                            0,
                                            kDashGameController,
                                            kSetVideoAudio,
                                            kGbPatterns,
                                            count_of(kGbPatterns),
                                            picker_label,
                                            brand_image,
                                            {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    p.screen_kinds = kGbScreens;
    p.screen_kind_count = count_of(kGbScreens);
    return p;
}

constexpr LauncherSystemProfile build_nds() {
    // Reuses the SNES buttons, so an edit to kSnesButtons reaches this profile as well as snes,
    // smsgg and vb. The save kind of 0 makes memcard_columns 0 too.
    LauncherSystemProfile p = make_profile({"nds",
                                            "NINTENDO DS",
                                            "nds",
                                            "ROM",
                                            kSnesButtons,
                                            count_of(kSnesButtons),
                                            "pad_nds.tga",
                                            1,
                                            0,
                                            0,
                                            0,
                                            kDashNds,
                                            kSetNds,
                                            kNdsPatterns,
                                            count_of(kNdsPatterns),
                                            "Nintendo DS ROM (.nds .srl)",
                                            "brand_nds.tga",
                                            {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}});
    p.audio_flag = 1;
    return p;
}

}  // namespace

extern "C" {

// constinit makes the build fail if a profile stops being computable at compile time. The profiles
// are therefore complete before any run-time initialiser starts, and start-up code elsewhere can
// read them without depending on initialisation order. A const object at namespace scope is
// visible to other files only if it was declared extern beforehand; the extern "C" braces alone do
// not give it that.
constinit const LauncherSystemProfile kSystemProfileSnes = build_snes();
constinit const LauncherSystemProfile kSystemProfileVod = build_vod();
constinit const LauncherSystemProfile kSystemProfileGba = build_gba();
constinit const LauncherSystemProfile kSystemProfileN64 = build_n64();
constinit const LauncherSystemProfile kSystemProfileNes = build_nes();
constinit const LauncherSystemProfile kSystemProfileGenesis = build_genesis();
constinit const LauncherSystemProfile kSystemProfileGb =
    build_gb("gb", "GAME BOY", "pad_gb.tga", "Game Boy ROM (.gb/.gbc)", "brand_gb.tga");
constinit const LauncherSystemProfile kSystemProfileGbc =
    build_gb("gbc", "GAME BOY COLOR", "pad_gbc.tga", "Game Boy Color ROM (.gbc/.gb)", "brand_gbc.tga");
constinit const LauncherSystemProfile kSystemProfileNds = build_nds();
constinit const LauncherSystemProfile kSystemProfile_smsgg = snes_like("smsgg", "MASTER SYSTEM");
constinit const LauncherSystemProfile kSystemProfile_vb = snes_like("vb", "VIRTUAL BOY");

// By kVodButtons: the D-pad, the left stick, Cross, Circle, Square, Triangle, the right stick, L1,
// L2, R1, R2, Start, Select, L3 and R3. All 24 numbers appear once; an entry left out at the end
// would silently become 0, a second "Up".
const int32_t kVodGamepadBindOrder[LAUNCHER_PAD_BUTTONS] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                            20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

}  // extern "C"

namespace {

// The text fields of the settings block: where each array starts, its capacity and how many
// arrays of that capacity follow one another.
struct TextField {
    // Counted in bytes from the start of LauncherSettings; array i begins at offset + i *
    // capacity.
    size_t offset;
    size_t capacity;
    size_t count;
};

// For a single char array. On an array of texts it would treat all of them as one long text, and a
// zero byte in the first would hide a missing one in the others.
#define LAUNCHER_TEXT(field) \
    { offsetof(LauncherSettings, field), sizeof(LauncherSettings::field), 1 }
// For an array of char arrays: the capacity is that of one element, and the count is the total
// size divided by it. On a single char array the capacity would come out as 1, and the copy would
// then zero each of its bytes, wiping the text.
#define LAUNCHER_TEXTS(field)                                                    \
    {                                                                            \
        offsetof(LauncherSettings, field), sizeof(LauncherSettings::field[0]),   \
            sizeof(LauncherSettings::field) / sizeof(LauncherSettings::field[0]) \
    }

// A text array added to LauncherSettings needs an entry here, or launcher_settings_copy() will not
// check its end. The macros name direct members only, so the two texts inside netplay_launch are
// written out as the sum of two offsets.
constexpr TextField kSettingsTexts[] = {
    LAUNCHER_TEXT(msu1_dir),
    LAUNCHER_TEXT(bios_path),
    LAUNCHER_TEXTS(memcard_path),
    LAUNCHER_TEXT(audio_device),
    LAUNCHER_TEXTS(tpak_rom_path),
    LAUNCHER_TEXTS(tpak_save_path),
    LAUNCHER_TEXT(hdpack_dir),
    LAUNCHER_TEXT(netplay_name),
    {offsetof(LauncherSettings, netplay_launch) + offsetof(VantrelLauncherCNetplayLaunch, bind),
     sizeof(VantrelLauncherCNetplayLaunch::bind), 1},
    {offsetof(LauncherSettings, netplay_launch) + offsetof(VantrelLauncherCNetplayLaunch, peer),
     sizeof(VantrelLauncherCNetplayLaunch::peer), 1},
    LAUNCHER_TEXTS(gamepad_guid),
    LAUNCHER_TEXT(solar_zip),
    LAUNCHER_TEXT(solar_country),
    LAUNCHER_TEXT(identity_text),
    LAUNCHER_TEXT(shader_path),
    LAUNCHER_TEXT(rom_patch_path),
    LAUNCHER_TEXT(rom_patch_source),
    LAUNCHER_TEXT(rom_patch_sha1),
    LAUNCHER_TEXT(rom_patch_crc),
    LAUNCHER_TEXT(renderer_id),
};

#undef LAUNCHER_TEXT
#undef LAUNCHER_TEXTS

}  // namespace

// Copies the whole block, then makes sure that each text listed in kSettingsTexts ends within its
// own array. It does nothing if either pointer is null. The check works on dst, so a separate src
// stays as it was.
void launcher_settings_copy(LauncherSettings* dst, const LauncherSettings* src) {
    if (!dst || !src) return;
    // memcpy must not be given overlapping blocks, so a copy onto itself is skipped. The loop
    // below still runs, which lets a caller pass the same block twice to terminate its texts in
    // place.
    if (dst != src) std::memcpy(dst, src, sizeof *dst);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(dst);
    for (const TextField& t : kSettingsTexts) {
        for (size_t i = 0; i < t.count; i++) {
            unsigned char* text = bytes + t.offset + i * t.capacity;
            // The search stops at the array's capacity, so it cannot run into the next field. Only
            // a text without a zero byte is changed, and it loses its last byte: in a 256-byte
            // array filled to the end, byte 255 becomes 0 and the first 255 bytes remain.
            if (!std::memchr(text, 0, t.capacity)) text[t.capacity - 1] = 0;
        }
    }
}
