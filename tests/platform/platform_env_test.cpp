// Guards the settings reader against stale values after a change, numbers read from partial
// text, and switches that never see a reset.
#include "platform/platform_env.h"

#include <gtest/gtest.h>

namespace {

// Changes real environment variables and checks what the remembering reader, its integer parser
// and PlatformEnvSwitch make of them. A change made with platform_env_set is seen at once, while
// one made with plain setenv stays hidden until platform_env_reset or a fresh read of that name.
// The environment belongs to the whole process, so the tests use separate names and remove what
// they set by passing null at the end.
TEST(PlatformEnv, ValuesAreRememberedUntilReset) {
    ASSERT_EQ(platform_env_set("PELLORY_TEST_ENV_A", "first"), 1);
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_A"), "first");
    setenv("PELLORY_TEST_ENV_A", "second", 1);  // behind the reader's back
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_A"), "first");
    platform_env_reset();
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_A"), "second");
    ASSERT_EQ(platform_env_set("PELLORY_TEST_ENV_A", nullptr), 1);
    EXPECT_EQ(platform_env_get("PELLORY_TEST_ENV_A"), nullptr);
    EXPECT_FALSE(platform_env_is_set("PELLORY_TEST_ENV_A"));
}

// A fresh read sees a change made behind the reader's back, for that name alone, and so do the
// plain reads and switches of that name after it.
TEST(PlatformEnv, FreshReadTakesTheEnvironmentAgainForOneName) {
    static PlatformEnvSwitch s{"PELLORY_TEST_ENV_FRESH"};
    ASSERT_EQ(platform_env_set("PELLORY_TEST_ENV_FRESH", "first"), 1);
    ASSERT_EQ(platform_env_set("PELLORY_TEST_ENV_OTHER", "kept"), 1);
    // The switch and the other name are read before the environment changes, so that both have an
    // earlier answer that could go stale.
    EXPECT_TRUE(s.on());
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_OTHER"), "kept");
    setenv("PELLORY_TEST_ENV_FRESH", "second", 1);
    setenv("PELLORY_TEST_ENV_OTHER", "changed", 1);
    // Makes sure the name is absent even if the shell that started the tests had set it.
    unsetenv("PELLORY_TEST_ENV_FRESH_UNSET");
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_FRESH"), "first");
    EXPECT_STREQ(platform_env_get_fresh("PELLORY_TEST_ENV_FRESH"), "second");
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_FRESH"), "second");
    // The environment already holds "changed" here; a fresh read that dropped all remembered
    // values would show it.
    EXPECT_STREQ(platform_env_get("PELLORY_TEST_ENV_OTHER"), "kept");
    unsetenv("PELLORY_TEST_ENV_FRESH");
    EXPECT_EQ(platform_env_get_fresh("PELLORY_TEST_ENV_FRESH"), nullptr);
    // No reset came in between: the fresh read alone must make the switch look again.
    EXPECT_FALSE(s.on());
    EXPECT_EQ(platform_env_get_fresh("PELLORY_TEST_ENV_FRESH_UNSET"), nullptr);
    EXPECT_EQ(platform_env_get_fresh(""), nullptr);
    platform_env_set("PELLORY_TEST_ENV_OTHER", nullptr);
}

TEST(PlatformEnv, EmptyCountsAsSetButHasNoValue) {
    platform_env_set("PELLORY_TEST_ENV_B", "");
    EXPECT_TRUE(platform_env_is_set("PELLORY_TEST_ENV_B"));
    EXPECT_FALSE(platform_env_has_value("PELLORY_TEST_ENV_B"));
    platform_env_set("PELLORY_TEST_ENV_B", nullptr);
    EXPECT_EQ(platform_env_get(""), nullptr);
    EXPECT_EQ(platform_env_get(nullptr), nullptr);
    // An equals sign ends the name in an environment entry, so a name containing one is refused
    // with 0.
    EXPECT_EQ(platform_env_set("BAD=NAME", "x"), 0);
}

TEST(PlatformEnv, IntegersMustBeWhole) {
    struct Case {
        const char* text;
        // The value -1 is also the fallback passed below, so it marks a text that must be refused.
        // "010" gives 10 because a leading zero does not mean octal, and the twenty nines do not
        // fit in 64 bits.
        int64_t expected;
    } cases[] = {
        {"42", 42}, {"-7", -7},    {"0x1F", 31}, {"0X10", 16}, {"010", 10},
        {"", -1},   {"12abc", -1}, {"abc", -1},  {" ", -1},    {"99999999999999999999", -1},
        {"+5", 5},  {"0x", -1},
    };
    for (const Case& c : cases) {
        platform_env_set("PELLORY_TEST_ENV_INT", c.text);
        EXPECT_EQ(platform_env_int("PELLORY_TEST_ENV_INT", -1), c.expected) << "'" << c.text << "'";
    }
    platform_env_set("PELLORY_TEST_ENV_INT", nullptr);
    // A fallback other than -1 shows that an unset name returns the caller's own value.
    EXPECT_EQ(platform_env_int("PELLORY_TEST_ENV_INT", 3), 3);
}

TEST(PlatformEnv, SwitchFollowsResets) {
    static PlatformEnvSwitch s{"PELLORY_TEST_ENV_SWITCH"};
    platform_env_set("PELLORY_TEST_ENV_SWITCH", nullptr);
    EXPECT_FALSE(s.on());
    EXPECT_FALSE(s.is_set());
    EXPECT_EQ(s.value(9), 9);
    platform_env_set("PELLORY_TEST_ENV_SWITCH", "12");
    EXPECT_TRUE(s.on());
    EXPECT_EQ(s.value(9), 12);
    platform_env_set("PELLORY_TEST_ENV_SWITCH", "yes");
    EXPECT_TRUE(s.on());
    // "yes" turns the switch on but is no number, so value falls back to 9.
    EXPECT_EQ(s.value(9), 9);
    EXPECT_TRUE(s.is_set());
    platform_env_set("PELLORY_TEST_ENV_SWITCH", "");
    EXPECT_FALSE(s.on());
    EXPECT_TRUE(s.is_set());  // set, with no value
    platform_env_set("PELLORY_TEST_ENV_SWITCH", nullptr);
}

TEST(PlatformEnv, StaleOnFirstLookAndAfterEachResetOnly) {
    // Zero stands for a caller that has not looked yet, so the first check must report stale.
    uint32_t generation = 0;
    EXPECT_TRUE(platform_env_stale(&generation));  // never read
    // The check before stored the current generation through the pointer, so asking again without
    // a change gives false.
    EXPECT_FALSE(platform_env_stale(&generation));
    platform_env_reset();
    EXPECT_TRUE(platform_env_stale(&generation));
    EXPECT_FALSE(platform_env_stale(&generation));
    platform_env_set("PELLORY_TEST_ENV_STALE", "1");
    // Setting a variable makes the caller stale just as a reset does, although the caller's
    // generation is tied to no name.
    EXPECT_TRUE(platform_env_stale(&generation));
    platform_env_set("PELLORY_TEST_ENV_STALE", nullptr);
}

}  // namespace
