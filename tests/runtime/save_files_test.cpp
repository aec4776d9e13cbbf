// Guards the save root and SRAM files against losing the last good save when a write fails or
// the program dies half-way, file names that leave their folder or are silently cut, and an
// SRAM read that ignores the backup or migrates the wrong file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace {

class SaveFilesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(platform_get_cwd(m_old_cwd, sizeof m_old_cwd));
        m_dir = pellory_test_temp_dir("saves");
        ASSERT_TRUE(platform_set_cwd(m_dir.c_str()));
        RtlSetSaveRoot(nullptr);
        m_game = {};
        m_game.title = "Game";
        RtlRegisterGame(&m_game);
        m_sram.assign(2048, 0);
        g_sram = m_sram.data();
        g_sram_size = static_cast<int>(m_sram.size());
        rtl_set_sram_write_step_hook(nullptr);
    }

    void TearDown() override {
        rtl_set_sram_write_step_hook(nullptr);
        RtlSetSaveRoot(nullptr);
        RtlRegisterGame(nullptr);
        g_sram = nullptr;
        g_sram_size = 0;
        platform_set_cwd(m_old_cwd);
    }

    void fill_sram(uint8_t seed) {
        for (size_t i = 0; i < m_sram.size(); i++) m_sram[i] = static_cast<uint8_t>(seed + i * 7);
    }
    std::string sram_text() const { return std::string(m_sram.begin(), m_sram.end()); }
    static void put_file(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static std::string slot(int n) {
        char buf[256];
        return RtlSaveSlotPath(n, buf, sizeof buf) >= 0 ? std::string(buf) : std::string("(error)");
    }

    char m_old_cwd[4096] = {};
    std::string m_dir;
    RtlGameInfo m_game = {};
    std::vector<uint8_t> m_sram;
};

TEST_F(SaveFilesTest, RootLosesTrailingSeparatorsAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* set;
        const char* root;
    };
    const std::string too_long = "saves/" + std::string(95, 'x');
    const Case cases[] = {
        {"saves/netplay//", "saves/netplay"},
        {"/", "/"},
        {"//", "/"},
        {"a\\/\\", "a"},
        {"", "saves"},
        {nullptr, "saves"},
        {"other", "other"},
        {too_long.c_str(), "other"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        RtlSetSaveRoot(c.set);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(RtlSaveRoot(), c.root) << (c.set ? c.set : "(null)");
        EXPECT_EQ(err.empty(), c.set != too_long.c_str()) << err;
    }
    RtlSetSaveRoot((std::string(95, 'y') + "///").c_str());
    EXPECT_EQ(std::string(RtlSaveRoot()), std::string(95, 'y'))
        << "separators stripped before the length counts";
}

TEST_F(SaveFilesTest, SlotPathsUseThePrefixOrTitleReducedToASafeName) {
    struct Case {
        const char* prefix;
        const char* title;
        const char* path;
    };
    const Case cases[] = {
        {"save", "Game", "saves/save3.sav"},         {nullptr, "Game", "saves/Game_save3.sav"},
        {nullptr, nullptr, "saves/save3.sav"},       {nullptr, "../../etc/x", "saves/.__.__etc_x_save3.sav"},
        {"a\\b:c*?", nullptr, "saves/a_b_c__3.sav"}, {"..", nullptr, "saves/._3.sav"},
    };
    for (const Case& c : cases) {
        m_game.save_prefix = c.prefix;
        m_game.title = c.title;
        EXPECT_EQ(slot(3), c.path);
    }

    const std::string long_prefix(200, 'p');
    m_game.save_prefix = long_prefix.c_str();
    char buf[512] = "junk";
    EXPECT_EQ(RtlSaveSlotPath(1, buf, sizeof buf), -1)
        << "a name that does not fit is an error, not a cut name";
    EXPECT_STREQ(buf, "");
    m_game.save_prefix = "save";
    char small[12] = "junk";
    EXPECT_EQ(RtlSaveSlotPath(1, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(RtlSaveSlotPath(12, buf, sizeof buf), 16);
    EXPECT_EQ(RtlSramFilePath(buf, sizeof buf), 14);
    EXPECT_STREQ(buf, "saves/save.srm");
    EXPECT_EQ(RtlSramFilePath(small, sizeof small), -1);
}

TEST_F(SaveFilesTest, WritingBelowSavesCreatesBothFoldersAndKeepsTheBackup) {
    RtlSetSaveRoot("saves/netplay");
    fill_sram(1);
    const std::string first = sram_text();
    ASSERT_TRUE(RtlWriteSram());
    EXPECT_TRUE(platform_is_directory("saves"));
    EXPECT_EQ(pellory_test_read_file("saves/netplay/save.srm"), first);
    EXPECT_FALSE(platform_file_exists("saves/netplay/save.srm.bak")) << "nothing to keep the first time";

    fill_sram(2);
    ASSERT_TRUE(RtlTryWriteSram());
    EXPECT_EQ(pellory_test_read_file("saves/netplay/save.srm"), sram_text());
    EXPECT_EQ(pellory_test_read_file("saves/netplay/save.srm.bak"), first);
    EXPECT_FALSE(platform_file_exists("saves/netplay/save.srm.tmp"));

    EXPECT_EQ(RtlEnsureSaveDir(), -1) << "already there";
    RtlSetSaveRoot("fresh");
    EXPECT_EQ(RtlEnsureSaveDir(), 0);
}

static int s_stop_at = 0;
static int stop_at_step(int step) {
    return step == s_stop_at;
}

TEST_F(SaveFilesTest, ACrashBetweenAnyTwoStepsLeavesTheOldOrTheNewSave) {
    fill_sram(10);
    const std::string old_save = sram_text();
    ASSERT_TRUE(RtlWriteSram());
    fill_sram(20);
    ASSERT_TRUE(RtlWriteSram());
    const std::string previous = sram_text();
    fill_sram(30);
    const std::string next = sram_text();

    rtl_set_sram_write_step_hook(stop_at_step);
    for (int step : {1, 2}) {
        s_stop_at = step;
        fill_sram(30);
        EXPECT_FALSE(RtlWriteSram()) << "crash after step " << step;
        EXPECT_EQ(pellory_test_read_file("saves/save.srm"), previous) << "crash after step " << step;
        fill_sram(0);
        RtlReadSram();
        EXPECT_EQ(sram_text(), previous) << "crash after step " << step;
    }
    EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak"), previous)
        << "the backup was kept before the publish";
    EXPECT_NE(pellory_test_read_file("saves/save.srm.bak"), old_save);

    rtl_set_sram_write_step_hook(nullptr);
    fill_sram(30);
    ASSERT_TRUE(RtlWriteSram()) << "a stale temporary from the crash is simply replaced";
    fill_sram(0);
    RtlReadSram();
    EXPECT_EQ(sram_text(), next);
    EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak"), previous);
}

TEST_F(SaveFilesTest, ReadFallsBackToTheBackupWhenSaveSrmIsMissingOrShort) {
    ASSERT_TRUE(platform_mkdir("saves"));
    fill_sram(5);
    const std::string good = sram_text();
    put_file("saves/save.srm.bak", good);

    fill_sram(0);
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(sram_text(), good);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm missing, loaded saves/save.srm.bak\n");

    put_file("saves/save.srm", good.substr(0, 100));
    fill_sram(0);
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(sram_text(), good);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm short, loaded saves/save.srm.bak\n");

    platform_remove_file("saves/save.srm.bak");
    fill_sram(9);
    const std::string before = sram_text();
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error reading saves/save.srm\n");
    EXPECT_EQ(sram_text().substr(0, 100), good.substr(0, 100)) << "the bytes read stay";
    EXPECT_EQ(sram_text().substr(100), before.substr(100));

    platform_remove_file("saves/save.srm");
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sram_text().substr(100), before.substr(100)) << "no file: SRAM as it was";
}

TEST_F(SaveFilesTest, FailedWritesReportAndLeaveTheLastGoodSave) {
    fill_sram(3);
    const std::string good = sram_text();
    ASSERT_TRUE(RtlWriteSram());
    fill_sram(4);

    ASSERT_TRUE(platform_mkdir("saves/save.srm.tmp"));  // the temporary cannot be created
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlWriteSram());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm.tmp\n");
    EXPECT_EQ(pellory_test_read_file("saves/save.srm"), good);
    ASSERT_TRUE(std::filesystem::remove("saves/save.srm.tmp"));

    RtlSetSaveRoot("other");
    ASSERT_TRUE(platform_mkdir("other"));
    ASSERT_TRUE(platform_mkdir("other/save.srm"));  // cannot be kept as the backup
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlWriteSram());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to rotate other/save.srm to other/save.srm.bak\n");
    EXPECT_FALSE(platform_file_exists("other/save.srm.tmp"));
}

// A file dropped into the save folder in place of save.srm, too large to be a save or no file
// at all, made every SRAM write fail (its copy to the backup was refused or waited for ever), so
// each session's progress was lost at exit. The write now moves it to save.srm.bak unread and
// puts the save in its place; reading never waits on it.
TEST_F(SaveFilesTest, SomethingThatIsNoSaveInPlaceOfSaveSrmIsKeptAsTheBackup) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(platform_mkdir("saves"));
    fill_sram(40);
    const std::string good = sram_text();
    const uint64_t large = (16u << 20) + 1;
    struct Case {
        const char* what;
        bool fifo;
    };
    for (const Case c : {Case{"a file larger than any save", false}, Case{"a FIFO", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove("saves/save.srm");
        if (c.fifo) {
            ASSERT_EQ(mkfifo("saves/save.srm", 0600), 0);
        } else {
            put_file("saves/save.srm", "not a save");
            fs::resize_file("saves/save.srm", large);  // sparse: nothing of it is written
        }
        // Reading takes the backup when the thing in place of save.srm cannot be read.
        put_file("saves/save.srm.bak", good);
        if (c.fifo) {
            EXPECT_EQ(pellory_test_in_child([&] {
                          fill_sram(0);
                          RtlReadSram();
                          return sram_text() == good ? 0 : 1;
                      }),
                      0);
        }
        fs::remove("saves/save.srm.bak");

        fill_sram(41);
        EXPECT_EQ(pellory_test_in_child([] { return RtlWriteSram() ? 0 : 1; }), 0);
        EXPECT_EQ(pellory_test_read_file("saves/save.srm"), sram_text());
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status("saves/save.srm.bak")));
        } else {
            ASSERT_TRUE(fs::is_regular_file("saves/save.srm.bak"));
            EXPECT_EQ(fs::file_size("saves/save.srm.bak"), large) << "the user's file is kept whole";
            EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak").substr(0, 10), "not a save");
        }
    }
}

TEST_F(SaveFilesTest, LegacySramIsCopiedOnceAndOnlyUnderTheDefaultRoot) {
    ASSERT_TRUE(platform_mkdir("saves"));
    fill_sram(7);
    const std::string legacy = sram_text();
    put_file("saves/Game.srm", legacy);

    RtlSetSaveRoot("elsewhere");
    fill_sram(0);
    RtlReadSram();
    EXPECT_FALSE(platform_file_exists("saves/save.srm"));
    EXPECT_FALSE(platform_file_exists("elsewhere/save.srm"));

    RtlSetSaveRoot(nullptr);
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[saves] migrated legacy saves/Game.srm -> saves/save.srm\n");
    EXPECT_EQ(sram_text(), legacy);
    EXPECT_EQ(pellory_test_read_file("saves/save.srm"), legacy);
    EXPECT_TRUE(platform_file_exists("saves/Game.srm")) << "the legacy file stays";

    put_file("saves/Game.srm", "changed");
    ::testing::internal::CaptureStderr();
    RtlMigrateLegacySram("Game");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a save.srm exists: never migrated again";
    EXPECT_EQ(pellory_test_read_file("saves/save.srm"), legacy);
}

TEST_F(SaveFilesTest, WithoutSramNothingIsTouched) {
    g_sram = nullptr;
    g_sram_size = 0;
    EXPECT_TRUE(RtlTryWriteSram());
    RtlReadSram();
    EXPECT_FALSE(platform_file_exists("saves"));
}

}  // namespace
