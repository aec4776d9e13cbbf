// Guards the setup job worker and the setup road against calling the wrong host callback,
// losing or tearing results between the worker and the poll, reading past a callback's
// buffers, a host exception ending the launcher, the wrong text or state after a job, a job
// that outlives the launcher's shutdown, and predicates that let PLAY or the wizard through
// too early. Run under ThreadSanitizer too (PELLORY_TSAN).
#include "launcher/launcher_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;

// The character is spelled as its UTF-8 bytes, so the comparisons with the launcher's texts do not
// depend on the encoding the compiler assumes for this source.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kDash = "\xE2\x80\x94";

// ---- the fake host -----------------------------------------------------------------------------
// Set by the test before a job starts and left alone while a worker may read it; the call log
// is written by the worker and read by the test only after the poll collected the job (or the
// shutdown joined it).
struct JobHost {
    // What the fake callbacks return. 1 is success and 0 is failure, although a 1 with an empty
    // output still ends a disc prepare or a rebuild as failed (see ResultsOfEachKind).
    int answer = 1;
    std::string output;       // written into the output buffer
    std::string disc_output;  // instead, by the disc prepare, when not empty
    std::string error;        // written into the error buffer
    // Fills both buffers to their last byte after the normal texts were written, so no terminator
    // is left for the worker to rely on.
    bool overfill = false;
    // The exception leaves the callback only after the buffers were written, so a test can tell a
    // kept text from a lost one.
    bool throws = false;
    std::vector<std::pair<float, std::string>> reports;
    int gated_calls = 0;  // the first calls wait for s_release or the shutdown's cancel request
    std::vector<std::string> calls;
};
// Plain data without a lock: it relies on the hand-over described above. The flags below are
// atomic because test and worker use them while the job is still running.
JobHost s_host;
// Calls that went through behave() since the last reset. Compared with gated_calls, it decides
// which of them are held.
std::atomic<int> s_call_count{0};
std::atomic<bool> s_release{false};
// Set once the worker is inside the callback and before it is held. Waiting for it gives a test a
// job that has certainly started and, when gated, cannot end yet.
std::atomic<bool> s_reported{false};
std::atomic<bool> s_saw_cancel{false};
// Set on the way out, before a possible throw, so it covers both ways of leaving behave().
std::atomic<bool> s_returned{false};

// Replaces strings and vectors that a worker reads without a lock, so call it only when no job is
// running: at the start of a test, or after the poll or the shutdown took the previous job.
void reset_host() {
    s_host = JobHost{};
    s_call_count = 0;
    s_release = false;
    s_reported = false;
    s_saw_cancel = false;
    s_returned = false;
}

// The common body of the fake callbacks that take a progress function. It logs the call, reports,
// waits if gated, notes a cancel, writes the buffers and then throws or returns. The log entry
// comes first, so a call that later throws or is cancelled is still recorded.
int behave(const std::string& call, char* out, int out_capacity, char* error, int error_capacity,
           LauncherProgressFn progress, void* job) {
    // The old count is compared: with gated_calls = 1 the first call sees 0 < 1 and is held, the
    // second sees 1 < 1 and runs through. This is how a test holds a disc prepare but not the
    // rebuild chained to it.
    const bool gated = s_call_count++ < s_host.gated_calls;
    s_host.calls.push_back(call);
    // BIOS and toolchain callbacks have no output buffer and pass null with a capacity of 0, so
    // the size is checked only where a buffer exists.
    if (out) {
        EXPECT_EQ(out_capacity, 512);
    }
    EXPECT_EQ(error_capacity, 256);
    for (const auto& r : s_host.reports) progress(job, r.first, r.second.c_str());
    s_reported = true;
    // An ungated call skips the loop. A held one also ends on a cancel request, so a shutdown that
    // waits for the worker does not depend on s_release.
    while (gated && !s_release && !launcher_prep_cancel_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read after the wait, so the request that ended the wait is the one recorded.
    if (launcher_prep_cancel_requested()) s_saw_cancel = true;
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test. Only disc prepares get disc_output; a rebuild in the same test still gets output.
    const bool disc = call.rfind("disc:", 0) == 0 && !s_host.disc_output.empty();
    if (out)
        std::snprintf(out, static_cast<size_t>(out_capacity), "%s",
                      (disc ? s_host.disc_output : s_host.output).c_str());
    std::snprintf(error, static_cast<size_t>(error_capacity), "%s", s_host.error.c_str());
    // Runs after the snprintf calls so that it overwrites their terminators: 512 'o' and 256 'e'
    // with no zero byte among them.
    if (s_host.overfill) {
        if (out) std::memset(out, 'o', static_cast<size_t>(out_capacity));
        std::memset(error, 'e', static_cast<size_t>(error_capacity));
    }
    s_returned = true;
    if (s_host.throws) throw std::runtime_error("host failure");
    return s_host.answer;
}

// The prefix in the log shows which callback the worker chose, and the rest shows the path it
// passed.
int disc_progress(const char* in, char* out, int oc, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave(std::string("disc:") + in, out, oc, err, ec, p, job);
}
int disc_plain(const char* in, char* out, int oc, char* err, int ec) {
    // No progress callback: a report list would have nowhere to go.
    s_host.calls.push_back(std::string("plain:") + in);
    // Writes directly instead of through behave(), so gating, overfill, throwing and the flags
    // have no effect on this callback.
    std::snprintf(out, static_cast<size_t>(oc), "%s", s_host.output.c_str());
    std::snprintf(err, static_cast<size_t>(ec), "%s", s_host.error.c_str());
    return s_host.answer;
}
int rebuild(const char* in, char* out, int oc, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave(std::string("rebuild:") + in, out, oc, err, ec, p, job);
}
int pgo(const char* in, char* out, int oc, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave(std::string("pgo:") + in, out, oc, err, ec, p, job);
}
int fmv(const char* in, char* out, int oc, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave(std::string("fmv:") + in, out, oc, err, ec, p, job);
}
int bios_prepare(const char* bios, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave(std::string("bios:") + bios, nullptr, 0, err, ec, p, job);
}
// The mode and the zip path both go into the log, as in "toolchain:2:(null)". A null zip needs its
// own text because building a std::string from a null pointer is undefined.
int toolchain(int mode, const char* zip, char* err, int ec, LauncherProgressFn p, void* job) {
    return behave("toolchain:" + std::to_string(mode) + ":" + (zip ? zip : "(null)"), nullptr, 0, err, ec, p,
                  job);
}

int s_probe = 0;
int probe() {
    return s_probe;
}

// Counts the notices of media_changed and, in SetupAndLaunchPredicates, of disc_set_changed.
// Selecting media may raise it too, so that test compares it with a value taken just before.
int s_media_notices = 0;
void media_changed(void*, const char*, const char*) {
    s_media_notices++;
}

// Accepts a path without opening it, so the BIOS tests can name files that do not exist.
// needs_build is set so that choosing a BIOS leads to the confirmation and then to a job.
int bios_check(const char*, LauncherBiosInfo* out) {
    out->usable = 1;
    out->needs_build = 1;
    return 1;
}

// A model with no step callbacks and no toolchain step, so that a test adds only what it needs.
// make_unique value-initializes the object; the fields set here are those that need something
// else.
std::unique_ptr<LauncherModel> new_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileSnes;
    m->disc_selected = -1;
    // -1 stands for "no fraction reported"; 0 would be a real position of the bar, as the last
    // step of the progress test shows.
    m->job_progress = -1.0f;
    m->sidecars_by_host = 1;
    m->media_changed = media_changed;
    return m;
}

// Every step's callback but the plain disc prepare.
void with_callbacks(LauncherModel* m) {
    m->prepare_disc_progress = disc_progress;
    m->rebuild = rebuild;
    m->pgo_optimize = pgo;
    m->fmv_timing_optimize = fmv;
    m->bios_prepare = bios_prepare;
    m->toolchain_ensure = toolchain;
}

// Also turns the toolchain step on with automatic download, so starting the toolchain job has work
// to do without a zip path.
void with_everything(LauncherModel* m) {
    with_callbacks(m);
    m->toolchain_step = 1;
    m->toolchain_auto_download = 1;
}

// Polls as the screens do, once per millisecond, until `done` holds; false when it never does.
template <typename Pred>
bool poll_until(LauncherModel* m, Pred done) {
    return pellory_test_wait_until(
        [&] {
            // The condition is tested before the poll, so the loop stops on the state the last
            // poll left and does not poll past it. DiscPrepareChainsIntoTheRebuild needs this to
            // catch the moment between two chained jobs.
            if (done()) return true;
            launcher_model_poll_prepare_disc(m);
            return false;
        },
        PELLORY_TEST_PATIENCE_MS, 1);
}

// Returns true at once when no job is running, so a test that must know the job really started
// checks job_running first. In a chain job_running stays 1 between the jobs, so this waits for the
// last of them.
bool run_job(LauncherModel* m) {
    return poll_until(m, [m] { return !m->job_running; });
}

// Waits without polling the model, so the model still holds exactly what the starter wrote when
// this returns.
bool wait_for(const std::atomic<bool>& flag) {
    return pellory_test_wait_until([&flag] { return flag.load(); }, PELLORY_TEST_PATIENCE_MS, 1);
}

class LauncherJobs : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_host();
        s_probe = 0;
        s_media_notices = 0;
        // A real file is needed because launcher_model_can_launch refuses media it cannot read.
        m_dir = pellory_test_temp_dir("jobs");
        m_rom = m_dir + "/game.sfc";
        FILE* f = std::fopen(m_rom.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("rom body", f);
        std::fclose(f);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, when the worker may still be held. The worker is let go
        // and joined here, before the next test resets s_host.
        s_release = true;
        launcher_prep_shutdown();
    }

    // A model whose disc prepare, started from the setup's media page, chains into the rebuild.
    std::unique_ptr<LauncherModel> chaining_model() {
        // With rebuild_after_prepare set, a successful disc prepare starts the rebuild by itself.
        // setup_return_pending marks the jobs as started from the wizard, so a job that does not
        // finish the road reopens it.
        auto m = new_model();
        with_everything(m.get());
        m->rebuild_after_prepare = 1;
        m->setup_requires_build = 1;
        m->setup_return_pending = 1;
        return m;
    }
    // Starts the disc prepare of m_rom, which the host holds until s_release; false when the
    // host never took it up.
    bool start_held_prepare(LauncherModel* m) {
        // The two jobs write different outputs, so a test can tell the prepared image in rom_path
        // from the program in rebuilt_program_path.
        s_host.disc_output = m_dir + "/prepared.sfc";
        s_host.output = "/build/game";
        // Only the first call, the disc prepare, is held; the chained rebuild runs through.
        s_host.gated_calls = 1;
        launcher_model_start_prepare_disc(m, m_rom.c_str());
        return wait_for(s_reported);
    }

    std::string m_dir;
    std::string m_rom;
};

// ---- the worker, called directly ---------------------------------------------------------------

TEST_F(LauncherJobs, WorkerCallsTheCallbackOfTheKind) {
    // The toolchain and BIOS rows expect "ok" although the host's output is "out": those callbacks
    // get no output buffer, so the worker writes the text itself on success. Kinds 7 and -2 are
    // not known and fall back to the disc prepare.
    struct Case {
        const char* name;
        int32_t kind;
        bool all_callbacks;  // else only the one named by `plain_only`
        bool plain_only;
        bool owner;
        const char* call;  // expected log entry, "" for none
        int result;
        const char* output;
        const char* error;
    } const cases[] = {
        {"disc prepare prefers progress", 0, true, false, true, "disc:in", 1, "out", ""},
        {"disc prepare without progress", 0, false, true, true, "plain:in", 1, "out", ""},
        {"kind 7 runs as a disc prepare", 7, true, false, true, "disc:in", 1, "out", ""},
        {"negative kind runs as a disc prepare", -2, false, true, true, "plain:in", 1, "out", ""},
        {"rebuild", 1, true, false, true, "rebuild:in", 1, "out", ""},
        {"toolchain: ok whatever it wrote", 2, true, false, true, "toolchain:1:/z.zip", 1, "ok", ""},
        {"PGO", 3, true, false, true, "pgo:in", 1, "out", ""},
        {"FMV timing", 4, true, false, true, "fmv:in", 1, "out", ""},
        {"BIOS: ok whatever it wrote", 5, true, false, true, "bios:in", 1, "ok", ""},
        {"no disc callbacks", 0, false, false, true, "", 0, "", "No prepare callback."},
        {"no rebuild callback", 1, false, true, true, "", 0, "", "No rebuild callback."},
        {"no toolchain callback", 2, false, false, true, "", 0, "", "No toolchain ensure callback."},
        {"no PGO callback", 3, false, false, true, "", 0, "", "No PGO optimize callback."},
        {"no FMV callback", 4, false, false, true, "", 0, "", "No FMV timing optimize callback."},
        {"no BIOS callback", 5, false, false, true, "", 0, "", "No BIOS prepare callback."},
        {"no owner", 1, true, false, false, "", 0, "", "No rebuild callback."},
    };
    for (const Case& c : cases) {
        reset_host();
        s_host.output = "out";
        auto m = new_model();
        // Rows with all callbacks also get the plain disc prepare on the next line. Both disc
        // callbacks are then present, and the log shows that the one with progress wins.
        if (c.all_callbacks) with_callbacks(m.get());
        if (c.all_callbacks || c.plain_only) m->prepare_disc = disc_plain;
        auto job = std::make_unique<LauncherPrepJob>();
        // A job without an owner must end like one whose callback is missing, since there is no
        // model to look the callback up in.
        job->owner = c.owner ? m.get() : nullptr;
        job->kind = c.kind;
        job->toolchain_mode = 1;
        std::snprintf(job->input_path, sizeof job->input_path, "in");
        std::snprintf(job->zip_path, sizeof job->zip_path, "/z.zip");
        // Left from an earlier job: the worker starts the callback on empty buffers.
        std::snprintf(job->output_path, sizeof job->output_path, "stale");
        std::snprintf(job->error, sizeof job->error, "stale");
        // The worker function is called on the test's own thread, so the log and the record can be
        // read straight afterwards. Its return value is 0 even for a failed job; the outcome is in
        // job->result.
        EXPECT_EQ(prep_thread_main(job.get()), 0);
        // An empty expected call means an empty log: without the matching callback no other one is
        // called in its place. The row for kind 1 with only the plain disc prepare shows it.
        EXPECT_EQ(s_host.calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(job->result, c.result) << c.name;
        // done is set without a callback as well, so such a job ends with an error text and does
        // not stay outstanding.
        EXPECT_EQ(job->done, 1) << c.name;
        EXPECT_STREQ(job->output_path, c.output) << c.name;
        EXPECT_STREQ(job->error, c.error) << c.name;
    }
}

TEST_F(LauncherJobs, WorkerEndsBadBuffersAndSurvivesExceptions) {
    auto m = new_model();
    m->rebuild = rebuild;
    m->toolchain_ensure = toolchain;
    // The lengths follow from the buffer sizes. An overfilled output of 512 bytes is cut to 511
    // characters and an error of 256 to 255. After a plain exception "abc" and "oops" survive with
    // 3 and 4, but the result is 0 although the host would have answered 1. A failed toolchain job
    // has no "ok" to write, so its output length is 0.
    struct Case {
        const char* name;
        int32_t kind;
        bool overfill, throws;
        int answer;
        size_t output_len, error_len;
        int result;
    } const cases[] = {
        {"unterminated, success", 1, true, false, 1, 511, 255, 1},
        {"unterminated, toolchain failure", 2, true, false, 0, 0, 255, 0},
        {"exception after writing", 1, false, true, 1, 3, 4, 0},
        {"exception with full buffers", 1, true, true, 1, 511, 255, 0},
    };
    for (const Case& c : cases) {
        reset_host();
        s_host.output = "abc";
        s_host.error = "oops";
        s_host.overfill = c.overfill;
        s_host.throws = c.throws;
        s_host.answer = c.answer;
        auto job = std::make_unique<LauncherPrepJob>();
        job->owner = m.get();
        job->kind = c.kind;
        prep_thread_main(job.get());
        EXPECT_EQ(job->result, c.result) << c.name;
        EXPECT_EQ(job->done, 1) << c.name;
        EXPECT_EQ(std::strlen(job->output_path), c.output_len) << c.name;
        EXPECT_EQ(std::strlen(job->error), c.error_len) << c.name;
    }
    // A null job is accepted by both the worker and the progress callback, and neither touches
    // anything.
    EXPECT_EQ(prep_thread_main(nullptr), 0);
    prep_progress_cb(nullptr, 0.5f, "nothing happens");
}

// ---- progress and the poll ----------------------------------------------------------------------

TEST_F(LauncherJobs, ProgressReachesOnlyTheOwnersPoll) {
    auto m = new_model();
    auto other = new_model();
    // A job record owned by `m` with no worker: the progress reports alone.
    {
        // The record is shared between the worker and the poll under this lock. No worker exists
        // in this test, but the rule is kept all the same.
        std::lock_guard<std::mutex> lock(g_prep_lock);
        std::memset(&g_prep_job, 0, sizeof g_prep_job);
        g_prep_job.owner = m.get();
        g_prep_job.progress = -1.0f;
    }
    // Set by hand because no starter ran; both models then look like owners of a running job, and
    // only the record's owner field tells them apart.
    m->job_running = 1;
    other->job_running = 1;
    std::snprintf(m->job_status, sizeof m->job_status, "Starting");
    const std::string long_text(300, 's');
    // Each step builds on the one before. -1 and NaN are no fractions, so the bar stays at 0.25,
    // and an empty or null text keeps "Generating". 1.5 is passed on unclamped, 300 characters are
    // cut to 255, and 0.0 is a real value that moves the bar back.
    struct Step {
        float fraction;
        const char* text;
        float shown;
        std::string status;
    } const steps[] = {
        {0.25f, "Generating", 0.25f, "Generating"},
        {-1.0f, "", 0.25f, "Generating"},
        {std::nanf(""), nullptr, 0.25f, "Generating"},
        {1.5f, long_text.c_str(), 1.5f, std::string(255, 's')},
        {0.0f, "Linking", 0.0f, "Linking"},
    };
    for (const Step& s : steps) {
        prep_progress_cb(&g_prep_job, s.fraction, s.text);
        // Another model's poll only moves its own bar and leaves the report for the owner.
        launcher_model_poll_prepare_disc(other.get());
        // The other model polls first on purpose. Had it consumed the report, the owner's poll
        // after it would find nothing and the checks on `m` would fail.
        EXPECT_EQ(other->job_running, 1);
        EXPECT_EQ(other->job_progress, -1.0f);
        EXPECT_STREQ(other->job_status, "");
        launcher_model_poll_prepare_disc(m.get());
        EXPECT_EQ(m->job_progress, s.shown) << s.status;
        EXPECT_EQ(m->job_status, s.status);
        EXPECT_EQ(m->job_running, 1);
    }
    // The other model was polled once in each of the five steps, and a poll adds 0.02, which gives
    // 0.1. The sum is built up in floats, hence the tolerance.
    EXPECT_NEAR(other->job_anim, 0.02f * 5, 1e-5);
    // 0.99 + 0.02 passes 1, and the animation then restarts at exactly 0 instead of keeping the
    // remainder of 0.01.
    m->job_anim = 0.99f;
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_EQ(m->job_anim, 0.0f);
}

// ---- starting jobs and their results -----------------------------------------------------------------

struct StartCase {
    const char* name;
    // Runs after the common set-up of the case, so it can override anything set there.
    void (*arrange)(LauncherModel*);
    void (*start)(LauncherModel*);
    // An entry that ends in ':' gets the path of the test's ROM file appended, because that path
    // is known only at run time.
    const char* call;    // what the host was asked
    std::string title;   // while the job runs
    std::string status;  // while the job runs
};

TEST_F(LauncherJobs, StartersFillTheRecordAndTheModel) {
    // The table holds plain function pointers, and only a lambda without captures converts to one.
    // A static can be used without a capture; it is assigned on the next line, so every run gets
    // its own path.
    static std::string s_rom;
    s_rom = m_rom;
    const StartCase cases[] = {
        {"disc prepare", [](LauncherModel*) {},
         [](LauncherModel* m) { launcher_model_start_prepare_disc(m, s_rom.c_str()); }, "disc:", "",
         "Preparing disc image" + kEllipsis},
        {"disc prepare, host text", [](LauncherModel* m) { m->prepare_disc_status = "Generating sources"; },
         [](LauncherModel* m) { launcher_model_start_prepare_disc(m, s_rom.c_str()); }, "disc:", "",
         "Generating sources"},
        {"rebuild", [](LauncherModel*) {}, launcher_model_start_rebuild, "rebuild:", "",
         "Building game" + kEllipsis},
        {"PGO", [](LauncherModel*) {}, launcher_model_pgo_confirm_accept, "pgo:", "Optimize FMV Playback",
         "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)" + kEllipsis},
        {"FMV timing", [](LauncherModel* m) { m->fmv_timing_status_text = "Timing"; },
         launcher_model_fmv_timing_confirm_accept, "fmv:", "Apply FMV Timing Opt", "Timing"},
        {"BIOS prepare", [](LauncherModel*) {}, launcher_model_begin_bios_prepare, "bios:/b/retail.bin",
         "Prepare this BIOS", "Compiling your BIOS for this build" + kEllipsis},
        {"BIOS prepare, host texts",
         [](LauncherModel* m) {
             // Texts given by the host replace the launcher's own title and status; the row before
             // this one shows the defaults.
             m->bios_prepare_title = "Compile";
             m->bios_prepare_status = "Working";
         },
         launcher_model_begin_bios_prepare, "bios:/b/retail.bin", "Compile", "Working"},
        {"toolchain download", [](LauncherModel*) {}, launcher_model_start_ensure_toolchain,
         "toolchain:1:(null)", "Installing build tools" + kEllipsis,
         "Downloading portable cmake/clang" + kEllipsis},
        {"toolchain update",
         [](LauncherModel* m) {
             // Ready together with an available update is what turns the request into mode 2;
             // without them the same starter asks for mode 1.
             m->toolchain_ready = 1;
             m->toolchain_update_available = 1;
         },
         launcher_model_start_ensure_toolchain, "toolchain:2:(null)", "Updating build tools" + kEllipsis,
         "Downloading toolchain update" + kEllipsis},
        {"toolchain from a zip",
         [](LauncherModel* m) {
             // With the download switched off, the zip path is used and the mode is 0. In the two
             // download rows the host receives a null zip.
             m->toolchain_auto_download = 0;
             std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "/dl/pack.zip");
         },
         launcher_model_start_ensure_toolchain, "toolchain:0:/dl/pack.zip",
         "Installing build tools" + kEllipsis, "Installing toolchain from zip" + kEllipsis},
    };
    for (const StartCase& c : cases) {
        reset_host();
        // Holding the callback keeps the job running during the checks, so the "while the job
        // runs" texts cannot be replaced by a result.
        s_host.gated_calls = 1;
        auto m = new_model();
        with_everything(m.get());
        launcher_model_set_rom(m.get(), m_rom.c_str());
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b/retail.bin");
        // Leftovers of an earlier job in the error, the progress and the animation; the starter
        // has to clear all three.
        std::snprintf(m->job_error, sizeof m->job_error, "old error");
        m->job_progress = 0.5f;
        m->job_anim = 0.5f;
        c.arrange(m.get());
        c.start(m.get());
        // Nothing has polled the model yet, which is why the animation can be compared with
        // exactly 0 below.
        ASSERT_TRUE(wait_for(s_reported)) << c.name;
        EXPECT_EQ(m->job_running, 1) << c.name;
        EXPECT_EQ(m->job_title, c.title) << c.name;
        EXPECT_EQ(m->job_status, c.status) << c.name;
        EXPECT_STREQ(m->job_error, "") << c.name;
        EXPECT_EQ(m->job_progress, -1.0f) << c.name;
        EXPECT_EQ(m->job_anim, 0.0f) << c.name;

        // A second start while the job runs changes nothing.
        launcher_model_start_rebuild(m.get());
        // Neither start may overwrite the status now or be queued for later. The log of exactly
        // one call at the end of the case proves the second part.
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_EQ(m->job_status, c.status) << c.name;

        s_release = true;
        ASSERT_TRUE(run_job(m.get())) << c.name;
        std::string call = c.call;
        if (call.back() == ':') call += m_rom;
        EXPECT_EQ(s_host.calls, std::vector<std::string>{call}) << c.name;
    }
}

struct ResultCase {
    const char* name;
    void (*arrange)(LauncherModel*);
    void (*start)(LauncherModel*);
    int answer;
    const char* output;
    const char* error;
    std::string title, status, error_after;
    // Further expectations of a single row; rows without any use no_check, so the pointer can be
    // called without a test for null.
    void (*check)(const LauncherModel*);
};

void nothing(LauncherModel*) {}
void no_check(const LauncherModel*) {}
void relaunch(LauncherModel* m) {
    m->relaunch_after_build = 1;
}
void start_disc(LauncherModel* m) {
    // The path is copied first, because the starter works on the same model that the pointer would
    // point into.
    const std::string rom = m->rom_path;
    launcher_model_start_prepare_disc(m, rom.c_str());
}

TEST_F(LauncherJobs, ResultsOfEachKind) {
    const std::string restarting = " " + kDash + " restarting" + kEllipsis;
    const ResultCase cases[] = {
        {"disc prepare", nothing, start_disc, 1, "/out/prepared.cue", "", "", "Disc ready.", "",
         [](const LauncherModel* m) {
             // The file the host produced becomes the selected media in place of the one the job
             // was started with.
             EXPECT_STREQ(m->rom_path, "/out/prepared.cue");
             EXPECT_EQ(m->build_ready, 1);
         }},
        {"disc prepare, host text", [](LauncherModel* m) { m->disc_ready_text = "Ready to play."; },
         start_disc, 1, "/out/p.cue", "", "", "Ready to play.", "", no_check},
        {"disc prepare fails", nothing, start_disc, 0, "", "", "", "", "Disc prepare failed.",
         [](const LauncherModel* m) { EXPECT_EQ(m->build_ready, 0); }},
        {"disc prepare fails with its text", nothing, start_disc, 0, "", "bad image", "", "", "bad image",
         no_check},
        {"disc prepare without an output", nothing, start_disc, 1, "", "", "", "", "Disc prepare failed.",
         no_check},
        {"rebuild", nothing, launcher_model_start_rebuild, 1, "/build/game", "", "", "Build complete.", "",
         [](const LauncherModel* m) {
             // Without relaunch_after_build the path is stored and no action is requested; the
             // "rebuild and relaunch" row sets the flag and gets the relaunch action.
             EXPECT_STREQ(m->rebuilt_program_path, "/build/game");
             EXPECT_EQ(m->build_ready, 1);
             EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
         }},
        {"rebuild, host text", [](LauncherModel* m) { m->build_complete_text = "Built."; },
         launcher_model_start_rebuild, 1, "/build/game", "", "", "Built.", "", no_check},
        {"rebuild and relaunch", relaunch, launcher_model_start_rebuild, 1, "/build/game", "", "",
         "Build complete" + restarting, "",
         [](const LauncherModel* m) { EXPECT_EQ(m->action, LAUNCHER_ACTION_RELAUNCH); }},
        {"rebuild without an output", nothing, launcher_model_start_rebuild, 1, "", "", "", "",
         "Rebuild failed.",
         [](const LauncherModel* m) {
             // The host answered 1 here, yet an empty output path counts as a failure: there is no
             // program to start, so nothing is marked ready or stored.
             EXPECT_EQ(m->build_ready, 0);
             EXPECT_STREQ(m->rebuilt_program_path, "");
         }},
        {"rebuild fails with its text", nothing, launcher_model_start_rebuild, 0, "/build/game",
         "cmake failed", "", "", "cmake failed", no_check},
        {"PGO", nothing, launcher_model_pgo_confirm_accept, 1, "/build/game", "", "Optimize FMV Playback",
         "FMV optimize complete.", "", no_check},
        {"PGO and relaunch", relaunch, launcher_model_pgo_confirm_accept, 1, "/build/game", "",
         "Optimize FMV Playback", "FMV optimize complete" + restarting, "", no_check},
        {"PGO fails", nothing, launcher_model_pgo_confirm_accept, 0, "", "", "Optimize FMV Playback", "",
         "FMV optimize failed.", no_check},
        {"FMV timing", [](LauncherModel* m) { m->fmv_timing_complete_text = "Timed."; },
         launcher_model_fmv_timing_confirm_accept, 1, "/build/game", "", "Apply FMV Timing Opt", "Timed.", "",
         no_check},
        {"FMV timing and relaunch", relaunch, launcher_model_fmv_timing_confirm_accept, 1, "/build/game", "",
         "Apply FMV Timing Opt", "FMV timing applied" + restarting, "", no_check},
        {"FMV timing fails", nothing, launcher_model_fmv_timing_confirm_accept, 0, "", "",
         "Apply FMV Timing Opt", "", "FMV timing apply failed.", no_check},
        {"toolchain",
         [](LauncherModel* m) {
             // Sets up a pending update on the wizard's first step. It runs after the loop set
             // setup_step to 1, so the 1 checked below can only come from the job's success.
             m->toolchain_update_available = 1;
             m->toolchain_update_skipped = 0;
             m->setup_step = 0;
         },
         launcher_model_start_ensure_toolchain, 1, "", "", "",
         "Build tools ready " + kDash + " continue with the ROM.", "",
         [](const LauncherModel* m) {
             EXPECT_EQ(m->toolchain_ready, 1);
             // The offer is gone: the wizard offers no update until the launcher restarts.
             EXPECT_EQ(m->toolchain_update_available, 0);
             EXPECT_EQ(m->setup_step, 1);
             EXPECT_EQ(launcher_model_can_advance_toolchain(m), 1);
         }},
        {"toolchain fails", nothing, launcher_model_start_ensure_toolchain, 0, "", "", "", "",
         "Toolchain install failed.", [](const LauncherModel* m) { EXPECT_EQ(m->toolchain_ready, 0); }},
        {"BIOS prepare", nothing, launcher_model_begin_bios_prepare, 1, "", "", "", "BIOS ready.", "",
         no_check},
        {"BIOS prepare, host text", [](LauncherModel* m) { m->bios_ready_text = "Compiled."; },
         launcher_model_begin_bios_prepare, 1, "", "", "", "Compiled.", "", no_check},
        {"BIOS prepare fails", nothing, launcher_model_begin_bios_prepare, 0, "", "", "", "",
         "BIOS prepare failed.", no_check},
    };
    for (const ResultCase& c : cases) {
        reset_host();
        s_host.answer = c.answer;
        s_host.output = c.output;
        s_host.error = c.error;
        auto m = new_model();
        with_everything(m.get());
        m->setup_step = 1;
        launcher_model_set_rom(m.get(), m_rom.c_str());
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b/retail.bin");
        c.arrange(m.get());
        c.start(m.get());
        // run_job also succeeds when no job was started, so a starter that refused has to be
        // caught here.
        ASSERT_EQ(m->job_running, 1) << c.name;
        ASSERT_TRUE(run_job(m.get())) << c.name;
        EXPECT_EQ(m->job_title, c.title) << c.name;
        EXPECT_EQ(m->job_status, c.status) << c.name;
        EXPECT_EQ(m->job_error, c.error_after) << c.name;
        EXPECT_EQ(m->job_progress, -1.0f) << c.name;
        // No row sets setup_requires_build or setup_return_pending, so even a failed job leaves
        // the wizard closed.
        EXPECT_EQ(m->setup_open, 0) << c.name;
        c.check(m.get());
    }
}

TEST_F(LauncherJobs, FailuresReopenTheWizardWhenTheSetupNeedsIt) {
    // A failure reopens the wizard if the setup needs a build or the job was started from the
    // wizard; either is enough. A BIOS prepare started from the wizard returns there even on
    // success, while a successful rebuild does not. The toolchain job does not reopen it although
    // both conditions hold.
    struct Case {
        const char* name;
        void (*start)(LauncherModel*);
        int answer;
        bool requires_build, return_pending;
        int reopened;
    } const cases[] = {
        {"disc prepare fails, setup needs a build", start_disc, 0, true, false, 1},
        {"rebuild fails, started from the wizard", launcher_model_start_rebuild, 0, false, true, 1},
        {"rebuild fails, not from the wizard", launcher_model_start_rebuild, 0, false, false, 0},
        {"BIOS prepared, from the wizard", launcher_model_begin_bios_prepare, 1, false, true, 1},
        {"rebuild succeeds, setup needs a build", launcher_model_start_rebuild, 1, true, true, 0},
        {"toolchain fails: never reopens", launcher_model_start_ensure_toolchain, 0, true, true, 0},
    };
    for (const Case& c : cases) {
        reset_host();
        s_host.answer = c.answer;
        s_host.output = "/build/game";
        auto m = new_model();
        with_everything(m.get());
        launcher_model_set_rom(m.get(), m_rom.c_str());
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b/retail.bin");
        m->setup_requires_build = c.requires_build;
        m->setup_return_pending = c.return_pending;
        c.start(m.get());
        ASSERT_TRUE(run_job(m.get())) << c.name;
        EXPECT_EQ(m->setup_open, c.reopened) << c.name;
        if (c.reopened) {
            // It reopens on the media page, not on the toolchain step, which is step 0.
            EXPECT_EQ(m->setup_step, 1) << c.name;
        }
        // The return request is used up by its job whether that succeeded or failed, so it cannot
        // reopen the wizard after a later one. Nothing is claimed here for the toolchain job.
        if (c.start != launcher_model_start_ensure_toolchain) {
            EXPECT_EQ(m->setup_return_pending, 0) << c.name;
        }
    }
}

TEST_F(LauncherJobs, DiscPrepareChainsIntoTheRebuild) {
    auto m = chaining_model();
    ASSERT_TRUE(start_held_prepare(m.get()));
    // The disc prepare ends; the rebuild takes over at once and the wizard stays closed.
    s_release = true;
    // The loop stops at the first poll that shows the rebuild's text. The rebuild may already have
    // finished on the worker, but its result reaches the model only with a poll, so the checks
    // below see a steady state.
    ASSERT_TRUE(poll_until(m.get(), [&m] { return m->job_status == "Building game" + kEllipsis; }));
    EXPECT_EQ(m->job_running, 1);
    EXPECT_EQ(m->job_status, "Building game" + kEllipsis);
    EXPECT_STREQ(m->job_title, "");
    EXPECT_EQ(m->setup_open, 0);
    EXPECT_STREQ(m->rom_path, (m_dir + "/prepared.sfc").c_str());
    ASSERT_TRUE(run_job(m.get()));
    // The rebuild is given the prepared image, not the ROM the user picked, so rom_path must be
    // updated before the second job starts.
    EXPECT_EQ(s_host.calls,
              (std::vector<std::string>{"disc:" + m_rom, "rebuild:" + m_dir + "/prepared.sfc"}));
    EXPECT_STREQ(m->job_status, "Build complete.");
    EXPECT_STREQ(m->rebuilt_program_path, "/build/game");
    EXPECT_EQ(m->setup_open, 0);
    EXPECT_EQ(m->setup_return_pending, 0);
}

// A cancel that came while the host's disc prepare was finishing (its callback then returns
// success) was taken down by the start of the chained rebuild, which then ran for minutes. The
// pending cancel now ends the road there: no rebuild, the wizard back on the media page, the
// prepared image kept selected and the BIOS change undone, as after a cancelled rebuild.
TEST_F(LauncherJobs, ACancelPendingAtTheDiscPreparesEndStopsTheChain) {
    auto m = chaining_model();
    // The state of a BIOS change whose build is still to come: the new path is already in the
    // settings and the old one is remembered for going back.
    m->bios_change_pending = 1;
    std::snprintf(m->bios_previous_path, sizeof m->bios_previous_path, "/b/old.bin");
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b/retail.bin");
    ASSERT_TRUE(start_held_prepare(m.get()));
    ASSERT_EQ(launcher_model_job_cancellable(m.get()), 1);
    // The host is still held, and this request is what lets it go. Its callback then returns 1, so
    // the poll finds a successful disc prepare and a pending cancel at the same time.
    launcher_model_cancel_job(m.get());
    ASSERT_TRUE(run_job(m.get()));
    EXPECT_TRUE(s_saw_cancel);
    EXPECT_EQ(s_host.calls, (std::vector<std::string>{"disc:" + m_rom}));
    EXPECT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->job_status, "");
    EXPECT_STREQ(m->job_error, "Cancelled: the game was not rebuilt.");
    EXPECT_STREQ(m->rom_path, (m_dir + "/prepared.sfc").c_str());
    // A disc prepare that succeeds on its own sets build_ready; here the rebuild it was meant for
    // did not run, so nothing is ready.
    EXPECT_EQ(m->build_ready, 0);
    EXPECT_STREQ(m->rebuilt_program_path, "");
    EXPECT_STREQ(m->settings.bios_path, "/b/old.bin");
    EXPECT_EQ(m->bios_change_pending, 0);
    EXPECT_EQ(m->setup_open, 1);
    EXPECT_EQ(m->setup_step, 1);

    // The next job is not cancelled by the request that stopped this one.
    reset_host();
    s_host.output = "/build/game";
    launcher_model_start_rebuild(m.get());
    ASSERT_TRUE(run_job(m.get()));
    EXPECT_FALSE(s_saw_cancel);
    EXPECT_STREQ(m->rebuilt_program_path, "/build/game");
}

TEST_F(LauncherJobs, BiosChangeIsKeptOrRolledBackByItsJob) {
    struct Case {
        const char* name;
        // With a BIOS prepare callback the change is built by that job alone. Without one it goes
        // through the disc prepare and the chained rebuild, and a failure of the first already
        // undoes it.
        bool own_prepare;  // else the disc prepare and rebuild build it in
        int answer;
        bool kept;
    } const cases[] = {
        {"BIOS prepare succeeds", true, 1, true},
        {"BIOS prepare fails", true, 0, false},
        {"generate and rebuild succeed", false, 1, true},
        {"generate fails", false, 0, false},
    };
    const std::string previous = m_dir + "/old.bin";
    const std::string retail = m_dir + "/retail.bin";
    for (const Case& c : cases) {
        reset_host();
        s_host.answer = c.answer;
        // Serves as the output of both jobs in the chain; it is a file that exists, so the
        // selected media stays readable after the disc prepare.
        s_host.output = m_rom;
        auto m = new_model();
        m->profile = &kSystemProfileVod;
        m->uses_bios = 1;
        m->bios_check = bios_check;
        m->setup_offered = 1;
        m->prepare_disc_progress = disc_progress;
        m->rebuild = rebuild;
        m->rebuild_after_prepare = 1;
        if (c.own_prepare) m->bios_prepare = bios_prepare;
        launcher_model_set_rom(m.get(), m_rom.c_str());
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", previous.c_str());
        // Goes through bios_check, which reports that a build is needed, so the path is not taken
        // over until the confirmation is accepted.
        launcher_model_request_bios_path(m.get(), retail.c_str());
        ASSERT_EQ(m->bios_confirm_open, 1) << c.name;
        launcher_model_bios_confirm_accept(m.get());
        ASSERT_EQ(m->job_running, 1) << c.name;
        EXPECT_EQ(m->bios_change_pending, 1) << c.name;
        // The new path is in the settings while the job runs; the old one is put back only if the
        // job fails.
        EXPECT_STREQ(m->settings.bios_path, retail.c_str()) << c.name;
        ASSERT_TRUE(run_job(m.get())) << c.name;
        // Only the first call is compared, because the successful chain logs a rebuild after it.
        EXPECT_EQ(s_host.calls.front(), c.own_prepare ? "bios:" + retail : "disc:" + m_rom) << c.name;
        EXPECT_STREQ(m->settings.bios_path, c.kept ? retail.c_str() : previous.c_str()) << c.name;
        EXPECT_EQ(m->bios_change_pending, 0) << c.name;
        EXPECT_STREQ(m->bios_previous_path, "") << c.name;
    }
}

TEST_F(LauncherJobs, NoLaunchWhileAJobRuns) {
    auto m = new_model();
    with_everything(m.get());
    launcher_model_set_rom(m.get(), m_rom.c_str());
    // Establishes that the model could launch before the job, so that the 0 below is due to the
    // job alone.
    ASSERT_EQ(launcher_model_can_launch(m.get()), 1);
    s_host.gated_calls = 1;
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_TRUE(wait_for(s_reported));
    // Polling a job that has not finished must not end it; the checks after it see the model as
    // the screens would.
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 0);
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0);

    // A second model cannot take the record while this job is outstanding.
    auto other = new_model();
    with_everything(other.get());
    // Gives the second model some media, so its rebuild is refused because of the outstanding job
    // and not because nothing is selected.
    other->rom_path[0] = 'x';
    launcher_model_start_rebuild(other.get());
    EXPECT_EQ(other->job_running, 0);

    s_release = true;
    ASSERT_TRUE(run_job(m.get()));
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
    // A single entry shows that the second model's rebuild did not reach the host, not even after
    // the first job ended.
    EXPECT_EQ(s_host.calls.size(), 1u);
}

TEST_F(LauncherJobs, ShutdownCancelsAndJoinsTheJob) {
    auto m = new_model();
    with_everything(m.get());
    launcher_model_set_rom(m.get(), m_rom.c_str());
    s_host.gated_calls = 1;  // never released: only the cancel request ends it
    s_host.answer = 1;
    s_host.output = "/build/game";
    launcher_model_start_rebuild(m.get());
    ASSERT_TRUE(wait_for(s_reported));
    EXPECT_EQ(launcher_prep_cancel_requested(), 0);

    // Asks the host to cancel and waits for the worker to return. Because of the join the flags
    // can be checked directly afterwards, without waiting.
    launcher_prep_shutdown();
    // The worker has returned, and nothing of the job reaches the model any more.
    EXPECT_TRUE(s_saw_cancel);
    EXPECT_TRUE(s_returned);
    // The stop request went with the worker: the host's callbacks run outside a job are not
    // cancelled by it.
    EXPECT_EQ(launcher_prep_cancel_requested(), 0);
    launcher_model_poll_prepare_disc(m.get());
    // The host answered with success, but the shutdown dropped the result: the poll finds no job
    // to collect, so job_running stays 1 and no program path is stored.
    EXPECT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->rebuilt_program_path, "");
    // The model goes away after the shutdown, not before it: a running job refers to its owner.
    m.reset();

    // The next launcher run starts jobs again.
    reset_host();
    s_host.output = "/build/game";
    auto next = new_model();
    with_everything(next.get());
    launcher_model_set_rom(next.get(), m_rom.c_str());
    launcher_model_start_rebuild(next.get());
    ASSERT_EQ(next->job_running, 1);
    ASSERT_TRUE(run_job(next.get()));
    EXPECT_STREQ(next->rebuilt_program_path, "/build/game");
    EXPECT_EQ(launcher_prep_cancel_requested(), 0);
}

// ---- starters that start nothing --------------------------------------------------------------------

TEST_F(LauncherJobs, StartersThatRefuse) {
    struct Case {
        const char* name;
        void (*arrange)(LauncherModel*);
        void (*start)(LauncherModel*);
        const char* error;
        // Expected state of the PGO confirmation after the call; the FMV timing one must be closed
        // in every row.
        int confirm_open;
    } const cases[] = {
        {"disc prepare without a callback", [](LauncherModel* m) { m->prepare_disc_progress = nullptr; },
         [](LauncherModel* m) { launcher_model_start_prepare_disc(m, "/g.cue"); }, "", 0},
        {"disc prepare of nothing", nothing,
         [](LauncherModel* m) { launcher_model_start_prepare_disc(m, ""); }, "", 0},
        {"disc prepare of a path that does not fit", nothing,
         [](LauncherModel* m) { launcher_model_start_prepare_disc(m, std::string(600, 'p').c_str()); }, "",
         0},
        {"rebuild without a callback", [](LauncherModel* m) { m->rebuild = nullptr; },
         launcher_model_start_rebuild, "", 0},
        {"rebuild without media", [](LauncherModel* m) { m->rom_path[0] = '\0'; },
         launcher_model_start_rebuild, "Select a ROM before rebuilding.", 0},
        {"PGO without media",
         [](LauncherModel* m) {
             // The media is missing while the confirmation is open. Accepting must close it even
             // though no job starts, and the reason is shown as the job's error.
             m->rom_path[0] = '\0';
             m->pgo_confirm_open = 1;
         },
         launcher_model_pgo_confirm_accept, "Select a disc image before optimizing FMV.", 0},
        {"FMV timing without media",
         [](LauncherModel* m) {
             m->rom_path[0] = '\0';
             m->fmv_timing_confirm_open = 1;
         },
         launcher_model_fmv_timing_confirm_accept, "Select a disc image before applying FMV timing.", 0},
        {"PGO without a callback", [](LauncherModel* m) { m->pgo_optimize = nullptr; },
         launcher_model_request_pgo_optimize, "", 0},
        {"BIOS prepare of the open BIOS", [](LauncherModel* m) { m->settings.bios_path[0] = '\0'; },
         launcher_model_begin_bios_prepare, "", 0},
        {"toolchain not in this build", [](LauncherModel* m) { m->toolchain_ensure = nullptr; },
         launcher_model_start_ensure_toolchain, "Toolchain install is not available in this build.", 0},
        {"toolchain: no zip, no download", [](LauncherModel* m) { m->toolchain_auto_download = 0; },
         launcher_model_start_ensure_toolchain,
         "Select a cmake-clang-v1 toolchain zip, or enable automatic download.", 0},
        {"PGO request opens its confirmation", nothing, launcher_model_request_pgo_optimize, "", 1},
    };
    for (const Case& c : cases) {
        auto m = new_model();
        with_everything(m.get());
        // Written directly instead of through launcher_model_set_rom, so no such file has to
        // exist; these cases are decided before the host is asked.
        std::snprintf(m->rom_path, sizeof m->rom_path, "/g.cue");
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b/retail.bin");
        c.arrange(m.get());
        c.start(m.get());
        EXPECT_EQ(m->job_running, 0) << c.name;
        EXPECT_STREQ(m->job_error, c.error) << c.name;
        EXPECT_EQ(m->pgo_confirm_open, c.confirm_open) << c.name;
        EXPECT_EQ(m->fmv_timing_confirm_open, 0) << c.name;
    }
    auto m = new_model();
    with_everything(m.get());
    launcher_model_request_fmv_timing_optimize(m.get());
    EXPECT_EQ(m->fmv_timing_confirm_open, 1);
    launcher_model_fmv_timing_confirm_cancel(m.get());
    launcher_model_pgo_confirm_cancel(m.get());
    EXPECT_EQ(m->fmv_timing_confirm_open, 0);
    // A running job blocks the request itself, so no confirmation opens that could not be carried
    // out.
    m->job_running = 1;
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_EQ(m->pgo_confirm_open, 0);
    EXPECT_TRUE(s_host.calls.empty());
}

TEST_F(LauncherJobs, ToolchainStepWithoutAJob) {
    struct Case {
        const char* name;
        // None of these combinations needs a job: the step is absent, the toolchain is already
        // there, its update was skipped, or the probe finds it. Each of them marks the toolchain
        // ready and moves the wizard to step 1.
        bool step, ready, update, skipped;
        int probe;
        int ready_after, step_after;
        std::string status;
    } const cases[] = {
        {"no toolchain step", false, false, false, false, 0, 1, 1, ""},
        {"already there", true, true, false, false, 0, 1, 1, "Using existing portable toolchain."},
        {"update skipped", true, true, true, true, 0, 1, 1, "Using existing portable toolchain."},
        {"found by the probe", true, false, false, false, 1, 1, 1, "Using existing portable toolchain."},
    };
    for (const Case& c : cases) {
        auto m = new_model();
        with_everything(m.get());
        m->toolchain_step = c.step;
        m->toolchain_ready = c.ready;
        m->toolchain_update_available = c.update;
        m->toolchain_update_skipped = c.skipped;
        // Set in every row, but only the last one lets it answer 1, where toolchain_ready alone
        // would have asked for a download.
        m->toolchain_probe = probe;
        s_probe = c.probe;
        m->setup_step = 0;
        std::snprintf(m->job_error, sizeof m->job_error, "old");
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_EQ(m->job_running, 0) << c.name;
        EXPECT_EQ(m->toolchain_ready, c.ready_after) << c.name;
        EXPECT_EQ(m->setup_step, c.step_after) << c.name;
        EXPECT_EQ(m->job_status, c.status) << c.name;
        // An old error must be gone once the toolchain step is settled. The row without that step
        // leaves the error unchecked.
        if (c.step) {
            EXPECT_STREQ(m->job_error, "") << c.name;
        }
    }

    // Regression: the next step was named "BIOS and disc" for a cartridge game, which has neither
    // step. It is what the media page asks for.
    struct Next {
        // A BIOS decides the text first, so the noun "disc" does not show in the last row. Without
        // a BIOS the media noun is used, and a null noun falls back to "ROM".
        uint8_t uses_bios;
        const char* noun;
        std::string status;
    };
    const Next nexts[] = {
        {0, nullptr, "Keeping current toolchain " + kDash + " continue with the ROM."},
        {0, "Cart", "Keeping current toolchain " + kDash + " continue with the Cart."},
        {1, "disc", "Keeping current toolchain " + kDash + " continue with BIOS and disc."},
    };
    for (const Next& n : nexts) {
        auto m = new_model();
        m->uses_bios = n.uses_bios;
        m->media_noun = n.noun;
        m->toolchain_step = 1;
        m->toolchain_ready = 1;
        m->toolchain_update_available = 1;
        launcher_model_skip_toolchain_update(m.get());
        EXPECT_EQ(m->toolchain_update_skipped, 1);
        EXPECT_EQ(m->setup_step, 1);
        EXPECT_EQ(m->job_status, n.status);
    }
    // With no toolchain installed there is nothing to keep, so skipping the update is ignored.
    auto not_ready = new_model();
    not_ready->toolchain_step = 1;
    not_ready->toolchain_update_available = 1;
    launcher_model_skip_toolchain_update(not_ready.get());
    EXPECT_EQ(not_ready->toolchain_update_skipped, 0);
}

// ---- predicates -----------------------------------------------------------------------------------

TEST_F(LauncherJobs, SetupAndLaunchPredicates) {
    static std::string s_rom;
    s_rom = m_rom;
    struct Case {
        const char* name;
        void (*arrange)(LauncherModel*);
        // The two predicates differ on purpose. Finishing the setup accepts unreadable media, a
        // wrong digest or a missing patch file, which only block the launch. The launch in turn
        // ignores a build still needed and missing netplay tracks, which only block finishing.
        int can_finish, can_launch;
    } const cases[] = {
        {"ready", [](LauncherModel*) {}, 1, 1},
        {"job running", [](LauncherModel* m) { m->job_running = 1; }, 0, 0},
        {"no media", [](LauncherModel* m) { launcher_model_set_rom(m, ""); }, 0, 0},
        {"unreadable media", [](LauncherModel* m) { launcher_model_set_rom(m, "/nowhere/x.sfc"); }, 1, 0},
        {"digest mismatch",
         [](LauncherModel* m) {
             // The loop has already selected the ROM, so it is selected once more here, after the
             // expected digest is in place.
             m->expected_crc32_known = 1;
             m->expected_crc32 = 1;
             launcher_model_set_rom(m, s_rom.c_str());
         },
         1, 0},
        {"switched-on patch without a file",
         [](LauncherModel* m) {
             // The switch alone does not block anything; it counts only where patches are allowed,
             // as the row after this one shows.
             m->rom_patches_allowed = 1;
             m->settings.rom_patch_enabled = 1;
         },
         1, 0},
        {"patch switch where patches are not offered",
         [](LauncherModel* m) { m->settings.rom_patch_enabled = 1; }, 1, 1},
        {"BIOS missing",
         [](LauncherModel* m) {
             m->uses_bios = 1;
             m->bios_ok = 0;
         },
         0, 0},
        {"BIOS embedded",
         [](LauncherModel* m) {
             m->uses_bios = 1;
             m->bios_embedded = 1;
         },
         1, 1},
        {"build still needed", [](LauncherModel* m) { m->setup_requires_build = 1; }, 0, 1},
        {"build done",
         [](LauncherModel* m) {
             m->setup_requires_build = 1;
             m->build_ready = 1;
         },
         1, 1},
        {"disc refused",
         [](LauncherModel* m) {
             m->profile = &kSystemProfileVod;
             // Verdict 3 refuses the disc for both predicates, while verdict 2 only warns and
             // still allows a launch.
             m->disc_identity.verdict = 3;
         },
         0, 0},
        {"disc with warnings, netplay needs tracks",
         [](LauncherModel* m) {
             m->profile = &kSystemProfileVod;
             m->disc_identity.verdict = 2;
             m->netplay_on = 1;
         },
         0, 1},
        {"disc with tracks for netplay",
         [](LauncherModel* m) {
             m->profile = &kSystemProfileVod;
             m->disc_identity.verdict = 2;
             m->disc_identity.tracks_ok = 1;
             m->netplay_on = 1;
         },
         1, 1},
    };
    for (const Case& c : cases) {
        auto m = new_model();
        launcher_model_set_rom(m.get(), m_rom.c_str());
        c.arrange(m.get());
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.can_finish) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.can_launch) << c.name;
    }

    // A set with a disc that is not there yet cannot finish.
    const LauncherDiscEntry discs[] = {{0, nullptr, m_rom.c_str()}, {0, nullptr, "/nowhere/2.cue"}};
    auto set = new_model();
    set->profile = &kSystemProfileVod;
    // The model is handed a pointer to the list, so `discs` is declared before it and outlives it.
    set->disc_list = discs;
    set->disc_count = 2;
    launcher_model_set_rom(set.get(), m_rom.c_str());
    EXPECT_EQ(launcher_model_can_finish_setup(set.get()), 0);
    // Replaces the missing second disc (index 1) with a file that exists. That is the only change
    // between the two checks, so it alone lets the setup finish.
    launcher_model_set_disc_path(set.get(), 1, m_rom.c_str());
    EXPECT_EQ(launcher_model_can_finish_setup(set.get()), 1);

    // Finishing writes the sidecars and closes the wizard; it does nothing when it cannot.
    set->setup_open = 1;
    std::snprintf(set->job_status, sizeof set->job_status, "status");
    std::snprintf(set->job_error, sizeof set->job_error, "error");
    // Selecting the media above may already have raised the counter, so only the difference made
    // by finishing is checked: exactly one notice.
    const int notices = s_media_notices;
    set->disc_set_changed = [](void*, const char* const*, int, const char*) { s_media_notices++; };
    launcher_model_finish_setup(set.get());
    EXPECT_EQ(set->setup_open, 0);
    EXPECT_STREQ(set->job_status, "");
    EXPECT_STREQ(set->job_error, "");
    EXPECT_EQ(s_media_notices, notices + 1);
    set->setup_open = 1;
    // Now the wizard cannot be finished, and the call must leave it open.
    set->job_running = 1;
    launcher_model_finish_setup(set.get());
    EXPECT_EQ(set->setup_open, 1);

    EXPECT_EQ(launcher_model_can_finish_setup(nullptr), 0);
    EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
}

TEST_F(LauncherJobs, NetplayAndWizardPredicates) {
    struct NetplayCase {
        // For a disc three things must hold together: verdict 1, usable tracks and a digest that
        // is not empty. Each refused disc row breaks exactly one of them. The first row meets all
        // three and is still refused, because netplay is off.
        bool netplay, disc;
        int verdict, tracks_ok;
        const char* digest;
        int ok;
    } const netplay_cases[] = {
        {false, false, 1, 1, "ab", 0},  // no netplay offered
        {true, false, 0, 0, "", 1},     // a cartridge needs nothing more
        {true, true, 1, 1, "ab", 1},   {true, true, 2, 1, "ab", 0},
        {true, true, 1, 0, "ab", 0},   {true, true, 1, 1, "", 0},
    };
    for (const NetplayCase& c : netplay_cases) {
        auto m = new_model();
        // Set directly, since the predicate is checked here without any media file.
        m->rom_selected = 1;
        m->netplay_on = c.netplay;
        if (c.disc) m->profile = &kSystemProfileVod;
        m->disc_identity.verdict = c.verdict;
        m->disc_identity.tracks_ok = c.tracks_ok;
        std::snprintf(m->disc_identity.digest_hex, sizeof m->disc_identity.digest_hex, "%s", c.digest);
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.ok)
            << c.netplay << c.disc << c.verdict << c.tracks_ok << c.digest;
    }
    EXPECT_EQ(launcher_model_netplay_disc_ok(nullptr), 0);

    struct WizardCase {
        const char* name;
        // Confirming is enough only when a setup is offered, no build is required and a prepare
        // callback exists; each of the other rows changes one of these.
        bool setup, requires_build, prepare;
        int confirm_only;
    } const wizard_cases[] = {
        {"only confirms media", true, false, true, 1},
        {"needs a build", true, true, true, 0},
        {"no generate step", true, false, false, 0},
        {"no setup", false, false, true, 0},
    };
    for (const WizardCase& c : wizard_cases) {
        auto m = new_model();
        m->setup_offered = c.setup;
        m->setup_requires_build = c.requires_build;
        m->prepare_disc = c.prepare ? disc_plain : nullptr;
        EXPECT_EQ(launcher_model_setup_media_confirm_only(m.get()), c.confirm_only) << c.name;
    }

    struct ToolchainCase {
        const char* name;
        // A missing toolchain needs a way to get it, by download or zip. A ready one passes unless
        // an update is waiting that was neither skipped nor can be downloaded.
        bool step, ready, update, skipped, download, zip;
        int advance;
    } const toolchain_cases[] = {
        {"no toolchain step", false, false, false, false, false, false, 1},
        {"missing, no way to get it", true, false, false, false, false, false, 0},
        {"missing, download chosen", true, false, false, false, true, false, 1},
        {"missing, zip chosen", true, false, false, false, false, true, 1},
        {"ready", true, true, false, false, false, false, 1},
        {"ready with an unskipped update", true, true, true, false, false, false, 0},
        {"ready, update skipped", true, true, true, true, false, false, 1},
        {"ready, update to download", true, true, true, false, true, false, 1},
    };
    for (const ToolchainCase& c : toolchain_cases) {
        auto m = new_model();
        m->toolchain_step = c.step;
        m->toolchain_ready = c.ready;
        m->toolchain_update_available = c.update;
        m->toolchain_update_skipped = c.skipped;
        m->toolchain_auto_download = c.download;
        if (c.zip) std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "/dl/pack.zip");
        EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), c.advance) << c.name;
    }
    // Unlike the other predicates, which answer 0 for a null model, this one answers 1, the same
    // as for a model without a toolchain step.
    EXPECT_EQ(launcher_model_can_advance_toolchain(nullptr), 1);
}

}  // namespace
