// Guards the mod runtime's place in the desktop host's start-up, run as a child process as a user
// starts it: a plugin that is not activated or not ticked once per frame, a rejected plan that
// still starts the game, a variant the chosen ROM cannot play passed over unsaid, and a broken
// mods folder that stops the game instead of leaving mods off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_store.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

class ModHost : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("mod_host");
        // A copy of the host in a folder of the test's own: it keeps keybinds.ini and rom.cfg
        // beside itself.
        m_program = m_dir / "bin" / fs::path(PELLORY_MOD_TEST_HOST).filename();
        fs::create_directories(m_program.parent_path());
        fs::copy_file(PELLORY_MOD_TEST_HOST, m_program);
        m_work = m_dir / "work";
        m_store = m_work / "mods" / "preloaded";
        m_rom = pellory_test_rom_path("run_scene");
        std::string error;
        ASSERT_TRUE(Pellory::sha256_file(m_rom, m_sha, &error)) << error;
    }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A package for this game whose feature "main" is on by default and uses the test host's
    // plugin "test.frames"; `more` is added to its manifest.
    void install(const std::string& id, const std::string& more = "") {
        write(m_store / "packages" / id / "1.0.0" / "manifest.toml",
              "format_version = 1\nid = \"" + id +
                  "\"\nversion = \"1.0.0\"\nname = \"N\"\n"
                  "[[target]]\ngame_id = \"testgame\"\nrom_sha256 = \"" +
                  m_sha +
                  "\"\n"
                  "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                  "[[plugin]]\nfeature = \"main\"\nid = \"test.frames\"\n" +
                  more);
    }

    // The host from the working folder with a configuration file named there, so the mods root is
    // "mods/preloaded" in the working folder.
    RunResult run(unsigned frames) {
        std::vector<std::string> env;
        for (const std::string& e : platform_env_list())
            if (e.compare(0, 8, "PELLORY_") != 0 && e.compare(0, 4, "SDL_") != 0 &&
                e.compare(0, 5, "ASAN_") != 0)
                env.push_back(e);
        env.insert(env.end(), {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PELLORY_NO_LAUNCHER=1",
                               "ASAN_OPTIONS=detect_leaks=0", "PELLORY_RUN_FRAMES=" + std::to_string(frames),
                               "TEST_HOST_ROM_SHA256=" + m_sha});
        fs::create_directories(m_work);
        char old_cwd[4096];
        EXPECT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
        EXPECT_TRUE(platform_set_cwd(m_work.string().c_str()));
        RunResult r;
        const std::string out = (m_dir / "output.txt").string();
        r.status = platform_run_process_env({m_program.string(), "--config", "config.ini", m_rom}, env, out);
        platform_set_cwd(old_cwd);
        r.output = pellory_test_read_file(out);
        return r;
    }

    fs::path m_dir;
    fs::path m_program;
    fs::path m_work;
    fs::path m_store;
    std::string m_rom;
    std::string m_sha;
};

bool has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

TEST_F(ModHost, APluginOfTheStoreIsActivatedOnceAndTickedEveryFrame) {
    install("demo.frames");
    const RunResult r = run(7);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "mods: ")) << r.output;
    EXPECT_TRUE(has(r.output, "mod-test-host: activations=1 frames=7")) << r.output;
    // The commit saved the selection beside the store.
    const std::string state = pellory_test_read_file((m_store / "state.toml").string());
    EXPECT_TRUE(has(state, "[[feature]]\npackage_id = \"demo.frames\"\nid = \"main\"\nenabled = true\n"))
        << state;
}

TEST_F(ModHost, AConflictRejectsThePlanAndTheGameDoesNotStart) {
    // Two enabled features claim the one plugin.
    install("demo.frames");
    install("demo.rival");
    write(m_store / "state.toml",
          "[[feature]]\npackage_id = \"demo.frames\"\nid = \"main\"\nenabled = true\n"
          "[[feature]]\npackage_id = \"demo.rival\"\nid = \"main\"\nenabled = true\n");
    const std::string before = pellory_test_read_file((m_store / "state.toml").string());
    const RunResult r = run(3);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "entering main loop")) << r.output;
    EXPECT_FALSE(has(r.output, "mod-test-host: activations=1")) << r.output;
    EXPECT_EQ(pellory_test_read_file((m_store / "state.toml").string()), before);
}

// A feature whose variant the chosen ROM cannot play started the game without it, and nobody was
// told. The plan is rejected with a line naming the feature, its variant and why, as any other
// finding of an enabled feature; a variant the ROM plays, or one of a feature that is off, lets
// the game start.
TEST_F(ModHost, AVariantTheChosenRomCannotPlayRejectsThePlanAndSaysWhy) {
    const std::string line =
        "mods: demo.forms/main: its variant 'form' cannot be played: image does not match module "
        "'test.other'\n";
    struct Case {
        const char* what;
        const char* module;
        bool on;
        bool starts;
    } const cases[] = {
        {"a variant of the ROM itself", "test.same", true, true},
        {"a variant of another image", "test.other", true, false},
        {"its feature switched off", "test.other", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_store);
        install("demo.forms", std::string("[[variant]]\nfeature = \"main\"\nid = \"form\"\nmodule = \"") +
                                  c.module + "\"\n");
        write(m_store / "state.toml",
              std::string("[[feature]]\npackage_id = \"demo.forms\"\nid = \"main\"\n") +
                  "enabled = " + (c.on ? "true" : "false") + "\n");
        const std::string before = pellory_test_read_file((m_store / "state.toml").string());
        const RunResult r = run(2);
        EXPECT_EQ(r.status, c.starts ? 0 : 1) << r.output;
        EXPECT_EQ(has(r.output, "entering main loop"), c.starts) << r.output;
        EXPECT_EQ(has(r.output, "cannot be played"), !c.starts) << r.output;
        if (c.starts) continue;
        EXPECT_TRUE(has(r.output, line)) << r.output;
        EXPECT_TRUE(
            has(r.output, "mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n"))
            << r.output;
        EXPECT_EQ(pellory_test_read_file((m_store / "state.toml").string()), before);
    }
}

TEST_F(ModHost, AnUnreadableStoreLeavesModsOffAndTheGamePlays) {
    write(m_store / "packages", "a file where the packages folder belongs");
    const RunResult r = run(4);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "mods: unavailable: ")) << r.output;
    EXPECT_FALSE(has(r.output, "mods: plan rejected")) << r.output;
    EXPECT_TRUE(has(r.output, "mod-test-host: activations=0 frames=0")) << r.output;
}

}  // namespace
