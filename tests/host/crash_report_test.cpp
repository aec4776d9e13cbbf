// Guards the end-of-run reports against reports that are not valid JSON or lose their members'
// order, breadcrumbs or threads, a fault reported with the wrong signal, access or address, the
// wrong exit code, a crash inside the handler that hangs or loops, crash copies for a normal
// exit or piling up past ten, and an unwritable report folder that crashes the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Sets variables for the children and puts the old values back.
class ScopedEnv {
   public:
    void set(const char* name, const char* value) {
        const char* old = platform_env_get(name);
        m_saved.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        platform_env_set(name, value);
    }
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            platform_env_set(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
        }
    }

   private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

// `text` begins with `shape`, where '#' stands for any decimal digit.
bool starts_with_shape(const std::string& text, const std::string& shape) {
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); i++) {
        const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// "crash_report_YYYYMMDD_HHMMSS.json", or with "_N" before ".json".
bool is_copy_name(const std::string& name) {
    const std::string shape = "crash_report_########_######";
    if (!starts_with_shape(name, shape)) return false;
    std::string rest = name.substr(shape.size());
    if (rest.size() > 1 && rest[0] == '_') {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') digits++;
        if (digits == 1) return false;
        rest = rest.substr(digits);
    }
    return rest == ".json";
}

struct ChildRun {
    int status;
    std::string log;  // its standard output and error
};

class CrashReport : public ::testing::Test {
   protected:
    void SetUp() override {
        m_root = pellory_test_temp_dir("crash_report");
        m_dir = m_root + "/run";
        fs::create_directories(m_dir);
        // Our handlers, not the sanitizer's, must see the faults.
        const char* asan = platform_env_get("ASAN_OPTIONS");
        std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
        m_env.set("ASAN_OPTIONS", (options + "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                                             "handle_sigill=0")
                                      .c_str());
        m_env.set("PELLORY_CRASH_TEST", nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::all, ignored);
    }

    ChildRun run(const char* mode, int run_number = 0) {
        const std::string log = m_root + "/child.log";
        const int status =
            platform_run_process({PELLORY_CRASH_CHILD, mode, m_dir, std::to_string(run_number)}, log);
        return {status, pellory_test_read_file(log)};
    }

    std::string report_text() const { return pellory_test_read_file(m_dir + "/last_run_report.json"); }

    std::vector<std::string> crash_copies() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (is_copy_name(name)) names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    std::string m_root;
    std::string m_dir;
    ScopedEnv m_env;
};

// Members in the order the report writes them.
std::vector<std::string> member_names(const Json& report) {
    std::vector<std::string> names;
    for (auto it = report.begin(); it != report.end(); ++it) names.push_back(it.key());
    return names;
}

std::vector<std::string> expected_members(bool fatal) {
    std::vector<std::string> names = {"reason", "timestamp", "build", "os", "sdl", "modules", "breadcrumbs"};
    if (fatal) names.push_back("fatal");
    for (const char* name :
         {"seh", "status", "cpu", "wram", "vantrel_stack", "game", "stack_balance", "stack_balance_disabled",
          "unresolved_abandons", "dispatch_log", "ppu_frames", "wram_probes", "dma_events", "trace_recent",
          "dbpb_recent", "scoped_tripwire", "px_tripwire", "threads"}) {
        names.push_back(name);
    }
    return names;
}

// The child's 200th breadcrumb as the report must give it back.
const std::string k_crumb_200 = "crumb 200 \"q\"\t\x01\xEF\xBF\xBD";

struct CrashCase {
    const char* name;
    const char* mode;
    const char* drill;  // PELLORY_CRASH_TEST, or null
    int exit_code;
    const char* reason;
    int seh_code;                           // 0: "seh" is null
    const char* access;                     // null: no "access" member
    bool fault_at_pc;                       // "fault_addr" is the faulting instruction (else 0)
    const char* fatal;                      // null: no "fatal" member
    std::vector<std::string> crumbs_after;  // breadcrumbs the ending leaves after the child's 200
    const char* stderr_line;
    bool copy;  // a crash copy is kept
    bool message_box;
};

class CrashEndings : public CrashReport, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashEndings, ReportExitCodeAndCopies) {
    const CrashCase& c = GetParam();
    if (c.drill) m_env.set("PELLORY_CRASH_TEST", c.drill);
    const ChildRun child = run(c.mode);
    EXPECT_EQ(child.status, c.exit_code) << child.log;
    EXPECT_NE(child.log.find(c.stderr_line), std::string::npos) << child.log;

    const std::string text = report_text();
    ASSERT_FALSE(text.empty()) << child.log;
    const Json report = Json::parse(text);  // throws on invalid JSON, raw invalid UTF-8 included
    EXPECT_EQ(member_names(report), expected_members(c.fatal != nullptr));
    EXPECT_EQ(report["reason"], c.reason);
    const std::string stamp = report["timestamp"];
    EXPECT_TRUE(stamp.size() == 20 && starts_with_shape(stamp, "####-##-##T##:##:##Z")) << stamp;
    EXPECT_EQ(report["build"]["game"], "Crash Child");
    EXPECT_EQ(report["build"]["pe_timestamp"], 0);
    EXPECT_EQ(report["sdl"]["compiled"], "2.26.5");
    EXPECT_EQ(report["sdl"]["linked"], "2.26.6");
    EXPECT_EQ(report["sdl"]["video_driver"], "offscreen");
    EXPECT_EQ(report["sdl"]["audio_driver"], "(none)");
    EXPECT_EQ(report["game"]["run"], 0);
    EXPECT_EQ(report["vantrel_stack"]["top"], 2);
    EXPECT_EQ(report["vantrel_stack"]["frames"], Json::array({"inner_func", "outer_func"}));

    // The program is among the modules.
    bool program_listed = false;
    for (const Json& m : report["modules"]) {
        program_listed |= m["path"].get<std::string>().find("pellory_crash_child") != std::string::npos;
    }
    EXPECT_TRUE(program_listed);

    // 200 breadcrumbs, then the ending's own: the ring holds the last 160.
    const Json& crumbs = report["breadcrumbs"];
    const size_t extra = c.crumbs_after.size();
    EXPECT_EQ(crumbs["write_idx"], 200 + extra);
    const Json& events = crumbs["events"];
    ASSERT_EQ(events.size(), 160u);
    for (size_t i = 0; i < 160 - extra; i++) {
        const size_t number = 41 + extra + i;
        const std::string want = number == 200 ? k_crumb_200 : "crumb " + std::to_string(number);
        ASSERT_EQ(events[i]["msg"], want) << "event " << i;
    }
    for (size_t i = 0; i < extra; i++) EXPECT_EQ(events[160 - extra + i]["msg"], c.crumbs_after[i]);

    if (c.fatal) {
        EXPECT_EQ(report["fatal"], c.fatal);
    }
    const Json& seh = report["seh"];
    if (c.seh_code == 0) {
        EXPECT_TRUE(seh.is_null());
    } else {
        EXPECT_EQ(seh["code"], c.seh_code);
        EXPECT_EQ(seh["last_vantrel_func"], "inner_func");
        if (c.access) {
            EXPECT_EQ(seh["access"], c.access);
            EXPECT_EQ(seh["fault_addr"],
                      c.fault_at_pc ? seh["address"].get<std::string>() : "0x0000000000000000");
        } else {
            EXPECT_FALSE(seh.contains("access"));
            EXPECT_FALSE(seh.contains("fault_addr"));
        }
    }

    // The thread that ended the run has its frames, starting at the fault; the named worker is
    // listed by name without frames.
    bool saw_main = false, saw_worker = false;
    for (const Json& t : report["threads"]) {
        if (t["name"] == "crash-worker") {
            saw_worker = true;
            EXPECT_TRUE(t["frames"].empty());
        } else if (t["name"] == "pellory_crash_c") {
            saw_main = true;
            ASSERT_FALSE(t["frames"].empty());
            EXPECT_EQ(t["frames"][0]["i"], 0);
            EXPECT_EQ(t["frames"][0]["file"], "?");
            EXPECT_EQ(t["frames"][0]["line"], 0);
            if (c.seh_code != 0) {
                EXPECT_EQ(t["rip"], seh["address"]);
                EXPECT_EQ(t["frames"][0]["pc"], seh["address"]);
                // Named on the crash path by module and offset.
                EXPECT_EQ(t["frames"][0]["name"].get<std::string>().rfind("pellory_crash_child+0x", 0), 0u)
                    << t["frames"][0]["name"];
            }
        }
    }
    EXPECT_TRUE(saw_main);
    EXPECT_TRUE(saw_worker);

    const std::vector<std::string> copies = crash_copies();
    ASSERT_EQ(copies.size(), c.copy ? 1u : 0u);
    if (c.copy) {
        EXPECT_EQ(pellory_test_read_file(m_dir + "/" + copies[0]), text);
        EXPECT_NE(child.log.find("[post_mortem] crash report preserved: ./" + copies[0]), std::string::npos);
    }
    EXPECT_TRUE(leftovers().empty());

    const std::string box = pellory_test_read_file(m_dir + "/messagebox.txt");
    if (c.message_box) {
        EXPECT_EQ(box, std::string("16\nCrash Child (Zorazeiled)\n") + c.fatal + "\n");
    } else {
        EXPECT_TRUE(box.empty());
    }
}

// clang-format off
const CrashCase k_cases[] = {
    // name, mode, drill, exit code, reason, seh code, access, fault at pc, fatal, crumbs after,
    // a line of standard error, copy kept, message box
    {"null_write", "null_write", nullptr, 128 + 11, "seh", 11, "write", false, nullptr, {},
     "    access violation: write at 0x0000000000000000", true, false},
    {"null_read", "null_read", nullptr, 128 + 11, "seh", 11, "read", false, nullptr, {},
     "    access violation: read at 0x0000000000000000", true, false},
    {"execute_data", "exec", nullptr, 128 + 11, "seh", 11, "execute", true, nullptr, {},
     "    access violation: execute at 0x", true, false},
    {"divide_by_zero", "fpe", nullptr, 128 + 8, "seh", 8, nullptr, false, nullptr, {},
     "*** CRASH (signal 8) at 0x", true, false},
    {"abort", "abort", nullptr, 128 + 6, "signal", 0, nullptr, false, nullptr, {},
     "\n*** CRASH (signal 6) in vantrel func: inner_func ***\n  CpuState: A=0000", true, false},
    {"die", "die", nullptr, 1, "atexit", 0, nullptr, false, "child says \"no\"", {"FATAL: child says \"no\""},
     "Error: child says \"no\"\n", true, true},
    {"drill_die", "drill", "die", 1, "atexit", 0, nullptr, false, "PELLORY_CRASH_TEST=die drill",
     {"PELLORY_CRASH_TEST firing (mode=die)", "FATAL: PELLORY_CRASH_TEST=die drill"},
     "Error: PELLORY_CRASH_TEST=die drill", true, true},
    {"drill_other", "drill", "boom", 128 + 11, "seh", 11, "write", false, nullptr,
     {"PELLORY_CRASH_TEST firing (mode=boom)"}, "    access violation: write at 0x0000000000000000", true, false},
    {"normal_return", "return", nullptr, 0, "atexit", 0, nullptr, false, nullptr, {}, "crumb 200", false, false},
    {"drill_unset", "drill", nullptr, 0, "atexit", 0, nullptr, false, nullptr, {}, "crumb 200", false, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Endings, CrashEndings, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CrashReport, ElevenCrashesLeaveTheTenNewestCopies) {
    for (int run_number = 1; run_number <= 11; run_number++) {
        ASSERT_EQ(run("null_write", run_number).status, 128 + 11);
    }
    const std::vector<std::string> copies = crash_copies();
    ASSERT_EQ(copies.size(), 10u);
    std::vector<int> runs;
    for (const std::string& name : copies) {
        runs.push_back(Json::parse(pellory_test_read_file(m_dir + "/" + name))["game"]["run"].get<int>());
    }
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(CrashReport, FaultInsideTheHandlerEndsTheProcessAtOnce) {
    const std::string log = m_root + "/child.log";
    const int64_t pid = platform_spawn_process({PELLORY_CRASH_CHILD, "fault_in_report", m_dir}, log);
    ASSERT_GT(pid, 0);
    // A handler entered again would hang or loop: the process would still run when the
    // patience ran out, and end by the stop's signal, not by the fault's.
    int status = platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS);
    if (status == -2) status = platform_stop_process(pid, 100);
    EXPECT_EQ(status, 128 + 11);
    const std::string text = pellory_test_read_file(log);
    // The handler ran once: the second fault did not enter it again.
    const size_t first = text.find("*** CRASH (signal 11) at 0x");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("*** CRASH", first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("SEH"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(m_dir + "/last_run_report.json"));
    EXPECT_TRUE(crash_copies().empty());
}

struct UnwritableCase {
    const char* name;
    const char* mode;
    bool directory_in_the_way;  // else the folder is gone before the report
    int exit_code;
    const char* message;
};

class UnwritableReport : public CrashReport, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableReport, SaysSoAndEndsAsItWould) {
    const UnwritableCase& c = GetParam();
    if (c.directory_in_the_way) {
        fs::create_directories(m_dir + "/last_run_report.json/inside");
    }
    const ChildRun child = run(c.mode);
    EXPECT_EQ(child.status, c.exit_code) << child.log;
    EXPECT_NE(child.log.find(std::string("[post_mortem] cannot write last_run_report.json: ") + c.message),
              std::string::npos)
        << child.log;
    EXPECT_EQ(child.log.find("crash report preserved"), std::string::npos) << child.log;
    if (c.directory_in_the_way) {
        EXPECT_TRUE(fs::is_directory(m_dir + "/last_run_report.json/inside"));
        EXPECT_TRUE(crash_copies().empty());
        EXPECT_TRUE(leftovers().empty());
    }
}

const UnwritableCase k_unwritable[] = {
    {"directory_normal_exit", "return", true, 0, "Is a directory"},
    {"directory_crash", "null_write", true, 128 + 11, "Is a directory"},
    {"folder_gone", "gone_folder", false, 0, "No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableReport, ::testing::ValuesIn(k_unwritable),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
