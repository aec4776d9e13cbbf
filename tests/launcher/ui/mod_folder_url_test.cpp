// Folder URLs handed to the system's file browser: a byte that is not percent-encoded (or one
// encoded that must not be) opens the wrong folder or none, network and drive paths lose their
// host or drive, and a path that is no folder is reported as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/ui/mod_resources.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "test_support.h"

namespace {

class FolderUrlTest : public ::testing::Test {
   protected:
    void SetUp() override {
        m_root = pellory_test_temp_dir("folder_url");
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        m_saved_cwd = cwd;
    }
    void TearDown() override { platform_set_cwd(m_saved_cwd.c_str()); }
    std::string m_root, m_saved_cwd;
};

TEST(FolderPathUrl, Forms) {
    struct Case {
        const char* path;
        const char* url;
    } const cases[] = {
        {"/home/player/mods", "file:///home/player/mods"},
        {"/srv/My Mods #2/é", "file:///srv/My%20Mods%20%232/%C3%A9"},  // é is C3 A9
        {"/srv/a:b/c", "file:///srv/a%3Ab/c"},                         // a colon inside a POSIX name
        {"/srv/./a/../b//c/", "file:///srv/b/c/"},                     // normalised
        {"//server/share/dir", "file://server/share/dir"},
        {"///server//share", "file://server/share"},
        {"C:/Games/My Mods", "file:///C:/Games/My%20Mods"},
        // Here a backslash is a byte of a name, not a separator: a folder named so must not
        // open another one.
        {"C:\\Games", "file:///C%3A%5CGames"},
        {"\\\\server\\share", "file:///%5C%5Cserver%5Cshare"},
        {"/srv/back\\slash", "file:///srv/back%5Cslash"},
        {"C:", "file:///C%3A"},  // no slash after the colon: not a drive path's colon
        {"C:x/y", "file:///C%3Ax/y"},
        {"ab:/c", "file:///ab%3A/c"},  // the colon is not the second byte
        {"relative/dir", "file:///relative/dir"},
        {"", "file:///"},
        {"/a%b+c&d=e", "file:///a%25b%2Bc%26d%3De"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(launcher_directory_path_url(std::filesystem::path(c.path)), c.url);
    }
}

// Plain absolute POSIX folders against Python's own file URL encoder.
TEST(FolderPathUrl, AgreesWithPython) {
    std::string python;
    const char* search = platform_env_get("PATH");
    if (!platform_find_in_path("python3", search ? search : "/usr/bin:/bin", &python))
        PELLORY_TEST_NEEDS("python3 to encode the folder URLs");
    const std::vector<std::string> folders = {
        "/",
        "/home/player/mods",
        "/srv/My Mods #2",
        "/srv/ünï cödé/日本語",
        "/srv/a:b;c=d&e+f'g(h)[i]{j}!$*,@",
        "/srv/100%/~user/.hidden_dir-1",
        "/srv/tab\there/quote\"/back\\slash",
        "/srv/\x7f\x01 controls",
    };
    const std::string dir = pellory_test_temp_dir("folder_url_py");
    const std::string out = dir + "/uris.txt";
    std::vector<std::string> argv = {python, "-c",
                                     "import pathlib, sys\n"
                                     "for a in sys.argv[1:]:\n"
                                     "    sys.stdout.write(pathlib.PurePosixPath(a).as_uri() + '\\n')\n"};
    argv.insert(argv.end(), folders.begin(), folders.end());
    ASSERT_EQ(platform_run_process(argv, out), 0);
    std::ifstream in(out);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        std::string expected;
        ASSERT_TRUE(std::getline(in, expected));
        EXPECT_EQ(launcher_directory_path_url(std::filesystem::path(folder)), expected);
    }
}

TEST_F(FolderUrlTest, ExistingFoldersAndFailures) {
    const std::string odd = m_root + "/My Mods #2 é:x";
    std::filesystem::create_directories(odd);
    std::filesystem::create_directories(m_root + "/work/rel dir");
    std::ofstream(m_root + "/file.bin") << "x";
    ASSERT_TRUE(platform_set_cwd((m_root + "/work").c_str()));
    const std::string base = launcher_directory_path_url(std::filesystem::path(m_root));
    const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
    const std::string bad_utf8 =
        "Invalid folder path: " + std::make_error_code(std::errc::illegal_byte_sequence).message();

    struct Case {
        const char* name;
        std::string folder;
        bool ok;
        std::string url;
        std::string error;
    } const cases[] = {
        {"absolute", odd, true, base + "/My%20Mods%20%232%20%C3%A9%3Ax", ""},
        {"relative to the working folder", "rel dir", true, base + "/work/rel%20dir", ""},
        {"dot dot", "../My Mods #2 é:x/", true, base + "/My%20Mods%20%232%20%C3%A9%3Ax/", ""},
        {"a file", m_root + "/file.bin", false, "", "The selected folder does not exist."},
        {"missing", m_root + "/nowhere", false, "", missing},
        {"empty", "", false, "", "No folder selected."},
        {"not UTF-8", m_root + "/\xff\xfe", false, "", bad_utf8},
        {"truncated UTF-8", m_root + "/\xc3", false, "", bad_utf8},
        {"overlong UTF-8", m_root + "/\xc0\xaf", false, "", bad_utf8},
        {"surrogate", m_root + "/\xed\xa0\x80", false, "", bad_utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = "stale", error = "stale";
        EXPECT_EQ(launcher_directory_url(c.folder.c_str(), url, error), c.ok);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(error, c.error);
    }
    std::string url = "stale", error;
    EXPECT_FALSE(launcher_directory_url(nullptr, url, error));
    EXPECT_EQ(url, "");
    EXPECT_EQ(error, "No folder selected.");
}

}  // namespace
