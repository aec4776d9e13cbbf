// Guards the state trace against a disk that fills up: a line cut in the middle, lines written
// on after a failure, and a run that passes for a good one with its trace missing.
#include "host/host_state_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_limit.h"
#include "host/host_outputs.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class StateTrace : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("state_trace");
        host_output_failure_reset();
    }
    void TearDown() override {
        host_state_trace_close();
        host_output_failure_reset();
    }
    std::string m_dir;
};

// A trace line is "frame,crc,a,x,y,s,d,db,pb,p\n".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<cut>");
    return lines;
}

TEST_F(StateTrace, AWriteThatFailsEndsTheTraceAtItsLastWholeLine) {
    struct Case {
        const char* what;
        bool held;  // the lines wait for a rollback session to settle them
    };
    const Case cases[] = {{"lines written at once", false}, {"held lines settled", true}};
    // Every line of a one-digit frame has this length: the fields have fixed widths.
    const size_t line = std::strlen("1,00000000,0000,0000,0000,0000,0000,00,00,00\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_output_failure_reset();
        const std::string path = m_dir + "/trace.txt";
        ::testing::internal::CaptureStderr();
        {
            // Room for three lines and half of the fourth.
            ScopedFileSizeLimit limit(3 * line + line / 2);
            ASSERT_TRUE(limit.ok());
            ASSERT_TRUE(host_state_trace_open(path.c_str()));
            host_state_trace_hold(c.held);
            for (uint32_t f = 1; f <= 6; f++) {
                g_cpu.a = static_cast<uint16_t>(f);
                host_state_trace_frame(f);
            }
            host_state_trace_settle(6);
            EXPECT_FALSE(host_state_trace_active());
            host_state_trace_frame(7);
            host_state_trace_close();
        }
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::file_size(path), 3 * line) << "the cut line is taken off again";
        const std::vector<std::string> lines = lines_of(pellory_test_read_file(path));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2].rfind("3,", 0), 0u) << lines[2];
        EXPECT_NE(out.find("state trace: cannot write '" + path +
                           "' (File too large); it stops after the line of frame 3"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("state trace:", out.find("state trace:") + 1), std::string::npos) << "said once";
        ASSERT_NE(host_output_failure(), nullptr);
        EXPECT_NE(
            std::string(host_output_failure()).find("state trace " + path + " at frame 4 (File too large)"),
            std::string::npos)
            << host_output_failure();
    }
    g_cpu.a = 0;
}

// A trace on a device that takes nothing holds no line, and says so.
TEST_F(StateTrace, ATraceThatTakesNoLineSaysSo) {
    ASSERT_TRUE(host_state_trace_open("/dev/full"));
    ::testing::internal::CaptureStderr();
    host_state_trace_frame(1);
    host_state_trace_frame(2);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("state trace: cannot write '/dev/full' (No space left on device); it holds no line"),
              std::string::npos)
        << out;
    EXPECT_FALSE(host_state_trace_active());
    EXPECT_NE(host_output_failure(), nullptr);
}

}  // namespace
