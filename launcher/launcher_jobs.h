// The launcher's one background job and the setup road built on it: a starter fills the job
// record and starts the worker thread, the worker calls the host's callback for the job's kind,
// and the screens poll once per frame to copy progress into the model and, once the worker is
// done, to conclude the job. The setup predicates and the toolchain, rebuild and optimisation
// steps live here too.
//
// Threads: everything except the worker and prep_progress_cb runs on the launcher's UI thread.
// The worker owns no model; it reads the starting model's callbacks and writes only the job
// record, whose progress, status and results cross to the UI thread under g_prep_lock.
// launcher_prep_shutdown() must be called before the model that started a job goes away.
#pragma once

#include <cstdint>
#include <mutex>

#include "launcher/launcher_model.h"

extern "C" {

typedef int32_t LauncherPrepKind;
enum : int32_t {
    LAUNCHER_PREP_DISC = 0,        // disc prepare: the generate step on the user's media
    LAUNCHER_PREP_REBUILD = 1,     // rebuild of the game
    LAUNCHER_PREP_TOOLCHAIN = 2,   // the portable toolchain
    LAUNCHER_PREP_PGO = 3,         // profile-guided optimisation of video playback
    LAUNCHER_PREP_FMV_TIMING = 4,  // video timing optimisation
    LAUNCHER_PREP_BIOS = 5,        // compiling a BIOS into the build
};

struct LauncherPrepJob {
    LauncherModel* owner;  // the model that started the job; null when none is outstanding
    char input_path[LAUNCHER_PATH_BYTES];
    char output_path[LAUNCHER_PATH_BYTES];  // "ok" after a toolchain or BIOS job
    char error[256];
    char status[256];
    char zip_path[LAUNCHER_PATH_BYTES];  // toolchain only; empty: download
    float progress;                      // 0..1 as reported; negative: unknown
    LauncherPrepKind kind;               // any other value runs as a disc prepare
    int32_t toolchain_mode;              // 0 no download, 1 download when missing, 2 update
    int32_t result;                      // 1 success
    int32_t done;                        // the callback has returned
    int32_t updated;                     // progress or status changed since the last poll
};

// The one job record, zeroed before each job.
extern LauncherPrepJob g_prep_job;

// ---- launcher_jobs.cpp: the worker -----------------------------------------------------------
// The worker thread's body for `job`; answers 0.
int prep_thread_main(LauncherPrepJob* job);
// The progress callback handed to the host's job callbacks with the job record as `job`; any
// thread may call it.
void prep_progress_cb(void* job, float fraction, const char* text);
// Asks the running job to stop and waits for the worker to end; afterwards no job touches any
// model. The launcher entry calls it before it returns.
void launcher_prep_shutdown(void);
// Non-zero once launcher_model_cancel_job or launcher_prep_shutdown has asked the running job to
// stop: the host's long callbacks (child processes, downloads, unpacking) check it and give up.
// The shutdown takes its request down once the worker has ended; a cancelled job's stays until
// the next job starts.
int launcher_prep_cancel_requested(void);
// Fills the record for `kind` and starts the worker; the caller has checked that no job runs.
// Reports "Failed to start prepare thread." through the model when the thread cannot start.
void lm_start_prep_job(LauncherModel* model, LauncherPrepKind kind, const char* input, const char* title,
                       const char* status);

// ---- launcher_jobs.cpp: the poll ---------------------------------------------------------------
// Per frame while `job_running`: animates the bar, copies progress, and concludes a finished job
// that this model started.
void launcher_model_poll_prepare_disc(LauncherModel* model);

// ---- launcher_jobs.cpp: predicates (0 for a null model) ------------------------------------------
int launcher_model_can_finish_setup(const LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);  // 1 for a null model

// ---- launcher_jobs.cpp: actions (a null model does nothing; starting while a job runs too) -------
void launcher_model_finish_setup(LauncherModel* model);
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
// 1 while this model's job runs, has not been asked to stop yet and is one whose host callbacks
// give up on request (toolchain, generation, rebuild).
int launcher_model_job_cancellable(const LauncherModel* model);
// Asks a cancellable job to stop without waiting: it ends through the poll with its error text.
void launcher_model_cancel_job(LauncherModel* model);

}  // extern "C"

// Guards the record's progress, status and updated fields and the hand-over of a finished job.
extern std::mutex g_prep_lock;
