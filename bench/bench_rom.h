// The test ROM the runtime benchmarks run: PELLORY_BENCH_ROM, or run_cpu_heavy.sfc (from
// tests/roms/run_cpu_heavy.s) among the test ROMs of the build folder this program lives in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"

// A test ROM assembled into the build folder this program lives in; empty when that folder is
// not known.
inline std::string bench_test_rom_path(const char* name) {
    char exe[1024];
    if (!platform_exe_path(exe, sizeof exe)) return "";
    const std::string path = exe;
    return path.substr(0, path.find_last_of('/')) + "/../tests/roms/" + name;
}

inline std::string bench_rom_path() {
    if (const char* env = platform_env_get("PELLORY_BENCH_ROM"); env && *env) return env;
    return bench_test_rom_path("run_cpu_heavy.sfc");
}

// A file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> bench_read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// The ROM's bytes; empty when it cannot be read.
inline std::vector<uint8_t> bench_rom_load() {
    return bench_read_file(bench_rom_path());
}

// A clock for hosts whose timing the benchmark does not use.
inline uint32_t bench_no_clock(void*) {
    return 0;
}
