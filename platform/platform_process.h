// Starting another program and waiting for it: an argument vector handed to the system as is,
// never through a shell, so no argument can change what runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- platform_process.cpp ------------------------------------------------------------------
// Runs argv[0] (a path, not searched in PATH) with `argv` and waits for it to end. Its standard
// output and error go to the file `output_path` when that is not empty (replacing it), else they
// are inherited. Returns the exit status, 128 + the signal when a signal ended it, or -1 when it
// could not be started.
int platform_run_process(const std::vector<std::string>& argv, const std::string& output_path);
// Starts a program as platform_run_process does without waiting for it: its process id, or -1
// when it could not be started. Every started child must be waited for or stopped.
int64_t platform_spawn_process(const std::vector<std::string>& argv, const std::string& output_path);
// Waits up to `timeout_ms` (negative: without limit) for a started child to end: its status as
// platform_run_process gives it, -2 while it still runs, -1 for an id that is no child of ours.
int platform_wait_process(int64_t pid, int timeout_ms);
// Asks a started child to end (SIGTERM), waits up to `grace_ms`, then kills it (SIGKILL) and
// waits for it: its status, or -1 for an id that is no child of ours.
int platform_stop_process(int64_t pid, int grace_ms);
