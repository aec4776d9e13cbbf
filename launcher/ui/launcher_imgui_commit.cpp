/*
 * Prepares a mod provider's changes for a ROM and commits them on a worker thread, so that the
 * calling thread does not wait for the commit. A request calls the provider's prepare at once and,
 * when there is something to commit, arms the job. The start step then launches the thread, the
 * worker records the outcome, and the finish step joins it and turns the outcome into an action or
 * an error view. The prefetch makes the same request ahead of PLAY and remembers provider, path
 * and token, so an unchanged state is not prepared twice.
 */
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "imgui.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Null selects default_starter. A replacement receives the job and returns the thread that
// launcher_mod_commit_finish joins.
LauncherThreadStarter s_thread_starter = nullptr;

// Copies `text` into a terminated field of N bytes, cut to fit.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
    // A null text counts as empty and skips the memcpy. With N = 8, the 8 characters of "launcher"
    // are cut to 7 plus the terminator.
    size_t n = text ? std::strlen(text) : 0;
    if (n > N - 1) n = N - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// The exception's own text, or the general failure text when it has none.
const char* exception_text(const std::exception& e) {
    const char* what = e.what();
    return what && what[0] ? what : kLauncherModFailed;
}

// The provider's error text when it has one, else the general failure text.
const char* provider_error(const char* (*error)(void*), void* user) {
    const char* text = error ? error(user) : nullptr;
    return text && text[0] ? text : kLauncherModFailed;
}

std::thread default_starter(LauncherModCommitJob* job) {
    return std::thread([job] { launcher_mod_commit_work(job); });
}

}  // namespace

// Runs on the worker thread. Asking for the error text stays inside the try because that is
// provider code too, and an exception leaving a thread function would end the process through
// std::terminate.
void launcher_mod_commit_work(LauncherModCommitJob* job) {
    try {
        const int result = job->commit(job->user_data, job->rom_path.c_str());
        job->ok = result != 0;
        if (!job->ok) put_text(job->error, provider_error(job->last_error, job->user_data));
    } catch (const std::exception& e) {
        job->ok = false;
        put_text(job->error, exception_text(e));
    } catch (...) {
        job->ok = false;
        put_text(job->error, kLauncherModRaised);
    }
    // Last: the main thread reads ok and error only after it saw this and joined.
    job->done.store(true, std::memory_order_release);
}

void launcher_mod_commit_set_thread_starter(LauncherThreadStarter starter) {
    s_thread_starter = starter;
}

void launcher_mod_commit_start(LauncherModPreparation* prep) {
    LauncherModCommitJob& job = prep->job;
    // The flag is consumed first, so one request leads to at most one attempt to start a thread.
    if (!job.start_requested) return;
    job.start_requested = false;
    // The loop joins a finished job before anything can request the next one.
    if (job.thread.joinable()) return;
    try {
        job.thread = (s_thread_starter ? s_thread_starter : default_starter)(&job);
    } catch (const std::exception& e) {
        // No worker will report back, so the outcome is written here as if one had finished: done
        // is set, and the finish step finds nothing to join and goes on to the error.
        put_text(job.error, exception_text(e));
        job.ok = false;
        job.done.store(true, std::memory_order_release);
    } catch (...) {
        put_text(job.error, kLauncherModFailed);
        job.ok = false;
        job.done.store(true, std::memory_order_release);
    }
}

bool launcher_mod_commit_finish(LauncherModPreparation* prep, LauncherModel* model,
                                LauncherPlatform* platform, bool closing) {
    LauncherModCommitJob& job = prep->job;
    // ok and error belong to the worker until this join returns. A start that failed left no
    // thread, hence the check.
    if (job.thread.joinable()) job.thread.join();
    job.running = false;
    // Closing wins over the outcome: neither the error nor a PLAY action reaches the model.
    if (closing) {
        platform->close_requested = 1;
        return true;
    }
    if (!job.ok) {
        put_text(model->mod_error, job.error);
        launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
    } else {
        model->mod_error[0] = '\0';
        // A prefetch has launch set to false, so its successful commit clears the error and sets
        // no action.
        if (prep->launch) {
            model->action = LAUNCHER_ACTION_PLAY;
            return true;
        }
    }
    return platform->close_requested || model->action != LAUNCHER_ACTION_NONE;
}

bool LauncherModPreparation::observe(const VantrelLauncherCModProvider* p, const char* rom_path, uint64_t t) {
    try {
        // The assignment can throw, so it comes first: on failure the provider, token and flags
        // keep their earlier values.
        observed_path = rom_path ? rom_path : "";
    } catch (const std::exception& e) {
        put_text(prep_error, exception_text(e));
        return false;
    }
    provider = p;
    token = t;
    observed = true;
    raised = false;
    return true;
}

int LauncherModPreparation::request(const VantrelLauncherCModProvider* p, const char* rom_path,
                                    bool for_launch) {
    prep_error[0] = '\0';
    if (!p || !p->prepare) {
        put_text(prep_error, kLauncherModFailed);
        return LAUNCHER_PREPARE_FAILED;
    }
    int result = 0;
    try {
        result = p->prepare(p->user_data, rom_path);
    } catch (const std::exception& e) {
        put_text(prep_error, exception_text(e));
        raised = true;
        return LAUNCHER_PREPARE_FAILED;
    } catch (...) {
        put_text(prep_error, kLauncherModPrepRaised);
        raised = true;
        return LAUNCHER_PREPARE_FAILED;
    }
    // prepare answers 1 for nothing to do and 0 for a commit to run; other values are failures.
    if (result == 1) return LAUNCHER_PREPARE_NOTHING;
    if (result != 0) {
        try {
            put_text(prep_error, provider_error(p->error, p->user_data));
        } catch (...) {
            put_text(prep_error, kLauncherModFailed);
        }
        return LAUNCHER_PREPARE_FAILED;
    }
    // prep_error is empty from here on, so when arming the job fails, the report falls back to
    // job.error.
    launch = for_launch;
    if (job.running || !p->commit) return LAUNCHER_PREPARE_FAILED;
    return arm_job(p, rom_path) ? LAUNCHER_PREPARE_STARTED : LAUNCHER_PREPARE_FAILED;
}

bool LauncherModPreparation::arm_job(const VantrelLauncherCModProvider* p, const char* rom_path) {
    try {
        job.rom_path = rom_path ? rom_path : "";
    } catch (const std::exception& e) {
        put_text(job.error, exception_text(e));
        return false;
    }
    job.user_data = p->user_data;
    job.error[0] = '\0';
    job.ok = false;
    job.commit = p->commit;
    job.last_error = p->error;
    // No worker has the job here: request() refuses while running is set, and the finish step
    // clears that only after its join. Relaxed order is therefore enough.
    job.done.store(false, std::memory_order_relaxed);
    job.running = true;
    job.start_requested = true;
    return true;
}

bool launcher_mod_prefetch_allowed(const LauncherModPreparation* prep, const LauncherModel* model,
                                   bool ui_busy) {
    if (!prep || !model) return false;
    if (!launcher_model_rom_verified(model) || model->job_running) return false;
    switch (model->view) {
        case LAUNCHER_VIEW_NETPLAY:
        case LAUNCHER_VIEW_LOBBY:
        case LAUNCHER_VIEW_NETPLAY_MODE:
        case LAUNCHER_VIEW_SIGN_IN: return false;
        default: break;
    }
    if (ui_busy || prep->job.running || model->in_game) return false;
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!p || !p->background_commit || !p->commit || !p->prepare || !p->prepare_token) return false;
    const char* rom = launcher_model_effective_rom_path(model);
    return rom && rom[0];
}

// A failed preparation lands in the model: the preparation's text, else the job's.
static void report_prepare_failure(LauncherModPreparation* prep, LauncherModel* model) {
    put_text(model->mod_error, prep->prep_error[0] ? prep->prep_error : prep->job.error);
    launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
}

void launcher_mod_prefetch(LauncherModPreparation* prep, LauncherModel* model, bool ui_busy) {
    if (!launcher_mod_prefetch_allowed(prep, model, ui_busy)) return;
    const VantrelLauncherCModProvider* p = model->mod_provider;
    const char* rom = launcher_model_effective_rom_path(model);
    const bool same = prep->observed && prep->provider == p && prep->observed_path == rom;
    // raised holds the prefetch back even if the token changes; a new provider or path ends that.
    if (same && prep->raised) return;  // a failed preparation is not retried
    uint64_t token = 0;
    bool token_raised = false;
    try {
        token = p->prepare_token(p->user_data);
    } catch (const std::exception& e) {
        put_text(prep->prep_error, exception_text(e));
        token_raised = true;
    } catch (...) {
        put_text(prep->prep_error, kLauncherModPrepRaised);
        token_raised = true;
    }
    if (token_raised) {
        // observe() clears raised and may overwrite prep_error, so the text is carried across it
        // and raised is set afterwards.
        const std::string text = prep->prep_error;
        prep->observe(p, rom, 0);
        put_text(prep->prep_error, text.c_str());
        prep->raised = true;
        report_prepare_failure(prep, model);
        return;
    }
    // With token 7 recorded, another 7 stops here and 8 goes on to a new request. A failure that
    // did not raise also waits for a new token.
    if (same && prep->token == token) return;  // already prepared for this state
    if (!prep->observe(p, rom, token)) {
        report_prepare_failure(prep, model);
        return;
    }
    switch (prep->request(p, rom, false)) {
        case LAUNCHER_PREPARE_NOTHING: model->mod_error[0] = '\0'; break;
        case LAUNCHER_PREPARE_STARTED: break;
        default: report_prepare_failure(prep, model); break;
    }
}
