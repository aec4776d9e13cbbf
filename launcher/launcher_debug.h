// The launcher's automation script: "ZID_SCRIPT" holds commands separated by ';' that drive the
// launcher as a user would, one command per frame: "size:WxH", "click:X,Y", "key:NAME",
// "text:TEXT", "wait:N", "shot:PATH" (a PNG of the window), "item:LABEL", "quit", and, once the
// model exists, "view:NAME", "player:N", "capbtn:N", "caphk:N". Numbers are read from their
// leading digits (a missing one is 0); unknown keys and commands print one line and are skipped.
// "item:LABEL" clicks the middle of the enabled item with that label (whole, or the part before
// "##"), or of the choice box showing that value, in the frame just drawn (the one drawn last
// when there are several), once it has stood at the same place for three frames, and lets two
// frames pass so the click is over before the next command; it waits for the item, a frame at a
// time, up to LAUNCHER_DEBUG_ITEM_WAIT_FRAMES, and an item that never comes ends the script
// ("[dbg] no item: LABEL"). Launcher thread only; queued events reach the frame loop's next event
// poll.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

// At most this many commands and script characters are kept.
constexpr int LAUNCHER_DEBUG_MAX_COMMANDS = 64;
constexpr int LAUNCHER_DEBUG_MAX_SCRIPT = 2047;
// Frames an "item:" command waits for its item: ten minutes at 60 frames a second, so a slow
// machine still gets through a setup job.
constexpr int LAUNCHER_DEBUG_ITEM_WAIT_FRAMES = 36000;

// The middle of the enabled item labelled `label` in the frame drawn last (the last one drawn of
// several), in window coordinates; false when that frame has none. The frame loop, which records
// its items while a script runs, installs it.
typedef bool (*LauncherDebugItemFinder)(LauncherPlatform* platform, const char* label, float* x, float* y);

// ---- launcher_debug.cpp ----------------------------------------------------------------------
// Loads the script of "ZID_SCRIPT" (unset or empty: inactive).
void launcher_debug_init(void);
// Null: "item:" commands find nothing.
void launcher_debug_set_item_finder(LauncherDebugItemFinder finder);
// Loads a script from text (null or without commands: inactive), replacing any loaded one.
void launcher_debug_load(const char* script);
// A script with at least one command is loaded; the number of commands kept.
int launcher_debug_active(void);
int launcher_debug_command_count(void);
// One frame's step: 1 once the script has ended (every command done, or "quit"), and then the
// model's action is set to quit; else 0. An inactive script or a model whose action is already
// set answers 0.
int launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// The step for frames before the model exists: a command that needs the model stays next.
int launcher_debug_step_pending(LauncherPlatform* platform);
// Writes the current GL framebuffer (from 0,0, width × height pixels) to `path` as an 8-bit RGB
// PNG, through a temporary file renamed into place; 1 when written.
int launcher_capture_png(const char* path, int width, int height);
