/*
 * Judges the BIOS image the player chose, holds back a choice that must first be compiled into the
 * build, and starts the job that compiles it. A pick is checked by the host's callback and then
 * stored, rejected, or staged behind a confirmation or inside the wizard. While a change is
 * pending, the earlier path is remembered, so lm_bios_restore_previous can undo it and
 * lm_bios_settle can make it final. The play prompt and the setup page decide from status flags
 * that launcher_model_refresh_bios_status derives, so the flags must be refreshed whenever the
 * path changes.
 */
#include <cstring>
#include <string>

#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"
#include "platform/platform_fs.h"

using launcher_steps::copy_text;

namespace {

constexpr const char kUsingOpenBios[] = "Using OpenBIOS.";
constexpr const char kCheckFailed[] = "BIOS verification failed.";
constexpr const char kNotUsable[] = "That file is not a usable BIOS.";
constexpr const char kNotBuilt[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
    "OpenBIOS).";
constexpr const char kPrepareTitle[] = "Prepare this BIOS";
constexpr const char kPrepareNote[] =
    "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
    "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
constexpr const char kPrepareButton[] = "Prepare BIOS";
constexpr const char kPrepareStatus[] = "Compiling your BIOS for this build\xE2\x80\xA6";

// kFailed means the host's callback ran and returned 0; kNoCallback means the host supplied no
// check, so callers must judge the file by themselves.
enum class CheckAnswer { kNoCallback, kFailed, kRan };

// Asks the host's BIOS check about `bios` (the extended check first) into a zeroed record.
CheckAnswer check_bios(const LauncherModel* m, const char* bios, LauncherBiosInfo* info) {
    std::memset(info, 0, sizeof *info);
    int ran = 0;
    // When the host sets both callbacks only the extended one runs. It also receives the selected
    // ROM path, or an empty string while nothing is selected.
    if (m->bios_check_ex) {
        ran = m->bios_check_ex(m->bios_check_user, bios, m->rom_selected ? m->rom_path : "", info);
    } else if (m->bios_check) {
        ran = m->bios_check(bios, info);
    } else {
        return CheckAnswer::kNoCallback;
    }
    // The host fills this buffer, so the last byte is forced to zero before the text is read as a
    // string.
    info->text[sizeof info->text - 1] = '\0';
    return ran ? CheckAnswer::kRan : CheckAnswer::kFailed;
}

// The full path of a picked BIOS file, else the name as given; false when neither fits.
bool full_bios_path(const char* name, char (&out)[LAUNCHER_PATH_BYTES]) {
    out[0] = '\0';
    // An empty name is a valid pick: it yields an empty path and true, which the callers store as
    // the OpenBIOS choice.
    if (!name || !*name) return true;
    if (platform_abspath(name, out, sizeof out)) return true;
    // A name as long as the buffer leaves no room for the terminator, so it is refused instead of
    // being cut to a different path.
    if (std::strlen(name) >= sizeof out) return false;
    copy_text(out, name);
    return true;
}

// Verdicts 0 and 3 count as refusal, and only for disc media; for other media the verdict is
// ignored.
bool disc_refused(const LauncherModel* m) {
    return lm_disc_media(m) && (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3);
}

// The size text doubles as a marker here: exactly "--" means there is no usable media, so code
// that writes rom_size_text must keep that spelling.
bool no_media_size(const LauncherModel* m) {
    return std::strcmp(m->rom_size_text, "--") == 0;
}

bool has_disc_prepare(const LauncherModel* m) {
    return m->prepare_disc_progress || m->prepare_disc;
}

// These three fields change together. The chosen path in the settings is left alone, so it must
// already hold its final value.
void clear_pending_change(LauncherModel* m) {
    m->bios_pending_path[0] = '\0';
    m->bios_change_pending = 0;
    m->bios_previous_path[0] = '\0';
}

// Stores a checked BIOS choice and settles it.
void store_bios(LauncherModel* m, const char* path) {
    // The path goes in first because the status refresh reads it from the settings; the sidecars
    // are written last, once no change is pending.
    copy_text(m->settings.bios_path, path);
    clear_pending_change(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Gives up a pending change that cannot be built, clearing the wizard's return request.
void abandon_change(LauncherModel* m) {
    lm_bios_restore_previous(m);
    m->setup_return_pending = 0;
}

// Starts whichever job builds the chosen BIOS in: its own prepare job, else the generate step
// on the selected media once a toolchain is there; otherwise back to the wizard.
void apply_bios(LauncherModel* m) {
    m->setup_open = 0;
    m->bios_confirm_open = 0;
    m->bios_play_prompt_open = 0;
    // The BIOS's own prepare job comes first because it needs neither a disc nor a toolchain.
    if (m->bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->toolchain_step) {
        // The toolchain is probed again, so one installed since startup is noticed. The probe can
        // only raise the ready flag here, not lower it.
        if (m->toolchain_probe && m->toolchain_probe()) m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            // Without a toolchain the wizard opens at step 0 and the pending change survives, so
            // the build can go on from there. Outside the wizard flow the change is undone.
            if (m->setup_return_pending || m->setup_requires_build) {
                m->setup_open = 1;
                m->setup_step = 0;
                m->setup_return_pending = 0;
            } else if (m->bios_change_pending && !m->setup_open) {
                lm_bios_restore_previous(m);
            }
            return;
        }
    }
    if (m->rom_selected && m->rom_path[0] && has_disc_prepare(m)) {
        lm_persist_setup_sidecars(m);
        // The job gets a copy of the path, which stays valid even if the model's own rom_path is
        // rewritten during the call.
        const std::string media = m->rom_path;
        launcher_model_start_prepare_disc(m, media.c_str());
        return;
    }
    // There is no media to generate from, so the earlier BIOS returns and the wizard opens at step
    // 1.
    lm_bios_restore_previous(m);
    m->setup_open = 1;
    m->setup_step = 1;
    m->setup_return_pending = 0;
}

}  // namespace

// ---- status ----------------------------------------------------------------------------------

void launcher_model_refresh_bios_status(LauncherModel* model) {
    if (!model) return;
    // Every result is reset before the early returns below, so no flag survives from an earlier
    // path. This also ends a rejection shown for the last pick.
    model->bios_ok = 0;
    model->bios_warning = 0;
    model->bios_needs_build = 0;
    model->bios_status_text[0] = '\0';
    model->bios_embedded = 0;
    model->bios_rejected = 0;
    // A system without a BIOS reports ok, which keeps the missing-BIOS test quiet.
    if (!model->uses_bios) {
        model->bios_ok = 1;
        return;
    }
    const char* bios = model->settings.bios_path;
    LauncherBiosInfo info;
    switch (check_bios(model, bios, &info)) {
        case CheckAnswer::kNoCallback:
            // With no host check, a path is judged only by whether the file can be read, and an
            // empty path passes as OpenBIOS.
            model->bios_ok = !*bios || lm_file_readable(bios);
            if (*bios && !model->bios_ok) copy_text(model->bios_status_text, "BIOS file not found.");
            if (!*bios) copy_text(model->bios_status_text, kUsingOpenBios);
            return;
        case CheckAnswer::kFailed: copy_text(model->bios_status_text, kCheckFailed); return;
        case CheckAnswer::kRan: break;
    }
    model->bios_embedded = info.embedded != 0;
    model->bios_ok = info.embedded || info.usable;
    model->bios_warning = info.warning != 0;
    // The host's needs_build answer counts only for a chosen file; with an empty path it is
    // dropped.
    model->bios_needs_build = *bios && info.needs_build;
    // With a path set, the host's text is copied even when it is empty. The OpenBIOS sentence
    // appears only for an empty path that is ok and when no particular BIOS is required.
    if (*bios || info.text[0]) {
        copy_text(model->bios_status_text, info.text);
    } else if (model->bios_ok && !model->bios_required_name) {
        copy_text(model->bios_status_text, kUsingOpenBios);
    }
}

bool launcher_model_bios_applies(const LauncherModel* model) {
    return model && model->uses_bios && !model->bios_embedded;
}

bool launcher_model_bios_missing(const LauncherModel* model) {
    return launcher_model_bios_applies(model) && !model->bios_ok;
}

// ---- picks ---------------------------------------------------------------------------------

void launcher_model_request_bios_path(LauncherModel* model, const char* name) {
    if (!model) return;
    char candidate[LAUNCHER_PATH_BYTES];
    if (!full_bios_path(name, candidate)) return;
    if (!candidate[0] && !model->settings.bios_path[0]) return;
    // Picking the stored path again ends here, without running the check or touching a pending
    // change.
    if (lps_streq_ci(candidate, model->settings.bios_path)) return;

    LauncherBiosInfo info;
    const CheckAnswer answer = candidate[0] ? check_bios(model, candidate, &info) : CheckAnswer::kNoCallback;
    // A failed check is treated as needing a build, so the file is staged with the failure text.
    // With needs_build left at 0 it would be rejected further down.
    if (answer == CheckAnswer::kFailed) {
        copy_text(info.text, kCheckFailed);
        info.usable = 0;
        info.needs_build = 1;
    }
    // The empty candidate must be tested first: no check ran for it, so info holds nothing
    // readable.
    if (!candidate[0] || answer == CheckAnswer::kNoCallback || (info.usable && !info.needs_build)) {
        store_bios(model, candidate);
        return;
    }
    // Neither usable nor buildable: only the message and the rejected flag change, and the stored
    // path stays in force.
    if (!info.needs_build) {
        copy_text(model->bios_status_text, info.text[0] ? info.text : kNotUsable);
        model->bios_rejected = 1;
        return;
    }
    // Not part of the build: staged behind the confirmation, or at once inside the wizard.
    const char* staged_text = info.text[0] ? info.text : kNotBuilt;
    copy_text(model->bios_pending_path, candidate);
    copy_text(model->bios_status_text, staged_text);
    // Outside the wizard the settings keep the old path until the confirmation is accepted, so
    // cancelling has nothing to undo there.
    if (!model->setup_open) {
        model->bios_confirm_open = 1;
        return;
    }
    // Only the first pick of a pending change records the earlier path. Going from A to B and then
    // to C still restores A, not B.
    if (!model->bios_change_pending) copy_text(model->bios_previous_path, model->settings.bios_path);
    copy_text(model->settings.bios_path, candidate);
    model->bios_change_pending = 1;
    const std::string kept_text = staged_text;
    launcher_model_refresh_bios_status(model);
    // The refresh runs the check again and may leave the text empty, in which case the text chosen
    // for staging is put back.
    if (!model->bios_status_text[0]) copy_text(model->bios_status_text, kept_text.c_str());
}

// Stores the path whatever the check says, without staging or confirmation, and drops any pending
// change. A path that does not fit is ignored.
void launcher_model_set_bios_path(LauncherModel* model, const char* path) {
    if (!model) return;
    char full[LAUNCHER_PATH_BYTES];
    if (!full_bios_path(path, full)) return;
    store_bios(model, full);
}

void launcher_model_bios_confirm_accept(LauncherModel* model) {
    // Nothing staged: accepting would throw the current choice away for an empty one.
    if (!model || model->job_running || !model->bios_pending_path[0]) return;
    model->bios_confirm_open = 0;
    // The earlier path must be saved before the next line overwrites it, or the change could not
    // be undone.
    copy_text(model->bios_previous_path, model->settings.bios_path);
    copy_text(model->settings.bios_path, model->bios_pending_path);
    model->bios_change_pending = 1;
    launcher_model_refresh_bios_status(model);
    // Without setup there is no job to build the BIOS in, so the change just made is taken back at
    // once.
    if (!model->setup_offered) {
        abandon_change(model);
        return;
    }
    apply_bios(model);
}

void launcher_model_bios_confirm_cancel(LauncherModel* model) {
    if (!model) return;
    model->bios_confirm_open = 0;
    model->bios_pending_path[0] = '\0';
    // If the wizard asked to be returned to, cancelling reopens it and uses up the request.
    if (model->setup_return_pending) {
        model->setup_return_pending = 0;
        model->setup_open = 1;
    }
    launcher_model_refresh_bios_status(model);
}

void lm_bios_restore_previous(LauncherModel* model) {
    if (!model || !model->bios_change_pending) return;
    // store_bios clears bios_previous_path on its way, so it works from a copy. An empty earlier
    // path is valid and means OpenBIOS.
    const std::string previous = model->bios_previous_path;
    store_bios(model, previous.c_str());
}

// Keeps the new path and forgets the earlier one, after which restoring does nothing. The status
// flags are not recomputed here.
void lm_bios_settle(LauncherModel* model) {
    if (!model || !model->bios_change_pending) return;
    clear_pending_change(model);
    lm_persist_setup_sidecars(model);
}

// ---- the PLAY prompt -------------------------------------------------------------------------

bool launcher_model_bios_blocks_play(const LauncherModel* model) {
    if (!model || !model->uses_bios || model->job_running || !model->rom_selected || no_media_size(model))
        return false;
    // A refused disc or an empty BIOS path is not reported as a BIOS problem, so the prompt stays
    // away.
    if (disc_refused(model) || !model->settings.bios_path[0]) return false;
    if (model->bios_needs_build) return true;
    // When the host requires a particular BIOS, a merely unusable file does not block here; only
    // needs_build does.
    return model->bios_required_name ? false : !model->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* model) {
    if (model) model->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* model) {
    if (model) model->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* model) {
    if (!model) return;
    model->bios_play_prompt_open = 0;
    launcher_model_request_bios_path(model, "");
}

void launcher_model_bios_play_generate(LauncherModel* model) {
    if (!model || model->job_running) return;
    model->bios_play_prompt_open = 0;
    if (!model->setup_offered) {
        abandon_change(model);
        return;
    }
    apply_bios(model);
}

// ---- building the BIOS in --------------------------------------------------------------------

bool launcher_model_setup_needs_bios_regen(const LauncherModel* model) {
    return model && model->setup_offered && model->uses_bios && model->settings.bios_path[0] &&
           model->bios_needs_build;
}

bool launcher_model_bios_prepare_available(const LauncherModel* model) {
    return model && model->setup_offered && model->bios_prepare;
}

// An empty host text counts as absent, here and in the two getters below. The result is the host's
// string or a constant, so callers must not free it.
const char* launcher_model_bios_prepare_title(const LauncherModel* model) {
    return model && model->bios_prepare_title && *model->bios_prepare_title ? model->bios_prepare_title
                                                                            : kPrepareTitle;
}

const char* launcher_model_bios_prepare_note(const LauncherModel* model) {
    return model && model->bios_prepare_note && *model->bios_prepare_note ? model->bios_prepare_note
                                                                          : kPrepareNote;
}

const char* launcher_model_bios_prepare_button(const LauncherModel* model) {
    return model && model->bios_prepare_button && *model->bios_prepare_button ? model->bios_prepare_button
                                                                              : kPrepareButton;
}

// Null means either that no build is needed or that nothing blocks it, which is why
// launcher_model_can_start_bios_regen also asks whether one is needed.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model) {
    if (!launcher_model_setup_needs_bios_regen(model)) return nullptr;
    if (model->job_running) return "Wait for the current job to finish";
    // The host's own prepare job works without a disc, so the media checks below are skipped.
    if (model->bios_prepare) return nullptr;
    if (!has_disc_prepare(model)) return "Generate is unavailable (project/SDK not found)";
    if (!model->rom_selected || !model->rom_path[0] || no_media_size(model))
        return "Select a disc image first";
    // A multi-disc set must be complete: with 2 of 3 discs ready the build stays blocked.
    if (launcher_model_disc_count(model) > 1 &&
        launcher_model_discs_ready_count(model) < launcher_model_disc_count(model))
        return "Locate every disc of the set first";
    if (disc_refused(model)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* model) {
    return launcher_model_setup_needs_bios_regen(model) && !launcher_model_setup_bios_regen_blocker(model);
}

void launcher_model_setup_start_bios_regen(LauncherModel* model) {
    if (!launcher_model_can_start_bios_regen(model)) return;
    // Recorded before apply_bios closes the wizard, because that function reads the request when
    // it has to send the player back.
    if (model->setup_open) model->setup_return_pending = 1;
    if (model->job_running) return;
    apply_bios(model);
}

void launcher_model_begin_bios_prepare(LauncherModel* model) {
    if (!model || model->job_running || !model->bios_prepare || !model->settings.bios_path[0]) return;
    const char* status = model->bios_prepare_status && *model->bios_prepare_status
                             ? model->bios_prepare_status
                             : kPrepareStatus;
    lm_start_prep_job(model, LAUNCHER_PREP_BIOS, model->settings.bios_path,
                      launcher_model_bios_prepare_title(model), status);
}
