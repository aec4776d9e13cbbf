// The executable's own path, name and folder, absolute paths, and moving the working directory
// beside the executable so settings and saves live there. All return true on success; output
// buffers are terminated on success, and a result that would not fit is a failure, never cut.
#pragma once

#include <cstddef>

// ---- host_paths.cpp ---------------------------------------------------------------------
// Absolute form of `path` (at most 1,023 characters).
bool pellory_abspath(const char* path, char* out, size_t size);
// Full path of the running executable.
bool pellory_exe_path(char* out, size_t size);
// The executable's file name without a trailing ".exe" (any letter case).
bool pellory_exe_basename(char* out, size_t size);
// The executable's folder with its trailing separator, followed by `name`.
bool pellory_exe_dir_path(const char* name, char* out, size_t size);
// Makes the executable's folder the working directory when files can be created there.
bool pellory_anchor_to_exe_dir(void);

// ---- host_paths.cpp: the same rules over a given module path or folder --------------------
bool pellory_basename_of(const char* module_path, char* out, size_t size);
bool pellory_dir_path_of(const char* module_path, const char* name, char* out, size_t size);
// `folder` ends with its separator, as pellory_exe_dir_path("") gives it.
bool pellory_anchor_to_dir(const char* folder);
