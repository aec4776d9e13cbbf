// Guards the deferred rebuild, the relaunch and the start-up wiring against: a value in the
// script (a path with quotes, "$(...)", backticks, '%' or a newline) that splits, expands or runs;
// a script that builds before its parent is gone, or waits for ever on a stranger that took its
// parent's id; the toolchain's environment leaking into the rebuilt game; future-dated sources
// left alone on a first build (or build outputs touched); a failed configure or build that
// starts the old game or leaves no trace; rom.cfg written for an empty ROM; the hand-off's
// variable set in this process instead of the child's; the descriptor filled without a project
// root, or the setup opening at every start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/codegen_host.h"
#include "launcher/launcher_model.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "shell/host_paths.h"
#include "shell/rom_resolve.h"
#include "test_support.h"
#include "test_wait.h"

namespace fs = std::filesystem;
using namespace codegen_host;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is on disk and
// the file is no longer open for writing when the mode changes or a caller runs it. An existing
// file is replaced. Folders are not created, so callers make them first.
void write_file(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// NUL-separated fields of each record, records ended by '\1'.
std::vector<std::vector<std::string>> records(const std::string& path) {
    // Each writer ends each field with NUL, so `field` is empty when '\1' arrives: "a\0b\0\1"
    // gives {{"a","b"}}. Text after the last '\1' is dropped, and a file without one gives no
    // records. These separators let a field hold spaces, quotes and newlines, which the paths
    // under test do.
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    std::string field;
    for (const char c : pellory_test_read_file(path)) {
        if (c == '\0') {
            current.push_back(field);
            field.clear();
        } else if (c == '\1') {
            out.push_back(current);
            current.clear();
        } else {
            field += c;
        }
    }
    return out;
}

// Negative for a time in the future: a file just given to set_future reads about -86400. It uses
// the file clock for both ends, so the difference needs no conversion between clocks.
int64_t file_age_seconds(const std::string& path) {
    const auto t = fs::last_write_time(path);
    return std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - t).count();
}

void set_future(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(24));
}

// Waits up to `seconds` for the file to hold `text`.
bool wait_for_text(const std::string& path, const std::string& text, int seconds) {
    // Ten looks a second, each followed by a 100 ms sleep, so 300 seconds means up to 3000 reads.
    // Text that is already there returns at once.
    for (int i = 0; i < seconds * 10; i++) {
        if (pellory_test_read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- quoting ------------------------------------------------------------------------------------

TEST(CodegenRebuildQuoting, EveryValueStaysOneWordAsItWas) {
    const std::string dir = pellory_test_temp_dir("quote");
    // Each entry is aimed at one shell rule: word splitting, globbing, substitution, an inner
    // quote, or nothing at all for "". The value reaches printf as an argument of '%s' and not as
    // the format, so "100% %s" and "-n" test the quoting and not printf itself.
    const char* values[] = {
        "",        "plain",       "it's",      "''", "a b  c",     "$(touch pwned)", "`touch pwned`",
        "100% %s", "back\\slash", "new\nline", "*",  "\"double\"", "tab\there",      "-n"};
    for (const char* value : values) {
        // No newline is added after the value, so the captured output can be compared byte for
        // byte. A value that broke out of its quotes would change the output or make the shell
        // fail.
        write_file(dir + "/q.sh", "v=" + shell_quote(value) + "\nprintf '%s' \"$v\"\n");
        ASSERT_EQ(platform_run_process({"/bin/sh", dir + "/q.sh"}, dir + "/out"), 0) << value;
        EXPECT_EQ(pellory_test_read_file(dir + "/out"), value);
    }
    // A substitution that ran would create the file in the shell's current folder, so both the
    // script's folder and this test's own are looked at.
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// ---- the script with stand-in tools ----------------------------------------------------------------

class CodegenRebuildScript : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("rebuild");
        m_tools = m_dir + "/tools";
        m_root = m_dir + "/root it's $(touch pwned) `touch pwned` 100% *\nline";
        m_build = m_root + "/build dir";
        fs::create_directories(m_tools + "/pack");
        fs::create_directories(m_root + "/src");
        fs::create_directories(m_build);
        // cmake records its arguments, working folder and the two environment variables; it fails
        // a step when the file fail-<step> is there.
        write_file(m_tools + "/cmake",
                   "#!/bin/sh\n"
                   "case \"$1\" in --build) step=build ;; *) step=configure ;; esac\n"
                   "{ printf '%s\\0' \"$@\" \"cwd=$(pwd)\" \"tool=${PELLORY_TEST_TOOL-}\" "
                   "\"pack=${PELLORY_TEST_PACKENV-}\"; printf '\\001'; } >>" +
                       m_tools +
                       "/cmake.rec\n"
                       "if [ -e " +
                       m_tools + "/fail-$step ]; then echo \"error: $step broke\"; exit 1; fi\n",
                   true);
        // The value reaches cmake only if the rebuild script reads this file from the pack folder.
        // The game's record must then show it empty, which tells the toolchain's environment from
        // the game's.
        write_file(m_tools + "/pack/env.sh",
                   "PELLORY_TEST_PACKENV=from-env-sh\nexport PELLORY_TEST_PACKENV\n");
        m_exe = m_build + "/game";
        write_file(m_exe,
                   "#!/bin/sh\n"
                   "{ printf '%s\\0' \"$@\" \"cwd=$(pwd)\" \"tool=${PELLORY_TEST_TOOL-}\" "
                   "\"pack=${PELLORY_TEST_PACKENV-}\"; printf '\\001'; } >>" +
                       m_tools + "/exe.rec\n",
                   true);
        // One future-dated file on each side of the line: a source, which a first build must
        // touch, and a build output, which it must leave.
        write_file(m_root + "/src/future.c", "int x;\n");
        write_file(m_build + "/future.o", "");
        set_future(m_root + "/src/future.c");
        set_future(m_build + "/future.o");
    }
    void TearDown() override {
        // Needed when an assertion ends a test early; otherwise the sleeper would live on for up
        // to 1000 seconds.
        if (m_sleeper > 0) platform_stop_process(m_sleeper, 0);
    }
    // The parent's id and start time come from the caller, so a test can name a living parent, one
    // that is gone, or an id whose start time does not match.
    RebuildScript script(int64_t parent_pid, uint64_t parent_start) const {
        RebuildScript s;
        s.parent_pid = parent_pid;
        s.parent_start = parent_start;
        s.cmake = m_tools + "/cmake";
        s.build_dir = m_build;
        s.exe = m_exe;
        s.root = m_root;
        s.target = "game target";
        s.display = "Game 100% \"it's\"";
        s.pack = m_tools + "/pack";
        // The toolchain environment is this process's own plus one variable, whose value holds a
        // quote and a substitution. cmake must see that variable unchanged and the game must not
        // see it.
        s.tool_env = platform_env_list();
        s.tool_env.push_back("PELLORY_TEST_TOOL=tool's $(value)");
        return s;
    }
    // Writes the script and starts it; its output goes to the log.
    int64_t start(const RebuildScript& s) {
        // The script is passed to sh by its path, and that path holds a newline and quotes, so
        // starting it is part of the test too.
        const std::string path = m_build + "/vantrel_deferred_rebuild.sh";
        write_file(path, rebuild_script_text(s), true);
        return platform_spawn_process({"/bin/sh", path}, m_build + "/pellory_rebuild.log");
    }
    // A process that has ended and was waited for: its id names nothing any more.
    std::pair<int64_t, uint64_t> gone_parent() {
        // The start time has to be read before the wait, because an ended child keeps its id until
        // it is waited for. One is added so that the pair does not match even the child that had
        // the id.
        const int64_t pid = platform_spawn_process({"/bin/true"}, "");
        uint64_t start_time = 0;
        platform_process_start_time(pid, &start_time);
        platform_wait_process(pid, -1);
        return {pid, start_time + 1};
    }
    int64_t sleeper() {
        m_sleeper = platform_spawn_process({"/bin/sleep", "1000"}, "");
        return m_sleeper;
    }

    std::string m_dir, m_tools, m_root, m_build, m_exe;
    // -1 means there is nothing for TearDown to stop. A test that stops the sleeper itself must
    // set it back.
    int64_t m_sleeper = -1;
};

TEST_F(CodegenRebuildScript, WaitsForItsParentThenConfiguresBuildsAndStartsTheGame) {
    // Taken before the script starts and from the same clock as the file times, so the length of
    // the run can bound the age of a touched file.
    const auto began = fs::file_time_type::clock::now();
    const int64_t parent = sleeper();
    uint64_t parent_start = 0;
    ASSERT_TRUE(platform_process_start_time(parent, &parent_start));
    const int64_t pid = start(script(parent, parent_start));
    ASSERT_GT(pid, 0);
    // While the parent lives, nothing is built.
    EXPECT_EQ(platform_wait_process(pid, 2500), -2);
    // A wait result of -2 means the process still runs after 2500 ms. The missing record shows
    // that the script has not even configured in that time.
    EXPECT_FALSE(fs::exists(m_tools + "/cmake.rec"));
    platform_stop_process(parent, 0);
    // Stopping the parent is what lets the script go on. The id is then forgotten, so that
    // TearDown does not signal a process that may have taken it since.
    m_sleeper = -1;
    ASSERT_EQ(platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS), 0)
        << pellory_test_read_file(m_build + "/pellory_rebuild.log");

    // The shell's $(pwd) strips trailing newlines only, so the newline inside m_root survives and
    // the folder can be compared whole.
    const std::string cwd = "cwd=" + m_root;
    const std::string tool = "tool=tool's $(value)";
    const std::string pack = "pack=from-env-sh";
    // There is no CMakeCache.txt, so two calls are due: configure, then build. The target "game
    // target" must arrive as one argument, and both calls run in the project root with the
    // toolchain's variables.
    const std::vector<std::vector<std::string>> want_cmake = {
        {"-S", m_root, "-B", m_build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", cwd, tool, pack},
        {"--build", m_build, "--parallel", "--target", "game target", cwd, tool, pack},
    };
    EXPECT_EQ(records(m_tools + "/cmake.rec"), want_cmake);
    // The game starts with this program's environment, not the toolchain's.
    const std::vector<std::vector<std::string>> want_exe = {{"--launcher", cwd, "tool=", "pack="}};
    EXPECT_EQ(records(m_tools + "/exe.rec"), want_exe);

    // Touched in this run: no older than the run, and no longer in the future.
    const int64_t run_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - began).count();
    // For a run of 4 seconds the age must lie between -5 and 9. The 5 seconds allow for rounding
    // of file times, and a source that was not touched would read about -86400.
    EXPECT_LE(file_age_seconds(m_root + "/src/future.c"), run_seconds + 5);
    EXPECT_GE(file_age_seconds(m_root + "/src/future.c"), -5);
    EXPECT_LT(file_age_seconds(m_build + "/future.o"), -3600) << "the build folder is left alone";
    EXPECT_FALSE(fs::exists(m_build + "/pellory_rebuild.now"));
    EXPECT_FALSE(fs::exists(m_build + "/pellory_rebuild.status"));
    // Commands hidden in the root's name or in the variable's value would leave this file in
    // whichever folder the shell was in at the time, so each candidate is checked.
    for (const std::string& folder : {m_root, m_build, m_tools, std::string(".")})
        EXPECT_FALSE(fs::exists(folder + "/pwned")) << folder;
    const std::string log = pellory_test_read_file(m_build + "/pellory_rebuild.log");
    EXPECT_NE(log.find("Waiting for Game 100% \"it's\" to exit..."), std::string::npos) << log;
    EXPECT_NE(log.find("Building..."), std::string::npos) << log;
}

TEST_F(CodegenRebuildScript, AParentIdTakenByAnotherProgramIsNotWaitedFor) {
    const int64_t stranger = sleeper();
    uint64_t start_time = 0;
    ASSERT_TRUE(platform_process_start_time(stranger, &start_time));
    // The id is alive but the start time is one off, so the pair names a process that no longer
    // exists. A script that looked at the id alone would wait for the sleeper and run past the
    // patience limit.
    const int64_t pid = start(script(stranger, start_time + 1));
    ASSERT_EQ(platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS), 0)
        << pellory_test_read_file(m_build + "/pellory_rebuild.log");
    // A timeout of 0 only asks for the state. The script must neither wait for the stranger nor
    // end it.
    EXPECT_EQ(platform_wait_process(stranger, 0), -2) << "the stranger still runs";
    EXPECT_EQ(records(m_tools + "/exe.rec").size(), 1u);
}

TEST_F(CodegenRebuildScript, StepsFailOrAreSkippedAsTheBuildFolderSays) {
    // The cache file decides whether this is a first build. Without it the sources are touched and
    // cmake runs twice; with it there is one build call and the dates stay. A failed configure
    // also counts one call, since the build is not reached, yet the source is touched, so touching
    // comes before configuring.
    struct Case {
        const char* name;
        const char* fail;  // the step the stand-in cmake fails, or null
        bool cache;        // CMakeCache.txt is there already
        size_t cmake_calls;
        const char* status;  // the status file's step line, or null for none
        bool started;
        bool future_touched;
    } const cases[] = {
        {"first build", nullptr, false, 2, nullptr, true, true},
        {"later build", nullptr, true, 1, nullptr, true, false},
        {"configure fails", "configure", false, 1, "step=configure\n", false, true},
        {"build fails", "build", true, 1, "step=build\n", false, false},
    };
    for (const Case& c : cases) {
        fs::remove(m_tools + "/cmake.rec");
        fs::remove(m_tools + "/exe.rec");
        fs::remove(m_tools + "/fail-configure");
        fs::remove(m_tools + "/fail-build");
        fs::remove(m_build + "/CMakeCache.txt");
        set_future(m_root + "/src/future.c");
        if (c.fail) write_file(m_tools + "/fail-" + c.fail, "");
        if (c.cache) write_file(m_build + "/CMakeCache.txt", "");
        // A status left by an earlier run goes away with the new run.
        write_file(m_build + "/pellory_rebuild.status", "step=stale\n");
        const auto [pid, start_time] = gone_parent();
        const int64_t script_pid = start(script(pid, start_time));
        // The parent is already gone, so the script goes straight to its steps. It ends with 1
        // when a step fails and with 0 when the game was started.
        ASSERT_EQ(platform_wait_process(script_pid, PELLORY_TEST_PATIENCE_MS), c.fail ? 1 : 0) << c.name;
        EXPECT_EQ(records(m_tools + "/cmake.rec").size(), c.cmake_calls) << c.name;
        EXPECT_EQ(records(m_tools + "/exe.rec").size(), c.started ? 1u : 0u) << c.name;
        if (c.status) {
            // m_build contains a newline, so the log path runs over two lines here. Comparing the
            // whole file catches both a changed path and an extra line.
            EXPECT_EQ(pellory_test_read_file(m_build + "/pellory_rebuild.status"),
                      std::string(c.status) + "log=" + m_build + "/pellory_rebuild.log\n")
                << c.name;
            EXPECT_NE(pellory_test_read_file(m_build + "/pellory_rebuild.log")
                          .find("error: " + std::string(c.fail) + " broke"),
                      std::string::npos)
                << c.name;
        } else {
            EXPECT_FALSE(fs::exists(m_build + "/pellory_rebuild.status")) << c.name;
        }
        // The limit of -3600 lies well between an untouched file, at about -86400, and a touched
        // one, near 0, so a slow run does not change the answer.
        EXPECT_EQ(file_age_seconds(m_root + "/src/future.c") > -3600, c.future_touched) << c.name;
    }
}

// ---- host_rebuild_game -----------------------------------------------------------------------------

struct Report {
    float fraction;
    std::string text;
};
// Filled by the plain callback below, which ignores its user pointer. The list outlives a test, so
// SetUp and the tests clear it before they count entries.
std::vector<Report> s_reports;
void record(void*, float fraction, const char* text) {
    // A null text becomes "", since building a std::string from a null pointer is undefined.
    s_reports.push_back({fraction, text ? text : ""});
}

class CodegenRebuildHost : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("rebuild host");
        // Null takes the variable out of the environment. Otherwise the settings of the machine
        // that runs the test could choose the toolchain, the data folder or the project root.
        for (const char* name :
             {"TAVRIK_TOOLCHAIN_CACHE", "TAVRIK_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME",
              "TAVRIK_TOOLCHAIN_DIR", "PYTHON", "PELLORY_PROJECT_ROOT", "PELLORY_BUILD_DIR",
              "PELLORY_FORCE_SETUP", "PELLORY_SETUP_HANDOFF"})
            m_env.push_back(std::make_unique<PelloryScopedEnv>(name, nullptr));
        m_env.push_back(std::make_unique<PelloryScopedEnv>("PELLORY_NO_HANDOFF", "1"));
        write_file(m_dir + "/cmake", "#!/bin/sh\nexit 0\n", true);
        m_env.push_back(std::make_unique<PelloryScopedEnv>("CMAKE", (m_dir + "/cmake").c_str()));
        load_config(nullptr);
        take_generate_settings(nullptr);
        s_reports.clear();
    }
    void TearDown() override {
        // The host keeps its state in globals, which would carry a wired project, a build folder
        // or the notice callback into the next test.
        load_config(nullptr);
        g_ready = 0;
        g_build_dir[0] = 0;
        g_relaunch_is_helper = 0;
        set_status_notice(nullptr);
        pellory_rom_cache_use_path(nullptr);
        m_env.clear();
    }
    int rebuild(std::string* out, std::string* error) {
        // Both buffers start as "stale", so a path or message that the call failed to write shows
        // up in the comparison instead of passing as an empty string.
        char o[kPathCapacity] = "stale";
        char e[256] = "stale";
        const int ok = host_rebuild_game("ignored.sfc", o, sizeof o, e, sizeof e, record, nullptr);
        *out = o;
        *error = e;
        return ok;
    }
    std::string m_dir;
    std::vector<std::unique_ptr<PelloryScopedEnv>> m_env;
};

TEST_F(CodegenRebuildHost, WritesTheScriptOrSaysWhyNot) {
    // "not wired" has a usable build folder, so g_ready alone refuses it. The two write failures
    // carry the system's own text: a missing folder gives ENOENT, and a path through a plain file
    // gives ENOTDIR. The missing folder is therefore not created on the way.
    struct Case {
        const char* name;
        int ready;
        const char* build;  // below the test folder; null: none
        const char* error;  // null: success
    } const cases[] = {
        {"not wired", 0, "build", "Project tree is not available."},
        {"no build folder", 1, nullptr, "Project tree is not available."},
        {"build folder missing", 1, "absent", "Failed to write rebuild helper: No such file or directory"},
        {"build folder is a file", 1, "afile/build", "Failed to write rebuild helper: Not a directory"},
        {"written", 1, "build", nullptr},
    };
    fs::create_directories(m_dir + "/build");
    write_file(m_dir + "/afile", "");
    for (const Case& c : cases) {
        s_reports.clear();
        g_ready = c.ready;
        std::snprintf(g_build_dir, sizeof g_build_dir, "%s", c.build ? (m_dir + "/" + c.build).c_str() : "");
        // Set to 1 beforehand, so a failing call has to clear it. Left at 1, it would make a later
        // relaunch treat its path as the rebuild script.
        g_relaunch_is_helper = 1;
        std::string out, error;
        const int ok = rebuild(&out, &error);
        EXPECT_EQ(ok, c.error ? 0 : 1) << c.name;
        EXPECT_EQ(g_relaunch_is_helper, c.error ? 0 : 1) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
            continue;
        }
        const std::string path = m_dir + "/build/vantrel_deferred_rebuild.sh";
        EXPECT_EQ(out, path);
        EXPECT_STREQ(g_helper_path, path.c_str());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask includes the setuid, setgid and sticky bits, so the mode must be read, write
        // and run for the owner and nothing else.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        uint64_t own_start = 0;
        ASSERT_TRUE(platform_process_start_time(platform_process_id(), &own_start));
        const std::string text = pellory_test_read_file(path);
        // host_rebuild_game runs in this process, so this is the parent that the script must wait
        // for. The closing quote and newline belong to the search: without them, id 12 would also
        // be found in 123.
        EXPECT_NE(text.find("parent_pid='" + std::to_string(platform_process_id()) + "'\n"),
                  std::string::npos);
        EXPECT_NE(text.find("parent_start='" + std::to_string(own_start) + "'\n"), std::string::npos);
        EXPECT_NE(text.find("cmake='" + m_dir + "/cmake'\n"), std::string::npos);
        ASSERT_EQ(s_reports.size(), 2u);
        EXPECT_EQ(s_reports[0].fraction, 0.40f);
        EXPECT_EQ(s_reports[0].text, "Scheduling rebuild after exit\xE2\x80\xA6");
        EXPECT_EQ(s_reports[1].fraction, 1.0f);
    }
}

// ---- relaunch and hand-off starts -------------------------------------------------------------------

// A program that records its arguments, working folder and hand-off variable, and prints a line.
std::string recorder(const std::string& record) {
    // The echoed line shows where standard output went, apart from the record. ${NAME-unset} gives
    // "unset" only if the variable does not exist, so an empty one can be told apart. The record
    // path is put in single quotes and must not contain one.
    return "#!/bin/sh\necho recorder-ran\n{ printf '%s\\0' \"$@\" \"cwd=$(pwd)\" "
           "\"handoff=${PELLORY_SETUP_HANDOFF-unset}\"; printf '\\001'; } >>'" +
           record + "'\n";
}

TEST_F(CodegenRebuildHost, RelaunchStartsTheScriptOrTheProgramAndKeepsTheRom) {
    // The rom.cfg column shows the order of the steps. Without a path nothing is written, but with
    // a missing program the new ROM is already stored when the start fails. An empty ROM keeps the
    // old line. The script case expects no "--launcher", as that argument is for the program.
    struct Case {
        const char* name;
        const char* path;  // "script", "program", "missing" or ""
        const char* rom;
        int code;
        const char* rom_cfg;            // rom.cfg afterwards
        std::vector<std::string> want;  // the record's fields
        bool logged;                    // the output went to the rebuild log
    } const cases[] = {
        {"no path", "", "new.sfc", 1, "old.sfc\n", {}, false},
        {"program, empty ROM", "program", "", 0, "old.sfc\n", {"--launcher"}, false},
        {"program with a ROM",
         "program",
         "/roms/new game.sfc",
         0,
         "/roms/new game.sfc\n",
         {"--launcher"},
         false},
        {"rebuild script", "script", "", 0, "old.sfc\n", {}, true},
        {"program missing", "missing", "x.sfc", 1, "x.sfc\n", {}, false},
    };
    const std::string root = m_dir + "/the root";
    fs::create_directories(root);
    fs::create_directories(m_dir + "/build");
    std::snprintf(g_project_root, sizeof g_project_root, "%s", root.c_str());
    std::snprintf(g_build_dir, sizeof g_build_dir, "%s", (m_dir + "/build").c_str());
    const std::string record = m_dir + "/record";
    write_file(m_dir + "/program", recorder(record), true);
    write_file(m_dir + "/script.sh", recorder(record));  // run by sh: needs no mode
    // Sends the ROM cache to a file in the test folder, which each case below sets back to
    // "old.sfc".
    pellory_rom_cache_use_path((m_dir + "/rom.cfg").c_str());
    for (const Case& c : cases) {
        write_file(m_dir + "/rom.cfg", "old.sfc\n");
        // The old line shows that the log is appended to: after the script case it must read
        // "earlier" and then "recorder-ran". For the program the log stays as it was.
        write_file(m_dir + "/build/pellory_rebuild.log", "earlier\n");
        fs::remove(record);
        std::string path = *c.path ? m_dir + "/" + c.path : "";
        if (std::strcmp(c.path, "script") == 0) path = m_dir + "/script.sh";
        // The flag, not the file's name, selects the script's way of starting: through sh, with
        // its output in the log.
        g_relaunch_is_helper = std::strcmp(c.path, "script") == 0 ? 1 : 0;
        int64_t pid = -1;
        EXPECT_EQ(relaunch_start(path.c_str(), c.rom, &pid), c.code) << c.name;
        EXPECT_EQ(pellory_test_read_file(m_dir + "/rom.cfg"), c.rom_cfg) << c.name;
        if (c.code != 0) {
            // A failed start must leave the caller's id alone, so that nobody waits for or stops a
            // process that was never started.
            EXPECT_EQ(pid, -1) << c.name;
            continue;
        }
        ASSERT_EQ(platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS), 0) << c.name;
        std::vector<std::string> want = c.want;
        want.push_back("cwd=" + root);
        want.push_back("handoff=unset");
        EXPECT_EQ(records(record), std::vector<std::vector<std::string>>{want}) << c.name;
        const std::string log = pellory_test_read_file(m_dir + "/build/pellory_rebuild.log");
        EXPECT_EQ(log, c.logged ? "earlier\nrecorder-ran\n" : "earlier\n") << c.name;
    }
}

TEST_F(CodegenRebuildHost, HandOffSetsItsVariableInTheChildAlone) {
    const std::string record = m_dir + "/record";
    std::snprintf(g_exe_path, sizeof g_exe_path, "%s", (m_dir + "/game").c_str());
    std::snprintf(g_project_root, sizeof g_project_root, "%s", m_dir.c_str());
    int error = 0;
    // The game file does not exist yet, so the failure to start must come back to the caller as
    // ENOENT. The same path is then filled and tried again.
    EXPECT_EQ(handoff_start(&error), -1);
    EXPECT_EQ(error, ENOENT);
    write_file(m_dir + "/game", recorder(record), true);
    const int64_t pid = handoff_start(&error);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS), 0);
    const std::vector<std::vector<std::string>> want = {{"--launcher", "cwd=" + m_dir, "handoff=1"}};
    EXPECT_EQ(records(record), want);
    // The child saw "1", yet the variable is still absent here. Set in this process, it would be
    // inherited by whatever it starts later.
    EXPECT_EQ(platform_env_get("PELLORY_SETUP_HANDOFF"), nullptr);
}

// ---- apply ----------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> s_notices;
// Copies both strings, so the tests can compare them after the callback has returned.
void notice(const char* title, const char* text) {
    s_notices.emplace_back(title, text);
}

class CodegenApply : public CodegenRebuildHost {
   protected:
    void SetUp() override {
        // The base set-up must come first: it removes PELLORY_PROJECT_ROOT, which is set again
        // below once the tree is there. The two files written in between let m_root pass as a
        // project root.
        CodegenRebuildHost::SetUp();
        m_root = m_dir + "/project";
        fs::create_directories(m_root + "/pellory");
        fs::create_directories(m_root + "/vantrel");
        write_file(m_root + "/pellory/pellory_cli.py", "");
        write_file(m_root + "/vantrel/bank00.cfg", "");
        m_env.push_back(std::make_unique<PelloryScopedEnv>("PELLORY_PROJECT_ROOT", m_root.c_str()));
        m_config = CodegenHostConfig{};
        m_config.display_name = "Test Game";
        m_config.cmake_target = "game";
        m_config.exe_name = "game";
        s_notices.clear();
        set_status_notice(notice);
    }
    std::string m_root;
    CodegenHostConfig m_config;
};

TEST_F(CodegenApply, FillsTheDescriptorOnlyForAProjectRoot) {
    LauncherSystemDescriptor d{};
    CodegenHostConfig unnamed = m_config;
    unnamed.exe_name = "";
    // An empty program name and a null descriptor are both turned away quietly, and the descriptor
    // keeps its zeros.
    pellory_codegen_host_apply(&d, &unnamed);
    pellory_codegen_host_apply(nullptr, &m_config);
    EXPECT_EQ(d.setup_offered, 0);

    {
        // Lives in its own block, so the valid root is back in force for the call after it. m_dir
        // lacks the marker files at its top level and is refused.
        PelloryScopedEnv elsewhere("PELLORY_PROJECT_ROOT", m_dir.c_str());
        pellory_codegen_host_apply(&d, &m_config);
        EXPECT_EQ(d.setup_offered, 0);
        EXPECT_EQ(d.generate_step, 0);
        EXPECT_EQ(g_ready, 0);
    }

    pellory_codegen_host_apply(&d, &m_config);
    EXPECT_EQ(g_ready, 1);
    EXPECT_EQ(d.setup_offered, 1);
    EXPECT_EQ(d.toolchain_step, 1);
    EXPECT_EQ(d.generate_step, 1);
    EXPECT_EQ(d.prepare_disc_progress, host_prepare_generate);
    EXPECT_EQ(d.rebuild, host_rebuild_game);
    EXPECT_EQ(d.rebuild_after_prepare, 1);
    EXPECT_EQ(d.relaunch_after_build, 1);
    EXPECT_STREQ(d.generate_button, "Generate & rebuild\xE2\x80\xA6");
    EXPECT_EQ(std::string(d.build_complete_text).find("Windows"), std::string::npos);
    EXPECT_STREQ(g_build_dir, (m_root + "/build").c_str());
    EXPECT_STREQ(g_exe_path, (m_root + "/build/game").c_str());
    EXPECT_STREQ(g_cli_path, (m_root + "/pellory/pellory_cli.py").c_str());
    EXPECT_STREQ(g_display, "Test Game");
}

TEST_F(CodegenApply, BuildFolderFromTheVariableOrNone) {
    char cwd[4096];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    // The 1200-character name does not fit, and the result is an empty build folder, not a
    // shortened path that could name another place. Setup is then still offered, but for
    // generating only: no rebuild, no relaunch, and a different button text.
    struct Case {
        const char* name;
        std::string variable;  // PELLORY_BUILD_DIR
        std::string build;     // g_build_dir afterwards
        bool rebuild;
    } const cases[] = {
        {"absolute", m_dir + "/out", m_dir + "/out", true},
        {"relative to the working folder", "rel/b", std::string(cwd) + "/rel/b", true},
        {"too long", m_dir + "/" + std::string(1200, 'b'), "", false},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv build("PELLORY_BUILD_DIR", c.variable.c_str());
        LauncherSystemDescriptor d{};
        pellory_codegen_host_apply(&d, &m_config);
        EXPECT_EQ(g_build_dir, c.build) << c.name;
        EXPECT_EQ(d.rebuild != nullptr, c.rebuild) << c.name;
        EXPECT_EQ(d.relaunch_after_build, c.rebuild ? 1 : 0) << c.name;
        EXPECT_STREQ(d.generate_button,
                     c.rebuild ? "Generate & rebuild\xE2\x80\xA6" : "Generate sources\xE2\x80\xA6")
            << c.name;
        EXPECT_EQ(d.setup_offered, 1) << c.name;
    }
}

TEST_F(CodegenApply, SetupOpensOnlyWhenThereIsSomethingToSetUp) {
    // What counts is whether src/gen/dispatch_v2.c exists. The force variable can open the setup
    // although the file is there, but its value "0" means not forced.
    struct Case {
        const char* name;
        bool sources;
        const char* force;
        int want;
    } const cases[] = {
        {"sources missing", false, nullptr, 1},
        {"sources there", true, nullptr, 0},
        {"forced", true, "1", 1},
        {"force 0", true, "0", 0},
    };
    for (const Case& c : cases) {
        // Removes the marker left by the case before; a folder that is not there is no error.
        fs::remove_all(m_root + "/src");
        if (c.sources) {
            fs::create_directories(m_root + "/src/gen");
            write_file(m_root + "/src/gen/dispatch_v2.c", "");
        }
        PelloryScopedEnv force("PELLORY_FORCE_SETUP", c.force);
        LauncherSystemDescriptor d{};
        pellory_codegen_host_apply(&d, &m_config);
        EXPECT_EQ(d.setup_required, c.want) << c.name;
        EXPECT_EQ(d.setup_requires_build, c.want) << c.name;
    }
}

TEST_F(CodegenApply, AFailedRebuildIsReportedAtTheNextStartOnce) {
    fs::create_directories(m_root + "/build");
    write_file(m_root + "/build/pellory_rebuild.status",
               "step=build\nlog=" + m_root + "/build/pellory_rebuild.log\n");
    // A rebuilt game is there too; the switch keeps this test process from handing off to it.
    write_file(m_root + "/build/game", "", true);
    LauncherSystemDescriptor d{};
    pellory_codegen_host_apply(&d, &m_config);
    ASSERT_EQ(s_notices.size(), 1u);
    EXPECT_EQ(s_notices[0].first, "Test Game");
    // The step name and the log path both come from the status file, and the game's name from the
    // configuration.
    EXPECT_EQ(s_notices[0].second, "The last rebuild of Test Game failed at its build step.\nLog: " + m_root +
                                       "/build/pellory_rebuild.log");
    // Reading the status also deletes it, which is why the second call below adds no notice.
    EXPECT_FALSE(fs::exists(m_root + "/build/pellory_rebuild.status"));
    pellory_codegen_host_apply(&d, &m_config);
    EXPECT_EQ(s_notices.size(), 1u);
}

TEST_F(CodegenApply, AutowireUsesTheProgramsOwnName) {
    pellory_codegen_host_autowire(nullptr, "X");
    EXPECT_EQ(g_ready, 0);
    char name[256];
    ASSERT_TRUE(pellory_exe_basename(name, sizeof name));
    LauncherSystemDescriptor d{};
    std::string title = "Autowired";
    pellory_codegen_host_autowire(&d, title.c_str());
    // Overwrites the caller's string after the call. The name checked below must still be
    // "Autowired", so the host has to keep a copy and not the pointer.
    title = "changed afterwards";
    EXPECT_EQ(d.setup_offered, 1);
    EXPECT_STREQ(g_cmake_target, name);
    EXPECT_STREQ(g_exe_name, name);
    EXPECT_STREQ(g_exe_path, (m_root + "/build/" + name).c_str());
    EXPECT_STREQ(g_display, "Autowired");
    EXPECT_EQ(g_cfg_roots, 1);
}

// ---- end to end, with the machine's cmake, Ninja and compiler ------------------------------------------

// Runs in a child process: wires the host to the project root, runs the generator, writes the
// script, starts it and ends, as the launcher and the host do after a setup.
using CodegenRebuildChild = ::testing::Test;
// Each way to fail has its own exit code: 2 nothing wired, 4 generator failed, 5 phase not
// reported, 3 script not written. Otherwise the code is that of relaunch_start, where 0 means the
// script was started.
PELLORY_TEST_CHILD_F(CodegenRebuildChild, ProcessBody, "PELLORY_REBUILD_CHILD") {
    static CodegenHostConfig config{};
    config.display_name = "Fixture";
    config.cmake_target = "game";
    config.exe_name = "game";
    LauncherSystemDescriptor d{};
    pellory_codegen_host_apply(&d, &config);
    if (!d.rebuild || !d.prepare_disc_progress) std::exit(2);
    char out[kPathCapacity];
    char error[512];
    s_reports.clear();
    if (!d.prepare_disc_progress("game.sfc", out, sizeof out, error, sizeof error, record, nullptr)) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(4);
    }
    // The generator's plan prints one event with pct 0.5 and phase "emit", which must arrive here
    // as the same fraction and text. 0.5 is exact in binary, so == is enough.
    bool phase = false;
    for (const Report& r : s_reports) phase = phase || (r.fraction == 0.5f && r.text == "emit");
    if (!phase) std::exit(5);
    if (!d.rebuild("", out, sizeof out, error, sizeof error, nullptr, nullptr)) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(3);
    }
    // Exits straight after the start, because the script waits for this process to end; waiting
    // here for the script would block both. The empty ROM leaves rom.cfg alone.
    std::exit(relaunch_start(out, "", nullptr));
}

class CodegenRebuildEndToEnd : public ::testing::Test {
   protected:
    void SetUp() override {
        const char* path = platform_env_get("PATH");
        std::string found;
        // The tools are looked up before the project is laid out. Only their presence matters, so
        // the path that was found is not used.
        for (const char* tool : {"cmake", "ninja", "cc", "python3"})
            if (!platform_find_in_path(tool, path ? path : "", &found)) PELLORY_TEST_NEEDS("no " << tool);
        m_dir = pellory_test_temp_dir("rebuild e2e");
        // CMake and Ninja take spaces, quotes and '%' in paths ('$' they do not).
        m_root = m_dir + "/game it's 100%";
        fs::create_directories(m_root + "/pellory");
        fs::create_directories(m_root + "/vantrel");
        write_file(m_root + "/vantrel/bank00.cfg", "");
        // The stand-in generator reports one phase and writes the generated sources' marker.
        fs::copy_file(std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/fixtures/gen.py",
                      m_root + "/pellory/pellory_cli.py");
        // The plan is JSON inside JSON: once decoded, "out" is one line with the phase event and a
        // newline.
        write_file(m_root + "/gen_plan.json",
                   R"({"out": "{\"event\":\"phase\",\"phase\":\"emit\",\"pct\":0.5}\n"})");
        const std::string fixture = std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/fixtures/rebuild";
        fs::copy_file(fixture + "/CMakeLists.txt", m_root + "/CMakeLists.txt");
        fs::copy_file(fixture + "/main.c", m_root + "/main.c");
    }
    int run_child() {
        char exe[4096];
        if (!platform_exe_path(exe, sizeof exe)) return -1;
        // The child is this same test program, run with a filter and told its role by this
        // variable. It must be a separate process, since the script builds only after its parent
        // has ended. The scoped variables last until the run returns.
        PelloryScopedEnv child("PELLORY_REBUILD_CHILD", m_root.c_str());
        PelloryScopedEnv project("PELLORY_PROJECT_ROOT", m_root.c_str());
        PelloryScopedEnv build("PELLORY_BUILD_DIR", nullptr);
        PelloryScopedEnv no_handoff("PELLORY_NO_HANDOFF", "1");
        PelloryScopedEnv dir("TAVRIK_TOOLCHAIN_DIR", nullptr);
        PelloryScopedEnv cache("TAVRIK_TOOLCHAIN_CACHE", nullptr);
        PelloryScopedEnv data("TAVRIK_DATA_HOME", nullptr);
        PelloryScopedEnv xdg("XDG_DATA_HOME", nullptr);
        return platform_run_process({exe, "--gtest_filter=CodegenRebuildChild.ProcessBody"},
                                    m_dir + "/child.log");
    }
    std::string m_dir, m_root;
};

TEST_F(CodegenRebuildEndToEnd, GenerateThenTheScriptRebuildsAndStartsTheGameAfterTheWriterEnded) {
    // Success here only says that the script was started. The build goes on after the child has
    // ended, so its result has to be awaited through the files it leaves.
    ASSERT_EQ(run_child(), 0) << pellory_test_read_file(m_dir + "/child.log");
    EXPECT_TRUE(fs::exists(m_root + "/src/gen/dispatch_v2.c"));
    const std::string record = m_root + "/rebuilt_record.txt";
    const std::string log = m_root + "/build/pellory_rebuild.log";
    // "handoff=" is the record's last field, so waiting for it avoids comparing a file that is
    // only partly written.
    ASSERT_TRUE(wait_for_text(record, "handoff=", 300))
        << pellory_test_read_file(log) << pellory_test_read_file(m_root + "/build/pellory_rebuild.status");
    EXPECT_EQ(pellory_test_read_file(record), "arg=--launcher\ncwd=" + m_root + "\nhandoff=\n");
    EXPECT_TRUE(fs::exists(m_root + "/build/game"));
    EXPECT_NE(pellory_test_read_file(log).find("Building..."), std::string::npos);
    EXPECT_FALSE(fs::exists(m_root + "/build/pellory_rebuild.status"));
}

TEST_F(CodegenRebuildEndToEnd, ABrokenSourceLeavesTheStatusAndStartsNothing) {
    // The generator does not compile anything and configuring does not depend on this line, so the
    // child still succeeds and the failure appears in the build step.
    std::ofstream(m_root + "/main.c", std::ios::app) << "\n#error this build is broken\n";
    ASSERT_EQ(run_child(), 0) << pellory_test_read_file(m_dir + "/child.log");
    const std::string status = m_root + "/build/pellory_rebuild.status";
    const std::string log = m_root + "/build/pellory_rebuild.log";
    // The log line is the last one in the status file, so the step line is already there when it
    // appears.
    ASSERT_TRUE(wait_for_text(status, "log=", 300)) << pellory_test_read_file(log);
    EXPECT_EQ(pellory_test_read_file(status), "step=build\nlog=" + log + "\n");
    EXPECT_NE(pellory_test_read_file(log).find("this build is broken"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_root + "/rebuilt_record.txt"));
}

}  // namespace
