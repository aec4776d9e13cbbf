// Guards the crash-report breadcrumbs against lost or reordered entries, overlong messages
// spilling past their slot, races between threads, and a Die that does not record its message,
// exits with the wrong code or skips the exit hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_report.h"

namespace {

std::vector<HostReportBreadcrumb> ring_now() {
    std::vector<HostReportBreadcrumb> out(HOST_REPORT_RING);
    out.resize(host_report_copy_breadcrumbs(out.data(), HOST_REPORT_RING));
    return out;
}

TEST(HostReportBreadcrumbs, RingKeepsLast160InOrder) {
    // The count never wraps: earlier breadcrumbs of this process only shift the base.
    const uint32_t base = host_report_breadcrumb_count();
    ::testing::internal::CaptureStderr();
    for (int i = 1; i <= 200; i++) host_report_breadcrumb("crumb %d", i);
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(host_report_breadcrumb_count(), base + 200);
    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_EQ(ring.size(), 160u);
    for (int i = 0; i < 160; i++) {
        EXPECT_EQ(std::string(ring[i].msg), "crumb " + std::to_string(41 + i));
        if (i > 0) {
            EXPECT_GE(ring[i].t_ms, ring[i - 1].t_ms);
        }
    }

    // A smaller copy gets the newest ones.
    HostReportBreadcrumb last_two[2];
    ASSERT_EQ(host_report_copy_breadcrumbs(last_two, 2), 2u);
    EXPECT_STREQ(last_two[0].msg, "crumb 199");
    EXPECT_STREQ(last_two[1].msg, "crumb 200");
}

TEST(HostReportBreadcrumbs, LongMessageIsStoredAndEchoedCutTo191) {
    const std::string long_msg(300, 'q');
    ::testing::internal::CaptureStderr();
    host_report_breadcrumb("%s", long_msg.c_str());
    const std::string echo = ::testing::internal::GetCapturedStderr();

    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(std::string(ring.back().msg), std::string(191, 'q'));
    // "[host +S.mmms] message\n" with exactly three millisecond digits.
    const size_t dot = echo.find('.');
    ASSERT_EQ(echo.rfind("[host +", 0), 0u) << echo;
    ASSERT_NE(dot, std::string::npos);
    for (size_t k = 7; k < dot; k++) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(echo[k]))) << echo;
    for (size_t k = dot + 1; k < dot + 4; k++) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(echo[k]))) << echo;
    }
    EXPECT_EQ(echo.substr(dot + 4), "s] " + std::string(191, 'q') + "\n");
}

TEST(HostReportBreadcrumbs, ConcurrentWritersLoseNothing) {
    const int kThreads = 8, kEach = 400;
    const uint32_t base = host_report_breadcrumb_count();
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; i++) host_report_breadcrumb("w%d-%d", t, i);
        });
    }
    for (std::thread& th : threads) th.join();
    const std::string echo = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(host_report_breadcrumb_count(), base + kThreads * kEach);
    // Every slot holds one whole message, each at most once, and each writer's own
    // breadcrumbs appear in the order it wrote them.
    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_EQ(ring.size(), 160u);
    std::set<std::string> seen;
    std::vector<int> last_of(kThreads, -1);
    for (const HostReportBreadcrumb& b : ring) {
        int t = -1, i = -1, end = 0;
        ASSERT_EQ(std::sscanf(b.msg, "w%d-%d%n", &t, &i, &end), 2) << b.msg;
        ASSERT_EQ(b.msg[end], '\0') << b.msg;
        ASSERT_TRUE(t >= 0 && t < kThreads) << b.msg;
        EXPECT_TRUE(seen.insert(b.msg).second) << b.msg;
        EXPECT_GT(i, last_of[t]);
        last_of[t] = i;
    }
    // The echo has one whole line per breadcrumb.
    size_t lines = 0;
    for (char c : echo) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
}

TEST(HostReportState, InitFatalAndOutputFolder) {
    ::testing::internal::CaptureStderr();
    host_report_init("Test Game", nullptr);
    char game[HOST_REPORT_NAME_BYTES], version[HOST_REPORT_NAME_BYTES];
    host_report_get_game(game, sizeof game, version, sizeof version);
    EXPECT_STREQ(game, "Test Game");
    EXPECT_STREQ(version, "dev");
    EXPECT_STREQ(ring_now().back().msg, "host_report: Test Game dev");

    host_report_init(nullptr, "1.2");
    host_report_get_game(game, sizeof game, version, sizeof version);
    EXPECT_STREQ(game, "Test Game");
    EXPECT_STREQ(version, "1.2");

    EXPECT_FALSE(host_report_has_fatal());
    host_report_fatal("ROM read failed");
    EXPECT_TRUE(host_report_has_fatal());
    char fatal[HOST_REPORT_FATAL_BYTES];
    host_report_get_fatal_message(fatal, sizeof fatal);
    EXPECT_STREQ(fatal, "ROM read failed");
    EXPECT_STREQ(ring_now().back().msg, "FATAL: ROM read failed");
    host_report_fatal(nullptr);
    host_report_get_fatal_message(fatal, sizeof fatal);
    EXPECT_STREQ(fatal, "(null)");
    ::testing::internal::GetCapturedStderr();

    char folder[HOST_REPORT_FOLDER_BYTES];
    host_report_get_output_directory(folder, sizeof folder);
    EXPECT_STREQ(folder, ".");
    host_report_set_output_directory("crash");
    host_report_set_output_directory("");
    host_report_set_output_directory(nullptr);
    host_report_get_output_directory(folder, sizeof folder);
    EXPECT_STREQ(folder, "crash");
}

void exit_hook() {
    char fatal[HOST_REPORT_FATAL_BYTES];
    host_report_get_fatal_message(fatal, sizeof fatal);
    std::fprintf(stderr, "exit hook saw fatal=%d '%s'\n", host_report_has_fatal() ? 1 : 0, fatal);
}

TEST(HostReportDie, RecordsPrintsAndExitsWithOneThroughExitHooks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(exit_hook);
            Die("config.ini could not be written");
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("FATAL: config.ini could not be written\n"),
                         ::testing::HasSubstr("Error: config.ini could not be written\n"),
                         ::testing::HasSubstr("exit hook saw fatal=1 'config.ini could not be written'")));
}

}  // namespace
