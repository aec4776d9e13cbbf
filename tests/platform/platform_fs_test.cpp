// Guards the file layer against half-written or lost files, leftover temporaries (and writes
// refused for a name one of them holds), a kept file written again though it held its bytes or
// left with another mode, wrong path folding and folder operations that report success without
// doing their work.
#include "platform/platform_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

class TempFolder : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("platform-fs"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> listing(const std::string& folder) const {
        std::vector<std::string> names;
        EXPECT_TRUE(platform_list_dir(folder.c_str(), &names));
        return names;
    }
    std::string dir_;
};

using AtomicReplace = TempFolder;

// The process's file-creation mask, read without changing it for longer than the call.
mode_t current_umask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

TEST_F(AtomicReplace, NewAndReplacedContentIsExactAndNoTemporaryRemains) {
    const std::string target = path("save.srm");
    const std::string first(5000, 'a');
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), first.data(), first.size()));
    EXPECT_EQ(pellory_test_read_file(target), first);

    // A shorter replacement must not leave the old tail behind.
    const std::string second = "xyz";
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), second.data(), second.size()));
    EXPECT_EQ(pellory_test_read_file(target), second);

    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), nullptr, 0));
    EXPECT_EQ(pellory_test_read_file(target), "");
    EXPECT_TRUE(platform_file_exists(target.c_str()));

    EXPECT_EQ(listing(dir_), std::vector<std::string>{"save.srm"});
}

TEST_F(AtomicReplace, TargetNameAtTheFileSystemLimitCanBeReplaced) {
    const std::string target = path(std::string(NAME_MAX, 'n'));
    const std::string old_bytes = "old";
    const std::string new_bytes = "new";
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), old_bytes.data(), old_bytes.size()));
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), new_bytes.data(), new_bytes.size()));
    EXPECT_EQ(pellory_test_read_file(target), new_bytes);
    EXPECT_EQ(listing(dir_).size(), 1u);
}

TEST_F(AtomicReplace, FailureIntoMissingFolderLeavesNothing) {
    const std::string target = path("missing/save.srm");
    const std::string bytes = "data";
    EXPECT_FALSE(platform_write_file_atomic(target.c_str(), bytes.data(), bytes.size()));
    EXPECT_FALSE(platform_file_exists(path("missing").c_str()));
    EXPECT_TRUE(listing(dir_).empty());
}

TEST_F(AtomicReplace, FailedRenameKeepsWhatWasThereAndRemovesTemporary) {
    // The target is a folder holding a file: the rename over it fails after the temporary was
    // fully written, which is the last moment a failure can happen.
    const std::string target = path("slot");
    ASSERT_TRUE(platform_mkdir(target.c_str()));
    const std::string inner = target + "/keep.bin";
    const std::string keep = "keep me";
    ASSERT_TRUE(platform_write_file_atomic(inner.c_str(), keep.data(), keep.size()));

    const std::string bytes(100, 'z');
    EXPECT_FALSE(platform_write_file_atomic(target.c_str(), bytes.data(), bytes.size()));
    EXPECT_TRUE(platform_is_directory(target.c_str()));
    EXPECT_EQ(pellory_test_read_file(inner), keep);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"slot"});
    EXPECT_EQ(listing(target), std::vector<std::string>{"keep.bin"});
}

TEST_F(AtomicReplace, ReplaceTakesTheModeWithOrWithoutSync) {
    const std::string target = path("room.txt");
    for (const unsigned mode : {0600u, 0640u}) {
        for (const bool sync : {false, true}) {
            // A file of other permissions is replaced by one of the asked permissions.
            ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "old", 3));
            ASSERT_TRUE(platform_replace_file(target.c_str(), "secret", 6, mode, sync));
            EXPECT_EQ(pellory_test_read_file(target), "secret");
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mode & ~current_umask()) << std::oct << mode << " sync " << sync;
            EXPECT_EQ(listing(dir_), std::vector<std::string>{"room.txt"});
        }
    }
    EXPECT_FALSE(platform_replace_file(path("missing/room.txt").c_str(), "x", 1, 0600, false));
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"room.txt"});
}

// A one-line setting the user keeps (rom.cfg) was written again on every quit though its text
// was the same, and a file made read-only came back with the writer's mode. An update leaves a
// file that holds its bytes as it stood, time and inode too; a replaced file keeps its
// permission bits, through a link too; a new one takes the usual mode.
TEST_F(AtomicReplace, AnUpdateLeavesAFileThatHoldsItsBytesAndAReplacementKeepsTheMode) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* before;  // null: no file
        unsigned mode;       // of the file before
        const char* bytes;   // the update's
        bool untouched;
    };
    const Case cases[] = {
        {"the same bytes, read-only", "/roms/game.sfc\n", 0444, "/roms/game.sfc\n", true},
        {"the same bytes, owner only", "/roms/game.sfc\n", 0600, "/roms/game.sfc\n", true},
        {"other bytes, read-only", "/roms/other.sfc\n", 0444, "/roms/game.sfc\n", false},
        {"other bytes, group-readable", "/roms/other.sfc\n", 0640, "/roms/game.sfc\n", false},
        {"the bytes and more", "/roms/game.sfc\nmore\n", 0444, "/roms/game.sfc\n", false},
        {"the start of the bytes", "/roms/game", 0444, "/roms/game.sfc\n", false},
        {"an empty file, emptied", "", 0400, "", true},
        {"no file", nullptr, 0, "/roms/game.sfc\n", false},
    };
    const std::string target = path("rom.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        struct stat old {};
        if (c.before) {
            ASSERT_TRUE(platform_write_file_atomic(target.c_str(), c.before, std::strlen(c.before)));
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
            fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(24 * 400));
            ASSERT_EQ(stat(target.c_str(), &old), 0);
        }
        ASSERT_TRUE(platform_update_file(target.c_str(), c.bytes, std::strlen(c.bytes)));
        EXPECT_EQ(pellory_test_read_file(target), c.bytes);
        struct stat now {};
        ASSERT_EQ(stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, c.before ? c.mode : 0666 & ~current_umask())
            << std::oct << now.st_mode;
        EXPECT_EQ(now.st_ino == old.st_ino && now.st_mtim.tv_sec == old.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == old.st_mtim.tv_nsec,
                  c.untouched);
        EXPECT_EQ(listing(dir_), std::vector<std::string>{"rom.cfg"});
    }

    // A replacement in steps, through a link: the file the link leads to keeps its mode; without
    // the flag it takes the asked one.
    ASSERT_TRUE(platform_mkdir(path("far").c_str()));
    fs::create_symlink("far/slot.sav", path("slot.sav"));
    for (const unsigned flags : {0u, static_cast<unsigned>(PLATFORM_REPLACE_KEEP_MODE)}) {
        SCOPED_TRACE(flags);
        ASSERT_TRUE(platform_write_file_atomic(path("far/slot.sav").c_str(), "old", 3));
        ASSERT_EQ(chmod(path("far/slot.sav").c_str(), 0440), 0);
        PlatformReplacement out;
        FILE* f = out.begin(path("slot.sav").c_str(), 0600, PLATFORM_REPLACE_THROUGH_LINK | flags);
        ASSERT_NE(f, nullptr);
        std::fputs("new", f);
        ASSERT_TRUE(out.publish());
        EXPECT_TRUE(fs::is_symlink(path("slot.sav")));
        EXPECT_EQ(pellory_test_read_file(path("far/slot.sav")), "new");
        struct stat st {};
        ASSERT_EQ(stat(path("far/slot.sav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, flags ? 0440u : 0600u & ~current_umask());
    }
}

// A file the player keeps behind a symbolic link (a save linked into a synced folder) lost the
// link at the first write, and the file it led to kept the old bytes. With
// PLATFORM_REPLACE_THROUGH_LINK the file the link leads to is replaced in its own folder;
// without it, and for a link to something that is no regular file, the link itself is replaced.
TEST_F(AtomicReplace, ThroughALinkTheFileItLeadsToIsReplacedInItsOwnFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* link_to;  // as the link holds it; relative to the link's folder
        bool through;         // PLATFORM_REPLACE_THROUGH_LINK
        const char* written;  // the file that holds the new bytes afterwards; null: the write fails
        bool link_stays;
    };
    const Case cases[] = {
        {"a relative link", "far/file", true, "far/file", true},
        {"a chain of links", "hop", true, "far/file", true},
        {"a link to no file yet", "far/new", true, "far/new", true},
        {"a link into a missing folder", "gone/file", true, nullptr, true},
        {"a link to a folder", "far", true, "save", false},
        {"a link to a device", "/dev/null", true, "save", false},
        {"no flag", "far/file", false, "save", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ + "/far");
        fs::remove(path("save"));
        fs::remove(path("hop"));
        ASSERT_TRUE(platform_mkdir(path("far").c_str()));
        ASSERT_TRUE(platform_write_file_atomic(path("far/file").c_str(), "old", 3));
        fs::create_symlink(path("far/file"), path("hop"));  // absolute
        fs::create_symlink(c.link_to, path("save"));
        const unsigned flags = PLATFORM_REPLACE_SYNC | (c.through ? PLATFORM_REPLACE_THROUGH_LINK : 0u);
        EXPECT_EQ(platform_replace_file_with(path("save").c_str(), "new", 3, 0666, flags),
                  c.written != nullptr);
        EXPECT_EQ(fs::is_symlink(path("save")), c.link_stays);
        if (c.written) {
            EXPECT_EQ(pellory_test_read_file(path(c.written)), "new");
        }
        if (!c.written || std::string(c.written) != "far/file") {
            EXPECT_EQ(pellory_test_read_file(path("far/file")), "old") << "the file the link led to";
        }
        for (const std::string& folder : {dir_, path("far")})
            for (const std::string& name : listing(folder))
                EXPECT_EQ(name.rfind(".pellory-tmp", 0), std::string::npos) << folder << "/" << name;
    }
    EXPECT_TRUE(platform_is_directory(path("far").c_str()));
}

// A writer that streams its bytes or works between writing and publishing: until published,
// nothing is at the path, and a replacement dropped or failed at any step leaves no temporary.
TEST_F(AtomicReplace, AReplacementInStepsPublishesWholeOrLeavesNothing) {
    const std::string target = path("state.toml");
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "old", 3));
    {
        PlatformReplacement dropped;
        FILE* f = dropped.begin(target.c_str(), 0666, PLATFORM_REPLACE_SYNC);
        ASSERT_NE(f, nullptr);
        std::fputs("half", f);
        ASSERT_TRUE(dropped.finish());
        EXPECT_EQ(listing(dir_).size(), 2u) << "the finished temporary beside the file";
    }
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"state.toml"});
    EXPECT_EQ(pellory_test_read_file(target), "old");

    PlatformReplacement out;
    FILE* f = out.begin(target.c_str(), 0666, 0);
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    EXPECT_EQ(pellory_test_read_file(target), "old") << "nothing shows before publishing";
    ASSERT_TRUE(out.publish());
    EXPECT_EQ(pellory_test_read_file(target), "new");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"state.toml"});
    EXPECT_FALSE(out.publish()) << "published once";
    EXPECT_EQ(out.begin(path("no/such/folder").c_str(), 0666, 0), nullptr);
}

TEST_F(AtomicReplace, MoveReplaceSwapsContent) {
    const std::string a = path("a.tmp"), b = path("b");
    ASSERT_TRUE(platform_write_file_atomic(a.c_str(), "new", 3));
    ASSERT_TRUE(platform_write_file_atomic(b.c_str(), "old", 3));
    ASSERT_TRUE(platform_move_replace(a.c_str(), b.c_str()));
    EXPECT_EQ(pellory_test_read_file(b), "new");
    EXPECT_FALSE(platform_file_exists(a.c_str()));
    EXPECT_FALSE(platform_move_replace(a.c_str(), b.c_str()));
    EXPECT_EQ(pellory_test_read_file(b), "new");
}

// A process id that no process has any more: a child that has ended and been reaped.
long dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

void age(const std::string& path, std::chrono::seconds by) {
    namespace fs = std::filesystem;
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// A killed writer leaves its temporary; once it is older than the running process and its
// process is gone, the next write into that folder removes it, and nothing else.
TEST_F(AtomicReplace, TemporariesOfEndedProcessesAreRemovedAndNothingElse) {
    const std::string gone = std::to_string(dead_pid());
    const std::string stale = ".pellory-tmp-" + gone + "-0";
    const std::vector<std::string> kept = {
        ".pellory-tmp-" + std::to_string(getpid()) + "-7",  // this process's own
        ".pellory-tmp-1-0",                                 // the system's first process runs
        ".pellory-tmp-x-0", ".pellory-tmp-" + gone, "other.txt"};
    for (const std::string& name : kept) {
        ASSERT_TRUE(platform_write_file_atomic(path(name).c_str(), "k", 1));
        age(path(name), std::chrono::hours(1));
    }
    ASSERT_TRUE(platform_mkdir(path(".pellory-tmp-" + gone + "-2").c_str()));
    age(path(".pellory-tmp-" + gone + "-2"), std::chrono::hours(1));
    ASSERT_TRUE(platform_write_file_atomic(path(stale).c_str(), "s", 1));
    age(path(stale), std::chrono::hours(1));
    const std::string young = ".pellory-tmp-" + gone + "-1";
    ASSERT_TRUE(platform_write_file_atomic(path(young).c_str(), "y", 1));

    const int64_t minute_ago =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() - std::chrono::minutes(1)).time_since_epoch())
            .count();
    EXPECT_EQ(platform_remove_stale_temporaries(dir_.c_str(), minute_ago), 1);
    EXPECT_FALSE(platform_file_exists(path(stale).c_str()));
    EXPECT_TRUE(platform_file_exists(path(young).c_str())) << "changed after the cut-off";
    EXPECT_TRUE(platform_is_directory(path(".pellory-tmp-" + gone + "-2").c_str()));
    for (const std::string& name : kept) EXPECT_TRUE(platform_file_exists(path(name).c_str())) << name;

    // The first replacement this process makes in a folder clears what ended runs left there.
    const std::string fresh = path("fresh");
    ASSERT_TRUE(platform_mkdir(fresh.c_str()));
    const std::string left = fresh + "/" + stale;
    std::FILE* file = std::fopen(left.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    age(left, std::chrono::hours(1));
    ASSERT_TRUE(platform_write_file_atomic((fresh + "/config.ini").c_str(), "c", 1));
    EXPECT_EQ(listing(fresh), std::vector<std::string>{"config.ini"});
}

// A temporary left by an earlier process that had this process's id holds a name this process
// takes in turn (the sweep keeps it: its process runs), and the write that came to that name
// failed. A taken name is passed over, and what holds it is left as it is.
TEST_F(AtomicReplace, ATakenTemporaryNameIsPassedOver) {
    const std::string target = path("save.srm");
    std::string next;  // the name of the next temporary this process makes
    {
        PlatformReplacement probe;
        ASSERT_NE(probe.begin(target.c_str(), 0666, 0), nullptr);
        for (const std::string& name : listing(dir_))
            if (name.rfind(".pellory-tmp-", 0) == 0) next = name;
    }
    ASSERT_FALSE(next.empty());
    const size_t dash = next.rfind('-');
    const unsigned long serial = std::stoul(next.substr(dash + 1));
    // The next three names taken, written without the writer (which would take serials itself).
    std::vector<std::string> taken;
    for (unsigned long s = serial + 1; s <= serial + 3; s++) {
        taken.push_back(next.substr(0, dash + 1) + std::to_string(s));
        FILE* f = std::fopen(path(taken.back()).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("left", f);
        std::fclose(f);
    }
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "new", 3));
    EXPECT_EQ(pellory_test_read_file(target), "new");
    for (const std::string& name : taken) EXPECT_EQ(pellory_test_read_file(path(name)), "left") << name;
    EXPECT_EQ(listing(dir_).size(), 4u) << "no temporary of the write left";
}

using Folders = TempFolder;

TEST_F(Folders, ListingSkipsDotEntriesAndSortsNames) {
    ASSERT_TRUE(platform_mkdir(path("sub").c_str()));
    ASSERT_TRUE(platform_write_file_atomic(path("b.pcm").c_str(), "1", 1));
    ASSERT_TRUE(platform_write_file_atomic(path("a.msu").c_str(), "2", 1));
    ASSERT_TRUE(platform_write_file_atomic(path(".hidden").c_str(), "3", 1));
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{".hidden", "a.msu", "b.pcm", "sub"}));
    EXPECT_TRUE(listing(path("sub")).empty());

    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(platform_list_dir(path("nope").c_str(), &names));
    EXPECT_FALSE(platform_list_dir(path("b.pcm").c_str(), &names));
}

TEST_F(Folders, MkdirOneLevelAndRecursive) {
    EXPECT_FALSE(platform_mkdir(path("x/y").c_str()));  // parent missing
    EXPECT_TRUE(platform_mkdir(path("x").c_str()));
    EXPECT_TRUE(platform_mkdir(path("x").c_str()));  // already there is fine

    const std::string deep = path("saves//netplay/slots/");
    EXPECT_TRUE(platform_mkdir_recursive(deep.c_str()));
    EXPECT_TRUE(platform_is_directory(path("saves/netplay/slots").c_str()));
    EXPECT_TRUE(platform_mkdir_recursive(deep.c_str()));

    // A file in the way is a failure, not a success.
    ASSERT_TRUE(platform_write_file_atomic(path("file").c_str(), "f", 1));
    EXPECT_FALSE(platform_mkdir(path("file").c_str()));
    EXPECT_FALSE(platform_mkdir_recursive(path("file/inner").c_str()));
}

TEST_F(Folders, ExistsIsDirectoryAndRemove) {
    const std::string f = path("f.bin");
    EXPECT_FALSE(platform_file_exists(f.c_str()));
    ASSERT_TRUE(platform_write_file_atomic(f.c_str(), "1", 1));
    EXPECT_TRUE(platform_file_exists(f.c_str()));
    EXPECT_FALSE(platform_is_directory(f.c_str()));
    EXPECT_TRUE(platform_is_directory(dir_.c_str()));
    EXPECT_TRUE(platform_remove_file(f.c_str()));
    EXPECT_FALSE(platform_file_exists(f.c_str()));
    EXPECT_FALSE(platform_remove_file(f.c_str()));
    EXPECT_FALSE(platform_file_exists(""));
}

TEST_F(Folders, OnlyAnExistingFolderCountsAsWritable) {
    const std::string f = path("plain");
    ASSERT_TRUE(platform_write_file_atomic(f.c_str(), "1", 1));
    EXPECT_TRUE(platform_dir_writable(dir_.c_str()));
    EXPECT_FALSE(platform_dir_writable(f.c_str())) << "a file is no folder";
    EXPECT_FALSE(platform_dir_writable(path("missing").c_str()));
    EXPECT_FALSE(platform_dir_writable(""));
    EXPECT_FALSE(platform_dir_writable("/proc/self")) << "a folder that takes no new files";
}

// A folder or a pipe opens as a stream here (a pipe even blocks the reader), so "a file of n
// bytes" must come from the file's own type.
TEST_F(Folders, RegularFileSizeRefusesFoldersPipesAndMissingFiles) {
    const std::string f = path("rom.sfc");
    ASSERT_TRUE(platform_write_file_atomic(f.c_str(), "12345", 5));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(f.c_str(), path("link").c_str()), 0);
    struct Case {
        std::string path;
        bool ok;
        uint64_t size;
    } cases[] = {{f, true, 5},
                 {path("link"), true, 5},
                 {dir_, false, 0},
                 {path("pipe"), false, 0},
                 {path("missing"), false, 0},
                 {"", false, 0}};
    for (const Case& c : cases) {
        uint64_t size = 77;
        EXPECT_EQ(platform_regular_file_size(c.path.c_str(), &size), c.ok) << c.path;
        EXPECT_EQ(size, c.ok ? c.size : 77u) << c.path;
    }
    EXPECT_TRUE(platform_regular_file_size(f.c_str(), nullptr));
}

// Readers of files a user names must neither wait on a FIFO for a writer that never comes nor
// read a device without end; a folder is no file either.
TEST_F(Folders, OpeningForReadingTakesRegularFilesOnlyAndNeverWaits) {
    const std::string f = path("rom.sfc");
    ASSERT_TRUE(platform_write_file_atomic(f.c_str(), "0123456789", 10));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(f.c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", path("zero").c_str()), 0);
    struct Case {
        std::string path;
        int error;  // 0: opens
    } const cases[] = {{f, 0},
                       {path("link"), 0},
                       {dir_, EISDIR},
                       {path("pipe"), ENXIO},
                       {path("zero"), ENXIO},
                       {path("missing"), ENOENT},
                       {"", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        uint64_t size = 0;
        FILE* file = platform_open_regular(c.path.c_str(), &size);
        EXPECT_EQ(file != nullptr, c.error == 0);
        if (file) {
            EXPECT_EQ(size, 10u);
            char text[16] = {};
            EXPECT_EQ(std::fread(text, 1, sizeof text, file), 10u) << "reads block as usual";
            std::fclose(file);
        } else {
            EXPECT_EQ(errno, c.error);
        }
        std::vector<uint8_t> bytes = {1};
        EXPECT_EQ(platform_read_regular_file(c.path.c_str(), 1024, &bytes), c.error == 0);
        EXPECT_EQ(bytes.size(), c.error == 0 ? 10u : 0u);
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform_read_regular_file(f.c_str(), 10, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    errno = 0;
    EXPECT_FALSE(platform_read_regular_file(f.c_str(), 9, &bytes)) << "one byte over the cap";
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(Folders, CwdRoundTrip) {
    char before[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(before, sizeof before));
    ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
    char now[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(now, sizeof now));
    EXPECT_EQ(std::filesystem::canonical(now), std::filesystem::canonical(dir_));
    EXPECT_FALSE(platform_set_cwd(path("missing").c_str()));
    ASSERT_TRUE(platform_set_cwd(before));

    char tiny[2];
    EXPECT_FALSE(platform_get_cwd(tiny, sizeof tiny));
}

TEST(PlatformAbspath, FoldsLexically) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a/./b/../c", "/a/c"},
        {"/a//b///", "/a/b"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/b/../../..", "/"},
        {"/does/not/exist/../file.txt", "/does/not/file.txt"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_TRUE(platform_abspath(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(out, c.want) << c.in;
    }
}

TEST(PlatformAbspath, RelativeJoinsWorkingDirectoryAndRejectsBadArguments) {
    char cwd[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    char out[PATH_MAX + 64];
    ASSERT_TRUE(platform_abspath("./sub/../rom.sfc", out, sizeof out));
    EXPECT_EQ(std::string(out), (std::string(cwd) == "/" ? "" : std::string(cwd)) + "/rom.sfc");

    EXPECT_FALSE(platform_abspath("", out, sizeof out));
    EXPECT_FALSE(platform_abspath(nullptr, out, sizeof out));
    EXPECT_FALSE(platform_abspath("/a", nullptr, 10));
    // "/abc" needs five bytes with its terminator: four is a failure, not a cut path.
    char small[5];
    EXPECT_TRUE(platform_abspath("/abc", small, 5));
    EXPECT_FALSE(platform_abspath("/abc", small, 4));
}

TEST(PlatformProcess, ExePathNamesThisRunningFile) {
    char exe[PATH_MAX];
    ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
    EXPECT_EQ(exe[0], '/');
    struct stat st;
    ASSERT_EQ(stat(exe, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(std::string(exe).find("pellory_tests_platform"), std::string::npos);

    // A buffer exactly the length of the path has no room for the terminator.
    const size_t len = std::strlen(exe);
    std::vector<char> fit(len + 1), tight(len);
    EXPECT_TRUE(platform_exe_path(fit.data(), fit.size()));
    EXPECT_FALSE(platform_exe_path(tight.data(), tight.size()));
    EXPECT_EQ(platform_process_id(), static_cast<uint32_t>(getpid()));
}

}  // namespace
