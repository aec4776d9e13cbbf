// The desktop host's contract with the one game it runs: the game's constant descriptor and its
// hooks, the frame report, the pad word, the process-wide host state, and the small host
// functions that generated game code and game glue call (environment switches, frame size,
// clock reset, widescreen, folders). The debugger hooks and the music-player pointer the runtime
// calls are the core's (core/rtl_services.h).
#pragma once

#include <cstdint>

#include "host/host_relaunch.h"  // g_relaunch
#include "platform/platform_sdl.h"

struct RtlGameInfo;
struct LauncherSystemDescriptor;
struct VantrelLauncherCModProvider;
struct SDL_Window;

// ---- the pad word --------------------------------------------------------------------------
// The 32-bit input of one frame: player 1 in bits 0-11, player 2 in bits 12-23 in the same
// order, and one controller-present bit per player.
constexpr uint32_t HOST_PAD_B = 1u << 0;
constexpr uint32_t HOST_PAD_Y = 1u << 1;
constexpr uint32_t HOST_PAD_SELECT = 1u << 2;
constexpr uint32_t HOST_PAD_START = 1u << 3;
constexpr uint32_t HOST_PAD_UP = 1u << 4;
constexpr uint32_t HOST_PAD_DOWN = 1u << 5;
constexpr uint32_t HOST_PAD_LEFT = 1u << 6;
constexpr uint32_t HOST_PAD_RIGHT = 1u << 7;
constexpr uint32_t HOST_PAD_A = 1u << 8;
constexpr uint32_t HOST_PAD_X = 1u << 9;
constexpr uint32_t HOST_PAD_L = 1u << 10;
constexpr uint32_t HOST_PAD_R = 1u << 11;
constexpr uint32_t HOST_PAD_BUTTONS = 0xFFF;
constexpr int HOST_PAD_PLAYER2_SHIFT = 12;
constexpr uint32_t HOST_PAD_PLAYER1_PRESENT = 1u << 30;
constexpr uint32_t HOST_PAD_PLAYER2_PRESENT = 1u << 31;

// ---- defaults of the descriptor ----------------------------------------------------------
constexpr double HOST_DEFAULT_SIMULATION_HZ = 60.098811862;
constexpr int HOST_DEFAULT_FRAME_WIDTH = 256;
constexpr int HOST_DEFAULT_FRAME_HEIGHT = 224;
constexpr int HOST_DEFAULT_WINDOW_BASE_HEIGHT = 240;
// Turbo draws and presents one frame in this many; the others run without a picture.
constexpr uint32_t HOST_TURBO_FRAMES = 16;
// Text buffers of the titles and of an environment variable's name, terminator included.
constexpr int HOST_WINDOW_TITLE_BYTES = 128;
constexpr int HOST_LAUNCHER_TITLE_BYTES = 160;
constexpr int HOST_ENV_NAME_BYTES = 96;
// Text buffer handed to the two netplay hooks.
constexpr int HOST_HOOK_ERROR_BYTES = 512;

// What `frame_report` receives after every simulated frame of the main loop.
struct FrameReport {
    uint32_t frame;          // frames simulated so far, this one included
    double elapsed_seconds;  // since the main loop started
    double frame_seconds;    // since just before `before_frame` of this frame (0 under netplay)
    uint32_t audio_rate;     // the device's actual sample rate, 0 with audio off
};

// Everything the host knows about its game. Read-only for the host, which keeps the pointer in
// g_game for the whole run. Texts are terminated strings; a null hook is skipped; zero flags and
// sizes take the host's defaults.
struct DesktopGameDescriptor {
    const char* display_name;         // required
    const char* window_title;         // null or empty: "%s (Zorazeiled)" of display_name
    const char* launcher_title;       // null or empty: "%s — Launcher" of display_name
    const char* region;               // shown by the launcher as "(%s)"
    const char* rom_file_name;        // looked for beside the executable, then in the working folder
    const char* expected_sha256;      // 64 hex digits; also the mod runtime's ROM key
    const char* expected_crc32;       // 8 hex digits
    const char* game_id;              // non-empty switches mods on
    const char* version;              // null: "dev"
    const char* env_prefix;           // second prefix of HostGetenv; null or empty: none
    const char* sram_path;            // the save file the launcher shows
    const char* default_config_text;  // config.ini written when none exists; null: the built-in one
    const RtlGameInfo* game_info;     // required; registered with RtlRegisterGame
    int32_t lobby_players;            // below 1 counts as 1
    uint32_t widescreen_offered;
    uint32_t msu1_supported;
    double simulation_hz;  // 0 or less: 60.098811862
    int32_t frame_width;   // below 1: 256
    int32_t frame_height;  // below 1: 224
    uint32_t widescreen;   // the frame is widened; the extra columns split evenly left and right
    uint32_t state_menu_defaults;
    uint32_t display_aspect_offered;
    uint32_t shader_presets_offered;
    // Called once at start-up; a non-null result is an object whose third pointer-sized member
    // is its initialisation, called with the object.
    void* (*spc_player_factory)(void);
    VantrelLauncherCModProvider* (*mod_provider)(void);     // null result: the mod runtime's table
    void (*after_config)(void);                             // once, after the configuration is read
    void (*rom_loaded)(const uint8_t* rom, uint32_t size);  // once, before the game is registered
    void (*after_state_change)(void);                       // after every load or reset by the host
    void (*before_frame)(void);
    void (*frame_report)(const FrameReport* report);
    int (*catch_up)(void);  // non-zero keeps the clock's backlog
    void (*choose_frame_size)(int32_t drawable_width, int32_t drawable_height, int32_t* width,
                              int32_t* height);
    void (*after_frame)(uint32_t frame);
    void (*frame_pixels)(const void* pixels, uint32_t frame);
    // Non-zero: the game drew the frame itself.
    int (*draw)(uint32_t* destination, int32_t pitch_bytes, const void* pixels, int32_t width, int32_t height,
                double alpha);
    // A positive result is the presentation rate (VSync off); 0 or less: one per simulated frame.
    double (*presentation_rate)(double display_hz);
    int32_t (*window_base_width)(int32_t frame_width);  // default (frame width × 5 + 2) / 4
    int32_t (*window_base_height)(void);                // default 240
    // May rewrite the presentation rectangle {x, y, width, height}.
    void (*gl_viewport)(int32_t frame_width, int32_t frame_height, int32_t drawable_width,
                        int32_t drawable_height, int32_t* rect);
    const char* const* aspect_options;
    int32_t aspect_option_count;      // used only when above 0
    const char* aspect_option_label;  // null: "Aspect ratio"
    const char* aspect_option_help;
    const char* const* accepted_sha1;  // 40-hex texts
    int32_t accepted_sha1_count;       // used only when the list is non-null
    uint32_t rewind_keys;
    uint32_t in_game_launcher;
    void (*configure_launcher)(LauncherSystemDescriptor* descriptor);
    // Zero refuses a netplay launch; the error text (capacity 512) is printed.
    int (*netplay_launch_gate)(int32_t from_lobby, char* error, int32_t capacity);
    int (*netplay_required_mods)(char* error, int32_t capacity);  // zero ends the program
    void (*shutdown)(void);
};

// One gamepad slot (slot 0 player 1, slot 1 player 2).
constexpr int HOST_GAMEPAD_BUTTONS = 17;  // 0..14 as the config's pad indices, 15 and 16 the triggers
struct HostGamepad {
    uint32_t buttons;     // bit n while button n is held
    int32_t joystick_id;  // the device's instance id, -1 for an empty slot
    void* raw_joystick;   // the joystick when the device has no gamepad mapping, else null
    uint8_t is_raw;
    uint8_t player;                                 // 0 or 1
    uint8_t stick_dpad;                             // pad direction bits derived from the left stick
    uint16_t button_command[HOST_GAMEPAD_BUTTONS];  // each press's command, kept for its release
    int16_t stick_x;
    int16_t stick_y;
};

// Window flag bits of g_win_flags.
constexpr uint32_t HOST_WIN_FULLSCREEN = 1u << 0;
constexpr uint32_t HOST_WIN_OPENGL = 1u << 1;
constexpr uint32_t HOST_WIN_BORDERLESS = 1u << 4;
constexpr uint32_t HOST_WIN_RESIZABLE = 1u << 5;

// ---- host_main.cpp: process-wide host state, live from start-up to exit --------------------
extern const DesktopGameDescriptor* g_game;
extern char g_window_title[HOST_WINDOW_TITLE_BYTES];
extern char g_launcher_title[HOST_LAUNCHER_TITLE_BYTES];
extern int g_snes_width;
extern int g_snes_height;
extern double g_simulation_hz;
extern SDL_Window* g_window;
extern uint32_t g_win_flags;  // resizable only at start
extern uint8_t g_cursor;      // the cursor is shown; 1 at start
extern int g_current_window_scale;
extern uint8_t g_paused;
extern uint8_t g_turbo;
extern uint8_t g_reset_clock;
extern uint32_t g_input_state;  // the keyboard's pad word
extern uint32_t g_pad_buttons;  // the gamepads' pad word
extern HostGamepad g_gamepad[2];
extern uint8_t g_overlay_modal;
extern uint32_t g_overlay_release_mask;
extern int g_ws_extra;  // widescreen columns per side
extern uint8_t g_ws_active;
extern uint32_t g_ppu_render_flags;
extern uint8_t g_new_ppu;
extern double g_present_alpha;
extern uint32_t g_present_frame;
extern uint8_t g_netplay_session;
extern const char* g_rom_path;
extern const char* g_active_config_file;  // the --config path; null for the default config.ini
extern char g_mod_state_path[1100];
extern uint64_t g_state_generation;
extern void* g_audio_stream;  // the open audio device stream, null while audio is off
extern uint8_t g_savestate_menu_hotkey;
extern uint8_t g_rewind_hotkey;
extern uint8_t g_open_launcher_hotkey;
extern uint8_t g_volume_changed;
extern uint8_t g_fullscreen_changed;
// The game's capture tools install their R-key observer here; the host calls it with 1 on every
// R key down (repeats included) and 0 on key up, with the performance-counter reading.
extern void (*g_host_r_key_observer)(int pressed, uint64_t counter);

// ---- host_main.cpp: the game's side of the contract ----------------------------------------
// A save at exit (the autosave slot, SRAM) did not reach the disk.
constexpr int kExitSaveFailed = 4;
// The program's entry: 0 normal exit or help, 1 a user-level failure (an output the run was
// asked for, host_outputs.h, that could not be written too), 2 a descriptor without
// display_name or game_info or a command line that does not parse, 3 a failed input script (one
// that cannot be read, a dump it cannot write or a slot it cannot load, too), kExitSaveFailed a
// save at exit that failed.
int pellory_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv);
// Checks the descriptor and makes it the host's game: g_game, both titles, the frame size and
// the simulation rate, each with its default. A descriptor without display_name or game_info
// is refused with the host's message and changes nothing.
bool pellory_desktop_adopt_descriptor(const DesktopGameDescriptor* game);
// Window size at scale 1 for the current game and frame width (its hooks or the defaults).
int pellory_desktop_window_base_width(int frame_width);
int pellory_desktop_window_base_height(void);

// The host's environment switches: "PELLORY_" and the name when set and non-empty, else the
// game's env_prefix, '_' and the name when set and non-empty, else null. A name that would not
// fit the 96-byte variable name counts as unset.
const char* HostGetenv(const char* name);
// Unsets both variables HostGetenv reads for `name`: a self-test switch that one run acted on is
// not inherited by the run it starts.
void HostClearenv(const char* name);
// The frame size in use, or 256 × 224 before it is known.
int pellory_desktop_frame_width(void);
int pellory_desktop_frame_height(void);
// The main loop resets its clock on its next pass.
void pellory_desktop_request_clock_reset(void);
// The follow-up of a change of the machine state the host made (a load or reset): the game's
// after_state_change hook, a fresh frame blend and a clock reset on the loop's next pass.
void pellory_desktop_state_changed(void);
// Sets the configuration's widescreen switch and rewrites the active configuration file.
void pellory_desktop_set_widescreen(int on);
// Creates one folder: 0 when it exists as a folder afterwards, -1 otherwise.
int MkDir(const char* path);
// This game's last word on the launcher: no run-ahead option. Nothing for null.
void TobbleConfigureLauncher(LauncherSystemDescriptor* descriptor);

// ---- host_main.cpp: services of the layers above the host ------------------------------------
// The mod runtime sits above the host; the program installs its entry points here before
// pellory_desktop_main runs. Without them (or with a null entry) mods stay off.
struct HostModServices {
    int (*initialize)(const char* root, const char* game_id, const char* rom_sha256);  // non-zero: ready
    const char* (*last_error)(void);
    int (*commit)(const char* rom_path);  // non-zero: the plan was accepted
    void (*activate_plugins)(void);
    // The effective mod set as text lines; a length at or above the capacity did not fit.
    uint32_t (*effective_set)(char* buffer, uint32_t capacity);
    // Whether this peer can run, or has adopted, a session host's set: 0 when it can.
    int (*check_set)(const char* host_set, char* reason, uint32_t capacity);
    int (*adopt_set)(const char* host_set, char* out, uint32_t capacity);
};
void pellory_desktop_set_mod_services(const HostModServices* services);

// ---- host_main.cpp: the loop's helpers ---------------------------------------------------------
// The keyboard players' pad word from keybinds.ini into g_input_state, for the players whose
// source is the keyboard.
void host_read_keyboard_pads(void);
// After a simulated frame numbered `frame`: the picture prepared, the game's after_frame, its
// PPU-frame slot and frame_pixels.
void host_frame_picture(uint32_t frame);
// After a simulated frame: the PPU's picture to the save-state menu and rewind, and rewind's tick.
void host_frame_notes(void);
// Sleeps until the performance counter in seconds reaches `deadline`: whole milliseconds until
// half a millisecond before it, then yielding sleeps. Recorded as "deadline-wait" when profiling.
void WaitUntil(double deadline);
// Puts a clock in the place of the performance counter and of WaitUntil's sleeping: `now` gives
// seconds, `wait_until` returns once `now` has reached the deadline. With either null, the
// monotonic counter and the sleeping wait come back. A clock that moves only while the loop
// waits paces the loop as a machine whose frames take no time would, whatever its speed.
void host_set_pacing_clock(double (*now)(void), void (*wait_until)(double deadline));
// The game window's hit test: normal in fullscreen, the whole window drags the window while Ctrl
// is held, else a 20-pixel frame resizes it (corners take the 20 × 20 squares).
PlatformSdlHitTestResult HitTestCallback(SDL_Window* window, const PlatformSdlPoint* point, void* data);
// The same decision on given facts: window size, fullscreen, Ctrl held.
PlatformSdlHitTestResult host_hit_test_result(int window_w, int window_h, int x, int y, bool fullscreen,
                                              bool ctrl_held);
// Changes the window scale by `delta` (bounded by what fits the display) when the window is
// neither fullscreen, minimised nor maximised.
void ChangeWindowScale(int delta);
// The largest window scale that fits the usable display area with the given borders (a window
// may pass it by a quarter of a base step); 10 without display facts (null `usable`).
int host_window_scale_bound(const PlatformSdlRect* usable, const int borders[4], int base_w, int base_h);

// A frame count from the environment: decimal digits only, at most 4,294,967,295. False (and
// `out` untouched) for anything else: empty, signs, letters, too large.
bool host_parse_frame_count(const char* text, uint32_t* out);
// Writes the frame-timing table as text (header and one line per record, times relative to
// `profile_start`); false, errno telling why, when the file cannot be written whole.
bool host_write_frame_timing(const char* path, double profile_start);
// One frame as an unpaced pass of the main loop runs it: the game's hooks around the runtime's
// frame, the picture prepared and presented through g_renderer_funcs. For measuring the frame
// path on a machine and renderer set up by the caller; g_game must be set.
void pellory_desktop_step_frame(uint32_t pad_word);
