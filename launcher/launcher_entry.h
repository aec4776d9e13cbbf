// The one entry through which a game host runs the launcher: the file pickers' self-test, the
// netplay launch hand-off (served without a window), the launcher window with its remembered
// size, the model built from config.ini, the settings block and the host's descriptor, the frame
// loop, and the settings written back. Main thread only.
//
// Environment: "VANTREL_NETPLAY_LAUNCH" names a launch record file; the entry serves it, emptied
// for this process and its children, and leaves its answer in "<record>.status".
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_model.h"

struct LauncherPlatform;

// Launch records hold 1 to 4 MiB of text.
inline constexpr size_t LAUNCHER_HANDOFF_MAX_BYTES = 4u * 1024 * 1024;
// Window sizes in logical units: the range of each side and the size used without a valid file.
inline constexpr unsigned LAUNCHER_WINDOW_MIN = 200;
inline constexpr unsigned LAUNCHER_WINDOW_MAX = 16384;
inline constexpr int LAUNCHER_WINDOW_DEFAULT_W = 1100;
inline constexpr int LAUNCHER_WINDOW_DEFAULT_H = 880;

extern "C" {

// ---- launcher_entry.cpp ----------------------------------------------------------------------
// Runs the launcher (title null: "Launcher"). `settings` is the host's block, read and written;
// `descriptor` may be null (built-in defaults); `base_dir` is not used; `rom_path` is the ROM
// chosen so far or null; the ROM to play goes to `out_rom` (nothing written when it is null or
// `out_capacity` is 0). Returns a LAUNCHER_RESULT_ code. The ROM is recorded in the ROM cache
// file as the window closes (launcher_model_commit), but not for a quit while the host holds
// rom.cfg (pellory_rom_cache_held), which gives rom.cfg back what it held itself.
int vantrel_launcher_run_window(const char* title, LauncherSettings* settings,
                                const LauncherSystemDescriptor* descriptor, const char* base_dir,
                                const char* rom_path, char* out_rom, size_t out_capacity);
// Non-zero: closing the launcher window leaves SDL running (the in-game launcher).
void vantrel_launcher_set_preserve_sdl(int preserve);
// 1 with the program to relaunch (cut, terminated) after a run that ended in a new build; 0 for
// a null buffer, a capacity of 0 or no program kept.
int vantrel_launcher_relaunch_exe(char* out, size_t capacity);
// One launcher-window.ini value: decimal, 200..16384, followed by nothing but spaces, tabs and
// line ends; 0 for anything else.
unsigned launcher_window_dimension(const char* text);
// 1 when the descriptor's console is "SUPER NINTENDO" (case ignored), else 0.
int launcher_settings_supported(const LauncherSystemDescriptor* descriptor);

}  // extern "C"

// The frame loop the entry runs in the open window, given the theme's name (the descriptor's
// system id, null without a descriptor); it returns a LauncherAction. The screens stand above
// the launcher library, so the program installs their loop here (launcher_backend_frame_loop)
// and tests put their own in its place. While none is installed (null) the entry opens no window
// and answers LAUNCHER_RESULT_NO_WINDOW; the netplay hand-off and the pickers' self-test need none.
using LauncherFrameLoop = int (*)(LauncherPlatform* platform, LauncherModel* model, const char* theme_name);
void launcher_entry_set_frame_loop(LauncherFrameLoop loop);

// The launcher-window.ini beside `config_path` (its folder, or the current folder for a bare
// name); false when there is no config path or the folder's name is too long.
bool launcher_window_ini_path(const char* config_path, char* out, size_t capacity);
// Reads the window size from the file: true with both sides when both were found valid (the
// last valid line of each counts); false otherwise, *w and *h then untouched.
bool launcher_window_ini_read(const char* path, int* w, int* h);
// Replaces the file with the three lines of a size; false when it could not be written.
bool launcher_window_ini_write(const char* path, int w, int h);
// The reply of the netplay hand-off: {"ok":true} or {"ok":false,"why":"<error>"} with control
// characters as spaces and quotes and backslashes escaped, and a line end.
std::string launcher_handoff_reply(const char* error);
