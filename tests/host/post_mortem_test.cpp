// Guards the post-mortem report written in-process against members that depend on leftover
// state: an empty call stack that is not an empty array with "(none)", a missing reason that is
// not "unknown", a game section that stays after its removal, and a normal end that leaves a
// crash copy, and an exit report written ahead of a restart that lacks the restart's breadcrumb
// or leaves it in the ring before the restart happened.
#include "host/post_mortem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/host_report.h"
#include "platform/platform_fs.h"
#include "runtime/common_cpu_info.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class PostMortem : public ::testing::Test {
   protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        m_saved_cwd = cwd;
        m_dir = pellory_test_temp_dir("post_mortem");
        ASSERT_TRUE(platform_set_cwd(m_dir.c_str()));
        m_saved_top = g_vantrel_stack_top;
        m_saved_last = g_last_vantrel_func;
    }
    void TearDown() override {
        g_vantrel_stack_top = m_saved_top;
        g_last_vantrel_func = m_saved_last;
        vantrel_post_mortem_set_game_section(nullptr);
        EXPECT_TRUE(platform_set_cwd(m_saved_cwd.c_str()));
    }
    nlohmann::ordered_json report() const {
        return nlohmann::ordered_json::parse(pellory_test_read_file(m_dir + "/last_run_report.json"));
    }
    size_t files() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }
    std::string m_saved_cwd;
    std::string m_dir;
    int m_saved_top = 0;
    const char* m_saved_last = nullptr;
};

void section(FILE* file) {
    std::fputs("  \"game_one\": 1,\n  \"game_two\": {\"x\": [1, 2]},\n", file);
}

TEST_F(PostMortem, EmptyStackUnknownReasonAndGameSection) {
    g_vantrel_stack_top = 0;
    g_last_vantrel_func = nullptr;
    vantrel_post_mortem_set_game_section(section);
    vantrel_post_mortem_dump(nullptr, nullptr);
    nlohmann::ordered_json r = report();
    EXPECT_EQ(r["reason"], "unknown");
    EXPECT_TRUE(r["seh"].is_null());
    EXPECT_EQ(r["vantrel_stack"]["top"], 0);
    EXPECT_EQ(r["vantrel_stack"]["last_func"], "(none)");
    EXPECT_EQ(r["vantrel_stack"]["frames"], nlohmann::ordered_json::array());
    EXPECT_EQ(r["game_one"], 1);
    EXPECT_EQ(r["game_two"]["x"][1], 2);
    // Outside a crash the calling thread's frames are walked and named through the linker.
    const int32_t self = platform_crash_thread_id();
    bool found = false;
    for (const auto& t : r["threads"]) {
        if (t["tid"] != self) continue;
        found = true;
        ASSERT_FALSE(t["frames"].empty());
        for (const auto& f : t["frames"]) EXPECT_FALSE(f["name"].get<std::string>().empty());
    }
    EXPECT_TRUE(found);
    // No crash and no fatal message: the report alone, no copy, no temporary.
    EXPECT_EQ(files(), 1u);

    vantrel_post_mortem_set_game_section(nullptr);
    vantrel_post_mortem_dump("atexit", nullptr);
    r = report();
    EXPECT_EQ(r["reason"], "atexit");
    EXPECT_FALSE(r.contains("game_one"));
    EXPECT_EQ(files(), 1u);
}

TEST_F(PostMortem, AnExitReportWrittenAheadEndsWithTheStepThatFollows) {
    const auto last_events = [this](size_t n) {
        const nlohmann::ordered_json events = report()["breadcrumbs"]["events"];
        std::vector<std::string> out;
        for (size_t i = events.size() >= n ? events.size() - n : 0; i < events.size(); i++)
            out.push_back(events[i]["msg"].get<std::string>());
        return out;
    };
    host_report_breadcrumb("before the exit report");
    const uint32_t crumbs = host_report_breadcrumb_count();
    host_report_write_exit_report_now("the next run starts");
    EXPECT_EQ(last_events(2), (std::vector<std::string>{"before the exit report", "the next run starts"}));
    EXPECT_EQ(report()["breadcrumbs"]["write_idx"], crumbs + 1);
    EXPECT_EQ(host_report_breadcrumb_count(), crumbs) << "the ring holds only what happened";

    // Written again without it (the step failed): the report ends where the ring does.
    host_report_breadcrumb("the step failed");
    host_report_write_exit_report_now();
    EXPECT_EQ(last_events(2), (std::vector<std::string>{"before the exit report", "the step failed"}));
}

TEST_F(PostMortem, ThreadsMemberIsTheLastAndValid) {
    // The member alone, closed into an object, as the report's last member.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("{\n", file);
    dump_all_threads_json(file, nullptr);
    std::fputs("}\n", file);
    std::rewind(file);
    std::string text(1 << 16, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    const nlohmann::ordered_json threads = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(threads.contains("threads"));
    EXPECT_GE(threads["threads"].size(), 1u);
    EXPECT_FALSE(threads.contains("threads_error"));
}

}  // namespace
