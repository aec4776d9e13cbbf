// Automatch: the rulesets the service offers, the queue request, the offer and its answer, the
// service's automatch messages and error codes, and the UDP latency probe to the measuring
// endpoint the service names. The record `g_am` is kept across connections.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "netplay/vnet_shown_text.h"
#include "platform/platform_diag.h"

using nlohmann::json;

// GCC 12 warns of every field a designated initialiser leaves out, though the language makes them
// zero, as meant here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
VNetAutomatch g_am = {.probe_type = 200, .rtt_ms = -1, .probe_sock = VNET_OS_INVALID_SOCKET};
#pragma GCC diagnostic pop

namespace {

constexpr int DEFAULT_ACCEPT_SECS = 15;
constexpr int DEFAULT_PROBE_TYPE = 200;
// Once a probe has been out for more than this, lobby_pump_automatch_probe gives it up and frees
// its socket.
constexpr uint64_t PROBE_TIMEOUT_MS = 2000;
// Upper bound of a stored round trip. A reply can be read later than the timeout, because a pump
// reads the socket before it checks the time: one read after 2,500 ms is stored as 2,000.
constexpr int PROBE_RTT_MAX_MS = 2000;
// Four bytes of magic, two of type and four of nonce: the reply check reads up to byte 9, so
// anything shorter is rejected before it is indexed.
constexpr int PROBE_REPLY_MIN = 10;
constexpr int PROBE_READ_BYTES = 64;
constexpr size_t RULESET_ROW_CHARS = 1023;
constexpr size_t RULESET_CAPS_CHARS = 511;
constexpr size_t PROBE_OBJECT_CHARS = 255;
// Characters without the terminator; the buffer in automatch_ingest_probe is one byte larger.
constexpr size_t ENDPOINT_CHARS = 159;
constexpr size_t EXEMPTION_ITEM_MAX = 159;
// Room for the longest item with every character escaped: 159 * 2 = 318 bytes, within the 322 that
// vnet_lobby_json_escape can fill in a buffer of 324.
constexpr size_t EXEMPTION_ESCAPED = 324;
// Bound on the whole "mod_exempt" array, brackets included, so that it fits the fixed text buffer
// of the queue request beside the other fields.
constexpr size_t EXEMPTION_ARRAY_MAX = 767;
constexpr size_t FINGERPRINT_DIGITS = 64;

// Pairs a service error code, compared exactly, with the text shown to the player.
struct ErrorText {
    const char* code;
    const char* text;
};

// A code that is not listed here is not claimed by lobby_automatch_on_error. "cooldown" is handled
// there instead, since its text carries a number.
const ErrorText k_error_texts[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

// The capacity is deduced from the array, so it cannot disagree with the destination; a plain
// pointer does not compile here.
template <size_t N>
void read_str(const json& object, const char* key, char (&out)[N]) {
    lobby_json_str(object, key, out, N);
}

// Everything goes through the pending queue, which keeps the order of the texts. Before the
// upgrade is answered the text stays queued; afterwards it is flushed at once.
void send_now(const char* text) {
    queue_send(text);
    if (g_lc.ws_ready) flush_pending();
}

// Only the state and the text change. The ticket and offer stay in the record but are out of
// reach, because the getter and the answer both require the FOUND state, and queue_active no
// longer holds.
void fail(const char* text) {
    g_am.state = VNET_AUTOMATCH_FAILED;
    lobby_copy_text(g_am.error, sizeof g_am.error, text ? text : "automatch failed");
    platform_diag("vnet_lobby", "vnet_lobby: automatch failed: %s", g_am.error);
}

// Forgets the queue entry but keeps what outlives it: the rulesets, the probe target, the measured
// round trip, the room mark and the last error text. Clearing rtt_reported lets the next entry
// report the round trip again.
void reset_to_idle(void) {
    g_am.ticket_id[0] = 0;
    g_am.state = VNET_AUTOMATCH_IDLE;
    g_am.queued_secs = 0;
    g_am.pool = 0;
    g_am.rtt_reported = 0;
    g_am.queue_requested = 0;
    g_am.found = VNetAutomatchFound{};
    g_am.deadline_ms = 0;
}

// Sent at most once per queue entry; rtt_reported is also set when the queue request itself
// carried the value.
void send_rtt(void) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.rtt_ms);
    send_now(text);
    g_am.rtt_reported = 1;
}

// The "pool" of the first title; a message without "titles" keeps the current pool.
void read_first_pool(const json& message) {
    const json* titles = lobby_json_member(message, "titles");
    if (!titles) return;
    if (!titles->is_array() || titles->empty()) {
        g_am.pool = 0;
        return;
    }
    g_am.pool = lobby_json_int((*titles)[0], "pool", 0);
}

void ingest_probe_member(const json& message) {
    if (const json* probe = lobby_json_object(message, "probe", PROBE_OBJECT_CHARS, nullptr))
        automatch_ingest_probe(*probe);
}

// A 32-bit member: a whole number 0..2^32-1, else `fallback`.
uint32_t read_u32(const json& object, const char* key, uint32_t fallback) {
    const json* v = lobby_json_member(object, key);
    if (!v) return fallback;
    // The JSON library stores a parsed non-negative whole number as unsigned, so this is the usual
    // branch; the signed one below turns negatives away. A number with a fraction part, even 5.0,
    // matches neither and gives the fallback.
    if (v->is_number_unsigned()) {
        const uint64_t n = v->get<uint64_t>();
        return n <= 0xFFFFFFFFull ? static_cast<uint32_t>(n) : fallback;
    }
    if (v->is_number_integer()) {
        const int64_t n = v->get<int64_t>();
        return n >= 0 && n <= 0xFFFFFFFFll ? static_cast<uint32_t>(n) : fallback;
    }
    return fallback;
}

// probe_sent_ms at 0 means that no probe is in flight, so it must be cleared together with the
// socket; otherwise the pump would go on reading a closed one and send_probe would refuse to start
// another.
void close_probe_socket(void) {
    vnet_os_socket_destroy(&g_am.probe_sock);
    g_am.probe_sent_ms = 0;
}

// Writes the low byte first whatever the machine's own byte order: 0x11223344 becomes 44 33 22 11.
// automatch_probe_reply_matches reads the nonce back the same way.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Starts one probe without waiting for its reply, which the pump collects. It does nothing without
// a target or while a probe is in flight. A failure on the way leaves the record untouched, so the
// next caller simply tries again.
void send_probe(void) {
    if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_sent_ms != 0) return;
    VNetSockAddr to{};
    if (vnet_os_resolve_sockaddr(g_am.probe_host, static_cast<uint16_t>(g_am.probe_port), &to) != 0) return;
    uint64_t sock = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(sock)) return;
    if (vnet_os_set_nonblocking(sock) != 0) {
        vnet_os_socket_destroy(&sock);
        return;
    }
    const uint64_t now = lobby_now_ms();
    // The multiplier is odd, so within 32 bits different millisecond counts give different nonces,
    // and a late reply to an earlier probe does not match. A clock of 0 gives 0x9E3779B9, a clock
    // of 1 gives 8.
    const uint32_t nonce = static_cast<uint32_t>(now) * 0x9E3779B1u ^ 0x9E3779B9u;
    uint8_t datagram[VNET_AUTOMATCH_PROBE_BYTES] = {};
    // Layout: magic in bytes 0-3, type in 4-5, nonce in 6-9, low byte first, and zeros to the end.
    // The default type 200 goes out as C8 00.
    put_u32(datagram, g_am.probe_magic);
    const int type = g_am.probe_type ? g_am.probe_type : DEFAULT_PROBE_TYPE;
    datagram[4] = static_cast<uint8_t>(type);
    datagram[5] = static_cast<uint8_t>(type >> 8);
    put_u32(datagram + 6, nonce);
    if (vnet_os_sendto(sock, datagram, sizeof datagram, &to) != static_cast<int>(sizeof datagram)) {
        vnet_os_socket_destroy(&sock);
        return;
    }
    // The record is changed only after the whole datagram went out, and from here on it owns the
    // socket.
    vnet_os_socket_destroy(&g_am.probe_sock);
    g_am.probe_sock = sock;
    g_am.probe_nonce = nonce;
    // A clock reading of 0 is stored as 1, since 0 would say that no probe is in flight.
    g_am.probe_sent_ms = now ? now : 1;
    // Keeps the raw copy below within the record's storage, and complete, if either type changes
    // size.
    static_assert(sizeof g_am.probe_addr == sizeof(VNetSockAddr), "probe address size");
    std::memcpy(g_am.probe_addr, &to, sizeof to);
}

// Queued, offered or accepted. An answer to our answer, or a requeue, means nothing outside
// these states (idle or failed): a late one must not put this client back into a queue or an
// accepted offer.
bool queue_active(void) {
    // Relies on the three states being consecutive, 1 to 3, with idle (0) and failed (4) on either
    // side; a new state has to respect that.
    return g_am.state >= VNET_AUTOMATCH_QUEUED && g_am.state <= VNET_AUTOMATCH_ACCEPTED;
}

}  // namespace

// ---- Rulesets and queueing -----------------------------------------------------------------

int vnet_lobby_automatch_request_rulesets(void) {
    // The service looks rulesets up by game name, so there is nothing to ask without one.
    if (!g_lc.game_name[0]) return -1;
    // Keeps a caller that asks on every tick from sending repeats. The flag falls when the answer
    // arrives or when the pump finds the connection gone.
    if (g_am.rulesets_requested) return 0;
    char game[132], text[192];
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", game);
    send_now(text);
    g_am.rulesets_requested = 1;
    return 0;
}

int vnet_lobby_automatch_available(void) {
    return g_am.rulesets_received && g_am.ruleset_count > 0 ? 1 : 0;
}

int vnet_lobby_automatch_ruleset_count(void) {
    return g_am.ruleset_count;
}

// The caller's record is zeroed before the index is checked, so a refused index leaves an empty
// ruleset and not old contents.
int vnet_lobby_automatch_ruleset_get(int index, VNetAutomatchRuleset* out) {
    if (!out) return 0;
    *out = VNetAutomatchRuleset{};
    if (index < 0 || index >= g_am.ruleset_count) return 0;
    *out = g_am.rulesets[index];
    return 1;
}

// Only sends the request: the state becomes QUEUED when lobby_on_automatch_queued sees the
// service's answer. Until then queue_requested marks the request as outstanding, which lets
// lobby_automatch_on_error take a refusal as automatch's own.
int vnet_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
    const bool open = vnet_lobby_connected();
    const char* ruleset = nullptr;
    // A named ruleset is passed on without being looked up in the offered list; the service
    // answers "unknown_ruleset" for one it does not have. Without a connection neither branch
    // picks one, and the request is refused below.
    if (ruleset_id && ruleset_id[0]) {
        if (open) ruleset = ruleset_id;
    } else if (g_am.ruleset_count > 0 && open && g_am.rulesets[0].id[0]) {
        ruleset = g_am.rulesets[0].id;
    }
    if (!ruleset) return -1;
    if (g_am.state == VNET_AUTOMATCH_QUEUED || g_am.state == VNET_AUTOMATCH_FOUND) return -1;
    const char* fp = vnet_lobby_disc_fp();
    // Only the length is checked here. A failure sets the FAILED state and its text, unlike the
    // plain refusals above, which leave the record as it was.
    if (std::strlen(fp) != FINGERPRINT_DIGITS) {
        fail("this build cannot fingerprint its ROM, so it cannot queue");
        return -1;
    }
    std::string exempt = "[";
    if (exemptions) {
        const char* p = exemptions;
        while (*p) {
            // Length up to the next separator or the end. Empty items, as between the separators
            // of "a;;b", have length 0 and add nothing, so that list becomes ["a","b"].
            const size_t n = std::strcspn(p, ";\n");
            if (n > 0 && n <= EXEMPTION_ITEM_MAX) {
                const std::string item(p, n);
                char escaped[EXEMPTION_ESCAPED];
                vnet_lobby_json_escape(item.c_str(), escaped, sizeof escaped);
                const std::string entry = std::string(exempt.size() > 1 ? "," : "") + "\"" + escaped + "\"";
                // The extra 1 is the closing bracket, so the finished array never exceeds 767
                // bytes. Too long a list fails the request as a whole; it is not sent cut short.
                if (exempt.size() + entry.size() + 1 > EXEMPTION_ARRAY_MAX) {
                    fail("too many mod exemptions to declare");
                    return -1;
                }
                exempt += entry;
            }
            p += n;
            // Steps over the separator, but not over the terminator, which must still end the
            // loop.
            if (*p) p++;
        }
    }
    exempt += "]";
    // The request does not wait for the measurement. If a reply comes once the client is queued,
    // the pump sends it on its own as "automatch_rtt".
    if (g_am.rtt_ms < 0) send_probe();
    char game[132], version[68], id[100], rtt[32];
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    vnet_lobby_json_escape(vnet_lobby_game_version(), version, sizeof version);
    vnet_lobby_json_escape(ruleset, id, sizeof id);
    // The optional parts bring their own leading comma, so an empty string leaves the JSON well
    // formed.
    rtt[0] = 0;
    const bool with_rtt = g_am.rtt_ms >= 0;
    if (with_rtt) std::snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", g_am.rtt_ms);
    const bool ice_relay = g_relay_via_ice_pref && vnet_host_ice_available();
    char text[2048];
    std::snprintf(text, sizeof text,
                  "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                  "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":%d}],\"mods_enabled\":%s,"
                  "\"mod_exempt\":%s%s%s}",
                  game, version, fp, id, g_cfg.automatch_seats, mods_enabled ? "true" : "false",
                  exempt.c_str(), ice_relay ? ",\"ice_relay\":true" : "", rtt);
    send_now(text);
    g_am.error[0] = 0;
    g_am.queue_requested = 1;
    // Tells the queued handler and the pump whether the round trip still has to be sent for this
    // entry.
    g_am.rtt_reported = with_rtt ? 1 : 0;
    return 0;
}

// The local state stays as it is until lobby_on_automatch_cancelled runs.
int vnet_lobby_automatch_cancel(void) {
    if (!vnet_lobby_connected()) return -1;
    send_now("{\"op\":\"automatch_cancel\"}");
    return 0;
}

int vnet_lobby_automatch_state(void) {
    return g_am.state;
}

int vnet_lobby_automatch_queued_secs(void) {
    return g_am.queued_secs;
}

int vnet_lobby_automatch_pool(void) {
    return g_am.pool;
}

int vnet_lobby_automatch_found_get(VNetAutomatchFound* out) {
    if (!out) return 0;
    *out = VNetAutomatchFound{};
    if (g_am.state != VNET_AUTOMATCH_FOUND) return 0;
    *out = g_am.found;
    // The copy gets the remaining time, rounded up: 4,200 ms left gives (4200 + 999) / 1000 = 5,
    // and 1 ms still gives 1. It reaches 0 only at the deadline, and the stored offer keeps its
    // original figure.
    if (g_am.deadline_ms) {
        const uint64_t now = lobby_now_ms();
        out->accept_secs =
            g_am.deadline_ms > now ? static_cast<int>((g_am.deadline_ms - now + 999) / 1000) : 0;
    }
    return 1;
}

// The state moves at once, without waiting for the service to confirm. After a decline the client
// is idle, so the confirmation that follows is dropped by queue_active.
int vnet_lobby_automatch_accept(int accept) {
    if (!vnet_lobby_connected() || g_am.state != VNET_AUTOMATCH_FOUND) return -1;
    char ticket[84], text[160];
    // The ticket has to be copied out before the state changes, because reset_to_idle clears it on
    // a decline.
    vnet_lobby_json_escape(g_am.ticket_id, ticket, sizeof ticket);
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_accept\",\"ticket_id\":\"%s\",\"accept\":%s}",
                  ticket, accept ? "true" : "false");
    send_now(text);
    if (accept) {
        g_am.state = VNET_AUTOMATCH_ACCEPTED;
    } else {
        reset_to_idle();
    }
    return 0;
}

int vnet_lobby_automatch_room(void) {
    return g_am.room;
}

void vnet_lobby_automatch_refuse_local(const char* text) {
    fail(text);
}

const char* vnet_lobby_automatch_error(void) {
    return g_am.error;
}

// ---- The probe -----------------------------------------------------------------------------

void automatch_ingest_probe(const json& probe) {
    char endpoint[ENDPOINT_CHARS + 1];
    read_str(probe, "endpoint", endpoint);
    // The last colon separates the port, so a host part that contains colons itself is kept in one
    // piece.
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return;
    // A port part that is not a port (letters, 0, above 65535) leaves the target as well.
    const int port = lobby_endpoint_port(endpoint);
    if (port <= 0) return;
    const size_t host_length = static_cast<size_t>(colon - endpoint);
    char host[sizeof g_am.probe_host];
    const std::string before(endpoint, host_length);
    lobby_copy_text(host, sizeof host, before.c_str());
    std::memcpy(g_am.probe_host, host, sizeof host);
    g_am.probe_port = port;
    g_am.probe_magic = read_u32(probe, "magic", 0);
    const int type = lobby_json_int(probe, "type", DEFAULT_PROBE_TYPE);
    // The datagram has two bytes for the type, so a value outside 0..65535, such as 70000, falls
    // back to 200.
    g_am.probe_type = type >= 0 && type <= 0xFFFF ? type : DEFAULT_PROBE_TYPE;
}

// Accepts a reply only when it carries the nonce of the current probe at bytes 6-9 and comes from
// the same family, address and port the probe was sent to. It reads no shared state, so the pump
// passes everything in.
int automatch_probe_reply_matches(const void* data, int length, uint32_t nonce, const void* from,
                                  const void* to) {
    if (!data || !from || !to || length < PROBE_REPLY_MIN) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    const uint32_t got = static_cast<uint32_t>(b[6]) | static_cast<uint32_t>(b[7]) << 8 |
                         static_cast<uint32_t>(b[8]) << 16 | static_cast<uint32_t>(b[9]) << 24;
    if (got != nonce) return 0;
    const VNetSockAddr* f = static_cast<const VNetSockAddr*>(from);
    const VNetSockAddr* t = static_cast<const VNetSockAddr*>(to);
    return f->family == t->family && vnet_sockaddr_address(f) == vnet_sockaddr_address(t) &&
                   vnet_sockaddr_port(f) == vnet_sockaddr_port(t)
               ? 1
               : 0;
}

// Runs without blocking as one step of the periodic work. A probe in flight is still read and
// timed out after the connection is lost, as its socket is separate from the lobby's.
void lobby_pump_automatch_probe(void) {
    if (!vnet_lobby_connected()) {
        // Requests that went with the connection are no longer outstanding.
        g_am.rulesets_requested = 0;
        // Without this, an error code arriving on the next connection could be taken for the
        // answer to a queue request that was lost.
        g_am.queue_requested = 0;
    }
    if (g_am.probe_sent_ms == 0) return;
    uint8_t buffer[PROBE_READ_BYTES];
    // Reads until the socket has nothing more to give, so that stray datagrams in front of the
    // reply do not delay it to a later pump.
    for (;;) {
        VNetSockAddr from{};
        int would_block = 0;
        const int n = vnet_os_recvfrom(g_am.probe_sock, buffer, sizeof buffer, &from, &would_block);
        if (n < 0) break;
        if (!automatch_probe_reply_matches(buffer, n, g_am.probe_nonce, &from, g_am.probe_addr)) continue;
        const uint64_t now = lobby_now_ms();
        // The time is taken when the pump reads the reply, so the wait for that pump counts too: a
        // reply that arrived after 20 ms but is read at 33 ms gives 33. A clock that has not
        // advanced gives 0 and no unsigned wrap.
        const uint64_t waited = now > g_am.probe_sent_ms ? now - g_am.probe_sent_ms : 0;
        g_am.rtt_ms = waited > PROBE_RTT_MAX_MS ? PROBE_RTT_MAX_MS : static_cast<int>(waited);
        platform_diag("vnet_lobby", "vnet_lobby: automatch probe %s:%d rtt=%d ms", g_am.probe_host,
                      g_am.probe_port, g_am.rtt_ms);
        close_probe_socket();
        // In another state the value is only kept; the next queue request carries it, or the
        // queued handler sends it.
        if (g_am.state == VNET_AUTOMATCH_QUEUED && !g_am.rtt_reported) send_rtt();
        return;
    }
    if (lobby_now_ms() - g_am.probe_sent_ms > PROBE_TIMEOUT_MS) {
        platform_diag("vnet_lobby",
                      "vnet_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate",
                      g_am.probe_host, g_am.probe_port);
        // rtt_ms is left alone, so without an earlier measurement it stays -1 and the next request
        // or queued message starts a new probe.
        close_probe_socket();
    }
}

// ---- Server messages -----------------------------------------------------------------------

void lobby_on_automatch_rulesets_ok(const json& message) {
    g_am.rulesets_received = 1;
    g_am.rulesets_requested = 0;
    // Each answer replaces the list; one with no usable rows leaves it empty, and automatch then
    // counts as unavailable.
    g_am.ruleset_count = 0;
    if (const json* rows = lobby_json_member(message, "rulesets"); rows && rows->is_array()) {
        for (const json& object : *rows) {
            if (g_am.ruleset_count >= VNET_AUTOMATCH_RULESETS) break;
            if (!object.is_object() || lobby_json_text_longer(object, RULESET_ROW_CHARS)) continue;
            // The row is read straight into the next free slot, which counts only if it turns out
            // to have an id. Otherwise the following row overwrites it, so the counted entries
            // stay contiguous.
            VNetAutomatchRuleset& r = g_am.rulesets[g_am.ruleset_count];
            r = VNetAutomatchRuleset{};
            read_str(object, "id", r.id);
            read_str(object, "label", r.label);
            read_str(object, "caps_summary", r.caps_summary);
            read_str(object, "game_version", r.game_version);
            if (const json* caps = lobby_json_object(object, "match_caps", RULESET_CAPS_CHARS, nullptr))
                lobby_read_match_caps(*caps, &r.caps);
            if (r.id[0]) g_am.ruleset_count++;
        }
    }
    // The target must be stored before the probe is sent, or the first probe would have nowhere to
    // go.
    ingest_probe_member(message);
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) send_probe();
    platform_diag("vnet_lobby", "vnet_lobby: automatch %d ruleset(s) for \"%s\"", g_am.ruleset_count,
                  g_lc.game_name);
}

// Taken in any state, since the entry is normally confirmed while the client is still idle or
// failed. This is also where the error of an earlier attempt is finally left behind.
void lobby_on_automatch_queued(const json& message) {
    g_am.state = VNET_AUTOMATCH_QUEUED;
    g_am.error[0] = 0;
    g_am.queue_requested = 0;
    read_str(message, "ticket_id", g_am.ticket_id);
    g_am.queued_secs = 0;
    read_first_pool(message);
    ingest_probe_member(message);
    // Three cases: no measurement yet starts a probe, whose reply the pump reports; a measurement
    // that missed the request is sent now; one the request carried is not repeated.
    if (g_am.rtt_ms < 0) {
        send_probe();
    } else if (!g_am.rtt_reported) {
        send_rtt();
    }
    platform_diag("vnet_lobby", "vnet_lobby: automatch queued (pool=%d)", g_am.pool);
}

void lobby_on_automatch_status(const json& message) {
    // A status that arrives late must not change the figures of an offer or of an idle client.
    if (g_am.state != VNET_AUTOMATCH_QUEUED) return;
    g_am.queued_secs = lobby_json_int(message, "queued_secs", g_am.queued_secs);
    read_first_pool(message);
}

void lobby_on_automatch_found(const json& message) {
    VNetAutomatchFound& f = g_am.found;
    f = VNetAutomatchFound{};
    read_str(message, "ticket_id", g_am.ticket_id);
    lobby_json_display_str(message, "opponent", f.opponent, sizeof f.opponent);
    read_str(message, "opponent_country", f.opponent_country);
    read_str(message, "ruleset_id", f.ruleset_id);
    read_str(message, "label", f.label);
    f.est_rtt_ms = lobby_json_int(message, "est_rtt_ms", 0);
    f.accept_secs = lobby_json_int(message, "accept_secs", DEFAULT_ACCEPT_SECS);
    const uint64_t secs = f.accept_secs > 0 ? static_cast<uint64_t>(f.accept_secs) : 0;
    // The deadline is counted on the local clock from the arrival of the message: 15 seconds give
    // now + 15,000 ms. A zero or negative figure puts it at the present moment, so the getter
    // reports 0 seconds left.
    g_am.deadline_ms = lobby_now_ms() + secs * 1000;
    g_am.state = VNET_AUTOMATCH_FOUND;
    platform_diag("vnet_lobby", "vnet_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer",
                  f.opponent, f.est_rtt_ms, f.accept_secs);
}

void lobby_on_automatch_accept_ok(const json& message) {
    if (!queue_active()) return;
    // An answer without the "accept" member counts as a confirmed acceptance.
    if (lobby_json_bool(message, "accept", 1)) {
        g_am.state = VNET_AUTOMATCH_ACCEPTED;
    } else {
        reset_to_idle();
    }
}

// Returns to the queue under the same ticket. The waiting time and rtt_reported are kept, so the
// round trip is not sent a second time.
void lobby_on_automatch_requeue(const json& message) {
    if (!queue_active()) return;
    g_am.state = VNET_AUTOMATCH_QUEUED;
    g_am.found = VNetAutomatchFound{};
    g_am.deadline_ms = 0;
    read_first_pool(message);
    platform_diag("vnet_lobby", "vnet_lobby: automatch re-queued (the offer lapsed)");
}

void lobby_on_automatch_cancelled(const json&) {
    reset_to_idle();
}

// Answers 1 when the code belonged to automatch and has become its failure text, 0 when the caller
// should treat it as some other error. It claims nothing unless a queue request is outstanding or
// the client is queued, offered or accepted.
int lobby_automatch_on_error(const char* code, int retry_secs) {
    if (!code) return 0;
    if (!g_am.queue_requested && !queue_active()) return 0;
    char text[sizeof g_am.error];
    text[0] = 0;
    if (std::strcmp(code, "cooldown") == 0) {
        // With 30 the text reads "30 Second Cooldown For Declining"; without a positive time the
        // number is left out.
        if (retry_secs > 0) {
            std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", retry_secs);
        } else {
            std::snprintf(text, sizeof text, "Cooldown For Declining");
        }
    } else {
        for (const ErrorText& e : k_error_texts)
            if (std::strcmp(code, e.code) == 0) std::snprintf(text, sizeof text, "%s", e.text);
    }
    // An unlisted code leaves both the state and the outstanding request as they were.
    if (!text[0]) return 0;
    g_am.queue_requested = 0;
    fail(text);
    return 1;
}

int lobby_automatch_awaits_room(void) {
    return g_am.state == VNET_AUTOMATCH_ACCEPTED ? 1 : 0;
}

void lobby_automatch_room_joined(void) {
    // Must come before the reset, which sets the state to idle and would lose the sign that the
    // room came from an offer.
    g_am.room = g_am.state == VNET_AUTOMATCH_FOUND || g_am.state == VNET_AUTOMATCH_ACCEPTED ? 1 : 0;
    reset_to_idle();
}

void lobby_automatch_room_ended(void) {
    reset_to_idle();
    g_am.room = 0;
}

// Copies the service's own error text for display, passed through vnet_shown_kept first. The
// output is emptied beforehand, so a missing member or one that is not a string gives an empty
// text.
void lobby_error_text(const json& message, const char* key, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = 0;
    const json* text = lobby_json_member(message, key);
    if (!text || !text->is_string()) return;
    const std::string& raw = text->get_ref<const std::string&>();
    lobby_copy_text(out, capacity, vnet_shown_kept(raw.data(), raw.size(), capacity).c_str());
}
