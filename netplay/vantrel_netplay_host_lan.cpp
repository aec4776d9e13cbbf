// The netplay host's LAN rooms: two-seat rooms published in the same-machine room file, served
// to Direct IP guests and announced on the LAN beacon. The slots here answer for a LAN host or
// guest and hand every other call to the online slot they stand in front of; the merged room
// list serves both. The pump's LAN step keeps the guest's room, the Direct IP sockets, the chat,
// the seat swaps and the beacon going.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "netplay/launcher_udp_port.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_chat_filter.h"
#include "netplay/vnet_lan_beacon.h"
#include "platform/platform_env.h"

uint16_t g_netplay_host_beacon_port = 0;

namespace {

// The online slots the LAN slots stand in front of.
VantrelLauncherCNetplayCallbacks s_online;

VNetLanBeacon* s_publisher;
VNetLanBeacon* s_listener;
int s_listener_tried;
VNetLanBeaconRow s_announced;  // the last row handed to the publisher
uint32_t s_pump_count;
// When the Direct IP guest was last heard from (the host's clock).
uint64_t s_guest_heard_ms;
uint32_t s_last_session;  // the last LAN session number this host started
int s_started_since_create;

// Messages printed once in the life of the host (it is started once per run).
int s_warned_publisher, s_warned_endpoint, s_warned_listener;

// Dropped Direct IP datagrams: what was last reported and when.
uint64_t s_drops_reported;
uint64_t s_drops_line_ms;
int s_drops_line_any;
constexpr uint64_t DROPS_LINE_INTERVAL_MS = 60000;

// The list's diagnostic line.
int s_list_debug = -1;
int s_list_last[4] = {-1, -1, -1, -1};

// A LAN join's look-up of a host name, on a worker of its own: a name server that does not
// answer holds it for the resolver's time (10 s and more), which the launcher's frame must not
// wait out. The launcher asks the same join again every frame until it has its answer, and
// pumps the host once a frame: a record that no join asked for since the previous pump (the
// player cancelled, or the join stopped for another reason) is dropped there, so its answer
// never becomes the answer of a later join of the same name, which looks the name up afresh.
// The worker holds a share of the record, so one given up (dropped, another id asked for, the
// host reset) ends on its own.
struct NameLookup {
    std::string text;   // the endpoint text looked up
    bool asked = true;  // a join asked for it since the previous pump
    std::atomic<bool> done{false};
    // Set by the worker before `done`: vnet_endpoint_resolve_ipv4's answer, the endpoint and why
    // the name did not resolve.
    int found = -1;
    char endpoint[VANTREL_NETPLAY_ENDPOINT_BYTES] = "";
    std::string error;
};
std::shared_ptr<NameLookup> s_lookup;

void run_lookup(const std::shared_ptr<NameLookup>& lookup) {
    lookup->found =
        vnet_endpoint_resolve_ipv4(lookup->text.c_str(), lookup->endpoint, sizeof lookup->endpoint);
    if (lookup->found == -2) lookup->error = vnet_os_resolve_error();
    lookup->done.store(true, std::memory_order_release);
}

// The look-up of `text` (a host name and port): true with the answer once it is done, else
// false while it runs (started on the first ask; where the system refuses a thread it runs here).
bool name_looked_up(const char* text, int* found, char* endpoint, size_t capacity, std::string* error) {
    if (!s_lookup || s_lookup->text != text) {
        s_lookup = std::make_shared<NameLookup>();
        s_lookup->text = text;
        try {
            std::thread(run_lookup, s_lookup).detach();
        } catch (const std::system_error&) {
            run_lookup(s_lookup);
        }
    }
    s_lookup->asked = true;
    if (!s_lookup->done.load(std::memory_order_acquire)) return false;
    *found = s_lookup->found;
    netplay_host_copy(endpoint, capacity, s_lookup->endpoint);
    *error = s_lookup->error;
    s_lookup.reset();
    return true;
}

constexpr int JOIN_TIMEOUT_MS = 2500;
constexpr uint32_t PING_EVERY = 60;
// A Direct IP guest is pinged every 60th pump (about once a second), answers each ping and pings
// as often itself; one that sends nothing at all for this long is gone (killed, or its machine
// off the network), and its seat is freed as its leave would free it.
constexpr uint64_t GUEST_SILENCE_MS = 10000;
constexpr int GUEST_DATAGRAMS_PER_STEP = 64;

bool lan() {
    return netplay_host_mode() != NETPLAY_HOST_ONLINE;
}

bool hosting() {
    return netplay_host_mode() == NETPLAY_HOST_LAN_HOST;
}

bool direct_guest() {
    return netplay_host_mode() == NETPLAY_HOST_LAN_DIRECT_GUEST;
}

bool file_guest() {
    return netplay_host_mode() == NETPLAY_HOST_LAN_FILE_GUEST;
}

bool guest_present() {
    return g_netplay_host.lan_room.guest_name[0] != 0;
}

// The player's name in a LAN room: the lobby's display name, else the name stored in the
// settings (a LAN room is made without ever connecting to the lobby, which is what sets it).
const char* display_name() {
    return netplay_host_player_name();
}

const char* display_name_or(const char* fallback) {
    const char* name = display_name();
    return name && name[0] ? name : fallback;
}

int room_path(char* path, int capacity) {
    return netplay_host_room_file_path(path, capacity);
}

// "lan:" and the endpoint: the id of a LAN room, cut to `capacity`.
void lan_id(char* out, size_t capacity, const char* endpoint) {
    netplay_host_copy(out, capacity, (std::string("lan:") + endpoint).c_str());
}

// "LAN - " and a room's name as the list shows it, without control characters.
void lan_label(char* out, size_t capacity, const char* name) {
    char clean[64];
    netplay_host_copy_clean(clean, sizeof clean, name);
    netplay_host_copy(out, capacity, (std::string("LAN - ") + clean).c_str());
}

void sync_file_guest();

// Rewrites the room file with the room record: 0, or -1 when it could not be written. A host
// first takes in a same-machine guest the file seated since, unless it is removing the guest.
int write_room(bool keep_file_guest = true) {
    if (keep_file_guest) sync_file_guest();
    char path[1024];
    if (!room_path(path, sizeof path)) return -1;
    return vnet_lan_lobby_publish(path, &g_netplay_host.lan_room) == VNET_LAN_LOBBY_OK ? 0 : -1;
}

// The port text after the last ':' of an endpoint, "7777" when there is none.
void port_text(const char* endpoint, char* out, size_t capacity) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    netplay_host_copy(out, capacity, colon && colon[1] ? colon + 1 : "7777");
}

// Where the Direct IP listener of a room at `endpoint` binds: its port on every address.
void listen_text(const char* endpoint, char (&out)[VANTREL_NETPLAY_ENDPOINT_BYTES]) {
    char port[16];
    port_text(endpoint, port, sizeof port);
    std::snprintf(out, sizeof out, "0.0.0.0:%s", port);
}

// A room file outlives a host killed before it could remove it. A live host holds its Direct IP
// port (bound with address reuse) while its room is open, and its match holds the same port, so a
// bind without address reuse to that port succeeds only once the host is gone. The list asks many
// times a frame: unless `fresh`, an answer stands for the rest of the pump.
struct HostProbe {
    bool valid;
    uint32_t pump;
    char endpoint[sizeof VNetLanRoom{}.host_endpoint];
    bool gone;
};
HostProbe s_host_probe;

bool room_host_gone(const VNetLanRoom& room, bool fresh = false) {
    char listen[VANTREL_NETPLAY_ENDPOINT_BYTES];
    listen_text(room.host_endpoint, listen);
    uint16_t port = 0;
    // A port no listener could bind says nothing of the host.
    if (vnet_os_parse_hostport(listen, nullptr, 0, &port) != 0 || port == 0) return false;
    HostProbe& probe = s_host_probe;
    if (fresh || !probe.valid || probe.pump != s_pump_count ||
        std::strcmp(probe.endpoint, room.host_endpoint) != 0) {
        probe.valid = true;
        probe.pump = s_pump_count;
        netplay_host_copy(probe.endpoint, sizeof probe.endpoint, room.host_endpoint);
        probe.gone = launcher_udp_port_available(port) != 0;
    }
    return probe.gone;
}

// vnet_lan_lobby_join, except that a room whose host is gone is no room (REFUSED): nobody would
// ever start it.
int join_live_room_file(const char* path, const char* game, const char* version, const char* password,
                        const char* player, VNetLanRoom* out) {
    VNetLanRoom room{};
    if (vnet_lan_lobby_read(path, game, version, &room) == VNET_LAN_LOBBY_OK && room_host_gone(room, true))
        return VNET_LAN_LOBBY_REFUSED;
    return vnet_lan_lobby_join(path, game, version, password, player, out);
}

void clear_chat() {
    std::memset(g_netplay_host.chat, 0, sizeof g_netplay_host.chat);
    g_netplay_host.chat_head = g_netplay_host.chat_count = 0;
}

void push_chat(const VNetLanChatLine& in) {
    if (!in.text[0]) return;
    if (g_netplay_host.chat_count == VANTREL_HOST_CHAT_LINES) {
        g_netplay_host.chat_head = (g_netplay_host.chat_head + 1) % VANTREL_HOST_CHAT_LINES;
        g_netplay_host.chat_count--;
    }
    VNetChatLine& line =
        g_netplay_host.chat[(g_netplay_host.chat_head + g_netplay_host.chat_count) % VANTREL_HOST_CHAT_LINES];
    line = VNetChatLine{};
    netplay_host_copy_clean(line.from_player_id, sizeof line.from_player_id, in.sender_id);
    netplay_host_copy_clean(line.from, sizeof line.from, in.sender_name);
    char text[sizeof line.text];
    netplay_host_copy_clean(text, sizeof text, in.text);
    vnet_chat_filter_copy(text, line.text, sizeof line.text);
    const char* me = display_name();
    line.is_self = me && me[0] && std::strcmp(line.from, me) == 0 ? 1 : 0;
    line.seq = ++g_netplay_host.chat_seq;
    g_netplay_host.chat_count++;
}

void close_sockets() {
    vnet_lan_direct_host_close(&g_netplay_host.direct_host);
    vnet_lan_direct_guest_close(&g_netplay_host.direct_guest);
    vnet_lan_beacon_close(&s_publisher);
    s_announced = VNetLanBeaconRow{};
}

// Sends the room and its match settings to a Direct IP guest.
void send_room_and_caps() {
    if (!g_netplay_host.direct_host) return;
    vnet_lan_direct_host_notify_room(g_netplay_host.direct_host, &g_netplay_host.lan_room);
    vnet_lan_direct_host_notify_caps(g_netplay_host.direct_host, &g_netplay_host.lan_room);
}

void send_caps() {
    if (g_netplay_host.direct_host && guest_present())
        vnet_lan_direct_host_notify_caps(g_netplay_host.direct_host, &g_netplay_host.lan_room);
}

// Leaves the guest's room: the host has closed it, kicked the guest, or the room file no longer
// seats this player.
void drop_guest_state() {
    if (g_netplay_host.direct_guest) vnet_lan_direct_guest_leave(g_netplay_host.direct_guest);
    close_sockets();
    g_netplay_host.swap_incoming = g_netplay_host.swap_outgoing = 0;
    g_netplay_host.lan_room = VNetLanRoom{};
    clear_chat();
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.rejoin = 0;
    g_netplay_host.guest_peer[0] = 0;
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.lan_guest_rtt_ms = -1;
}

// One datagram's outcome at a Direct IP guest: 0 carry on, 1 the guest state was dropped.
int guest_event(int result, int rtt) {
    switch (result) {
        case VNET_LAN_GUEST_STARTED: g_netplay_host.lan_start_seen = 1; return 0;
        case VNET_LAN_GUEST_ROUND_TRIP: g_netplay_host.lan_guest_rtt_ms = rtt; return 0;
        case VNET_LAN_GUEST_REMOVED:
            netplay_host_diag("netplay: the LAN host closed the room or removed this player\n");
            drop_guest_state();
            return 1;
        case VNET_LAN_DIRECT_FAILED:
            // The socket can no longer be read: the room cannot be followed any more.
            netplay_host_diag("netplay: the Direct IP connection to the LAN host failed; leaving the room\n");
            drop_guest_state();
            return 1;
        default: return 0;
    }
}

// Reads what the Direct IP host sent: 1 when the guest state was dropped.
int pump_guest_socket() {
    for (int i = 0; i < GUEST_DATAGRAMS_PER_STEP && g_netplay_host.direct_guest; i++) {
        const int readable = vnet_os_poll_recv(g_netplay_host.direct_guest->socket, 0);
        if (readable == 0) break;
        int rtt = -1;
        const int result = readable < 0 ? VNET_LAN_DIRECT_FAILED
                                        : vnet_lan_direct_guest_pump(g_netplay_host.direct_guest,
                                                                     &g_netplay_host.lan_room, &rtt);
        if (guest_event(result, rtt)) return 1;
    }
    return 0;
}

// The guest's upkeep: follows the host's room, and drops it when it is gone. While re-joining
// after a rematch the socket carries the join's answer, which the re-join step reads.
void sync_lan_joiner() {
    if (direct_guest()) {
        if (g_netplay_host.rejoin)
            netplay_host_rejoin_step();
        else if (g_netplay_host.direct_guest)
            pump_guest_socket();
        return;
    }
    if (!file_guest() || g_netplay_host.lan_launch.valid) return;
    char path[1024];
    VNetLanRoom room{};
    const bool read = room_path(path, sizeof path) &&
                      vnet_lan_lobby_read(path, netplay_host_game_name(), netplay_host_game_version(),
                                          &room) == VNET_LAN_LOBBY_OK;
    const char* me = display_name();
    if (read && (!me[0] || std::strcmp(room.guest_name, me) == 0)) {
        g_netplay_host.lan_room = room;
        return;
    }
    netplay_host_diag("netplay: the same-machine LAN room no longer seats this player; leaving it\n");
    drop_guest_state();
}

// A host learns of a same-machine guest only through the room file: while no Direct IP guest
// holds the seat, the file's guest is the room's guest (so the host's own rewrites keep it).
void sync_file_guest() {
    if (!hosting() || g_netplay_host.lan_launch.valid ||
        (g_netplay_host.direct_host && g_netplay_host.direct_host->connected))
        return;
    char path[1024];
    VNetLanRoom file{};
    if (!room_path(path, sizeof path) ||
        vnet_lan_lobby_read(path, netplay_host_game_name(), netplay_host_game_version(), &file) !=
            VNET_LAN_LOBBY_OK)
        return;
    if (std::strcmp(file.host_endpoint, g_netplay_host.lan_room.host_endpoint) != 0) return;
    netplay_host_copy(g_netplay_host.lan_room.guest_name, sizeof g_netplay_host.lan_room.guest_name,
                      file.guest_name);
}

// The session number of a host's first LAN match: the clocks mixed.
uint32_t mixed_session_number() {
    uint32_t x = static_cast<uint32_t>(vnet_os_wall_ms() / 1000) ^
                 (static_cast<uint32_t>(vnet_os_monotonic_ms()) * 0x9E3779B1u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return (x & 0x3FFFFFFFu) + 1;
}

// Turns the started room into the armed launch record (the host at its start, a guest when it
// sees the start).
void arm_launch() {
    if (hosting() && g_netplay_host.direct_host)
        vnet_lan_direct_host_notify_start(g_netplay_host.direct_host, &g_netplay_host.lan_room);
    close_sockets();
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.swap_incoming = g_netplay_host.swap_outgoing = 0;
    clear_chat();
    g_netplay_host.lan_start_seen = 0;

    // Both seats read the room as it travels (the room file and Direct IP carry it normalised), so
    // the host's record holds what its guest's holds: an unset prediction is 4 on both.
    VNetLanRoom room = g_netplay_host.lan_room;
    vnet_lan_room_normalise(&room);
    VantrelLauncherCNetplayLaunch& r = g_netplay_host.lan_launch;
    const int host_seat = room.host_seat == 1 ? 1 : 0;
    const int guest_seat = 1 - host_seat;
    const int seats[2] = {host_seat, guest_seat};
    const int is_host = hosting() ? 1 : 0;
    VantrelSlotPlan plan{};
    plan_session_slots(seats, 2, host_seat, is_host ? host_seat : guest_seat, is_host, &plan);
    r.valid = 1;
    r.local_slot = plan.local_slot;
    r.present_mask = plan.present_mask;
    r.seat_map_valid = 1;
    for (int i = 0; i < VANTREL_NETPLAY_SEATS; i++) r.seat_map[i] = plan.seat_map[i];
    r.reserved_slot = plan.reserved_slot;
    r.seat_count = 2;
    r.seats_present = 2;
    r.input_player = g_netplay_host.config.input_port_word;
    r.session_number = room.session_number ? room.session_number : 1;
    r.match_key_lo = static_cast<uint32_t>(room.match_key);
    r.match_key_hi = static_cast<uint32_t>(room.match_key >> 32);
    g_netplay_host.lan_spent = 0;
    r.rollback = room.rollback ? 1 : 0;
    r.session_variant = room.session_variant;
    r.input_prediction = netplay_host_normalise_prediction(room.prediction);
    r.input_delay =
        netplay_host_clamp_delay(room.input_delay >= 2 ? room.input_delay : g_netplay_host.input_delay);
    if (is_host) {
        char port[16];
        port_text(room.host_endpoint, port, sizeof port);
        std::snprintf(r.bind, sizeof r.bind, "0.0.0.0:%s", port);
        r.peer[0] = 0;
    } else {
        netplay_host_copy(r.bind, sizeof r.bind, "0.0.0.0:0");
        netplay_host_copy(r.peer, sizeof r.peer,
                          g_netplay_host.guest_peer[0] ? g_netplay_host.guest_peer : room.host_endpoint);
    }
}

// ---- seats ------------------------------------------------------------------------------------

int host_swap(const char* reason) {
    const int old_seat = g_netplay_host.lan_room.host_seat == 1 ? 1 : 0;
    netplay_host_diag("netplay: LAN seat swap (%s): host_slot %d -> %d\n", reason, old_seat, 1 - old_seat);
    g_netplay_host.lan_room.started = 0;
    g_netplay_host.lan_room.host_seat = 1 - old_seat;
    send_room_and_caps();
    return write_room();
}

int guest_seat() {
    return g_netplay_host.lan_room.host_seat == 1 ? 0 : 1;
}

// Frees the guest's seat on the host: kicked, or gone silent. A Direct IP guest is told it was
// removed (one that was only silent for a while learns it so), and the room file follows.
void remove_guest() {
    if (g_netplay_host.direct_host) vnet_lan_direct_host_notify_kick(g_netplay_host.direct_host);
    g_netplay_host.lan_room.guest_name[0] = 0;
    g_netplay_host.lan_room.started = 0;
    g_netplay_host.lan_guest_rtt_ms = -1;
    send_room_and_caps();
    write_room(false);
}

// ---- slots ------------------------------------------------------------------------------------

int cb_create(void* user, const char* room_name, char* bind, const char* password, const void* caps_arg,
              int lan_flag, int seats) {
    if (!lan_flag)
        return s_online.create ? s_online.create(user, room_name, bind, password, caps_arg, 0, seats) : -1;
    VNetMatchCaps caps;
    default_caps(&caps, caps_arg);
    if (!bind) return -1;
    if (!bind[0]) netplay_host_copy(bind, VANTREL_NETPLAY_ENDPOINT_BYTES, "127.0.0.1:7777");
    if (seats > 2) {
        netplay_host_diag(
            "netplay: LAN / Direct IP rooms are TWO seats in this build (vantrel-net lan_lobby / lan_direct "
            "carry one joiner); asked for %d, creating a two-seat room. Host online for more players.\n",
            seats);
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_LAN_TWO_SEATS_ONLY);
    }

    g_netplay_host.lan_room = VNetLanRoom{};
    close_sockets();
    g_netplay_host.swap_incoming = g_netplay_host.swap_outgoing = 0;
    clear_chat();

    VNetLanRoom& room = g_netplay_host.lan_room;
    const char* title = g_netplay_host.config.default_room_title;
    netplay_host_copy(room.room_name, sizeof room.room_name,
                      room_name && room_name[0] ? room_name
                      : title && title[0]       ? title
                                                : "LAN Lobby");
    netplay_host_copy(room.game_name, sizeof room.game_name, netplay_host_game_name());
    netplay_host_copy(room.game_version, sizeof room.game_version, netplay_host_game_version());
    if (std::strncmp(bind, "0.0.0.0:", 8) == 0) {
        char first[VANTREL_NETPLAY_ENDPOINT_BYTES] = "";
        VNetIpv4Row rows[1] = {};
        const int n = g_netplay_host_seams.enumerate_ipv4 ? g_netplay_host_seams.enumerate_ipv4(rows, 1) : -1;
        if (n > 0) netplay_host_copy(first, sizeof first, rows[0].address);
        if (first[0] && bind[8])
            std::snprintf(room.host_endpoint, sizeof room.host_endpoint, "%s:%s", first, bind + 8);
        else
            netplay_host_copy(room.host_endpoint, sizeof room.host_endpoint, bind);
    } else {
        netplay_host_copy(room.host_endpoint, sizeof room.host_endpoint, bind[0] ? bind : "127.0.0.1:7777");
    }
    netplay_host_copy(room.host_name, sizeof room.host_name, display_name_or("Host"));
    netplay_host_copy(room.password, sizeof room.password, password ? password : "");
    room.host_seat = 0;
    room.session_variant = g_netplay_host.session_variant;
    room.input_delay = netplay_host_clamp_delay(g_netplay_host.input_delay);
    room.rollback = g_netplay_host.rollback ? 1 : 0;
    room.prediction = netplay_host_normalise_prediction(g_netplay_host.prediction);
    fill_lan_mod_set();

    if (write_room() != 0) {
        g_netplay_host.lan_room = VNetLanRoom{};
        return -1;
    }
    char listen[VANTREL_NETPLAY_ENDPOINT_BYTES];
    listen_text(room.host_endpoint, listen);
    if (vnet_lan_direct_host_open(&g_netplay_host.direct_host, listen, &room) != VNET_LAN_DIRECT_OK)
        netplay_host_diag(
            "vantrel_netplay: Direct IP listen failed on %s — same-machine file join still works; remote "
            "Join Direct will time out\n",
            listen);

    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.lan_spent = 0;
    g_netplay_host.hosting_lan = 1;
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.guest_peer[0] = 0;
    g_netplay_host.rejoin = g_netplay_host.reopen = 0;
    g_netplay_host.lan_guest_rtt_ms = -1;
    g_netplay_host.lan_session_counter = 0;
    g_netplay_host.max_seats = 2;
    s_started_since_create = 0;
    netplay_host_copy(g_netplay_host.resume_endpoint, sizeof g_netplay_host.resume_endpoint,
                      room.host_endpoint);
    return 0;
}

bool joined_online(const char* room_id);

int cb_join(void* user, const char* room_id, const char* password, const char* bind) {
    // Any other join ends the one whose host name is being looked up.
    if (s_lookup && (!room_id || std::strncmp(room_id, "lan:", 4) != 0 || s_lookup->text != room_id + 4))
        s_lookup.reset();
    if (!room_id || std::strncmp(room_id, "lan:", 4) != 0 || joined_online(room_id))
        return s_online.join ? s_online.join(user, room_id, password, bind) : -1;
    // A room is dialled at an IPv4 address and port, a host name at the address it resolves to:
    // an id naming neither ("999.1.1.1:99999") or a name that does not resolve is not dialled and
    // never becomes the match's peer; only the room file can seat it, and without a room there
    // the answer says why nothing was dialled. A name is looked up on a worker: until it is
    // done the join answers that it is looking, changing nothing, and the same join asked again
    // goes on with the answer.
    char endpoint[VANTREL_NETPLAY_ENDPOINT_BYTES];
    int found = -1;
    std::string unresolved;
    if (vnet_endpoint_names_host(room_id + 4)) {
        std::string words;
        if (!name_looked_up(room_id + 4, &found, endpoint, sizeof endpoint, &words))
            return VANTREL_NETPLAY_JOIN_LOOKING_UP;
        if (found == -2) {
            const char* colon = std::strrchr(room_id + 4, ':');
            unresolved.assign(room_id + 4, static_cast<size_t>(colon - (room_id + 4)));
            unresolved += ": " + words;
        }
    } else {
        found = vnet_endpoint_resolve_ipv4(room_id + 4, endpoint, sizeof endpoint);
    }

    close_sockets();
    g_netplay_host.swap_incoming = g_netplay_host.swap_outgoing = 0;
    clear_chat();
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.rejoin = g_netplay_host.reopen = 0;
    g_netplay_host.guest_peer[0] = 0;
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.lan_spent = 0;
    g_netplay_host.lan_guest_rtt_ms = -1;
    netplay_host_copy(g_netplay_host.guest_password, sizeof g_netplay_host.guest_password,
                      password ? password : "");
    netplay_host_copy(g_netplay_host.guest_bind, sizeof g_netplay_host.guest_bind, bind ? bind : "");

    const char* me = display_name_or("Player");
    VNetLanRoom room{};
    int direct = VNET_LAN_DIRECT_INVALID;
    if (endpoint[0])
        direct = vnet_lan_direct_guest_join(endpoint, netplay_host_game_name(), netplay_host_game_version(),
                                            password ? password : "", me, bind, JOIN_TIMEOUT_MS, &room,
                                            &g_netplay_host.direct_guest);
    if (direct == VNET_LAN_DIRECT_OK) {
        g_netplay_host.lan_room = room;
        g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
        netplay_host_copy(g_netplay_host.guest_peer, sizeof g_netplay_host.guest_peer, endpoint);
        netplay_host_copy(g_netplay_host.resume_endpoint, sizeof g_netplay_host.resume_endpoint, endpoint);
        return 0;
    }
    if (direct == VNET_LAN_DIRECT_PASSWORD) return -2;

    char path[1024];
    if (!room_path(path, sizeof path)) return -1;
    const int joined = join_live_room_file(path, netplay_host_game_name(), netplay_host_game_version(),
                                           password ? password : "", me, &room);
    if (joined == VNET_LAN_LOBBY_OK) {
        g_netplay_host.lan_room = room;
        g_netplay_host.joined_lan = 1;
        netplay_host_copy(g_netplay_host.resume_endpoint, sizeof g_netplay_host.resume_endpoint,
                          room.host_endpoint);
        netplay_host_copy(g_netplay_host.guest_peer, sizeof g_netplay_host.guest_peer,
                          endpoint[0] ? endpoint : room.host_endpoint);
        return 0;
    }
    if (joined == VNET_LAN_LOBBY_PASSWORD) return -2;
    // No room for this game: a file that does not read, or one of another game or version.
    if (joined != VNET_LAN_LOBBY_REFUSED &&
        vnet_lan_lobby_read(path, netplay_host_game_name(), netplay_host_game_version(), &room) ==
            VNET_LAN_LOBBY_OK)
        return -1;
    if (found == -2) {
        vantrel_netplay_host_set_runtime_error_detail(SNES_NETPLAY_END_LAN_HOST_UNRESOLVED,
                                                      unresolved.c_str());
        return VANTREL_NETPLAY_JOIN_NOT_DIALLED;
    }
    if (found != 0 && room_id[4]) {
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_LAN_NOT_AN_ADDRESS);
        return VANTREL_NETPLAY_JOIN_NOT_DIALLED;
    }
    return -3;
}

int cb_in_lobby(void* user) {
    if (!lan()) return s_online.in_lobby ? s_online.in_lobby(user) : 0;
    sync_lan_joiner();
    return lan() ? 1 : s_online.in_lobby ? s_online.in_lobby(user) : 0;
}

int cb_member_count(void* user) {
    if (lan()) sync_lan_joiner();
    sync_file_guest();
    if (!lan()) return s_online.member_count ? s_online.member_count(user) : 0;
    return 2;
}

int cb_member_get(void* user, int index, VantrelLauncherCNetplayMember* out) {
    if (lan()) sync_lan_joiner();
    sync_file_guest();
    if (!lan()) return s_online.member_get ? s_online.member_get(user, index, out) : 0;
    if (!out || (index != 0 && index != 1)) return 0;
    std::memset(out, 0, sizeof *out);
    const VNetLanRoom& room = g_netplay_host.lan_room;
    if (index == 0) {
        out->seat = room.host_seat == 1 ? 1 : 0;
        out->ready = 1;
        out->is_host = 1;
        out->is_local = hosting() ? 1 : 0;
        netplay_host_copy_clean(out->name, sizeof out->name, room.host_name);
        out->latency_ms = -1;
    } else {
        out->seat = guest_seat();
        out->ready = guest_present() ? 1 : 0;
        out->is_local = g_netplay_host.joined_lan ? 1 : 0;
        netplay_host_copy_clean(out->name, sizeof out->name, room.guest_name);
        out->latency_ms =
            g_netplay_host.lan_guest_rtt_ms >= 0 && guest_present() ? g_netplay_host.lan_guest_rtt_ms : -1;
    }
    return 1;
}

int cb_move_member(void* user, int from_seat, int to_seat) {
    if (!lan()) return s_online.move_member ? s_online.move_member(user, from_seat, to_seat) : -1;
    if (!hosting()) return -1;
    if (from_seat >= 0 && from_seat <= 1 && to_seat >= 0 && to_seat <= 1 && from_seat != to_seat)
        return host_swap("host move_member");
    return vnet_lobby_move(from_seat, to_seat);
}

int cb_all_ready(void* user) {
    if (lan()) sync_lan_joiner();
    sync_file_guest();
    if (!lan()) return s_online.all_ready ? s_online.all_ready(user) : 0;
    return guest_present() ? 1 : 0;
}

int cb_request_start(void* user, const void* caps_arg) {
    if (!hosting()) {
        if (!lan()) return s_online.request_start ? s_online.request_start(user, caps_arg) : -1;
        VNetMatchCaps caps;
        default_caps(&caps, caps_arg);
        return vnet_lobby_request_start(&caps);
    }
    VNetMatchCaps caps;
    default_caps(&caps, caps_arg);
    sync_file_guest();
    if (!guest_present()) return -1;
    VNetLanRoom& room = g_netplay_host.lan_room;
    room.started = 1;
    uint32_t number;
    if (!s_started_since_create)
        number = mixed_session_number();
    else if (s_last_session == 0xFFFFFFFFu)
        number = 1;
    else
        number = s_last_session + 1;
    s_started_since_create = 1;
    s_last_session = number;
    g_netplay_host.lan_session_counter++;
    room.session_number = number;
    room.match_key = netplay_host_fresh_match_key();
    room.session_variant = caps.session_variant;
    room.input_delay = netplay_host_clamp_delay(g_netplay_host.input_delay);
    send_room_and_caps();
    write_room();
    arm_launch();
    return 0;
}

// Whether this start of the room was armed once and its launch taken or refused already.
bool start_spent(const VNetLanRoom& room) {
    const uint32_t session = room.session_number ? room.session_number : 1;
    return g_netplay_host.lan_spent && g_netplay_host.lan_spent_session == session;
}

int cb_launch_pending(void* user) {
    if (!lan()) return s_online.launch_pending ? s_online.launch_pending(user) : 0;
    if (g_netplay_host.lan_launch.valid) return 1;
    netplay_host_reopen_step();
    if (direct_guest() && g_netplay_host.rejoin) {
        netplay_host_rejoin_step();
        return 0;
    }
    if (direct_guest() && g_netplay_host.direct_guest) {
        if (pump_guest_socket()) return vnet_lobby_launch_pending();
        if (g_netplay_host.lan_start_seen) arm_launch();
        return g_netplay_host.lan_launch.valid || vnet_lobby_launch_pending() ? 1 : 0;
    }
    if (file_guest()) {
        char path[1024];
        VNetLanRoom room{};
        if (room_path(path, sizeof path) &&
            vnet_lan_lobby_read(path, netplay_host_game_name(), netplay_host_game_version(), &room) ==
                VNET_LAN_LOBBY_OK &&
            room.started && !start_spent(room)) {
            g_netplay_host.lan_room = room;
            arm_launch();
            return 1;
        }
        return 0;
    }
    if (hosting() && g_netplay_host.lan_room.started && !start_spent(g_netplay_host.lan_room)) {
        arm_launch();
        return 1;
    }
    return vnet_lobby_launch_pending();
}

int cb_kick_member(void* user, int seat) {
    if (!lan()) return s_online.kick_member ? s_online.kick_member(user, seat) : -1;
    if (!hosting() || !guest_present() || seat != guest_seat()) return -1;
    remove_guest();
    return 0;
}

// A file guest reads the room's settings from the file.
const VNetLanRoom& settings_room() {
    sync_lan_joiner();
    return g_netplay_host.lan_room;
}

int cb_input_delay_get(void* user) {
    if (!lan()) return s_online.input_delay_get ? s_online.input_delay_get(user) : 0;
    const int delay = settings_room().input_delay;
    return delay > 1 && delay <= 20 ? delay : netplay_host_clamp_delay(g_netplay_host.input_delay);
}

int cb_input_delay_set(void* user, int frames) {
    if (!hosting()) return s_online.input_delay_set ? s_online.input_delay_set(user, frames) : -1;
    g_netplay_host.input_delay = netplay_host_clamp_delay(frames);
    g_netplay_host.lan_room.input_delay = g_netplay_host.input_delay;
    write_room();
    send_caps();
    return 0;
}

int cb_lobby_max_slots(void* user) {
    if (lan()) sync_lan_joiner();
    if (!lan()) return s_online.lobby_max_slots ? s_online.lobby_max_slots(user) : 0;
    return 2;
}

int cb_rollback_get(void* user) {
    if (!lan()) return s_online.rollback_get ? s_online.rollback_get(user) : 0;
    return settings_room().rollback ? 1 : 0;
}

int cb_rollback_set(void* user, int on) {
    if (!hosting()) return s_online.rollback_set ? s_online.rollback_set(user, on) : -1;
    g_netplay_host.rollback = on ? 1 : 0;
    g_netplay_host.lan_room.rollback = g_netplay_host.rollback;
    g_netplay_host.lan_room.prediction = netplay_host_normalise_prediction(g_netplay_host.prediction);
    fill_lan_mod_set();
    write_room();
    send_caps();
    return 0;
}

int cb_input_prediction_get(void* user) {
    if (!lan()) return s_online.input_prediction_get ? s_online.input_prediction_get(user) : 0;
    return settings_room().prediction;
}

int cb_input_prediction_set(void* user, int frames) {
    if (!hosting()) return s_online.input_prediction_set ? s_online.input_prediction_set(user, frames) : -1;
    g_netplay_host.prediction = netplay_host_normalise_prediction(frames);
    g_netplay_host.lan_room.prediction = g_netplay_host.prediction;
    g_netplay_host.lan_room.rollback = g_netplay_host.rollback ? 1 : 0;
    fill_lan_mod_set();
    write_room();
    send_caps();
    return 0;
}

int cb_push_match_caps(void* user) {
    if (!hosting()) return lan() ? 0 : s_online.push_match_caps ? s_online.push_match_caps(user) : 0;
    g_netplay_host.lan_room.rollback = g_netplay_host.rollback ? 1 : 0;
    g_netplay_host.lan_room.prediction = netplay_host_normalise_prediction(g_netplay_host.prediction);
    fill_lan_mod_set();
    send_room_and_caps();
    write_room();
    send_caps();
    return 0;
}

int cb_session_variant_get(void* user) {
    if (!lan()) return s_online.session_variant_get ? s_online.session_variant_get(user) : 0;
    return settings_room().session_variant;
}

int cb_session_variant_set(void* user, int id) {
    if (!hosting()) return s_online.session_variant_set ? s_online.session_variant_set(user, id) : -1;
    if (!netplay_host_variant_known(id) || g_netplay_host.lan_launch.valid || g_netplay_host.lan_room.started)
        return -1;
    g_netplay_host.session_variant = id;
    g_netplay_host.lan_room.session_variant = id;
    return write_room();
}

int cb_seat_move_self(void* user, int seat) {
    if (!lan()) return s_online.seat_move_self ? s_online.seat_move_self(user, seat) : -1;
    if (!hosting() || guest_present() || seat != guest_seat()) return -1;
    return host_swap("host move_self");
}

int cb_seat_swap_request(void* user, int seat) {
    if (!lan()) return s_online.seat_swap_request ? s_online.seat_swap_request(user, seat) : -1;
    if (hosting()) {
        if (!guest_present() || seat != guest_seat()) return -1;
        if (host_swap("host swap_request") != 0) return -1;
        g_netplay_host.swap_outgoing = 2;
        return 0;
    }
    const int host_seat = g_netplay_host.lan_room.host_seat == 1 ? 1 : 0;
    if (!direct_guest() || !g_netplay_host.direct_guest || seat != host_seat ||
        g_netplay_host.swap_outgoing == 1)
        return -1;
    if (vnet_lan_direct_guest_send_swap_request(g_netplay_host.direct_guest) != VNET_LAN_DIRECT_OK) return -1;
    g_netplay_host.swap_outgoing = 1;
    return 0;
}

int cb_seat_swap_incoming(void* user, char* name, int capacity, int* seat) {
    if (!lan())
        return s_online.seat_swap_incoming ? s_online.seat_swap_incoming(user, name, capacity, seat) : 0;
    if (!hosting() || !g_netplay_host.swap_incoming) return 0;
    if (name && capacity > 0) {
        char clean[64];
        netplay_host_copy_clean(clean, sizeof clean, g_netplay_host.lan_room.guest_name);
        netplay_host_copy(name, static_cast<size_t>(capacity), clean[0] ? clean : "Player");
    }
    if (seat) *seat = guest_seat();
    return 1;
}

int cb_seat_swap_respond(void* user, int accept) {
    if (!lan()) return s_online.seat_swap_respond ? s_online.seat_swap_respond(user, accept) : -1;
    if (!hosting() || !g_netplay_host.swap_incoming) return -1;
    g_netplay_host.swap_incoming = 0;
    const int accepted = accept && guest_present() ? 1 : 0;
    if (accepted) host_swap("host accepted");
    if (g_netplay_host.direct_host)
        vnet_lan_direct_host_send_swap_result(g_netplay_host.direct_host, accepted);
    return 0;
}

bool chat_open() {
    if (hosting()) return g_netplay_host.direct_host != nullptr;
    return direct_guest() && g_netplay_host.direct_guest && !g_netplay_host.rejoin;
}

int cb_chat_send(void* user, const char* text) {
    if (!lan()) return s_online.chat_send ? s_online.chat_send(user, text) : -1;
    if (!chat_open()) return -1;
    const char* me = display_name();
    int result;
    if (hosting())
        result = vnet_lan_direct_host_send_chat(g_netplay_host.direct_host, me, me[0] ? me : "Host", text);
    else
        result = vnet_lan_direct_guest_send_chat(g_netplay_host.direct_guest, me, text);
    return result == VNET_LAN_DIRECT_OK ? 0 : -1;
}

int cb_chat_count(void* user) {
    if (!lan()) return s_online.chat_count ? s_online.chat_count(user) : 0;
    return chat_open() ? g_netplay_host.chat_count : 0;
}

int cb_chat_get(void* user, int index, VantrelLauncherCNetplayChatLine* out) {
    if (!lan()) return s_online.chat_get ? s_online.chat_get(user, index, out) : 0;
    if (!out || !chat_open() || index < 0 || index >= g_netplay_host.chat_count) return 0;
    const VNetChatLine& in =
        g_netplay_host.chat[(g_netplay_host.chat_head + index) % VANTREL_HOST_CHAT_LINES];
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->sender, sizeof out->sender, in.from);
    netplay_host_copy(out->sender_account, sizeof out->sender_account, in.from_player_id);
    netplay_host_copy(out->text, sizeof out->text, in.text);
    out->own_line = in.is_self ? 1 : 0;
    out->sequence = in.seq;
    return 1;
}

// ---- the merged room list ---------------------------------------------------------------------

// The same-machine room: the hosted one, or the room file's for this game and version.
bool same_machine_room(VNetLanRoom* out) {
    if (hosting()) {
        *out = g_netplay_host.lan_room;
        return true;
    }
    char path[1024];
    return room_path(path, sizeof path) &&
           vnet_lan_lobby_read(path, netplay_host_game_name(), netplay_host_game_version(), out) ==
               VNET_LAN_LOBBY_OK &&
           !room_host_gone(*out);
}

struct MergedList {
    int scope;
    int server_rows;
    bool have_local;
    VNetLanRoom local;
    int beacon_rows;
    VNetLanBeaconRow beacons[VNET_LAN_BEACON_SLOTS];
};

void build_list(MergedList* list) {
    list->scope = g_netplay_host.room_scope;
    list->server_rows = list->scope == 1 ? 0 : vnet_lobby_list_count();
    list->have_local = false;
    list->beacon_rows = 0;
    if (list->scope == 2) return;
    list->have_local = same_machine_room(&list->local);

    // One announcement per endpoint, in table order: the one heard from the endpoint's own
    // address (the host itself), else the first. Anyone may announce any endpoint; what another
    // sender says of it (another name, not started yet) does not list it twice or over its host.
    VNetLanBeaconRow heard[VNET_LAN_BEACON_SLOTS];
    bool from_host[VNET_LAN_BEACON_SLOTS] = {};
    int count = 0;
    const int live = vnet_lan_beacon_count(s_listener);
    for (int i = 0; i < live; i++) {
        VNetLanBeaconRow row{};
        uint32_t sender = 0;
        if (!vnet_lan_beacon_get_from(s_listener, i, &row, &sender)) break;
        const bool own = sender == vnet_lan_beacon_endpoint_address(row.endpoint);
        int at = 0;
        while (at < count && std::strcmp(heard[at].endpoint, row.endpoint) != 0) at++;
        if (at < count && (from_host[at] || !own)) continue;
        if (at == count) count++;
        heard[at] = row;
        from_host[at] = own;
    }

    const bool strict = vnet_lobby_version_filter_strict() != 0;
    for (int i = 0; i < count; i++) {
        const VNetLanBeaconRow& row = heard[i];
        if (std::strcmp(row.game_name, netplay_host_game_name()) != 0) continue;
        if (strict && row.game_version[0] && std::strcmp(row.game_version, netplay_host_game_version()) != 0)
            continue;
        if (row.started) continue;
        if (hosting() && std::strcmp(row.endpoint, g_netplay_host.lan_room.host_endpoint) == 0) continue;
        if (list->have_local && std::strcmp(row.endpoint, list->local.host_endpoint) == 0) continue;
        list->beacons[list->beacon_rows++] = row;
    }
}

// Whether the join of a "lan:" id goes to the online service rather than being dialled. The
// rows this host made itself (the same-machine room and the listed beacon rows, at endpoints it
// checked) are dialled, whoever else lists the same id. Then a room the online service lists
// among the rows the player is shown is that service's, whatever its id looks like: it is joined
// through the service, never dialled at (or looked up by) what its id names. Anything else, as
// the "lan:host:port" Join Direct builds from what the player typed, is dialled.
bool joined_online(const char* room_id) {
    MergedList list;
    build_list(&list);
    char id[sizeof VantrelLauncherCNetplayRoomRow{}.room_id];
    if (list.have_local) {
        lan_id(id, sizeof id, list.local.host_endpoint);
        if (std::strcmp(id, room_id) == 0) return false;
    }
    for (int i = 0; i < list.beacon_rows; i++) {
        lan_id(id, sizeof id, list.beacons[i].endpoint);
        if (std::strcmp(id, room_id) == 0) return false;
    }
    return list.server_rows > 0 && netplay_host_online_lists_room(room_id);
}

void list_debug_line(const MergedList& list) {
    if (s_list_debug < 0) {
        const char* value = platform_env_get_fresh("VANTREL_NETPLAY_LIST_DEBUG");
        if (!value || !value[0]) value = platform_env_get_fresh("PELLORY_LOBBY_LIST_DEBUG");
        s_list_debug = value && value[0] && value[0] != '0' ? 1 : 0;
    }
    if (!s_list_debug) return;
    const int now[4] = {list.scope, list.server_rows, list.have_local ? 1 : 0, list.beacon_rows};
    if (std::memcmp(now, s_list_last, sizeof now) == 0) return;
    std::memcpy(s_list_last, now, sizeof now);
    static const char* const scopes[] = {"ANY", "LAN", "ONLINE"};
    netplay_host_diag(
        "[lobby-list] scope=%s server_rows=%d local_registry=%d lan_beacons=%d version=\"%s\" strict=%d\n",
        scopes[list.scope], list.server_rows, now[2], list.beacon_rows, netplay_host_game_version(),
        vnet_lobby_version_filter_strict() ? 1 : 0);
}

int cb_list_count(void*) {
    MergedList list;
    build_list(&list);
    list_debug_line(list);
    return list.server_rows + (list.have_local ? 1 : 0) + list.beacon_rows;
}

int cb_list_get(void* user, int index, VantrelLauncherCNetplayRoomRow* out) {
    if (!out || index < 0) return 0;
    MergedList list;
    build_list(&list);
    if (index < list.server_rows) return s_online.list_get ? s_online.list_get(user, index, out) : 0;
    index -= list.server_rows;
    if (list.have_local && index == 0) {
        const VNetLanRoom& room = list.local;
        std::memset(out, 0, sizeof *out);
        lan_id(out->room_id, sizeof out->room_id, room.host_endpoint);
        lan_label(out->name, sizeof out->name, room.room_name[0] ? room.room_name : "Lobby");
        netplay_host_copy_clean(out->game_name, sizeof out->game_name, room.game_name);
        netplay_host_copy_clean(out->game_version, sizeof out->game_version, room.game_version);
        out->players = room.guest_name[0] ? 2 : 1;
        out->max_players = 2;
        out->has_password = room.password[0] ? 1 : 0;
        out->latency_ms = 0;
        return 1;
    }
    if (list.have_local) index--;
    if (index >= list.beacon_rows) return 0;
    // A beacon's row is joined at the endpoint the listener checked (a private dotted address),
    // not at the id it sent, which anyone on the network can make name any host or no LAN room.
    const VNetLanBeaconRow& row = list.beacons[index];
    std::memset(out, 0, sizeof *out);
    lan_id(out->room_id, sizeof out->room_id, row.endpoint);
    lan_label(out->name, sizeof out->name, row.room_name[0] ? row.room_name : row.endpoint);
    netplay_host_copy_clean(out->game_name, sizeof out->game_name, row.game_name);
    netplay_host_copy_clean(out->game_version, sizeof out->game_version,
                            row.game_version[0] ? row.game_version : netplay_host_game_version());
    out->players = row.players > 0 ? row.players : 1;
    out->max_players = row.max_players < 2 ? 2 : row.max_players;
    out->has_password = row.password ? 1 : 0;
    out->latency_ms = -1;
    return 1;
}

// ---- pump steps -------------------------------------------------------------------------------

void announce_step() {
    if (!hosting() || !g_netplay_host.direct_host || !g_netplay_host.lan_room.host_endpoint[0]) {
        if (!hosting()) {
            vnet_lan_beacon_close(&s_publisher);
            s_announced = VNetLanBeaconRow{};
        }
        return;
    }
    if (!s_publisher && vnet_lan_beacon_publish_open(&s_publisher, g_netplay_host_beacon_port) != 0) {
        if (!s_warned_publisher)
            netplay_host_diag(
                "vantrel_netplay: LAN discovery beacon could not open a UDP socket; other machines will not "
                "list this room (Join Direct still works)\n");
        s_warned_publisher = 1;
        return;
    }
    const VNetLanRoom& room = g_netplay_host.lan_room;
    VNetLanBeaconRow row{};
    lan_id(row.room_id, sizeof row.room_id, room.host_endpoint);
    netplay_host_copy(row.endpoint, sizeof row.endpoint, room.host_endpoint);
    netplay_host_copy(row.game_name, sizeof row.game_name, room.game_name);
    netplay_host_copy(row.game_version, sizeof row.game_version, room.game_version);
    netplay_host_copy(row.room_name, sizeof row.room_name, room.room_name);
    row.password = room.password[0] ? 1 : 0;
    row.players = guest_present() ? 2 : 1;
    row.max_players = 2;
    row.started = room.started ? 1 : 0;
    if (std::memcmp(&row, &s_announced, sizeof row) != 0) {
        s_announced = row;
        if (vnet_lan_beacon_publish_set_room(s_publisher, &row) != 0) {
            if (!s_warned_endpoint)
                netplay_host_diag(
                    "vantrel_netplay: LAN room endpoint %s is not a private IPv4 address; not announcing it "
                    "to the LAN\n",
                    room.host_endpoint);
            s_warned_endpoint = 1;
            return;
        }
        netplay_host_diag("vantrel_netplay: announcing LAN room %s on UDP %d\n", room.host_endpoint,
                          static_cast<int>(VNET_LAN_BEACON_PORT));
    }
    vnet_lan_beacon_publish_tick(s_publisher);
}

void listen_step() {
    if (!s_listener && !s_listener_tried) {
        s_listener_tried = 1;
        if (vnet_lan_beacon_listen_open(&s_listener, g_netplay_host_beacon_port) != 0)
            if (!s_warned_listener++)
                netplay_host_diag(
                    "vantrel_netplay: LAN discovery listener could not bind UDP %d; rooms hosted on other "
                    "machines will not be listed (Join Direct still works)\n",
                    static_cast<int>(VNET_LAN_BEACON_PORT));
    }
    if (s_listener) vnet_lan_beacon_listen_pump(s_listener);
}

// Frees the seat of a Direct IP guest that has sent nothing for GUEST_SILENCE_MS.
void guest_silence_step() {
    VNetLanDirectHost* host = g_netplay_host.direct_host;
    const uint64_t now = netplay_host_now_ms();
    if (vnet_lan_direct_host_take_heard(host) || !host->connected) {
        s_guest_heard_ms = now;
        return;
    }
    if (now < s_guest_heard_ms + GUEST_SILENCE_MS) return;
    char name[sizeof g_netplay_host.lan_room.guest_name];
    netplay_host_copy_clean(name, sizeof name, g_netplay_host.lan_room.guest_name);
    netplay_host_diag("netplay: the LAN guest %s sent nothing for %llu s; its seat is free again\n",
                      name[0] ? name : "Player", static_cast<unsigned long long>(GUEST_SILENCE_MS / 1000));
    remove_guest();
}

void direct_step() {
    if (hosting() && g_netplay_host.direct_host) {
        int rtt = -1;
        if (vnet_lan_direct_host_pump(g_netplay_host.direct_host, &g_netplay_host.lan_room, &rtt) == 1) {
            // A guest came or went: a round trip measured before was another guest's.
            g_netplay_host.lan_guest_rtt_ms = -1;
            write_room(false);
        }
        if (rtt >= 0) g_netplay_host.lan_guest_rtt_ms = rtt;
        guest_silence_step();
        if (vnet_lan_direct_host_take_swap_request(g_netplay_host.direct_host))
            g_netplay_host.swap_incoming = 1;
        VNetLanChatLine line{};
        while (vnet_lan_direct_host_take_chat(g_netplay_host.direct_host, &line)) push_chat(line);
        if (s_pump_count % PING_EVERY == 0) vnet_lan_direct_host_ping(g_netplay_host.direct_host);
    } else if (direct_guest() && g_netplay_host.direct_guest && !g_netplay_host.rejoin) {
        int accepted = 0;
        if (vnet_lan_direct_guest_take_swap_result(g_netplay_host.direct_guest, &accepted))
            g_netplay_host.swap_outgoing = accepted ? 2 : -1;
        VNetLanChatLine line{};
        while (vnet_lan_direct_guest_take_chat(g_netplay_host.direct_guest, &line)) push_chat(line);
        if (s_pump_count % PING_EVERY == 0) vnet_lan_direct_guest_ping(g_netplay_host.direct_guest);
    }
}

// One line a minute at most when Direct IP datagrams were dropped unread.
void drops_step() {
    const VNetLanDropCounts host = vnet_lan_direct_host_drops(g_netplay_host.direct_host);
    const VNetLanDropCounts guest = vnet_lan_direct_guest_drops(g_netplay_host.direct_guest);
    uint64_t total = 0;
    for (int i = 0; i < VNET_LAN_DROP_REASONS; i++) total += host.counts[i] + guest.counts[i];
    if (total <= s_drops_reported) {
        if (total < s_drops_reported) s_drops_reported = total;  // a socket was closed or replaced
        return;
    }
    const uint64_t now = vnet_os_monotonic_ms();
    if (s_drops_line_any && now - s_drops_line_ms < DROPS_LINE_INTERVAL_MS) return;
    netplay_host_diag(
        "vantrel_netplay: %llu Direct IP datagram(s) dropped (oversize %u, magic %u, no type %u, unknown "
        "type "
        "%u, foreign %u)\n",
        static_cast<unsigned long long>(total - s_drops_reported),
        host.counts[VNET_LAN_DROP_OVERSIZE] + guest.counts[VNET_LAN_DROP_OVERSIZE],
        host.counts[VNET_LAN_DROP_MAGIC] + guest.counts[VNET_LAN_DROP_MAGIC],
        host.counts[VNET_LAN_DROP_NO_TYPE] + guest.counts[VNET_LAN_DROP_NO_TYPE],
        host.counts[VNET_LAN_DROP_UNKNOWN_TYPE] + guest.counts[VNET_LAN_DROP_UNKNOWN_TYPE],
        host.counts[VNET_LAN_DROP_FOREIGN] + guest.counts[VNET_LAN_DROP_FOREIGN]);
    s_drops_reported = total;
    s_drops_line_ms = now;
    s_drops_line_any = 1;
}

}  // namespace

void netplay_host_lan_pump_step(void) {
    s_pump_count++;
    if (s_lookup && !std::exchange(s_lookup->asked, false)) s_lookup.reset();
    // The guest's upkeep runs the rematch steps.
    if (lan() && !hosting()) sync_lan_joiner();
    netplay_host_reopen_step();
    sync_file_guest();
    direct_step();
    drops_step();
    announce_step();
    listen_step();
}

int netplay_host_lan_write_room(void) {
    return write_room();
}

void netplay_host_lan_port_text(const char* endpoint, char* out, size_t capacity) {
    port_text(endpoint, out, capacity);
}

void netplay_host_lan_drop_guest_state(void) {
    drop_guest_state();
}

VNetLanBeacon* netplay_host_lan_beacon_listener(void) {
    return s_listener;
}

void netplay_host_lan_reset(void) {
    s_lookup.reset();
    close_sockets();
    vnet_lan_beacon_close(&s_listener);
    s_listener_tried = 0;
    s_pump_count = 0;
    s_guest_heard_ms = 0;
    s_host_probe = HostProbe{};
    s_last_session = 0;
    s_started_since_create = 0;
    s_drops_reported = 0;
    s_drops_line_any = 0;
    s_list_debug = -1;
    for (int& v : s_list_last) v = -1;
    s_warned_publisher = s_warned_endpoint = s_warned_listener = 0;
}

void netplay_host_fill_lan_slots(VantrelLauncherCNetplayCallbacks* t) {
    s_online = *t;
    t->list_count = cb_list_count;                      // 9
    t->list_get = cb_list_get;                          // 10
    t->create = cb_create;                              // 13
    t->join = cb_join;                                  // 14
    t->in_lobby = cb_in_lobby;                          // 16
    t->member_count = cb_member_count;                  // 18
    t->member_get = cb_member_get;                      // 19
    t->move_member = cb_move_member;                    // 20
    t->all_ready = cb_all_ready;                        // 22
    t->request_start = cb_request_start;                // 24
    t->launch_pending = cb_launch_pending;              // 25
    t->kick_member = cb_kick_member;                    // 29
    t->input_delay_get = cb_input_delay_get;            // 32
    t->input_delay_set = cb_input_delay_set;            // 33
    t->lobby_max_slots = cb_lobby_max_slots;            // 36
    t->rollback_get = cb_rollback_get;                  // 39
    t->rollback_set = cb_rollback_set;                  // 40
    t->input_prediction_get = cb_input_prediction_get;  // 41
    t->input_prediction_set = cb_input_prediction_set;  // 42
    t->push_match_caps = cb_push_match_caps;            // 56
    t->seat_move_self = cb_seat_move_self;              // 64
    t->seat_swap_request = cb_seat_swap_request;        // 65
    t->seat_swap_incoming = cb_seat_swap_incoming;      // 66
    t->seat_swap_respond = cb_seat_swap_respond;        // 67
    t->chat_send = cb_chat_send;                        // 80
    t->chat_count = cb_chat_count;                      // 81
    t->chat_get = cb_chat_get;                          // 82
    t->session_variant_get = cb_session_variant_get;    // 114
    t->session_variant_set = cb_session_variant_set;    // 115
}
