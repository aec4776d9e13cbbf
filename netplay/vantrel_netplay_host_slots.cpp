// Session slots, match caps and the launch record: the planner that turns the lobby seats of a
// starting match into session slots, the caps a host publishes (or a LAN room carries), and the
// launch record the launcher hands the game.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

// The session number whose refusal was printed last; a refusal prints once per session.
uint32_t s_refused_session;
int s_refused_any;

// The caps built for a LAN room, kept so room_caps can hand out a pointer.
VNetMatchCaps s_lan_caps;

// What a launch waits for before it is filled, and since when: it is refused once that has not
// come within WAIT_MS, so a guest does not wait in the lobby for ever.
constexpr uint64_t WAIT_MS = 10000;
struct LaunchWait {
    uint32_t launch;  // what the wait is for (a session number, or the lobby's launch count)
    uint64_t since_ms;
};
// True once the wait for `launch` began WAIT_MS ago (it starts on the first call for it).
bool wait_over(LaunchWait* w, uint32_t launch) {
    const uint64_t now = netplay_host_now_ms();
    if (!w->since_ms || w->launch != launch) {
        w->launch = launch;
        w->since_ms = now ? now : 1;
    }
    if (now - w->since_ms < WAIT_MS) return false;
    w->since_ms = 0;
    return true;
}

// A launch the lobby announced without the room's match caps.
LaunchWait s_caps_wait;

// An online match on the host's own port is keyed as a LAN room is: the host makes a key for
// each launch and hands every seated guest the key of its own session seat through the room's
// signals; a guest waits for it as for the caps.
uint64_t s_port_key;
uint32_t s_port_key_launch;  // the lobby's launch count the key was made for
int s_port_key_made;
LaunchWait s_key_wait;

// The lobby's launch count of the last online launch whose record was filled.
uint32_t s_filled_launch;
int s_filled_any;

// Lengths of the mod set entry fields that make a plan row.
constexpr size_t MOD_ID_MAX = 95;
constexpr size_t MOD_VERSION_MAX = 31;

int bit01(int v) {
    return v ? 1 : 0;
}

// Cuts every text of a plan row within its array.
void terminate_row(VNetModPkgRow* row) {
    row->id[sizeof row->id - 1] = 0;
    row->ver[sizeof row->ver - 1] = 0;
    row->n[sizeof row->n - 1] = 0;
    row->f[sizeof row->f - 1] = 0;
    row->nf[sizeof row->nf - 1] = 0;
}

// Copies `n` bytes of `src` into a terminated array of `capacity`; a text that does not fit is
// cut before the character that would not.
void copy_span(char* dst, size_t capacity, const char* src, size_t n) {
    netplay_host_copy(dst, capacity, std::string(src, n).c_str());
}

// The effective set's lines as ';'-separated entries: empty lines make no entry and no ';' ends
// the text. 0 when the result does not fit `capacity`.
int set_lines_to_entries(const char* lines, char* out, size_t capacity) {
    size_t used = 0;
    out[0] = 0;
    const char* p = lines;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            const size_t need = (used ? 1 : 0) + n;
            if (used + need >= capacity) return 0;
            if (used) out[used++] = ';';
            std::memcpy(out + used, p, n);
            used += n;
            out[used] = 0;
        }
        if (!end) break;
        p = end + 1;
    }
    return 1;
}

// Parses a LAN room's mod set text into plan rows.
void parse_plan_rows(VNetMatchCaps* caps) {
    caps->mod_plan_count = 0;
    const char* p = caps->mod_set;
    while (*p && caps->mod_plan_count < VNET_MOD_PLAN_ROWS) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const char* at = static_cast<const char*>(std::memchr(p, '@', n));
        const char* slash =
            at ? static_cast<const char*>(std::memchr(at, '/', n - static_cast<size_t>(at - p))) : nullptr;
        if (at && slash) {
            const size_t id_len = static_cast<size_t>(at - p);
            const size_t ver_len = static_cast<size_t>(slash - at - 1);
            // A row without an id or a version names no package.
            if (id_len > 0 && id_len <= MOD_ID_MAX && ver_len > 0 && ver_len <= MOD_VERSION_MAX) {
                VNetModPkgRow& row = caps->mod_plan[caps->mod_plan_count++];
                row = VNetModPkgRow{};
                copy_span(row.id, sizeof row.id, p, id_len);
                copy_span(row.ver, sizeof row.ver, at + 1, ver_len);
                const char* feature = slash + 1;
                const char* entry_end = p + n;
                size_t flen = 0;
                while (feature + flen < entry_end && feature[flen] != ' ') flen++;
                copy_span(row.f, sizeof row.f, feature, flen);
                copy_span(row.n, sizeof row.n, row.id, std::strlen(row.id));
            }
        }
        if (!end) break;
        p = end + 1;
    }
}

// A refusal of an online launch: printed once per session number, the error code set and the
// lobby client's pending launch cleared so the launcher stops asking. A guest tells the host too,
// which has launched and would otherwise wait for it until its connect time-out.
int refuse_online(uint32_t session, const char* reason, const char* code) {
    if (!s_refused_any || s_refused_session != session) {
        netplay_host_diag("netplay: refusing to launch session %u - %s\n", session, reason);
        s_refused_any = 1;
        s_refused_session = session;
        if (!vnet_lobby_is_host()) {
            char text[96];
            std::snprintf(text, sizeof text, "%u %s", session, code);
            vnet_lobby_send_signal(VANTREL_NETPLAY_SIGNAL_LAUNCH_REFUSED, 0, text);
        }
    }
    vantrel_netplay_host_set_runtime_error(code);
    vnet_lobby_clear_launch_pending();
    return 0;
}

// Host: the key of this launch's match on its own port, made once per launch, with the key of
// each seated guest's session seat sent to that guest alone (the launch's rows say who sits
// where; the plan gives each of them its seat).
uint64_t hand_out_port_key(uint32_t session, const VantrelSlotPlan& plan, int members) {
    const uint32_t launch = vnet_lobby_launch_serial();
    if (s_port_key_made && s_port_key_launch == launch) return s_port_key;
    s_port_key_made = 1;
    s_port_key_launch = launch;
    s_port_key = netplay_host_fresh_match_key();
    if (!s_port_key) return 0;
    const char* local_id = vnet_lobby_player_id();
    int handed = 0;
    for (int i = 0; i < members; i++) {
        VNetLobbyMember m{};
        if (!vnet_lobby_member_get(i, &m) || m.spectator || !m.player_id[0] || m.slot < 0) continue;
        if (local_id && std::strcmp(m.player_id, local_id) == 0) continue;
        for (int slot = 1; slot < VANTREL_NETPLAY_SEATS; slot++) {
            if (plan.seat_map[slot] != m.slot) continue;
            const uint64_t seat_key = vnet_proto_seat_key(s_port_key, static_cast<uint8_t>(slot));
            if (vnet_lobby_send_match_key(m.player_id, session, slot, seat_key) == 0) handed++;
            break;
        }
    }
    netplay_host_diag(
        "netplay: session %u runs on this host's port under a key of its own; %d guest(s) were "
        "handed their seat's key\n",
        session, handed);
    return s_port_key;
}

// Guest: 1 with the key the room's host handed it for this launch's match on the host's port.
// 0 while it has not come, as for the caps: the launch is refused once it has not within 10 s,
// and at once when it is another seat's than the plan gives this peer.
int take_port_key(uint32_t session, int local_slot, uint64_t* key) {
    int seat = -1;
    if (vnet_lobby_match_key(session, &seat, key)) {
        s_key_wait.since_ms = 0;
        if (seat == local_slot) return 1;
        refuse_online(session, "the room's host handed this peer the key of another seat",
                      SNES_NETPLAY_END_START_FAILED);
        return 0;
    }
    if (wait_over(&s_key_wait, vnet_lobby_launch_serial()))
        refuse_online(session, "the room's host handed this peer no key for it within 10 s",
                      SNES_NETPLAY_END_START_FAILED);
    return 0;
}

}  // namespace

uint64_t netplay_host_fresh_match_key(void) {
    uint64_t key = 0;
    if (vnet_os_random_bytes(&key, sizeof key) != 0) {
        netplay_host_diag(
            "netplay: no random bytes for the match key; the host will take the first guest datagram\n");
        return 0;
    }
    return key;
}

int vantrel_netplay_host_read_launch_refusal(const char* text, uint32_t* session, char* code,
                                             size_t capacity) {
    if (!text || !session || !code || capacity < 2 || text[0] < '0' || text[0] > '9') return 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (*end != ' ' || number > 0xFFFFFFFFull) return 0;
    // A code is a word of small letters, digits and underscores; anything else is a peer's text.
    const char* word = end + 1;
    size_t n = 0;
    for (; word[n]; n++) {
        const char c = word[n];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
    }
    if (n == 0) return 0;
    const size_t kept = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(code, word, kept);
    code[kept] = 0;
    *session = static_cast<uint32_t>(number);
    return 1;
}

namespace {

int fill_lan(VantrelLauncherCNetplayLaunch* out) {
    mod_set_sync_step();
    if (!room_mods_ready()) return 0;
    if (!netplay_host_variant_known(g_netplay_host.lan_launch.session_variant)) {
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_UNSUPPORTED_VARIANT);
        return 0;
    }
    *out = g_netplay_host.lan_launch;
    out->force_input_relay = 0;
    out->seat_count = 2;
    out->seats_present = 2;
    return 1;
}

int fill_online(VantrelLauncherCNetplayLaunch* out) {
    const int is_host = vnet_lobby_is_host() ? 1 : 0;
    VNetLobbyJoinInfo info{};
    if (!vnet_lobby_try_fill_launch(&info)) return 0;
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    const uint32_t session = static_cast<uint32_t>(info.session_id);
    if (!caps || !caps->valid) {
        if (!wait_over(&s_caps_wait, session)) return 0;
        return refuse_online(session, "the lobby sent no match settings for it within 10 s",
                             SNES_NETPLAY_END_START_FAILED);
    }
    s_caps_wait.since_ms = 0;

    if (!netplay_host_variant_known(caps->session_variant))
        return refuse_online(session, "the host selected a connection type this build cannot run",
                             SNES_NETPLAY_END_UNSUPPORTED_VARIANT);
    if (!g_netplay_host.mod_ops && (caps->mod_plan_count > 0 || caps->mod_set[0]))
        return refuse_online(session, "the host requires mods and this build has no mod support",
                             SNES_NETPLAY_END_MODS_UNSUPPORTED);
    mod_set_sync_step();
    if (!room_mods_ready())
        return refuse_online(session, "the host's mod configuration could not be matched",
                             VNET_END_MOD_SET_MISMATCH);

    VantrelLauncherCNetplayLaunch r{};
    r.valid = 1;
    r.session_number = session;
    r.local_slot = info.local_slot;
    r.input_player = g_netplay_host.config.input_port_word;
    r.input_delay = netplay_host_clamp_delay(caps->input_delay);
    r.input_prediction = netplay_host_normalise_prediction(caps->input_prediction);
    r.rollback = caps->rollback;
    r.session_variant = caps->session_variant;
    r.force_turn = caps->force_turn;
    r.force_input_relay = bit01(info.input_relay);
    r.lan_hub = bit01(info.host_transport);
    r.ice_hub = bit01(info.host_via_ice);

    int seats =
        info.max_slots >= 2 ? info.max_slots : (g_netplay_host.max_seats >= 2 ? g_netplay_host.max_seats : 2);
    r.seat_count = netplay_host_limit_seats(seats);
    r.seats_present = info.player_count >= 1 ? info.player_count : r.seat_count;
    r.spectator = bit01(info.local_is_spectator);
    r.host_spectates = bit01(info.host_spectates);

    bool skip_spectator = false;
    if (r.host_spectates) {
        if (g_netplay_host.config.slots_map_to_seats == 1)
            return refuse_online(session,
                                 "the host is in the gallery and this engine maps session slots to seats",
                                 SNES_NETPLAY_END_HOST_SPECTATES_UNSUPPORTED);
        r.seat_count++;
        if (is_host) {
            r.local_slot = 0;
            r.spectator = 0;
            skip_spectator = true;
        }
    }
    if (r.spectator && !skip_spectator) {
        const int wire = vnet_lobby_local_wire_slot();
        if (wire < 1) {
            netplay_host_diag(
                "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                "(lobby seat %d)\n",
                info.local_slot);
            return 0;
        }
        r.spectator_wire_seat = wire;
    }

    int seats_list[VANTREL_NETPLAY_SEATS];
    int listed = 0;
    int host_seat = -1;
    int local_seat = -1;
    const char* host_id = vnet_lobby_host_player_id();
    const char* local_id = vnet_lobby_player_id();
    const int members = vnet_lobby_member_count();
    for (int i = 0; i < members; i++) {
        VNetLobbyMember m{};
        if (!vnet_lobby_member_get(i, &m) || m.spectator) continue;
        if (m.slot < 0 || m.slot >= VANTREL_NETPLAY_SEATS) continue;
        if (listed < VANTREL_NETPLAY_SEATS) seats_list[listed++] = m.slot;
        if (host_id && host_id[0] && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
        if (!r.spectator && local_id && local_id[0] && std::strcmp(m.player_id, local_id) == 0)
            local_seat = m.slot;
    }

    VantrelSlotPlan plan;
    plan_session_slots(seats_list, listed, host_seat, local_seat,
                       is_host && r.local_slot >= 0 && !r.spectator, &plan);
    if (!r.spectator) {
        if (plan.local_slot < 0)
            return refuse_online(session, "this peer is not in the start's seat table",
                                 SNES_NETPLAY_END_NOT_IN_SEAT_TABLE);
        r.local_slot = plan.local_slot;
    }
    if (g_netplay_host.config.slots_map_to_seats == 1) {
        if (r.seats_present < plan.slot_count) r.seats_present = plan.slot_count;
    } else {
        r.seats_present = plan.slot_count;
    }
    if (r.seat_count < r.seats_present) r.seat_count = r.seats_present;

    if (info.host_transport && !info.host_via_ice && !r.spectator) {
        uint64_t key = 0;
        if (is_host) {
            key = hand_out_port_key(session, plan, members);
        } else if (!take_port_key(session, r.local_slot, &key)) {
            return 0;
        }
        r.match_key_lo = static_cast<uint32_t>(key);
        r.match_key_hi = static_cast<uint32_t>(key >> 32);
    }

    r.seat_map_valid = 1;
    std::memcpy(r.seat_map, plan.seat_map, sizeof r.seat_map);
    r.present_mask = plan.present_mask;
    r.reserved_slot = plan.reserved_slot;
    netplay_host_copy(r.bind, sizeof r.bind, info.bind_endpoint);
    netplay_host_copy(r.peer, sizeof r.peer, info.peer_endpoint);
    *out = r;
    if (g_netplay_host.config.on_launch)
        g_netplay_host.config.on_launch(g_netplay_host.config.user, caps, out);
    s_filled_any = 1;
    s_filled_launch = vnet_lobby_launch_serial();
    return 1;
}

}  // namespace

void netplay_host_diag(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    platform_diag_v("netplay", fmt, args);
    va_end(args);
}

void netplay_host_copy_clean(char* dst, size_t capacity, const char* src) {
    lobby_copy_clean_text(dst, capacity, src);
}

int netplay_host_clamp_delay(int frames) {
    return frames < 2 ? 2 : frames > 20 ? 20 : frames;
}

int netplay_host_normalise_prediction(int frames) {
    if (frames <= 0) return 0;
    if (frames == 1) return 2;
    return frames > 16 ? 16 : frames;
}

int netplay_host_variant_known(int id) {
    const VantrelNetplayHostConfig& c = g_netplay_host.config;
    if (!c.variants || c.variant_count <= 0) return id == 0 ? 1 : 0;
    for (int i = 0; i < c.variant_count; i++)
        if (c.variants[i].id == id) return 1;
    return 0;
}

int netplay_host_limit_seats(int seats) {
    const VantrelNetplayHostConfig& c = g_netplay_host.config;
    const int limit = c.max_player_count > 0 ? c.max_player_count : c.default_player_count;
    if (limit <= 0 || limit == 1) return 2;
    return std::min(seats, std::min(limit, 8));
}

void plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                        VantrelSlotPlan* out) {
    VantrelSlotPlan& p = *out;
    p.local_slot = -1;
    p.slot_count = 0;
    p.present_mask = 0;
    for (int& s : p.seat_map) s = -1;
    p.reserved_slot = -1;

    int got[VANTREL_NETPLAY_SEATS];
    int n = 0;
    for (int i = 0; seats && i < count && n < VANTREL_NETPLAY_SEATS; i++) {
        const int s = seats[i];
        if (s < 0 || s >= VANTREL_NETPLAY_SEATS) continue;
        if (std::find(got, got + n, s) != got + n) continue;
        got[n++] = s;
    }
    std::sort(got, got + n);

    if (g_netplay_host.config.slots_map_to_seats == 1) {
        for (int i = 0; i < n; i++) {
            p.seat_map[got[i]] = got[i];
            p.present_mask |= 1 << got[i];
        }
        p.slot_count = n ? got[n - 1] + 1 : 0;
        p.local_slot = local_seat;
    } else {
        p.seat_map[0] = host_seat;
        p.slot_count = 1;
        if (local_is_host) p.local_slot = 0;
        bool others = false;
        for (int i = 0; i < n; i++) {
            if (got[i] == host_seat) continue;
            others = true;
            const int slot = p.slot_count++;
            p.seat_map[slot] = got[i];
            if (got[i] == local_seat && !local_is_host) p.local_slot = slot;
        }
        p.present_mask = others ? (1 << p.slot_count) - 1 : 1;
    }
    if (p.slot_count < 2) p.slot_count = 2;
}

void default_caps(VNetMatchCaps* out, const void* caps_arg) {
    VNetMatchCaps& c = *out;
    c = VNetMatchCaps{};
    c.valid = 1;
    c.rollback = g_netplay_host.rollback;
    c.session_variant = g_netplay_host.session_variant;
    c.input_delay = netplay_host_clamp_delay(g_netplay_host.input_delay);
    c.input_prediction = netplay_host_normalise_prediction(g_netplay_host.prediction);
    if (g_netplay_host.config.fill_caps) {
        g_netplay_host.config.fill_caps(g_netplay_host.config.user, caps_arg, &c);
        c.input_delay = netplay_host_clamp_delay(c.input_delay);
        c.input_prediction = netplay_host_normalise_prediction(c.input_prediction);
    }
    c.force_turn = bit01(g_netplay_host.force_turn);
    c.force_input_relay = bit01(g_netplay_host.force_input_relay);
    c.relay_host = bit01(vnet_lobby_relay_host_pref());
    c.relay_via_ice = bit01(vnet_lobby_relay_via_ice());

    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops) {
        netplay_host_diag("netplay: publishing mod plan (none) - this build has no mod support\n");
        return;
    }
    netplay_host_copy(c.mod_cosmetic_allow, sizeof c.mod_cosmetic_allow,
                      g_netplay_host.config.cosmetic_allowlist);
    if (ops->set_cosmetic_allow) ops->set_cosmetic_allow(ops->user, c.mod_cosmetic_allow);
    c.mod_plan_count = 0;
    if (ops->plan_rows) {
        const int n = ops->plan_rows(ops->user, c.mod_plan, VNET_MOD_PLAN_ROWS);
        if (n > 0) {
            c.mod_plan_count = std::min(n, VNET_MOD_PLAN_ROWS);
            for (int i = 0; i < c.mod_plan_count; i++) terminate_row(&c.mod_plan[i]);
        }
        for (int i = c.mod_plan_count; i < VNET_MOD_PLAN_ROWS; i++) c.mod_plan[i] = VNetModPkgRow{};
    }
    if (ops->effective_set) {
        char set[1024] = "";
        const int length = ops->effective_set(ops->user, set, sizeof set);
        set[sizeof set - 1] = 0;
        if (length >= 1 && length <= 1023 && std::strcmp(set, "(none)\n") != 0) {
            if (!set_lines_to_entries(set, c.mod_set, sizeof c.mod_set)) {
                c.mod_set[0] = 0;
                netplay_host_diag(
                    "netplay: mod set too long to publish; guests will be asked to match it at launch "
                    "instead\n");
            }
        }
    }
    if (c.mod_plan_count > 0) {
        netplay_host_diag(
            "netplay: publishing mod plan (%d package(s)) - peers may join without these, but the match will "
            "not start until they have them\n",
            c.mod_plan_count);
        for (int i = 0; i < c.mod_plan_count; i++)
            netplay_host_diag("netplay:   requires %s@%s [%s]\n", c.mod_plan[i].id, c.mod_plan[i].ver,
                              c.mod_plan[i].f);
    } else {
        netplay_host_diag("netplay: publishing mod plan (none) - vanilla match\n");
    }
}

const VNetMatchCaps* room_caps(void) {
    const VantrelHostMode mode = netplay_host_mode();
    if (mode == NETPLAY_HOST_ONLINE) return vnet_lobby_match_caps();
    s_lan_caps = VNetMatchCaps{};
    VNetLanRoom room = g_netplay_host.lan_room;
    if (mode == NETPLAY_HOST_LAN_FILE_GUEST) {
        char path[1024];
        if (netplay_host_room_file_path(path, sizeof path))
            vnet_lan_lobby_read(path, nullptr, nullptr, &room);
    }
    s_lan_caps.valid = 1;
    s_lan_caps.input_delay = room.input_delay;
    s_lan_caps.rollback = room.rollback;
    s_lan_caps.input_prediction = room.prediction;
    netplay_host_copy(s_lan_caps.mod_set, sizeof s_lan_caps.mod_set, room.mod_set);
    parse_plan_rows(&s_lan_caps);
    return &s_lan_caps;
}

int netplay_host_online_launch_filled(void) {
    if (!vnet_lobby_launch_pending() || !s_filled_any) return 0;
    return s_filled_launch == vnet_lobby_launch_serial() ? 1 : 0;
}

int cb_fill_launch(void*, VantrelLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    if (g_netplay_host.lan_launch.valid) return fill_lan(out);
    return fill_online(out);
}
