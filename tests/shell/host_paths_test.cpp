// Guards the executable-path helpers against cut paths returned as success, wrong ".exe"
// stripping, and an anchoring that moves the working directory or leaves its probe file behind
// when the folder cannot be written.
#include "shell/host_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

// Uses EXPECT because googletest's ASSERT macros only compile in functions that return void.
std::string cwd_now() {
    char buf[PATH_MAX];
    EXPECT_TRUE(platform_get_cwd(buf, sizeof buf));
    return buf;
}

// Puts the working directory back whatever the test did to it.
class KeepCwd : public ::testing::Test {
   protected:
    // Taken before each test body. TearDown runs even after a failed ASSERT, so the tests that
    // follow in this process start in the same folder.
    void SetUp() override { saved_ = cwd_now(); }
    void TearDown() override { EXPECT_TRUE(platform_set_cwd(saved_.c_str())); }
    std::string saved_;
};

TEST(HostPathsBasename, NameRules) {
    struct Case {
        const char* module;
        bool ok;
        const char* want;
    };
    // Either slash counts as a separator and the last one wins: "mixed/dir\\game.exe" leaves
    // "game.exe", whose suffix then goes. The name must be longer than the suffix, so ".exe" at
    // exactly four characters stays.
    const Case cases[] = {
        {"C:\\Games\\T\\game.exe", true, "game"},
        {"/opt/games/t/game.exe", true, "game"},
        {"/opt/games/t/game.EXE", true, "game"},
        {"/opt/games/t/game.ExE", true, "game"},
        {"/opt/t/a.exe", true, "a"},
        {"/opt/t/.exe", true, ".exe"},              // not longer than four characters: kept
        {"/opt/t/game", true, "game"},              // no extension
        {"/opt/t/game.exe.exe", true, "game.exe"},  // only one suffix goes
        {"/opt/t/gameexe", true, "gameexe"},
        {"mixed/dir\\game.exe", true, "game"},
        {"game.exe", true, "game"},  // no folder at all
        {"/opt/t/", false, ""},      // empty name
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The filler makes a call that returns true without writing anything fail the comparison
        // below.
        char out[64] = "untouched";
        EXPECT_EQ(pellory_basename_of(c.module, out, sizeof out), c.ok) << c.module;
        if (c.ok) {
            EXPECT_STREQ(out, c.want) << c.module;
        }
    }
}

// The capacity counts the terminator: "game" needs five bytes, so four is refused rather than cut
// to "gam".
TEST(HostPathsBasename, TooSmallBufferAndOverlongModulePathFail) {
    char out[5];
    EXPECT_TRUE(pellory_basename_of("/x/game.exe", out, 5));  // "game" + terminator
    EXPECT_STREQ(out, "game");
    EXPECT_FALSE(pellory_basename_of("/x/game.exe", out, 4));
    EXPECT_FALSE(pellory_basename_of("/x/game.exe", out, 0));

    // The slash and 1,022 letters make 1,023 characters, or 1,024 bytes with the terminator. One
    // letter more is refused, although the name alone, 1,023 letters and a terminator, would still
    // fit in `name`. The limit is therefore on the module path and not on the output buffer.
    const std::string longest = "/" + std::string(1022, 'd');  // 1,023 characters
    const std::string overlong = longest + "d";
    char name[1024];
    EXPECT_TRUE(pellory_basename_of(longest.c_str(), name, sizeof name));
    EXPECT_FALSE(pellory_basename_of(overlong.c_str(), name, sizeof name));
}

TEST(HostPathsDirPath, JoinsFolderWithItsSeparator) {
    struct Case {
        const char* module;
        const char* name;
        bool ok;
        const char* want;
    };
    // The folder keeps its own separator, and the name is appended as it stands, so an empty name
    // gives just the folder. A leading dot is no ground for refusal by itself: "../t" and
    // ".hidden" pass, while a path whose first component is exactly "." fails.
    const Case cases[] = {
        {"C:\\Games\\T\\game.exe", "rom.cfg", true, "C:\\Games\\T\\rom.cfg"},
        {"/opt/t/game", "rom.cfg", true, "/opt/t/rom.cfg"},
        {"/opt/t/game", "", true, "/opt/t/"},
        {"/game", "saves", true, "/saves"},
        {"../t/game", "x", true, "../t/x"},
        {".hidden/game", "x", true, ".hidden/x"},
        {"game", "rom.cfg", false, ""},    // no separator: folder unknown
        {"./game", "rom.cfg", false, ""},  // folder "."
        {"./t/game", "rom.cfg", false, ""},
        {".\\t\\game.exe", "rom.cfg", false, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(pellory_dir_path_of(c.module, c.name, out, sizeof out), c.ok) << c.module;
        if (c.ok) {
            EXPECT_STREQ(out, c.want) << c.module;
        }
    }
}

TEST(HostPathsDirPath, ExactFitBufferFailsInsteadOfCutting) {
    const char* module = "/opt/t/game";
    const std::string want = "/opt/t/rom.cfg";
    // The joined path has 14 characters, so 15 bytes hold it with its terminator and 14 do not.
    std::vector<char> fits(want.size() + 1), short_by_one(want.size());
    ASSERT_TRUE(pellory_dir_path_of(module, "rom.cfg", fits.data(), fits.size()));
    EXPECT_EQ(want, fits.data());
    EXPECT_FALSE(pellory_dir_path_of(module, "rom.cfg", short_by_one.data(), short_by_one.size()));
    // A null name is refused, unlike an empty one. The buffer is big enough here, so only the null
    // can cause the failure.
    EXPECT_FALSE(pellory_dir_path_of(module, nullptr, fits.data(), fits.size()));
    EXPECT_FALSE(pellory_dir_path_of(module, "rom.cfg", nullptr, fits.size()));
}

TEST(HostPathsExe, RealExecutableAgreesWithItsParts) {
    char exe[1024], base[256], dir_path[1024];
    ASSERT_TRUE(pellory_exe_path(exe, sizeof exe));
    ASSERT_TRUE(pellory_exe_basename(base, sizeof base));
    ASSERT_TRUE(pellory_exe_dir_path(base, dir_path, sizeof dir_path));
    // Ties the test to the name of the test program: renaming that program means changing this
    // string.
    EXPECT_STREQ(base, "pellory_tests_shell");
    EXPECT_STREQ(dir_path, exe);  // the folder plus the name rebuilds the path

    // As many bytes as the path has characters leaves no room for the terminator.
    const size_t len = std::strlen(exe);
    std::vector<char> tight(len);
    EXPECT_FALSE(pellory_exe_path(tight.data(), tight.size()));
    EXPECT_FALSE(pellory_exe_path(nullptr, 10));
}

TEST(HostPathsAbspath, FoldsAndRefusesWhatDoesNotFit) {
    char out[64];
    // ".." takes "saves" away with it and "." simply drops out, which leaves "/roms/game.sfc".
    ASSERT_TRUE(pellory_abspath("/saves/../roms/./game.sfc", out, sizeof out));
    EXPECT_STREQ(out, "/roms/game.sfc");
    EXPECT_FALSE(pellory_abspath("", out, sizeof out));
    EXPECT_FALSE(pellory_abspath(nullptr, out, sizeof out));
    EXPECT_FALSE(pellory_abspath("/a", out, 0));
    char tight[4];
    EXPECT_FALSE(pellory_abspath("/abc", tight, sizeof tight));
    // The path has 1,101 characters and `big` has room for it, so the refusal comes from the
    // helper's own limit.
    const std::string huge = "/" + std::string(1100, 'p');
    char big[2048];
    EXPECT_FALSE(pellory_abspath(huge.c_str(), big, sizeof big));  // beyond 1,023 characters
}

using HostPathsAnchor = KeepCwd;

TEST_F(HostPathsAnchor, SuccessMovesCwdToExecutableFolder) {
    char folder[1024];
    // The empty name yields the folder with its trailing separator, the form in which the message
    // quotes it.
    ASSERT_TRUE(pellory_exe_dir_path("", folder, sizeof folder));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pellory_anchor_to_exe_dir());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Launcher] Config/saves anchored to '" + std::string(folder) + "'.\n");
    // Both sides are resolved first, since the folder ends in a separator and may be reached
    // through a symbolic link.
    EXPECT_EQ(std::filesystem::canonical(cwd_now()), std::filesystem::canonical(folder));
    EXPECT_FALSE(platform_file_exists((std::string(folder) + ".pellory_write_probe").c_str()));
}

// Failing anchors: the working directory must not move, the "is not writable" line must be
// printed with the folder, and no probe file may remain.
void expect_refused(const std::string& folder) {
    // Callers pass the folder with its trailing separator, because the probe's name is appended to
    // it directly.
    const std::string before = cwd_now();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pellory_anchor_to_dir(folder.c_str()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Compares everything captured, so an additional line on stderr fails the test too.
    EXPECT_EQ(err, "[Launcher] Executable directory '" + folder +
                       "' is not writable; config and saves stay in the current directory.\n");
    EXPECT_EQ(cwd_now(), before);
    EXPECT_FALSE(platform_file_exists((folder + ".pellory_write_probe").c_str()));
}

TEST_F(HostPathsAnchor, MissingFolderOrOverlongProbePathIsRefused) {
    const std::string base = pellory_test_temp_dir("anchor");
    expect_refused(base + "/does-not-exist/");
    // Exists and is writable, but the folder plus the probe name does not fit in 1,024 bytes.
    std::string deep = base + "/";
    while (deep.size() < 1024 - 10) deep += "dddddddddddddddddddddddddddddd/";
    // The loop stops at 1,014 characters or more, and the probe's name adds 20, which passes
    // 1,024. The folder is really created, so that its length and not its absence causes the
    // refusal.
    ASSERT_TRUE(platform_mkdir_recursive(deep.c_str()));
    expect_refused(deep);
}

// The player's own folder, made read-only; the superuser writes there regardless, so the anchoring
// runs as a user without privileges.
TEST_F(HostPathsAnchor, ReadOnlyFolderIsRefused) {
    const std::string base = pellory_test_temp_dir("anchor-ro");
    EXPECT_EQ(pellory_test_unprivileged({base},
                                        [&] {
                                            // Mode 0555 still lets the folder be listed and
                                            // entered, so only the attempt to create the probe can
                                            // reveal the problem.
                                            ASSERT_EQ(chmod(base.c_str(), 0555), 0);
                                            expect_refused(base + "/");
                                        }),
              0);
    // Gives the owner write permission again, without which the folder's entries could not be
    // removed.
    chmod(base.c_str(), 0755);
}

TEST_F(HostPathsAnchor, SuccessIntoGivenFolder) {
    const std::string base = pellory_test_temp_dir("anchor-ok");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pellory_anchor_to_dir((base + "/").c_str()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::canonical(cwd_now()), std::filesystem::canonical(base));
    // The seeded entry must vanish as well, so an empty result shows that the listing really ran
    // and replaced the vector's content.
    std::vector<std::string> names{"x"};
    ASSERT_TRUE(platform_list_dir(base.c_str(), &names));
    EXPECT_TRUE(names.empty());  // the probe is gone
    ASSERT_TRUE(platform_set_cwd(saved_.c_str()));
}

}  // namespace
