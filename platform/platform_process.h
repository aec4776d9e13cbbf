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
