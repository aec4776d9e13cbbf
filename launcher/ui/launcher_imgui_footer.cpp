// The launcher's bottom bar and the launch: PLAY checks the BIOS, prepares the ROM patch and
// commits the player's mod selection, at once or through the frame loop's launch-commit job. A
// failed commit never ends the launcher: its text goes to the Mods view.
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/imgui_sdl2_backend.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"
#include "platform/platform_gamepad.h"

namespace {

// Height shared by the buttons of the launch side and the netplay bar; draw_footer also adds it to
// the row's top to find where the bar ends.
constexpr float kRowH = 46.0f;
constexpr float kPlayW = 210.0f;
constexpr float kSideW = 170.0f;
// Below this width the netplay buttons fold into a popup. The wide row needs 500 pixels on the
// left (the last button starts at 380 and is 120 wide) and 190 on the right, so at 708 there are
// still 18 pixels between the two groups.
constexpr float kNarrowBar = 708.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The array reference lets N bound the copy: longer text is cut to N - 1 characters plus the
// terminator, and null becomes an empty string. The source must not overlap the field.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

const char* media_noun(const LauncherModel* model) {
    return model->media_noun && model->media_noun[0] ? model->media_noun : "ROM";
}

// The netplay table, only while netplay is available.
const VantrelLauncherCNetplayCallbacks* netplay_table(const LauncherModel* model) {
    return model->netplay_on ? model->netplay_callbacks : nullptr;
}

// ---- the launch --------------------------------------------------------------------------------

const char* provider_error(const VantrelLauncherCModProvider* p) {
    // A missing callback, a null and an empty text all fall back to the general failure message,
    // so a failed commit is never reported blank. Both callers copy the result into a model or job
    // field at once instead of keeping the pointer.
    const char* text = p->error ? p->error(p->user_data) : nullptr;
    return text && text[0] ? text : kLauncherModFailed;
}

// Clears the text of an earlier failed attempt, so a launch that succeeds leaves no old mod error
// behind.
void launch(LauncherModel* model) {
    model->mod_error[0] = '\0';
    model->action = LAUNCHER_ACTION_PLAY;
}

// The error of this attempt's own steps wins over the job's. That works because launch_commit
// empties prep_error before each attempt; otherwise an old text would hide the job's new one.
void report(LauncherModel* model, const LauncherModPreparation& prep) {
    set_text(model->mod_error, prep.prep_error[0] ? prep.prep_error : prep.job.error);
    launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
}

// A provider that commits in the background but cannot prepare: the job is filled for PLAY
// directly. False (text in the job's error) when the path cannot be kept.
bool fill_job(LauncherModPreparation* prep, const VantrelLauncherCModProvider* p, const char* rom) {
    // The launch mark is set before arming, so a job that gets armed already carries it.
    prep->launch = true;
    return prep->arm_job(p, rom);
}

// Has three outcomes: the action is set now, an error is shown now, or the function returns with
// neither and the background job has the commit. A caller must not take a plain return for a
// launch.
void launch_commit(LauncherModel* model) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    const char* effective = launcher_model_effective_rom_path(model);
    // The provider gets an empty string instead of null when there is no effective ROM path.
    const char* rom = effective ? effective : "";
    LauncherModPreparation* prep = s_launch_commit;
    if (!prep) {
        // Drawn outside the frame loop: commit at once.
        if (!p || !p->commit) {
            model->action = LAUNCHER_ACTION_PLAY;
        } else if (p->commit(p->user_data, rom)) {
            model->action = LAUNCHER_ACTION_PLAY;
        } else {
            set_text(model->mod_error, provider_error(p));
        }
        return;
    }
    // A second PLAY press while the job runs is dropped here, before the lines below could reset
    // state that belongs to the running commit.
    if (prep->job.running) return;
    prep->raised = false;
    prep->prep_error[0] = '\0';
    // Without a provider or a commit callback there is nothing to apply, so the game starts
    // directly.
    if (!p || !p->commit) {
        launch(model);
        return;
    }
    // With a game already running, or a provider that does not offer background commits, the
    // commit runs inside this call and the frame waits for its result.
    if (model->in_game || !p->background_commit) {
        if (p->commit(p->user_data, rom)) {
            launch(model);
        } else {
            set_text(prep->prep_error, provider_error(p));
            report(model, *prep);
        }
        return;
    }
    // Preparing needs both callbacks: the token is handed to observe together with the ROM path
    // before any request is made. A provider with just one of the two goes to fill_job instead.
    if (p->prepare && p->prepare_token) {
        if (!prep->observe(p, rom, p->prepare_token(p->user_data))) {
            report(model, *prep);
            return;
        }
        // 1 launches in this frame, 2 leaves the launch pending without an error, and every other
        // value is a failure whose text report picks up.
        switch (prep->request(p, rom, true)) {
            case 1: launch(model); return;
            case 2: return;
            default: report(model, *prep); return;
        }
    }
    if (!fill_job(prep, p, rom)) report(model, *prep);
}

// The order matters: the BIOS check comes first, then the ROM patch, and the mod commit runs last,
// so a press stopped by an earlier step commits no mods.
void press_play(LauncherModel* model) {
    if (launcher_model_bios_blocks_play(model)) {
        launcher_model_bios_play_prompt(model);
        return;
    }
    if (!launcher_model_prepare_rom_patch(model)) {
        // The Mods view is opened just when patches are allowed and switched on; in other cases a
        // failed preparation leaves the player on the current view.
        if (model->rom_patches_allowed && model->settings.rom_patch_enabled)
            launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
        return;
    }
    launch_commit(model);
}

// ---- the netplay bar ---------------------------------------------------------------------------

void host_lobby(LauncherModel* model) {
    // Each missing requirement ends the call early, so the host dialog opens only with an accepted
    // disc and a non-empty player name.
    if (!launcher_model_netplay_disc_ok(model)) {
        // The disc check's own detail is preferred, and the general hint is used when it is empty.
        const char* message = model->disc_identity.detail;
        np_set_text(model->np_status,
                    message[0] ? message : tr("Mount the supported .cue dump before hosting."));
        return;
    }
    const char* name = np_effective_name(model);
    if (!name || !name[0]) {
        // The edit field starts from the current name, which is empty or null here; set_text turns
        // null into an empty field.
        set_text(model->np_name_edit, name);
        model->np_name_dialog_open = 1;
        return;
    }
    // Mode 1 hosts on the LAN and skips the lobby server connection; the other modes connect and
    // list first.
    model->np_host_as_lan = model->np_mode == 1 ? 1 : 0;
    if (!model->np_host_as_lan) np_connect_and_list(model);
    np_refresh_host_ip(model);
    // A room name that is already set is kept. An empty one is built from the player name, so
    // "Sam" gives "Sam's Lobby" in English. The password below is different: it is cleared each
    // time the dialog opens.
    if (!model->room_name[0])
        std::snprintf(model->room_name, sizeof model->room_name, tr("%s's Lobby"), name);
    model->np_host_password[0] = '\0';
    model->np_host_dialog_open = 1;
}

void network_settings(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = netplay_table(model);
    // The table is null while netplay is off, so it is tested together with the callback; if
    // either is absent the field becomes empty.
    set_text(model->lobby_server_url, cb && cb->default_url ? cb->default_url(cb->user_data) : "");
    model->np_settings_dialog_open = 1;
}

void refresh(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = netplay_table(model);
    if (model->np_mode == 1) {
        // The scope is set before the list is requested, so that the request is made under the new
        // scope.
        if (cb && cb->list_scope_set) cb->list_scope_set(cb->user_data, 1);
        if (cb && cb->request_list) cb->request_list(cb->user_data);
        model->np_list_started = 1;
        model->np_status[0] = '\0';
    } else {
        np_connect_and_list(model);
    }
    // The selection is a row index, and after a reload the same index may stand for another lobby,
    // so it is dropped in both modes.
    model->np_selected_row = -1;
}

// One button does three things: it leaves the queue while queued, opens the ruleset choice when
// there is more than one, and otherwise queues directly. A count of 0 or 1, or no count callback,
// needs no choice.
void automatch(LauncherModel* model, const FooterAutomatch& am) {
    const VantrelLauncherCNetplayCallbacks* cb = netplay_table(model);
    if (am.queued) {
        if (cb && cb->automatch_cancel) cb->automatch_cancel(cb->user_data);
    } else if (cb && cb->automatch_ruleset_count && cb->automatch_ruleset_count(cb->user_data) > 1) {
        model->np_automatch_open = 1;
    } else {
        np_automatch_queue(model, "");
    }
}

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

void draw_netplay_bar(LauncherModel* model, const LauncherTheme& theme, ImVec2 p, float w, float row) {
    // The state is read once per frame, so the label, the enabled flag, the tooltip and the click
    // handler all act on the same snapshot even if the queue changes meanwhile.
    const FooterAutomatch am = footer_automatch(model);
    if (w >= kNarrowBar) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, row));
        if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190.0f, kRowH), true, false)) host_lobby(model);
        ImGui::SetCursorScreenPos(ImVec2(p.x + 200.0f, row));
        if (ImGui::Button(tr("Network Settings"), ImVec2(170.0f, kRowH))) network_settings(model);
        ImGui::SetCursorScreenPos(ImVec2(p.x + 380.0f, row));
        if (ImGui::Button(tr("Refresh"), ImVec2(120.0f, kRowH))) refresh(model);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kRefreshTip));
        ImGui::SetCursorScreenPos(ImVec2(p.x + w - 190.0f, row));
        // In mode 1 the right-hand place belongs to Join Direct, and the return keeps the
        // automatch button and its waiting count from being drawn.
        if (model->np_mode == 1) {
            if (ImGui::Button(tr("Join Direct"), ImVec2(190.0f, kRowH))) model->np_join_direct_open = 1;
            return;
        }
        if (neon_cta("##np_automatch", am.label, ImVec2(190.0f, kRowH), am.enabled, false))
            automatch(model, am);
        ImCompat::ItemTooltip(tr(am.tooltip), true);
        if (am.queued) {
            char waiting[48];
            std::snprintf(waiting, sizeof waiting, tr("%d waiting"), am.pool);
            const float tw = ImGui::CalcTextSize(waiting).x;
            // Centres the count under the automatch button: the button is 190 wide, so its middle
            // lies 95 from the right edge. A text 60 wide starts 125 from that edge.
            ImGui::SetCursorScreenPos(ImVec2(p.x + w - 95.0f - tw * 0.5f, row + kRowH + 2.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
            ImGui::TextUnformatted(waiting);
            ImGui::PopStyleColor();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x, row));
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160.0f, kRowH)))
        ImGui::OpenPopup("##netplay_footer_menu");
    // BeginPopup returns false while the menu is closed, and EndPopup may be called only after it
    // returned true.
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f), false,
                      ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (ImGui::Selectable(tr("Host Lobby"))) host_lobby(model);
    if (ImGui::Selectable(tr("Network Settings"))) network_settings(model);
    if (ImGui::Selectable(tr("Refresh"))) refresh(model);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kRefreshTip));
    if (model->np_mode == 1) {
        if (ImGui::Selectable(tr("Join Direct"))) model->np_join_direct_open = 1;
    } else {
        // The disabled flag keeps the entry visible but not selectable, matching the greyed button
        // of the wide bar.
        if (ImGui::Selectable(am.label, false, am.enabled ? 0 : ImGuiSelectableFlags_Disabled))
            automatch(model, am);
        ImCompat::ItemTooltip(tr(am.tooltip), true);
    }
    // EndChild must be called whatever BeginChild returned, and before EndPopup, because the child
    // was opened inside the popup.
    ImGui::EndChild();
    ImGui::EndPopup();
}

// ---- the launch side ---------------------------------------------------------------------------

// Right face button, Start or Backspace while nothing takes input: the next footer button takes
// the keyboard focus.
bool focus_shortcut() {
    const ImGuiIO& io = ImGui::GetIO();
    // Backspace edits text and the cancel button closes popups, so the shortcut stays silent while
    // a field, an active item or an open popup may need the same input.
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    return ImCompat::PadPressed(ImGuiNavInput_Cancel) ||
           imgui_sdl2_pad_pressed(PLATFORM_GAMEPAD_BUTTON_START) || ImCompat::KeyPressed(ImGuiKey_Backspace);
}

// Works on the item submitted last, so it must be called right after the button that should get
// the focus, before anything else is drawn.
void take_focus() {
    ImGuiContext& g = *GImGui;
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    // Shows the focus frame even if the mouse was used last, and the next line stops a resting
    // pointer from highlighting another item until the mouse moves.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

void draw_launch_side(LauncherModel* model, ImVec2 p, float w, float row) {
    // The request is used up by the first button drawn: the side button if there is one, otherwise
    // PLAY. Clearing it there keeps PLAY from taking the focus back in the same frame.
    bool focus_next = focus_shortcut();
    const float x = p.x + w - kPlayW;
    // The comparison depends on the order of the view constants: NETPLAY is offered on the views
    // up to and including LAUNCHER_VIEW_CONTROLLER. During a game the button is present on each
    // view that reaches here.
    if (model->in_game || (model->netplay_on && model->view <= LAUNCHER_VIEW_CONTROLLER)) {
        // With w = 1000, PLAY starts at 790 and the side button at 790 - 170 - 12 = 608, which
        // leaves a gap of 12.
        ImGui::SetCursorScreenPos(ImVec2(x - kSideW - 12.0f, row));
        const bool quit = model->in_game;
        if (ImGui::Button(tr(quit ? "QUIT GAME" : "NETPLAY"), ImVec2(kSideW, kRowH))) {
            if (quit)
                model->action = LAUNCHER_ACTION_QUIT;
            else
                launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY_MODE);
        }
        if (focus_next) {
            take_focus();
            focus_next = false;
        }
    }
    if (model->view == LAUNCHER_VIEW_NETPLAY_MODE) return;

    // A blocking BIOS keeps the button enabled on purpose, because press_play answers that press
    // with the BIOS prompt instead of a launch.
    const bool enabled = launcher_model_can_launch(model) || launcher_model_bios_blocks_play(model);
    ImGui::SetCursorScreenPos(ImVec2(x, row));
    const bool pressed =
        neon_cta("##play", tr(model->in_game ? "RESUME" : "PLAY"), ImVec2(kPlayW, kRowH), enabled, true);
    // Applies to the item submitted last, so it has to follow neon_cta directly.
    ImGui::SetItemDefaultFocus();
    if (focus_next) take_focus();
    if (pressed) {
        press_play(model);
        return;
    }
    if (enabled) return;
    ImCompat::ItemTooltip(footer_play_disabled_reason(model), true);
    // ImGui reports a disabled item as not hovered unless this flag is passed, so the click on a
    // greyed PLAY is read from the hover and the mouse button.
    if (model->setup_offered && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        model->setup_open = 1;
}

}  // namespace

// Accepts a null model and missing callbacks: state, pool and seconds then read as 0, which gives
// a disabled button that is not queued.
FooterAutomatch footer_automatch(const LauncherModel* model) {
    FooterAutomatch am{};
    const VantrelLauncherCNetplayCallbacks* cb = model ? netplay_table(model) : nullptr;
    // The existence of the callback and its answer are kept apart, because a build without
    // automatch and a server without it get different tooltips.
    const bool slot = cb && cb->automatch_available;
    const bool available = slot && cb->automatch_available(cb->user_data);
    const int state = cb && cb->automatch_state ? cb->automatch_state(cb->user_data) : 0;
    am.pool = cb && cb->automatch_pool ? cb->automatch_pool(cb->user_data) : 0;
    const int secs = cb && cb->automatch_queued_secs ? cb->automatch_queued_secs(cb->user_data) : 0;
    am.queued = state == 1;
    const bool offer = state == 2 || state == 3;
    // Being queued does not disable the button, since a click is the way to leave the queue; a
    // pending offer (state 2 or 3) does.
    am.enabled = available && !offer;
    char raw[80];
    if (am.queued) {
        // Negative seconds count as 0. 125 seconds show as 2:05, and the two-digit field keeps 5
        // from showing as 2:5.
        const int clamped = secs < 0 ? 0 : secs;
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", tr("Queued"), clamped / 60, clamped % 60);
    } else {
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", tr("Automatch"));
    }
    emoji_display(raw, am.label, sizeof am.label);
    // The first matching reason wins, so missing support hides the queue texts. The literals are
    // untranslated; the draw code passes them through tr.
    if (!slot)
        am.tooltip = "This build has no automatch support yet";
    else if (!available)
        am.tooltip = "This lobby server does not offer automatch";
    else if (offer)
        am.tooltip = "Answer the match offer to continue";
    else if (am.queued && am.pool < 1)
        am.tooltip = "Nobody else is waiting yet - click to leave";
    else if (am.queued)
        am.tooltip = "Others are waiting in this queue - click to leave";
    else
        am.tooltip = "Queue for a match against anyone else waiting";
    return am;
}

const char* footer_play_disabled_reason(const LauncherModel* model) {
    // The formatted reasons share this buffer, so a returned text holds until the next call and
    // should be shown or copied before then.
    static char text[160];
    const char* bios_noun = model->bios_required_name;
    if (bios_noun && bios_noun[0] && launcher_model_bios_missing(model)) {
        std::snprintf(text, sizeof text, tr("Select the %s first"), bios_noun);
        return text;
    }
    // Reached when no BIOS name is declared or that BIOS is not missing, yet the one in use is
    // still not accepted.
    if (model->uses_bios && !model->bios_ok)
        return tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    const bool disc = lm_disc_media(model);
    // A size text of "--" counts as no usable media even when the ROM check passes.
    if (!launcher_model_rom_verified(model) || std::strcmp(model->rom_size_text, "--") == 0) {
        std::snprintf(text, sizeof text, tr("Select a valid %s first"), media_noun(model));
        return text;
    }
    if (disc && (model->disc_identity.verdict == 0 || model->disc_identity.verdict == 3)) {
        std::snprintf(text, sizeof text, tr("Select a verified %s first"), media_noun(model));
        return text;
    }
    if (model->job_running) return tr("Wait for the current setup job to finish");
    // Last resort when no test above explains the disabled button, so the tooltip is never empty.
    std::snprintf(text, sizeof text, tr("Select a valid %s first"), media_noun(model));
    return text;
}

void draw_footer(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec4 from = theme.border, to = theme.accent_text;
    // These are copies, so fading their alpha leaves the shared theme unchanged.
    from.w *= 0.2f;
    to.w *= 0.7f;
    const ImU32 left = ImGui::ColorConvertFloat4ToU32(from), right = ImGui::ColorConvertFloat4ToU32(to);
    // The corners run clockwise from the top left, so this order gives a fade from left to right
    // with no vertical change.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), left, right, right, left);
    const float row = p.y + 1.5f + 22.25f;

    if (model->view == LAUNCHER_VIEW_DASHBOARD) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, row + (kRowH - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox flips this local copy; the setting itself is changed through the request,
        // and the next frame reads it again.
        bool skip = model->settings.skip_launcher != 0;
        if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(model);
    } else if (model->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(model)) {
        // A 34 pixel button in the 46 pixel row leaves 6 above and 6 below.
        ImGui::SetCursorScreenPos(ImVec2(p.x, row + 6.0f));
        if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, 34.0f)))
            launcher_model_request_restore_defaults(model);
    }

    if (model->view == LAUNCHER_VIEW_LOBBY)
        draw_lobby_footer(model, theme, p, p.x, row, w);
    else if (model->view == LAUNCHER_VIEW_NETPLAY)
        draw_netplay_bar(model, theme, p, w, row);
    else
        draw_launch_side(model, p, w, row);
    // The bar's height, so the window's content ends below it.
    ImGui::SetCursorScreenPos(ImVec2(p.x, row + kRowH));
    // Moving the cursor alone does not extend the window's content; an item placed there does,
    // even an empty one.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
