// The first-run setup of a named game's program as a player goes through it, on a real window
// system: the wizard takes a toolchain pack zip (made here from the machine's cmake, clang, Ninja
// and Python) and the game's ROM, the stand-in generator of tests/launcher/fixtures/quest_root
// writes the game's generated code, the rebuild script builds the game around this tree's
// libraries and starts it, and the setup program, started again, hands off to the rebuilt game,
// which plays as a compiled game. Guards against a road that stops at any of these steps, or ends
// in a program that is still the setup build.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "quest_program.h"
#include "test_support.h"
#include "test_wait.h"

#ifndef PELLORY_TEST_QUEST_KIT
#define PELLORY_TEST_QUEST_KIT ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kRebuildLimitMs = 15 * 60 * 1000;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string on_path(const char* name) {
    const char* path = platform_env_get("PATH");
    std::string found;
    return platform_find_in_path(name, path ? path : "", &found) ? found : "";
}

// A program of the pack that runs the machine's own.
void wrapper(const std::string& path, const std::string& target) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\nexec '" << target << "' \"$@\"\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Runs argv in `cwd` to its end: its exit status and standard output.
int run_in(const std::vector<std::string>& argv, const std::string& cwd, std::string* out) {
    PlatformChild child;
    if (platform_spawn_reader(argv, {}, cwd, &child) != 0) return -1;
    char buffer[512];
    for (int n; (n = platform_child_read(&child, buffer, sizeof buffer, 60000)) > 0;)
        if (out) out->append(buffer, static_cast<size_t>(n));
    platform_child_close_output(&child);
    return platform_wait_process(child.pid, -1);
}

// The processes whose program is the file `exe`.
std::vector<int> processes_of(const std::string& exe) {
    std::vector<int> pids;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link;
        if (fs::read_symlink(e.path() / "exe", link).string() == exe) pids.push_back(std::stoi(name));
    }
    return pids;
}

class QuestSetupE2e : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!m_quest.unavailable().empty()) PELLORY_TEST_NEEDS(m_quest.unavailable());
        if (!fs::exists(PELLORY_TEST_QUEST_KIT))
            PELLORY_TEST_NEEDS("the test game's rebuild kit is not written");
        for (const char* tool : {"cmake", "clang", "clang++", "ninja", "python3", "zip"})
            if (on_path(tool).empty()) PELLORY_TEST_NEEDS("no " << tool);
    }
    void TearDown() override {
        // A rebuilt game still running (the script's relaunch waits in its launcher for the
        // wizard's first item, which a compiled game never shows) ends with the test.
        for (const int pid : processes_of(m_rebuilt)) ::kill(pid, SIGTERM);
    }
    // The program's environment for the setup: the project root, the pack's cache, and a PATH
    // that holds only what the rebuild script runs besides the pack (no cmake, compiler or Python).
    std::vector<std::string> setup_env() const {
        return {"PATH=" + m_quest.dir() + "/sysbin", "PELLORY_PROJECT_ROOT=" + m_root,
                "TAVRIK_TOOLCHAIN_CACHE=" + m_quest.dir() + "/cache"};
    }
    QuestProgram m_quest;
    std::string m_root, m_rebuilt;
};

TEST_F(QuestSetupE2e, TheWizardGeneratesAndRebuildsTheGameWhichThenStartsCompiled) {
    const std::string dir = m_quest.dir();
    m_root = dir + "/root";
    m_rebuilt = m_root + "/build/pellory_test_quest";
    fs::copy(std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/fixtures/quest_root", m_root,
             fs::copy_options::recursive);
    fs::copy_file(PELLORY_TEST_QUEST_KIT, m_root + "/rebuild_kit.cmake");

    // The offline pack: bin/ with cmake, Ninja and clang, Python beside, and its version file.
    std::string python;
    ASSERT_EQ(run_in({on_path("python3"), "-c", "import sys; print(sys.executable)"}, "", &python), 0);
    python = python.substr(0, python.find('\n'));
    for (const char* tool : {"cmake", "ninja", "clang", "clang++"})
        wrapper(dir + "/pack/bin/" + tool, on_path(tool));
    wrapper(dir + "/pack/python/bin/python3", python);
    std::ofstream(dir + "/pack/tavrik-toolchain.json") << "{\"version\": \"test\"}\n";
    const std::string zip = dir + "/cmake-clang-v1-linux-x64.zip";
    ASSERT_EQ(run_in({on_path("zip"), "-qr", zip, "."}, dir + "/pack", nullptr), 0);
    fs::create_directories(dir + "/sysbin");
    for (const char* tool : {"cat", "sleep", "mkdir", "find", "touch", "rm"})
        fs::create_symlink(on_path(tool), dir + "/sysbin/" + tool);

    {
        SCOPED_TRACE("the wizard: toolchain zip, ROM, generate and rebuild");
        const std::string script = "wait:5;item:Download latest portable toolchain;" +
                                   quest_shot_command(dir + "/toolchain.png") +
                                   "item:Browse zip…;wait:5;text:" + zip +
                                   ";item:Use selected file;item:Next;item:Generate & rebuild…;wait:36000";
        std::vector<std::string> env = setup_env();
        env.push_back("ZID_SCRIPT=" + script);
        const QuestProgram::Run r = m_quest.run({"--launcher"}, env);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "launcher: action=3 rom=" + m_quest.rom())) << r.output;
        EXPECT_TRUE(has(r.output, "pellory-codegen: starting deferred rebuild helper")) << r.output;
        EXPECT_TRUE(fs::exists(dir + "/cache/offline/bin/cmake")) << "the pack was not installed";
        EXPECT_TRUE(fs::exists(m_root + "/src/gen/quest_gen.cpp")) << "nothing was generated";
        quest_expect_picture(dir + "/toolchain.png", "quest_setup_toolchain");
    }
    {
        SCOPED_TRACE("the rebuild script: configure, build, relaunch");
        const std::string log = m_root + "/build/pellory_rebuild.log";
        const bool relaunched = pellory_test_wait_until(
            [&] {
                const std::string text = pellory_test_read_file(log);
                const size_t start = text.find("Starting Test Quest...");
                return start != std::string::npos &&
                       text.find("launcher: opening GUI", start) != std::string::npos;
            },
            kRebuildLimitMs, 200);
        const std::string text = pellory_test_read_file(log);
        ASSERT_TRUE(relaunched) << text;
        EXPECT_TRUE(has(text, "Linking CXX executable pellory_test_quest")) << text;
        EXPECT_TRUE(has(text, "config dir anchored: " + m_root + "/build")) << text;
        ASSERT_TRUE(fs::exists(m_rebuilt));
        for (const int pid : processes_of(m_rebuilt)) ::kill(pid, SIGTERM);
        EXPECT_TRUE(pellory_test_wait_until([&] { return processes_of(m_rebuilt).empty(); },
                                            PELLORY_TEST_PATIENCE_MS, 200));
    }
    {
        SCOPED_TRACE("the setup program hands off; the rebuilt game plays compiled");
        std::vector<std::string> env = setup_env();
        env.insert(env.end(), {"ZID_SCRIPT=item:PLAY;wait:600", "PELLORY_RUN_FRAMES=30"});
        const QuestProgram::Run r = m_quest.run({"--launcher"}, env);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(
            has(r.output, "pellory-codegen: this is the setup build; the rebuilt game is " + m_rebuilt))
            << r.output;
        EXPECT_TRUE(
            pellory_test_wait_until([&] { return processes_of(m_rebuilt).empty(); }, kRebuildLimitMs, 200));
        const std::string output = pellory_test_read_file(r.output_path);
        EXPECT_TRUE(has(output, "SnesInit: ok")) << output;
        EXPECT_TRUE(has(output, "exit: RUN_FRAMES reached after 30 frames")) << output;
        EXPECT_FALSE(has(output, "This setup build plays the ROM in the interpreter")) << output;
    }
}

}  // namespace
