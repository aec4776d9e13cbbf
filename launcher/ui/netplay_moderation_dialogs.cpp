// The player menu, the Report Message dialog and the Ignored & Blocked dialog over the moderation
// list. Player names and labels come from other players: they are drawn as text, never used as
// format strings or widget labels, so "%" and "##" in a name show as they stand and every widget
// keeps an identity of our own.
#include "launcher/ui/netplay_moderation_dialogs.h"

#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"
#include "netplay/vantrel_moderation.h"

namespace {

// Lets the player ignore, block or report others, and undo the first two. The menu on a name
// changes the moderation list directly through the vantrel_moderation calls, but opens the two
// dialogs only by setting flags in the model. request_report fills the report fields, and the
// report dialog draws from them on each frame until it is sent or cancelled. A list level of 0
// means neither ignored nor blocked, and setting it is how an entry is taken back.
constexpr char kReportTitle[] = "Report Message";
// Serves both as the fixed width of the report popup and as the basis for the content width of the
// list dialog.
constexpr float kDialogWidth = 520.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool nonempty(const char* text) {
    return text && text[0];
}

// A player's name in display form (emoji as sprites), at most 95 bytes.
struct ShownName {
    char text[96];
    ShownName(const char* name, const char* fallback) {
        // A null or empty name shows the fallback, which must not be null itself.
        emoji_display(nonempty(name) ? name : fallback, text, sizeof text);
    }
};

// The identity of a menu: the name item's own id with the player and the line folded in, so two
// names drawn as plain text in one window (whose items share the id 0) open different menus.
ImGuiID menu_seed(const char* account_id, const char* name, const char* message_id) {
    ImGuiID seed = ImGui::GetItemID();
    // Each hash is the seed of the next, so the same name with another account or on another chat
    // line gets its own menu. Null parts are skipped.
    for (const char* part : {account_id, name, message_id})
        if (part) seed = ImHashData(part, std::strlen(part), seed);
    return seed;
}

// Takes over the message and starts with an empty note, no error and the first reason, so nothing
// from an earlier report is carried along. The dialog itself opens when draw_netplay_report_modal
// sees the flag.
void request_report(LauncherModel* model, const char* name, const char* message_id) {
    np_set_text(model->np_report_message_id, message_id);
    np_set_text(model->np_report_target, nonempty(name) ? name : tr("Player"));
    model->np_report_note[0] = '\0';
    model->np_report_error[0] = '\0';
    model->np_report_reason = 0;
    model->np_report_open = 1;
}

void menu_contents(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                   const char* message_id) {
    const ShownName shown(name, tr("Player"));
    np_text_coloured(theme.text_muted, shown.text);
    ImGui::Separator();
    // No id is a signed-out player, one whose id the lobby client refused (it passes on only ids
    // the list can hold), or a row that carries none (the room's seats): the text fits each.
    if (!vantrel_moderation_id_usable(account_id)) {
        np_text_coloured(theme.text_muted, tr("This player cannot be ignored here:"));
        np_text_coloured(theme.text_muted, tr("no account id that this list can keep came with their name."));
        return;
    }
    const int level = vantrel_moderation_level(account_id);
    const bool blocked = level == VANTREL_MODERATION_BLOCKED;
    // The tick shows for a blocked player too, as blocking includes ignoring, but the entry is
    // then disabled. Otherwise a click switches between level 0 and ignored.
    if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, !blocked))
        vantrel_moderation_set(account_id, name, level == 0 ? VANTREL_MODERATION_IGNORED : 0);
    ImCompat::ItemTooltip(blocked ? tr("Already blocked, which includes this")
                                  : tr("Hide their chat. They can still be in your lobby."));
    // Unblocking goes to level 0 and not back to the earlier level: a player who was ignored, then
    // blocked, then unblocked is no longer ignored.
    if (ImGui::MenuItem(tr("Block Player"), nullptr, blocked))
        vantrel_moderation_set(account_id, name, blocked ? 0 : VANTREL_MODERATION_BLOCKED);
    ImCompat::ItemTooltip(
        tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));

    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    // Needs a message to point at, so a name drawn without a message id gets no report entry.
    if (cb && cb->chat_report && nonempty(message_id)) {
        ImGui::Separator();
        if (ImGui::MenuItem(tr("Report Message..."))) request_report(model, name, message_id);
        ImCompat::ItemTooltip(
            tr("Send this line to the server's moderation queue. The server records what IT "
               "relayed, not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Moderation list..."))) model->np_moderation_open = 1;
}

// Expects the caller to have checked the table, its chat_report slot and the range of the reason;
// the report dialog does all three before it calls.
void send_report(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    const char* ids[1] = {model->np_report_message_id};
    const int failed =
        cb->chat_report(cb->user_data, ids, 1, kReasons[model->np_report_reason].code, model->np_report_note);
    // On failure the dialog stays open with the reason and the note kept, so the player can send
    // again.
    if (failed != 0) {
        np_set_text(model->np_report_error, tr("Could not send the report. Are you still connected?"));
        return;
    }
    // Cleared together with closing the popup, since a set flag would open the dialog again on the
    // next frame.
    model->np_report_open = 0;
    np_set_text(model->np_status, tr("Report sent to the moderation queue."));
    ImGui::CloseCurrentPopup();
}

}  // namespace

// Call this directly after drawing the name: both the menu's identity and the right-click test use
// the last item. Outside online play (np_mode 2) there is no menu.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id,
                    const char* display_name, const char* message_id) {
    if (!model || model->np_mode != 2) return;
    ImGui::PushID(static_cast<int>(menu_seed(account_id, display_name, message_id)));
    if (ImGui::BeginPopupContextItem("##player_menu")) {
        // Null ids and names become "" here, while message_id may stay null because menu_contents
        // tests it first.
        menu_contents(model, theme, account_id ? account_id : "", display_name ? display_name : "",
                      message_id);
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

// ---- Report Message ------------------------------------------------------------------------------

void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    if (!np_begin_modal(kReportTitle, model->np_report_open != 0, kDialogWidth)) return;
    // np_begin_modal keeps drawing a popup that is already open, so a flag cleared elsewhere has
    // to close it here.
    if (!model->np_report_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    np_text_coloured(theme.text_muted, tr("Reporting a message from"));
    ImGui::SameLine(0.0f, 5.0f);
    const ShownName target(model->np_report_target, "");
    ImGui::TextUnformatted(target.text);
    ImGui::Spacing();

    // The reason indexes kReasons both for the preview below and in send_report, so an index out
    // of range is set to 0 before either use.
    if (model->np_report_reason < 0 || model->np_report_reason >= kReasonCount) model->np_report_reason = 0;
    ImGui::AlignTextToFramePadding();
    np_text_coloured(theme.text_muted, tr("Reason"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo("##report_reason", tr(kReasons[model->np_report_reason].label))) {
        for (int i = 0; i < kReasonCount; i++) {
            // The row number keeps the entries apart even if two translated labels are the same.
            ImGui::PushID(i);
            const bool current = i == model->np_report_reason;
            if (ImGui::Selectable(tr(kReasons[i].label), current)) model->np_report_reason = i;
            if (current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::Spacing();
    np_text_coloured(theme.text_muted, tr("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460.0f);
    ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), model->np_report_note,
                             sizeof model->np_report_note);

    ImGui::Spacing();
    np_text_wrapped(
        theme.text_muted, 460.0f,
        tr("The server already has the message and records its own copy, along with a little of "
           "the conversation around it. Nothing is sent from here except the reason and your note."));
    if (model->np_report_error[0]) {
        ImGui::Spacing();
        np_text_coloured(theme.warn, model->np_report_error);
    }

    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        model->np_report_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    // Checked on every frame, as the table can become unavailable while the dialog is open.
    const bool can_send = cb && cb->chat_report && model->np_report_message_id[0];
    ImGui::BeginDisabled(!can_send);
    // Testing can_send again beside the button keeps send_report, which uses the table without a
    // check, from running without one.
    if (ImGui::Button(tr("Send Report"), ImVec2(150.0f, 0.0f)) && can_send) send_report(model);
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

// ---- Ignored & Blocked ---------------------------------------------------------------------------

void draw_ignored_blocked_contents(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    // The dialog sizes itself to its content: this holds it at its width.
    const float inner = kDialogWidth - 2.0f * ImGui::GetStyle().WindowPadding.x;
    ImGui::Dummy(ImVec2(inner, 0.0f));
    const int count = vantrel_moderation_count();
    if (count < 1) {
        ImGui::TextUnformatted(tr("Nobody is ignored or blocked."));
        np_text_coloured(theme.text_muted, tr("Right-click a player's name to add one."));
    } else {
        np_text_wrapped(
            theme.text_muted, inner,
            tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
        ImGui::Spacing();
        const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
        if (ImGui::BeginTable("##mod_list", 3, flags, ImVec2(inner, 0.0f))) {
            ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableHeadersRow();
            for (int i = 0; i < count; i++) {
                char account[40], label[64];
                int level = 0;
                // An entry that cannot be read is skipped and leaves no empty row.
                if (!vantrel_moderation_get(i, account, sizeof account, label, sizeof label, &level))
                    continue;
                // All the Remove buttons share one label, so the index gives each its own
                // identity.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                const ShownName shown(label, tr("(unknown)"));
                ImGui::TextUnformatted(shown.text);
                ImGui::TableSetColumnIndex(1);
                if (level == VANTREL_MODERATION_BLOCKED)
                    np_text_coloured(theme.warn, tr("Blocked"));
                else
                    np_text_coloured(theme.text_muted, tr("Ignored"));
                ImGui::TableSetColumnIndex(2);
                // The press is kept in a variable so that PopID runs before the loop can be left;
                // EndTable after the loop is reached either way.
                const bool removed = ImGui::Button(tr("Remove"), ImVec2(84.0f, 0.0f));
                ImGui::PopID();
                if (removed) {
                    vantrel_moderation_set(account, label, 0);
                    break;  // the list changed under the loop; the next frame shows it afresh
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) model->np_moderation_open = 0;
}
