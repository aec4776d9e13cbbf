// The launcher library's records: the constant profile of each console family and the launcher's
// whole state for one run. The settings block and the host's description it works on come from
// the host (host/launcher_records.h), the netplay and mod tables from the modules that fill them.
// Texts of the profiles are pointers to text owned by the library for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/launcher_records.h"
#include "mods/launcher_mod_provider.h"
#include "netplay/launcher_netplay_callbacks.h"

extern "C" {

// ---- the console profiles -------------------------------------------------------------------
struct LauncherButtonDef {
    const char* label;
    int32_t slot;
};

struct LauncherPadType {
    int32_t id;
    const char* label;
    int32_t button_count;
};

struct LauncherSystemProfile {
    const char* id;
    const char* console_name;
    const char* binds_family;  // binding-layer key; null for the SNES family
    const char* media_noun;
    const LauncherButtonDef* buttons;
    int32_t button_count;  // at most 24
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_players;
    int32_t profile_flag_a;
    int32_t key_slot_count;  // 2: a primary and a secondary key; otherwise one column
    const LauncherPadType* pad_types;
    int32_t pad_type_count;
    int32_t player_binding_heading;  // "INPUT BINDINGS - PLAYER %d"
    const int32_t* bind_order;       // button slots in display order
    int32_t bind_columns;
    int32_t bind_rows;
    int32_t has_paks;
    int32_t profile_int_d;
    int32_t save_kind;        // 0 none, 1 the game's save file, 2 memory cards
    int32_t memcard_columns;  // 1 or 2 (other values count as 2)
    LauncherMemcardInspectFn memcard_inspect;
    int32_t capabilities[LAUNCHER_CAPABILITY_WORDS];
    int32_t ws_cells_offered;
    int32_t profile_int_f;
    int32_t disc_media;
    int32_t reserved[2];
    uint32_t hotkey_mask;                  // bit n: hotkey n is on the hotkeys panel
    const char* const* dashboard_panels;   // null-terminated
    const char* const* settings_panels;    // null-terminated
    const char* const* controller_panels;  // null-terminated
    const char* const* screen_kinds;
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* picker_label;
    const char* const* renderer_labels;  // two labels used when the host gives none
    int32_t audio_flag;
    const char* brand_image;
    const char* wordmark_image;
};

// ---- launcher_model.cpp: the profiles ------------------------------------------------------------
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileVod;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;
// The button slots in the order of the PlayStation map-every-button sequence.
extern const int32_t kVodGamepadBindOrder[LAUNCHER_PAD_BUTTONS];

// ---- the launcher's state for one run ------------------------------------------------------
typedef int32_t LauncherView;
enum : int32_t {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLER = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST = 5,
    LAUNCHER_VIEW_CREDITS = 6,
    LAUNCHER_VIEW_LOBBY = 7,
    LAUNCHER_VIEW_NETPLAY_MODE = 8,
    LAUNCHER_VIEW_SIGN_IN = 9,
};

typedef int32_t LauncherAction;
enum : int32_t {
    LAUNCHER_ACTION_NONE = 0,      // keep running
    LAUNCHER_ACTION_PLAY = 1,      // play or resume
    LAUNCHER_ACTION_QUIT = 2,      // quit or window closed
    LAUNCHER_ACTION_RELAUNCH = 3,  // relaunch after setup
};

// One plain record of fixed size that owns no heap memory; texts are fixed-size arrays unless
// they are pointers into the host's descriptor or the library's tables. Flags are 0/1 bytes.
// One connected gamepad as the launcher's poll lists it.
struct LauncherGamepadInfo {
    uint32_t id;           // SDL instance id
    char name[64];         // SDL's name, "Gamepad" when it has none
    char guid[40];         // SDL's GUID text
    int32_t motion_valid;  // 1 when `motion` was read by this poll
    float motion;          // gyro rate about the z axis, rad/s
};

struct LauncherModel {
    // 1. Game and host.
    const char* title;
    const char* region_label;
    const char* console_name;
    const char* rom_cache_name;
    uint8_t widescreen_offered;
    uint8_t msu1_supported;
    const char* msu1_note;
    const char* msu1_patch_path;
    uint8_t msu1_patch_offer;
    uint8_t msu1_patch_applied;
    uint8_t has_sram;
    const char* sram_path;
    // The host's finder of each ROM's own save (descriptor `rom_save_file`), and what it found
    // for the chosen ROM: the save file shown then, empty while none can be attributed, and the
    // SRAM size its run tells a whole save by.
    LauncherRomSaveFileFn rom_save_file;
    char rom_sram_path[LAUNCHER_PATH_BYTES];
    int32_t rom_sram_size;
    // The host's teller of the chosen ROM's SRAM size where it keeps one save file (descriptor
    // `rom_sram_size`), which then fills `rom_sram_size` as the ROM changes.
    LauncherRomSramSizeFn rom_sram_size_of;
    // The name the last Clear kept the save under, beside it; empty when there was none since the
    // save shown last changed. `sram_cleared_also`: the other file that Clear kept beside it (the
    // backup, or the save where the backup was the one a run loads), empty when it kept one.
    // `sram_clear_error`: why the last Clear failed (the system's text), empty when it did not.
    char sram_cleared_name[256];
    char sram_cleared_also[256];
    char sram_clear_error[256];
    // Why the last Import was refused or failed, as a clause ("new.srm is empty"); empty when it
    // was not. A refused Import has written nothing.
    char sram_import_error[256];
    uint8_t solar_offered;
    uint8_t in_game;
    uint8_t in_game_launcher_offered;
    uint8_t integer_scale_offered;
    uint8_t hdpack_offered;
    const char* password_text_path;
    const char* option_text_a;
    const char* password_record_path;
    const char* save_note;
    int32_t password_record_size;
    int32_t password_record_offset;
    char password_text[128];
    uint8_t zapper_offered;
    uint8_t zapper_mouse;
    uint8_t zapper_crosshair;
    uint16_t memcard_blocks[LAUNCHER_MEMCARD_SLOTS];  // bit i: block i used
    uint8_t memcard_formatted[LAUNCHER_MEMCARD_SLOTS];
    uint8_t memcard_inspected[LAUNCHER_MEMCARD_SLOTS];
    uint8_t memcard_created[LAUNCHER_MEMCARD_SLOTS];
    LauncherDiscProbeFn disc_id_probe;
    LauncherSbiAttachFn sbi_attach;
    LauncherMemcardInspectFn memcard_inspect;
    LauncherBiosCheckFn bios_check;
    LauncherBiosCheckExFn bios_check_ex;
    void* bios_check_user;
    uint8_t sidecars_by_host;
    LauncherMediaChangedFn media_changed;
    LauncherDiscSetChangedFn disc_set_changed;
    void* disc_set_user;
    LauncherPrepareFn prepare_disc;
    LauncherPrepareProgressFn prepare_disc_progress;
    LauncherBiosPrepareFn bios_prepare;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_status;
    const char* bios_ready_text;
    LauncherPrepareProgressFn rebuild;
    const char* generate_button;
    const char* generate_help;
    const char* generate_title;
    const char* prepare_disc_status;
    const char* disc_ready_text;
    const char* building_text;
    const char* build_complete_text;
    uint8_t generate_step;
    uint8_t rebuild_after_prepare;
    uint8_t relaunch_after_build;
    uint8_t setup_requires_build;
    uint8_t toolchain_step;
    LauncherToolchainProbeFn toolchain_probe;
    LauncherToolchainEnsureFn toolchain_ensure;
    LauncherToolchainUpdateFn toolchain_update;
    LauncherPrepareProgressFn pgo_optimize;
    LauncherPrepareProgressFn fmv_timing_optimize;
    const char* pgo_status_text;
    const char* pgo_complete_text;
    const char* fmv_timing_status_text;
    const char* fmv_timing_complete_text;
    uint8_t build_ready;
    char rebuilt_program_path[LAUNCHER_PATH_BYTES];

    // 2. Lists and options.
    const char* boxart_image;
    int32_t pak_port_count;  // 0..4
    LauncherTpakInspectFn tpak_inspect;
    LauncherTpakInfo tpak_info[LAUNCHER_TPAK_PORTS];
    uint8_t tpak_info_valid[LAUNCHER_TPAK_PORTS];
    const char* const* audio_option_labels;
    int32_t audio_option_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const int32_t* internal_resolution_values;
    const char* const* internal_resolution_labels;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    uint8_t dynamic_resolution_offered;
    uint8_t render_pipeline_offered;
    int32_t quality_preset_mask;
    int32_t quality_detected;
    const char* quality_detect_note;
    void* quality_user;
    LauncherQualityApplyFn quality_apply;
    LauncherQualityDetectFn quality_detect;
    LauncherSettings settings_preset_snapshot;
    uint8_t preset_snapshot_valid;

    // 3. Capabilities.
    uint8_t bindings_hidden;
    uint8_t mouse_offered;
    uint8_t gyro_offered;
    uint8_t sharp_filter_offered;
    uint8_t affine_filter_offered;
    uint8_t frame_blend_offered;
    uint8_t run_ahead_offered;
    uint8_t shader_offered;
    uint8_t netplay_on;  // netplay_enabled with a callback table
    uint8_t view_changed_sent;
    LauncherViewChangedFn view_changed;
    const char* const* netplay_display_labels;
    int32_t netplay_display_count;  // 0..16
    uint8_t setup_offered;
    const VantrelLauncherCNetplayCallbacks* netplay_callbacks;
    const VantrelLauncherCModProvider* mod_provider;

    // 4. ROM patch.
    uint8_t rom_patches_allowed;
    const char* rom_patch_note;
    const char* patch_cache_dir;
    const char* expected_patched_sha1;
    char rom_patch_status[256];
    char patched_rom_path[LAUNCHER_PATH_BYTES];
    char patched_sha1[48];

    // 5. Descriptor copies, second part.
    const char* const* aspect_labels;
    int32_t aspect_count;
    uint8_t aspect_experimental;
    const char* aspect_title;
    const char* aspect_help;
    uint8_t adaptive_view_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    uint8_t assist_controls;
    const char* assist_text;
    uint8_t virtual_stylus_offered;
    uint8_t bindings_in_settings;
    const char* const* assist_action_labels;
    int32_t assist_action_count;       // 0..8
    int32_t assist_pad_capture_index;  // -1 or 0-based
    const char* credits_text;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t assist_default_keys[LAUNCHER_ASSIST_ACTIONS];
    int32_t assist_default_pads[LAUNCHER_ASSIST_ACTIONS];
    int32_t player_count;  // 1..8
    uint32_t expected_crc32;
    uint8_t expected_crc32_known;
    const uint8_t* expected_sha256;
    uint64_t expected_sha256_count;
    const char* const* expected_sha1;
    uint64_t expected_sha1_count;
    uint8_t pad_types_offered;
    uint8_t pad_type_per_player;
    int32_t default_pad_type;  // 0..2
    uint8_t tpak_offered;
    int32_t aspect_mask;
    uint8_t window_size_offered;
    uint8_t renderer_offered;
    uint8_t internal_resolution_offered;
    uint8_t anti_aliasing_offered;
    uint8_t texture_filter_offered;
    uint8_t fmv_filter_offered;
    uint8_t screen_kind_offered;
    uint8_t scanlines_offered;
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_picker_label;
    uint8_t frame_interp_offered;
    uint8_t spu_hq_offered;
    uint8_t rewind_offered;
    uint8_t vsync_offered;
    uint8_t skip_fmv_offered;
    const char* bios_required_name;
    int32_t option_flag_a;
    uint8_t perspective_texturing_offered;
    uint8_t uses_bios;
    const char* const* bios_patterns;
    int32_t bios_pattern_count;
    void* option_pointer_b;
    uint8_t deadzone_snap;
    uint8_t identity_offered;
    const char* identity_note;
    const char* media_noun;  // "ROM" when absent
    const char* const* language_labels;
    int32_t language_count;

    // 6. The chosen profile.
    const LauncherSystemProfile* profile;

    // 7. Media and BIOS.
    uint8_t rom_selected;
    char rom_path[LAUNCHER_PATH_BYTES];
    char rom_display_name[128];
    char rom_size_text[48];  // "--" when not known
    char rom_sha1_hex[41];
    uint8_t rom_crc_ok;
    uint8_t rom_sha256_ok;
    uint8_t rom_sha1_ok;
    const LauncherDiscEntry* disc_list;
    int32_t disc_count;     // 0..8
    int32_t disc_selected;  // -1 none
    char disc_paths[LAUNCHER_MAX_DISCS][LAUNCHER_PATH_BYTES];
    char disc_label_text[LAUNCHER_MAX_DISCS][32];
    LauncherDiscIdentity disc_identity;
    uint8_t bios_ok;
    uint8_t bios_warning;
    uint8_t bios_needs_build;
    char bios_status_text[256];
    uint8_t bios_embedded;
    uint8_t bios_rejected;

    // 8. The working settings.
    LauncherSettings settings;

    // 9. The host's defaults.
    LauncherSettings default_settings;
    uint8_t has_default_settings;
    uint8_t settings_mapped;

    // 10. Session.
    LauncherView view;
    LauncherAction action;
    int32_t config_player;  // 0..7
    uint8_t skip_confirm_open;
    uint8_t pgo_confirm_open;
    uint8_t fmv_timing_confirm_open;
    uint8_t setup_open;
    int32_t setup_step;  // 0 toolchain page, 1 media page
    uint8_t toolchain_auto_download;
    uint8_t toolchain_ready;
    uint8_t toolchain_update_available;
    uint8_t toolchain_update_skipped;
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip_path[LAUNCHER_PATH_BYTES];
    uint8_t bios_confirm_open;
    char bios_pending_path[LAUNCHER_PATH_BYTES];
    uint8_t bios_change_pending;
    char bios_previous_path[LAUNCHER_PATH_BYTES];
    uint8_t bios_play_prompt_open;
    uint8_t setup_return_pending;
    uint8_t job_running;
    float job_anim;
    float job_progress;  // -1 unknown
    char job_title[128];
    char job_status[256];
    char job_error[256];
    // Why the last mod commit failed, shown by the Mods view; empty when none. As long as the
    // commit job's own text, so that the view shows what the job kept.
    char mod_error[1024];

    // 11. Netplay pages.
    uint8_t lobby_text_shown;
    char lobby_player_name[64];
    char lobby_server_url[256];
    char room_name[96];
    char host_port[16];
    char host_address[64];
    char lobby_text[96];
    uint8_t netplay_opened_at_start;
    char direct_address[64];
    char direct_port[16];
    int32_t input_delay;
    int32_t prediction_setting;
    uint8_t rollback_on;
    int32_t room_max_players;  // 2..8
    uint8_t restore_defaults_confirm;

    // 12. Gamepads. `pad_id` is the open pad's instance id, LAUNCHER_NO_PAD for none: the window
    // system numbers its first pad 0.
    int32_t pad_id[LAUNCHER_PLAYERS];
    char pad_name[LAUNCHER_PLAYERS][64];

    // 13. Input capture.
    uint8_t capture_active;
    int32_t capture_button;
    int32_t capture_slot;  // 0 or 1
    uint8_t capture_pad;   // a gamepad input is awaited
    uint8_t map_all_active;
    uint8_t map_all_pad;
    int32_t map_all_step;  // 0..23
    uint8_t capture_accepts_mouse;
    uint8_t camera_capture;
    int32_t camera_action;  // 0..11
    uint8_t assist_capture;
    uint8_t hotkey_capture;
    int32_t hotkey_index;  // 0..17

    // 14. Labels.
    char button_labels[LAUNCHER_PAD_BUTTONS][LAUNCHER_LABEL_BYTES];
    char key_labels[LAUNCHER_PLAYERS][LAUNCHER_PAD_BUTTONS][LAUNCHER_LABEL_BYTES];
    char key2_labels[LAUNCHER_PLAYERS][LAUNCHER_PAD_BUTTONS][LAUNCHER_LABEL_BYTES];
    char pad_labels[LAUNCHER_PLAYERS][LAUNCHER_PAD_BUTTONS][LAUNCHER_LABEL_BYTES];
    char hotkey_labels[LAUNCHER_HOTKEYS][LAUNCHER_LABEL_BYTES];
    char camera_labels[LAUNCHER_CAMERA_ACTIONS][LAUNCHER_LABEL_BYTES];
    // Why the last binding change did not reach its file, or why a key was refused; empty when
    // the last change was saved.
    char binds_error[256];

    // 15. Launcher frame: the Mods view and the netplay pages' requests.
    uint8_t mods_page;  // 0 Features, 1 Installed packages
    uint8_t np_mode;    // 1 LAN or Direct IP, other values online
    uint8_t np_list_started;
    uint8_t np_in_lan_room;  // sits in a LAN or Direct IP room (a table without in_lobby)
    uint8_t np_lobby_settings_open;
    uint8_t np_lobby_mods_open;
    char np_status[160];
    char np_name_edit[64];
    char np_host_password[64];
    int32_t np_selected_row;  // -1 none
    uint8_t np_name_dialog_open;
    uint8_t np_host_dialog_open;
    uint8_t np_settings_dialog_open;
    uint8_t np_join_lobby_open;
    uint8_t np_join_direct_open;
    uint8_t np_automatch_open;
    uint8_t np_moderation_open;
    uint8_t np_report_open;
    uint8_t np_name_prompted;      // the lobby list page asked once for a name
    char np_name_error[128];       // the Player Name dialog's error line
    char np_host_name_error[128];  // the Host Lobby dialog's error line
    uint8_t np_host_as_lan;        // the Host Lobby dialog creates a LAN or Direct IP room
    uint8_t np_match_popup_shown;  // the Match found dialog was opened for the current offer
    // The Report Message dialog: the reported line, whose it is, the reason (an index into the
    // report reasons), the player's note and the refusal shown when sending failed.
    char np_report_message_id[40];
    char np_report_target[64];
    int32_t np_report_reason;
    char np_report_note[512];
    char np_report_error[160];
    // The lobby list page and the network settings: the addresses of this machine a host may
    // advertise, the one the player prefers (host_address holds the one in use), the LAN or
    // Direct IP room joined ("address:port"), the joined room's seat count (0 none), the join
    // password and the server chat's edit line.
    char np_preferred_ip[64];
    VantrelLauncherCNetplayLocalAddress np_host_addresses[8];
    int32_t np_host_address_count;  // 0..8
    char np_lan_room_address[96];
    int32_t np_room_max_players;
    char np_join_password[64];
    // The Join Direct target ("lan:host:port") whose host name the join is looking up, and the
    // guest's local endpoint prepared when it was first asked (the join's repeated asks use it);
    // both empty while no look-up runs.
    char np_join_direct_pending[96];
    char np_join_direct_bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
    char np_server_chat_edit[256];
    int32_t np_server_chat_seq;  // sequence number of the last chat line the log scrolled to
    uint8_t np_server_chat_refocus;
    char np_lobby_chat_edit[256];  // the lobby chat's unsent line
    int32_t np_lobby_chat_seq;     // the last lobby chat line seen
    uint8_t np_lobby_chat_refocus;
    // The lobby view: the host's manual choices and the room settings the Lobby Settings dialog
    // mirrors (delay, prediction and rollback are input_delay, prediction_setting and rollback_on
    // of the netplay page state), and the room panel's public address and relay line. The room's
    // seat count (np_room_max_players) is also remembered by the lobby snapshot, and cleared when
    // the player leaves.
    uint8_t np_manual_delay;
    uint8_t np_manual_prediction;
    uint8_t np_force_input_relay;
    uint8_t np_force_turn;
    char np_public_ip[64];
    uint8_t np_public_ip_queried;  // asked once per launcher run; cleared only by initialisation
    char np_relay_status[200];

    // 16. Mod pages. The selections are indexes in the provider's feature and package numbering,
    // kept valid by the pages; the search text is shared by both pages.
    int32_t mod_feature_selected;
    int32_t mod_package_selected;
    char mod_search[96];
};

// ---- launcher_model_init.cpp: building the model -------------------------------------------
// The profile of the descriptor's console name (whole name, ASCII case ignored). An unlisted or
// empty name gives the disc console's profile when the host offers any of pad types, window
// sizes, renderers, internal resolutions or a BIOS, else the SNES profile; so does a null
// descriptor.
const LauncherSystemProfile* launcher_profile_for(const LauncherSystemDescriptor* descriptor);
// Builds the model for one launcher run: zeroes it, copies and bounds the descriptor (counts of
// absent lists and negative counts become 0), chooses the profile, copies the settings block
// (every text terminated) and normalises it against what the host offers, picks the ROM (the
// argument when it opens, else the first ROM sidecar naming a file), reads the password,
// inspects memory cards and transfer paks, and sets the BIOS, netplay and setup state and the
// label tables. Settings, descriptor and ROM path may be null.
void launcher_model_init(LauncherModel* model, const LauncherSettings* settings,
                         const LauncherSystemDescriptor* descriptor, const char* rom_path);

// ---- launcher_model.cpp: the settings block ------------------------------------------------
// Copies the block whole; a text field without a terminator within its capacity is cut to
// capacity - 1 characters. A block whose texts are terminated arrives byte for byte.
void launcher_settings_copy(LauncherSettings* dst, const LauncherSettings* src);

// Setting operations over the working settings block. Toggles invert a 0/1 setting, cycles step a
// fixed order and put a value outside it at a stated entry, setters clamp, and an operation whose
// feature the host does not offer does nothing. Every operation accepts a null model: it then does
// nothing and answers 0, false, null or "" unless its comment names another answer. Label texts
// are constant or live in one static buffer per operation, valid until that operation's next
// call (UI thread only).

// ---- launcher_model_view.cpp: page, defaults, display, audio, rewind and system settings ------
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
bool launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

void launcher_model_set_scale(LauncherModel* model, int scale);
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);  // "Nearest" for null
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);  // "Native" for null
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int choice);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);  // "Default" for null
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);
const char* launcher_model_vsync_label(const LauncherModel* model);  // "On" for null
void launcher_model_cycle_freq(LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
// The host accepts any depth of 1..600 and interval of 1..60 frames; the cycles offer fewer and
// step such a value to the next offered one above it.
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);  // "50" for null
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);  // "15" for null
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);

// ---- launcher_model_video.cpp: renderer, quality and image settings -------------------------
// The renderer is stored as an index and as the host's id text, so a choice keeps its identity
// when the host's list changes between runs.
void launcher_model_apply_renderer_settings(LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
const char* launcher_model_renderer_id(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
bool launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);  // "Bicubic" for null
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
bool launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* model);  // 50 for null
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);  // -1 when none
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
// Presets 1 Low, 2 Medium, 3 High, 4 Ultra; 5 Custom is a preset's values changed by hand.
bool launcher_model_quality_offered(const LauncherModel* model);
const char* launcher_model_quality_label(int preset);
void launcher_model_quality_select(LauncherModel* model, int preset);
void launcher_model_quality_redetect(LauncherModel* model);
// Called every frame by the video panel.
void launcher_model_quality_track(LauncherModel* model);

// ---- launcher_model_labels.cpp: labels, names, relay error texts and the text hook --------------
const char* launcher_model_scale_label(const LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_button_name(int index);  // "?" outside 0..11
const char* launcher_hotkey_name(int index);  // "?" outside 0..17
const char* launcher_view_name(int index);    // "?" outside 0..7
// The sentence for a start refusal of the netplay host; null for a code it does not know. Only
// the low byte of `flag` counts.
const char* launcher_model_relay_error_text(const char* code, int flag);
// The library ships English only: the hook hands every text back unchanged.
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);  // "" for null

// ---- launcher_model_peripherals.cpp: add-ons and media options ------------------------------
// Every operation does nothing for a null model, a feature the host does not offer or an
// index out of range; getters then answer 0. Slots are 0..1, transfer-pak players 0..ports-1.
// Path setters keep at most 511 characters; a null path stores an empty one.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);  // bit i: block i used
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Writes a freshly formatted card at `path` and uses it; a failed write changes nothing.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
// Asks the host's inspection about the slot's card; clears the slot's result first.
void lm_inspect_memcard(LauncherModel* model, int slot);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);  // 2..8
int launcher_model_visible_player_count(const LauncherModel* model);               // 1..8
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
int launcher_model_pak_ports(const LauncherModel* model);  // 0..4
void launcher_model_set_tpak_rom(LauncherModel* model, int player, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int player);
void launcher_model_set_tpak_save(LauncherModel* model, int player, const char* path);
int launcher_model_tpak_enabled(const LauncherModel* model, int player);
void launcher_model_toggle_tpak(LauncherModel* model, int player);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);  // 127 characters
const char* launcher_model_audio_device_label(const LauncherModel* model);
// The game's save file: `sram_path`, or, where the host keeps each ROM's saves apart, the chosen
// ROM's own (`rom_sram_path`, empty without a ROM it can read); "" for a null model or none.
const char* launcher_model_sram_path(const LauncherModel* model);
// The file the next run loads the game's save from (RtlSramFileToLoad): the save file, or its
// backup while the save file is no whole save, judged by the chosen ROM's SRAM size where the
// host keeps each ROM's saves apart (else any file counts); false and an empty text for none.
bool launcher_model_sram_to_load(const LauncherModel* model, char* out, size_t capacity);
// Asks the host for the chosen ROM's own save, where it keeps each ROM's saves apart; called
// whenever the media changes.
void lm_find_rom_save(LauncherModel* model);
// Replaces the game's save with the chosen file, keeping the old save as "<save>.bak" first; a
// failed backup stops the import. Refused before anything is written, with the reason in
// `sram_import_error`: a file that cannot be read, an empty one, one above 16 MiB, and, where
// the size of the cartridge's SRAM is known, a game without a battery save or a file of another
// size (its run would not load it). Where the host keeps each ROM's saves apart, the save is the
// chosen ROM's, put where its run reads it (the host makes its folder ready first); without such
// a ROM nothing is imported.
void launcher_model_import_sram(LauncherModel* model, const char* path);
// Keeps the game's save and its backup aside beside it (RtlKeepSaveAside, label "cleared"), so
// that the next run starts without a save, and notes in `sram_cleared_name` the name the file
// that run would have loaded is kept under (the kept backup where the backup alone is there),
// in `sram_cleared_also` the other kept file's; without a save file that can be attributed, or
// with neither file there, nothing. A Clear that fails leaves the save and its backup as they
// were, and notes why in `sram_clear_error` (and on standard error).
void launcher_model_clear_sram(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
// The solar setters need the solar sensor; texts lose leading and trailing spaces and tabs.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);      // 15 characters
void launcher_model_set_solar_country(LauncherModel* model, const char* text);  // 7 characters
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);  // 0..8
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);    // 300..1200
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// ---- launcher_model_input.cpp: input sources, pad types and capture --------------------------
// Players are 0..7 and clamped where noted; binding codes are those of the binding layer.
void launcher_model_set_pad_mode(LauncherModel* model, int player, int type);    // player 0..1
int launcher_model_active_button_count(const LauncherModel* model, int player);  // 0..24
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
// A negative source clears the player; a gamepad gets `pad_id` and its name ("Gamepad" when
// null) and GUID.
void launcher_model_set_source(LauncherModel* model, int player, int source, int pad_id, const char* pad_name,
                               const char* guid);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
float launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);  // the stored value
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int mouse_button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
// Button captures answer 1 when started, else the button count and nothing starts.
int launcher_model_begin_capture(LauncherModel* model, int button);
int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
int launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad);
// A key code is 0 (unbound), an SDL scancode below 512 or 513..517 for mouse buttons 1..5;
// anything else is ignored. A pad input is any code not below 0.
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int input);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);  // 0..17
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int action);  // 0..11
void launcher_model_cancel_camera_capture(LauncherModel* model);

// ---- launcher_model_password.cpp: the game password record ---------------------------------
// The record: "ZUBPASS" and a zero byte, version 1, twelve digits 1..8, a check byte.
constexpr int LM_PASSWORD_RECORD_BYTES = 22;
extern const char kLmZubPassMagic[8];
// The check byte of twelve digits.
uint8_t lm_password_check(const uint8_t digits[12]);
// Refreshes `password_text` from the record file, else from the text file.
void launcher_model_password_reload(LauncherModel* model);
// Stores an edited password, then reloads. An edit that is not twelve digits 1..8 (with
// spaces, tabs, line breaks and hyphens between) is ignored for the record file.
void launcher_model_password_commit(LauncherModel* model, const char* text);

// ---- launcher_model_media.cpp: media selection and verification -----------------------------
// Selects the game's media: stores the path and its display texts, verifies a cartridge ROM
// against the declared digests (over the body without copier or iNES header), identifies a
// disc through the host, maps the pick onto the disc set and refreshes the BIOS. A path that
// ends in ".sbi" attaches a subchannel file to the current disc instead. A path of
// LAUNCHER_PATH_BYTES characters or more cannot be kept whole and is refused.
void launcher_model_set_rom(LauncherModel* model, const char* path);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
// Fills entries that have no readable file from files named like a present disc ("Disc 1" ->
// "Disc 2"); answers how many it filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);  // -1 when none
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
int launcher_model_disc_ready(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
// 1 only when a ROM is selected, the host declared a digest and every declared one matched.
int launcher_model_rom_verified(const LauncherModel* model);
// 1 when the host declared a digest to check a ROM against (a build that names its game); with
// none there is no verdict to give.
int launcher_model_rom_identity_declared(const LauncherModel* model);
// True when every digest the host declared matched; with none declared any ROM passes.
bool lm_rom_digests_pass(const LauncherModel* model);
// The file-name part of `path` without its last extension (a leading dot is no extension),
// ASCII lower-cased, cut to capacity - 1 characters.
void lm_path_stem(const char* path, char* out, size_t capacity);
// True for a profile whose media are optical discs.
bool lm_disc_media(const LauncherModel* model);

// ---- launcher_model_patch.cpp: the patched-ROM cache and the MSU-1 patch ------------------------
// The patch operations need the host's `rom_patches_allowed`. A patch path keeps 511 characters.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Called when PLAY is pressed: 1 when the game may start with the current patch choice. With a
// patch switched on, the verified ROM is patched in memory, checked against the host's expected
// digest (either letter case) and written to the cache, which then becomes the effective ROM; a
// previous cache file stays whole until the new one replaces it. 0 with `rom_patch_status`
// telling why otherwise.
int launcher_model_prepare_rom_patch(LauncherModel* model);
// "<dir>/<ROM SHA-1>-<patch SHA-1><extension>": no separator is added after a folder that ends
// in one; the ROM file name's extension (dot included) when it has one of at most 12
// characters, else ".rom". 1 when it fits in `capacity`; 0 for an empty folder.
int lm_patch_cache_path(const char* dir, const char* rom_sha1, const char* patch_sha1, const char* rom_path,
                        char* out, size_t capacity);
// With the offer open: writes the ROM patched with the host's MSU-1 IPS patch beside it as
// "<stem>.msu1<extension>" (through a temporary file, so a failed write leaves nothing behind)
// and chooses it. Failures are reported on the diagnostics line and keep the current choice.
void launcher_model_apply_msu1_patch(LauncherModel* model);
// Closes the offer for the current ROM choice.
void launcher_model_skip_msu1_patch(LauncherModel* model);

// ---- launcher_model_bios.cpp: BIOS selection and preparation ---------------------------------
// An empty BIOS path means the built-in open BIOS. A pick is applied at once (usable and part
// of the build, or the open BIOS), refused (unusable), or staged until a job builds it in.
void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_request_bios_path(LauncherModel* model, const char* name);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
bool launcher_model_bios_applies(const LauncherModel* model);
bool launcher_model_bios_missing(const LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* model);
bool launcher_model_bios_prepare_available(const LauncherModel* model);
// The three texts have defaults, also for a null model.
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
// Why the setup cannot compile the chosen BIOS in yet; null when it can or need not.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
bool launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
// A pending BIOS change whose job failed or was given up: the previous BIOS comes back.
void lm_bios_restore_previous(LauncherModel* model);
// A pending BIOS change whose job succeeded: the new BIOS stays.
void lm_bios_settle(LauncherModel* model);

}  // extern "C"
