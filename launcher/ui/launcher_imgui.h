// The launcher's screens: fonts, display scale and assets, emoji text and the drawing widgets;
// the frame loop with its captures and the launch-commit worker; the frame composition, views,
// footer and panel registry. One header, several sources named launcher_imgui_<area>.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/runtime_ui_imgui.h"
#include "mods/launcher_mod_provider.h"
#include "platform/platform_sdl.h"
#include "shell/util.h"  // utf8_prefix_fit, which the screens cut their texts with

struct LauncherPlatform;
struct LauncherModel;

// ---- fonts, display scale, assets, emoji text, drawing widgets --------------------------------

// ---- launcher_imgui_widgets.cpp: drawing widgets
// The theme the widgets without a theme argument draw with; the frame loop points it at the
// launcher's theme before the first frame.
extern const LauncherTheme* g_th;
// The glowing call-to-action button at the cursor, `size` large, with an optional play triangle
// before the label; true on the frame it is pressed while enabled.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);
// A small heading in tracked capitals behind an accent bar; advances by one line and spacing.
void eyebrow_tracked(const char* caption);
// The launcher's background over the viewport rectangle: gradient, accent glow, and the CRT
// scanlines on the foreground layer when the theme asks for them.
void draw_crt_background(ImVec2 pos, ImVec2 size);
// `text`, or "…" and its longest tail that fits `max_width` in the current font (the tail starts
// on a character boundary), cut to `out_size` bytes on a character boundary and terminated.
void elide_left(const char* text, float max_width, char* out, size_t out_size);
// Draws the texture at the cursor scaled to fit the box (enlarged or reduced, not centred), or
// reserves the empty box when there is nothing to draw.
void image_fit(const LauncherTexture& texture, float max_width, float max_height);

// ---- launcher_imgui_fonts.cpp: fonts, display scale, assets
// One colour emoji as a glyph of the main font at a private code point.
struct EmojiSprite {
    std::string sequence;    // the emoji sequence's UTF-8 bytes
    uint32_t codepoint = 0;  // kEmojiSpriteBase + the sprite's index
    int32_t width = 0;       // pixels; 0 until rendered
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width × height RGBA, rows top to bottom
    bool ready = false;           // pixels hold a rendered image
    int32_t rect_id = -1;         // the custom glyph rectangle in the current atlas, -1 none
};
constexpr uint32_t kEmojiSpriteBase = 0xF0000;
constexpr size_t kEmojiSpriteCap = 1024;
// Sprites are created and rendered only while the pixels held stay at most this many bytes.
constexpr size_t kEmojiSpriteByteBudget = 8388607;

// Sprite state (UI thread only), kept for the life of the process.
extern std::vector<EmojiSprite> g_emoji_sprites;             // indexed by code point - kEmojiSpriteBase
extern std::unordered_map<std::string, int> g_emoji_lookup;  // sequence -> sprite index
extern int g_emoji_px;                                       // sprite pixel size; 0 before the first build
extern size_t g_emoji_sprite_bytes;                          // pixel bytes held by the sprites
extern bool g_emoji_atlas_dirty;                             // a sprite was rendered since the last build

// What renders an emoji sequence into a bitmap released with vantrel_emoji_free (the launcher's
// renderer, vantrel_emoji_render, unless a test puts its own in place).
using EmojiRasterizer = int (*)(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out);
extern EmojiRasterizer g_emoji_rasterize;

// Rebuilds the font atlas for the display scale (not above 0: 1) from the main font (missing or
// broken: ImGui's built-in font) with the Japanese, symbol and emoji fonts merged in (each may be
// null, empty or missing) and the ready emoji sprites as glyphs, re-creates the renderer's font
// texture when a renderer is up, and replaces the style with one made from the theme. Between
// frames only (the atlas is locked inside one).
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font);
// Whether the bytes hold a font the atlas's rasteriser can read safely: every table, glyph,
// character map lookup and metric it follows lies inside the file, and no composite glyph
// contains itself. Font files that fail count as missing.
bool launcher_font_usable(const uint8_t* data, size_t size);
// The full path of a launcher data file: absolute names (backslashes read as slashes) as they
// stand, others under the executable's folder; "" gives the folder itself.
std::string asset(const char* relative);

// ---- launcher_imgui_emoji.cpp: emoji text
// Renders the sprite's sequence at `px` pixels through g_emoji_rasterize, replacing its pixels
// (none and not ready on failure) and adding what it keeps to g_emoji_sprite_bytes. True when
// ready.
bool emoji_render_sprite(EmojiSprite* sprite, int px);
// The display form of `text` in `out` (capacity bytes with the terminator): each emoji sequence
// with a ready sprite becomes that sprite's code point, others keep their bytes. New sequences
// get sprites while the cap and the pixel budget allow.
void emoji_display(const char* text, char* out, size_t capacity);
// The plain form of a display-form text: sprite code points back to their sequences.
void emoji_restore(const char* text, char* out, size_t capacity);
// An input-text callback (with ImGuiInputTextFlags_CallbackEdit) keeping the field in display form
// while it is edited; the cursor stays after the same character. Always 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// ---- frame loop, captures, pad polling, launch-commit worker ----------------------------------
// The launcher's run: one call shows the launcher until the model holds an action or the window
// closes. Each frame waits briefly for events, delivers binding captures, polls the pads for the
// binding layer, draws through draw_ui (or the "Preparing game" window while a background mod
// commit runs) and presents. Main thread only; the one other thread is the commit worker.

// The launch-commit job: what the worker thread reads (commit, last_error, user_data, rom_path)
// and writes (ok, error, then done, last). The main thread reads `done` once per pass and `ok`
// and `error` only after it joined the thread; the other fields are the main thread's.
struct LauncherModCommitJob {
    std::thread thread;             // joinable between its start and the join
    std::atomic<bool> done{false};  // the commit returned (or could not start)
    bool running = false;           // requested and not joined yet: "Preparing game" shows
    bool start_requested = false;   // filled in; the loop starts the thread after this frame
    bool ok = false;
    int (*commit)(void* user, const char* rom_path) = nullptr;
    const char* (*last_error)(void* user) = nullptr;
    void* user_data = nullptr;
    std::string rom_path;
    char error[1024] = {};  // always terminated
};

// The launch-commit record of one run: the job, and what the last preparation saw of the
// provider, so that the idle prefetch prepares each provider, path and token only once.
struct LauncherModPreparation {
    LauncherModCommitJob job;
    const VantrelLauncherCModProvider* provider = nullptr;
    std::string observed_path;
    uint64_t token = 0;
    bool observed = false;
    bool launch = false;  // start the game when the job succeeds (PLAY), not for the prefetch
    bool raised = false;  // the last preparation raised: not tried again for this provider and path
    char prep_error[1024] = {};
    bool close_requested = false;  // end the run once the running job has finished

    // Records provider, path and token; false (text in prep_error) when the path cannot be kept.
    bool observe(const VantrelLauncherCModProvider* provider, const char* rom_path, uint64_t token);
    // Asks the provider to prepare the ROM and fills the job when it wants a background commit:
    // 1 nothing to do, 2 job filled (the loop starts its thread), 3 failure (text in prep_error or
    // in the job's error).
    int request(const VantrelLauncherCModProvider* provider, const char* rom_path, bool launch);
    // Fills the job with the provider's commit for rom_path and asks the loop to start it; false
    // (text in the job's error) when the path cannot be kept.
    bool arm_job(const VantrelLauncherCModProvider* provider, const char* rom_path);
};

// Answers of request.
enum : int {
    LAUNCHER_PREPARE_NOTHING = 1,
    LAUNCHER_PREPARE_STARTED = 2,
    LAUNCHER_PREPARE_FAILED = 3,
};

// The texts of failed mod operations.
inline constexpr char kLauncherModFailed[] = "The mod operation failed.";
inline constexpr char kLauncherModRaised[] = "The mod operation raised an exception.";
inline constexpr char kLauncherModPrepRaised[] = "The mod preparation callback raised an exception.";

// The record of the running loop; null outside launcher_backend_run. Read by the footer (PLAY
// requests the job through it) and by the composition (no global modal while the job runs).
extern LauncherModPreparation* s_launch_commit;
// The pads of the last poll.
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;
// Step of the controller view's automatic mapping sequence; -1 while idle. Pad navigation stays
// off while it runs.
extern int s_automap_i;
// The launcher's pictures, loaded at the start of the run and freed at its end.
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_memcard;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_tpak;
extern LauncherTexture g_cart[5];

// ---- launcher_imgui_commit.cpp -----------------------------------------------------------------
// The worker body: commit(user_data, rom_path), ok and error from its outcome, done set last.
void launcher_mod_commit_work(LauncherModCommitJob* job);
// Starts the worker over the record when a job was requested (start_requested cleared); a thread
// that cannot be created leaves its text in the job's error and done set.
void launcher_mod_commit_start(LauncherModPreparation* prep);
// How thread creation is done; tests put one in that fails (null: std::thread).
using LauncherThreadStarter = std::thread (*)(LauncherModCommitJob* job);
void launcher_mod_commit_set_thread_starter(LauncherThreadStarter starter);
// After the job reported done: joins it, clears running, and unless `closing` moves the outcome
// into the model (a failure: its text as the mod error and the Mods view; a success: no mod
// error, and PLAY's action 1 when the job was for a launch). With `closing` the platform's quit
// flag is set. True when the run ends now.
bool launcher_mod_commit_finish(LauncherModPreparation* prep, LauncherModel* model,
                                LauncherPlatform* platform, bool closing);
// Whether the idle prefetch may run in this state; `ui_busy` is true while an ImGui item is
// active or a popup is open.
bool launcher_mod_prefetch_allowed(const LauncherModPreparation* prep, const LauncherModel* model,
                                   bool ui_busy);
// The idle prefetch (when allowed): prepares the effective ROM once per provider, path and token.
void launcher_mod_prefetch(LauncherModPreparation* prep, LauncherModel* model, bool ui_busy);

// ---- launcher_imgui_events.cpp -----------------------------------------------------------------
// What became of one event: handed to the ImGui back-end, or dropped.
enum LauncherEventFate : int { LAUNCHER_EVENT_FORWARD = 0, LAUNCHER_EVENT_SWALLOW = 1 };
// The capture rules: quit and close requests, key captures (bindings, hotkeys, camera), pad and
// mouse captures, and the arming of pad navigation. Reads s_launch_commit (may be null) and
// g_pads; the binding edits go through the capture sink.
LauncherEventFate launcher_handle_event(LauncherPlatform* platform, LauncherModel* model,
                                        const PlatformSdlEvent& event);
// A pad or joystick button press that no capture took arms pad navigation; cleared per run.
bool launcher_pad_nav_armed(void);
void launcher_pad_nav_reset(void);
// The held-button poll of a PlayStation pad capture (d-pad presses the pad reports as held
// without an event), and the release of the map-all guard once the pad is at rest.
void launcher_poll_pad_capture(LauncherModel* model);
// The binding edits the captures call; tests record them (null: the binding layer's).
struct LauncherCaptureSink {
    void (*set_button)(LauncherModel* model, int player, int button, int32_t code);
    void (*set_button_slot)(LauncherModel* model, int player, int button, int slot, int32_t code);
    void (*set_field)(LauncherModel* model, int player, int field, int slot, int kind, int value);
    void (*set_pad_button)(LauncherModel* model, int player, int button, int type, int code, int sign);
    void (*set_camera)(LauncherModel* model, int action, int32_t code);
    void (*set_hotkey)(LauncherModel* model, int hotkey, int32_t keycode, uint16_t modifiers);
};
void launcher_capture_set_sink(const LauncherCaptureSink* sink);
// The button label of an SDL gamepad button: SDL's short name, with "back" as "select",
// "leftstick" "l3", "rightstick" "r3", "leftshoulder" "l1", "rightshoulder" "r1"; "button" when
// SDL has none.
const char* settings_pad_button_label(int button);
// The label of a settings pad code: "(unbound)" for 0 or less and for a chord without buttons; a
// button's label for 1..99 (button code - 1); an axis name and '+' (odd) or '-' (even) for
// 100..999 (axis code / 2 - 50); the held buttons of a chord (1000 + bit mask) joined by " + ".
// At most 95 characters; `out` is always terminated within `capacity`.
void settings_pad_label(int code, char* out, size_t capacity);

// ---- launcher_imgui_loop.cpp -------------------------------------------------------------------
extern "C" {
// Runs the launcher in the open window; returns the final action: 1 play or resume, 2 quit, 3
// relaunch after setup (never 0). The platform keeps the last logical window size. With
// "ZID_PROBE_FILE" naming a file, the item probe records every frame and the file is replaced
// with its text (ui_probe_text in window coordinates) whenever that changes: how a test in
// another process finds widgets by label and sees which one has the keyboard and the pointer.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme);
}
// The loop the launcher entry runs (launcher_entry_set_frame_loop): launcher_backend_run in the
// theme launcher_theme_by_name gives for `theme_name`.
int launcher_backend_frame_loop(LauncherPlatform* platform, LauncherModel* model, const char* theme_name);
// "ZID_SMOKE_FRAMES" as read: decimal from its leading digits, 0 for unset, no number or a
// negative one, at most kLauncherSmokeFramesMax.
inline constexpr int kLauncherSmokeFramesMax = 1000000;
int launcher_smoke_frames(const char* text);
// Called each frame after drawing and before presenting (where the test script steps); tests
// drive the run through it. Null in the program.
using LauncherFrameHook = void (*)(LauncherPlatform* platform, LauncherModel* model, void* user);
void launcher_backend_set_frame_hook(LauncherFrameHook hook, void* user);
// The clock of the ImGui back-end's frame time (null: the platform's); a fixed step makes
// animated frames repeatable.
void launcher_backend_set_clock(uint64_t (*clock)(void));

// ---- frame composition, views, footer, panel registry -----------------------------------------
// Draws one launcher frame inside the ImGui frame the frame loop opened; window_width is the
// window width in launcher units.
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_width);

// ---- launcher_imgui_footer.cpp -------------------------------------------------------------------
// The bottom bar under every view at the cursor, across the available width: the view's side
// control, then PLAY (RESUME over a running game), QUIT GAME or NETPLAY; on the netplay page the
// netplay action bar; in a lobby the lobby's own footer. PLAY starts the launch.
void draw_footer(LauncherModel* model, const LauncherTheme& theme);
// What the automatch control of the netplay bar shows: its label ("⚡ Queued 2:05"), whether it
// can be pressed, and its hover text.
struct FooterAutomatch {
    char label[80];
    bool enabled;
    bool queued;
    int pool;
    const char* tooltip;
};
FooterAutomatch footer_automatch(const LauncherModel* model);
// Why PLAY cannot be pressed, as its hover text shows it.
const char* footer_play_disabled_reason(const LauncherModel* model);

// ---- launcher_imgui_panels.cpp: panel registry and view compositions -----------------------------
// One row of the panel registry. `page` (0 dashboard, 1 settings, 2 controller view) and `column`
// (0 left, 1 right, 2 below or across) are data for hosts; inside the launcher only the Settings
// composition reads `column`. A null `available` means always available.
struct LauncherPanel {
    const char* id;
    int32_t page;
    int32_t column;
    bool (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};
// Every panel the launcher can draw, ended by a row whose id is null. The profiles' id lists
// (dashboard, settings, controller view) live with the profiles in launcher_model.cpp.
extern const LauncherPanel kPanelRegistry[];

// The row for `id` when `id` is in the null-terminated list `ids` and the row is available for
// `model`; otherwise null.
const LauncherPanel* find_composed(const char* const* ids, const char* id, LauncherModel* model);

bool avail_save(const LauncherModel* model);
bool avail_solar(const LauncherModel* model);
bool avail_identity(const LauncherModel* model);
bool avail_tpak(const LauncherModel* model);
bool avail_system(const LauncherModel* model);
bool avail_input(const LauncherModel* model);

// The Dashboard view (view 0 and any view number without a page of its own): one column at a
// window width of 819 or less, two from 820.
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int window_width);
// The Settings view (view 1): two columns when half the width holds the display panel's rows.
void draw_settings(LauncherModel* model, const LauncherTheme& theme);

// Layout flags, UI thread only: the game panel fills the height it is given; the save panel closes
// a column of fixed height; the Settings view's latest decision was two columns.
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;

extern "C" {
// "Dear ImGui".
const char* launcher_backend_name(void);
// The first registry row; the caller walks to the row whose id is null.
const LauncherPanel* launcher_panels_all(void);
// The registry row with this id (null for a null or unknown id), available or not.
const LauncherPanel* launcher_panel_find(const char* id);
// 1 when the row is available for the model (a row without predicate always is), 0 for a null row.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
}

// ---- launcher_imgui_game.cpp, launcher_imgui_players.cpp, launcher_imgui_saves.cpp,
// ---- launcher_imgui_display.cpp, launcher_imgui_audio.cpp, launcher_imgui_hotkeys.cpp,
// ---- launcher_imgui_assist.cpp, launcher_imgui_controller.cpp: the panels' draw entries
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
// The game panel inside its bordered child "game": filling the space it is given, or growing
// with its contents.
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill_height);
// ---- launcher_imgui_verdict.cpp: the disc verdict block and the state mark
// A tick (ok) or a cross at the cursor, one text line high; advances by that square.
void state_mark(bool ok, const LauncherTheme& theme);
// The headline, disc chooser and checklist of the chosen disc, centred in `width`.
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
// The card of one player (0-based) in a bordered child `width` wide, and the items of an open
// input-source combo for the player (the caller opens and closes the combo).
void draw_player_panel(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void draw_source_selectables(LauncherModel* model, int player);
// The player whose card the Controller panel shows (0-based).
extern int s_player_tab;
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
// The Controller view for the configured player, and its bindings block for one player (0-based).
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
void draw_binding_editors(LauncherModel* model, const LauncherTheme& theme, int player);
// The player (0-based) the automatic mapping runs for; -1 while idle.
extern int s_automap_player;
// The motion meter's reading of player 1's pad: the pad found (null: none), whether it has a
// sensor, its rate in rad/s, the output (clamped to +-1536) and the needle position -1..1.
struct GyroReading {
    const LauncherGamepadInfo* pad;
    bool sensor;
    float rate;
    float output;
    float needle;
};
GyroReading controller_gyro_reading(const LauncherModel* model);
// The Assist Tools page (view 5).
void draw_assist_tools(LauncherModel* model, const LauncherTheme& theme);
// Whether shortcut tables show a controller column: always, except on the "vod" profile, where
// player 1 must be on a gamepad that is connected.
bool assist_pad_column_available(const LauncherModel* model);
// On the "vod" profile, the hint that single-button shortcuts need Select held, drawn when some
// shortcut is bound to a single button.
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme& theme);
// The pak kinds of the transfer-pak ports: 0 None, 1 Transfer Pak; a kind with a body drawer
// shows a body under its port.
struct PakKind {
    const char* label;
    void (*body)(LauncherModel* model, const LauncherTheme* theme, int player);
};
extern const PakKind kPakKinds[2];
// The password and battery-save rows.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// One memory-card card.
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
// One player's pak card, `width` wide, and the Transfer Pak body under it.
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int player);
// The pak-kind combo of a player's row.
void pak_kind_picker(LauncherModel* model, int player, float width);

// ---- launcher_imgui_shaders.cpp: the shader preset catalogue and the display panel's shader row
// One preset file: the label the list shows and the file's full path (forward slashes).
struct ShaderPresetEntry {
    std::string label;
    std::string path;
};
// The catalogue, sorted by label (byte order); only refresh_shader_presets writes it.
extern std::vector<ShaderPresetEntry> g_shader_presets;
// Walks the shader folder afresh: every regular file (links followed) whose extension is .glsl
// or .glslp in any letter case, leaving out anything below or named with a leading '_' or '.';
// links to folders are not followed and an unreadable folder ends the walk.
void refresh_shader_presets();
// Whether the stored setting names the entry's file (by file identity): as it stands (relative
// to the working folder), else through asset. Empty, missing or unreadable: no.
bool shader_path_matches(const std::string& entry_path, const char* stored);
// The text a preset picked from the list is stored as: "assets/shaders/<path below the shader
// folder>" on the SUPER NINTENDO, the path relative to the working folder on other consoles,
// the full path when no relative form exists.
std::string shader_stored_form(const LauncherModel* model, const std::string& entry_path);
// The label of a preset path below the shader folder: last extension dropped, '-', '_' and '/'
// as spaces, each word's first ASCII letter in capitals.
std::string shader_preset_label(const std::string& relative_path);
// The shader folder: asset("assets/shaders") unless a test put another in place (null or ""
// restores it).
std::string shader_catalogue_root();
void shader_catalogue_set_root(const char* root);
// The shader row: label, preset list, Browse, Folder and Clear. The catalogue is walked again
// when the list opens and otherwise at most every half second; shader_row_forget drops what the
// row remembers (the last walk's time and matches).
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);
void shader_row_forget();
// ---- launcher_imgui_display.cpp: the display panel
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
void row_window_scale(LauncherModel* model, const LauncherTheme& theme);
void row_fullscreen(LauncherModel* model, const LauncherTheme& theme);
void row_run_ahead(LauncherModel* model, const LauncherTheme& theme);
// The rest of a line: the folder `dir` ("(not set)" when empty) in text_muted, cut from the left,
// and a Browse button (78 × 30) at the right edge whose folder pick goes to `set` (a cancel
// changes nothing).
void folder_browse_line(LauncherModel* model, const LauncherTheme& theme, const char* dir, const char* title,
                        void (*set)(LauncherModel*, const char*));
// The preset-controlled values the settings block keeps in quality_values, by index.
enum : int {
    QUALITY_VALUE_RESOLUTION_FLOOR = 0,  // dynamic resolution's lowest height: 1 native, 720, 1080, 1440
    QUALITY_VALUE_RENDER_THREAD = 1,
    QUALITY_VALUE_PRESENT_THREAD = 2,
    QUALITY_VALUE_FRAME_GENERATION = 3,
};
// ---- launcher_imgui_audio.cpp: the audio and system panels
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);

// ---- launcher_imgui_wizard.cpp ----------------------------------------------------------------------
// The first-run setup wizard's modal, drawn every frame among the global dialogs.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// The console families whose texts the wizard tells apart, by the console's name (case ignored).
enum class SetupConsole { PlayStation, GameBoyAdvance, SuperNintendo, Generic };
SetupConsole setup_console_of(const char* console_name);
// The extension (with its dot) when the file name's last extension is ".bin" or ".img" in any
// case, a track image rather than a cue sheet; null otherwise.
const char* setup_track_image_extension(const char* path);
// What the automatic toolchain download does: the pinned pack or the latest release, and the
// digest it is checked against.
const char* setup_toolchain_download_note();
// The first reason the finish button is disabled, as its hover text; null for none. `buf` holds
// texts that name the media noun.
const char* setup_finish_blocked_reason(const LauncherModel* model, char* buf, size_t size);
// ---- launcher_imgui_progress.cpp: the "Setup progress" modal, drawn while a model job runs
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
// A status line shown in the warning colour: it begins with "WARNING" or holds "Do not close"
// or "DO NOT".
bool setup_status_is_warning(const char* status);
// `status` ("Working…" when null or empty), held to 259 bytes, or when it wraps at `width` taller
// than `height` its longest prefix (cut between characters) that fits followed by "…".
void setup_status_fit(const char* status, float width, float height, char* out, size_t out_size);
// ---- launcher_imgui_pickers.cpp: picker requests
// The completion of a request: called at most once, with the chosen path (valid only during the
// call) or null when the user cancelled.
using PickDone = std::function<void(const char* path)>;
// Request kinds.
enum : int32_t { PICK_OPEN = 0, PICK_SAVE = 1, PICK_FOLDER = 2 };
// One question for a file or folder; owns what it holds and is moved into ui_pick.
struct PickRequest {
    int32_t kind = PICK_OPEN;
    std::string title;                  // empty: "Select file", "Save file" or "Select folder"
    std::vector<std::string> patterns;  // "*.sfc" ...; empty: every file
    std::string filter_label;           // empty: none
    std::string start_path;             // where the built-in browser starts; empty: its own choice
    bool embedded = false;              // the built-in browser is drawn by the requesting window
    PickDone on_done;                   // may be empty
};
// Set the first time a native dialog could not serve; never cleared.
extern bool g_native_picker_failed;
// The one entry of every picker: the desktop's dialog when there is one (the completion runs
// before the call returns), else, or when that dialog could not serve, the built-in browser (the
// completion runs on the frame the user confirms or cancels). `model` may be null.
void ui_pick(LauncherModel* model, PickRequest request);
// An open-file request; null title and label leave them empty.
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickDone done);
// A folder request.
void ui_pick_folder(LauncherModel* model, const char* title, PickDone done);
// The native dialog layer ui_pick asks (the launcher's pickers unless a test puts its own in
// place; null restores them). Dialogs answer 1 picked, 0 cancelled, anything else failed.
struct LauncherNativePickers {
    int (*available)(void);
    int (*pick_file)(const char* title, const char* const* patterns, int count, const char* filter_label,
                     char* out, size_t capacity);
    int (*pick_save)(const char* title, const char* const* patterns, int count, const char* filter_label,
                     char* out, size_t capacity);
    int (*pick_folder)(const char* title, char* out, size_t capacity);
};
void ui_pick_set_native(const LauncherNativePickers* native);

// ---- launcher_imgui_browser.cpp: the built-in file browser
// The one request the built-in browser shows; reset to closed after every finish.
struct BuiltinPicker {
    bool open = false;      // a request is being answered
    bool embedded = false;  // drawn inside the requesting window, not as the launcher's modal
    bool focus_name = false;
    int32_t kind = PICK_OPEN;
    char title[96] = "Select file";
    char dir[1024] = {};
    char name[1024] = {};
    char message[256] = {};
    bool confirm_overwrite = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    PickDone on_done;
};
extern BuiltinPicker g_picker;
// Shows `request`, replacing one already shown (whose completion is dropped uncalled). It
// starts at the request's start path, else the model's chosen ROM, the folder of
// VANTREL_APPIMAGE_PATH, HOME or the working folder.
void open_builtin_picker(LauncherModel* model, PickRequest&& request);
// The built-in browser's contents inside the window that holds it, for one frame.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool close_popup);
// Whether the path's file name matches the shown request's patterns: "*", "*.*" and "" match
// all, "*<tail>" names ending in the tail, others the whole name; ASCII case ignored.
bool builtin_picker_matches(const std::filesystem::path& path);
// Ends the shown request with `path` (null: cancelled): resets the browser, then calls the
// completion, which may open a new request.
void builtin_picker_finish(const char* path);
// One row of a listing.
struct PickerEntry {
    std::string path;  // the listed folder joined with the entry's name
    bool is_dir = false;
};
// The listing order: folders first, then names compared bytewise with ASCII letters lowered.
bool picker_entry_before(const PickerEntry& a, const PickerEntry& b);
// The entries of `dir` the browser lists for a request of `kind` with the shown request's
// patterns, in listing order, read afresh. False when the folder cannot be opened (a folder whose
// listing is refused for lack of permission lists as empty).
bool builtin_picker_read_folder(const char* dir, int32_t kind, std::vector<PickerEntry>* out);

// ---- launcher_imgui_pickers.cpp: ROM, disc and BIOS picker requests
// A game-file request without a completion: the title ("Select game file" when empty), the
// non-null patterns of the first `count`, the label, and the chosen ROM (else the file
// VANTREL_DISC_HINT names) as start path when it is an existing file.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded);
// The game-file request whose pick becomes the model's ROM.
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
// The same for disc `disc` of a multi-disc set.
void request_disc_slot_picker(LauncherModel* model, int disc, const char* title, const char* const* patterns,
                              int count, const char* filter_label, bool embedded);
// A BIOS request: the host's BIOS patterns, else "*.bin" and "*.rom"; starts at the working
// BIOS path.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
// The game-file patterns of the model: the host's when it lists any, else the profile's.
struct GamePatterns {
    const char* const* patterns;
    int count;
    const char* filter_label;
};
GamePatterns game_file_patterns(const LauncherModel* model);

// ---- launcher_imgui_netplay.cpp: the netplay pages, dialogs and the lobby's footer ----------------
// Cleared whenever the view enters or leaves the lobby, so the lobby takes the room's settings
// afresh.
extern bool g_lobby_settings_synced;
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme);
void draw_signin_page(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme);
// The contents of the four dialogs draw_ui opens itself while their flags are set; each clears
// its flag when the dialog is to close.
void draw_network_settings_contents(LauncherModel* model, const LauncherTheme& theme);
void draw_join_lobby_contents(LauncherModel* model, const LauncherTheme& theme);
void draw_join_direct_contents(LauncherModel* model, const LauncherTheme& theme);
void draw_ignored_blocked_contents(LauncherModel* model, const LauncherTheme& theme);
// The signed-in account's handle when there is one, else the model's player name; never null.
const char* np_effective_name(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* ruleset);
// The lobby view's footer controls on the footer row: its left edge x, its top and its width.
void draw_lobby_footer(LauncherModel* model, const LauncherTheme& theme, ImVec2 origin, float left, float top,
                       float width);

// ---- mod_features_page.cpp, mod_packages_page.cpp: the Mods view's two tabs ----------------------
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
