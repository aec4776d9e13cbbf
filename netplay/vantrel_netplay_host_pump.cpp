// The netplay host's pump, which the launcher calls once a frame and which moves every step
// machine of the host on; the rematch that keeps a room alive after a match; and the scripted
// self-test that drives the table from code as the launcher would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/launcher_records.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_auth.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"

namespace {

// How long a guest waits for its host to take it back after a rematch.
constexpr uint32_t REJOIN_TIMEOUT_MS = 30000;
// How often a host whose port is still held tries to listen again.
constexpr uint64_t REOPEN_RETRY_MS = 500;
constexpr int SELFTEST_DEFAULT_TIMEOUT_MS = 60000;
constexpr uint64_t SELFTEST_LIST_EVERY_MS = 500;

// ---- pump steps -------------------------------------------------------------------------------

void account_step() {
    const char* url = g_netplay_host.url[0] ? g_netplay_host.url : vnet_lobby_default_url();
    vantrel_netplay_account_sync(url, g_netplay_host.config.resolve_path, g_netplay_host.config.user);
    vnet_account_pump();
    const char* handle = vnet_account_handle();
    if (vnet_account_state() == VNET_ACCOUNT_SIGNED_IN && handle && handle[0] &&
        std::strcmp(vnet_lobby_display_name(), handle) != 0)
        vnet_lobby_set_display_name(handle);
}

// The exemption list as one line: newlines become ';', without a trailing one.
void exemptions(char* out, size_t capacity) {
    out[0] = 0;
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->exempted) return;
    ops->exempted(ops->user, out, static_cast<int>(capacity));
    out[capacity - 1] = 0;
    for (char* p = out; *p; p++)
        if (*p == '\n') *p = ';';
    size_t n = std::strlen(out);
    while (n > 0 && out[n - 1] == ';') out[--n] = 0;
}

// One report per connection of the first state fork the game recorded: it records that the two
// peers differed, not which one was wrong.
void desync_report_step() {
    if (!vnet_lobby_connected()) {
        g_netplay_host.desync_reported = 0;
        return;
    }
    if (g_netplay_host.desync_reported || !g_netplay_host.config.last_fork) return;
    uint32_t tick = 0, mine = 0, theirs = 0;
    const char* partition = nullptr;
    if (!g_netplay_host.config.last_fork(g_netplay_host.config.user, &tick, &partition, &mine, &theirs))
        return;
    char exempt[512];
    exemptions(exempt, sizeof exempt);
    VNetDesyncReport report{};
    report.tick = tick;
    report.partition = partition && partition[0] ? partition : "?";
    report.mine = mine;
    report.theirs = theirs;
    report.host = vnet_lobby_is_host() ? 1 : 0;
    report.mod_exempt = exempt;
    // Set before sending: a report that cannot be sent is not retried on this connection.
    g_netplay_host.desync_reported = 1;
    if (vnet_lobby_report_desync(&report) == 0)
        netplay_host_diag(
            "netplay: reported a state fork at tick %u (%s), local %08x vs peer %08x -- this records that "
            "the "
            "two peers DIFFERED, not who was wrong\n",
            tick, report.partition, mine, theirs);
}

void auto_ready_step() {
    if (!g_netplay_host.config.auto_ready_guest || netplay_host_mode() != NETPLAY_HOST_ONLINE) return;
    if (vnet_lobby_in_lobby() && !vnet_lobby_is_host() && !vnet_lobby_local_ready()) vnet_lobby_set_ready(1);
}

// Starts the Direct IP re-join of a guest after a rematch: 0, or the join's failure.
int begin_rejoin(const char* bind) {
    const char* name = netplay_host_player_name();
    return vnet_lan_direct_guest_join_begin(g_netplay_host.guest_peer, netplay_host_game_name(),
                                            netplay_host_game_version(), g_netplay_host.guest_password,
                                            name && name[0] ? name : "Player",
                                            bind && bind[0] ? bind : nullptr, &g_netplay_host.direct_guest);
}

void rematch_rejoin() {
    int rc = begin_rejoin(g_netplay_host.guest_bind);
    if (rc != VNET_LAN_DIRECT_OK && g_netplay_host.guest_bind[0]) {
        netplay_host_diag(
            "vantrel_netplay: LAN rematch: bind %s unavailable (%d); re-joining from an ephemeral port\n",
            g_netplay_host.guest_bind, rc);
        rc = begin_rejoin(nullptr);
    }
    if (rc != VNET_LAN_DIRECT_OK) {
        netplay_host_diag(
            "vantrel_netplay: LAN rematch: cannot open a socket to re-join %s (%d) -- leaving the room\n",
            g_netplay_host.guest_peer, rc);
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_LAN_REJOIN_FAILED);
        netplay_host_lan_drop_guest_state();
        return;
    }
    g_netplay_host.rejoin = 1;
    g_netplay_host.rejoin_deadline_ms = netplay_host_now_ms() + REJOIN_TIMEOUT_MS;
    netplay_host_diag("vantrel_netplay: LAN rematch: re-joining the host at %s\n", g_netplay_host.guest_peer);
}

// ---- the rematch across a relaunch ------------------------------------------------------------

// A match ends with the program starting itself again into the launcher; the note carries the
// LAN room (and why the match ended) to the program started next, which inherits this
// environment. Fields separated by tabs: "v1", the role ("host" or "guest"), the error code, the
// room's endpoint and password; then a host's room name, input delay, rollback, prediction and
// session variant, or a guest's bind; last what the code is said with. An online room is not
// kept: its note is the role "online", the error code and what it is said with.
constexpr char REMATCH_ENV[] = "VANTREL_NETPLAY_REMATCH";
// Where each role's note holds what the code is said with.
constexpr size_t HOST_DETAIL_FIELD = 10, GUEST_DETAIL_FIELD = 6, ONLINE_DETAIL_FIELD = 3;

// A field of the note: no tab or line break can split it.
std::string note_field(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// The code the ended match left for the launcher. A word this build has no sentence for (a peer
// of a later build named it in its goodbye) is given to the launcher as the unknown reason, and
// the word is named in the log.
void take_end_code(const char* text, const char* detail) {
    char code[sizeof g_netplay_host.runtime_error];
    netplay_host_copy_clean(code, sizeof code, text);
    if (!snes_netplay_end_reason_known(code)) {
        netplay_host_diag("netplay: the match ended for a reason this version does not know (%s)\n", code);
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_UNKNOWN_REASON);
        return;
    }
    vantrel_netplay_host_set_runtime_error_detail(code, detail);
}

int note_number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The room hosted again at its address: its settings back in force, the guest's seat open and the
// Direct IP listener on its port (tried again while the ended program still holds it).
int rehost(const std::vector<std::string>& f) {
    if (f.size() < 10 || !vnet_endpoint_ipv4_valid(f[3].c_str())) return 0;
    g_netplay_host.input_delay = netplay_host_clamp_delay(note_number(f[6]));
    g_netplay_host.rollback = note_number(f[7]) ? 1 : 0;
    g_netplay_host.prediction = netplay_host_normalise_prediction(note_number(f[8]));
    g_netplay_host.session_variant = note_number(f[9]);
    if (!netplay_host_variant_known(g_netplay_host.session_variant))
        g_netplay_host.session_variant = g_netplay_host.config.default_variant;
    char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
    netplay_host_copy(bind, sizeof bind, f[3].c_str());
    const VantrelLauncherCNetplayCallbacks* t = vantrel_netplay_host_callbacks();
    if (!t || !t->create || t->create(nullptr, f[5].c_str(), bind, f[4].c_str(), nullptr, 1, 2) != 0)
        return 0;
    netplay_host_diag("vantrel_netplay: LAN rematch: hosting \"%s\" at %s again\n",
                      g_netplay_host.lan_room.room_name, g_netplay_host.lan_room.host_endpoint);
    vantrel_netplay_host_prepare_rematch();
    return 1;
}

// The guest without its socket, as after a rematch: the re-join takes it back to its host.
int rejoin(const std::vector<std::string>& f) {
    if (f.size() < 6 || !vnet_endpoint_ipv4_valid(f[3].c_str())) return 0;
    vantrel_netplay_host_leave();
    netplay_host_copy(g_netplay_host.guest_peer, sizeof g_netplay_host.guest_peer, f[3].c_str());
    netplay_host_copy(g_netplay_host.guest_password, sizeof g_netplay_host.guest_password, f[4].c_str());
    netplay_host_copy(g_netplay_host.guest_bind, sizeof g_netplay_host.guest_bind, f[5].c_str());
    netplay_host_copy(g_netplay_host.resume_endpoint, sizeof g_netplay_host.resume_endpoint, f[3].c_str());
    netplay_host_copy(g_netplay_host.lan_room.host_endpoint, sizeof g_netplay_host.lan_room.host_endpoint,
                      f[3].c_str());
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
    g_netplay_host.lan_guest_rtt_ms = -1;
    vantrel_netplay_host_prepare_rematch();
    return netplay_host_mode() == NETPLAY_HOST_LAN_DIRECT_GUEST ? 1 : 0;
}

// ---- self-test --------------------------------------------------------------------------------

struct SelfTest {
    const VantrelLauncherCNetplayCallbacks* t;
    const char* role;
};

void selftest_line(const SelfTest& s, const char* stage) {
    const VantrelLauncherCNetplayCallbacks* t = s.t;
    const char* error = g_netplay_host.initialised && t->last_error ? t->last_error(nullptr) : "";
    std::printf("[netplay selftest] role=%s stage=%s members=%d ready=%d in_lobby=%d error=%s\n", s.role,
                stage, vnet_lobby_member_count(), vnet_lobby_all_ready(), vnet_lobby_in_lobby(),
                error ? error : "");
    std::fflush(stdout);
}

int selftest_fail(const SelfTest& s, const char* stage, int code) {
    selftest_line(s, stage);
    return code;
}

// A row of the list whose name is the room's and whose game is this one.
int find_room(const VantrelLauncherCNetplayCallbacks* t, const char* room_name, char* id, size_t capacity) {
    const int count = t->list_count(nullptr);
    for (int i = 0; i < count; i++) {
        VantrelLauncherCNetplayRoomRow row{};
        if (!t->list_get(nullptr, i, &row)) continue;
        if (std::strcmp(row.name, room_name) == 0 &&
            std::strcmp(row.game_name, netplay_host_game_name()) == 0) {
            netplay_host_copy(id, capacity, row.room_id);
            return 1;
        }
    }
    return 0;
}

}  // namespace

uint64_t netplay_host_now_ms(void) {
    return g_netplay_host_seams.now_ms ? g_netplay_host_seams.now_ms() : vnet_os_monotonic_ms();
}

// ---- account ----------------------------------------------------------------------------------

void vantrel_netplay_account_sync(const char* url, int (*resolve_path)(void*, const char*, char*, int),
                                  void* user) {
    if (!url || !url[0] || std::strcmp(url, g_netplay_host.account_url) == 0) return;
    if (!g_netplay_host.account_secret_set && resolve_path) {
        char path[512] = "";
        if (resolve_path(user, "netplay_secret", path, sizeof path) && path[0] &&
            std::memchr(path, 0, sizeof path))
            vnet_account_set_secret_path(path);
    }
    g_netplay_host.account_secret_set = 1;
    netplay_host_copy(g_netplay_host.account_url, sizeof g_netplay_host.account_url, url);
    vnet_account_init(g_netplay_host.account_url);
}

// ---- pump -------------------------------------------------------------------------------------

void cb_pump(void*) {
    if (!g_netplay_host.initialised) return;
    account_step();
    vnet_lobby_pump();
    dl_queue_step();
    host_caps_watch_step();
    mod_set_sync_step();
    desync_report_step();
    // LAN chat and seat swaps, the beacon, the Direct IP sockets and the guest's upkeep with the
    // rematch steps.
    netplay_host_lan_pump_step();
    auto_ready_step();
    reannounce_offer_on_change();
}

// ---- rematch ----------------------------------------------------------------------------------

void netplay_host_reopen_step(void) {
    if (!g_netplay_host.reopen) return;
    if (netplay_host_mode() != NETPLAY_HOST_LAN_HOST || g_netplay_host.direct_host ||
        !g_netplay_host.lan_room.host_endpoint[0]) {
        g_netplay_host.reopen = 0;
        return;
    }
    const uint64_t now = netplay_host_now_ms();
    if (now < g_netplay_host.reopen_next_ms) return;
    char port[16];
    netplay_host_lan_port_text(g_netplay_host.lan_room.host_endpoint, port, sizeof port);
    char listen[VANTREL_NETPLAY_ENDPOINT_BYTES];
    std::snprintf(listen, sizeof listen, "0.0.0.0:%s", port);
    if (vnet_lan_direct_host_open(&g_netplay_host.direct_host, listen, &g_netplay_host.lan_room) ==
        VNET_LAN_DIRECT_OK) {
        g_netplay_host.reopen = 0;
        g_netplay_host.reopen_next_ms = 0;
        netplay_host_lan_write_room();
        netplay_host_diag(
            "vantrel_netplay: LAN rematch: listening on %s again; the guest's seat is open for it to "
            "re-join\n",
            listen);
        return;
    }
    if (!g_netplay_host.reopen_warned)
        netplay_host_diag(
            "vantrel_netplay: LAN rematch: Direct IP re-listen on %s failed (port still held?) -- retrying\n",
            listen);
    g_netplay_host.reopen_warned = 1;
    g_netplay_host.reopen_next_ms = now + REOPEN_RETRY_MS;
}

void netplay_host_rejoin_step(void) {
    if (!g_netplay_host.rejoin) return;
    if (!g_netplay_host.direct_guest) {
        g_netplay_host.rejoin = 0;
        return;
    }
    VNetLanRoom room{};
    const int rc = vnet_lan_direct_guest_join_poll(g_netplay_host.direct_guest, &room);
    if (rc == 1) {
        if (netplay_host_now_ms() < g_netplay_host.rejoin_deadline_ms) return;
        netplay_host_diag(
            "vantrel_netplay: LAN rematch: the host at %s did not take the guest back within %u ms -- "
            "leaving "
            "the room\n",
            g_netplay_host.guest_peer, REJOIN_TIMEOUT_MS);
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_LAN_REJOIN_TIMEOUT);
        netplay_host_lan_drop_guest_state();
        return;
    }
    g_netplay_host.rejoin = 0;
    if (rc == VNET_LAN_DIRECT_OK) {
        g_netplay_host.lan_room = room;
        netplay_host_diag("vantrel_netplay: LAN rematch: re-seated with the host at %s\n",
                          g_netplay_host.guest_peer);
        return;
    }
    netplay_host_diag(
        "vantrel_netplay: LAN rematch: the host at %s refused the guest back (rc=%d%s) -- leaving the room\n",
        g_netplay_host.guest_peer, rc, rc == VNET_LAN_DIRECT_FULL ? ": its seat is taken" : "");
    vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_LAN_REJOIN_REFUSED);
    netplay_host_lan_drop_guest_state();
}

int vantrel_netplay_host_prepare_rematch(void) {
    g_netplay_host.lan_start_seen = 0;
    const VantrelHostMode mode = netplay_host_mode();
    if (mode != NETPLAY_HOST_ONLINE) {
        g_netplay_host.lan_room.started = 0;
        char path[1024];
        if (netplay_host_room_file_path(path, sizeof path)) vnet_lan_lobby_set_started(path, 0);
        if (mode == NETPLAY_HOST_LAN_HOST && !g_netplay_host.direct_host &&
            g_netplay_host.lan_room.host_endpoint[0]) {
            // The seat is open for the guest to re-join.
            g_netplay_host.lan_room.guest_name[0] = 0;
            g_netplay_host.lan_guest_rtt_ms = -1;
            g_netplay_host.reopen = 1;
            g_netplay_host.reopen_warned = 0;
            g_netplay_host.reopen_next_ms = netplay_host_now_ms();
            netplay_host_reopen_step();
            if (g_netplay_host.reopen) netplay_host_lan_write_room();
        }
    }
    if (mode == NETPLAY_HOST_LAN_DIRECT_GUEST && !g_netplay_host.direct_guest && g_netplay_host.guest_peer[0])
        rematch_rejoin();
    vnet_lobby_set_ready(g_netplay_host.config.ready_after_rematch);
    vnet_lobby_clear_launch_pending();
    vnet_lobby_set_match_running(0);
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    return 0;
}

int vantrel_netplay_host_hand_over_rematch(void) {
    const VantrelHostMode mode = netplay_host_mode();
    if (mode != NETPLAY_HOST_LAN_HOST && mode != NETPLAY_HOST_LAN_DIRECT_GUEST) {
        if (g_netplay_host.runtime_error[0]) {
            const std::string note = "v1\tonline\t" + note_field(g_netplay_host.runtime_error) + "\t" +
                                     note_field(g_netplay_host.runtime_error_detail);
            platform_env_set(REMATCH_ENV, note.c_str());
        }
        return 0;
    }
    const VNetLanRoom& room = g_netplay_host.lan_room;
    std::string note = "v1\t" + std::string(mode == NETPLAY_HOST_LAN_HOST ? "host" : "guest") + "\t" +
                       note_field(g_netplay_host.runtime_error) + "\t";
    if (mode == NETPLAY_HOST_LAN_HOST) {
        note += note_field(room.host_endpoint) + "\t" + note_field(room.password) + "\t" +
                note_field(room.room_name) + "\t" + std::to_string(room.input_delay) + "\t" +
                std::to_string(room.rollback) + "\t" + std::to_string(room.prediction) + "\t" +
                std::to_string(room.session_variant);
    } else {
        note += note_field(g_netplay_host.guest_peer) + "\t" + note_field(g_netplay_host.guest_password) +
                "\t" + note_field(g_netplay_host.guest_bind);
    }
    note += '\t';
    note += note_field(g_netplay_host.runtime_error_detail);
    return platform_env_set(REMATCH_ENV, note.c_str()) ? 1 : 0;
}

int vantrel_netplay_host_take_rematch(void) {
    const char* value = platform_env_get(REMATCH_ENV);
    if (!value || !*value) return 0;
    std::vector<std::string> fields(1);
    for (const char* p = value; *p; p++) {
        if (*p == '\t')
            fields.emplace_back();
        else
            fields.back().push_back(*p);
    }
    // The note is for this program alone, not for any it starts later.
    platform_env_set(REMATCH_ENV, nullptr);
    if (!g_netplay_host.initialised || fields.size() < 3 || fields[0] != "v1") return 0;
    const bool host = fields[1] == "host", guest = fields[1] == "guest";
    const size_t at = host ? HOST_DETAIL_FIELD : guest ? GUEST_DETAIL_FIELD : ONLINE_DETAIL_FIELD;
    if (!fields[2].empty()) take_end_code(fields[2].c_str(), at < fields.size() ? fields[at].c_str() : "");
    const int back = host ? rehost(fields) : guest ? rejoin(fields) : 0;
    // The player comes back to LAN play even when the room could not be kept.
    g_netplay_host.rematch_lan = host || guest ? 1 : 0;
    return back;
}

void vantrel_netplay_host_begin_soft_return(VantrelNetplayRelaunchRequest* request, int flag) {
    vantrel_netplay_host_prepare_rematch();
    if (!request || !flag) return;
    request->return_to_lobby = 1;
    if (g_netplay_host.resume_endpoint[0]) request->resume_endpoint = g_netplay_host.resume_endpoint;
}

// ---- self-test --------------------------------------------------------------------------------

int vantrel_netplay_host_auto_launch(const char* role, const char* player_name, const char* room_name,
                                     int timeout_ms, VantrelLauncherCNetplayLaunch* launch) {
    if (!g_netplay_host.initialised || !role || !room_name || !room_name[0] || !launch) return -1;
    const bool host = std::strcmp(role, "host") == 0;
    if (!host && std::strcmp(role, "guest") != 0) return -1;
    const VantrelLauncherCNetplayCallbacks* t = vantrel_netplay_host_callbacks();
    const SelfTest s{t, role};
    const uint64_t deadline =
        platform_ticks_ms() +
        static_cast<uint64_t>(timeout_ms < 1000 ? SELFTEST_DEFAULT_TIMEOUT_MS : timeout_ms);
    *launch = VantrelLauncherCNetplayLaunch{};
    LauncherSettings settings{};

    t->set_player_name(nullptr, player_name && player_name[0] ? player_name
                                : host                        ? "HostTest"
                                                              : "GuestTest");
    if (t->connect(nullptr) != 0) return selftest_fail(s, "connect_failed", -2);
    while (!vnet_lobby_player_id()[0]) {
        t->pump(nullptr);
        if (!t->connected(nullptr)) return selftest_fail(s, "handshake_disconnected", -3);
        if (platform_ticks_ms() >= deadline) return selftest_fail(s, "welcome_timeout", -4);
        platform_sleep_ms(10);
    }
    selftest_line(s, "connected");

    if (host) {
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES] = "0.0.0.0:7777";
        if (t->create(nullptr, room_name, bind, "", &settings, 0, 2) != 0)
            return selftest_fail(s, "create_failed", -5);
    }
    bool joined = false, ready_sent = false, start_sent = false;
    uint64_t next_list = 0;
    while (!t->launch_pending(nullptr)) {
        t->pump(nullptr);
        if (!t->connected(nullptr)) return selftest_fail(s, "lobby_disconnected", -6);
        const uint64_t now = platform_ticks_ms();
        if (!host && !joined && now >= next_list) {
            next_list = now + SELFTEST_LIST_EVERY_MS;
            t->request_list(nullptr);
            char id[sizeof VantrelLauncherCNetplayRoomRow{}.room_id] = "";
            if (find_room(t, room_name, id, sizeof id)) {
                if (t->join(nullptr, id, "", "") != 0) return selftest_fail(s, "join_failed", -7);
                joined = true;
                selftest_line(s, "join_sent");
            }
        }
        if (host && t->in_lobby(nullptr) && t->member_count(nullptr) >= 2) {
            if (!ready_sent) {
                if (t->set_ready(nullptr, 1) != 0) return selftest_fail(s, "ready_failed", -8);
                ready_sent = true;
                selftest_line(s, "ready_sent");
            }
            if (!start_sent && t->all_ready(nullptr)) {
                if (t->request_start(nullptr, &settings) != 0) return selftest_fail(s, "start_failed", -9);
                start_sent = true;
                selftest_line(s, "start_sent");
            }
        }
        if (platform_ticks_ms() >= deadline) return selftest_fail(s, "launch_timeout", -10);
        platform_sleep_ms(10);
    }
    // A guest of a match on the host's own port fills its launch once the host's key for it came.
    while (!t->fill_launch(nullptr, launch)) {
        if (!t->launch_pending(nullptr)) return selftest_fail(s, "invalid_launch", -11);
        t->pump(nullptr);
        if (platform_ticks_ms() >= deadline) return selftest_fail(s, "launch_timeout", -10);
        platform_sleep_ms(10);
    }
    std::printf("[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", role,
                launch->local_slot, launch->session_number, launch->bind, launch->peer);
    std::fflush(stdout);
    return 0;
}
