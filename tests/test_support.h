// Locating the data the suites read: the shared single-step vectors and test ROMs, and the
// ROMs assembled from tests/roms at build time.
#pragma once

#include <string>

// The folder `sub` of the shared test data, or the folder named by the environment variable
// `env_override` when that is set. Empty when the folder does not exist.
std::string pellory_test_data_dir(const char* sub, const char* env_override);

// Full path of a ROM assembled from tests/roms/<name>.s.
std::string pellory_test_rom_path(const char* name);

// A fresh empty folder for one test, removed by the caller's fixture or left under /tmp.
std::string pellory_test_temp_dir(const char* tag);

// Whole file as bytes; empty when it cannot be read.
std::string pellory_test_read_file(const std::string& path);
