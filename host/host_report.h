// Fatal errors and crash reports: the host's side of the report state (the game's name and
// version, the folder that crash files go to), the report members that describe the build, the
// machine, SDL, the loaded modules and the breadcrumbs, the time-stamped crash copies, the crash
// drill, and the hooks that end a run (abort signal, fault, exit). The breadcrumb ring, the fatal
// message and Die belong to the core (core/rtl_services.h), which records them while it runs;
// Die reaches the message box through the die hook installed here.
//
// Everything the hooks call on a crash is signal-safe (platform/platform_crash.h): it takes no
// lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/rtl_services.h"
#include "platform/platform_crash.h"

struct SDL_Window;

inline constexpr size_t HOST_REPORT_NAME_BYTES = 64;     // game name and version, terminator included
inline constexpr size_t HOST_REPORT_FOLDER_BYTES = 512;  // output folder, terminator included
inline constexpr size_t HOST_REPORT_PATH_BYTES = 768;    // a crash copy's path, terminator included
// Crash copies kept in the output folder; older ones are removed.
inline constexpr int HOST_REPORT_CRASH_COPIES_KEPT = 10;
// Main-loop passes before the crash drill fires.
inline constexpr uint32_t HOST_REPORT_CRASH_TEST_TICKS = 120;
// SDL's flag of an error message box.
inline constexpr uint32_t HOST_REPORT_MESSAGEBOX_ERROR = 0x00000010u;

// What the report needs of the SDL layer, installed by the start-up (platform/platform_sdl.h
// supplies these functions); a null entry, or no table, leaves that part out: no message box,
// versions "0.0.0", drivers "(none)".
struct HostReportSdl {
    bool (*show_simple_message_box)(uint32_t flags, const char* title, const char* message,
                                    SDL_Window* window);
    int (*version_compiled)(void);  // packed: major × 1,000,000 + minor × 1,000 + micro
    int (*version_linked)(void);
    const char* (*current_video_driver)(void);  // null while none runs
    const char* (*current_audio_driver)(void);
};

// ---- host_report.cpp: state ----------------------------------------------------------------
// Sets the game name and version (a null argument keeps the old one; initially "unknown" and
// "dev") and leaves the breadcrumb "host_report: <game> <version>".
void host_report_init(const char* game, const char* version);
// A non-empty folder replaces the output folder (initially "."); null or empty changes nothing.
void host_report_set_output_directory(const char* folder);
// Reading the state back. Each copies its text into the caller's buffer, cut to fit and always
// terminated.
void host_report_get_game(char* game, size_t game_size, char* version, size_t version_size);
void host_report_get_output_directory(char* out, size_t size);
// Copies the table (null removes it).
void host_report_set_sdl(const HostReportSdl* sdl);

// ---- host_report.cpp: JSON ---------------------------------------------------------------------
// Escapes `in` for a JSON string into `out`: a backslash before '\\' and '"'; \n, \r and \t;
// other bytes below 0x20 as \u00XX; UTF-8 sequences copied whole, and each byte that starts no
// valid sequence (or a valid sequence's cut-off start) as U+FFFD. Stops when fewer than seven
// bytes of room remain; always terminated. Returns the length written. Signal-safe.
size_t host_report_json_escape(char* out, size_t size, const char* in);
// Writes `text` escaped between double quotes; null writes "(null)". Signal-safe on the crash
// path's stream.
void host_report_json_string(FILE* file, const char* text);
// Writes the report members "build", "os", "sdl", "modules", "breadcrumbs" and, after a fatal
// error, "fatal" into an open JSON object, each on its own line and followed by a comma.
void host_report_dump_json(FILE* file);

// ---- host_report.cpp: crash files --------------------------------------------------------------
// Minidumps are a format of another system; none is written here, and the answer is null, as
// it is there without the debug-help library.
const char* host_report_write_minidump(const PlatformCrashInfo* exception);
// Copies the file at `path` to "crash_report_<UTC %Y%m%d_%H%M%S>.json" in the output folder
// ("_2", "_3" ... before ".json" when that name exists), then removes all but the ten newest
// crash copies there. The copy's path (valid until the next call), or null when either file
// cannot be opened or the path would not fit. One caller at a time (the post-mortem report's).
const char* host_report_preserve_crash_copy(const char* path);

// ---- host_report.cpp: the crash drill ------------------------------------------------------------
// Once per main-loop pass. With PELLORY_CRASH_TEST set and non-empty (read at the first call),
// the 120th call leaves the breadcrumb "PELLORY_CRASH_TEST firing (mode=<value>)" and then, for
// "die", calls Die("PELLORY_CRASH_TEST=die drill"); for any other value it runs the fault path
// with a write to address 0 of its own making, which ends the process.
void host_report_crash_test_tick(void);

// ---- host_report.cpp: the hooks -------------------------------------------------------------------
// Abort signal: prints the crash, the CPU line and the call stack, writes the report with reason
// "signal"; the process then ends with exit code 128 + signal.
void crash_handler(int signal);
// Fault: prints it (and the access of a page fault), the CPU line and the call stack, writes the
// report with reason "seh" and the fault; returns 1, after which the process ends with exit code
// 128 + signal.
int seh_handler(const PlatformCrashInfo* exception);
// Exit: writes the report with reason "atexit", unless host_report_write_exit_report_now
// already did.
void post_mortem_atexit(void);
// Writes the exit report (reason "atexit") now, and not again at exit: for a run that starts
// the next run of the program, whose report lands in the same place and must not be written
// over by this one's. A later call writes it again. A non-empty `last_breadcrumb` ends the
// report's breadcrumbs without entering the ring: what the run is about to do and record once done.
void host_report_write_exit_report_now(const char* last_breadcrumb = nullptr);
// No report at exit: for a run that only printed (its usage) and has nothing to report.
void host_report_skip_exit_report(void);
// What the start-up installs early, in this order: crash_handler for the abort signal,
// seh_handler for faults, post_mortem_atexit as exit hook; and Die's message box. False when a
// hook could not be installed.
bool host_report_install_hooks(void);
// A failure the user can mend (a ROM file that is no ROM image): the message in an error box
// and as "Error: %s" on standard error, and the exit reason as a breadcrumb, but no fatal
// message, so no crash report is kept. Returns 1, the exit code of a user-level failure.
int host_report_user_error(const char* message);
