// Starting another program and waiting for it: an argument vector handed to the system as is,
// never through a shell, so no argument can change what runs.
#pragma once

#include <string>
#include <vector>

// ---- platform_process.cpp ------------------------------------------------------------------
// Runs argv[0] (a path, not searched in PATH) with `argv` and waits for it to end. Its standard
// output and error go to the file `output_path` when that is not empty (replacing it), else they
// are inherited. Returns the exit status, 128 + the signal when a signal ended it, or -1 when it
// could not be started.
int platform_run_process(const std::vector<std::string>& argv, const std::string& output_path);
// Starts argv[0] like platform_run_process but returns at once: the child's process id, or -1
// when it could not be started. The child must be ended with platform_stop_process.
long platform_start_process(const std::vector<std::string>& argv, const std::string& output_path);
// Asks the child started above to end (SIGTERM), waits up to `grace_ms` for it, then kills it,
// and reaps it. Returns its status as platform_run_process does, or -1 for an unknown id.
int platform_stop_process(long pid, int grace_ms);
