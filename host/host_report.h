// Crash-report state kept by the host: the game's name and version and the folder that crash
// files go to. The breadcrumb ring, the fatal message and Die belong to the core
// (runtime/rtl_services.h), which records them while it runs. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rtl_services.h"

inline constexpr size_t HOST_REPORT_NAME_BYTES = 64;     // game name and version, terminator included
inline constexpr size_t HOST_REPORT_FOLDER_BYTES = 512;  // output folder, terminator included

// ---- host_report.cpp --------------------------------------------------------------------
// Sets the game name and version (a null argument keeps the old one; initially "unknown" and
// "dev") and leaves the breadcrumb "host_report: <game> <version>".
void host_report_init(const char* game, const char* version);
// A non-empty folder replaces the output folder (initially "."); null or empty changes nothing.
void host_report_set_output_directory(const char* folder);

// Reading the state back, for the crash report writer. Each copies its text into the caller's
// buffer, cut to fit and always terminated.
void host_report_get_game(char* game, size_t game_size, char* version, size_t version_size);
void host_report_get_output_directory(char* out, size_t size);
