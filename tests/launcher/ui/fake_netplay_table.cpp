/*
 * Fills a table of netplay callbacks with functions that log each call and answer from queues
 * scripted per slot name. A test calls `on` or `on_text`, which looks the name up in `kSlots`,
 * stores the answers and writes the function pointer into the table. The function finds the fake
 * through its user data and takes its answer with `number`, `number_or`, `text` or `buffer_text`.
 * Slots that hand out rows read the fake's public vectors instead and use the queue only for the
 * log or for overriding a count. `calls` and `args` read the log back afterwards.
 */
#include "fake_netplay_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

FakeNetplayTable& of(void* user) {
    return *static_cast<FakeNetplayTable*>(user);
}

// One function per slot name: a C callback carries no slot identity of its own, so the name is
// baked in as a template argument.
template <const char* Name>
int int_fn(void* u) {
    return of(u).number(Name);
}
template <const char* Name>
void void_fn(void* u) {
    // The answer is thrown away; the call is made for its log entry.
    of(u).number(Name);
}
template <const char* Name>
int int_text_fn(void* u, const char* text) {
    // A null text is logged as "(null)", so a test can tell it from an empty string.
    const std::string arg = text ? text : "(null)";
    return of(u).number(Name, &arg);
}
template <const char* Name>
void void_text_fn(void* u, const char* text) {
    const std::string arg = text ? text : "(null)";
    of(u).number(Name, &arg);
}
template <const char* Name>
int int_int_fn(void* u, int value) {
    const std::string arg = std::to_string(value);
    return of(u).number(Name, &arg);
}
template <const char* Name>
const char* text_fn(void* u) {
    // The pointer belongs to the fake and is replaced by the slot's next text, see `text`.
    return of(u).text(Name);
}

// A string literal cannot be a template argument, but an array with static storage can, hence
// these constants. Each text must be spelled exactly like the slot's row in `kSlots`, because `on`
// files the answers under that name and the function asks for them by this one. A mismatch would
// show up only as an answer of 0 and a log entry under another name.
constexpr char kPump[] = "pump", kClearLastError[] = "clear_last_error", kSetPlayerName[] = "set_player_name",
               kConnect[] = "connect", kConnected[] = "connected", kRequestList[] = "request_list",
               kInLobby[] = "in_lobby", kLaunchPending[] = "launch_pending",
               kClearLaunchPending[] = "clear_launch_pending", kFillLaunch[] = "fill_launch",
               kLastError[] = "last_error", kLastErrorDetail[] = "last_error_detail",
               kSetBlocks[] = "set_blocks", kNameRejected[] = "name_rejected",
               kAccountAvailable[] = "account_available", kAccountLoginBegin[] = "account_login_begin",
               kAccountState[] = "account_state", kAccountHandle[] = "account_handle",
               kAccountUsername[] = "account_username", kAccountError[] = "account_error",
               kAccountSignOut[] = "account_sign_out", kAccountSetHandle[] = "account_set_handle",
               kAutomatchError[] = "automatch_error", kRelayViaIceGet[] = "relay_via_ice_get",
               kPlayerName[] = "player_name", kDefaultUrl[] = "default_url", kSetUrl[] = "set_url",
               kListScopeSet[] = "list_scope_set", kCreateMaxSlots[] = "create_max_slots",
               kChatReport[] = "chat_report", kAutomatchRulesetCount[] = "automatch_ruleset_count",
               kAutomatchRulesetGet[] = "automatch_ruleset_get", kAutomatchQueue[] = "automatch_queue",
               kAutomatchState[] = "automatch_state", kAutomatchFoundGet[] = "automatch_found_get",
               kAutomatchAccept[] = "automatch_accept", kLobbyKindAvailable[] = "lobby_kind_available",
               kLobbyKindGet[] = "lobby_kind_get", kLobbyKindSet[] = "lobby_kind_set",
               kCreateDefaultRollback[] = "create_default_rollback",
               kAllowSpectatorsGet[] = "allow_spectators_get", kAllowSpectatorsSet[] = "allow_spectators_set",
               kRollbackSet[] = "rollback_set", kInputPredictionSet[] = "input_prediction_set",
               kInputDelaySet[] = "input_delay_set", kCreate[] = "create";

int fill_launch_fn(void* u, VantrelLauncherCNetplayLaunch* out) {
    const int answer = of(u).number(kFillLaunch);
    // The launch record is copied only with a nonzero answer; otherwise the caller's record keeps
    // what it had.
    if (answer && out) *out = of(u).launch;
    return answer;
}

constexpr char kIsHost[] = "is_host", kLobbyMaxSlots[] = "lobby_max_slots",
               kLobbyAllowSpectators[] = "lobby_allow_spectators",
               kLobbyMaxSpectators[] = "lobby_max_spectators", kSpectatorSlot[] = "spectator_slot",
               kInputDelayGet[] = "input_delay_get", kInputPredictionGet[] = "input_prediction_get",
               kRollbackGet[] = "rollback_get", kForceInputRelayGet[] = "force_input_relay_get",
               kForceTurnGet[] = "force_turn_get", kSessionVariantCount[] = "session_variant_count",
               kSessionVariantGet[] = "session_variant_get", kSessionVariantSet[] = "session_variant_set",
               kLobbyModsMissing[] = "lobby_mods_missing", kLobbyModsDownload[] = "lobby_mods_download",
               kLobbyModsCanDownload[] = "lobby_mods_can_download",
               kLobbyModsDownloadOne[] = "lobby_mods_download_one",
               kLobbyModsProgressOne[] = "lobby_mods_progress_one", kModXferProgress[] = "mod_xfer_progress",
               kModXferCancel[] = "mod_xfer_cancel", kModXferFailed[] = "mod_xfer_failed",
               kPushMatchCaps[] = "push_match_caps", kExternalIp[] = "external_ip",
               kRelayStatus[] = "relay_status", kMultitapAnalogGet[] = "multitap_analog_get",
               kMultitapAnalogSet[] = "multitap_analog_set";

// The count follows `members` unless the test scripted numbers for the slot, so `on` with an empty
// list is enough to install it. Scripting a number makes the count disagree with the rows on
// purpose.
int member_count_fn(void* u) {
    FakeNetplayTable& t = of(u);
    return t.number_or("member_count", static_cast<int>(t.members.size()));
}
int member_get_fn(void* u, int index, VantrelLauncherCNetplayMember* out) {
    FakeNetplayTable& t = of(u);
    const std::string arg = std::to_string(index);
    // Called for the log only; the answer comes from the row checks below, whatever numbers were
    // scripted.
    t.number_or("member_get", 1, &arg);
    if (index < 0 || index >= static_cast<int>(t.members.size())) return 0;
    // A refused index stays part of `member_count` but cannot be read, which gives the caller a
    // gap in the list.
    for (int refused : t.refused_members)
        if (refused == index) return 0;
    *out = t.members[static_cast<size_t>(index)];
    return 1;
}
int lobby_mods_count_fn(void* u) {
    FakeNetplayTable& t = of(u);
    return t.number_or("lobby_mods_count", static_cast<int>(t.lobby_mods.size()));
}
int lobby_mods_get_fn(void* u, int index, VantrelLauncherCNetplayLobbyMod* out) {
    FakeNetplayTable& t = of(u);
    const std::string arg = std::to_string(index);
    // For the log only, as in `member_get_fn`; the index alone decides the answer.
    t.number_or("lobby_mods_get", 1, &arg);
    if (index < 0 || index >= static_cast<int>(t.lobby_mods.size())) return 0;
    *out = t.lobby_mods[static_cast<size_t>(index)];
    return 1;
}
const char* session_variant_label_fn(void* u, int index, int* id) {
    FakeNetplayTable& t = of(u);
    const std::string arg = std::to_string(index);
    t.number_or("session_variant_label", 0, &arg);
    if (index < 0 || index >= static_cast<int>(t.variants.size())) return nullptr;
    const auto& [variant_id, label] = t.variants[static_cast<size_t>(index)];
    // The id is written before the label is looked at, so a variant without a label still delivers
    // its id together with a null text. An index out of range leaves `id` alone.
    if (id) *id = variant_id;
    return label ? label->c_str() : nullptr;
}
// Serves slots that write a text into the caller's buffer. The text comes from `on_text` and by
// default also decides the answer: 1 with a text, 0 without. Numbers scripted through `on` replace
// that answer but not the text, so a test can have a filled buffer with an answer of 0.
template <const char* Name>
int buffer_fn(void* u, char* buffer, int capacity) {
    FakeNetplayTable& t = of(u);
    // `buffer_text` does not log; the entry is made by `number_or` at the end, so one call gives
    // one entry.
    const FakeNetplayTable::Text text = t.buffer_text(Name);
    if (text && buffer && capacity > 0) {
        // One byte is kept for the terminator: with a capacity of 4, "hello" is written as "hel".
        // The capacity check above keeps the subtraction from going below zero.
        const size_t n = std::min(text->size(), static_cast<size_t>(capacity - 1));
        std::memcpy(buffer, text->data(), n);
        buffer[n] = '\0';
    }
    return t.number_or(Name, text ? 1 : 0);
}

constexpr char kConnecting[] = "connecting", kRelayViaIceSet[] = "relay_via_ice_set",
               kRelayHostSet[] = "relay_host_set", kServerChatSend[] = "server_chat_send";

// Common body of the indexed getters. The scripted number is ignored, so only the index and `out`
// decide between 1 and 0; the call is logged even when it is refused.
template <typename Row>
int row_get(void* u, const char* name, const std::vector<Row>& rows, int index, Row* out) {
    const std::string arg = std::to_string(index);
    of(u).number(name, &arg);
    if (!out || index < 0 || static_cast<size_t>(index) >= rows.size()) return 0;
    *out = rows[static_cast<size_t>(index)];
    return 1;
}
// Unlike `member_count_fn`, this reports the size of the vector even if numbers were scripted for
// the slot.
template <typename Row>
int row_count(void* u, const char* name, const std::vector<Row>& rows) {
    of(u).number(name);
    return static_cast<int>(rows.size());
}

int list_count_fn(void* u) {
    return row_count(u, "list_count", of(u).rooms);
}
int list_get_fn(void* u, int index, VantrelLauncherCNetplayRoomRow* out) {
    return row_get(u, "list_get", of(u).rooms, index, out);
}
int online_count_fn(void* u) {
    return row_count(u, "online_count", of(u).online);
}
int online_get_fn(void* u, int index, VantrelLauncherCNetplayOnlinePlayer* out) {
    return row_get(u, "online_get", of(u).online, index, out);
}
int server_chat_count_fn(void* u) {
    return row_count(u, "server_chat_count", of(u).server_chat);
}
int server_chat_get_fn(void* u, int index, VantrelLauncherCNetplayChatLine* out) {
    return row_get(u, "server_chat_get", of(u).server_chat, index, out);
}
int local_address_get_fn(void* u, int index, VantrelLauncherCNetplayLocalAddress* out) {
    return row_get(u, "local_address_get", of(u).addresses, index, out);
}
int local_ip_fn(void* u, char* buffer, int capacity) {
    const int answer = of(u).number("local_ip");
    // The address is written whatever the answer is, so a test can combine a filled buffer with an
    // answer of 0.
    if (buffer && capacity > 0) {
        std::strncpy(buffer, of(u).local_ip.c_str(), static_cast<size_t>(capacity) - 1);
        // strncpy leaves no terminator when the text fills the space, so the last byte is set by
        // hand.
        buffer[capacity - 1] = '\0';
    }
    return answer;
}
int join_fn(void* u, const char* room_id, const char* password, const char* bind) {
    // Joins the three texts with '|' into one log argument: room "r1", no password and an empty
    // bind give "r1|(null)|".
    const std::string arg = std::string(room_id ? room_id : "(null)") + "|" +
                            (password ? password : "(null)") + "|" + (bind ? bind : "(null)");
    return of(u).number("join", &arg);
}

// "chat_report:<ids joined by ','>|<count>|<reason>|<note>".
int chat_report_fn(void* u, const char* const* ids, int count, const char* reason, const char* note) {
    std::string arg;
    // A null `ids` gives an empty list while the count is still logged as passed, so the two can
    // be compared. Ids "a" and "b" with count 2, reason "spam" and no note are logged as
    // "a,b|2|spam|(null)".
    for (int i = 0; ids && i < count; i++) arg += std::string(i ? "," : "") + (ids[i] ? ids[i] : "(null)");
    arg.append("|").append(std::to_string(count)).append("|").append(reason ? reason : "(null)");
    arg.append("|").append(note ? note : "(null)");
    return of(u).number(kChatReport, &arg);
}

int ruleset_get_fn(void* u, int index, VantrelLauncherCNetplayAutomatchRuleset* out) {
    return row_get(u, kAutomatchRulesetGet, of(u).rulesets, index, out);
}
int found_get_fn(void* u, VantrelLauncherCNetplayAutomatchFound* out) {
    // Same pattern as `fill_launch_fn`: the answer is taken once and the record copied only if it
    // is nonzero.
    const int answer = of(u).number(kAutomatchFoundGet);
    if (answer && out) *out = of(u).found;
    return answer;
}

// "create:<name>|<bind>|<password>|<lan>|<seats>"; the bind buffer is given `created_bind` when
// that is set and the call answers 0.
int create_fn(void* u, const char* name, char* bind, const char* password, const void*, int lan, int seats) {
    FakeNetplayTable& fake = of(u);
    // Built before `bind` can be overwritten below, so the log holds the address the caller passed
    // in and not the one it gets back. The untyped pointer argument is not logged.
    const std::string arg = std::string(name ? name : "(null)") + "|" + (bind ? bind : "(null)") + "|" +
                            (password ? password : "(null)") + "|" + std::to_string(lan) + "|" +
                            std::to_string(seats);
    const int answer = fake.number(kCreate, &arg);
    // An unscripted `create` answers 0, so the address is handed back then too. At most 64 bytes
    // are written, terminator included, and the caller's buffer must have room for that.
    if (answer == 0 && bind && !fake.created_bind.empty())
        std::snprintf(bind, 64, "%s", fake.created_bind.c_str());
    return answer;
}

// The room's seat operations, chat and start slots of the lobby page.
template <const char* Name>
int int_int_int_fn(void* u, int a, int b) {
    // Two numbers become one argument, so moving 2 to 3 is found in `args` as "2,3".
    const std::string arg = std::to_string(a) + "," + std::to_string(b);
    return of(u).number(Name, &arg);
}
template <const char* Name>
void void_int_fn(void* u, int value) {
    const std::string arg = std::to_string(value);
    of(u).number(Name, &arg);
}
// These follow the same rule as the constants above: the text has to equal the slot's name in the
// table.
constexpr char kLeave[] = "leave", kMoveMember[] = "move_member", kKickMember[] = "kick_member",
               kSetReady[] = "set_ready", kRequestStart[] = "request_start",
               kSeatMoveSelf[] = "seat_move_self", kSeatSwapRequest[] = "seat_swap_request",
               kSeatSwapIncoming[] = "seat_swap_incoming", kSeatSwapRespond[] = "seat_swap_respond",
               kSeatSwapOutgoing[] = "seat_swap_outgoing", kSeatSwapClear[] = "seat_swap_clear",
               kMemcardShareSet[] = "memcard_share_set", kMemcardShareGet[] = "memcard_share_get",
               kMemcardShareLocalSet[] = "memcard_share_local_set", kChatSend[] = "chat_send",
               kChatCount[] = "chat_count", kChatGet[] = "chat_get",
               kHostSpectateSupported[] = "host_spectate_supported",
               kLocalLaunchGateSet[] = "local_launch_gate_set", kTakeLaunch[] = "take_launch";

int chat_count_fn(void* u) {
    of(u).number(kChatCount);
    // The size of `chat` is the answer, whatever was scripted for the slot.
    return static_cast<int>(of(u).chat.size());
}
int chat_get_fn(void* u, int index, VantrelLauncherCNetplayChatLine* out) {
    const std::string arg = std::to_string(index);
    of(u).number(kChatGet, &arg);
    // Checked after logging, so a read past the last line can be seen in `args`.
    if (index < 0 || index >= static_cast<int>(of(u).chat.size()) || !out) return 0;
    *out = of(u).chat[static_cast<size_t>(index)];
    return 1;
}
int request_start_fn(void* u, const void* caps) {
    // Only whether capabilities were passed is recorded, not what they contain.
    const std::string arg = caps ? "caps" : "(null)";
    return of(u).number(kRequestStart, &arg);
}
// Answers the next number; while that is nonzero, copies swap_name (cut to the capacity) and
// swap_seat out.
int seat_swap_incoming_fn(void* u, char* name, int capacity, int* seat) {
    const int answer = of(u).number(kSeatSwapIncoming);
    // Name and seat are optional separately: a null name still lets the seat through and the other
    // way round. With an answer of 0 neither is touched.
    if (answer && name && capacity > 0)
        std::snprintf(name, static_cast<size_t>(capacity), "%s", of(u).swap_name.c_str());
    if (answer && seat) *seat = of(u).swap_seat;
    return answer;
}

// Ties a slot's name to its place in the callback table and to the function that plays it.
// `offset` is in bytes from the start of the table.
struct Slot {
    const char* name;
    size_t offset;
    void (*fn)();  // stored as a generic function pointer, cast back on install
};

// The member's name gives both the text and the offset, so these two cannot drift apart. The cast
// hides the function's signature from the compiler, so whoever adds a row has to make sure that
// parameters and return type match the member.
#define SLOT(member, fn) \
    { #member, offsetof(VantrelLauncherCNetplayCallbacks, member), reinterpret_cast < void (*)()>(fn) }

// The names that `on`, `on_text` and `off` accept. A slot the tests script needs a row here, and
// the row decides which kind of answer it reads: rows with `text_fn` or `buffer_fn` take texts
// from `on_text`, the others only numbers. Rows are found by name, so their order matters only for
// the list from `slot_names`.
const Slot kSlots[] = {
    SLOT(pump, void_fn<kPump>),
    SLOT(clear_last_error, void_fn<kClearLastError>),
    SLOT(set_player_name, void_text_fn<kSetPlayerName>),
    SLOT(connect, int_fn<kConnect>),
    SLOT(connected, int_fn<kConnected>),
    SLOT(request_list, int_fn<kRequestList>),
    SLOT(in_lobby, int_fn<kInLobby>),
    SLOT(launch_pending, int_fn<kLaunchPending>),
    SLOT(clear_launch_pending, int_fn<kClearLaunchPending>),
    SLOT(fill_launch, fill_launch_fn),
    SLOT(last_error, text_fn<kLastError>),
    SLOT(last_error_detail, text_fn<kLastErrorDetail>),
    SLOT(set_blocks, int_text_fn<kSetBlocks>),
    SLOT(name_rejected, int_text_fn<kNameRejected>),
    SLOT(account_available, int_fn<kAccountAvailable>),
    SLOT(account_login_begin, int_fn<kAccountLoginBegin>),
    SLOT(account_state, int_fn<kAccountState>),
    SLOT(account_handle, text_fn<kAccountHandle>),
    SLOT(account_username, text_fn<kAccountUsername>),
    SLOT(account_error, text_fn<kAccountError>),
    SLOT(account_sign_out, int_fn<kAccountSignOut>),
    SLOT(account_set_handle, int_text_fn<kAccountSetHandle>),
    SLOT(automatch_error, text_fn<kAutomatchError>),
    SLOT(relay_via_ice_get, int_fn<kRelayViaIceGet>),
    SLOT(player_name, text_fn<kPlayerName>),
    SLOT(default_url, text_fn<kDefaultUrl>),
    SLOT(set_url, int_text_fn<kSetUrl>),
    SLOT(list_scope_set, int_int_fn<kListScopeSet>),
    SLOT(create_max_slots, int_int_fn<kCreateMaxSlots>),
    SLOT(is_host, int_fn<kIsHost>),
    SLOT(member_count, member_count_fn),
    SLOT(member_get, member_get_fn),
    SLOT(lobby_max_slots, int_fn<kLobbyMaxSlots>),
    SLOT(lobby_allow_spectators, int_fn<kLobbyAllowSpectators>),
    SLOT(lobby_max_spectators, int_fn<kLobbyMaxSpectators>),
    SLOT(spectator_slot, int_int_fn<kSpectatorSlot>),
    SLOT(lobby_kind_get, int_fn<kLobbyKindGet>),
    SLOT(lobby_kind_available, int_fn<kLobbyKindAvailable>),
    SLOT(input_delay_get, int_fn<kInputDelayGet>),
    SLOT(input_delay_set, int_int_fn<kInputDelaySet>),
    SLOT(input_prediction_get, int_fn<kInputPredictionGet>),
    SLOT(input_prediction_set, int_int_fn<kInputPredictionSet>),
    SLOT(rollback_get, int_fn<kRollbackGet>),
    SLOT(force_input_relay_get, int_fn<kForceInputRelayGet>),
    SLOT(force_turn_get, int_fn<kForceTurnGet>),
    SLOT(session_variant_count, int_fn<kSessionVariantCount>),
    SLOT(session_variant_label, session_variant_label_fn),
    SLOT(session_variant_get, int_fn<kSessionVariantGet>),
    SLOT(session_variant_set, int_int_fn<kSessionVariantSet>),
    SLOT(lobby_mods_count, lobby_mods_count_fn),
    SLOT(lobby_mods_get, lobby_mods_get_fn),
    SLOT(lobby_mods_missing, int_fn<kLobbyModsMissing>),
    SLOT(lobby_mods_download, int_fn<kLobbyModsDownload>),
    SLOT(lobby_mods_can_download, int_fn<kLobbyModsCanDownload>),
    SLOT(lobby_mods_download_one, int_int_fn<kLobbyModsDownloadOne>),
    SLOT(lobby_mods_progress_one, int_int_fn<kLobbyModsProgressOne>),
    SLOT(mod_xfer_progress, int_fn<kModXferProgress>),
    SLOT(mod_xfer_cancel, void_fn<kModXferCancel>),
    SLOT(mod_xfer_failed, buffer_fn<kModXferFailed>),
    SLOT(push_match_caps, int_fn<kPushMatchCaps>),
    SLOT(external_ip, buffer_fn<kExternalIp>),
    SLOT(relay_status, buffer_fn<kRelayStatus>),
    SLOT(multitap_analog_get, int_fn<kMultitapAnalogGet>),
    SLOT(multitap_analog_set, int_int_fn<kMultitapAnalogSet>),
    SLOT(connecting, int_fn<kConnecting>),
    SLOT(relay_via_ice_set, int_int_fn<kRelayViaIceSet>),
    SLOT(relay_host_set, int_int_fn<kRelayHostSet>),
    SLOT(server_chat_send, int_text_fn<kServerChatSend>),
    SLOT(list_count, list_count_fn),
    SLOT(list_get, list_get_fn),
    SLOT(online_count, online_count_fn),
    SLOT(online_get, online_get_fn),
    SLOT(server_chat_count, server_chat_count_fn),
    SLOT(server_chat_get, server_chat_get_fn),
    SLOT(local_address_get, local_address_get_fn),
    SLOT(local_ip, local_ip_fn),
    SLOT(join, join_fn),
    SLOT(chat_report, chat_report_fn),
    SLOT(automatch_ruleset_count, int_fn<kAutomatchRulesetCount>),
    SLOT(automatch_ruleset_get, ruleset_get_fn),
    SLOT(automatch_queue, int_text_fn<kAutomatchQueue>),
    SLOT(automatch_state, int_fn<kAutomatchState>),
    SLOT(automatch_found_get, found_get_fn),
    SLOT(automatch_accept, int_int_fn<kAutomatchAccept>),
    SLOT(lobby_kind_set, int_int_fn<kLobbyKindSet>),
    SLOT(create_default_rollback, int_int_fn<kCreateDefaultRollback>),
    SLOT(allow_spectators_get, int_fn<kAllowSpectatorsGet>),
    SLOT(allow_spectators_set, int_int_fn<kAllowSpectatorsSet>),
    SLOT(rollback_set, int_int_fn<kRollbackSet>),
    SLOT(create, create_fn),
    SLOT(leave, int_fn<kLeave>),
    SLOT(move_member, int_int_int_fn<kMoveMember>),
    SLOT(kick_member, int_int_fn<kKickMember>),
    SLOT(set_ready, int_int_fn<kSetReady>),
    SLOT(request_start, request_start_fn),
    SLOT(seat_move_self, int_int_fn<kSeatMoveSelf>),
    SLOT(seat_swap_request, int_int_fn<kSeatSwapRequest>),
    SLOT(seat_swap_incoming, seat_swap_incoming_fn),
    SLOT(seat_swap_respond, int_int_fn<kSeatSwapRespond>),
    SLOT(seat_swap_outgoing, int_fn<kSeatSwapOutgoing>),
    SLOT(seat_swap_clear, int_fn<kSeatSwapClear>),
    SLOT(memcard_share_set, int_int_int_fn<kMemcardShareSet>),
    SLOT(memcard_share_get, int_fn<kMemcardShareGet>),
    SLOT(memcard_share_local_set, int_int_fn<kMemcardShareLocalSet>),
    SLOT(chat_send, int_text_fn<kChatSend>),
    SLOT(chat_count, chat_count_fn),
    SLOT(chat_get, chat_get_fn),
    SLOT(host_spectate_supported, int_fn<kHostSpectateSupported>),
    SLOT(local_launch_gate_set, void_int_fn<kLocalLaunchGateSet>),
    SLOT(take_launch, int_fn<kTakeLaunch>),
};
#undef SLOT

// Throws for an unknown name, so a misspelled slot stops the test instead of leaving a callback
// silently unset.
const Slot& slot_named(const char* name) {
    for (const Slot& s : kSlots)
        if (std::strcmp(s.name, name) == 0) return s;
    throw std::invalid_argument(std::string("the fake netplay table has no slot ") + name);
}

void put(VantrelLauncherCNetplayCallbacks* table, size_t offset, void (*fn)()) {
    // The table's members have many function types, so the pointer is copied as bytes to its
    // offset and not assigned through a type that does not match. A null `fn` empties the slot.
    std::memcpy(reinterpret_cast<char*>(table) + offset, &fn, sizeof fn);
}

}  // namespace

FakeNetplayTable::FakeNetplayTable() {
    // The functions get back to this object through the pointer, also from copies of the table, so
    // the fake must outlive them and not be moved.
    m_table.user_data = this;
}

// Replaces what was scripted before and puts the function in place, so it also brings back a slot
// after `off`. The name is looked up first; when that throws, nothing has been changed. An empty
// list installs the slot with its default answer: 0, or the fallback in functions that use
// `number_or`.
void FakeNetplayTable::on(const char* slot, std::vector<int> answers) {
    const Slot& s = slot_named(slot);
    m_numbers[slot] = std::deque<int>(answers.begin(), answers.end());
    put(&m_table, s.offset, s.fn);
}

// Texts have a queue apart from the numbers, so a slot can be given both. An entry without a value
// stands for a null answer, which is different from an empty string.
void FakeNetplayTable::on_text(const char* slot, std::vector<Text> answers) {
    const Slot& s = slot_named(slot);
    m_texts[slot] = std::deque<Text>(answers.begin(), answers.end());
    put(&m_table, s.offset, s.fn);
}

void FakeNetplayTable::off(const char* slot) {
    // Only the pointer is cleared. Scripted answers and the log stay, so earlier calls can still
    // be counted.
    put(&m_table, slot_named(slot).offset, nullptr);
}

// Clears a slot by its position, which also reaches slots that have no row in `kSlots`. This
// relies on the table being an unbroken run of pointer-sized members: with 8-byte pointers,
// position 3 is byte 24. Position 0 is refused.
void FakeNetplayTable::off_slot(int n) {
    if (n < 1 || n > 126) throw std::out_of_range("slots are 1..126");
    put(&m_table, static_cast<size_t>(n) * sizeof(void*), nullptr);
}

std::vector<std::string> FakeNetplayTable::slot_names() {
    std::vector<std::string> names;
    for (const Slot& s : kSlots) names.emplace_back(s.name);
    return names;
}

int FakeNetplayTable::calls(const char* slot) const {
    // Works because `args` returns one entry per call, an empty one for calls without an argument.
    return static_cast<int>(args(slot).size());
}

std::vector<std::string> FakeNetplayTable::args(const char* slot) const {
    std::vector<std::string> out;
    // The colon is part of the prefix so that one slot's name does not match another that begins
    // with it: "connect:" does not fit the entry "connected".
    const std::string bare = slot, prefix = bare + ":";
    // Entries come out in call order with just the prefix cut off, so an argument that has colons
    // of its own, such as a URL, stays whole. A call without an argument and one with an empty
    // text both give "".
    for (const std::string& entry : m_log) {
        if (entry == bare)
            out.emplace_back();
        else if (entry.compare(0, prefix.size(), prefix) == 0)
            out.push_back(entry.substr(prefix.size()));
    }
    return out;
}

// Logs the call as "slot" or "slot:argument" and takes the next scripted answer. The last answer
// is never removed and repeats from then on: {0, 1} gives 0, 1, 1, 1. A slot without a script
// answers 0.
int FakeNetplayTable::number(const char* slot, const std::string* argument) {
    m_log.push_back(argument ? std::string(slot) + ":" + *argument : std::string(slot));
    std::deque<int>& answers = m_numbers[slot];
    if (answers.empty()) return 0;
    const int answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
}

const char* FakeNetplayTable::text(const char* slot) {
    m_log.emplace_back(slot);
    std::deque<Text>& answers = m_texts[slot];
    if (answers.empty()) return nullptr;
    // A copy, because the entry it comes from may be removed on the next line.
    const Text answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    if (!answer) return nullptr;
    // The caller gets a bare pointer, so the text is kept here per slot and outlives the queue
    // entry. It holds until the same slot answers with another text; other slots do not disturb
    // it.
    m_held[slot] = *answer;
    return m_held[slot].c_str();
}

int FakeNetplayTable::number_or(const char* slot, int fallback, const std::string* argument) {
    // Uses find where `number` uses the index operator, so asking does not create a queue. A queue
    // that is present but empty counts as unscripted and gives the fallback, not 0.
    const auto it = m_numbers.find(slot);
    if (it == m_numbers.end() || it->second.empty()) {
        m_log.push_back(argument ? std::string(slot) + ":" + *argument : std::string(slot));
        return fallback;
    }
    // `number` writes the log entry itself, so this path must not log as well or the call would
    // count twice.
    return number(slot, argument);
}

// Follows the queue rule of `text`, with the last entry repeating, but returns the value instead
// of a held pointer, as the caller copies it into a buffer at once.
FakeNetplayTable::Text FakeNetplayTable::buffer_text(const char* slot) {
    std::deque<Text>& answers = m_texts[slot];
    if (answers.empty()) return std::nullopt;
    const Text answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
}

namespace {
// A null text leaves the field empty, and one that is too long is cut to N - 1 characters.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}
}  // namespace

VantrelLauncherCNetplayMember FakeNetplayTable::member(int seat, const char* name, bool ready, bool is_host,
                                                       bool is_local) {
    VantrelLauncherCNetplayMember m{};
    m.seat = seat;
    put_text(m.name, name);
    m.ready = ready ? 1 : 0;
    m.is_host = is_host ? 1 : 0;
    m.is_local = is_local ? 1 : 0;
    // Set on purpose, since value initialization would leave 0. A test that needs a measured
    // latency writes it into the returned row.
    m.latency_ms = -1;
    return m;
}

VantrelLauncherCNetplayLobbyMod FakeNetplayTable::lobby_mod(const char* package_id, const char* name,
                                                            bool installed, const char* plan_features,
                                                            const char* version, const char* status) {
    // Fields without a parameter here stay zero. Every text may be null and then becomes an empty
    // field.
    VantrelLauncherCNetplayLobbyMod row{};
    put_text(row.package_id, package_id);
    put_text(row.name, name);
    row.installed = installed ? 1 : 0;
    put_text(row.plan_features, plan_features);
    put_text(row.version, version);
    put_text(row.status, status);
    return row;
}
