// The hotkey commands that [KeyMap] keys and [GamepadMap] buttons are bound to (the numbers of
// config.h): pad buttons, save-state slots, window, pause, turbo, renderer, volume, screenshot
// and the overlay requests, with what a netplay session allows and which commands an
// automatically repeated key runs again. Main thread only.
#pragma once

#include <cstdint>

struct PlatformSdlKeyboardEvent;

// Carries out `command` for its key or button going down (`pressed`) or up. Commands 1-24 act on
// both, Turbo follows the key, every other command acts on the press only; unknown ids do nothing.
// A pause toggle and a volume step leave a breadcrumb ("paused", "resumed", "volume N").
void HandleCommand(unsigned command, bool pressed);
// The pad-word bit of pad command 1-24 (player 2's shifted up by 12), 0 for any other command.
uint32_t host_command_pad_bit(unsigned command);
// Whether a key's automatic repeat runs `command` again: the pad buttons (which only hold a
// level), the volume and the window-size steps. Toggles, slot loads and saves, resets and
// requests run once per press.
bool host_command_repeats(unsigned command);
// The key path of the main loop. In a netplay session a key down goes to the save-state menu
// first while it is shown; with the menu closed, Escape raises g_netplay_exit_request and goes
// no further. Then the command path.
void host_handle_key_event(const PlatformSdlKeyboardEvent& key);
// The command path of a key: the R-key observer, then the bound command with the repeat rule.
void host_key_command_path(const PlatformSdlKeyboardEvent& key);

// PauseDimmed's picture on the SDL 2D renderer: the last frame under black of alpha 159, drawn
// but not presented. False without that renderer.
bool host_draw_pause_dim(void);
// Whether the game stands still under PauseDimmed's dim (a picture drawn while paused is dimmed
// again).
bool host_pause_dimmed(void);
// Raised by a slot load while paused: the loop shows the loaded state's picture.
extern uint8_t g_paused_preview;

// The follow-up of every change of the machine state the host makes: the game's hook, a fresh
// frame blend and a clock reset on the loop's next pass.
void host_state_change_follow_up(void);

// Whether this peer hosts the netplay session; installed by the program (the netplay layer sits
// above the host). Without it every session counts as a guest's.
void host_commands_set_netplay_host_query(int32_t (*is_host)(void));
// The player's own way out of a netplay session, raised in the main loop and handed to the glue
// by the session's event hook, which clears it: HOST_NETPLAY_EXIT_ESCAPE for Escape,
// HOST_NETPLAY_EXIT_WINDOW_CLOSED for a closed window (or SIGTERM), which Escape does not
// replace; 0 none.
constexpr uint8_t HOST_NETPLAY_EXIT_ESCAPE = 1;
constexpr uint8_t HOST_NETPLAY_EXIT_WINDOW_CLOSED = 2;
extern uint8_t g_netplay_exit_request;

// Seconds on a monotonic clock for the screenshot limit; null restores the performance counter.
// For tests.
void host_commands_set_clock(double (*now)(void));
// Forgets the last accepted screenshot (the next one is always accepted). For tests.
void host_commands_reset_screenshot_limit(void);
// The screenshot limit: requests closer than this to the last accepted one are dropped.
constexpr double HOST_SCREENSHOT_INTERVAL_SECONDS = 0.5;
