/*
 * Runs one long host operation at a time on a worker thread and brings its result back into the
 * launcher's model. A starter fills the shared record g_prep_job and launches the worker, which
 * calls the host's callback and marks the record done. The launcher must keep calling
 * launcher_model_poll_prepare_disc, which copies progress to the model and, once the job is done,
 * frees the record and applies the outcome. A finished disc prepare can start a rebuild as the
 * next job. Cancelling only raises a flag that the callbacks have to watch.
 */
#include "launcher/launcher_jobs.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_steps.h"

using launcher_steps::copy_text;

// A non-null owner means the record is taken, from start_job until the poll collects the result.
// The worker reads the owner's callback pointers but reports through this record, not through the
// model.
LauncherPrepJob g_prep_job;
// Guards the owner, progress, status and completion fields. The worker fills output_path and error
// without it while the callback runs; that works because the poll reads them only after seeing
// `done`, which is set under the lock.
std::mutex g_prep_lock;

namespace {

constexpr int kOutputCapacity = LAUNCHER_PATH_BYTES;
constexpr int kErrorCapacity = static_cast<int>(sizeof g_prep_job.error);

// The worker of the current or last job. Joined before the next job starts (that worker has
// already set `done`), at shutdown, and at the latest when the program's statics go away.
class PrepWorker final {
   public:
    PrepWorker() = default;
    PrepWorker(const PrepWorker&) = delete;
    PrepWorker& operator=(const PrepWorker&) = delete;
    // Destroying a std::thread that is still joinable ends the program, so the worker is asked to
    // stop and waited for.
    ~PrepWorker() { stop(); }

    // False when the system refused the thread.
    bool start(LauncherPrepJob* job) {
        // Assigning over a joinable std::thread would end the program too, so the previous worker
        // is joined first.
        join();
        // Cleared only after the join, so a cancel meant for the previous job does not reach the
        // new one.
        m_cancel.store(false);
        try {
            m_thread = std::thread(prep_thread_main, job);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // The request ends with the worker it stopped: a later run of the host's callbacks, in a job
    // or not, does not find it set.
    void stop() {
        m_cancel.store(true);
        join();
        m_cancel.store(false);
    }
    bool cancel_requested() const { return m_cancel.load(); }
    // Asks the running job to give up without waiting for it.
    void request_cancel() { m_cancel.store(true); }

   private:
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
};

// Defined after the record and its lock, so at exit it is destroyed, and its thread joined, before
// them.
PrepWorker s_worker;

const char* host_text(const char* text, const char* fallback) {
    return text && *text ? text : fallback;
}

// Kind 0 and any value outside the known kinds.
bool runs_as_disc_prepare(int32_t kind) {
    return kind <= LAUNCHER_PREP_DISC || kind > LAUNCHER_PREP_BIOS;
}

const char* missing_callback_text(int32_t kind) {
    switch (kind) {
        case LAUNCHER_PREP_REBUILD: return "No rebuild callback.";
        case LAUNCHER_PREP_TOOLCHAIN: return "No toolchain ensure callback.";
        case LAUNCHER_PREP_PGO: return "No PGO optimize callback.";
        case LAUNCHER_PREP_FMV_TIMING: return "No FMV timing optimize callback.";
        case LAUNCHER_PREP_BIOS: return "No BIOS prepare callback.";
        default: return "No prepare callback.";
    }
}

// Toolchain and BIOS jobs are dealt with in run_callback before this is asked; unknown kinds get
// the disc callback.
LauncherPrepareProgressFn progress_callback(const LauncherModel* m, int32_t kind) {
    switch (kind) {
        case LAUNCHER_PREP_REBUILD: return m->rebuild;
        case LAUNCHER_PREP_PGO: return m->pgo_optimize;
        case LAUNCHER_PREP_FMV_TIMING: return m->fmv_timing_optimize;
        default: return m->prepare_disc_progress;
    }
}

// Runs the owner's callback for the job's kind: 1 success, 0 failure, -1 when there is none.
int run_callback(LauncherPrepJob* job) {
    const LauncherModel* m = job->owner;
    if (!m) return -1;
    char* out = job->output_path;
    char* err = job->error;
    switch (job->kind) {
        case LAUNCHER_PREP_TOOLCHAIN:
            if (!m->toolchain_ensure) return -1;
            // Comparing with 0 turns every non-zero host answer into 1, so a callback returning -1
            // is not mistaken for a missing one. The job itself is the user pointer that
            // prep_progress_cb gets back.
            return m->toolchain_ensure(job->toolchain_mode, job->zip_path[0] ? job->zip_path : nullptr, err,
                                       kErrorCapacity, prep_progress_cb, job) != 0;
        case LAUNCHER_PREP_BIOS:
            if (!m->bios_prepare) return -1;
            return m->bios_prepare(job->input_path, err, kErrorCapacity, prep_progress_cb, job) != 0;
        default: break;
    }
    // The callback with progress is preferred. The plain prepare_disc is the fallback for disc
    // jobs only and has no way to report progress, so the bar stays at unknown.
    if (LauncherPrepareProgressFn fn = progress_callback(m, job->kind))
        return fn(job->input_path, out, kOutputCapacity, err, kErrorCapacity, prep_progress_cb, job) != 0;
    if (runs_as_disc_prepare(job->kind) && m->prepare_disc)
        return m->prepare_disc(job->input_path, out, kOutputCapacity, err, kErrorCapacity) != 0;
    return -1;
}

void start_job(LauncherModel* m, LauncherPrepKind kind, const char* input, const char* title,
               const char* status, int32_t toolchain_mode, const char* zip) {
    // The texts are copied before the record is zeroed, so an argument pointing into the record
    // would still be read whole.
    const std::string input_copy = input ? input : "";
    const std::string zip_copy = zip ? zip : "";
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // Another model's job is still outstanding; the record is not free.
        if (g_prep_job.owner) return;
        // A worker that set `done` only leaves the lock afterwards, so the record is free even
        // before PrepWorker::start joins it.
        std::memset(&g_prep_job, 0, sizeof g_prep_job);
        g_prep_job.owner = m;
        // Negative means unknown; the poll does not pass it on to the model.
        g_prep_job.progress = -1.0f;
        g_prep_job.kind = kind;
        g_prep_job.toolchain_mode = toolchain_mode;
        copy_text(g_prep_job.input_path, input_copy.c_str());
        copy_text(g_prep_job.zip_path, zip_copy.c_str());
    }
    // The model shows the job as running before the thread exists. If the system refuses the
    // thread, the lines after the start undo this and leave an error text instead.
    m->job_running = 1;
    m->job_anim = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    copy_text(m->job_title, title);
    copy_text(m->job_status, status);
    if (s_worker.start(&g_prep_job)) return;
    {
        // Without a worker nothing would ever set `done`, so the record would stay taken and block
        // each later job.
        std::lock_guard<std::mutex> lock(g_prep_lock);
        g_prep_job.owner = nullptr;
    }
    m->job_running = 0;
    copy_text(m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
}

// ---- results -------------------------------------------------------------------------------

struct JobOutcome {
    int32_t kind;
    bool ok;
    char output[LAUNCHER_PATH_BYTES];
    char error[256];
};

// The end of a job that may bring the wizard back for the media page.
void reopen_wizard_if_needed(LauncherModel* m) {
    // The pending flag is used up here in either case, while setup_requires_build is left set and
    // so reopens the wizard after later jobs that end here too.
    if (m->setup_return_pending || m->setup_requires_build) {
        m->setup_open = 1;
        m->setup_step = 1;
    }
    m->setup_return_pending = 0;
}

// The callback's own error text wins; the default shows only when it left none. The status is
// emptied so that no progress message stands beside the error.
void fail_job(LauncherModel* m, const JobOutcome& r, const char* default_text) {
    m->job_status[0] = '\0';
    copy_text(m->job_error, r.error[0] ? r.error : default_text);
}

// "<lead> — continue with ..." naming what the setup's media page asks for next: the BIOS and the
// game's media where the console needs a BIOS, else the media alone.
void set_next_step_status(LauncherModel* m, const char* lead) {
    // With lead "Build tools ready", no media noun and uses_bios set, the text is "Build tools
    // ready — continue with BIOS and ROM."; without uses_bios it ends "continue with the ROM."
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    char text[sizeof m->job_status];
    std::snprintf(
        text, sizeof text,
        m->uses_bios ? "%s \xE2\x80\x94 continue with BIOS and %s." : "%s \xE2\x80\x94 continue with the %s.",
        lead, noun);
    copy_text(m->job_status, text);
}

// A failure leaves setup_step and the toolchain flags alone, so the user stays on the same page
// and can try again. Success clears both update flags, as the installed toolchain is now the
// current one, and moves on to step 1.
void conclude_toolchain(LauncherModel* m, const JobOutcome& r) {
    m->job_title[0] = '\0';
    if (!r.ok) {
        fail_job(m, r, "Toolchain install failed.");
        return;
    }
    set_next_step_status(m, "Build tools ready");
    m->toolchain_ready = 1;
    m->toolchain_update_available = 0;
    m->toolchain_update_skipped = 0;
    m->setup_step = 1;
    m->job_error[0] = '\0';
}

// The BIOS pick is settled on success and put back to the previous one on failure. Unlike
// conclude_build, a success also goes through reopen_wizard_if_needed.
void conclude_bios(LauncherModel* m, const JobOutcome& r) {
    m->job_title[0] = '\0';
    if (r.ok) {
        lm_bios_settle(m);
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = '\0';
        copy_text(m->job_status, host_text(m->bios_ready_text, "BIOS ready."));
    } else {
        lm_bios_restore_previous(m);
        fail_job(m, r, "BIOS prepare failed.");
    }
    reopen_wizard_if_needed(m);
}

struct BuildTexts {
    const char* host_complete;
    const char* complete;
    const char* restarting;
    const char* failed;
};

// The first member is the host's own text, which may be null; conclude_build then uses the second.
BuildTexts build_texts(const LauncherModel* m, int32_t kind) {
    switch (kind) {
        case LAUNCHER_PREP_PGO:
            return {m->pgo_complete_text, "FMV optimize complete.",
                    "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6", "FMV optimize failed."};
        case LAUNCHER_PREP_FMV_TIMING:
            return {m->fmv_timing_complete_text, "FMV timing applied.",
                    "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6", "FMV timing apply failed."};
        default:
            return {m->build_complete_text, "Build complete.",
                    "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6", "Rebuild failed."};
    }
}

// Handles the rebuild and both optimisations, which all end in a new program. A callback that
// reports success but leaves the output path empty is treated as failed, because there would be
// nothing to relaunch.
void conclude_build(LauncherModel* m, const JobOutcome& r) {
    const BuildTexts texts = build_texts(m, r.kind);
    if (!r.ok || !r.output[0]) {
        lm_bios_restore_previous(m);
        fail_job(m, r, texts.failed);
        reopen_wizard_if_needed(m);
        return;
    }
    // Set before the sidecars are written, since they also go into the rebuilt program's folder.
    copy_text(m->rebuilt_program_path, r.output);
    lm_bios_settle(m);
    m->setup_return_pending = 0;
    lm_persist_setup_sidecars(m);
    m->build_ready = 1;
    copy_text(m->job_status, host_text(texts.host_complete, texts.complete));
    m->job_error[0] = '\0';
    // The relaunch is only requested here through `action`; the restarting text replaces the
    // completion text set just above.
    if (m->relaunch_after_build) {
        copy_text(m->job_status, texts.restarting);
        m->action = LAUNCHER_ACTION_RELAUNCH;
    }
}

void conclude_disc_prepare(LauncherModel* m, const JobOutcome& r) {
    if (!r.ok || !r.output[0]) {
        lm_bios_restore_previous(m);
        fail_job(m, r, "Disc prepare failed.");
        reopen_wizard_if_needed(m);
        return;
    }
    // The prepared file becomes the selected ROM, and the rebuild below takes its input from
    // rom_path.
    launcher_model_set_rom(m, r.output);
    m->job_error[0] = '\0';
    if (m->rebuild_after_prepare && m->rebuild) {
        // A cancel that came as the prepare was finishing would be taken down by the next job's
        // start: it ends the road here, as a cancelled rebuild would.
        if (s_worker.cancel_requested()) {
            const JobOutcome cancelled{LAUNCHER_PREP_REBUILD, false, "",
                                       "Cancelled: the game was not rebuilt."};
            conclude_build(m, cancelled);
            return;
        }
        // This works only because the poll has already freed the record and cleared job_running;
        // otherwise the starter would return at once. Settling the BIOS and setting build_ready
        // are left to conclude_build, when the rebuild ends.
        launcher_model_start_rebuild(m);
        return;
    }
    lm_bios_settle(m);
    m->setup_return_pending = 0;
    m->build_ready = 1;
    copy_text(m->job_status, host_text(m->disc_ready_text, "Disc ready."));
}

void conclude(LauncherModel* m, const JobOutcome& r) {
    switch (r.kind) {
        case LAUNCHER_PREP_TOOLCHAIN: conclude_toolchain(m, r); break;
        case LAUNCHER_PREP_BIOS: conclude_bios(m, r); break;
        case LAUNCHER_PREP_REBUILD:
        case LAUNCHER_PREP_PGO:
        case LAUNCHER_PREP_FMV_TIMING: conclude_build(m, r); break;
        default: conclude_disc_prepare(m, r); break;
    }
}

// For discs any verdict but 0 and 3 passes, which is looser than launcher_model_netplay_disc_ok,
// where only 1 does. Other media are judged by their digests.
bool media_accepted(const LauncherModel* m) {
    if (lm_disc_media(m)) return m->disc_identity.verdict != 0 && m->disc_identity.verdict != 3;
    return lm_rom_digests_pass(m);
}

// A game with one disc or none is not held up here. With three discs and two ready the answer is
// false.
bool all_discs_ready(const LauncherModel* m) {
    const int count = launcher_model_disc_count(m);
    return count <= 1 || launcher_model_discs_ready_count(m) >= count;
}

// The optimisation starters share one shape.
struct Optimisation {
    // Pointers to members, used as m->*o.callback, let one request and one accept function serve
    // both optimisations, each with its own callback, confirmation flag and host text.
    LauncherPrepareProgressFn LauncherModel::*callback;
    uint8_t LauncherModel::*confirm_open;
    LauncherPrepKind kind;
    const char* no_media_text;
    const char* title;
    const char* LauncherModel::*host_status;
    const char* status;
};

constexpr Optimisation kPgo = {
    &LauncherModel::pgo_optimize,
    &LauncherModel::pgo_confirm_open,
    LAUNCHER_PREP_PGO,
    "Select a disc image before optimizing FMV.",
    "Optimize FMV Playback",
    &LauncherModel::pgo_status_text,
    "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"};
constexpr Optimisation kFmvTiming = {&LauncherModel::fmv_timing_optimize,
                                     &LauncherModel::fmv_timing_confirm_open,
                                     LAUNCHER_PREP_FMV_TIMING,
                                     "Select a disc image before applying FMV timing.",
                                     "Apply FMV Timing Opt",
                                     &LauncherModel::fmv_timing_status_text,
                                     "Regenerating sources and rebuilding\xE2\x80\xA6"};

// Only opens the confirmation; the job starts in accept_optimisation. Without a host callback the
// request is ignored.
void request_optimisation(LauncherModel* m, const Optimisation& o) {
    if (m && !m->job_running && m->*o.callback) m->*o.confirm_open = 1;
}

// The conditions are tested again because a job may have started since the confirmation was
// opened. The confirmation closes even when no media is selected, and the error text is then what
// remains.
void accept_optimisation(LauncherModel* m, const Optimisation& o) {
    if (!m || m->job_running || !(m->*o.callback)) return;
    m->*o.confirm_open = 0;
    if (!m->rom_path[0]) {
        copy_text(m->job_error, o.no_media_text);
        return;
    }
    start_job(m, o.kind, m->rom_path, o.title, host_text(m->*o.host_status, o.status), 0, nullptr);
}

void toolchain_ready_now(LauncherModel* m) {
    m->toolchain_ready = 1;
    copy_text(m->job_status, "Using existing portable toolchain.");
    m->setup_step = 1;
    m->job_error[0] = '\0';
}

}  // namespace

// ---- the worker ----------------------------------------------------------------------------

int prep_thread_main(LauncherPrepJob* job) {
    if (!job) return 0;
    // The callbacks get zeroed buffers, and whatever they leave is terminated at its capacity,
    // so the poll never reads past the record's texts.
    std::memset(job->output_path, 0, sizeof job->output_path);
    std::memset(job->error, 0, sizeof job->error);
    int outcome = 0;
    try {
        outcome = run_callback(job);
    } catch (...) {
        // A host exception fails its job; it must not end the launcher.
        outcome = 0;
    }
    job->output_path[sizeof job->output_path - 1] = '\0';
    job->error[sizeof job->error - 1] = '\0';
    // Written after the callback step, over the zeroed buffer, so the poll delivers it like any
    // other error.
    if (outcome < 0) copy_text(job->error, missing_callback_text(job->kind));

    // Everything the poll reads is complete before `done` is set, and releasing the lock makes it
    // visible to the launcher's thread.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // Both 0 (failed) and -1 (no callback) become a plain failure.
    job->result = outcome > 0 ? 1 : 0;
    // These two callbacks are given no output buffer, and their conclude functions go by the
    // result alone.
    if (job->result && (job->kind == LAUNCHER_PREP_TOOLCHAIN || job->kind == LAUNCHER_PREP_BIOS))
        copy_text(job->output_path, "ok");
    job->done = 1;
    return 0;
}

// Called on the worker's thread. Several reports between two polls overwrite each other, so the
// model sees the last one; an empty text keeps the status already in the record.
void prep_progress_cb(void* job, float fraction, const char* text) {
    if (!job) return;
    LauncherPrepJob* j = static_cast<LauncherPrepJob*>(job);
    std::lock_guard<std::mutex> lock(g_prep_lock);
    j->progress = fraction;
    if (text && *text) copy_text(j->status, text);
    j->updated = 1;
}

void launcher_prep_shutdown(void) {
    // Joined before the lock is taken: the worker needs g_prep_lock to report its end, so waiting
    // for it while holding the lock would never finish. The outcome of a job stopped this way is
    // not applied to a model.
    s_worker.stop();
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job.owner = nullptr;
}

int launcher_prep_cancel_requested(void) {
    return s_worker.cancel_requested() ? 1 : 0;
}

int launcher_model_job_cancellable(const LauncherModel* model) {
    // Once a cancel has been requested the answer is 0, so the same job is not offered for
    // cancelling twice.
    if (!model || !model->job_running || s_worker.cancel_requested()) return 0;
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // A job that is done but not yet collected can no longer be cancelled; the next poll applies
    // its result.
    if (g_prep_job.owner != model || g_prep_job.done) return 0;
    // These jobs run through callbacks that watch the cancel request (downloads, unpacking and
    // child processes); the others would run on regardless.
    switch (g_prep_job.kind) {
        case LAUNCHER_PREP_TOOLCHAIN:
        case LAUNCHER_PREP_DISC:
        case LAUNCHER_PREP_REBUILD: return 1;
        default: return 0;
    }
}

// Returns at once. The job still ends through the worker and the poll, so job_running stays set
// until the callback gives up, and a callback that finishes regardless still counts as a success.
void launcher_model_cancel_job(LauncherModel* model) {
    if (launcher_model_job_cancellable(model)) s_worker.request_cancel();
}

void lm_start_prep_job(LauncherModel* model, LauncherPrepKind kind, const char* input, const char* title,
                       const char* status) {
    // A null or busy model makes this a silent no-op. Toolchain mode and zip are fixed to 0 and
    // none, so toolchain installs do not start here.
    if (model && !model->job_running) start_job(model, kind, input, title, status, 0, nullptr);
}

// ---- the poll --------------------------------------------------------------------------------

void launcher_model_poll_prepare_disc(LauncherModel* model) {
    if (!model || !model->job_running) return;
    // The animation advances per poll, not by time: in steps of 0.02 it takes about 50 polls to
    // run from 0 to 1.
    model->job_anim += 0.02f;
    if (model->job_anim > 1.0f) model->job_anim = 0.0f;

    JobOutcome r{};
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // Another model's job is left for its owner to collect.
        if (g_prep_job.owner != model) return;
        if (g_prep_job.updated) {
            // A negative (unknown) or NaN fraction keeps the last one shown.
            if (g_prep_job.progress >= 0.0f) model->job_progress = g_prep_job.progress;
            if (g_prep_job.status[0]) copy_text(model->job_status, g_prep_job.status);
            g_prep_job.updated = 0;
        }
        // Progress is taken over before this test, so the last report of a finished job is not
        // lost.
        if (!g_prep_job.done) return;
        r.kind = g_prep_job.kind;
        r.ok = g_prep_job.result == 1;
        copy_text(r.output, g_prep_job.output_path);
        copy_text(r.error, g_prep_job.error);
        // The result is now held in a local copy, so the record can be freed and the lock released
        // before conclude, which may start a rebuild. Starting a job takes this same lock, and
        // std::mutex cannot be locked twice by one thread.
        g_prep_job.owner = nullptr;
    }
    // Cleared before conclude for the same reason: launcher_model_start_rebuild refuses while a
    // job is marked as running.
    model->job_running = 0;
    model->job_progress = -1.0f;
    conclude(model, r);
}

// ---- predicates ------------------------------------------------------------------------------

int launcher_model_can_finish_setup(const LauncherModel* model) {
    if (!model || model->job_running || !model->rom_selected || !model->rom_path[0]) return 0;
    if (model->uses_bios && launcher_model_bios_missing(model)) return 0;
    if (!all_discs_ready(model)) return 0;
    if (model->setup_requires_build && !model->build_ready) return 0;
    // Identity is tested here for disc media only; the digests of a cartridge ROM are looked at by
    // launcher_model_can_launch. With netplay on, a disc must have its tracks confirmed as well.
    if (lm_disc_media(model)) {
        if (!media_accepted(model)) return 0;
        if (model->netplay_on && !model->disc_identity.tracks_ok) return 0;
    }
    return 1;
}

int launcher_model_can_launch(const LauncherModel* model) {
    if (!model || !model->rom_selected || std::strcmp(model->rom_size_text, "--") == 0) return 0;
    // A patch setting matters only where patches are allowed; there, an enabled patch without a
    // chosen file blocks the launch.
    if (model->rom_patches_allowed && model->settings.rom_patch_enabled && !model->settings.rom_patch_path[0])
        return 0;
    if (!media_accepted(model) || launcher_model_bios_missing(model)) return 0;
    return model->job_running ? 0 : 1;
}

int launcher_model_netplay_disc_ok(const LauncherModel* model) {
    if (!model || !model->netplay_on) return 0;
    // With netplay on, media other than discs pass without further tests. A disc needs verdict 1,
    // confirmed tracks and a digest text.
    if (!lm_disc_media(model)) return 1;
    const LauncherDiscIdentity& id = model->disc_identity;
    return model->rom_selected && id.verdict == 1 && id.tracks_ok && id.digest_hex[0] ? 1 : 0;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* model) {
    return model && model->setup_offered && !model->setup_requires_build &&
                   (model->prepare_disc_progress || model->prepare_disc)
               ? 1
               : 0;
}

// With no toolchain step there is nothing to wait for. A ready toolchain passes unless an update
// is waiting that was not skipped; in that case, as when no toolchain is ready, the user needs
// automatic download or a chosen zip to go on.
int launcher_model_can_advance_toolchain(const LauncherModel* model) {
    if (!model || !model->toolchain_step) return 1;
    if (model->job_running) return 0;
    if (model->toolchain_ready && !(model->toolchain_update_available && !model->toolchain_update_skipped))
        return 1;
    return model->toolchain_auto_download || model->toolchain_zip_path[0] ? 1 : 0;
}

// ---- actions ---------------------------------------------------------------------------------

void launcher_model_finish_setup(LauncherModel* model) {
    if (!launcher_model_can_finish_setup(model)) return;
    // Reached only when every finish condition holds, so the picks are written out just before the
    // wizard closes.
    lm_persist_setup_sidecars(model);
    model->setup_open = 0;
    model->job_status[0] = '\0';
    model->job_error[0] = '\0';
}

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path) {
    if (!model || model->job_running) return;
    if (!(model->prepare_disc_progress || model->prepare_disc) || !path || !*path) return;
    // A path the job record cannot hold whole would prepare some other file.
    if (std::strlen(path) >= static_cast<size_t>(LAUNCHER_PATH_BYTES)) return;
    // The caller's pointer may lead into the model's own texts, which launcher_model_set_rom can
    // rewrite, so the path is copied first.
    const std::string media = path;
    // A path that is already selected is not set again.
    if (!model->rom_path[0] || media != model->rom_path) launcher_model_set_rom(model, media.c_str());
    // The picks are on disk before the job starts and do not depend on its outcome.
    lm_persist_setup_sidecars(model);
    start_job(model, LAUNCHER_PREP_DISC, media.c_str(), "",
              host_text(model->prepare_disc_status, "Preparing disc image\xE2\x80\xA6"), 0, nullptr);
}

// Called by the user's request and by conclude_disc_prepare when a prepared disc is to be built
// straight away.
void launcher_model_start_rebuild(LauncherModel* model) {
    if (!model || model->job_running || !model->rebuild) return;
    if (!model->rom_path[0]) {
        copy_text(model->job_error, "Select a ROM before rebuilding.");
        return;
    }
    start_job(model, LAUNCHER_PREP_REBUILD, model->rom_path, "",
              host_text(model->building_text, "Building game\xE2\x80\xA6"), 0, nullptr);
}

void launcher_model_request_pgo_optimize(LauncherModel* model) {
    request_optimisation(model, kPgo);
}

void launcher_model_pgo_confirm_cancel(LauncherModel* model) {
    if (model) model->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* model) {
    accept_optimisation(model, kPgo);
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* model) {
    request_optimisation(model, kFmvTiming);
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model) {
    if (model) model->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* model) {
    accept_optimisation(model, kFmvTiming);
}

void launcher_model_skip_toolchain_update(LauncherModel* model) {
    if (!model || !model->toolchain_step || !model->toolchain_ready || !model->toolchain_update_available)
        return;
    // The update stays marked as available. This flag is what makes
    // launcher_model_can_advance_toolchain and launcher_model_start_ensure_toolchain treat the
    // present toolchain as good enough.
    model->toolchain_update_skipped = 1;
    set_next_step_status(model, "Keeping current toolchain");
    model->setup_step = 1;
    model->job_error[0] = '\0';
}

void launcher_model_start_ensure_toolchain(LauncherModel* model) {
    if (!model || model->job_running) return;
    if (!model->toolchain_step) {
        model->toolchain_ready = 1;
        model->setup_step = 1;
        return;
    }
    // A skipped update counts as none. So a ready toolchain ends at the next test, while one with
    // a waiting update goes on to the install.
    const bool update = model->toolchain_update_available && !model->toolchain_update_skipped;
    if (!update && model->toolchain_ready) {
        toolchain_ready_now(model);
        return;
    }
    // A toolchain found by the host's probe saves the install, but not when an update is waiting.
    if (!model->toolchain_ready && model->toolchain_probe && model->toolchain_probe() && !update) {
        toolchain_ready_now(model);
        return;
    }
    if (!model->toolchain_ensure) {
        copy_text(model->job_error, "Toolchain install is not available in this build.");
        return;
    }
    const char* title = update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
    // Automatic download takes precedence, so a chosen zip is ignored while it is on. The mode
    // given to the callback is 2 for a downloaded update, 1 for a first download and 0 for a zip,
    // the one case that passes a path.
    if (model->toolchain_auto_download) {
        start_job(model, LAUNCHER_PREP_TOOLCHAIN, "", title,
                  update ? "Downloading toolchain update\xE2\x80\xA6"
                         : "Downloading portable cmake/clang\xE2\x80\xA6",
                  update ? 2 : 1, nullptr);
    } else if (model->toolchain_zip_path[0]) {
        start_job(model, LAUNCHER_PREP_TOOLCHAIN, "", title, "Installing toolchain from zip\xE2\x80\xA6", 0,
                  model->toolchain_zip_path);
    } else {
        copy_text(model->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    }
}
