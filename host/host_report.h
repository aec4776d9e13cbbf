// Crash-report state: a ring of recent breadcrumbs, the fatal message, the game's name and
// version, the folder that crash files go to, and Die, the host's one way to end the program
// for an internal failure. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t HOST_REPORT_RING = 160;        // breadcrumbs kept
inline constexpr size_t HOST_REPORT_MSG_BYTES = 192;     // a breadcrumb's text, terminator included
inline constexpr size_t HOST_REPORT_FATAL_BYTES = 512;   // the fatal message, terminator included
inline constexpr size_t HOST_REPORT_NAME_BYTES = 64;     // game name and version, terminator included
inline constexpr size_t HOST_REPORT_FOLDER_BYTES = 512;  // output folder, terminator included

struct HostReportBreadcrumb {
    uint32_t t_ms;  // milliseconds since the first breadcrumb of the process
    char msg[HOST_REPORT_MSG_BYTES];
};

// ---- host_report.cpp --------------------------------------------------------------------
// Sets the game name and version (a null argument keeps the old one; initially "unknown" and
// "dev") and leaves the breadcrumb "host_report: <game> <version>".
void host_report_init(const char* game, const char* version);
// Records a formatted breadcrumb (cut to 191 characters) and echoes it to stderr. Returns 1.
int host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records the fatal message and leaves the breadcrumb "FATAL: <message>".
void host_report_fatal(const char* message);
bool host_report_has_fatal(void);
// A non-empty folder replaces the output folder (initially "."); null or empty changes nothing.
void host_report_set_output_directory(const char* folder);

// Reading the state back, for the crash report writer.
// Breadcrumbs ever written (the ring's write index, never wrapped).
uint32_t host_report_breadcrumb_count(void);
// Copies the last min(count, 160, capacity) breadcrumbs, oldest first; returns how many.
uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity);
// Each copies its text into the caller's buffer, cut to fit and always terminated.
void host_report_get_fatal_message(char* out, size_t size);
void host_report_get_game(char* game, size_t game_size, char* version, size_t version_size);
void host_report_get_output_directory(char* out, size_t size);

// Records `message` as the fatal message, prints "Error: <message>" to stderr and ends the
// process with exit code 1 through exit(), so exit hooks still run.
[[noreturn]] void Die(const char* message);
