// The post-mortem report last_run_report.json, written in the working directory at the end of
// every run: at a normal exit, after Die, on an abort signal and on a fault. It tells why and
// when the run ended, the machine and breadcrumbs (host/host_report.h), the fault, the emulated
// CPU and a few work-RAM probes, the call stack of compiled functions, the runtime's own
// diagnostic members and every thread of the process. It is written to a temporary name and
// renamed into place; after a crash or a fatal error it is also kept as a crash copy.
//
// On a crash everything here is signal-safe: other threads are listed by id and name without
// their frames (none is stopped to walk its stack), and frames are named by module and offset.
#pragma once

#include <cstdio>

#include "platform/platform_crash.h"

inline constexpr char POST_MORTEM_FILE[] = "last_run_report.json";

// Receives the open report and writes one or more complete members, each followed by a comma.
typedef void (*PostMortemGameSection)(FILE* file);

// ---- post_mortem.cpp ------------------------------------------------------------------------
// Writes the report. `reason` is "atexit", "signal" or "seh" (null: "unknown"); `exception` is
// the fault, or null. Reports from two threads are written one after the other; a report asked
// for while the same thread writes one is skipped. An unwritable report prints
// "[post_mortem] cannot write last_run_report.json: <reason>" and changes nothing.
void vantrel_post_mortem_dump(const char* reason, const PlatformCrashInfo* exception);
// One callback; a later call replaces it, null removes it.
void vantrel_post_mortem_set_game_section(PostMortemGameSection callback);
// Writes the member "threads" (the report's last): one object per thread of the process with
// "tid", "name", "rip", "rsp", "rbp" and "frames". The calling thread's registers come from
// `exception` (or the crash being handled, or its own), its frames (at most 24) from its stack;
// other threads carry zeros and no frames. When the thread list cannot be read: an empty array
// followed by "threads_error": "snapshot_failed".
void dump_all_threads_json(FILE* file, const PlatformCrashInfo* exception);
