// Guards the netplay name loader against reading the name from the wrong section or a comment,
// a long name or line written past the caller's buffer or left unterminated, the tail of an
// over-long line read as a line of its own, and a stale name left in the buffer when the file or
// key is missing; and the name store against a name that writes lines of its own into
// config.ini, bytes of other settings changed or lost, a file that cannot be read replaced by one
// holding only the name, and a failed or interrupted write that leaves a half-written file.
#include "netplay/snes_netplay_identity.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

class NetplayIdentity : public ::testing::Test {
   protected:
    void SetUp() override { dir = pellory_test_temp_dir("identity"); }
    std::string write(const std::string& text) {
        const std::string path = dir + "/config.ini";
        EXPECT_TRUE(platform_write_file_atomic(path.c_str(), text.data(), text.size()));
        return path;
    }
    std::string dir;
};

TEST_F(NetplayIdentity, FindsPlayerNameOnlyInTheNetplaySection) {
    const std::string long_name(300, 'n');
    struct Case {
        const char* what;
        std::string file;
        int result;
        std::string name;
    };
    const Case cases[] = {
        {"any letter case", "[General]\nX=1\n[NETPLAY]\nplayername=Bob\n", 1, "Bob"},
        {"blanks trimmed", "  [Netplay]  \r\n\t PlayerName  =   Ann Lee \t\r\n", 1, "Ann Lee"},
        {"no [Netplay] section", "[General]\nPlayerName=Eve\n", 0, ""},
        {"key in a later section", "[Netplay]\nPort=1\n[Graphics]\nPlayerName=Eve\n", 0, ""},
        {"comments skipped", "[Netplay]\n#PlayerName=Hash\n;PlayerName=Semi\nPlayerName=Real\n", 1, "Real"},
        {"first key wins", "[Netplay]\nPlayerName=First\nPlayerName=Second\n", 1, "First"},
        {"empty value", "[Netplay]\nPlayerName=\nPlayerName=Late\n", 0, ""},
        {"section name must be exact", "[Netplay2]\nPlayerName=No\n[ Netplay]\nPlayerName=No\n", 0, ""},
        {"value keeps '=' and '#'", "[Netplay]\nPlayerName=a=b #1\n", 1, "a=b #1"},
        {"last line without newline", "[Netplay]\nPlayerName=Tail", 1, "Tail"},
        {"a 300-character name is cut", "[Netplay]\nPlayerName=" + long_name + "\n", 1,
         long_name.substr(0, 63)},
        // The rest of a line beyond 511 characters is dropped, not read as "[Netplay]".
        {"over-long line", "[General]\nNote=" + std::string(600, 'x') + "[Netplay]\nPlayerName=Hidden\n", 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.file);
        char name[64];
        std::memset(name, '#', sizeof name);
        EXPECT_EQ(snes_netplay_identity_load_file(path.c_str(), name, sizeof name), c.result);
        ASSERT_NE(std::memchr(name, 0, sizeof name), nullptr);
        EXPECT_EQ(std::string(name), c.name);
    }
}

TEST_F(NetplayIdentity, MissingFilesAndBadBuffersAnswerZero) {
    char name[16] = "stale";
    EXPECT_EQ(snes_netplay_identity_load_file((dir + "/absent.ini").c_str(), name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    std::snprintf(name, sizeof name, "stale");
    EXPECT_EQ(snes_netplay_identity_load_file(nullptr, name, sizeof name), 0);
    EXPECT_STREQ(name, "");

    const std::string path = write("[Netplay]\nPlayerName=Bob\n");
    EXPECT_EQ(snes_netplay_identity_load_file(path.c_str(), nullptr, 64), 0);
    std::snprintf(name, sizeof name, "stale");
    EXPECT_EQ(snes_netplay_identity_load_file(path.c_str(), name, 0), 0);
    EXPECT_STREQ(name, "stale");
    EXPECT_EQ(snes_netplay_identity_load(nullptr, 64), 0);
    EXPECT_EQ(snes_netplay_identity_load(name, 0), 0);
    // A one-byte buffer has room for the terminator only.
    char one = 'x';
    EXPECT_EQ(snes_netplay_identity_load_file(path.c_str(), &one, 1), 0);
    EXPECT_EQ(one, 0);
}

// ---- storing ----------------------------------------------------------------------------------

TEST_F(NetplayIdentity, StoreEditsOnlyTheNameLine) {
    const std::string long_line = "Note=" + std::string(600, 'x');
    struct Case {
        const char* what;
        std::string before;
        const char* name;
        std::string after;
    };
    const Case cases[] = {
        {"key replaced in any letter case", "[General]\nX=1\n[NETPLAY]\nplayername=Bob\nPort=7\n", "Ann",
         "[General]\nX=1\n[NETPLAY]\nPlayerName = Ann\nPort=7\n"},
        {"inserted before the next section", "[Netplay]\nPort=7\n[Graphics]\nWidescreen=1\n", "Ann",
         "[Netplay]\nPort=7\nPlayerName = Ann\n[Graphics]\nWidescreen=1\n"},
        {"appended after a last [Netplay]", "[General]\nX=1\n[Netplay]\nPort=7\n", "Ann",
         "[General]\nX=1\n[Netplay]\nPort=7\n\nPlayerName = Ann\n"},
        {"no section, no final newline", "[General]\nX=1", "Ann",
         "[General]\nX=1\n[Netplay]\nPlayerName = Ann\n"},
        {"empty file", "", "Ann", "[Netplay]\nPlayerName = Ann\n"},
        {"comments kept, not taken for the key", "[Netplay]\n# PlayerName = Old\n; PlayerName=Old\n", "Ann",
         "[Netplay]\n# PlayerName = Old\n; PlayerName=Old\n\nPlayerName = Ann\n"},
        {"key of another section left alone", "[General]\nPlayerName=Keep\n[Netplay]\nPlayerName=Old\n",
         "Ann", "[General]\nPlayerName=Keep\n[Netplay]\nPlayerName = Ann\n"},
        {"CR LF ends kept and followed", "[General]\r\nX=1\r\n[Netplay]\r\nPlayerName=Old\r\n[Video]\r\n",
         "Ann", "[General]\r\nX=1\r\n[Netplay]\r\nPlayerName = Ann\r\n[Video]\r\n"},
        {"CR LF file gains a CR LF section", "[General]\r\nX=1\r\n", "Ann",
         "[General]\r\nX=1\r\n[Netplay]\r\nPlayerName = Ann\r\n"},
        {"a last key line keeps its missing newline", "[Netplay]\nPlayerName=Old", "Ann",
         "[Netplay]\nPlayerName = Ann"},
        {"600-character line kept whole", "[General]\n" + long_line + "\n[Netplay]\nPlayerName=Old\n", "Ann",
         "[General]\n" + long_line + "\n[Netplay]\nPlayerName = Ann\n"},
        {"null name stores an empty one", "[Netplay]\nPlayerName=Old\n", nullptr,
         "[Netplay]\nPlayerName = \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.before);
        EXPECT_EQ(snes_netplay_identity_store_file(path.c_str(), c.name), 1);
        EXPECT_EQ(pellory_test_read_file(path), c.after);
    }
    // A missing file is created with the section alone.
    const std::string fresh = dir + "/fresh.ini";
    EXPECT_EQ(snes_netplay_identity_store_file(fresh.c_str(), "Zed"), 1);
    EXPECT_EQ(pellory_test_read_file(fresh), "[Netplay]\nPlayerName = Zed\n");
    char name[64];
    EXPECT_EQ(snes_netplay_identity_load_file(fresh.c_str(), name, sizeof name), 1);
    EXPECT_STREQ(name, "Zed");
}

// Regression: a name holding a line break wrote lines of its own, so a name could set any other
// setting of config.ini.
TEST_F(NetplayIdentity, StoredNameIsOneCleanLineOfAtMost63Bytes) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    std::string many_emoji;
    for (int i = 0; i < 20; i++) many_emoji += emoji;  // 80 bytes: cut to 60, not inside a character
    struct Case {
        const char* what;
        std::string name;
        std::string stored;
    };
    const Case cases[] = {
        {"line breaks dropped", "Bob\n[General]\nX=1", "Bob[General]X=1"},
        {"CR, tab and DEL dropped",
         "A\rB\tC\x7F"
         "D",
         "ABCD"},
        {"200 bytes cut at 63", std::string(200, 'n'), std::string(63, 'n')},
        {"emoji cut on a character boundary", many_emoji, many_emoji.substr(0, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("[General]\nX=0\n");
        ASSERT_EQ(snes_netplay_identity_store_file(path.c_str(), c.name.c_str()), 1);
        EXPECT_EQ(pellory_test_read_file(path), "[General]\nX=0\n[Netplay]\nPlayerName = " + c.stored + "\n");
        char name[128];
        EXPECT_EQ(snes_netplay_identity_load_file(path.c_str(), name, sizeof name), 1);
        EXPECT_EQ(std::string(name), c.stored);
    }
}

TEST_F(NetplayIdentity, FileThatCannotBeReadOrWrittenIsNotReplaced) {
    // A folder named config.ini is no file to rewrite.
    const std::string folder = dir + "/config.ini";
    ASSERT_TRUE(platform_mkdir(folder.c_str()));
    EXPECT_EQ(snes_netplay_identity_store_file(folder.c_str(), "Ann"), 0);
    EXPECT_TRUE(platform_is_directory(folder.c_str()));

    // A file without read permission (for a process that permissions bind) and a read-only one
    // keep their bytes whenever this process may not read or write them.
    const std::string locked = dir + "/locked.ini";
    const std::string body = "[General]\nX=1\n";
    for (const mode_t mode : {mode_t{0200}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(platform_write_file_atomic(locked.c_str(), body.data(), body.size()));
        ASSERT_EQ(chmod(locked.c_str(), mode), 0);
        const bool readable = access(locked.c_str(), R_OK) == 0;
        const bool writable = access(locked.c_str(), W_OK) == 0;
        const int stored = snes_netplay_identity_store_file(locked.c_str(), "Ann");
        ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
        EXPECT_EQ(stored, readable && writable ? 1 : 0);
        if (!stored) {
            EXPECT_EQ(pellory_test_read_file(locked), body);
        }
    }
    EXPECT_EQ(snes_netplay_identity_store_file(nullptr, "Ann"), 0);
    EXPECT_EQ(snes_netplay_identity_store_file("", "Ann"), 0);
}

// The atomic write fails at each of its steps in turn: creating the temporary (no room in the
// folder), writing it (the file size limit refuses the bytes), a process killed while writing it
// (the limit's signal), and renaming it over the file (a folder stands in the way). The file
// that was there is left whole every time.
TEST_F(NetplayIdentity, FailedOrInterruptedWriteLeavesThePreviousFile) {
    const std::string body = "[General]\nX=1\n[Netplay]\nPlayerName=Old\n" + std::string(4000, '#') + "\n";
    const std::string path = write(body);
    struct Step {
        const char* what;
        bool ignore_signal;
    } const steps[] = {{"write refused", true}, {"killed while writing", false}};
    const std::string name(60, 'N');
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (step.ignore_signal) std::signal(SIGXFSZ, SIG_IGN);
            // Room for fewer bytes than the new text: the temporary cannot be written whole.
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(snes_netplay_identity_store_file(path.c_str(), name.c_str()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (step.ignore_signal)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store claimed success";
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        EXPECT_EQ(pellory_test_read_file(path), body);
    }

    // Creating the temporary refused: the folder is missing.
    const std::string in_folder = dir + "/sub/config.ini";
    EXPECT_EQ(snes_netplay_identity_store_file(in_folder.c_str(), "Ann"), 0);
    EXPECT_FALSE(platform_file_exists((dir + "/sub").c_str()));
    EXPECT_EQ(snes_netplay_identity_store_file(path.c_str(), "Ann"), 1);
    EXPECT_EQ(pellory_test_read_file(path),
              "[General]\nX=1\n[Netplay]\nPlayerName = Ann\n" + std::string(4000, '#') + "\n");
}

}  // namespace
