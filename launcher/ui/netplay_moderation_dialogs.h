// Ignoring, blocking and reporting other players online: the right-click menu on a player's name,
// the Report Message dialog and the contents of the Ignored & Blocked dialog. The list itself is
// the process's moderation list, keyed by account id, so a renamed player stays ignored or
// blocked. draw_netplay_report_modal and draw_ignored_blocked_contents are declared with the other
// screens in launcher_imgui.h.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/ui/runtime_ui_imgui.h"

// One report reason: the code the lobby service takes and the label the player reads.
struct NpReportReason {
    const char* code;
    const char* label;
};
inline constexpr int kReasonCount = 7;
inline constexpr NpReportReason kReasons[kReasonCount] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// Call right after drawing a player's name: a right click on that name opens the player's menu
// (only while the page is online). `account_id` is empty for a player who is not signed in or
// whose id is not known here; such a player, like one whose id the moderation list cannot hold,
// cannot be ignored. `message_id` names the chat line the name belongs to, or is null or empty
// outside a chat.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id,
                    const char* display_name, const char* message_id);
