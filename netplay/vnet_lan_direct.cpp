/*
 * Runs a two-player LAN lobby over UDP: one host, one guest, and text datagrams made of a magic
 * line, a type line and fields found by position. Both sides read through read_datagram, then
 * host_handle or guest_handle acts on the type. The host's room is the master copy; the guest
 * fills its own from JOIN_OK and updates it from ROOM, CAPS and START. A guest must poll its join
 * to the end before its pump, ping and sends do any work. State moves when the caller pumps or
 * polls, and chat and swap events wait in the handle for a take call.
 */
#include "netplay/vnet_lan_direct.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_shown_text.h"

namespace {

// Both peers compare the first line with this text exactly, so peers with different values count
// each other's datagrams under VNET_LAN_DROP_MAGIC and never join.
constexpr char kMagic[] = "VNETDJ1";
// One byte more than a receiver reads, so a datagram the read had to cut is recognised.
constexpr int kReadBytes = 2048;
// The longest message, JOIN_OK, takes 2 + 12 = 14 lines. Lines past the sixteenth are ignored
// without a drop count, so raise this before a message outgrows it.
constexpr int kMaxLines = 16;
constexpr uint64_t kJoinResendMs = 400;
// No longer than the resend interval, so the blocking join wakes in time for the poll that sends
// the request again.
constexpr int kJoinWaitSliceMs = 400;
constexpr int kDefaultJoinTimeoutMs = 2000;
// Cap for a measured round trip; it also keeps the 64-bit difference within an int.
constexpr int kMaxRoundTripMs = 60000;

// ---- datagrams ----------------------------------------------------------------------------------

// A received datagram split into lines (trailing CR and LF removed); lines past the end are absent.
struct Datagram {
    // Room for kReadBytes, one byte more that reveals an oversized datagram, and the terminating
    // NUL.
    char text[kReadBytes + 2];
    std::string lines[kMaxLines];
    int count = 0;
    VNetSockAddr from{};

    // Field `i` after the magic and type lines; null when absent.
    const char* field(int i) const {
        // The count test matters because one Datagram is reused in the read loops: lines past
        // count may still hold text from an earlier, longer datagram.
        const int at = i + 2;
        return at < count ? lines[at].c_str() : nullptr;
    }
    // Reads the type line without looking at count, so it is meaningful only after read_datagram
    // returned kGot, which guarantees two lines.
    bool is(const char* type) const { return lines[1] == type; }
};

// Empty lines are kept, because a field's meaning is its position. The newline that ends a message
// adds no extra line: magic, SWAPREQ and their two newlines give count 2, so field(0) is null,
// while an empty field sent by message comes back as an empty string.
void split_lines(Datagram* d) {
    d->count = 0;
    const char* p = d->text;
    while (*p && d->count < kMaxLines) {
        const char* end = std::strchr(p, '\n');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string& line = d->lines[d->count++];
        line.assign(p, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!end) break;
        p = end + 1;
    }
}

// kNothing means the socket has no datagram waiting. kDropped means one was consumed and counted
// but is unusable, so a loop may go straight on to the next.
enum class Read { kNothing, kFailed, kDropped, kGot };

// One datagram from the socket, checked for its size, magic and type line.
Read read_datagram(uint64_t socket, Datagram* d, VNetLanDropCounts* drops) {
    int would_block = 0;
    const int n = vnet_os_recvfrom(socket, d->text, kReadBytes + 1, &d->from, &would_block);
    if (n < 0) return would_block ? Read::kNothing : Read::kFailed;
    // The read allows kReadBytes + 1 bytes, so a result of 2049 means the datagram was longer than
    // the 2048 accepted and may have been cut. It is refused whole rather than parsed in part.
    if (n > kReadBytes) {
        drops->counts[VNET_LAN_DROP_OVERSIZE]++;
        return Read::kDropped;
    }
    d->text[n] = '\0';
    split_lines(d);
    // An empty datagram gives no lines and is counted here too; testing count first keeps a stale
    // first line from being compared.
    if (d->count < 1 || d->lines[0] != kMagic) {
        drops->counts[VNET_LAN_DROP_MAGIC]++;
        return Read::kDropped;
    }
    if (d->count < 2) {
        drops->counts[VNET_LAN_DROP_NO_TYPE]++;
        return Read::kDropped;
    }
    return Read::kGot;
}

// Builds the wire text: JOIN_NAK with the field full becomes the lines VNETDJ1, JOIN_NAK and full,
// each ended by a newline. Fields must not contain a newline themselves, since that would shift
// the position of those after it.
std::string message(const char* type, std::initializer_list<std::string> fields) {
    std::string text = std::string(kMagic) + "\n" + type + "\n";
    for (const std::string& f : fields) text += f + "\n";
    return text;
}

// OK means the system took the whole datagram, not that it arrived; UDP gives no receipt. Text
// over VNET_LAN_DATAGRAM_MAX is refused before any send.
int send_text(uint64_t socket, const std::string& text, const VNetSockAddr& to) {
    if (text.size() > static_cast<size_t>(VNET_LAN_DATAGRAM_MAX)) return VNET_LAN_DIRECT_INVALID;
    const int sent = vnet_os_sendto(socket, text.data(), static_cast<int>(text.size()), &to);
    return sent == static_cast<int>(text.size()) ? VNET_LAN_DIRECT_OK : VNET_LAN_DIRECT_FAILED;
}

// Treats null and empty alike, unlike absent_empty, which only replaces null. The result is a
// copy, so a c_str() taken from it lasts only as long as that string.
std::string text_or(const char* text, const char* fallback) {
    return text && *text ? text : fallback;
}

std::string absent_empty(const char* text) {
    return text ? text : "";
}

// The array size is deduced from the field, so a plain pointer does not compile here. Longer text
// is cut to N - 1 bytes and the field is still terminated.
template <size_t N>
void store(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// ---- numbers ------------------------------------------------------------------------------------

bool whole_decimal(const char* text, int64_t* out) {
    if (!text) return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    // The value sticks at 2^40 instead of overflowing: 99999999999999 becomes 1099511627776. That
    // is far outside 32 bits, so clamped_or still gives its upper bound and signed_or_zero still
    // sees it as out of range. The multiplication by 10 stays well inside int64_t.
    for (; *p >= '0' && *p <= '9'; p++) value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 40);
    // Trailing characters make the whole text invalid, so 12x is not read as 12.
    if (*p) return false;
    *out = negative ? -value : value;
    return true;
}

// Takes digits only, with no sign or spaces, and refuses numbers that are too large rather than
// capping them. Used for ping tokens and session numbers, where a capped value would be a wrong
// one.
bool unsigned_decimal(const char* text, uint64_t* out) {
    if (!text || *text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        // Checked before the multiplication so that it cannot wrap whatever the next digit is. The
        // price is that the top six values are refused: the largest accepted number is
        // 18446744073709551609.
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *out = value;
    return true;
}

// Out-of-range numbers are pulled to the nearest bound, while text that is no number gives the
// fallback. With 2..20 and fallback 2, 99 gives 20, -5 gives 2 and abc gives 2.
int32_t clamped_or(const char* text, int32_t lo, int32_t hi, int32_t otherwise) {
    int64_t value = 0;
    return whole_decimal(text, &value) ? static_cast<int32_t>(std::clamp<int64_t>(value, lo, hi)) : otherwise;
}

// A decimal number as a signed 32-bit value; 0 when absent or not one.
int32_t signed_or_zero(const char* text) {
    int64_t value = 0;
    return whole_decimal(text, &value) && value >= INT32_MIN && value <= INT32_MAX
               ? static_cast<int32_t>(value)
               : 0;
}

// Rollback line: absent or empty keeps the current value, a number gives on/off, other text keeps.
int32_t parse_direct_bool_line(const char* line, int32_t current) {
    int64_t value = 0;
    if (line && *line && whole_decimal(line, &value)) return value != 0;
    // The current value is reduced to 0 or 1 even when the line changes nothing.
    return current ? 1 : 0;
}

// Same keep-or-replace rule as the rollback line, with both outcomes held to 2..16: a line of 40
// gives 16, and an empty line with a current value of 0 gives 2.
int32_t parse_direct_prediction_line(const char* line, int32_t current) {
    int64_t value = 0;
    if (line && *line && whole_decimal(line, &value))
        return static_cast<int32_t>(std::clamp<int64_t>(value, 2, 16));
    return std::clamp(current, 2, 16);
}

uint64_t now_ms() {
    return vnet_os_monotonic_ms();
}

// ---- chat ---------------------------------------------------------------------------------------

void chat_push(VNetLanChatRing* ring, const VNetLanChatLine& line) {
    // head is the oldest line. When the ring is full that line is overwritten and head moves on,
    // so the newest chat survives and count stays at its maximum.
    if (ring->count == VNET_LAN_CHAT_LINES) {
        ring->lines[ring->head] = line;
        ring->head = (ring->head + 1) % VNET_LAN_CHAT_LINES;
        return;
    }
    ring->lines[(ring->head + ring->count) % VNET_LAN_CHAT_LINES] = line;
    ring->count++;
}

// Takes the oldest line first and returns 1, or returns 0 when the ring is empty. A null out
// leaves the line in the ring.
int chat_take(VNetLanChatRing* ring, VNetLanChatLine* out) {
    if (!ring->count || !out) return 0;
    *out = ring->lines[ring->head];
    ring->head = (ring->head + 1) % VNET_LAN_CHAT_LINES;
    ring->count--;
    return 1;
}

// The text must already be sanitised by the caller; only the name is cleaned here. Each part is
// cut to its field, so what is later sent from the line matches what is stored.
VNetLanChatLine chat_line(const std::string& id, const std::string& name, const char* sanitised) {
    VNetLanChatLine line{};
    // The sender's name is shown beside the text and is cleaned the same way.
    char shown_name[VNET_LAN_CHAT_TEXT + 1];
    vnet_lan_chat_sanitise(name.c_str(), shown_name);
    store(line.sender_id, id);
    store(line.sender_name, shown_name);
    store(line.text, sanitised);
    return line;
}

// ---- room messages ------------------------------------------------------------------------------

VNetLanRoom normalised(const VNetLanRoom* room) {
    // Works on a copy, so sending a room never alters the caller's own values.
    VNetLanRoom copy = *room;
    vnet_lan_room_normalise(&copy);
    return copy;
}

std::string join_ok(const VNetLanRoom* source) {
    const VNetLanRoom r = normalised(source);
    // The twelve fields are read by index in fill_room_from_join_ok, so both must change together.
    // Session number and match key are not part of it; START brings those.
    return message("JOIN_OK",
                   {r.host_endpoint, r.host_name, r.guest_name, r.host_seat == 1 ? "1" : "0", r.room_name,
                    r.game_name, r.game_version, std::to_string(r.input_delay), r.rollback ? "1" : "0",
                    std::to_string(r.prediction), std::to_string(r.session_variant), r.mod_set});
}

// CAPS, or START with the session number; a host without a room sends the defaults.
std::string match_message(const char* type, const VNetLanRoom* room, bool with_session) {
    VNetLanRoom r{};
    r.input_delay = 2;
    r.prediction = 4;
    if (room) r = normalised(room);
    // START puts the session number at index 3, which moves the variant from 3 to 4 and the mod
    // set from 4 to 5. apply_match relies on exactly this shift.
    const std::string delay = std::to_string(r.input_delay);
    const std::string rollback = r.rollback ? "1" : "0";
    const std::string prediction = std::to_string(r.prediction);
    const std::string variant = std::to_string(r.session_variant);
    if (with_session) {
        char key[17];
        vnet_lan_match_key_text(r.match_key, key);
        // A key of 0 is sent as an empty last field, so the message still has all seven fields.
        return message(type, {delay, rollback, prediction, std::to_string(r.session_number), variant,
                              r.mod_set, r.match_key ? key : ""});
    }
    return message(type, {delay, rollback, prediction, variant, r.mod_set});
}

void answer_ping(uint64_t socket, const Datagram& d) {
    // The token goes back unchanged because it is the pinger's own clock reading: the two
    // machines' clocks never have to agree.
    const char* token = d.field(0);
    send_text(socket, message("PONG", {token && *token ? token : "0"}), d.from);
}

// A PONG's round trip: true when its token is a time not later than now.
bool measure_pong(const Datagram& d, int* round_trip_ms) {
    uint64_t token = 0;
    const uint64_t now = now_ms();
    // A token later than now would make the unsigned subtraction below wrap to a huge value. For a
    // valid one, token 5000 received at 5042 gives 42 ms.
    if (!unsigned_decimal(d.field(0), &token) || token > now) return false;
    const uint64_t rtt = std::min<uint64_t>(now - token, kMaxRoundTripMs);
    if (round_trip_ms) *round_trip_ms = static_cast<int>(rtt);
    return true;
}

// ---- host ---------------------------------------------------------------------------------------

bool same_peer(const VNetSockAddr& a, const VNetSockAddr& b) {
    return vnet_sockaddr_equal(&a, &b) != 0;
}

bool from_guest(const VNetLanDirectHost* h, const Datagram& d) {
    return h->connected && same_peer(h->peer, d.from);
}

// Clears the peer together with connected, so from_guest stops matching and later SWAPREQ, CHATREQ
// or LEAVE datagrams count as foreign. The room is not touched, and chat lines, password tries and
// drop counts are kept.
void forget_guest(VNetLanDirectHost* h) {
    h->connected = 0;
    h->peer = VNetSockAddr{};
    h->guest_heard = 0;
}

// The address's entry, its window restarted once the window is over; null when it has none.
VNetLanPasswordTries* tries_of(VNetLanDirectHost* h, uint32_t address, uint64_t now) {
    for (VNetLanPasswordTries& t : h->tries) {
        // Address 0 marks a free entry, so a lookup for 0 must not match one.
        if (t.address != address || address == 0) continue;
        // Restarting blanks the entry, including its address. The next line then returns null, and
        // a further wrong password starts a new entry with one failure.
        if (now - t.window_start_ms >= VNET_LAN_PASSWORD_WINDOW_MS) t = VNetLanPasswordTries{};
        return t.address ? &t : nullptr;
    }
    return nullptr;
}

// The window runs from the first counted failure and is not extended by attempts made while
// locked, so the lock ends when that window does.
bool password_locked(VNetLanDirectHost* h, uint32_t address, uint64_t now) {
    const VNetLanPasswordTries* t = tries_of(h, address, now);
    return t && t->failures >= static_cast<uint32_t>(VNET_LAN_PASSWORD_TRIES);
}

void count_wrong_password(VNetLanDirectHost* h, uint32_t address, uint64_t now) {
    if (VNetLanPasswordTries* t = tries_of(h, address, now)) {
        t->failures++;
        return;
    }
    // A free entry, else the one whose window began first.
    VNetLanPasswordTries* slot = &h->tries[0];
    for (VNetLanPasswordTries& t : h->tries) {
        // An entry whose window has run out is as good as free, even if its address has not been
        // looked up since.
        if (!t.address || now - t.window_start_ms >= VNET_LAN_PASSWORD_WINDOW_MS) {
            slot = &t;
            break;
        }
        if (t.window_start_ms < slot->window_start_ms) slot = &t;
    }
    *slot = VNetLanPasswordTries{address, 1, now};
}

// JOIN_REQ: game name; game version; password; player name. True when a guest joined.
bool host_join_request(VNetLanDirectHost* h, VNetLanRoom* room, const Datagram& d) {
    const std::string game = absent_empty(d.field(0));
    const std::string version = absent_empty(d.field(1));
    const std::string password = absent_empty(d.field(2));
    const std::string player = text_or(d.field(3), "Player");
    const uint32_t address = vnet_sockaddr_address(&d.from);
    const uint64_t now = now_ms();
    // An address that keeps guessing gets "password" without its guess being compared.
    const bool locked = password_locked(h, address, now);
    const bool password_ok = !locked && password == room->password;

    // A guest that missed JOIN_OK repeats its JOIN_REQ. Answering the same peer again, before the
    // checks below, keeps it from being told the room is full by its own name. The room did not
    // change, hence false.
    if (h->connected && room->guest_name[0] && same_peer(h->peer, d.from) && password_ok && !room->started) {
        send_text(h->socket, join_ok(room), d.from);
        return false;
    }
    const char* refusal = nullptr;
    // The order decides which reason is sent. Identity comes first, so a guest with another game
    // or version uses up no password tries, and started or full is told only to those with the
    // right password.
    if (game != room->game_name || version != room->game_version) {
        refusal = "identity";
    } else if (!password_ok) {
        // Attempts while locked are not counted, since their passwords were not compared.
        if (!locked) count_wrong_password(h, address, now);
        refusal = "password";
    } else if (room->started) {
        refusal = "started";
    } else if (room->guest_name[0]) {
        refusal = "full";
    }
    if (refusal) {
        send_text(h->socket, message("JOIN_NAK", {refusal}), d.from);
        return false;
    }
    // A non-empty guest_name is what marks the seat as taken, which is why an empty player name
    // was replaced with Player above.
    store(room->guest_name, player);
    room->started = 0;
    h->peer = d.from;
    h->connected = 1;
    send_text(h->socket, join_ok(room), d.from);
    return true;
}

// One datagram at the host; true when the room changed.
bool host_handle(VNetLanDirectHost* h, VNetLanRoom* room, const Datagram& d, int* round_trip_ms) {
    // Handled ahead of the sender check below, because a joining player is not yet the peer.
    if (d.is("JOIN_REQ")) return host_join_request(h, room, d);
    if (d.is("PING")) {
        answer_ping(h->socket, d);
        return false;
    }
    if (d.is("PONG")) {
        measure_pong(d, round_trip_ms);
        return false;
    }
    // These types need the sender to be the joined guest. Unknown types are sorted out first, so
    // each datagram adds to just one drop counter.
    const bool guest_type = d.is("SWAPREQ") || d.is("CHATREQ") || d.is("LEAVE");
    if (!guest_type) {
        h->drops.counts[VNET_LAN_DROP_UNKNOWN_TYPE]++;
        return false;
    }
    if (!from_guest(h, d)) {
        h->drops.counts[VNET_LAN_DROP_FOREIGN]++;
        return false;
    }
    if (d.is("SWAPREQ")) {
        // A flag, not a queue: several requests before the caller takes it count as one.
        h->swap_requested = 1;
        return false;
    }
    if (d.is("CHATREQ")) {
        char text[VNET_LAN_CHAT_TEXT + 1];
        vnet_lan_chat_sanitise(d.field(1), text);
        if (!text[0]) return false;
        // The name comes from the room, not from the datagram; the guest supplies only its id and
        // text. The line goes into the host's ring and back to the guest, which does not store its
        // own chat when sending.
        const VNetLanChatLine line =
            chat_line(absent_empty(d.field(0)), text_or(room->guest_name, "Player"), text);
        chat_push(&h->chat, line);
        send_text(h->socket, message("CHAT", {line.sender_id, line.sender_name, line.text}), h->peer);
        return false;
    }
    // LEAVE
    if (!room->guest_name[0]) return false;
    room->guest_name[0] = '\0';
    room->started = 0;
    forget_guest(h);
    return true;
}

// ---- guest --------------------------------------------------------------------------------------

bool from_host(const VNetLanDirectGuest* g, const Datagram& d) {
    return same_peer(g->host, d.from);
}

void fill_room_from_join_ok(const VNetLanDirectGuest* g, const Datagram& d, VNetLanRoom* room) {
    // Built in a fresh room and copied at the end, so nothing from an earlier room remains and
    // values that JOIN_OK does not carry keep their initial state.
    VNetLanRoom r{};
    store(r.host_endpoint, text_or(d.field(0), g->dialled));
    store(r.host_name, d.field(1) ? d.field(1) : "Host");
    // The inner text_or result is a temporary that lives until the end of this statement, long
    // enough for its c_str() to be used.
    store(r.guest_name, text_or(d.field(2), text_or(g->player_name, "Player").c_str()));
    r.host_seat = d.field(3) && std::strcmp(d.field(3), "1") == 0;
    const char* name = d.field(4);
    store(r.room_name,
          text_or(vnet_shown_line(name, name ? std::strlen(name) : 0, sizeof r.room_name - 1).c_str(),
                  "LAN Lobby"));
    // An absent or empty game name or version falls back to what this guest asked for, which the
    // host had to match exactly before accepting.
    store(r.game_name, text_or(d.field(5), g->game_name));
    store(r.game_version, text_or(d.field(6), g->game_version));
    r.input_delay = clamped_or(d.field(7), 2, 20, 2);
    int64_t rollback = 0;
    r.rollback = whole_decimal(d.field(8), &rollback) && rollback != 0;
    r.prediction = clamped_or(d.field(9), 2, 16, 4);
    r.session_variant = signed_or_zero(d.field(10));
    store(r.mod_set, absent_empty(d.field(11)));
    *room = r;
}

// The words must match those host_join_request sends. An absent or unknown reason becomes the
// general failure, so a new word on the host needs a case here.
int refusal_code(const char* reason) {
    if (!reason) return VNET_LAN_DIRECT_FAILED;
    if (std::strcmp(reason, "identity") == 0) return VNET_LAN_DIRECT_IDENTITY;
    if (std::strcmp(reason, "password") == 0) return VNET_LAN_DIRECT_PASSWORD;
    if (std::strcmp(reason, "started") == 0) return VNET_LAN_DIRECT_STARTED;
    if (std::strcmp(reason, "full") == 0) return VNET_LAN_DIRECT_FULL;
    return VNET_LAN_DIRECT_FAILED;
}

// CAPS (fields: delay, rollback, prediction, variant, mod set) and START (delay, rollback,
// prediction, session, variant, mod set, match key).
void apply_match(VNetLanRoom* room, const Datagram& d, bool start) {
    // In START the session number sits in front of the variant; the mod set follows the variant in
    // both messages.
    const int variant_at = start ? 4 : 3;
    store(room->mod_set, absent_empty(d.field(variant_at + 1)));
    room->session_variant = signed_or_zero(d.field(variant_at));
    if (start) {
        room->started = 1;
        uint64_t session = 0;
        // Absent, malformed or more than 32 bits wide gives session 0 rather than a truncated
        // number.
        room->session_number = unsigned_decimal(d.field(3), &session) && session <= UINT32_MAX
                                   ? static_cast<uint32_t>(session)
                                   : 0;
        room->match_key = vnet_lan_match_key_parse(d.field(6));
    }
    const char* delay = d.field(0);
    // Unlike rollback and prediction below, a missing delay does not keep the current value but
    // goes back to 2.
    room->input_delay = delay && *delay ? clamped_or(delay, 2, 20, 2) : 2;
    room->rollback = parse_direct_bool_line(d.field(1), room->rollback);
    room->prediction = parse_direct_prediction_line(d.field(2), room->prediction);
}

// Returns a VNET_LAN_GUEST_ code when the caller has something to act on, else 0; chat and swap
// results also give 0 and are fetched with the take calls. A null room is allowed: its updates are
// skipped, but START is still reported.
int guest_handle(VNetLanDirectGuest* g, VNetLanRoom* room, const Datagram& d, int* round_trip_ms) {
    if (d.is("PING")) {
        answer_ping(g->socket, d);
        return 0;
    }
    if (d.is("PONG")) return measure_pong(d, round_trip_ms) ? VNET_LAN_GUEST_ROUND_TRIP : 0;
    const bool host_type = d.is("ROOM") || d.is("CAPS") || d.is("START") || d.is("SWAPRES") || d.is("CHAT") ||
                           d.is("KICK") || d.is("CLOSE");
    if (!host_type) {
        g->drops.counts[VNET_LAN_DROP_UNKNOWN_TYPE]++;
        return 0;
    }
    if (!from_host(g, d)) {
        g->drops.counts[VNET_LAN_DROP_FOREIGN]++;
        return 0;
    }
    // Only reports the removal. The socket and handle stay open until vnet_lan_direct_guest_close.
    if (d.is("KICK") || d.is("CLOSE")) return VNET_LAN_GUEST_REMOVED;
    if (d.is("START")) {
        if (room) apply_match(room, d, true);
        return VNET_LAN_GUEST_STARTED;
    }
    if (d.is("CAPS")) {
        if (room) apply_match(room, d, false);
        return 0;
    }
    if (d.is("ROOM")) {
        if (!room) return 0;
        // An absent seat or started field reads as 0, whereas absent names leave the current ones
        // in place.
        room->host_seat = d.field(0) && d.field(0)[0] == '1';
        if (d.field(1)) store(room->host_name, d.field(1));
        if (d.field(2)) store(room->guest_name, d.field(2));
        room->started = d.field(3) && d.field(3)[0] == '1';
        return 0;
    }
    if (d.is("SWAPRES")) {
        g->swap_result = d.field(0) && d.field(0)[0] == '1';
        // The separate waiting flag lets a refusal, whose result is 0, be told apart from no
        // answer yet. A newer answer replaces one not yet taken.
        g->swap_result_waiting = 1;
        return 0;
    }
    // CHAT
    char text[VNET_LAN_CHAT_TEXT + 1];
    vnet_lan_chat_sanitise(d.field(2), text);
    if (text[0]) chat_push(&g->chat, chat_line(absent_empty(d.field(0)), absent_empty(d.field(1)), text));
    return 0;
}

// "host:port" with a port of 1..65535 into a socket address; `need_host` refuses an empty host.
int endpoint_address(const char* text, bool need_host, VNetSockAddr* out) {
    char host[64];
    uint16_t port = 0;
    if (!text || vnet_os_parse_hostport(text, host, sizeof host, &port) != 0 || port == 0)
        return VNET_LAN_DIRECT_INVALID;
    // An empty host is fine for a local bind but gives no one to dial, so :7000 is refused only
    // when need_host is set.
    if (need_host && text[0] == ':') return VNET_LAN_DIRECT_INVALID;
    return vnet_os_resolve_sockaddr(host, port, out) == 0 ? VNET_LAN_DIRECT_OK : VNET_LAN_DIRECT_FAILED;
}

// A non-blocking UDP socket with address reuse bound to `at`; invalid on any failure.
uint64_t open_socket(const VNetSockAddr& at) {
    uint64_t socket = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(socket)) return socket;
    // Non-blocking mode is essential: the pump and poll loops read until nothing is waiting and
    // would otherwise hang on the last read. Callers see only the handle, so after a failure here
    // it must test as invalid.
    if (vnet_os_setsockopt_reuseaddr(socket, 1) != 0 || vnet_os_bind(socket, &at) != 0 ||
        vnet_os_set_nonblocking(socket) != 0)
        vnet_os_socket_destroy(&socket);
    return socket;
}

}  // namespace

// ---- chat text ------------------------------------------------------------------------------------

void vnet_lan_chat_sanitise(const char* text, char* out) {
    // out must hold VNET_LAN_CHAT_TEXT + 1 bytes, and the limit counts output bytes.
    if (!out) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n < VNET_LAN_CHAT_TEXT; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A line break inside chat would split the field into two lines on the wire. Each CR and
        // LF becomes its own space, so a CR LF pair gives two; other bytes below 0x20 vanish and
        // do not count towards the limit.
        if (c == '\r' || c == '\n') {
            out[n++] = ' ';
        } else if (c >= 0x20) {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
}

// ---- host -----------------------------------------------------------------------------------------

int vnet_lan_direct_host_open(VNetLanDirectHost** out, const char* bind_endpoint, const VNetLanRoom*) {
    // The caller's pointer is written only on success, so after an error code it still holds its
    // earlier value.
    if (!out || !bind_endpoint) return VNET_LAN_DIRECT_INVALID;
    VNetSockAddr at{};
    const int parsed = endpoint_address(bind_endpoint, false, &at);
    if (parsed != VNET_LAN_DIRECT_OK) return parsed;
    const uint64_t socket = open_socket(at);
    if (!vnet_os_socket_valid(socket)) return VNET_LAN_DIRECT_FAILED;
    VNetLanDirectHost* h = new (std::nothrow) VNetLanDirectHost{};
    if (!h) {
        uint64_t s = socket;
        vnet_os_socket_destroy(&s);
        return VNET_LAN_DIRECT_FAILED;
    }
    h->socket = socket;
    *out = h;
    return VNET_LAN_DIRECT_OK;
}

void vnet_lan_direct_host_close(VNetLanDirectHost** host) {
    // Sends nothing to the guest, so call vnet_lan_direct_host_notify_close first if it should
    // know. The pointer is cleared, which makes a second close do nothing.
    if (!host || !*host) return;
    vnet_os_socket_destroy(&(*host)->socket);
    delete *host;
    *host = nullptr;
}

int vnet_lan_direct_host_pump(VNetLanDirectHost* host, VNetLanRoom* room, int* round_trip_ms) {
    if (!host || !room || !vnet_os_socket_valid(host->socket)) return 0;
    bool changed = false;
    Datagram d;
    // Reads everything that is waiting, so one call per frame keeps up. Several PONGs in one call
    // leave the last measured time in round_trip_ms.
    for (;;) {
        const Read r = read_datagram(host->socket, &d, &host->drops);
        if (r == Read::kNothing || r == Read::kFailed) break;
        if (r == Read::kGot && host_handle(host, room, d, round_trip_ms)) changed = true;
        // Checked after handling, so an accepted JOIN_REQ already counts as hearing the guest and
        // a LEAVE no longer does. Datagrams dropped as malformed count too if they came from the
        // guest's address.
        if (from_guest(host, d)) host->guest_heard = 1;
    }
    return changed ? 1 : 0;
}

int vnet_lan_direct_host_ping(VNetLanDirectHost* host) {
    if (!host || !host->connected) return VNET_LAN_DIRECT_FAILED;
    // The token is this host's clock; the time is worked out when a later pump reads the PONG.
    const int sent = send_text(host->socket, message("PING", {std::to_string(now_ms())}), host->peer);
    return sent == VNET_LAN_DIRECT_OK ? VNET_LAN_DIRECT_OK : VNET_LAN_DIRECT_FAILED;
}

// Does not set started in the room; the caller keeps its own copy in step. A null room sends the
// defaults of match_message.
int vnet_lan_direct_host_notify_start(VNetLanDirectHost* host, const VNetLanRoom* room) {
    if (!host || !host->connected) return VNET_LAN_DIRECT_FAILED;
    return send_text(host->socket, match_message("START", room, true), host->peer);
}

int vnet_lan_direct_host_notify_caps(VNetLanDirectHost* host, const VNetLanRoom* room) {
    if (!host || !host->connected) return VNET_LAN_DIRECT_FAILED;
    return send_text(host->socket, match_message("CAPS", room, false), host->peer);
}

int vnet_lan_direct_host_notify_room(VNetLanDirectHost* host, const VNetLanRoom* room) {
    if (!host || !room) return VNET_LAN_DIRECT_INVALID;
    // With no guest there is no one to tell, and that counts as success, unlike in the START and
    // CAPS calls.
    if (!host->connected) return VNET_LAN_DIRECT_OK;
    const VNetLanRoom r = normalised(room);
    return send_text(
        host->socket,
        message("ROOM", {r.host_seat == 1 ? "1" : "0", r.host_name, r.guest_name, r.started ? "1" : "0"}),
        host->peer);
}

int vnet_lan_direct_host_notify_kick(VNetLanDirectHost* host) {
    if (!host || !host->connected) return VNET_LAN_DIRECT_FAILED;
    send_text(host->socket, message("KICK", {}), host->peer);
    // Done after the send, which needs the peer, and whether or not the send worked. The room is
    // not passed in, so the caller must clear guest_name; until then new players are refused as
    // full.
    forget_guest(host);
    return VNET_LAN_DIRECT_OK;
}

int vnet_lan_direct_host_notify_close(VNetLanDirectHost* host) {
    if (!host) return VNET_LAN_DIRECT_INVALID;
    if (!host->connected) return VNET_LAN_DIRECT_OK;
    send_text(host->socket, message("CLOSE", {}), host->peer);
    forget_guest(host);
    return VNET_LAN_DIRECT_OK;
}

int vnet_lan_direct_host_send_chat(VNetLanDirectHost* host, const char* sender_id, const char* sender_name,
                                   const char* text) {
    if (!host) return VNET_LAN_DIRECT_INVALID;
    char clean[VNET_LAN_CHAT_TEXT + 1];
    vnet_lan_chat_sanitise(text, clean);
    if (!clean[0]) return VNET_LAN_DIRECT_INVALID;
    const VNetLanChatLine line = chat_line(absent_empty(sender_id), absent_empty(sender_name), clean);
    // Stored before the connection test, so the host sees its own lines even while alone in the
    // room.
    chat_push(&host->chat, line);
    if (!host->connected) return VNET_LAN_DIRECT_OK;
    return send_text(host->socket, message("CHAT", {line.sender_id, line.sender_name, line.text}),
                     host->peer);
}

int vnet_lan_direct_host_take_chat(VNetLanDirectHost* host, VNetLanChatLine* out) {
    return host ? chat_take(&host->chat, out) : 0;
}

int vnet_lan_direct_host_take_swap_request(VNetLanDirectHost* host) {
    // Taking the request clears it, so each one is reported once. vnet_lan_direct_host_take_heard
    // works the same way.
    if (!host || !host->swap_requested) return 0;
    host->swap_requested = 0;
    return 1;
}

int vnet_lan_direct_host_take_heard(VNetLanDirectHost* host) {
    if (!host || !host->guest_heard) return 0;
    host->guest_heard = 0;
    return 1;
}

int vnet_lan_direct_host_send_swap_result(VNetLanDirectHost* host, int accepted) {
    if (!host) return VNET_LAN_DIRECT_INVALID;
    if (!host->connected) return VNET_LAN_DIRECT_OK;
    return send_text(host->socket, message("SWAPRES", {accepted ? "1" : "0"}), host->peer);
}

VNetLanDropCounts vnet_lan_direct_host_drops(const VNetLanDirectHost* host) {
    return host ? host->drops : VNetLanDropCounts{};
}

// ---- guest ----------------------------------------------------------------------------------------

int vnet_lan_direct_guest_join_begin(const char* host_endpoint, const char* game_name,
                                     const char* game_version, const char* password, const char* player_name,
                                     const char* local_bind, VNetLanDirectGuest** out) {
    // OK from this call means the request was sent off, not that the host accepted; the polls find
    // that out.
    if (!out || !game_name || !*game_name) return VNET_LAN_DIRECT_INVALID;
    VNetSockAddr host{};
    const int resolved = endpoint_address(host_endpoint, true, &host);
    if (resolved != VNET_LAN_DIRECT_OK) return resolved;
    VNetSockAddr at = vnet_sockaddr_ipv4(0, 0);
    VNetSockAddr wished{};
    // A missing or unusable local_bind is not an error: the socket then binds to address 0 and
    // port 0, which lets the system choose.
    if (local_bind && endpoint_address(local_bind, false, &wished) == VNET_LAN_DIRECT_OK) at = wished;

    const std::string player = text_or(player_name, "Player");
    const std::string request =
        message("JOIN_REQ", {game_name, absent_empty(game_version), absent_empty(password), player});
    // Tested before the socket exists, so this refusal has nothing to clean up.
    if (request.size() > static_cast<size_t>(VNET_LAN_DATAGRAM_MAX)) return VNET_LAN_DIRECT_INVALID;
    const uint64_t socket = open_socket(at);
    if (!vnet_os_socket_valid(socket)) return VNET_LAN_DIRECT_FAILED;
    VNetLanDirectGuest* g = new (std::nothrow) VNetLanDirectGuest{};
    if (!g) {
        uint64_t s = socket;
        vnet_os_socket_destroy(&s);
        return VNET_LAN_DIRECT_FAILED;
    }
    g->socket = socket;
    g->host = host;
    store(g->dialled, host_endpoint);
    store(g->game_name, game_name);
    store(g->game_version, absent_empty(game_version));
    store(g->player_name, absent_empty(player_name));
    // The whole request is kept so that each resend is identical, which lets the host recognise a
    // repeat from a guest it has already accepted.
    store(g->join_request, request);
    g->joining = 1;
    // A lost first request is sent again by the polls.
    send_text(g->socket, request, g->host);
    g->last_join_request_ms = now_ms();
    *out = g;
    return VNET_LAN_DIRECT_OK;
}

int vnet_lan_direct_guest_join_poll(VNetLanDirectGuest* guest, VNetLanRoom* room) {
    if (!guest || !room) return VNET_LAN_DIRECT_INVALID;
    // Returns 1 while waiting, OK once joined and an error code otherwise. Further polls after a
    // success just repeat OK.
    if (!guest->joining) return VNET_LAN_DIRECT_OK;
    // A refusal is final: it is remembered and returned again without reading or resending.
    if (guest->join_error) return guest->join_error;
    if (!vnet_os_socket_valid(guest->socket)) return VNET_LAN_DIRECT_FAILED;
    Datagram d;
    for (;;) {
        const Read r = read_datagram(guest->socket, &d, &guest->drops);
        // A failed read does not end the join; it goes on to the resend below like an empty
        // socket.
        if (r == Read::kNothing || r == Read::kFailed) break;
        if (r == Read::kDropped) continue;
        const bool answer = d.is("JOIN_OK") || d.is("JOIN_NAK");
        if (!answer) {
            guest->drops.counts[VNET_LAN_DROP_UNKNOWN_TYPE]++;
            continue;
        }
        // Only the dialled host may answer: anyone else could take the join over.
        if (!from_host(guest, d)) {
            guest->drops.counts[VNET_LAN_DROP_FOREIGN]++;
            continue;
        }
        if (d.is("JOIN_NAK")) {
            guest->join_error = refusal_code(d.field(0));
            return guest->join_error;
        }
        fill_room_from_join_ok(guest, d, room);
        guest->joining = 0;
        // Returns at once and leaves any further datagrams queued for vnet_lan_direct_guest_pump.
        // A second JOIN_OK, caused by a resend, is later just counted there as an unknown type.
        return VNET_LAN_DIRECT_OK;
    }
    const uint64_t now = now_ms();
    // The request goes out at most once per interval however often this is polled, and the clock
    // restarts even if the send fails.
    if (now - guest->last_join_request_ms < kJoinResendMs) return 1;
    send_text(guest->socket, guest->join_request, guest->host);
    guest->last_join_request_ms = now;
    return 1;
}

int vnet_lan_direct_guest_join(const char* host_endpoint, const char* game_name, const char* game_version,
                               const char* password, const char* player_name, const char* local_bind,
                               int timeout_ms, VNetLanRoom* room, VNetLanDirectGuest** out) {
    // Both outputs are reset before the arguments are judged, so after any failure the caller has
    // an empty room and a null guest.
    if (room) *room = VNetLanRoom{};
    if (out) *out = nullptr;
    if (!room || !out) return VNET_LAN_DIRECT_INVALID;
    VNetLanDirectGuest* guest = nullptr;
    int result = vnet_lan_direct_guest_join_begin(host_endpoint, game_name, game_version, password,
                                                  player_name, local_bind, &guest);
    if (result != VNET_LAN_DIRECT_OK) return result;
    const uint64_t limit = static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : kDefaultJoinTimeoutMs);
    const uint64_t start = now_ms();
    for (;;) {
        result = vnet_lan_direct_guest_join_poll(guest, room);
        if (result != 1) break;
        const uint64_t elapsed = now_ms() - start;
        if (elapsed >= limit) {
            result = VNET_LAN_DIRECT_TIMEOUT;
            break;
        }
        // Sleeps until data arrives or the slice ends. With a 1000 ms limit and 900 ms gone it
        // waits 100 ms, not 400, so the limit is not overrun by a whole slice.
        vnet_os_poll_recv(guest->socket,
                          static_cast<int>(std::min<uint64_t>(limit - elapsed, kJoinWaitSliceMs)));
    }
    if (result != VNET_LAN_DIRECT_OK) {
        vnet_lan_direct_guest_close(&guest);
        *room = VNetLanRoom{};
        return result;
    }
    *out = guest;
    return VNET_LAN_DIRECT_OK;
}

void vnet_lan_direct_guest_close(VNetLanDirectGuest** guest) {
    // Tells the host nothing; vnet_lan_direct_guest_leave must come first while the socket is
    // still open.
    if (!guest || !*guest) return;
    vnet_os_socket_destroy(&(*guest)->socket);
    delete *guest;
    *guest = nullptr;
}

int vnet_lan_direct_guest_pump(VNetLanDirectGuest* guest, VNetLanRoom* room, int* round_trip_ms) {
    if (!guest || !vnet_os_socket_valid(guest->socket)) return VNET_LAN_DIRECT_FAILED;
    // Leaves the socket unread during a join, since reading here could swallow the JOIN_OK that
    // the poll waits for.
    if (guest->joining) return 0;
    Datagram d;
    // Takes one datagram per call, because the return value can report only one event. A result of
    // 0 therefore does not mean the socket is empty: the datagram may have been dropped or handled
    // without an event.
    switch (read_datagram(guest->socket, &d, &guest->drops)) {
        case Read::kNothing:
        case Read::kDropped: return 0;
        case Read::kFailed: return VNET_LAN_DIRECT_FAILED;
        case Read::kGot: break;
    }
    return guest_handle(guest, room, d, round_trip_ms);
}

int vnet_lan_direct_guest_ping(VNetLanDirectGuest* guest) {
    if (!guest || !vnet_os_socket_valid(guest->socket) || guest->joining) return VNET_LAN_DIRECT_FAILED;
    const int sent = send_text(guest->socket, message("PING", {std::to_string(now_ms())}), guest->host);
    return sent == VNET_LAN_DIRECT_OK ? VNET_LAN_DIRECT_OK : VNET_LAN_DIRECT_FAILED;
}

int vnet_lan_direct_guest_send_chat(VNetLanDirectGuest* guest, const char* sender_id, const char* text) {
    if (!guest) return VNET_LAN_DIRECT_INVALID;
    char clean[VNET_LAN_CHAT_TEXT + 1];
    vnet_lan_chat_sanitise(text, clean);
    // Text made up only of removed control characters ends up empty and is refused; spaces alone
    // are still sent.
    if (!clean[0]) return VNET_LAN_DIRECT_INVALID;
    const std::string request = message("CHATREQ", {absent_empty(sender_id), clean});
    if (request.size() > static_cast<size_t>(VNET_LAN_DATAGRAM_MAX)) return VNET_LAN_DIRECT_INVALID;
    if (guest->joining) return VNET_LAN_DIRECT_FAILED;
    // The line is not added to the guest's own ring. It appears there when the host sends it back
    // as CHAT, so both sides show the same text in the host's order.
    return send_text(guest->socket, request, guest->host);
}

int vnet_lan_direct_guest_take_chat(VNetLanDirectGuest* guest, VNetLanChatLine* out) {
    return guest ? chat_take(&guest->chat, out) : 0;
}

int vnet_lan_direct_guest_send_swap_request(VNetLanDirectGuest* guest) {
    if (!guest) return VNET_LAN_DIRECT_INVALID;
    if (guest->joining) return VNET_LAN_DIRECT_FAILED;
    return send_text(guest->socket, message("SWAPREQ", {}), guest->host);
}

int vnet_lan_direct_guest_take_swap_result(VNetLanDirectGuest* guest, int* accepted) {
    // Returns 0 and leaves accepted untouched when no answer is waiting, so test the return value
    // before reading it.
    if (!guest || !guest->swap_result_waiting) return 0;
    guest->swap_result_waiting = 0;
    if (accepted) *accepted = guest->swap_result;
    return 1;
}

int vnet_lan_direct_guest_leave(VNetLanDirectGuest* guest) {
    if (!guest || !vnet_os_socket_valid(guest->socket)) return VNET_LAN_DIRECT_FAILED;
    // Before the host's acceptance has been read there is no membership to give up, so nothing is
    // sent. The handle stays open either way and still has to be closed.
    if (guest->joining) return VNET_LAN_DIRECT_OK;
    return send_text(guest->socket, message("LEAVE", {}), guest->host);
}

VNetLanDropCounts vnet_lan_direct_guest_drops(const VNetLanDirectGuest* guest) {
    return guest ? guest->drops : VNetLanDropCounts{};
}
