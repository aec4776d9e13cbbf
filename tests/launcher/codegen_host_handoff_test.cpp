// Guards the setup build's start-up decisions against: handing off when a switch says no, or to
// itself through another name (a hard link), or to a rebuilt game older than the running
// program; not handing off when a switch is "0"; and the first-run setup opening at every start
// of a game whose sources are there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/codegen_host.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace codegen_host;

namespace {

class CodegenHandoff : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("handoff");
        m_rebuilt = m_dir + "/build/game";
        m_running = m_dir + "/setup/game";
        fs::create_directories(m_dir + "/build");
        fs::create_directories(m_dir + "/setup");
        std::ofstream(m_rebuilt) << "rebuilt";
        std::ofstream(m_running) << "setup";
        age(m_running, -3600);  // the setup build is older than the rebuilt game
        platform_env_reset();
    }
    void TearDown() override { platform_env_reset(); }
    static void age(const std::string& path, int seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }
    PelloryScopedEnv m_no{"PELLORY_NO_HANDOFF", nullptr};
    PelloryScopedEnv m_setup{"PELLORY_SETUP_HANDOFF", nullptr};
    std::string m_dir, m_rebuilt, m_running;
};

TEST_F(CodegenHandoff, RulesDecideWhetherTheRebuiltGameStarts) {
    struct Case {
        const char* name;
        const char* no_handoff;     // null: unset
        const char* setup_handoff;  // null: unset
        const char* rebuilt;        // "=": the rebuilt game, "link": a hard link of the running one
        const char* running;        // "=": the setup build, "" unknown
        int running_age;            // seconds added to the setup build's time
        Handoff want;
    } const cases[] = {
        {"plain", nullptr, nullptr, "=", "=", 0, Handoff::Start},
        {"no-handoff 0", "0", nullptr, "=", "=", 0, Handoff::Start},
        {"no-handoff empty", "", nullptr, "=", "=", 0, Handoff::Start},
        {"no-handoff 1", "1", nullptr, "=", "=", 0, Handoff::Switched},
        {"no-handoff yes", "yes", nullptr, "=", "=", 0, Handoff::Switched},
        {"started by a hand-off", nullptr, "1", "=", "=", 0, Handoff::Switched},
        {"setup-handoff 0", nullptr, "0", "=", "=", 0, Handoff::Start},
        {"no rebuilt game", nullptr, nullptr, "missing", "=", 0, Handoff::NoTarget},
        {"rebuilt is a folder", nullptr, nullptr, "folder", "=", 0, Handoff::NoTarget},
        {"same file by a hard link", nullptr, nullptr, "link", "=", 0, Handoff::SameFile},
        {"same path", nullptr, nullptr, "self", "=", 0, Handoff::SameFile},
        {"running newer", nullptr, nullptr, "=", "=", 7200, Handoff::RunningNewer},
        {"equal times", nullptr, nullptr, "=", "=", 3600, Handoff::Start},
        {"running unknown", nullptr, nullptr, "=", "", 0, Handoff::Start},
        {"running unreadable", nullptr, nullptr, "=", "gone", 0, Handoff::Start},
    };
    const std::string link = m_dir + "/build/linked";
    fs::create_hard_link(m_running, link);
    for (const Case& c : cases) {
        PelloryScopedEnv no("PELLORY_NO_HANDOFF", c.no_handoff);
        PelloryScopedEnv setup("PELLORY_SETUP_HANDOFF", c.setup_handoff);
        platform_env_reset();
        const auto base = fs::last_write_time(m_rebuilt);
        fs::last_write_time(m_running,
                            base - std::chrono::seconds(3600) + std::chrono::seconds(c.running_age));
        std::string rebuilt = m_rebuilt;
        if (std::string(c.rebuilt) == "missing") rebuilt = m_dir + "/build/none";
        if (std::string(c.rebuilt) == "folder") rebuilt = m_dir + "/build";
        if (std::string(c.rebuilt) == "link") rebuilt = link;
        if (std::string(c.rebuilt) == "self") rebuilt = m_running;
        std::string running = m_running;
        if (std::string(c.running).empty()) running = "";
        if (std::string(c.running) == "gone") running = m_dir + "/setup/none";
        EXPECT_EQ(static_cast<int>(handoff_decision(rebuilt.c_str(), running.c_str())),
                  static_cast<int>(c.want))
            << c.name;
    }
}

TEST_F(CodegenHandoff, SetupOpensOnlyForMissingSourcesOrWhenForced) {
    // A project root with its generator and marker; the sources marker decides.
    const std::string root = m_dir + "/root";
    fs::create_directories(root + "/pellory");
    fs::create_directories(root + "/vantrel");
    std::ofstream(root + "/pellory/pellory_cli.py") << "";
    std::ofstream(root + "/vantrel/bank00.cfg") << "";
    CodegenHostConfig config{};
    config.cmake_target = "game";
    config.exe_name = "game";
    config.force_setup_env = "TEST_FORCE_SETUP";
    load_config(&config);
    std::snprintf(g_project_root, sizeof g_project_root, "%s", root.c_str());
    PelloryScopedEnv force("TEST_FORCE_SETUP", nullptr);
    platform_env_reset();

    EXPECT_EQ(pellory_codegen_host_sources_missing(&config), 1);
    EXPECT_TRUE(setup_wanted(&config));
    fs::create_directories(root + "/src/gen");
    std::ofstream(root + "/src/gen/dispatch_v2.c") << "";
    EXPECT_EQ(pellory_codegen_host_sources_missing(&config), 0);
    EXPECT_FALSE(setup_wanted(&config)) << "the setup would open at every start of the rebuilt game";
    for (const char* value : {"1", "yes"}) {
        PelloryScopedEnv on("TEST_FORCE_SETUP", value);
        platform_env_reset();
        EXPECT_TRUE(setup_wanted(&config)) << value;
    }
    PelloryScopedEnv off("TEST_FORCE_SETUP", "0");
    platform_env_reset();
    EXPECT_FALSE(setup_wanted(&config));

    // A marker path too long to form counts as missing; a configuration without names answers 0.
    const std::string long_marker(1100, 'm');
    config.sources_marker = long_marker.c_str();
    EXPECT_EQ(pellory_codegen_host_sources_missing(&config), 1);
    config.sources_marker = nullptr;
    config.exe_name = nullptr;
    EXPECT_EQ(pellory_codegen_host_sources_missing(&config), 0);
    EXPECT_EQ(pellory_codegen_host_sources_missing(nullptr), 0);
    load_config(nullptr);
    g_project_root[0] = 0;
}

}  // namespace
