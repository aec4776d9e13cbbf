/*
 * Gathers one frame's picture of the lobby from the netplay slots: who sits where, who keeps the
 * host from starting and which files the local player lacks. np_lobby_snapshot zeroes the result
 * and lets the helpers fill it in a fixed order. The spectator range must be known before members
 * are placed, and members must be placed before they are counted or judged ready. A null slot
 * leaves its part at zero or at a fallback. The room size is also written back to the model, so
 * that it outlasts the snapshot.
 */
#include "launcher/ui/lobby_snapshot.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_mod_files.h"
#include "launcher/ui/mod_search.h"

namespace {

// The seat count: the room's own answer when it gives one above 1 (remembered for the frames in
// which it gives none), else the remembered count, else the room size rule; never below 2.
int seat_count_of(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    if (cb && cb->lobby_max_slots) {
        const int announced = cb->lobby_max_slots(cb->user_data);
        if (announced > 1) {
            // Remembers the announced number uncapped; the limit of kLobbySeats is applied only to
            // what is returned.
            if (model) model->np_room_max_players = announced;
            return std::min(announced, kLobbySeats);
        }
    }
    int remembered = model ? model->np_room_max_players : 0;
    // The rule's result is not stored, so a later announcement by the room still takes over. A
    // result of 1 or less ends up as 2 seats.
    if (remembered < 1)
        remembered = launcher_model_netplay_room_max_players(model, model ? model->np_in_lan_room : 0);
    return remembered > 1 ? std::min(remembered, kLobbySeats) : 2;
}

void spectators_of(const VantrelLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
    // Returning here leaves the capacity at zero from the memset, which place_members takes as
    // having no spectator table.
    if (!cb || !cb->lobby_allow_spectators || !cb->lobby_allow_spectators(cb->user_data)) return;
    const int capacity = cb->lobby_max_spectators ? cb->lobby_max_spectators(cb->user_data) : 0;
    out->spectator_capacity = std::clamp(capacity, 0, kLobbySpectators);
    out->spectator_base = cb->spectator_slot ? cb->spectator_slot(cb->user_data, 0) : 0;
    // The base is the seat number of the first spectator entry; one below 1 switches the table
    // off.
    if (out->spectator_base < 1) out->spectator_capacity = 0;
}

void place_members(const VantrelLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
    if (!cb || !cb->member_get) return;
    const int count = cb->member_count ? cb->member_count(cb->user_data) : 0;
    for (int i = 0; i < count; ++i) {
        VantrelLauncherCNetplayMember m{};
        if (!cb->member_get(cb->user_data, i, &m)) continue;
        const bool named = !mod_text(m.name).empty();
        // With a base of 8, seat 9 becomes spectator entry 1.
        const int entry = m.seat - out->spectator_base;
        // A member flagged as spectator whose entry lies outside the table falls through to the
        // player seats if its number fits there, and is dropped otherwise. When two records name
        // the same seat, the later one wins.
        if (m.spectator && out->spectator_capacity != 0 && entry >= 0 && entry < out->spectator_capacity) {
            out->spectators[entry] = m;
            out->spectator_present[entry] = named;
        } else if (m.seat >= 0 && m.seat < kLobbySeats) {
            out->seats[m.seat] = m;
            out->seat_present[m.seat] = named;
        }
    }
}

// Whether a seated guest keeps the host from starting; a guest whose only lack is files to select
// joins the pending-files list instead.
void readiness_of(const LauncherModel* model, LobbySnapshot* out) {
    for (int seat = 0; seat < out->seat_count; ++seat) {
        const VantrelLauncherCNetplayMember& m = out->seats[seat];
        if (!out->seat_present[seat] || m.is_host) continue;
        const std::string name(mod_text(m.name));
        const bool ready = m.ready != 0;
        bool blocks = !ready;
        if (m.mod_ready_code != 0) {
            const bool other = !m.is_local;
            // For another player without missing mods, `blocks` stays at !ready: files to select
            // put them on the pending list, and they hold up the start only while not ready.
            if (other && m.missing_mods == 0) {
                if (m.missing_files > 0) {
                    out->files_pending_count++;
                    const std::string readiness(mod_text(m.readiness_text));
                    const std::string item = name + " (" + lobby_files_labels(model, readiness.c_str()) + ")";
                    lobby_text_append(out->files_pending_text, sizeof out->files_pending_text, ", ",
                                      item.c_str());
                }
            } else {
                // Missing mods block even a member whose ready flag is set.
                blocks = !ready || m.missing_mods > 0;
            }
        }
        if (!blocks) continue;
        out->not_ready_count++;
        lobby_text_append(out->not_ready_names, sizeof out->not_ready_names, ", ", name.c_str());
    }
}

bool linked_consoles_of(const VantrelLauncherCNetplayCallbacks* cb, int seat_count) {
    // A room of two or three seats never counts as linked consoles, whatever the lobby kind says.
    if (!cb || seat_count <= 3) return false;
    if (cb->lobby_kind_get && cb->lobby_kind_get(cb->user_data) == 1) return true;
    return cb->lobby_kind_available && cb->lobby_kind_available(cb->user_data) != 0;
}

}  // namespace

// Appends `item` to a list held in a fixed buffer, with the separator only if there is already
// text: "A" and "B" become "A, B", while an empty buffer becomes just "B". The length scan stops
// at capacity - 1, so an unterminated buffer is cut there and not read past its end.
void lobby_text_append(char* text, size_t capacity, const char* separator, const char* item) {
    if (!text || capacity == 0) return;
    size_t used = strnlen(text, capacity - 1);
    text[used] = '\0';
    for (const char* part : {used ? separator : nullptr, item}) {
        if (!part) continue;
        used += utf8_copy(text + used, capacity - used, part);
    }
}

void np_lobby_snapshot(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
    if (!out) return;
    // Clears the structure bytewise, so LobbySnapshot must stay a plain data type; a std::string
    // member would be corrupted.
    std::memset(out, 0, sizeof *out);
    out->cb_is_host = cb && cb->is_host && cb->is_host(cb->user_data) != 0;
    out->seat_count = seat_count_of(model, cb);
    spectators_of(cb, out);
    place_members(cb, out);
    // Counts only named members within the seat count, although place_members may have filled
    // seats beyond it.
    for (int seat = 0; seat < out->seat_count; ++seat) out->seated_count += out->seat_present[seat] ? 1 : 0;
    readiness_of(model, out);
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(model, cb);
    out->local_missing_count = static_cast<int>(missing.size());
    for (const LobbyMissingFile& file : missing) {
        const std::string label(mod_text(file.resource.label));
        lobby_text_append(out->local_missing_names, sizeof out->local_missing_names, ", ", label.c_str());
    }
    out->cannot_launch = !launcher_model_can_launch(model);
    out->linked_consoles = linked_consoles_of(cb, out->seat_count);
}
