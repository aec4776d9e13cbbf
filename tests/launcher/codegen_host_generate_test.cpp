// Guards the generator run against: progress lines read wrongly (fraction, text, events that
// must do nothing), lines split or cut wrongly (CR LF, no final line end, long lines), kept
// error lines and the failure text in the wrong order, a reason given on standard error kept from
// the failure text and the log, exit codes misread, a ROM path or folder
// that adds arguments or commands, a generator that cannot be started reported as run, and a
// hung generator (or its children) that outlives a cancelled job or a silent stretch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "launcher/codegen_host.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace fs = std::filesystem;
using namespace codegen_host;

namespace {

// One call of the progress callback, copied so that it can be checked after the run. A fraction of
// -1 is what the tests expect when a line carries no usable "pct".
struct Report {
    float fraction;
    std::string text;  // "(null)" for none
};
// Grows across calls, so a test clears it before each run it wants to check. It has no lock: in
// the prepare test the job thread fills it, and the test thread looks at it only after
// run_prepare_job has returned.
std::vector<Report> s_reports;

// Stores a null text as "(null)", since a std::string must not be built from a null pointer. This
// also keeps "no text" apart from an empty text in the comparisons.
void record(void* user, float fraction, const char* text) {
    (void)user;
    s_reports.push_back({fraction, text ? text : "(null)"});
}

// ---- progress lines ------------------------------------------------------------------------------

TEST(CodegenProgressLines, EventsBecomeProgressAndLogLines) {
    // Rows with 0 reports carry a dummy fraction and text that are not compared. In the others the
    // message is preferred to the phase name as text, and with neither of them the callback gets
    // null: {"event":"phase","pct":"x"} must give -1 and "(null)".
    struct Case {
        const char* name;
        const char* line;
        int reports;  // 0 or 1
        float fraction;
        const char* text;
        int kept;  // error lines kept afterwards
    } const cases[] = {
        {"phase with name", R"({"event":"phase","phase":"parse","pct": 0.5})", 1, 0.5f, "parse", 0},
        {"message wins", R"({"event":"phase","phase":"parse","pct":0.5,"message":"Reading ROM"})", 1, 0.5f,
         "Reading ROM", 0},
        {"no pct", R"({"event":"phase","phase":"emit"})", 1, -1.0f, "emit", 0},
        {"unreadable pct", R"({"event":"phase","pct":"x"})", 1, -1.0f, "(null)", 0},
        {"log", R"({"event":"log","message":"wrote 12 files"})", 1, -1.0f, "wrote 12 files", 0},
        {"error", R"({"event":"error","message":"fatal: bank 3 missing"})", 1, -1.0f, "fatal: bank 3 missing",
         1},
        {"log without message", R"({"event":"log","message":""})", 0, 0, "", 0},
        {"other event", R"({"event":"done","message":"x"})", 0, 0, "", 0},
        {"no event", R"({"message":"error"})", 0, 0, "", 0},
        {"not JSON", R"({event: phase, pct: 0.5})", 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        s_reports.clear();
        // Kept error lines live in globals. Without this reset the line kept by the "error" row
        // would still be counted in the rows after it, which expect 0.
        step_reset();
        handle_progress_line(c.line, record, nullptr);
        // An assertion that ends the test, because the checks below read s_reports[0] and would
        // run past the end of an empty vector.
        ASSERT_EQ(static_cast<int>(s_reports.size()), c.reports) << c.name;
        if (c.reports) {
            // Exact comparison is fine here: 0.5 and -1 have exact binary forms.
            EXPECT_EQ(s_reports[0].fraction, c.fraction) << c.name;
            EXPECT_EQ(s_reports[0].text, c.text) << c.name;
        }
        EXPECT_EQ(g_step_err_n, c.kept) << c.name;
    }
}

TEST(CodegenProgressLines, StreamIsCutIntoLines) {
    // The long line keeps its first 1023 characters; the other 3977 are thrown away up to the line
    // end, and must not come out as lines of their own before "next". The binary case gives its
    // length explicitly because its bytes include a zero, where a string built from the bare
    // literal would end.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } const cases[] = {
        {"CR LF and no final end", "first\r\nsecond", {"first", "second"}},
        {"empty lines", "\n\na\n", {"", "", "a"}},
        {"CR only is dropped", "a\rb\r", {"ab"}},
        {"long line cut", std::string(5000, 'x') + "\nnext\n", {std::string(1023, 'x'), "next"}},
        {"binary bytes", std::string("\x01\xff\x00z\n", 5), {std::string("\x01\xff\x00z", 4)}},
    };
    for (const Case& c : cases) {
        // Fed in pieces of every size, the lines come out the same.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{512}}) {
            // A new splitter for each piece size, since it carries an unfinished line from one
            // feed to the next.
            GeneratorLines splitter;
            std::vector<std::string> got;
            auto on_line = [&](const std::string& l) { got.push_back(l); };
            // The last piece may be shorter. With pieces of 3, "first\r\nsecond" arrives as "fir",
            // "st\r", "\nse", "con", "d", so the CR and its LF come in different calls and must
            // still count as one line end.
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                splitter.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at), on_line);
            // Hands over a last line that has no line end, such as "second". When the bytes ended
            // in a newline nothing is pending, and no extra empty line may appear.
            splitter.finish(on_line);
            EXPECT_EQ(got, c.lines) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(CodegenProgressLines, SevenErrorLinesKeepTheLastSix) {
    step_reset();
    // Six slots, oldest first: the seventh error pushes out "error 1", which leaves "error 2" in
    // slot 0 and "error 7" in slot 5. The harmless line after them must not take a slot.
    for (int i = 1; i <= 7; i++) step_log_line(("error " + std::to_string(i)).c_str());
    step_log_line("all fine here");
    ASSERT_EQ(g_step_err_n, 6);
    EXPECT_STREQ(g_step_errs[0], "error 2");
    EXPECT_STREQ(g_step_errs[5], "error 7");
    step_log_line("ninja: error: still dirty after 100 tries");
    EXPECT_NE(std::strstr(g_step_hint, "dated in the future"), nullptr);
    // The word ERROR starts at character 300, far beyond the 199 characters that are stored. The
    // line must therefore be recognised as an error from its full length and shortened afterwards;
    // otherwise slot 5 would still hold the ninja line.
    step_log_line(std::string(300, 'E').append("RROR").c_str());
    EXPECT_EQ(std::strlen(g_step_errs[5]), 199u);
}

// ---- the generator, for real ------------------------------------------------------------------------

class CodegenGenerate : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string python;
        const char* path = platform_env_get("PATH");
        if (!platform_find_in_path("python3", path ? path : "", &python)) PELLORY_TEST_NEEDS("no python3");
        m_root = pellory_test_temp_dir("codegen gen");
        fs::copy_file(std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/fixtures/gen.py", m_root + "/gen.py");
        load_config(nullptr);
        take_generate_settings(nullptr);
        std::snprintf(g_python, sizeof g_python, "%s", python.c_str());
        std::snprintf(g_project_root, sizeof g_project_root, "%s", m_root.c_str());
        std::snprintf(g_cli_path, sizeof g_cli_path, "%s/gen.py", m_root.c_str());
        // With no log path the failure texts end without a "Log:" line, which the exact
        // comparisons in the tests rely on. A test that wants that line sets the path itself.
        g_step_log_path[0] = 0;
        step_reset();
        s_reports.clear();
    }
    // The idle limit is global and would outlast the test that sets it, so it goes back to 0 after
    // each one.
    void TearDown() override { set_generator_idle_limit_ms(0); }
    // Replaces the plan the generator script follows on its next run. The temporary stream is
    // closed at the end of the statement, so the file is complete before a generator starts.
    void plan(const nlohmann::json& p) { std::ofstream(m_root + "/gen_plan.json") << p.dump(); }
    // Reads what the last generator run wrote about itself, such as its arguments, working folder
    // and process id. Parsing is told not to throw, so a missing or broken record gives a
    // discarded value instead of an exception here.
    nlohmann::json recorded() const {
        return nlohmann::json::parse(pellory_test_read_file(m_root + "/gen_record.json"), nullptr, false);
    }
    // Runs the generator on the calling thread and returns 1 for success, 0 for failure. The
    // buffer starts as "stale" so that a failing run which leaves it untouched shows up when the
    // error text is compared.
    int run(const char* rom, std::string* error) {
        char text[512] = "stale";
        const int ok = run_generate_win(rom, record, nullptr, text, sizeof text);
        *error = text;
        return ok;
    }

    // Temporary folder that serves as project root and as the generator's working folder; the
    // script, its plan, its record and the child's id file are all in it.
    std::string m_root;
};

TEST_F(CodegenGenerate, ArgumentsArriveAsGivenWhateverThePathsHold) {
    // Each path holds something a shell would act on: spaces, quotes, command substitution, a line
    // break or a semicolon. Each must reach the generator as one unchanged argument.
    const char* roms[] = {"/roms/game.sfc",           "/roms/my game (USA).sfc", "/roms/it's \"quoted\".sfc",
                          "/roms/$(touch pwned).sfc", "/roms/`touch pwned`.sfc", "/roms/new\nline.sfc",
                          "/roms/; rm -rf x; .sfc"};
    plan({{"exit", 0}});
    for (const char* rom : roms) {
        std::string error;
        ASSERT_EQ(run(rom, &error), 1) << rom << ": " << error;
        const nlohmann::json r = recorded();
        const std::vector<std::string> want = {
            "generate",        "--project-root", m_root,      "--rom",   rom,
            "--cfg-dir",       "vantrel",        "--out-dir", "src/gen", "--funcs-h",
            "vantrel/funcs.h", "--json-progress"};
        EXPECT_EQ(r["argv"].get<std::vector<std::string>>(), want) << rom;
        // Compared in canonical form, because the temporary folder may be reached through a
        // symbolic link and then have two spellings.
        EXPECT_EQ(fs::canonical(r["cwd"].get<std::string>()), fs::canonical(m_root));
    }
    // Had a shell run either "touch pwned", the file would be here, as the generator's working
    // folder is m_root.
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));

    // An empty functions header leaves the option out; the switches and digests come in order.
    CodegenHostConfig config{};
    config.funcs_h = "";
    config.cfg_roots = 1;
    config.expected_crc32 = "0123abcd";
    config.expected_sha256 = "ab";
    take_generate_settings(&config);
    const CodegenHostConfig* before = g_cfg;
    g_cfg = &config;
    std::string error;
    ASSERT_EQ(run("/r.sfc", &error), 1) << error;
    g_cfg = before;
    // The config sets neither the cfg folder nor the output folder, so the same "vantrel" and
    // "src/gen" as above are expected. --cfg-roots is a plain switch with no value after it.
    const std::vector<std::string> want = {"generate",
                                           "--project-root",
                                           m_root,
                                           "--rom",
                                           "/r.sfc",
                                           "--cfg-dir",
                                           "vantrel",
                                           "--out-dir",
                                           "src/gen",
                                           "--cfg-roots",
                                           "--expected-crc32",
                                           "0123abcd",
                                           "--expected-sha256",
                                           "ab",
                                           "--json-progress"};
    EXPECT_EQ(recorded()["argv"].get<std::vector<std::string>>(), want);
}

TEST_F(CodegenGenerate, ExitCodesAndFailureTexts) {
    std::string seven;
    for (int i = 1; i <= 7; i++) seven += "error " + std::to_string(i) + "\n";
    // Exit 3 has its own fixed text and shows no kept lines, even after seven errors. Exit 1 adds
    // the last two error lines, newest first. Death by signal 9 is reported the shell's way, as
    // 128 + 9 = 137. The 3 MiB line is larger than a pipe holds by default, so output has to be
    // read while the generator runs, or it would block on writing and not finish.
    struct Case {
        const char* name;
        nlohmann::json plan;
        int ok;
        std::string error;
    } const cases[] = {
        {"success",
         {{"out", "{\"event\":\"phase\",\"pct\":0.25,\"phase\":\"scan\"}\r\nlast"}, {"exit", 0}},
         1,
         ""},
        {"wrong dump", {{"out", seven}, {"exit", 3}}, 0, "ROM verification failed (wrong dump)."},
        {"seven errors",
         {{"out", seven}, {"exit", 1}},
         0,
         "pellory generate failed (exit 1).\nerror 7\nerror 6"},
        {"killed", {{"signal", 9}}, 0, "pellory generate failed (exit 137)."},
        // Its reason on standard error reaches the text (it went to the terminal alone): the last
        // three lines in their order, an error-looking one among them once.
        {"a reason on standard error",
         {{"out", "error in the table\n"},
          {"err", "Traceback (most recent call last):\n  line 1\n  line 2\nValueError: no ROM header"},
          {"exit", 1}},
         0,
         "pellory generate failed (exit 1).\nerror in the table\n  line 1\n  line 2\nValueError: no ROM "
         "header"},
        {"a plain reason on standard error",
         {{"err", "cannot read /r.sfc: permission denied\n"}, {"exit", 1}},
         0,
         "pellory generate failed (exit 1).\ncannot read /r.sfc: permission denied"},
        {"megabytes of output", {{"out", std::string(3 << 20, 'x') + "\n"}, {"exit", 0}}, 1, ""},
    };
    for (const Case& c : cases) {
        plan(c.plan);
        // Clears the error lines of the case before: "killed" expects the exit line alone although
        // "seven errors" ran just ahead of it.
        step_reset();
        s_reports.clear();
        std::string error;
        EXPECT_EQ(run("/r.sfc", &error), c.ok) << c.name;
        // The text is compared for failing cases only.
        if (!c.ok) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
    // The success case's progress: the phase line reported, the last line (no end) logged.
    plan({{"out",
           "{\"event\":\"phase\",\"pct\":0.25,\"phase\":\"scan\"}\r\n{\"event\":\"log\",\"message\":"
           "\"tail\"}"},
          {"exit", 0}});
    s_reports.clear();
    std::string error;
    ASSERT_EQ(run("/r.sfc", &error), 1);
    ASSERT_EQ(s_reports.size(), 2u);
    EXPECT_EQ(s_reports[0].fraction, 0.25f);
    EXPECT_EQ(s_reports[0].text, "scan");
    EXPECT_EQ(s_reports[1].text, "tail");

    // The log path and the hint join the text when known.
    std::snprintf(g_step_log_path, sizeof g_step_log_path, "/b/pellory_rebuild.log");
    // This one line has two effects: it sets the hint about future dates and is also kept as an
    // error. The text then runs in the order exit code, hint, kept line, log path.
    plan({{"out", "ninja: error: still dirty after 100 tries\n"}, {"exit", 2}});
    step_reset();
    ASSERT_EQ(run("/r.sfc", &error), 0);
    EXPECT_EQ(
        error,
        "pellory generate failed (exit 2).\nFiles in this folder are dated in the future (zip from another "
        "time zone). In this folder run: find . -exec touch {} +\nninja: error: still dirty after 100 "
        "tries\nLog: /b/pellory_rebuild.log");
    // "pellory generate failed" is 23 characters, so with the final zero it fills this buffer
    // exactly. The rest of the text must be cut off without writing past the end. The call also
    // passes no progress callback.
    char small[24];
    EXPECT_EQ(run_generate_win("/r.sfc", nullptr, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "pellory generate failed");
}

TEST_F(CodegenGenerate, AGeneratorThatCannotStartIsReported) {
    // Also creates the gen_plan.json that is used further down as an interpreter that exists but
    // cannot be executed.
    plan({{"exit", 0}});
    std::string error;
    std::snprintf(g_python, sizeof g_python, "%s/missing-python", m_root.c_str());
    EXPECT_EQ(run("/r.sfc", &error), 0);
    EXPECT_EQ(error, "Failed to spawn pellory generate.");
    std::snprintf(g_python, sizeof g_python, "%s/gen_plan.json", m_root.c_str());  // not executable
    EXPECT_EQ(run("/r.sfc", &error), 0);
    EXPECT_EQ(error, "Failed to spawn pellory generate.");
}

// Waits until a process has ended, judged by its Linux /proc entry. No stat text means the process
// is gone. State Z is a zombie, which has exited and only waits to be collected, so it counts as
// gone too. The search is for the last ")" because the program name in brackets may itself contain
// brackets or spaces: in "412 (python3) Z 1" the bracket is at index 12 and the state at 14.
bool process_gone(int64_t pid) {
    return pellory_test_wait_until(
        [pid] {
            const std::string stat = pellory_test_read_file("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = stat.rfind(')');
            return stat.empty() ||
                   (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
        },
        PELLORY_TEST_PATIENCE_MS, 10);
}

TEST_F(CodegenGenerate, SilentGeneratorAndItsChildrenAreStopped) {
    plan({{"child", true}, {"sleep", 1000}});
    // Long enough for the interpreter to start and write its record on a loaded machine.
    set_generator_idle_limit_ms(10000);
    std::string error;
    const uint64_t start = platform_ticks_ms();
    EXPECT_EQ(run("/r.sfc", &error), 0);
    // Stopped after its idle limit, not at the end of its 1,000 s sleep.
    EXPECT_LT(platform_ticks_ms() - start, 10000u + PELLORY_TEST_PATIENCE_MS);
    EXPECT_EQ(error, "pellory generate was stopped: it wrote nothing for 10 s.");
    const int64_t pid = recorded()["pid"].get<int64_t>();
    // The child has its own id file. Stopping only the process that was started would leave this
    // one asleep, so both are checked.
    const int64_t child = std::stoll(pellory_test_read_file(m_root + "/gen_child.pid"));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(process_gone(child));
}

// Fits run_generate_win to the launcher's callback type. The job pointer is handed on as the
// progress callback's user value, so reports go to the launcher and not to s_reports.
int generate_job(const char* input, char* out, int out_capacity, char* error, int error_capacity,
                 LauncherProgressFn progress, void* job) {
    (void)out, (void)out_capacity;
    return run_generate_win(input, progress, job, error, error_capacity);
}

TEST_F(CodegenGenerate, ClosingTheLauncherStopsTheGenerator) {
    plan({{"child", true}, {"sleep", 1000}});
    auto model = std::make_unique<LauncherModel>();
    model->prepare_disc_progress = generate_job;
    lm_start_prep_job(model.get(), LAUNCHER_PREP_DISC, "/r.sfc", "Generating", "Generating");
    ASSERT_EQ(model->job_running, 1);
    // The generator runs once it has written its sleeper's id (the file is made empty first).
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            const std::string id = pellory_test_read_file(m_root + "/gen_child.pid");
            return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
        },
        PELLORY_TEST_PATIENCE_MS, 10));
    // Stopped at once, not at the end of its 1,000 s sleep.
    const uint64_t start = platform_ticks_ms();
    // The error and result are read right after this without any polling, so the job must have
    // stored both by the time the call returns.
    launcher_prep_shutdown();
    EXPECT_LT(platform_ticks_ms() - start, static_cast<uint64_t>(PELLORY_TEST_PATIENCE_MS));
    {
        // g_prep_job is shared with the job thread, so it is read under its lock.
        std::lock_guard<std::mutex> lock(g_prep_lock);
        EXPECT_STREQ(g_prep_job.error, "pellory generate was cancelled.");
        EXPECT_EQ(g_prep_job.result, 0);
    }
    EXPECT_TRUE(process_gone(recorded()["pid"].get<int64_t>()));
    EXPECT_TRUE(process_gone(std::stoll(pellory_test_read_file(m_root + "/gen_child.pid"))));
}

// Copy of the callback's output buffer, taken on the job thread so the test can check it after the
// job.
std::string s_job_out;

// The generate callback as the launcher's job thread runs it, with the test's progress record.
int prepare_job(const char* input, char* out, int out_capacity, char* error, int error_capacity,
                LauncherProgressFn progress, void* job) {
    (void)progress, (void)job;
    const int ok = host_prepare_generate(input, out, out_capacity, error, error_capacity, record, nullptr);
    s_job_out = out;
    return ok;
}

// Runs the generate callback as a launcher job and waits for it: its result, error in `error`.
int run_prepare_job(const char* rom, std::string* error) {
    auto model = std::make_unique<LauncherModel>();
    model->prepare_disc_progress = prepare_job;
    lm_start_prep_job(model.get(), LAUNCHER_PREP_DISC, rom, "Generating", "Generating");
    // job_running belongs to the model and is brought up to date by the poll call, so the wait has
    // to make that call itself. Each round looks at the flag first and then polls, which means the
    // end of the job is seen one round later.
    pellory_test_wait_until(
        [&] {
            if (!model->job_running) return true;
            launcher_model_poll_prepare_disc(model.get());
            return false;
        },
        PELLORY_TEST_PATIENCE_MS, 10);
    std::lock_guard<std::mutex> lock(g_prep_lock);
    *error = g_prep_job.error;
    return g_prep_job.result;
}

TEST_F(CodegenGenerate, PrepareRunsTheGeneratorAndKeepsTheLog) {
    std::string error;
    // The tools are checked before the ROM: with g_ready at 0 a good path still gets the tools
    // message, and the "No ROM selected." answer needs g_ready at 1.
    g_ready = 0;
    EXPECT_EQ(run_prepare_job("/r.sfc", &error), 0);
    EXPECT_EQ(error, "Local codegen tools are not available.");
    g_ready = 1;
    EXPECT_EQ(run_prepare_job("", &error), 0);
    EXPECT_EQ(error, "No ROM selected.");

    PelloryScopedEnv python("PYTHON", g_python);
    platform_env_reset();
    std::snprintf(g_build_dir, sizeof g_build_dir, "%s/build", m_root.c_str());
    plan({{"out", "{\"event\":\"log\",\"message\":\"step one\"}\nplain line\n"}, {"exit", 0}});
    s_reports.clear();
    ASSERT_EQ(run_prepare_job("/r.sfc", &error), 1) << error;
    EXPECT_EQ(s_job_out, "/r.sfc");
    // At least the opening report at 0.02, the "step one" log event and the closing one at 1.0.
    // "plain line" is not JSON, so it gives no report, yet it must still reach the log.
    ASSERT_GE(s_reports.size(), 3u);
    EXPECT_EQ(s_reports.front().fraction, 0.02f);
    EXPECT_EQ(s_reports.back().fraction, 1.0f);
    EXPECT_EQ(s_reports.back().text, "Generate complete");
    EXPECT_TRUE(fs::exists(m_root + "/src/gen/dispatch_v2.c"));
    const std::string log = pellory_test_read_file(m_root + "/build/pellory_rebuild.log");
    // The log holds the message taken out of the JSON event, not the raw event, and keeps the
    // order in which the lines were written.
    EXPECT_NE(log.find("\n==== pellory generate ====\nstep one\nplain line\n"), std::string::npos) << log;

    // A failing run: its standard error is in the log, in the failure text and on the terminal.
    plan({{"err", "cannot read /r.sfc: permission denied\n"}, {"exit", 1}});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_prepare_job("/r.sfc", &error), 0);
    const std::string terminal = ::testing::internal::GetCapturedStderr();
    // On the terminal the line is indented by two spaces; in the log and in the failure text it
    // stands as written.
    EXPECT_NE(terminal.find("  cannot read /r.sfc: permission denied\n"), std::string::npos) << terminal;
    EXPECT_NE(
        error.find("\ncannot read /r.sfc: permission denied\nLog: " + m_root + "/build/pellory_rebuild.log"),
        std::string::npos)
        << error;
    const std::string failed_log = pellory_test_read_file(m_root + "/build/pellory_rebuild.log");
    EXPECT_NE(failed_log.find("\n==== pellory generate ====\ncannot read /r.sfc: permission denied\n"),
              std::string::npos)
        << failed_log;
    // SetUp does not assign these two globals itself, so the test clears them for whatever runs
    // next in this process.
    g_ready = 0;
    g_build_dir[0] = 0;
}

}  // namespace
