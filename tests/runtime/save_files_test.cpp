// Guards the save root and SRAM files against losing the last good save when a write fails or
// the program dies half-way, file names that leave their folder or are silently cut, an SRAM
// read that ignores the backup, migrates the wrong file or takes a file of another size, two
// writers that mix their saves, a link at save.srm replaced by a file, ROMs that share one
// battery save, a save no ROM is named for taken over and lost, a save kept aside that
// replaces another file, and a keeping aside that fails half-way or without saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_limit.h"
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
        RtlSetDefaultSaveRoot(nullptr);
        RtlSetSaveIdentity(nullptr);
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
        RtlSetDefaultSaveRoot(nullptr);
        RtlSetSaveIdentity(nullptr);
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
    static std::vector<std::string> listing(const char* folder) {
        std::vector<std::string> names;
        EXPECT_TRUE(platform_list_dir(folder, &names)) << folder;
        return names;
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

    // A cut save.srm without a backup is no save of this cartridge: SRAM stays as it was.
    platform_remove_file("saves/save.srm.bak");
    fill_sram(9);
    const std::string before = sram_text();
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm holds 100 bytes, not the cartridge's 2048; not loaded\n");
    EXPECT_EQ(sram_text(), before);

    platform_remove_file("saves/save.srm");
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sram_text(), before) << "no file: SRAM as it was";
}

// A save.srm of another size than the cartridge's SRAM (another game's save, 20 MiB of anything)
// was read as SRAM, its first bytes, and the next write rotated it over save.srm.bak, the only
// good save. Only a file of the exact size loads now: the backup is taken with a message, and a
// backup that is a whole save is never replaced by a file that is none.
TEST_F(SaveFilesTest, ASaveSrmOfAnotherSizeIsNeverLoadedNorRotatedOverAWholeBackup) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(platform_mkdir("saves"));
    fill_sram(50);
    const std::string good = sram_text();
    struct Case {
        const char* what;
        uint64_t size;
        const char* says;
    };
    const Case cases[] = {
        {"another game's save, twice the size", 4096,
         "[saves] saves/save.srm holds 4096 bytes, more than the cartridge's 2048; loaded "
         "saves/save.srm.bak\n"},
        {"20 MiB of anything", 20u << 20,
         "[saves] saves/save.srm holds 20971520 bytes, more than the cartridge's 2048; loaded "
         "saves/save.srm.bak\n"},
        {"one byte short", 2047, "[saves] saves/save.srm short, loaded saves/save.srm.bak\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("saves/save.srm", std::string(4096, 'Z').substr(0, c.size));
        fs::resize_file("saves/save.srm", c.size);  // sparse past its first bytes
        put_file("saves/save.srm.bak", good);
        fill_sram(0);
        ::testing::internal::CaptureStderr();
        RtlReadSram();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.says);
        EXPECT_EQ(sram_text(), good);

        fill_sram(51);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(RtlWriteSram());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[saves] saves/save.srm is no save of this game; replaced, saves/save.srm.bak kept\n");
        EXPECT_EQ(pellory_test_read_file("saves/save.srm"), sram_text());
        EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak"), good) << "the only good save stays";
    }

    // Without a whole backup nothing loads, and the odd file is kept as the backup.
    put_file("saves/save.srm", std::string(4096, 'Z'));
    fs::remove("saves/save.srm.bak");
    fill_sram(52);
    const std::string before = sram_text();
    ::testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm holds 4096 bytes, not the cartridge's 2048; not loaded\n");
    EXPECT_EQ(sram_text(), before);
    ASSERT_TRUE(RtlWriteSram());
    EXPECT_EQ(pellory_test_read_file("saves/save.srm"), before);
    EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak"), std::string(4096, 'Z'));
}

// The launcher's panel said "no save yet" for a save that lay only in save.srm.bak, which the
// next run loaded. The panel and the loader now ask one rule which file a run loads; for every
// layout of the two files the loader takes what the rule names, and nothing where it names none.
TEST_F(SaveFilesTest, TheFileARunLoadsIsTheOneTheLoaderTakes) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        int save_size;    // -1: none, -2: a folder, -3: a FIFO
        int backup_size;  // -1: none
        int32_t sram_size;
        const char* loads;  // "" for none
    };
    const Case cases[] = {
        {"a whole save and backup", 2048, 2048, 2048, "saves/save.srm"},
        {"the backup alone", -1, 2048, 2048, "saves/save.srm.bak"},
        {"a cut save", 100, 2048, 2048, "saves/save.srm.bak"},
        {"a save of another game", 4096, 2048, 2048, "saves/save.srm.bak"},
        {"a folder at the save", -2, 2048, 2048, "saves/save.srm.bak"},
        {"a FIFO at the save", -3, 2048, 2048, "saves/save.srm.bak"},
        {"nothing of the cartridge's size", 4096, 100, 2048, ""},
        {"no file", -1, -1, 2048, ""},
        {"a cartridge without SRAM", 2048, 2048, 0, ""},
        {"size not known: any save", 100, 2048, RTL_SRAM_SIZE_UNKNOWN, "saves/save.srm"},
        {"size not known: the backup alone", -1, 100, RTL_SRAM_SIZE_UNKNOWN, "saves/save.srm.bak"},
        {"size not known: no file", -1, -1, RTL_SRAM_SIZE_UNKNOWN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("saves");
        ASSERT_TRUE(platform_mkdir("saves"));
        if (c.save_size >= 0) put_file("saves/save.srm", std::string(c.save_size, 's'));
        if (c.save_size == -2) {
            ASSERT_TRUE(platform_mkdir("saves/save.srm"));
        } else if (c.save_size == -3) {
            ASSERT_EQ(mkfifo("saves/save.srm", 0600), 0);
        }
        if (c.backup_size >= 0) put_file("saves/save.srm.bak", std::string(c.backup_size, 'b'));
        char file[RTL_KEPT_PATH_BYTES] = "x";
        EXPECT_EQ(RtlSramFileToLoad("saves/save.srm", c.sram_size, file, sizeof file), c.loads[0] != '\0');
        EXPECT_STREQ(file, c.loads);
        if (c.sram_size <= 0) continue;
        m_sram.assign(static_cast<size_t>(c.sram_size), 'i');
        g_sram = m_sram.data();
        g_sram_size = c.sram_size;
        ::testing::internal::CaptureStderr();
        RtlReadSram();
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string loaded = c.loads[0] ? pellory_test_read_file(c.loads) : std::string(2048, 'i');
        EXPECT_EQ(sram_text(), loaded) << said;
    }
    char small[14] = "x";  // no room for "saves/save.srm"
    put_file("saves/save.srm", std::string(2048, 's'));
    EXPECT_FALSE(RtlSramFileToLoad("saves/save.srm", 2048, small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(RtlSramFileToLoad(nullptr, 2048, small, sizeof small));
}

TEST_F(SaveFilesTest, FailedWritesReportAndLeaveTheLastGoodSave) {
    fill_sram(3);
    const std::string good = sram_text();
    ASSERT_TRUE(RtlWriteSram());
    fill_sram(4);

    // A full disk stops the new file part-way: said so, nothing of it is left behind.
    ::testing::internal::CaptureStderr();
    {
        ScopedFileSizeLimit full(100);
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(RtlWriteSram());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm\n");
    EXPECT_EQ(pellory_test_read_file("saves/save.srm"), good);
    EXPECT_EQ(listing("saves"), std::vector<std::string>{"save.srm"});

    RtlSetSaveRoot("other");
    ASSERT_TRUE(platform_mkdir("other"));
    ASSERT_TRUE(platform_mkdir("other/save.srm"));  // cannot be kept as the backup
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlWriteSram());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to rotate other/save.srm to other/save.srm.bak\n");
    EXPECT_EQ(listing("other"), std::vector<std::string>{"save.srm"}) << "no temporary left";
}

// Two programs saving into one folder (two instances, which LAN rooms on one computer expect)
// shared the temporary "save.srm.tmp": a reader saw save.srm short or empty, writes failed and
// the bytes of both were mixed. Each write now has a temporary of its own.
TEST_F(SaveFilesTest, TwoWritersInOneFolderNeverPublishAShortOrMixedSave) {
    ASSERT_TRUE(RtlWriteSram());  // all zeros
    int reads = 0;
    std::vector<std::string> bad;
    const auto [first, second] = pellory_test_race_writers(
        [this](int writer) {
            int failed = 0;
            for (int i = 0; i < 300; i++) {
                std::fill(m_sram.begin(), m_sram.end(), static_cast<uint8_t>(writer ? 0xBB : 0xAA));
                if (!RtlWriteSram()) failed++;
            }
            return failed < 255 ? failed : 255;
        },
        [&] {
            const std::string bytes = pellory_test_read_file("saves/save.srm");
            reads++;
            const bool whole = bytes.size() == 2048 &&
                               bytes.find_first_not_of(bytes[0]) == std::string::npos &&
                               std::string("\x00\xAA\xBB", 3).find(bytes[0]) != std::string::npos;
            if (!whole && bad.size() < 5) bad.push_back(std::to_string(bytes.size()) + " bytes");
        });
    EXPECT_EQ(first, 0) << "writes that failed";
    EXPECT_EQ(second, 0) << "writes that failed";
    EXPECT_GT(reads, 1);
    EXPECT_TRUE(bad.empty()) << "a reader saw " << ::testing::PrintToString(bad);
    EXPECT_EQ(listing("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}))
        << "no temporary left";
}

// A save.srm that is a symbolic link (into a synced folder) was replaced by a regular file at the
// first write, so the linked file silently kept the old save. The write goes through the link:
// the link stays, the file it leads to is replaced in its own folder.
TEST_F(SaveFilesTest, ALinkedSaveSrmIsWrittenThroughTheLink) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(platform_mkdir("saves"));
    ASSERT_TRUE(platform_mkdir("synced"));
    fill_sram(60);
    const std::string first = sram_text();
    put_file("synced/game.srm", first);
    fs::create_symlink("../synced/game.srm", "saves/save.srm");  // relative to the link's folder
    fill_sram(0);
    RtlReadSram();
    EXPECT_EQ(sram_text(), first);

    fill_sram(61);
    ASSERT_TRUE(RtlWriteSram());
    EXPECT_TRUE(fs::is_symlink("saves/save.srm"));
    EXPECT_EQ(fs::read_symlink("saves/save.srm"), "../synced/game.srm");
    EXPECT_EQ(pellory_test_read_file("synced/game.srm"), sram_text());
    EXPECT_EQ(pellory_test_read_file("saves/save.srm.bak"), first) << "the backup stays beside the link";
    EXPECT_EQ(listing("synced"), std::vector<std::string>{"game.srm"});

    // A link that leads to no file yet: the save is made where it leads.
    fs::remove("synced/game.srm");
    fill_sram(62);
    ASSERT_TRUE(RtlWriteSram());
    EXPECT_TRUE(fs::is_symlink("saves/save.srm"));
    EXPECT_EQ(pellory_test_read_file("synced/game.srm"), sram_text());
}

// A program that names no game played every ROM with one save.srm and one set of slots. Each ROM
// now has a folder of its own; the shared folder "saves" stays with the ROM whose files it holds.
TEST_F(SaveFilesTest, EachRomKeepsItsSavesInAFolderOfItsOwn) {
    const std::string rom_a = std::string(16, '0') + std::string(48, 'a');
    const std::string rom_b = "ABCDEF0123456789" + std::string(48, 'b');  // upper case is the same digest
    const std::string folder_b = "saves/abcdef0123456789";

    // A fresh folder: the first ROM takes the shared one and is named there.
    RtlUseRomSaves(rom_a.c_str());
    EXPECT_STREQ(RtlSaveRoot(), "saves");
    EXPECT_EQ(pellory_test_read_file("saves/rom.sha256"), rom_a + "\n");
    EXPECT_EQ(std::string(RtlSaveIdentity()), "rom " + rom_a.substr(0, 27));
    RtlUseRomSaves(rom_b.c_str());
    EXPECT_EQ(RtlSaveRoot(), folder_b);
    EXPECT_EQ(std::string(RtlSaveIdentity()), "rom " + rom_b.substr(0, 27));
    RtlSetSaveRoot("saves/netplay");
    RtlSetSaveRoot(nullptr);
    EXPECT_EQ(RtlSaveRoot(), folder_b) << "the default root is the ROM's";
    RtlUseRomSaves(("x" + rom_a.substr(1)).c_str());
    EXPECT_STREQ(RtlSaveRoot(), folder_b.c_str()) << "no SHA-256: nothing changes";

    // A folder from before: the SRAM files there decide whose it is.
    struct Case {
        const char* what;
        int save_size;    // -1: no save.srm
        int backup_size;  // -1: no backup
        int sram_size;
        bool shared;
    };
    const Case cases[] = {
        {"a save of this size", 2048, -1, 2048, true},    {"a save of another size", 8192, -1, 2048, false},
        {"only the backup fits", 100, 2048, 2048, true},  {"slots alone", -1, -1, 2048, true},
        {"a cartridge without SRAM", 2048, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("saves");
        ASSERT_TRUE(platform_mkdir("saves"));
        put_file("saves/save3.sav", "slot");
        if (c.save_size >= 0) put_file("saves/save.srm", std::string(c.save_size, 's'));
        if (c.backup_size >= 0) put_file("saves/save.srm.bak", std::string(c.backup_size, 'b'));
        m_sram.assign(c.sram_size, 0);
        g_sram = c.sram_size ? m_sram.data() : nullptr;
        g_sram_size = c.sram_size;
        RtlUseRomSaves(rom_b.c_str());
        EXPECT_EQ(RtlSaveRoot(), c.shared ? std::string("saves") : folder_b);
        EXPECT_EQ(platform_file_exists("saves/rom.sha256"), c.shared);
        RtlUseRomSaves(rom_a.c_str());
        EXPECT_STREQ(RtlSaveRoot(), "saves/0000000000000000") << "no file there is the other ROM's";
    }
}

// The launcher showed, imported over and cleared saves/save.srm whichever ROM was chosen. It now
// asks for the chosen ROM's folder before that ROM runs: the answer is the folder the ROM's run
// then takes, asking takes nothing, and only the claim names a ROM in the shared folder.
TEST_F(SaveFilesTest, TheFolderOfARomIsFoundAsItsRunTakesItWithoutTakingTheSharedOne) {
    const std::string rom_a = std::string(64, 'a');
    const std::string rom_b = "ABCDEF0123456789" + std::string(48, 'b');
    const std::string own_b = "saves/abcdef0123456789";
    struct Case {
        const char* what;
        const std::string* owner;  // the ROM named in rom.sha256, null: none
        int save_size;             // -1: no save.srm
        int sram_size;
        std::string folder;  // B's
    };
    const Case cases[] = {
        {"a fresh folder", nullptr, -1, 2048, "saves"},
        {"B named there", &rom_b, 2048, 2048, "saves"},
        {"A named there", &rom_a, 2048, 2048, own_b},
        {"no ROM named, a save of B's size", nullptr, 2048, 2048, "saves"},
        {"no ROM named, a save of another size", nullptr, 8192, 2048, own_b},
        {"no ROM named, a cartridge without SRAM", nullptr, 2048, 0, own_b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("saves");
        ASSERT_TRUE(platform_mkdir("saves"));
        if (c.owner) put_file("saves/rom.sha256", *c.owner + "\n");
        if (c.save_size >= 0) put_file("saves/save.srm", std::string(c.save_size, 's'));
        const std::string owner_before = c.owner ? *c.owner + "\n" : "(none)";
        const auto owner = [] {
            return platform_file_exists("saves/rom.sha256") ? pellory_test_read_file("saves/rom.sha256")
                                                            : std::string("(none)");
        };

        char folder[RTL_SAVE_ROOT_BYTES] = "x";
        ASSERT_TRUE(RtlRomSavesFolder(rom_b.c_str(), c.sram_size, folder, sizeof folder));
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(owner(), owner_before) << "asking takes nothing";
        EXPECT_TRUE(RtlRomSavesFolder(rom_b.c_str(), c.sram_size, folder, sizeof folder));
        EXPECT_EQ(folder, c.folder) << "and answers the same again";

        // The claim takes what the query gave; the run then keeps its saves there.
        ASSERT_TRUE(RtlClaimRomSavesFolder(rom_b.c_str(), c.sram_size, folder, sizeof folder));
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(owner(), c.folder == "saves" ? rom_b + "\n" : owner_before);
        m_sram.assign(c.sram_size, 0);
        g_sram = c.sram_size ? m_sram.data() : nullptr;
        g_sram_size = c.sram_size;
        RtlUseRomSaves(rom_b.c_str());
        EXPECT_EQ(RtlSaveRoot(), c.folder);
    }

    // No digest or no room for the answer: no folder.
    char folder[RTL_SAVE_ROOT_BYTES] = "x";
    EXPECT_FALSE(RtlRomSavesFolder(("x" + rom_a.substr(1)).c_str(), 2048, folder, sizeof folder));
    EXPECT_STREQ(folder, "");
    EXPECT_FALSE(RtlRomSavesFolder(nullptr, 2048, folder, sizeof folder));
    std::filesystem::remove_all("saves");
    char small[22] = "x";  // room for "saves", not for a folder of its own
    EXPECT_FALSE(RtlClaimRomSavesFolder(rom_a.c_str(), 2048, small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(platform_file_exists("saves/rom.sha256")) << "no claim for an answer that is lost";
}

// A stand-in for the program's finder of the ROM that ran last.
struct LastRom {
    bool known = false;
    std::string hex;
    int32_t sram_size = 0;
    int asked = 0;
};
LastRom s_last;

bool last_rom(char hex[65], int32_t* sram_size) {
    s_last.asked++;
    if (!s_last.known) return false;
    std::snprintf(hex, 65, "%s", s_last.hex.c_str());
    *sram_size = s_last.sram_size;
    return true;
}

// A save.srm from before per-ROM saves, with no ROM named for it, was taken by the first ROM of
// its SRAM size to run, which wrote over it at its second exit. The ROM that ran last is its
// owner now, named there as soon as another ROM runs; a ROM that takes such a folder keeps
// copies of the files first, and says where. So does the claim that names the ROM that ran last:
// that ROM may not be the one that wrote the save (one copied in by hand, a ROM whose last run
// ended before it wrote SRAM), and its second run rotated the save out of the disk.
TEST_F(SaveFilesTest, ASaveNoRomIsNamedForStaysTheLastRomsAndIsCopiedBeforeAnyRomTakesIt) {
    namespace fs = std::filesystem;
    const std::string rom_a = std::string(64, 'a');
    const std::string rom_b = "ABCDEF0123456789" + std::string(48, 'b');
    const std::string own_b = "saves/abcdef0123456789";
    const std::string save(2048, 's'), backup(2048, 'k');
    struct Case {
        const char* what;
        LastRom last;
        bool fifo_backup;    // a FIFO in place of save.srm.bak
        std::string folder;  // B's
        std::string owner;   // named after B's claim
        bool copies;
    };
    const Case cases[] = {
        {"A ran last, of the save's size", {true, rom_a, 2048}, false, own_b, rom_a, true},
        {"B ran last", {true, rom_b, 2048}, false, "saves", rom_b, true},
        {"A ran last, of another size", {true, rom_a, 8192}, false, "saves", rom_b, true},
        {"the last ROM is not known", {}, false, "saves", rom_b, true},
        {"no copy can be made of the backup", {}, true, own_b, "(none)", false},
    };
    RtlSetLastRomFinder(last_rom);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("saves");
        ASSERT_TRUE(platform_mkdir("saves"));
        put_file("saves/save.srm", save);
        if (c.fifo_backup) {
            ASSERT_EQ(mkfifo("saves/save.srm.bak", 0600), 0);
        } else {
            put_file("saves/save.srm.bak", backup);
        }
        s_last = c.last;
        const auto owner = [] {
            return platform_file_exists("saves/rom.sha256") ? pellory_test_read_file("saves/rom.sha256")
                                                            : std::string("(none)");
        };
        char folder[RTL_SAVE_ROOT_BYTES] = "x";
        ASSERT_TRUE(RtlRomSavesFolder(rom_b.c_str(), 2048, folder, sizeof folder));
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(owner(), "(none)") << "asking takes nothing";
        EXPECT_EQ(listing("saves").size(), 2u) << "asking copies nothing";

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(RtlClaimRomSavesFolder(rom_b.c_str(), 2048, folder, sizeof folder));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(folder, c.folder) << "the claim follows the query, " << said;
        EXPECT_EQ(owner(), c.owner == "(none)" ? c.owner : c.owner + "\n");
        EXPECT_EQ(pellory_test_read_file("saves/save.srm"), save);
        if (c.copies) {
            EXPECT_EQ(pellory_test_read_file("saves/save-unowned-1.srm"), save);
            EXPECT_EQ(pellory_test_read_file("saves/save-unowned-1-backup.srm"), backup);
            EXPECT_NE(said.find("saves/save.srm was no ROM's; a copy is kept as saves/save-unowned-1.srm\n"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("saves/save.srm.bak was no ROM's; a copy is kept as "
                                "saves/save-unowned-1-backup.srm\n"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_FALSE(platform_file_exists("saves/save-unowned-1.srm")) << said;
        }
        if (c.owner == rom_a) {
            EXPECT_NE(said.find("kept for the ROM that ran last (SHA-256 aaaaaaaaaaaaaaaa...)"),
                      std::string::npos)
                << said;
            // Named for A, whichever ROM ran last from now on; A's run finds it its own.
            s_last = {true, rom_b, 2048};
            ASSERT_TRUE(RtlClaimRomSavesFolder(rom_a.c_str(), 2048, folder, sizeof folder));
            EXPECT_STREQ(folder, "saves");
        }
    }

    // The finder is asked only while no ROM is named and a save is there.
    fs::remove_all("saves");
    s_last = {true, rom_a, 2048};
    char folder[RTL_SAVE_ROOT_BYTES];
    ASSERT_TRUE(RtlClaimRomSavesFolder(rom_b.c_str(), 2048, folder, sizeof folder));
    put_file("saves/save.srm", save);
    ASSERT_TRUE(RtlRomSavesFolder(rom_a.c_str(), 2048, folder, sizeof folder));
    EXPECT_EQ(s_last.asked, 0);
    RtlSetLastRomFinder(nullptr);
}

// A save kept aside must never take the place of another file, and must be where no run reads
// it; a link at save.srm must not lose the file it leads to.
TEST_F(SaveFilesTest, KeepingASaveAsideReplacesNothingAndMovesALinkAsALink) {
    namespace fs = std::filesystem;
    fs::create_directories("keep/synced");
    const auto file = [](const char* path) { return pellory_test_read_file(path); };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool move;
        std::string save_to, backup_to;  // kept names, "" for none
        std::vector<std::string> after;  // the folder's names after keeping
        std::function<void()> check;
    };
    const Case cases[] = {
        {"nothing there", [] {}, true, "", "", {"synced"}, [] {}},
        {"a save and its backup, moved",
         [] {
             put_file("keep/save.srm", "NEW");
             put_file("keep/save.srm.bak", "OLD");
         },
         true,
         "keep/save-cleared-1.srm",
         "keep/save-cleared-1-backup.srm",
         {"save-cleared-1-backup.srm", "save-cleared-1.srm", "synced"},
         [&] {
             EXPECT_EQ(file("keep/save-cleared-1.srm"), "NEW");
             EXPECT_EQ(file("keep/save-cleared-1-backup.srm"), "OLD");
         }},
        {"copied, both stay",
         [] {
             put_file("keep/save.srm", "NEW");
             put_file("keep/save.srm.bak", "OLD");
         },
         false,
         "keep/save-cleared-1.srm",
         "keep/save-cleared-1-backup.srm",
         {"save-cleared-1-backup.srm", "save-cleared-1.srm", "save.srm", "save.srm.bak", "synced"},
         [&] {
             EXPECT_EQ(file("keep/save-cleared-1.srm"), "NEW");
             EXPECT_EQ(file("keep/save-cleared-1-backup.srm"), "OLD");
             EXPECT_EQ(file("keep/save.srm"), "NEW");
             EXPECT_EQ(file("keep/save.srm.bak"), "OLD");
         }},
        {"numbers taken by earlier ones, or by either name of a pair, are passed over",
         [] {
             put_file("keep/save.srm", "NEW");
             put_file("keep/save-cleared-1.srm", "EARLIER");
             put_file("keep/save-cleared-2-backup.srm", "EARLIER BACKUP");
         },
         true,
         "keep/save-cleared-3.srm",
         "",
         {"save-cleared-1.srm", "save-cleared-2-backup.srm", "save-cleared-3.srm", "synced"},
         [&] {
             EXPECT_EQ(file("keep/save-cleared-1.srm"), "EARLIER");
             EXPECT_EQ(file("keep/save-cleared-2-backup.srm"), "EARLIER BACKUP");
             EXPECT_EQ(file("keep/save-cleared-3.srm"), "NEW");
         }},
        {"a folder at the backup is no save and stays",
         [] {
             put_file("keep/save.srm", "NEW");
             fs::create_directories("keep/save.srm.bak");
         },
         true,
         "keep/save-cleared-1.srm",
         "",
         {"save-cleared-1.srm", "save.srm.bak", "synced"},
         [&] { EXPECT_EQ(file("keep/save-cleared-1.srm"), "NEW"); }},
        {"a link moves as the link",
         [] {
             put_file("keep/synced/real.srm", "LINKED");
             fs::create_symlink(fs::absolute("keep/synced/real.srm"), "keep/save.srm");
         },
         true,
         "keep/save-cleared-1.srm",
         "",
         {"save-cleared-1.srm", "synced"},
         [&] {
             EXPECT_TRUE(fs::is_symlink("keep/save-cleared-1.srm"));
             EXPECT_EQ(file("keep/synced/real.srm"), "LINKED") << "the linked file stays where it is";
             EXPECT_EQ(file("keep/save-cleared-1.srm"), "LINKED");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator("keep"))
            if (entry.path().filename() != "synced") fs::remove_all(entry.path());
        c.arrange();
        RtlKeptSave kept;
        ASSERT_TRUE(RtlKeepSaveAside("keep/save.srm", "cleared", c.move, &kept));
        EXPECT_EQ(kept.save, c.save_to);
        EXPECT_EQ(kept.backup, c.backup_to);
        EXPECT_EQ(listing("keep"), c.after);
        c.check();
    }
    RtlKeptSave kept;
    EXPECT_FALSE(RtlKeepSaveAside(nullptr, "cleared", true, &kept));
}

// A keeping aside that failed said nothing of why, and a copy that failed at the save left the
// backup's copy behind. It now gives the system's reason, and leaves nothing kept and both files
// as they were. A refusal the superuser is spared, so the keeping runs as a player.
TEST_F(SaveFilesTest, KeepingASaveAsideThatFailsKeepsNothingAndSaysWhy) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool move;
        const char* refused;  // the folder, or the save, given the permission bits `mode`
        unsigned mode;
    };
    const Case cases[] = {
        {"a folder that refuses writes, moving", true, "keep", 0500},
        {"a folder that refuses writes, copying", false, "keep", 0500},
        {"a save that cannot be read, copied after its backup", false, "keep/save.srm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("keep");
        fs::create_directories("keep");
        put_file("keep/save.srm", "NEW");
        put_file("keep/save.srm.bak", "OLD");
        EXPECT_EQ(pellory_test_unprivileged(
                      {m_dir + "/keep"},
                      [&] {
                          ASSERT_EQ(chmod(c.refused, c.mode), 0);
                          RtlKeptSave kept;
                          EXPECT_FALSE(RtlKeepSaveAside("keep/save.srm", "cleared", c.move, &kept));
                          EXPECT_EQ(kept.error, EACCES);
                          EXPECT_STREQ(kept.save, "");
                          EXPECT_STREQ(kept.backup, "");
                          ASSERT_EQ(chmod(c.refused, 0700), 0);
                          EXPECT_EQ(listing("keep"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
                          EXPECT_EQ(pellory_test_read_file("keep/save.srm"), "NEW");
                          EXPECT_EQ(pellory_test_read_file("keep/save.srm.bak"), "OLD");
                      }),
                  0);
    }
    fs::remove_all("keep");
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
