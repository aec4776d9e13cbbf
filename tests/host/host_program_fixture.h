// The desktop host's program runs as a child process, as a user starts it: one folder per test
// with a copy of the program in "bin" and a working folder "work", and a headless environment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "test_support.h"
#include "test_wait.h"

namespace host_program {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Which program a case runs: the program itself, the counting test host, or the host with the
// launcher linked in.
enum Program { TEST_HOST, PROGRAM, LAUNCHER_TEST_HOST };

inline const char* program_path(Program program) {
    return program == PROGRAM              ? PELLORY_PROGRAM
           : program == LAUNCHER_TEST_HOST ? PELLORY_LAUNCHER_TEST_HOST
                                           : PELLORY_TEST_HOST;
}

// One test's folder, with a copy of the program in "bin" (so that the program's own folder,
// where it keeps config.ini, keybinds.ini and saves, belongs to this test alone) and a working
// folder "work".
class HostProgram : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("host_program");
        fs::create_directories(m_dir + "/bin");
        fs::create_directories(m_dir + "/work");
    }

    // Copies `program` into `folder` (once) and returns the copy's path.
    std::string install(Program program, const std::string& folder) {
        const std::string to = folder + "/" + fs::path(program_path(program)).filename().string();
        if (!fs::exists(to)) {
            fs::create_directories(folder);
            fs::copy_file(program_path(program), to);
            fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
        }
        return to;
    }

    // Runs the program from `cwd` with this process's environment, made headless, plus `env`
    // ("NAME=value"; a later entry wins).
    RunResult run(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& cwd) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = m_dir + "/output.txt";
        char old_cwd[4096];
        EXPECT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
        EXPECT_TRUE(platform_set_cwd(cwd.c_str())) << cwd;
        RunResult r;
        r.status = platform_run_process_env(argv, environment(env), out);
        platform_set_cwd(old_cwd);
        r.output = pellory_test_read_file(out);
        return r;
    }

    // The same with standard output and standard error kept apart.
    struct SplitResult {
        int status = -1;
        std::string out;
        std::string err;
    };
    SplitResult run_split(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& cwd) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        SplitResult r;
        PlatformChild child;
        if (platform_spawn_reader_with_errors(argv, environment(env), cwd, &child) != 0) {
            ADD_FAILURE() << "cannot start " << exe;
            return r;
        }
        char buffer[4096];
        for (;;) {
            bool from_error = false;
            const int n = platform_child_read_either(&child, buffer, sizeof buffer, PELLORY_TEST_PATIENCE_MS,
                                                     &from_error);
            if (n <= 0) {
                EXPECT_EQ(n, 0) << "the program's output did not end";
                break;
            }
            (from_error ? r.err : r.out).append(buffer, static_cast<size_t>(n));
        }
        platform_child_close_output(&child);
        r.status = platform_wait_process(child.pid, -1);
        return r;
    }

    std::vector<std::string> environment(const std::vector<std::string>& extra) {
        std::vector<std::string> env;
        // The graphics drivers SDL loads keep some of their allocations to the end; the leak
        // check of a whole program run cannot tell them from ours.
        const std::vector<std::string> base = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                               "PELLORY_NO_LAUNCHER=1", "ASAN_OPTIONS=detect_leaks=0"};
        auto overridden = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            for (const std::string& e : base)
                if (e.compare(0, name.size(), name) == 0) return true;
            for (const std::string& e : extra)
                if (e.compare(0, name.size(), name) == 0) return true;
            return false;
        };
        for (const std::string& e : platform_env_list())
            if (!overridden(e) && e.compare(0, 8, "PELLORY_") != 0) env.push_back(e);
        for (const std::string& e : base)
            if (std::find_if(extra.begin(), extra.end(), [&](const std::string& x) {
                    return x.compare(0, e.find('=') + 1, e.substr(0, e.find('=') + 1)) == 0;
                }) == extra.end())
                env.push_back(e);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string m_dir;
};

// The value after `key` on the output's first line holding `prefix`; -1 when absent.
inline double number_after(const std::string& output, const std::string& prefix, const std::string& key) {
    const size_t line = output.find(prefix);
    if (line == std::string::npos) return -1;
    const size_t end = output.find('\n', line);
    const std::string text = output.substr(line, end - line);
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + key.size());
}

inline bool has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

inline std::string rom(const char* name) {
    return pellory_test_rom_path(name);
}

// The folder a program that names no game keeps the saves of the test ROM `name` in while the
// shared "saves" is another ROM's: "saves/" and the first 16 digits of the ROM's SHA-256.
inline std::string own_save_folder(const char* name) {
    const std::string bytes = pellory_test_read_file(rom(name));
    uint8_t digest[32];
    sha256_compute(bytes.data(), bytes.size(), digest);
    char hex[17];
    for (int i = 0; i < 8; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string("saves/") + hex;
}

}  // namespace host_program
