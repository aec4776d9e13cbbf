// A scriptable netplay table for the launcher's screen tests. Every slot starts null; a test turns
// on the slots it wants by name with the answers of their calls (one per call, the last repeating),
// and reads back the log of calls: one entry per call, "slot" or "slot:argument". Any slot can be
// nulled again, by name or by its number (slot n sits n pointers into the table).
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netplay/launcher_netplay_callbacks.h"

class FakeNetplayTable {
   public:
    using Text = std::optional<std::string>;  // nullopt: the slot answers a null pointer

    FakeNetplayTable();
    FakeNetplayTable(const FakeNetplayTable&) = delete;
    FakeNetplayTable& operator=(const FakeNetplayTable&) = delete;

    // The table to hand to the launcher; its user data is this object.
    const VantrelLauncherCNetplayCallbacks* table() { return &m_table; }

    // Turns on a slot that answers a number (or nothing): `answers` one per call, the last
    // repeating; none answers 0.
    void on(const char* slot, std::vector<int> answers = {});
    // Turns on a slot that answers a text.
    void on_text(const char* slot, std::vector<Text> answers);
    // Nulls the slot.
    void off(const char* slot);
    // Nulls slot number n (1..126), whichever it is.
    void off_slot(int n);
    // Every slot name the fake can turn on.
    static std::vector<std::string> slot_names();

    // What fill_launch copies out when it answers nonzero.
    VantrelLauncherCNetplayLaunch launch{};
    // The rows the list, online, server chat and local address getters serve (their counts are
    // the sizes; a getter answers 0 outside them), and the local_ip slot's text.
    std::vector<VantrelLauncherCNetplayRoomRow> rooms;
    std::vector<VantrelLauncherCNetplayOnlinePlayer> online;
    std::vector<VantrelLauncherCNetplayChatLine> server_chat;
    std::vector<VantrelLauncherCNetplayLocalAddress> addresses;
    std::string local_ip;
    // The rows automatch_ruleset_get copies out (by index) and automatch_found_get copies out,
    // when they answer nonzero.
    std::vector<VantrelLauncherCNetplayAutomatchRuleset> rulesets;
    VantrelLauncherCNetplayAutomatchFound found{};
    // What create writes into its bind buffer when it answers 0 (nothing when empty).
    std::string created_bind;

    // The room's members and plan rows: member_get and lobby_mods_get copy the row at the index
    // and answer 1, or answer 0 past the end and for a refused index; member_count and
    // lobby_mods_count answer the list's length unless answers were set for them.
    std::vector<VantrelLauncherCNetplayMember> members;
    std::vector<int> refused_members;
    std::vector<VantrelLauncherCNetplayLobbyMod> lobby_mods;
    // The lines chat_count and chat_get answer, and what seat_swap_incoming copies out while it
    // answers nonzero.
    std::vector<VantrelLauncherCNetplayChatLine> chat;
    std::string swap_name;
    int swap_seat = -1;
    // The session variants session_variant_label lists: id and label (nullopt: a null label).
    std::vector<std::pair<int, Text>> variants;
    // Slots that fill a caller's buffer (external_ip, relay_status, mod_xfer_failed) copy their
    // next text answer (on_text) into it, cut to its capacity, and answer the next number set with
    // on(), or 1 when a text was written and none was set.

    // A member row: seat, name, and the flags a test sets most.
    static VantrelLauncherCNetplayMember member(int seat, const char* name, bool ready = false,
                                                bool is_host = false, bool is_local = false);
    // A plan row.
    static VantrelLauncherCNetplayLobbyMod lobby_mod(const char* package_id, const char* name, bool installed,
                                                     const char* plan_features = "",
                                                     const char* version = "1.0", const char* status = "");

    // The calls made, in order.
    const std::vector<std::string>& log() const { return m_log; }
    void clear_log() { m_log.clear(); }
    // How often the slot was called, and the arguments of its calls.
    int calls(const char* slot) const;
    std::vector<std::string> args(const char* slot) const;

    // Called by the slot functions.
    int number(const char* slot, const std::string* argument = nullptr);
    // As number, answering `fallback` when no answers were set for the slot.
    int number_or(const char* slot, int fallback, const std::string* argument = nullptr);
    // The next text answer of a buffer slot (logged as a call), nullopt when none was set.
    Text buffer_text(const char* slot);
    const char* text(const char* slot);

   private:
    VantrelLauncherCNetplayCallbacks m_table{};
    std::vector<std::string> m_log;
    std::map<std::string, std::deque<int>> m_numbers;
    std::map<std::string, std::deque<Text>> m_texts;
    std::map<std::string, std::string> m_held;  // the text each slot answered last
};
