// The launcher's automation script: "ZID_SCRIPT" holds commands separated by ';' that drive the
// launcher as a user would, one command per frame: "size:WxH", "click:X,Y", "key:NAME",
// "text:TEXT", "wait:N", "shot:PATH" (a PNG of the window), "quit", and, once the model exists,
// "view:NAME", "player:N", "capbtn:N", "caphk:N". Numbers are read from their leading digits (a
// missing one is 0); unknown keys and commands print one line and are skipped. Launcher thread
// only; queued events reach the frame loop's next event poll.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

// At most this many commands and script characters are kept.
constexpr int LAUNCHER_DEBUG_MAX_COMMANDS = 64;
constexpr int LAUNCHER_DEBUG_MAX_SCRIPT = 2047;

// ---- launcher_debug.cpp ----------------------------------------------------------------------
// Loads the script of "ZID_SCRIPT" (unset or empty: inactive).
void launcher_debug_init(void);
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
