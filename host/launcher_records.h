// The records the host hands the launcher: the settings block it lends, its description of the
// game and console with the callbacks the launcher may call, the records those callbacks fill, the
// launch record of a netplay match, and the launcher's result codes. The launcher, the netplay
// host and the game's netplay glue sit above the host and take these records from here.
//
// The settings block crosses the host-library boundary and is copied whole, so it holds only
// numbers and fixed-size terminated texts (at most capacity - 1 characters). Texts of the
// descriptor are pointers to text owned by the host for the whole run. Every descriptor field is
// optional: zero means not offered or absent.
#pragma once

#include <cstddef>
#include <cstdint>

struct VantrelLauncherCModProvider;
struct VantrelLauncherCNetplayCallbacks;

// Result codes of vantrel_launcher_run_window.
enum : int {
    LAUNCHER_RESULT_PLAY = 0,       // the ROM to play is in the output buffer
    LAUNCHER_RESULT_QUIT = 1,       // quit, or the hand-off failed
    LAUNCHER_RESULT_NO_WINDOW = 2,  // the window did not open, or the pickers' self-test ran
    LAUNCHER_RESULT_RELAUNCH = 3,   // a new build waits: see vantrel_launcher_relaunch_exe
};

extern "C" {

constexpr int VANTREL_NETPLAY_ENDPOINT_BYTES = 64;
constexpr int VANTREL_NETPLAY_SEATS = 8;

// The record between the netplay host and the game's netplay glue at launch; its order and
// widths are fixed. A record whose `valid` word is 0 carries no launch.
struct VantrelLauncherCNetplayLaunch {
    int32_t valid;
    int32_t local_slot;  // for a spectator the lobby seat or -1
    int32_t input_player;
    char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];  // host and port the local session socket binds
    char peer[VANTREL_NETPLAY_ENDPOINT_BYTES];  // empty for a LAN host
    uint32_t session_number;
    int32_t input_delay;       // 2..20
    int32_t input_prediction;  // 0, or 2..16
    int32_t seat_count;
    int32_t seats_present;
    int32_t present_mask;  // bit n: slot n is occupied
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    // The match key the room gave both seats, low and high words (0: none). A seat that learns
    // its peer takes only one that proves this key. LAN rooms set it, and so does an online
    // match on the host's own port, where a guest holds the key of its own seat instead.
    uint32_t match_key_lo;
    int32_t spectator;
    int32_t spectator_wire_seat;
    uint32_t match_key_hi;
    int32_t host_spectates;
    int32_t seat_map_valid;
    int32_t seat_map[VANTREL_NETPLAY_SEATS];  // lobby seat of each slot, -1 unused
    int32_t reserved_slot;                    // -1
    int32_t session_variant;
    int32_t lan_hub;
    int32_t ice_hub;
};

// The field order and widths of the launch record, and of every record of the launcher's netplay
// table, are the interface between the host and the launcher (and the game): each field is
// pinned at its byte offset.
#define VANTREL_NETPLAY_PIN(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " moved")

VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, valid, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, local_slot, 4);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, input_player, 8);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, bind, 12);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, peer, 76);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, session_number, 140);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, input_delay, 144);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, input_prediction, 148);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, seat_count, 152);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, seats_present, 156);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, present_mask, 160);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, force_input_relay, 164);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, force_turn, 168);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, rollback, 172);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, match_key_lo, 176);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, spectator, 180);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, spectator_wire_seat, 184);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, match_key_hi, 188);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, host_spectates, 192);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, seat_map_valid, 196);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, seat_map, 200);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, reserved_slot, 232);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, session_variant, 236);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, lan_hub, 240);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLaunch, ice_hub, 244);
static_assert(sizeof(VantrelLauncherCNetplayLaunch) == 248, "the launch record is 248 bytes");

constexpr int LAUNCHER_PLAYERS = 8;
// `pad_id` of a player without an open pad (instance ids start at 0).
constexpr int32_t LAUNCHER_NO_PAD = -1;
constexpr int LAUNCHER_PAD_BUTTONS = 24;
constexpr int LAUNCHER_HOTKEYS = 18;
constexpr int LAUNCHER_PATH_BYTES = 512;
constexpr int LAUNCHER_TPAK_PORTS = 4;
constexpr int LAUNCHER_MEMCARD_SLOTS = 2;
constexpr int LAUNCHER_MAX_DISCS = 8;
constexpr int LAUNCHER_ASSIST_ACTIONS = 8;
constexpr int LAUNCHER_CAPABILITY_WORDS = 16;
constexpr int LAUNCHER_LABEL_BYTES = 32;
constexpr int LAUNCHER_CAMERA_ACTIONS = 12;  // the NES camera keys

// ---- the settings block ----------------------------------------------------------------------
// 32-bit integers unless stated; switches are 0/1; tri-state switches use 1 on, -1 off, 0 not
// chosen.
struct LauncherSettings {
    int32_t output_method;  // 0 SDL, 1 SDL-Software, 2 OpenGL
    int32_t window_scale;   // 1..8
    int32_t fullscreen;     // 0 off, 1 borderless, 2 exclusive
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t reserved_a;
    int32_t enable_audio;
    int32_t audio_freq;                       // Hz
    int32_t volume;                           // 0..100
    int32_t player_source[LAUNCHER_PLAYERS];  // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone_pct[LAUNCHER_PLAYERS];
    uint8_t reserved_b[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[LAUNCHER_PATH_BYTES];
    int32_t pad_type[LAUNCHER_PLAYERS];  // a profile pad-type id, else 1 analog, 2 digital
    int32_t display_aspect;              // 0 4:3, 1 8:7, 2 1:1, or an index into the host's list
    int32_t window_width;                // 960, 1280, 1600 or 1920
    int32_t renderer_index;
    int32_t supersampling;   // 1..4
    int32_t anti_aliasing;   // 0, 2, 4 or 8 samples
    int32_t texture_filter;  // 0 nearest, 1 bilinear
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;  // 0 display refresh, or 90, 120, 144, 165, 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[LAUNCHER_PATH_BYTES];
    char memcard_path[LAUNCHER_MEMCARD_SLOTS][LAUNCHER_PATH_BYTES];
    int32_t memcard_enabled[LAUNCHER_MEMCARD_SLOTS];
    char audio_device[128];  // empty: the system default
    char tpak_rom_path[LAUNCHER_TPAK_PORTS][LAUNCHER_PATH_BYTES];
    char tpak_save_path[LAUNCHER_TPAK_PORTS][LAUNCHER_PATH_BYTES];
    int32_t tpak_enabled[LAUNCHER_TPAK_PORTS];  // tri-state; 0 on when a cartridge ROM is set
    int32_t reserved_c[3];
    int32_t mouse_enabled;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];  // pad button of the left, right and middle mouse button; -1 none
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[LAUNCHER_PATH_BYTES];
    int32_t ws_cells;  // 1..16
    int32_t adaptive_view;
    char netplay_name[64];
    VantrelLauncherCNetplayLaunch netplay_launch;  // a pending match
    char gamepad_guid[LAUNCHER_PLAYERS][40];
    float gyro_sensitivity;  // 0.25..4
    int32_t scaling_filter;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;       // 0 live, 1 fixed
    int32_t solar_manual_step;  // 0..8
    int32_t solar_full_sun;     // 300..1200
    int32_t display_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap_enabled;
    int32_t multitap_analog;
    int32_t assist_option;
    int32_t key_binds[LAUNCHER_PLAYERS][LAUNCHER_PAD_BUTTONS];
    int32_t pad_binds[LAUNCHER_PLAYERS][LAUNCHER_PAD_BUTTONS];
    int32_t fast_forward_speed;
    int32_t assist_key_binds[LAUNCHER_ASSIST_ACTIONS];
    int32_t assist_pad_binds[LAUNCHER_ASSIST_ACTIONS];
    int32_t rewind_depth;     // 1..600
    int32_t rewind_interval;  // 1..60
    char identity_text[64];
    char shader_path[LAUNCHER_PATH_BYTES];
    int32_t reserved_d;
    int32_t fmv_filter;  // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
    int32_t vsync_mode;  // 1 on, 2 off, 3 adaptive
    int32_t rom_patch_enabled;
    char rom_patch_path[LAUNCHER_PATH_BYTES];
    char rom_patch_source[LAUNCHER_PATH_BYTES];
    char rom_patch_sha1[41];  // 40 lower-case hex digits
    char rom_patch_crc[9];    // 8 lower-case hex digits
    uint8_t reserved_e[2];
    int32_t rewind_enabled;
    int32_t disc_index;
    int32_t virtual_stylus;  // 1 on, -1 off
    int32_t frame_blend;
    int32_t run_ahead;  // 0..4
    char renderer_id[64];
    int32_t gamepad_instance[LAUNCHER_PLAYERS];  // instance id + 1; 0 none
    int32_t reserved_f;
    int32_t scanlines;
    int32_t scanline_strength_pct;  // 1..100; 0 unset, read as 50
    int32_t netplay_display_index;
    int32_t internal_resolution;
    int32_t zapper_mouse;      // 1 on, -1 off
    int32_t zapper_crosshair;  // 1 on, -1 off
    int32_t dynamic_resolution;
    int32_t quality_values[4];  // the second is the render-pipeline switch
    int32_t quality_preset;     // 1 Low, 2 Medium, 3 High, 4 Ultra, 5 Custom
    int32_t quality_preset_base;
    int32_t enable_log;
};
static_assert(sizeof(LauncherSettings) == 11228, "the settings block's layout is fixed");

// ---- records the host's callbacks fill -------------------------------------------------------
// A row of the host's disc table.
struct LauncherDiscEntry {
    int32_t number;     // 0 or less: index + 1
    const char* label;  // null: "Disc %d"
    const char* path;   // default path, or null
};

struct LauncherDiscIdentity {
    char serial[16];
    char region[8];
    int32_t header_ok;  // the image's ISO header matched
    int32_t verdict;    // 0 not recognised, 1 verified, 2 with warnings, 3 verification failed
    int32_t track_count;
    int32_t tracks_ok;  // the track layout is accepted (netplay needs it)
    char digest_hex[65];
    char detail[163];  // why the layout is refused
    int32_t sbi_state;
};

struct LauncherBiosInfo {
    int32_t usable;
    int32_t warning;
    char text[160];
    int32_t needs_build;  // not part of the current build
    int32_t embedded;     // the build carries its own BIOS
};

// What the host's memory-card inspection reports, zeroed by the caller first.
struct LauncherMemcardInfo {
    int32_t formatted;
    uint8_t block_used[15];  // non-zero: the block is used
};

// The host's transfer-pak inspection result; the launcher keeps it without reading it.
struct LauncherTpakInfo {
    uint64_t words[19];
};
static_assert(sizeof(LauncherTpakInfo) == 152, "the transfer-pak record is 152 bytes");

// ---- the host's callbacks --------------------------------------------------------------------
// Job progress: `user` is the job handed to the callback; a negative fraction means unknown.
typedef void (*LauncherProgressFn)(void* user, float fraction, const char* text);
// Long setup jobs, run on the launcher's job thread: non-zero for success. Output buffers hold
// 512 bytes, error buffers 256.
typedef int (*LauncherPrepareFn)(const char* input, char* out, int out_capacity, char* error,
                                 int error_capacity);
typedef int (*LauncherPrepareProgressFn)(const char* input, char* out, int out_capacity, char* error,
                                         int error_capacity, LauncherProgressFn progress, void* job);
typedef int (*LauncherBiosPrepareFn)(const char* bios_path, char* error, int error_capacity,
                                     LauncherProgressFn progress, void* job);
// mode: 0 no download, 1 download when nothing usable is installed, 2 download an update.
typedef int (*LauncherToolchainEnsureFn)(int mode, const char* zip_path, char* error, int error_capacity,
                                         LauncherProgressFn progress, void* job);
typedef int (*LauncherToolchainProbeFn)(void);
typedef int (*LauncherToolchainUpdateFn)(char* installed_version, int installed_capacity,
                                         char* latest_version, int latest_capacity);
typedef const char* (*LauncherToolchainMissingTextFn)(void);
typedef int (*LauncherDiscProbeFn)(const char* path, LauncherDiscIdentity* out);
typedef int (*LauncherSbiAttachFn)(const char* disc_path, const char* sbi_path, char* out, int out_capacity,
                                   char* error, int error_capacity);
typedef int (*LauncherMemcardInspectFn)(const char* path, LauncherMemcardInfo* out);
typedef int (*LauncherTpakInspectFn)(const char* rom_path, const char* save_path, LauncherTpakInfo* out);
typedef int (*LauncherBiosCheckFn)(const char* bios_path, LauncherBiosInfo* out);
typedef int (*LauncherBiosCheckExFn)(void* user, const char* bios_path, const char* rom_path,
                                     LauncherBiosInfo* out);
typedef void (*LauncherMediaChangedFn)(void* user, const char* rom_path, const char* bios_path);
typedef void (*LauncherDiscSetChangedFn)(void* user, const char* const* paths, int count,
                                         const char* bios_path);
typedef void (*LauncherViewChangedFn)(int active, int view);
typedef void (*LauncherQualityApplyFn)(int preset, LauncherSettings* working);
typedef int (*LauncherQualityDetectFn)(void);
// The battery save of the ROM at `rom_path`, for a host that keeps each ROM's saves apart: its
// path in `out` (`out_capacity` bytes) and non-zero, or 0 and an empty text for a path that names
// no ROM the host can read. With `for_writing` its folder is also made ready for a save put there
// before the ROM's run (a shared folder no ROM holds yet is taken for it where its run would take
// it); 0 only asks. `sram_size`, when not null, takes the SRAM size of the ROM's cartridge, by
// which its run tells a whole save (-1 when there is no such ROM).
typedef int (*LauncherRomSaveFileFn)(const char* rom_path, int for_writing, char* out, int out_capacity,
                                     int32_t* sram_size);
// The SRAM size of the cartridge of the ROM at `rom_path`, by which its run tells a whole save;
// -1 for a path that names no ROM the host can read.
typedef int32_t (*LauncherRomSramSizeFn)(const char* rom_path);

// ---- the host's description --------------------------------------------------------------
// Zeroed whole by the host before it fills it. "list" fields point to arrays of text pointers.
struct LauncherSystemDescriptor {
    const char* title;         // "Unknown Game" when absent
    const char* region_label;  // "(%s)"
    uint32_t expected_crc32;   // of the ROM without copier or iNES header
    int32_t expected_crc32_known;
    const uint8_t* expected_sha256;  // digests of 32 bytes each
    uint64_t expected_sha256_count;
    const char* const* expected_sha1;  // 40 hex digits each, case ignored
    uint64_t expected_sha1_count;
    int32_t widescreen_offered;
    int32_t max_players;  // 0 means 2; clamped 1..8
    int32_t msu1_supported;
    const char* msu1_note;
    const char* msu1_patch_path;
    const char* sram_path;
    const char* console_name;  // chooses the profile
    const char* system_id;     // theme key
    const char* config_path;
    const char* keybinds_path;
    int32_t pad_types_offered;
    int32_t pad_type_per_player;
    int32_t default_pad_type;  // 0..2
    int32_t tpak_offered;
    int32_t aspect_mask;  // bit n: display aspect n (0 4:3, 1 16:9, 2 21:9)
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t internal_resolution_offered;
    int32_t anti_aliasing_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t frame_interp_offered;
    int32_t spu_hq_offered;
    int32_t skip_fmv_offered;
    int32_t option_flag_a;
    int32_t uses_bios;
    int32_t deadzone_snap;   // deadzones in steps of 5 up to 50
    const char* media_noun;  // "ROM", "Disc"
    const char* const* language_labels;
    int32_t language_count;
    LauncherDiscProbeFn disc_id_probe;
    LauncherMemcardInspectFn memcard_inspect;
    const char* boxart_image;  // "assets/img/boxart.tga" when absent
    const char* const* aspect_labels;
    int32_t aspect_count;
    int32_t aspect_experimental;
    const char* const* audio_option_labels;
    int32_t audio_option_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;  // stable ids matching renderer_labels
    const char* renderer_note;
    int32_t pak_port_count;  // 0..4
    LauncherTpakInspectFn tpak_inspect;
    int32_t bindings_hidden;
    int32_t mouse_offered;
    int32_t integer_scale_offered;
    int32_t hdpack_offered;
    const char* password_text_path;
    const char* option_text_a;
    const char* password_record_path;
    const char* save_note;
    int32_t password_record_size;  // 0 means 2,048
    int32_t password_record_offset;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_enabled;
    const VantrelLauncherCNetplayCallbacks* netplay_callbacks;
    int32_t open_netplay_at_start;
    const char* lobby_text;  // 95 characters kept
    // With open_netplay_at_start: 1 when the room of the match the player comes back from was a
    // LAN / Direct IP room, so the page opens on that mode (np_mode 1); 0 online.
    int32_t netplay_lan_at_start;
    int32_t setup_required;
    LauncherBiosCheckFn bios_check;
    LauncherPrepareFn prepare_disc;
    const char* generate_button;
    const char* generate_help;
    const char* rom_cache_name;  // "rom.cfg" when absent
    LauncherMediaChangedFn media_changed;
    void* disc_set_user;
    const VantrelLauncherCModProvider* mod_provider;
    int32_t gyro_offered;
    int32_t sharp_filter_offered;
    int32_t affine_filter_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_step;
    const char* generate_title;
    const char* prepare_disc_status;
    const char* disc_ready_text;
    LauncherPrepareProgressFn prepare_disc_progress;
    LauncherPrepareProgressFn rebuild;
    int32_t rebuild_after_prepare;
    int32_t relaunch_after_build;
    const char* building_text;
    const char* build_complete_text;
    LauncherPrepareProgressFn pgo_optimize;
    const char* pgo_status_text;
    const char* pgo_complete_text;
    LauncherPrepareProgressFn fmv_timing_optimize;
    const char* fmv_timing_status_text;
    const char* fmv_timing_complete_text;
    int32_t setup_requires_build;
    int32_t toolchain_step;
    LauncherToolchainProbeFn toolchain_probe;
    LauncherToolchainEnsureFn toolchain_ensure;
    int32_t perspective_texturing_offered;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t setup_offered;  // the setup fields are filled
    LauncherToolchainUpdateFn toolchain_update;
    LauncherToolchainMissingTextFn toolchain_missing_text;
    const char* aspect_title;
    const char* aspect_help;
    const LauncherSettings* default_settings;  // for "Restore default settings"
    int32_t assist_controls;                   // the assist page is "ASSIST CONTROLS", not "HOST SHORTCUTS"
    const char* assist_text;
    const char* credits_text;  // a Credits button when non-empty
    int32_t bindings_in_settings;
    const char* const* assist_action_labels;
    int32_t assist_action_count;  // 0..8
    int32_t identity_offered;
    const char* identity_note;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    const int32_t* assist_default_keys;  // 8 entries
    const int32_t* assist_default_pads;  // 8 entries
    int32_t fast_forward_min;            // 0 means 2
    int32_t fast_forward_max;
    int32_t rom_patches_allowed;
    const char* rom_patch_note;
    const char* patch_cache_dir;
    const char* expected_patched_sha1;
    const LauncherDiscEntry* disc_list;  // up to 8
    int32_t disc_count;
    const char* icon_path;
    LauncherDiscSetChangedFn disc_set_changed;
    int32_t virtual_stylus_offered;
    LauncherSbiAttachFn sbi_attach;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t aspect_builtin;  // aspect_labels is the built-in 4:3 / 8:7 / 1:1 list
    int32_t in_game;         // opened from the running game
    int32_t in_game_launcher_offered;
    int32_t scanlines_offered;
    const char* const* netplay_display_labels;
    int32_t netplay_display_count;  // 0..16
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_picker_label;
    const char* bios_required_name;  // null: the built-in BIOS may serve
    const char* const* bios_patterns;
    int32_t bios_pattern_count;
    void* option_pointer_b;
    LauncherBiosCheckExFn bios_check_ex;
    void* bios_check_user;
    int32_t sidecars_by_host;
    const int32_t* internal_resolution_values;
    const char* const* internal_resolution_labels;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t dynamic_resolution_offered;
    int32_t render_pipeline_offered;
    LauncherViewChangedFn view_changed;
    LauncherBiosPrepareFn bios_prepare;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_status;
    const char* bios_ready_text;
    int32_t assist_pad_capture_action;  // 1-based
    int32_t quality_preset_mask;        // bits 0..3: Low..Ultra
    int32_t quality_detected;           // 1..4
    const char* quality_detect_note;
    void* quality_user;
    LauncherQualityApplyFn quality_apply;
    LauncherQualityDetectFn quality_detect;
    // Set by a host that keeps each ROM's saves apart: the save file shown is then the chosen
    // ROM's own (none while no ROM is chosen), and `sram_path` only says that there is one.
    LauncherRomSaveFileFn rom_save_file;
    // Set by a host that keeps one save file, to tell the chosen ROM's SRAM size (rom_save_file
    // tells it where saves are kept apart).
    LauncherRomSramSizeFn rom_sram_size;
};

}  // extern "C"
