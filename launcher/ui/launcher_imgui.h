// The launcher's screens: fonts, display scale and assets, emoji text and the drawing widgets;
// the frame loop with its captures and the launch-commit worker; the frame composition, views,
// footer and panel registry. One header, several sources named launcher_imgui_<area>.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/runtime_ui_imgui.h"

struct LauncherPlatform;
struct LauncherModel;

// ---- fonts, display scale, assets, emoji text, drawing widgets --------------------------------

// ---- frame loop, captures, pad polling, launch-commit worker ----------------------------------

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
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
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
// The Assist Tools page (view 5).
void draw_assist_tools(LauncherModel* model, const LauncherTheme& theme);
// The pak kinds of the transfer-pak ports: 0 None, 1 Transfer Pak; a kind with a body drawer
// shows a body under its port.
struct PakKind {
    const char* label;
    void (*body)(LauncherModel* model, const LauncherTheme* theme, int player);
};
extern const PakKind kPakKinds[2];

// ---- launcher_imgui_wizard.cpp, launcher_imgui_browser.cpp, launcher_imgui_pickers.cpp ----------
// The first-run setup wizard's modal, drawn every frame among the global dialogs.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// What the built-in file browser needs of a request while it is open.
struct BuiltinPickerState {
    bool open;      // a request is being answered
    bool embedded;  // drawn inside the requesting window, not as the launcher's modal
};
extern BuiltinPickerState g_picker;
// The built-in browser's contents inside the popup that holds it.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool close_popup);
// Asks for one file to open; `done` receives the chosen path, or null when the player cancels.
using PickDone = std::function<void(const char* path)>;
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickDone done);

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

// ---- launcher_imgui_mods.cpp: the Mods view's two tabs -------------------------------------------
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
