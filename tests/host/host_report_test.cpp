// Guards the host's crash-report state against a game name or version lost or replaced by a
// null argument, and an output folder replaced by an empty one.
#include "host/host_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string last_breadcrumb() {
    HostReportBreadcrumb last[1];
    return host_report_copy_breadcrumbs(last, 1) == 1 ? last[0].msg : "";
}

TEST(HostReportState, GameVersionAndOutputFolder) {
    ::testing::internal::CaptureStderr();
    host_report_init("Test Game", nullptr);
    char game[HOST_REPORT_NAME_BYTES], version[HOST_REPORT_NAME_BYTES];
    host_report_get_game(game, sizeof game, version, sizeof version);
    EXPECT_STREQ(game, "Test Game");
    EXPECT_STREQ(version, "dev");
    EXPECT_EQ(last_breadcrumb(), "host_report: Test Game dev");

    host_report_init(nullptr, "1.2");
    host_report_get_game(game, sizeof game, version, sizeof version);
    EXPECT_STREQ(game, "Test Game");
    EXPECT_STREQ(version, "1.2");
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

}  // namespace
