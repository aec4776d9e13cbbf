// Guards the netplay name loader against reading the name from the wrong section or a comment,
// a long name or line written past the caller's buffer or left unterminated, the tail of an
// over-long line read as a line of its own, and a stale name left in the buffer when the file or
// key is missing.
#include "netplay/snes_netplay_identity.h"

#include <gtest/gtest.h>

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
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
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

}  // namespace
