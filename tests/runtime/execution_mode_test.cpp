// Guards the execution policy against reading the environment wrongly (case, partial names, the
// floor override), changing after it was fixed, and a registry or fallback report that
// overflows or floods standard error.
#include "runtime/execution_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform_env.h"
#include "test_support.h"

namespace {

// One row sets up a child process and states its outcome: the resolved mode comes back as the exit
// status, and the report is a regular expression, hence the escaped parentheses.
struct PolicyCase {
    const char* mode_env;   // null: unset
    const char* floor_env;  // null: unset
    uint32_t build_default;
    int want;
    const char* report;  // part of the standard-error report
};

// Mode names match in any case but only whole: "verif" is reported and the build default 2 stands.
// "hle" resolves to 1 and "lle" to 0. A floor value of "1" beats even "force", while "0" leaves it
// alone, and empty strings count as unset.
const PolicyCase kPolicies[] = {
    {"VERIFY", nullptr, 0, 3, "policy=verify \\(default off, from PELLORY_EXECUTION_MODE\\)"},
    {"hle", nullptr, 0, 1, "policy=on .* optimized=allowed publishes=optimized"},
    {"Lle", nullptr, 4, 0, "policy=off \\(default auto, from PELLORY_EXECUTION_MODE\\)"},
    {"verif", nullptr, 2, 2, "ignoring PELLORY_EXECUTION_MODE='verif' \\(expected off"},
    {"force", "0", 0, 2, "policy=force \\(default off, from PELLORY_EXECUTION_MODE\\)"},
    {"force", "1", 0, 0, "policy=off \\(default off, from PELLORY_FORCE_FLOOR\\) .* publishes=floor"},
    {"", "", 4, 4, "policy=auto \\(default auto, from build default\\)"},
    {nullptr, nullptr, 3, 3, "no optimized replacements are registered in this build"},
};

class ExecutionPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// Each case resolves the once-per-process policy in a fresh process.
TEST_P(ExecutionPolicyTest, ResolvesOnceFromDefaultAndEnvironment) {
    // The threadsafe style starts the test binary anew for the child. A plain fork would inherit a
    // policy the parent had already resolved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PolicyCase c = GetParam();
    // The second call sees a changed environment and a default with its low bit flipped. In the
    // "VERIFY" row a policy resolved again would give 1 instead of 3, and the child would exit
    // with 99, which is no mode number.
    EXPECT_EXIT(
        {
            if (c.mode_env) {
                platform_env_set("PELLORY_EXECUTION_MODE", c.mode_env);
            } else {
                // Clearing the variable keeps a value from the developer's own shell out of the
                // case.
                platform_env_set("PELLORY_EXECUTION_MODE", nullptr);
            }
            if (c.floor_env) {
                platform_env_set("PELLORY_FORCE_FLOOR", c.floor_env);
            } else {
                platform_env_set("PELLORY_FORCE_FLOOR", nullptr);
            }
            const uint32_t first = pellory_execution_mode(c.build_default);
            platform_env_set("PELLORY_EXECUTION_MODE", "on");
            const uint32_t again = pellory_execution_mode(c.build_default ^ 1);
            std::exit(again == first ? static_cast<int>(first) : 99);
        },
        ::testing::ExitedWithCode(c.want), c.report);
}

INSTANTIATE_TEST_SUITE_P(Policies, ExecutionPolicyTest, ::testing::ValuesIn(kPolicies),
                         [](const ::testing::TestParamInfo<PolicyCase>& i) {
                             const PolicyCase& c = i.param;
                             // The null test must come before the look at the first character.
                             // "empty" and "unset" keep those two kinds of row apart in the test
                             // names.
                             return pellory_test_name(
                                 std::string("mode_") +
                                 (c.mode_env ? (c.mode_env[0] ? c.mode_env : "empty") : "unset") + "_floor_" +
                                 (c.floor_env ? (c.floor_env[0] ? c.floor_env : "empty") : "unset") +
                                 "_default" + std::to_string(c.build_default));
                         });

TEST(ExecutionModeTest, PredicatesAndNames) {
    struct ModeRow {
        uint32_t mode;
        const char* name;
        bool optimized, floor, failure;
    };
    // Mode 9 stands for values outside 0 to 4: it is named "off", yet its predicates answer as for
    // "on". Only "verify" both allows optimized code and publishes the floor.
    const ModeRow rows[] = {
        {0, "off", false, true, false},   {1, "on", true, false, false},   {2, "force", true, false, true},
        {3, "verify", true, true, false}, {4, "auto", true, false, false}, {9, "off", true, false, false},
    };
    for (const ModeRow& r : rows) {
        EXPECT_STREQ(pellory_execution_mode_name(r.mode), r.name) << r.mode;
        EXPECT_EQ(pellory_execution_optimized_allowed(r.mode), r.optimized) << r.mode;
        EXPECT_EQ(pellory_execution_publishes_floor(r.mode), r.floor) << r.mode;
        EXPECT_EQ(pellory_execution_fallback_is_failure(r.mode), r.failure) << r.mode;
    }
}

TEST(ExecutionModeTest, RegistryKeepsThirtyTwoNamesButCountsEvery) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The null and empty names must not count, so 33 registrations give exit status 33. The
    // pattern ends at opt_31, so a listed 33rd name would fail the match.
    EXPECT_EXIT(
        {
            platform_env_set("PELLORY_EXECUTION_MODE", nullptr);
            platform_env_set("PELLORY_FORCE_FLOOR", nullptr);
            static char names[33][16];
            pellory_execution_register_optimization(nullptr);
            pellory_execution_register_optimization("");
            for (int i = 0; i < 33; i++) {
                // Each name has its own static buffer, so the test holds even if the registry
                // keeps only the pointer.
                std::snprintf(names[i], sizeof names[i], "opt_%d", i);
                pellory_execution_register_optimization(names[i]);
            }
            pellory_execution_mode(1);
            std::exit(static_cast<int>(pellory_execution_optimization_count()));
        },
        ::testing::ExitedWithCode(33), "registered=33\n.*optimization\\[31\\]=opt_31\n$");
}

TEST(ExecutionModeTest, FallbackReportsThinOut) {
    // The count belongs to the process and may not start at zero, so everything below is relative
    // to this value.
    const uint32_t start = pellory_execution_fallback_count();
    ::testing::internal::CaptureStderr();
    uint32_t last = 0;
    for (int i = 0; i < 600; i++) last = pellory_execution_note_fallback(i % 2 ? "blit_fast" : nullptr);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last, start + 600);
    EXPECT_EQ(pellory_execution_fallback_count(), last);
    std::string want;
    // Lines are due by the absolute total: from a start of 0, totals 1 to 8, 256 and 512, ten
    // lines for 600 calls. An odd distance from the start is an even loop index, which passed
    // null.
    for (uint32_t n = start + 1; n <= last; n++) {
        if (n <= 8 || n % 256 == 0) {
            want += "[execution_mode] FALLBACK to floor: " +
                    std::string((n - start) % 2 ? "(unnamed)" : "blit_fast") + " (total " +
                    std::to_string(n) + ")\n";
        }
    }
    EXPECT_EQ(out, want);
}

}  // namespace
