/*
 * Announces a hosted room by UDP broadcast and collects the rooms that others announce. On the
 * publisher, a checked row is stored and publish_tick formats and sends it when due; on the
 * listener, listen_pump drains the socket into listen_inject_from, which parses, checks and files
 * each datagram in the slot table. Count, get and lookup read that table and judge age at the
 * moment of the call. No thread or timer runs here, so the caller has to keep calling tick and
 * pump. All beacons share one replaceable clock, and nothing is locked.
 */
#include "netplay/vnet_lan_beacon.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_shown_text.h"

namespace {

constexpr char kMagic[] = "VNETBC1";
constexpr char kType[] = "ANNOUNCE";
// One byte below the datagram size, which leaves room for the terminator the parser adds.
constexpr int kReadBytes = VNET_LAN_BEACON_DATAGRAM - 1;
// Lines are known by position: magic, type, room id, endpoint, game, version, room name, numbers.
// The formatter and the parser must keep the same order.
constexpr int kLines = 8;
constexpr int kMinFormatCapacity = 32;

uint64_t (*s_now_ms)(void*) = nullptr;
void* s_now_user = nullptr;

uint64_t now_ms() {
    return s_now_ms ? s_now_ms(s_now_user) : vnet_os_monotonic_ms();
}

bool live(const VNetLanBeaconSlot& slot, uint64_t now) {
    // A slot heard at 4000 is live at 9000 and gone at 9001. Expired slots are not cleared; they
    // keep their place in the table until overwritten.
    return slot.row.room_id[0] && now - slot.heard_ms <= VNET_LAN_BEACON_LIVE_MS;
}

// Copies at most capacity - 1 bytes of `src` (null: empty), CR and LF as blanks.
void copy_line(char* dst, size_t capacity, const char* src) {
    size_t n = 0;
    if (src)
        for (; src[n] && n + 1 < capacity; n++) dst[n] = src[n] == '\r' || src[n] == '\n' ? ' ' : src[n];
    dst[n] = 0;
}

// A room name as the lists show it: one line, no control or bidirectional formatting character.
void copy_name(char* dst, size_t capacity, const char* src) {
    // The copy below has no bound of its own; it relies on the shown text being at most capacity -
    // 1 bytes.
    const std::string shown = vnet_shown_line(src, src ? std::strlen(src) : 0, capacity - 1);
    std::memcpy(dst, shown.data(), shown.size());
    dst[shown.size()] = 0;
}

// Parses a decimal number of 1..5 digits at `*p`, moving past it; -1 when there is none.
long parse_number(const char** p) {
    const char* s = *p;
    long v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        // Five digits are enough for 65535 and keep `v` from overflowing. Leading zeros count as
        // digits, and on failure `*p` stays where it was.
        if (++digits > 5) return -1;
        v = v * 10 + (*s - '0');
        s++;
    }
    if (!digits) return -1;
    *p = s;
    return v;
}

bool private_address(long a, long b) {
    // 172.31.x.x passes and 172.32.x.x does not; the last two numbers play no part.
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace

uint32_t vnet_lan_beacon_endpoint_address(const char* endpoint) {
    if (!endpoint) return 0;
    const char* p = endpoint;
    long part[4];
    for (int i = 0; i < 4; i++) {
        if (i && *p++ != '.') return 0;
        part[i] = parse_number(&p);
        if (part[i] < 0 || part[i] > 255) return 0;
    }
    if (*p++ != ':') return 0;
    const long port = parse_number(&p);
    if (port < 1 || port > 65535 || *p || !private_address(part[0], part[1])) return 0;
    return static_cast<uint32_t>(part[0] << 24 | part[1] << 16 | part[2] << 8 | part[3]);
}

namespace {

VNetLanBeacon* make_beacon(uint16_t port, int publisher) {
    VNetLanBeacon* b = new (std::nothrow) VNetLanBeacon{};
    if (!b) return nullptr;
    // Set before anything can fail, so that closing a beacon whose socket was not created does not
    // act on descriptor 0.
    b->socket = VNET_OS_INVALID_SOCKET;
    // For a publisher this is the port it sends to, not the one it is bound to.
    b->port = port ? port : VNET_LAN_BEACON_PORT;
    b->publisher = publisher;
    return b;
}

// Opens the socket of a new beacon bound to `bind_port` on any address; null on any failure.
VNetLanBeacon* open_beacon(uint16_t port, int publisher) {
    vnet_os_startup();
    VNetLanBeacon* b = make_beacon(port, publisher);
    if (!b) return nullptr;
    b->socket = vnet_os_socket_create_dgram();
    bool ok = vnet_os_socket_valid(b->socket) != 0;
    // Lets several listeners on one machine share the beacon port; it has to be set before the
    // bind. A publisher binds port 0 and gets a port of its own.
    if (ok && !publisher) ok = vnet_os_setsockopt_reuseaddr(b->socket, 1) == 0;
    if (ok) ok = vnet_os_setsockopt_broadcast(b->socket, 1) == 0;
    if (ok) ok = vnet_os_set_nonblocking(b->socket) == 0;
    if (ok) {
        const VNetSockAddr any = vnet_sockaddr_ipv4(0, publisher ? 0 : b->port);
        ok = vnet_os_bind(b->socket, &any) == 0;
    }
    if (!ok) {
        vnet_lan_beacon_close(&b);
        return nullptr;
    }
    return b;
}

}  // namespace

void vnet_lan_beacon_set_clock(uint64_t (*now)(void* user), void* user) {
    // Stored heard_ms and next_send_ms values belong to the clock that was active when they were
    // taken, so change clocks before beacons are in use.
    s_now_ms = now;
    s_now_user = now ? user : nullptr;
}

int vnet_lan_beacon_endpoint_ok(const char* endpoint) {
    return vnet_lan_beacon_endpoint_address(endpoint) ? 1 : 0;
}

int vnet_lan_beacon_format_announce(const VNetLanBeaconRow* row, char* buffer, int capacity) {
    if (!row || !buffer || capacity < kMinFormatCapacity) return -1;
    char room_id[sizeof row->room_id], game[sizeof row->game_name], version[sizeof row->game_version],
        name[sizeof row->room_name], endpoint[sizeof row->endpoint];
    copy_line(room_id, sizeof room_id, row->room_id);
    copy_line(endpoint, sizeof endpoint, row->endpoint);
    // The cleaned copy is checked, not the row, so what passes is exactly what is sent.
    if (!room_id[0] || !vnet_lan_beacon_endpoint_ok(endpoint)) return -1;
    copy_line(game, sizeof game, row->game_name);
    copy_line(version, sizeof version, row->game_version);
    copy_name(name, sizeof name, row->room_name);
    // Empty texts still take up a line, which keeps the later ones in position. With all fields
    // full and the longest numbers the text is 332 bytes, well within the 512 that publish_tick
    // provides.
    const int n = std::snprintf(buffer, static_cast<size_t>(capacity),
                                "%s\n%s\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n", kMagic,
                                kType, room_id, endpoint, game, version, name, row->password ? 1 : 0,
                                row->players, row->max_players, row->started ? 1 : 0);
    if (n < 0 || n >= capacity) {
        // snprintf leaves a cut text behind when the buffer is too small; it is emptied so that it
        // cannot be sent as an announcement.
        buffer[0] = 0;
        return -1;
    }
    return n;
}

int vnet_lan_beacon_publish_open(VNetLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = open_beacon(port, 1);
    return *out ? 0 : -1;
}

int vnet_lan_beacon_publish_set_room(VNetLanBeacon* beacon, const VNetLanBeaconRow* row) {
    if (!beacon || !beacon->publisher) return -1;
    if (!row || !row->room_id[0] || !vnet_lan_beacon_endpoint_ok(row->endpoint) ||
        !std::memchr(row->room_id, 0, sizeof row->room_id)) {
        // A refused row also withdraws the room announced before. Passing a null row is thus a way
        // to stop announcing while the socket stays open.
        beacon->announced = VNetLanBeaconRow{};
        return -1;
    }
    beacon->announced = *row;
    beacon->next_send_ms = now_ms();
    return 0;
}

int vnet_lan_beacon_publish_set(VNetLanBeacon* beacon, const char* room_id, const char* endpoint,
                                const char* game_name) {
    VNetLanBeaconRow row{};
    copy_line(row.room_id, sizeof row.room_id, room_id);
    copy_line(row.endpoint, sizeof row.endpoint, endpoint);
    copy_line(row.game_name, sizeof row.game_name, game_name);
    return vnet_lan_beacon_publish_set_room(beacon, &row);
}

int vnet_lan_beacon_publish_tick(VNetLanBeacon* beacon) {
    if (!beacon || !beacon->publisher || !vnet_os_socket_valid(beacon->socket)) return -1;
    // No room set is a normal idle state, not an error.
    if (!beacon->announced.room_id[0] || !beacon->announced.endpoint[0]) return 0;
    const uint64_t now = now_ms();
    if (now < beacon->next_send_ms) return 0;
    char text[VNET_LAN_BEACON_DATAGRAM];
    const int n = vnet_lan_beacon_format_announce(&beacon->announced, text, sizeof text);
    if (n < 0) return -1;
    const VNetSockAddr to = vnet_sockaddr_ipv4(0xFFFFFFFFu, beacon->port);
    // A failure returns before next_send_ms moves, so the next tick tries again without waiting
    // for the interval.
    if (vnet_os_sendto(beacon->socket, text, n, &to) != n) return -1;
    // Counted from now, not from the missed due time: a send due at 1000 but ticked at 3500 goes
    // out once and is next due at 4500.
    beacon->next_send_ms = now + VNET_LAN_BEACON_INTERVAL_MS;
    return 0;
}

int vnet_lan_beacon_listen_open(VNetLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = open_beacon(port, 0);
    return *out ? 0 : -1;
}

int vnet_lan_beacon_listen_pump(VNetLanBeacon* listener) {
    if (!listener || listener->publisher || !vnet_os_socket_valid(listener->socket)) return 0;
    int accepted = 0;
    for (;;) {
        char buffer[kReadBytes];
        VNetSockAddr from{};
        int would_block = 0;
        const int n = vnet_os_recvfrom(listener->socket, buffer, sizeof buffer, &from, &would_block);
        // An empty queue and a socket error both end the loop. A datagram of length 0 does not;
        // the parser refuses it and reading goes on.
        if (n < 0) break;
        accepted += vnet_lan_beacon_listen_inject_from(listener, vnet_sockaddr_address(&from), buffer, n);
    }
    return accepted;
}

int vnet_lan_beacon_listen_inject(VNetLanBeacon* listener, const void* data, int length) {
    return vnet_lan_beacon_listen_inject_from(listener, 0, data, length);
}

int vnet_lan_beacon_listen_inject_from(VNetLanBeacon* listener, uint32_t sender, const void* data,
                                       int length) {
    if (!listener || listener->publisher || !data || length < 0) return 0;
    char text[kReadBytes + 1];
    // Longer input is cut, and a zero byte inside the data ends the text early.
    const int n = length > kReadBytes ? kReadBytes : length;
    std::memcpy(text, data, static_cast<size_t>(n));
    text[n] = 0;

    // Lines at LF with trailing CR and LF removed; a line past the end of the text is absent.
    const char* line[kLines] = {};
    char* p = text;
    for (int i = 0; i < kLines && p; i++) {
        line[i] = p;
        char* end = std::strchr(p, '\n');
        if (end) *end = 0;
        for (size_t k = std::strlen(p); k > 0 && (p[k - 1] == '\r' || p[k - 1] == '\n');) p[--k] = 0;
        p = end ? end + 1 : nullptr;
        // The LF that ends the last line does not open another, empty one.
        if (p && !*p) p = nullptr;
    }
    if (!line[0] || std::strcmp(line[0], kMagic) != 0) return 0;
    if (!line[1] || std::strcmp(line[1], kType) != 0) return 0;
    // All refusals happen before the table is touched, so a bad datagram neither changes nor
    // refreshes a slot.
    if (!line[2] || !line[2][0] || !line[3] || !vnet_lan_beacon_endpoint_ok(line[3])) return 0;

    VNetLanBeaconRow row{};
    // Texts longer than their field are cut. The endpoint is not: having passed the check, it has
    // at most 29 bytes.
    copy_line(row.room_id, sizeof row.room_id, line[2]);
    copy_line(row.endpoint, sizeof row.endpoint, line[3]);
    copy_line(row.game_name, sizeof row.game_name, line[4]);
    copy_line(row.game_version, sizeof row.game_version, line[5]);
    copy_name(row.room_name, sizeof row.room_name, line[6]);
    int pw = 0, players = 0, max = 0, started = 0;
    // The four numbers count together or not at all; without them the room is still accepted, with
    // zeros.
    if (line[7] &&
        std::sscanf(line[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
        row.password = pw ? 1 : 0;
        row.players = players;
        row.max_players = max;
        row.started = started ? 1 : 0;
    }

    // The sender's slot of this endpoint; else, while the sender holds fewer than its share of
    // the table, the first free slot or the slot heard longest ago; at its share, its own slot
    // heard longest ago. A datagram never changes another sender's slot of the same endpoint, and
    // one sender's announcements cannot push the other senders' rooms out.
    int at = -1, free_at = -1, oldest = -1, own_oldest = -1, own = 0;
    for (int i = 0; i < VNET_LAN_BEACON_SLOTS && at < 0; i++) {
        const VNetLanBeaconSlot& s = listener->slots[i];
        // Emptiness is tested, not age, so expired slots still count towards their sender's share.
        if (!s.row.room_id[0]) {
            if (free_at < 0) free_at = i;
            continue;
        }
        if (oldest < 0 || s.heard_ms < listener->slots[oldest].heard_ms) oldest = i;
        if (s.sender != sender) continue;
        if (std::strcmp(s.row.endpoint, row.endpoint) == 0) at = i;
        if (own_oldest < 0 || s.heard_ms < listener->slots[own_oldest].heard_ms) own_oldest = i;
        own++;
    }
    // A sender holding four slots that announces a fifth endpoint replaces its own oldest. The
    // index is always valid: without a free slot all are taken, so `oldest` is set, and a sender
    // at its share has an `own_oldest`.
    if (at < 0) at = own >= VNET_LAN_BEACON_SLOTS_PER_SENDER ? own_oldest : free_at >= 0 ? free_at : oldest;
    // The whole row is replaced, so a host that renames its room or changes its id keeps the same
    // slot.
    listener->slots[at].row = row;
    listener->slots[at].heard_ms = now_ms();
    listener->slots[at].sender = sender;
    return 1;
}

int vnet_lan_beacon_count(const VNetLanBeacon* listener) {
    if (!listener || listener->publisher) return 0;
    const uint64_t now = now_ms();
    int n = 0;
    for (const VNetLanBeaconSlot& s : listener->slots) n += live(s, now) ? 1 : 0;
    return n;
}

int vnet_lan_beacon_get(const VNetLanBeacon* listener, int index, VNetLanBeaconRow* out) {
    return vnet_lan_beacon_get_from(listener, index, out, nullptr);
}

int vnet_lan_beacon_get_from(const VNetLanBeacon* listener, int index, VNetLanBeaconRow* out,
                             uint32_t* sender) {
    if (!listener || listener->publisher || !out || index < 0) return 0;
    const uint64_t now = now_ms();
    for (const VNetLanBeaconSlot& s : listener->slots) {
        if (!live(s, now)) continue;
        // Counts down over live slots: with slots 0, 3 and 7 live, index 1 gives slot 3. A slot
        // may expire between a count and this call, so callers must be ready for 0, which leaves
        // `out` unchanged.
        if (index-- == 0) {
            *out = s.row;
            if (sender) *sender = s.sender;
            return 1;
        }
    }
    return 0;
}

int vnet_lan_beacon_lookup(const VNetLanBeacon* listener, const char* room_id, char* endpoint_out,
                           int capacity) {
    if (!listener || !room_id || !endpoint_out || capacity <= 0) return 0;
    // Cleared first, so the caller finds an empty text on each later return of 0.
    endpoint_out[0] = 0;
    if (listener->publisher) return 0;
    // Anyone can announce any id: an id that live announcements give different endpoints names
    // no one room.
    const uint64_t now = now_ms();
    const char* found = nullptr;
    for (const VNetLanBeaconSlot& s : listener->slots) {
        if (!live(s, now) || std::strcmp(s.row.room_id, room_id) != 0) continue;
        if (found && std::strcmp(found, s.row.endpoint) != 0) return 0;
        found = s.row.endpoint;
    }
    if (!found) return 0;
    copy_line(endpoint_out, static_cast<size_t>(capacity), found);
    // With a capacity of 1 only the terminator fits, and the result is 0.
    return endpoint_out[0] ? 1 : 0;
}

// Accepts a pointer that is already null, so closing twice through the same variable does nothing
// the second time. open_beacon also uses it to undo a partly opened beacon.
void vnet_lan_beacon_close(VNetLanBeacon** beacon) {
    if (!beacon || !*beacon) return;
    vnet_os_socket_destroy(&(*beacon)->socket);
    delete *beacon;
    *beacon = nullptr;
}
