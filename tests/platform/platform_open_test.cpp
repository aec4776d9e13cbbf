// The desktop opener: found in PATH, started with the target as one argument (whatever it holds),
// refused for targets it could read as options, and reported missing when not installed.
#include "platform/platform_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;

// Returns whatever was recorded when the wait ends, even if that is fewer than `count`, so a
// missing call shows up in the caller's comparison of the lists and not here.
std::vector<std::vector<std::string>> wait_for_calls(const PelloryFakeDialogTool& tool, size_t count) {
    pellory_test_wait_until([&] { return tool.calls().size() >= count; }, PELLORY_TEST_PATIENCE_MS, 10);
    return tool.calls();
}

TEST(PlatformOpen, HandsTheTargetOverAsOneArgumentAndRefusesOptionsAndControlCharacters) {
    const std::string dir = pellory_test_temp_dir("open");
    const std::string bin = dir + "/bin";
    fs::create_directories(bin);
    // PATH holds only this still empty folder, so an opener installed on the machine cannot be
    // found and the first call must report that there is none.
    PelloryScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(platform_open_external("https://example.org/"), PLATFORM_OPEN_NO_OPENER);

    PelloryFakeDialogTool opener(bin, "xdg-open");
    // If a shell ever read this target, `$(touch ...)` would create the file x in the temporary
    // folder; the check near the end looks for it.
    const std::string tricky = "https://example.org/a b?q=\"$(touch " + dir + "/x)\";`id`|more";
    struct Case {
        const char* what;
        std::string target;
        int result;
    } cases[] = {
        {"web address with shell characters", tricky, PLATFORM_OPEN_STARTED},
        {"folder with a space", dir + "/My Saves", PLATFORM_OPEN_STARTED},
        {"empty", "", PLATFORM_OPEN_REFUSED},
        {"an option", "--help", PLATFORM_OPEN_REFUSED},
        {"a newline", "https://example.org/\n--help", PLATFORM_OPEN_REFUSED},
        {"a tab", "https://example.org/\tx", PLATFORM_OPEN_REFUSED},
        {"DEL", "https://example.org/\x7f", PLATFORM_OPEN_REFUSED},
    };
    std::vector<std::vector<std::string>> want;
    for (const Case& c : cases) {
        EXPECT_EQ(platform_open_external(c.target.c_str()), c.result) << c.what;
        // Only started targets are expected at the opener: here the tricky address and the folder,
        // two calls of one argument each.
        if (c.result == PLATFORM_OPEN_STARTED) want.push_back({c.target});
    }
    EXPECT_EQ(platform_open_external(nullptr), PLATFORM_OPEN_REFUSED);
    // The openers run detached, so they may record in either order.
    std::vector<std::vector<std::string>> got = wait_for_calls(opener, want.size());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::exists(dir + "/x")) << "nothing of the target ran";

    // All three execute bits go, because root may run a file as long as any one of them is set.
    fs::permissions(opener.path(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_EQ(platform_open_external("https://example.org/"), PLATFORM_OPEN_NO_OPENER)
        << "a file that cannot run is no opener";
}

}  // namespace
