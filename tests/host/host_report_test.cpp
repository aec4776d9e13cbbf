// Guards the host's crash-report state and members against a game name or version lost or
// replaced by a null argument, an output folder replaced by an empty one, JSON text that is
// invalid (unescaped quotes or controls, raw bytes that are not UTF-8, a cut escape), members
// that do not parse, and crash copies that replace each other, remove files that are no crash
// copies or keep more than ten.
#include "host/host_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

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
    host_report_set_output_directory(".");
}

struct EscapeCase {
    const char* name;
    std::string in;
    size_t room;  // the output buffer's size
    std::string out;
};

const EscapeCase k_escapes[] = {
    {"plain", "abc", 64, "abc"},
    {"quote_and_backslash", "a\"b\\c", 64, "a\\\"b\\\\c"},
    {"newline_return_tab", "\n\r\t", 64, "\\n\\r\\t"},
    {"other_controls", std::string("\x01\x1f", 2), 64, "\\u0001\\u001f"},
    {"delete_is_kept", "\x7f", 64, "\x7f"},
    {"utf8_two_three_four", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 64,
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"lone_ff",
     "a\xFF"
     "b",
     64,
     "a\xEF\xBF\xBD"
     "b"},
    {"stray_continuation", "\x80", 64, "\xEF\xBF\xBD"},
    {"overlong_slash", "\xC0\xAF", 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above_10ffff", "\xF4\x90\x80\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // A sequence cut short (as a breadcrumb cut at its limit leaves it) is one U+FFFD.
    {"cut_sequence_then_text",
     "\xE2\x82"
     "A",
     64,
     "\xEF\xBF\xBD"
     "A"},
    {"cut_sequence_at_end", "x\xF0\x9F\x98", 64, "x\xEF\xBF\xBD"},
    // Copying stops once fewer than seven bytes of room remain, never inside an escape.
    {"room_stops_copy", "abcdefghij", 10, "abcd"},
    {"room_keeps_escape_whole", "ab\x01zz", 9, "ab\\u0001"},
    {"room_one_byte", "abc", 1, ""},
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, Table) {
    const EscapeCase& c = GetParam();
    std::vector<char> out(c.room, 'X');
    const size_t n = host_report_json_escape(out.data(), out.size(), c.in.c_str());
    EXPECT_EQ(std::string(out.data()), c.out);
    EXPECT_EQ(n, c.out.size());
    // What it writes is valid inside a JSON string.
    EXPECT_EQ(nlohmann::json::parse("\"" + c.out + "\"").get<std::string>().empty(), c.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscape, ::testing::ValuesIn(k_escapes),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                             return std::string(info.param.name);
                         });

// The members of host_report_dump_json, closed into one object.
nlohmann::ordered_json dump_members() {
    FILE* file = std::tmpfile();
    if (!file) return {};
    std::fputs("{\n", file);
    host_report_dump_json(file);
    std::fputs("  \"end\": 0\n}\n", file);
    std::rewind(file);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    std::fclose(file);
    return nlohmann::ordered_json::parse(text);
}

int packed_compiled(void) {
    return 3001002;
}

TEST(HostReportMembers, MachineModulesAndSdl) {
    host_report_set_sdl(nullptr);
    nlohmann::ordered_json members = dump_members();
    std::vector<std::string> names;
    for (auto it = members.begin(); it != members.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"build", "os", "sdl", "modules", "breadcrumbs", "end"}));
    EXPECT_EQ(members["sdl"]["compiled"], "0.0.0");
    EXPECT_EQ(members["sdl"]["video_driver"], "(none)");
    EXPECT_EQ(members["os"]["platform"], "linux");
    EXPECT_GT(members["os"]["cpus"].get<int>(), 0);
    EXPECT_GT(members["os"]["ram_total_mb"].get<uint64_t>(), 0u);

    // The running program is listed with its full path.
    bool found = false;
    for (const auto& m : members["modules"]) {
        found |= m["path"].get<std::string>().find("pellory_tests_host") != std::string::npos;
        EXPECT_GT(m["size"].get<uint64_t>(), 0u);
    }
    EXPECT_TRUE(found);

    HostReportSdl sdl{};
    sdl.version_compiled = packed_compiled;
    host_report_set_sdl(&sdl);
    members = dump_members();
    EXPECT_EQ(members["sdl"]["compiled"], "3.1.2");
    EXPECT_EQ(members["sdl"]["linked"], "0.0.0");
    host_report_set_sdl(nullptr);
}

class CrashCopies : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("crash_copies");
        m_report = m_dir + "/report.json";
        write(m_report, "{\"reason\": \"seh\"}\n");
        host_report_set_output_directory(m_dir.c_str());
    }
    void TearDown() override { host_report_set_output_directory("."); }
    static void write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string m_dir;
    std::string m_report;
};

TEST_F(CrashCopies, KeepTheTenNewestAndLeaveOtherFiles) {
    // Twelve older copies, two of them within one second, and files that only look alike.
    std::vector<std::string> old;
    for (int day = 1; day <= 11; day++) {
        char name[64];
        std::snprintf(name, sizeof name, "crash_report_200001%02d_120000.json", day);
        old.push_back(name);
    }
    old.push_back("crash_report_20000111_120000_2.json");
    for (const std::string& name : old) write(m_dir + "/" + name, "old");
    const std::vector<std::string> others = {"crash_report_notes.txt",
                                             "crash_report_20000101_120000.json.bak",
                                             "crash_report_unknown.json", "crash_report_2000010_120000.json"};
    for (const std::string& name : others) write(m_dir + "/" + name, "other");

    const char* copy = host_report_preserve_crash_copy(m_report.c_str());
    ASSERT_NE(copy, nullptr);
    const std::string copy_path = copy;
    EXPECT_EQ(pellory_test_read_file(copy_path), "{\"reason\": \"seh\"}\n");

    std::vector<std::string> want = others;
    want.push_back("report.json");
    want.push_back(fs::path(copy_path).filename().string());
    // The nine newest old ones: 3rd to 11th day and the second copy of the 11th.
    for (size_t i = 3; i < old.size(); i++) want.push_back(old[i]);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
}

TEST_F(CrashCopies, SameSecondCopiesGetTheirOwnNames) {
    const char* first = host_report_preserve_crash_copy(m_report.c_str());
    ASSERT_NE(first, nullptr);
    const std::string a = first;
    write(m_report, "second");
    const char* second = host_report_preserve_crash_copy(m_report.c_str());
    ASSERT_NE(second, nullptr);
    const std::string b = second;
    EXPECT_NE(a, b);
    EXPECT_EQ(pellory_test_read_file(a), "{\"reason\": \"seh\"}\n");
    EXPECT_EQ(pellory_test_read_file(b), "second");
    // Within one second the later copy is "_2" of the first; across a second's turn, a later
    // time stamp.
    const std::string a_name = fs::path(a).filename().string();
    const std::string b_name = fs::path(b).filename().string();
    EXPECT_TRUE(b_name == a_name.substr(0, a_name.size() - 5) + "_2.json" || a_name < b_name)
        << a_name << " " << b_name;
}

TEST_F(CrashCopies, FailuresAnswerNull) {
    EXPECT_EQ(host_report_preserve_crash_copy((m_dir + "/missing.json").c_str()), nullptr);
    EXPECT_EQ(host_report_preserve_crash_copy(nullptr), nullptr);
    host_report_set_output_directory((m_dir + "/no_such_folder").c_str());
    EXPECT_EQ(host_report_preserve_crash_copy(m_report.c_str()), nullptr);
    // A folder whose copy path would not fit is refused, not cut.
    const std::string deep = m_dir + "/" + std::string(740, 'd');
    host_report_set_output_directory(deep.c_str());
    EXPECT_EQ(host_report_preserve_crash_copy(m_report.c_str()), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"report.json"}));
}

}  // namespace
