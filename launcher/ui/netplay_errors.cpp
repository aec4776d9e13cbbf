// Error codes, the block-list push and the match launch of the netplay pages. A code that the
// table below does not know is the lobby service's own text: it is shown with control characters
// removed and cut on a character boundary, never used as a format.
#include "launcher/ui/netplay_errors.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "launcher/launcher_jobs.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_moderation.h"
#include "platform/platform_diag.h"

namespace {

// Size of both the freshly built list and the remembered one. np_push_blocks copies the whole
// array with memcpy, so the two buffers must stay equally large.
constexpr size_t kBlockListBytes = 10496;

// Memory of the block push: whether the last call found a connection, and the list last sent.
// s_last counts only while s_was_connected is set, so a lost connection need not clear it.
uint8_t s_was_connected = 0;
char s_last[kBlockListBytes] = "";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    utf8_copy(field, N, text);
}

// `text` without control characters (below 0x20 and 0x7F), at most `limit` bytes whole characters.
std::string printable(const char* text, size_t limit) {
    // Control characters are dropped before the cut, so the limit counts only bytes that are kept.
    // The cut may end up to three bytes short of the limit rather than split a UTF-8 character.
    std::string out;
    for (const char* p = text; *p; p++) {
        // Compared as a signed char, the bytes of multi-byte characters would be negative, fall
        // below 0x20 and be dropped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) out += *p;
    }
    out.resize(utf8_prefix_fit(out.data(), out.size(), limit));
    return out;
}

// One row of a code table. The text is the English key and is passed to tr only when a row is
// used, so the tables can be constexpr.
struct CodeText {
    const char* code;
    const char* text;
};

// Rows before the relay codes.
constexpr CodeText kBeforeRelay[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need at least two players in the lobby before starting."},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
};

constexpr char kPeerGone[] = "Another player stopped responding. Rejoin to retry.";
constexpr char kOutOfSync[] =
    "The players' games went out of sync, so the match was stopped. Rejoin to play again.";

// Rows after them. Every reason a match ends with (netplay/snes_netplay_end_reason.h) has one.
constexpr CodeText kAfterRelay[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or update the lobby server."},
    {SNES_NETPLAY_END_CONNECT_TIMEOUT_ICE,
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN,
     "LAN connection timed out. Check the address, firewall, and that every player is still in the lobby."},
    {SNES_NETPLAY_END_CONNECT_TIMEOUT,
     "The connection to another player timed out. Allow the game through your firewall, then rejoin and "
     "retry."},
    {SNES_NETPLAY_END_ICE_FAILED,
     "Online connection failed: no network path to another player was found. Allow the game through "
     "your firewall, then rejoin and retry."},
    {SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT,
     "Another player could not connect to the match, so it was ended. Rejoin to retry."},
    {SNES_NETPLAY_END_PEER_DISCONNECTED, kPeerGone},
    {SNES_NETPLAY_END_PEER_DISCONNECT, kPeerGone},
    {SNES_NETPLAY_END_PEER_REFUSED_LAUNCH, "Another player could not start this match. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {SNES_NETPLAY_END_START_FAILED,
     "Netplay could not start. See the message on the terminal the game was started from (its standard "
     "error), then retry."},
    {VNET_END_BOOT_DIGEST_MISMATCH,
     "The players are running different revisions of the ROM. Everyone must use the same ROM file, then "
     "rejoin."},
    {VNET_END_MOD_SET_MISMATCH,
     "A player's mods differ from the host's. Open Mods to match the host's set, then rejoin."},
    {VNET_END_MOD_SET_NOT_AGREED,
     "A player could not run the host's mods, so the match could not start. Open Mods to match the host's "
     "set, then rejoin."},
    {VNET_END_STATE_DIVERGED, kOutOfSync},
    {VNET_END_TIP_LOST, kOutOfSync},
    {SNES_NETPLAY_END_LOAD_TIMEOUT,
     "A player did not finish loading the saved state in time, so the match was ended. Rejoin to retry."},
    {SNES_NETPLAY_END_REFUSED,
     "The players' games could not stay in step, so the match was ended. Rejoin to retry."},
    {SNES_NETPLAY_END_ESCAPE, "The match ended: a player left it. Rejoin to play again."},
    {SNES_NETPLAY_END_WINDOW_CLOSED, "The match ended: a player closed the game. Rejoin to play again."},
    {SNES_NETPLAY_END_PEER_LEFT, "The match ended: a player left it. Rejoin to play again."},
    {SNES_NETPLAY_END_QUIESCED, "The match has ended. Rejoin to play again."},
    {SNES_NETPLAY_END_UNSUPPORTED_VARIANT,
     "The host chose a connection type this build cannot run. Update the game, or ask the host to change "
     "it."},
    {SNES_NETPLAY_END_MODS_UNSUPPORTED,
     "This lobby uses mods and this build cannot run mods. Use a build with mod support, or join another "
     "lobby."},
    {SNES_NETPLAY_END_HOST_SPECTATES_UNSUPPORTED,
     "The host is watching as a spectator, which this game cannot do. The host must take a seat and press "
     "Play again."},
    {SNES_NETPLAY_END_NOT_IN_SEAT_TABLE,
     "The match started without a seat for you. Leave and rejoin the lobby, then have the host press Play "
     "again."},
    {SNES_NETPLAY_END_LAN_REJOIN_FAILED,
     "Could not reconnect to the host after the match. Join the LAN room again."},
    {SNES_NETPLAY_END_LAN_REJOIN_TIMEOUT,
     "The host did not take you back after the match. Join the LAN room again."},
    {SNES_NETPLAY_END_LAN_REJOIN_REFUSED,
     "The host would not take you back after the match (your seat may be taken). Join the LAN room again."},
    {SNES_NETPLAY_END_LAN_TWO_SEATS_ONLY,
     "LAN and Direct IP rooms hold two players, so this room has two seats. Host online for more players."},
    {SNES_NETPLAY_END_LAN_HOST_UNRESOLVED,
     "Could not find a host by that name. Check the name, or enter the host's IPv4 address."},
    {SNES_NETPLAY_END_LAN_NOT_AN_ADDRESS,
     "That is not an address. Enter an IPv4 address like 192.168.1.20, or the host's name."},
    {SNES_NETPLAY_END_UNKNOWN_REASON,
     "The match ended for a reason this version of the game does not know (a player may have a newer "
     "one). Update the game, then rejoin."},
    {"disc_mismatch",
     "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod "
     "off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods",
     "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// Codes said with the words the host gives them (last_error_detail): the head before the words.
// Without words each is said by its row above.
constexpr CodeText kSaidWithDetail[] = {
    {SNES_NETPLAY_END_START_FAILED, "Netplay could not start: "},
    {SNES_NETPLAY_END_LAN_HOST_UNRESOLVED, "Could not find the host "},
};

// Exact, case-sensitive comparison from the top, so the first of two equal codes wins. Null means
// the code is not in this table, and status_for then tries its next source.
const char* find_text(const CodeText* rows, size_t count, const char* code) {
    for (size_t i = 0; i < count; i++)
        if (std::strcmp(rows[i].code, code) == 0) return rows[i].text;
    return nullptr;
}

// The sentence of np_status for `code`; empty when the code set dialog state instead.
std::string status_for(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb, const char* code) {
    // The sources are tried in a fixed order: codes that open a dialog, the rows before the relay
    // codes, sentences with the host's detail, relay texts, the rows after them, the cooldown, and
    // last the raw code. A code known to two sources gets the text of the earlier one, so moving a
    // step can change what players read.
    void* ud = cb->user_data;
    // The refused name is removed from the settings and the name dialog is reopened with the
    // reason beside it. The empty return tells np_ingest_last_error to leave np_status alone, as
    // the dialog carries the message.
    if (std::strcmp(code, "name_rejected") == 0) {
        set_text(model->np_name_error, tr("That name can't be used. Please pick another one."));
        model->settings.netplay_name[0] = '\0';
        model->np_name_dialog_open = 1;
        model->np_name_prompted = 1;
        return "";
    }
    // Unlike a refused player name, the lobby name itself is not cleared here; only the error is
    // set and the host dialog reopened.
    if (std::strcmp(code, "lobby_name_rejected") == 0) {
        set_text(model->np_host_name_error, tr("That lobby name can't be used. Please rename the lobby."));
        model->np_host_dialog_open = 1;
        return "";
    }
    if (const char* text = find_text(kBeforeRelay, std::size(kBeforeRelay), code)) return tr(text);
    // These say what failed where the host knows it: the address and the system's words ("cannot
    // bind 0.0.0.0:7777: Address already in use", "nothing.invalid: Name or service not known").
    const char* detail = cb->last_error_detail ? cb->last_error_detail(ud) : nullptr;
    // The detail is used only for codes listed in kSaidWithDetail and only when it is not empty.
    // Otherwise the code goes on to its complete sentence in kAfterRelay.
    const char* said_with = find_text(kSaidWithDetail, std::size(kSaidWithDetail), code);
    if (said_with && detail && detail[0]) {
        const std::string head = tr(said_with);
        // Two bytes are reserved, for the closing full stop and the NUL. If np_status held 256
        // bytes, the 25-byte head "Netplay could not start: " would leave 254 - 25 = 229 for the
        // detail, and 25 + 229 + 1 + NUL is exactly 256. The comparison comes first because the
        // subtraction is unsigned and would wrap for a head longer than the field.
        const size_t room =
            sizeof model->np_status - 2 > head.size() ? sizeof model->np_status - 2 - head.size() : 0;
        return head + printable(detail, room) + ".";
    }
    // The relay lookup also gets whether the relay goes through ICE. A table without that slot
    // counts as not using it.
    const int via_ice = cb->relay_via_ice_get && cb->relay_via_ice_get(ud) != 0;
    if (const char* text = launcher_model_relay_error_text(code, via_ice)) return tr(text);
    if (const char* text = find_text(kAfterRelay, std::size(kAfterRelay), code)) return tr(text);
    // The cooldown's reason comes from automatch_error and not from the code. It is filtered like
    // other service text, and the fallback is chosen after filtering, so a reason made only of
    // control characters also ends in "Cooldown For Declining".
    if (std::strcmp(code, "cooldown") == 0) {
        const char* why = cb->automatch_error ? cb->automatch_error(ud) : nullptr;
        const std::string shown = why && why[0] ? printable(why, sizeof model->np_status) : "";
        return std::string(tr("Matchmaking: ")) + (shown.empty() ? tr("Cooldown For Declining") : shown);
    }
    // An unknown code is shown as filtered text behind a fixed prefix. The byte limit applies to
    // the code alone, not to the prefix.
    return std::string(tr("Lobby error: ")) + printable(code, NP_LOBBY_ERROR_TEXT_BYTES);
}

// The word used for the game copy in messages; a null or empty noun in the model becomes "ROM".
const char* media_noun(const LauncherModel* model) {
    return model->media_noun && model->media_noun[0] ? model->media_noun : "ROM";
}

}  // namespace

// The code and its detail are read through the table's pointers, so the whole sentence is built as
// a separate string before clear_last_error runs. Clearing first could change the text being read.
void np_ingest_last_error(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* table) {
    if (!model || !table || !table->last_error) return;
    const char* code = table->last_error(table->user_data);
    if (!code || !code[0]) return;
    const std::string status = status_for(model, table, code);
    // An empty sentence means dialog state was set instead, and the current status stays. The code
    // is still cleared below, or the next call would handle it again and reopen the dialog.
    if (!status.empty()) set_text(model->np_status, status.c_str());
    if (table->clear_last_error) table->clear_last_error(table->user_data);
}

// After this the next np_push_blocks with a live connection sends the list even if it has not
// changed, since the comparison is skipped while s_was_connected is 0.
void np_push_blocks_reset(void) {
    s_was_connected = 0;
    s_last[0] = '\0';
}

// Meant to be called repeatedly: it rebuilds the list each time but calls set_blocks only on the
// first call with a connection or after the text changed. An empty list is pushed too, which is
// how removing the last block reaches the service.
void np_push_blocks(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->set_blocks) return;
    // Static to keep over 10 KB off the stack. The buffer is shared between calls, so the function
    // must not run on two threads at once.
    static char text[kBlockListBytes];
    text[0] = '\0';
    vantrel_moderation_blocked_list(text, sizeof text);
    // Going offline forgets the connection, so the same list is sent again after a reconnect. A
    // table without a connected slot counts as offline and never gets a push.
    if (!cb->connected || cb->connected(cb->user_data) == 0) {
        s_was_connected = 0;
        return;
    }
    if (s_was_connected && std::strcmp(text, s_last) == 0) return;
    s_was_connected = 1;
    // Copies the full array, terminator included, so that the strcmp of the next call has a
    // complete string. It is stored before set_blocks runs, and that call's outcome is not looked
    // at: an unchanged list is not sent twice on one connection.
    std::memcpy(s_last, text, sizeof s_last);
    cb->set_blocks(cb->user_data, text);
}

// Checks come before any change to the launch settings: pending, filled and valid, a launchable
// game copy, then the mods. Only when all have passed is the launch stored, reported as taken and
// turned into the play action.
void np_try_launch(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->fill_launch) return;
    void* ud = cb->user_data;
    if (!cb->launch_pending || cb->launch_pending(ud) == 0) return;
    VantrelLauncherCNetplayLaunch launch{};
    // A launch that cannot be filled or is not valid yet leaves the pending mark alone, so a later
    // call can try again.
    if (cb->fill_launch(ud, &launch) == 0 || launch.valid == 0) return;
    // The local gate is checked again at this point because the selection may have changed since
    // np_pump last reported it. Clearing the pending launch makes this refusal final, so the
    // status and the diagnostic line are not repeated on the next call.
    if (!launcher_model_can_launch(model)) {
        platform_diag("netplay", "netplay: launch refused: no verified %s selected", media_noun(model));
        char status[sizeof model->np_status];
        std::snprintf(status, sizeof status, tr("Cannot start: select your %s first."), media_noun(model));
        set_text(model->np_status, status);
        if (cb->clear_launch_pending) cb->clear_launch_pending(ud);
        return;
    }
    // A provider is optional, and so is its prepare slot; without either the match starts
    // directly. The slot gets the selected ROM's path and returns 0 on failure.
    const VantrelLauncherCModProvider* mods = model->mod_provider;
    if (mods && mods->prepare_for_match &&
        mods->prepare_for_match(mods->user_data, launcher_model_rom_path(model)) == 0) {
        const char* why = mods->error ? mods->error(mods->user_data) : nullptr;
        // The reason is stored in mod_error first, and the status is built from that stored copy,
        // so both show the same text, cut to the same length.
        set_text(model->mod_error, why && why[0] ? why : tr(kLauncherModFailed));
        const std::string status = std::string(tr("Cannot start: ")) + model->mod_error;
        set_text(model->np_status, status.c_str());
        return;
    }
    // Stored by value before the table is told, so the settings keep their own copy once
    // take_launch or clear_launch_pending has dropped the pending one. Only one of the two is
    // called: take_launch reports a handover, and clearing is the fallback for a table without it.
    model->settings.netplay_launch = launch;
    if (cb->take_launch)
        cb->take_launch(ud);
    else if (cb->clear_launch_pending)
        cb->clear_launch_pending(ud);
    // Set last, so the play action is never requested with the old launch data still in the
    // settings.
    model->action = LAUNCHER_ACTION_PLAY;
}

void np_pump(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    // The gate is recomputed on each call, so selecting or losing a game copy reaches the table
    // with the next pump. Both slots are optional and independent: a table without the gate slot
    // is still pumped.
    if (cb->local_launch_gate_set) cb->local_launch_gate_set(cb->user_data, launcher_model_can_launch(model));
    if (cb->pump) cb->pump(cb->user_data);
}
