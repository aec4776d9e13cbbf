// The automatch queue and the Match found dialog. Ruleset labels, opponent names and queue labels
// come from the lobby service: they are drawn as text under our own identities (buttons by index),
// never used as format strings or widget labels.
#include "launcher/ui/netplay_automatch.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"
#include "launcher/ui/netplay_widgets.h"

namespace {

constexpr char kQueueTitle[] = "Automatch";
// OpenPopup, np_begin_modal and close_now all get this same untranslated string, because Dear
// ImGui derives a popup's identity from it. A translated title in just one of them would name a
// different popup.
constexpr char kFoundTitle[] = "Match found";
constexpr float kWrap = 420.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool nonempty(const char* text) {
    return text && text[0];
}

// Closes the popup `title` of the current level at once, so it is not drawn this frame.
void close_now(const char* title) {
    // ImGui::CloseCurrentPopup works only between a popup's begin and end, so this goes through
    // the internal open-popup stack instead. GetID hashes the title with the current ID stack, so
    // the call has to come from the same window and ID level as the OpenPopup that opened it.
    ImGuiContext& g = *GImGui;
    const ImGuiID id = ImGui::GetID(title);
    for (int i = 0; i < g.OpenPopupStack.Size; i++) {
        if (g.OpenPopupStack[i].PopupId != id) continue;
        // Closing level i also closes every popup stacked above it; true gives focus back to the
        // window below. The stack has now changed, so the loop must not go on. A title that is not
        // open leaves everything as it was.
        ImGui::ClosePopupToLevel(i, true);
        return;
    }
}

void draw_queue_dialog(LauncherModel* model, const LauncherTheme& theme,
                       const VantrelLauncherCNetplayCallbacks* cb) {
    if (!np_begin_modal(kQueueTitle, model->np_automatch_open != 0, 0.0f)) return;
    // np_automatch_open can be cleared elsewhere while the popup is still on the stack. The popup
    // is then closed here, and EndPopup still has to pair with the begin that succeeded.
    if (!model->np_automatch_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    void* ud = cb->user_data;
    np_text_wrapped(
        theme.text, kWrap,
        tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to "
           "them by queueing here, so neither side can change them once a pair is found."));
    ImGui::Spacing();

    // The queue list is asked for afresh on every frame the dialog is drawn. A table without the
    // count slot is treated as having no queues and gets the same notice.
    const int count = cb->automatch_ruleset_count ? cb->automatch_ruleset_count(ud) : 0;
    if (count == 0) np_text_coloured(theme.warn, tr("This server has no automatch queues."));
    for (int i = 0; i < count && cb->automatch_ruleset_get; i++) {
        VantrelLauncherCNetplayAutomatchRuleset row{};
        // A row the table cannot deliver is skipped without ending the loop. The others keep their
        // own index, and with it their button identity.
        if (!cb->automatch_ruleset_get(ud, i, &row)) continue;
        // The text calls below read up to a NUL, so each field is terminated first, even if the
        // callback filled it to the last byte.
        row.id[sizeof row.id - 1] = '\0';
        row.label[sizeof row.label - 1] = '\0';
        row.caps_summary[sizeof row.caps_summary - 1] = '\0';
        row.game_version[sizeof row.game_version - 1] = '\0';
        // The identity comes from the index, so two queues with equal labels stay separate
        // buttons. "##ruleset_" is 10 characters and a non-negative int has at most 10 digits, so
        // with the NUL it fits in 24 bytes.
        char id[24];
        std::snprintf(id, sizeof id, "##ruleset_%d", i);
        // An empty label falls back to the id for display; what is queued is the id in either
        // case.
        if (np_verbatim_button(id, row.label[0] ? row.label : row.id, ImVec2(280.0f, 34.0f))) {
            // The dialog closes whether or not joining worked; a failure is left in np_status by
            // np_automatch_queue. EndPopup has to come before this early return to keep the begin
            // and end calls paired.
            np_automatch_queue(model, row.id);
            model->np_automatch_open = 0;
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
            return;
        }
        if (row.caps_summary[0]) np_text_wrapped(theme.text_muted, kWrap, row.caps_summary);
        if (row.game_version[0]) {
            char release[96];
            std::snprintf(release, sizeof release, tr("Release %s"), row.game_version);
            np_text_coloured(theme.text_muted, release);
        }
        ImGui::Spacing();
    }

    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        model->np_automatch_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_found_dialog(LauncherModel* model, const LauncherTheme& theme,
                       const VantrelLauncherCNetplayCallbacks* cb) {
    void* ud = cb->user_data;
    const int state = cb->automatch_state ? cb->automatch_state(ud) : 0;
    // Only states 2 and 3 show the dialog. Any other state closes it in the same frame and clears
    // the shown flag, so that the next offer can open it again.
    if (state != 2 && state != 3) {
        model->np_match_popup_shown = 0;
        close_now(kFoundTitle);
        return;
    }
    // OpenPopup runs once per offer. The flag stays set when the state moves between 2 and 3, so
    // the same dialog stays open and only its contents change.
    if (!model->np_match_popup_shown) {
        model->np_match_popup_shown = 1;
        ImGui::OpenPopup(kFoundTitle);
    }
    // The open request is false because the popup was already opened above, under the shown flag.
    if (!np_begin_modal(kFoundTitle, false, 0.0f)) return;

    // Zero initialisation makes every text field an empty string when the slot is absent, so the
    // terminations below and the later tests of row are valid without an opponent record. have_row
    // then selects the generic wording.
    VantrelLauncherCNetplayAutomatchFound row{};
    const bool have_row = cb->automatch_found_get && cb->automatch_found_get(ud, &row) != 0;
    row.opponent_name[sizeof row.opponent_name - 1] = '\0';
    row.opponent_handle[sizeof row.opponent_handle - 1] = '\0';
    row.opponent_country[sizeof row.opponent_country - 1] = '\0';
    row.label[sizeof row.label - 1] = '\0';
    if (have_row) {
        np_draw_country_flag(theme, row.opponent_country);
        char name[96];
        emoji_display(row.opponent_name[0] ? row.opponent_name : tr("Opponent"), name, sizeof name);
        ImGui::TextUnformatted(name);
        if (row.opponent_handle[0]) {
            ImGui::SameLine();
            char handle[96];
            std::snprintf(handle, sizeof handle, "@%s", row.opponent_handle);
            np_text_coloured(theme.text_muted, handle);
        }
        ImGui::Spacing();
        char line[128];
        if (row.label[0]) {
            std::snprintf(line, sizeof line, tr("Queue: %s"), row.label);
            np_text_coloured(theme.text_muted, line);
        }
        // A negative round trip means it was not measured: -1 gives the "unknown" line, 45 gives
        // "~45 ms". The fixed sentence goes through "%s", so a percent sign in a translation is
        // not taken as a format.
        if (row.round_trip_ms < 0)
            std::snprintf(line, sizeof line, "%s", tr("Estimated latency: unknown"));
        else
            std::snprintf(line, sizeof line, tr("Estimated latency: ~%d ms"), row.round_trip_ms);
        np_text_coloured(theme.text_muted, line);
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted(tr("An opponent is ready."));
        ImGui::Spacing();
    }

    if (state == 3) {
        const char* who = have_row && row.opponent_name[0] ? row.opponent_name : tr("the other player");
        char waiting[160];
        // The name is put into the sentence first and emoji_display then runs over the whole line,
        // so emoji in the name are handled as they are in the heading above.
        std::snprintf(waiting, sizeof waiting, tr("Waiting for %s to accept..."), who);
        char shown[160];
        emoji_display(waiting, shown, sizeof shown);
        np_text_coloured(theme.accent_text, shown);
        ImGui::Spacing();
        np_text_coloured(theme.text_muted,
                         tr("If they decline you go back to the front of the queue, not the back."));
    } else {
        if (have_row) {
            char countdown[48];
            std::snprintf(countdown, sizeof countdown, tr("Auto-declines in %ds"), row.seconds_left);
            // The comparison is strict: 6 seconds left is drawn in the normal colour, 5 and below
            // in the warning colour.
            np_text_coloured(row.seconds_left > NP_AUTOMATCH_WARN_SECONDS ? theme.text : theme.warn,
                             countdown);
            ImGui::Spacing();
        }
        // The button comes first in the condition so that it is drawn even when the table has no
        // accept slot; a click then does nothing. Neither answer closes the dialog here: it
        // follows automatch_state, which is read again on the next frame.
        if (ImGui::Button(tr("Accept"), ImVec2(140.0f, 34.0f)) && cb->automatch_accept)
            cb->automatch_accept(ud, 1);
        ImGui::SameLine();
        if (ImGui::Button(tr("Decline"), ImVec2(140.0f, 34.0f)) && cb->automatch_accept)
            cb->automatch_accept(ud, 0);
        np_text_coloured(theme.text_muted,
                         tr("Declining or letting this lapse puts you on a short queue cooldown."));
    }
    ImGui::EndPopup();
}

}  // namespace

// A null ruleset is sent as an empty string. The table's queue call returns 0 for success, which
// also wipes any earlier message from np_status. Without a table or a queue slot nothing happens
// and the status stays as it was.
void np_automatch_queue(LauncherModel* model, const char* ruleset) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->automatch_queue) return;
    if (cb->automatch_queue(cb->user_data, ruleset ? ruleset : "") == 0) {
        model->np_status[0] = '\0';
        return;
    }
    // The service's own error text is preferred, with the fixed sentence used when it is null or
    // empty. It is copied as plain text and bounded by the size of np_status.
    const char* error = cb->automatch_error ? cb->automatch_error(cb->user_data) : nullptr;
    const char* text = nonempty(error) ? error : tr("Could not join the automatch queue.");
    utf8_copy(model->np_status, sizeof model->np_status, text);
}

// Both dialogs must be run every frame, even while hidden: draw_found_dialog resets its shown flag
// and closes its popup only when it is called with a state that has no offer.
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme& theme) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    draw_queue_dialog(model, theme, cb);
    draw_found_dialog(model, theme, cb);
}
