/*
 * Runs the client's single websocket connection to the lobby, with all its state in g_lc and a few
 * file-level counters. Connecting blocks through lookup, TCP, optional TLS and the written upgrade
 * request; after that vnet_lobby_pump, called repeatedly, reads the upgrade answer, flushes queued
 * sends, decodes frames and hands text messages to handle_server_json. Sends made before the
 * upgrade wait in g_lc.pending and go out once it is accepted. A failed send only marks the
 * connection, and a later pump drops it. vnet_lobby_disconnect resets everything and bumps
 * s_generation, so code that calls a handler must compare the generation before it touches g_lc
 * buffers again.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_net.h"
#include "platform/platform_tls.h"

namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int TLS_TIMEOUT_MS = 5000;
constexpr int REQUEST_WRITE_TIMEOUT_MS = 5000;
// Counted from connected_ms, which is set once the request has been written, so lookup, TCP and
// TLS time do not eat into it.
constexpr uint64_t UPGRADE_TIMEOUT_MS = 10000;
// A lobby that upgrades and then says nothing, or falls silent later, is noticed: the welcome must
// come within this of the upgrade, a service ping goes out at least this often while the
// connection is up, and its pong must come within this.
constexpr uint64_t WELCOME_TIMEOUT_MS = 10000;
constexpr uint64_t KEEPALIVE_EVERY_MS = 10000;
constexpr uint64_t PONG_DEADLINE_MS = 10000;
// Work one pump may do on what the server sent, whatever the server sends: a flood of pings (or
// of anything) is worked off over several pumps instead of holding the launcher's frame. Bytes
// bound it too (VNET_LOBBY_PUMP_BYTES): a frame that would take the pump past them waits for the
// next pump unless it is the pump's first, so one pump decodes at most the larger of that bound
// and one whole frame.
constexpr int FRAMES_PER_PUMP = 256;
constexpr int READS_PER_PUMP = 16;
// Addresses are tried one after another and each gets the full CONNECT_TIMEOUT_MS, so eight that
// do not answer can hold vnet_lobby_connect for about 40 seconds.
constexpr int MAX_ADDRESSES = 8;
// The whole upgrade answer, terminated, fits hs_buf.
constexpr uint64_t UPGRADE_ANSWER_MAX = sizeof(VNetLobbyClient::hs_buf) - 1;
// First size of the receive buffer; grow doubles from here (4096, 8192, 16384) until the need fits
// or the limit clips it.
constexpr uint64_t RX_FIRST = 4096;
// One frame of the largest message: 14 header bytes at most.
constexpr uint64_t RX_MAX = VNET_LOBBY_MAX_MESSAGE + 14;

// Bumped by every disconnect: a handler that dropped (or replaced) the connection leaves the
// decoder's pointers stale.
uint64_t s_generation = 0;

// When the last service ping was sent (0: none on this connection), and the frames this pump
// may still decode.
uint64_t s_ping_last_ms = 0;
int s_frame_budget = FRAMES_PER_PUMP;
// Frame bytes this pump decoded, and whether it left a whole frame for the next one.
uint64_t s_pump_bytes = 0;
bool s_pump_full = false;
// When the websocket came up, on the clock the service ping keeps (a ping queued before the
// upgrade has been on the wire only since then).
uint64_t s_upgraded_ping_clock_ms = 0;

// Built afresh from g_lc for each use. A copy must not outlive a disconnect, which frees the TLS
// session and closes the socket it names. tls is null on a plain connection.
VNetWsLink lobby_link(void) {
    return VNetWsLink{g_lc.sock, g_lc.tls};
}

// Clock for the upgrade and welcome timeouts. The service ping runs on lobby_now_ms instead, so
// times from the two must not be subtracted from each other.
uint64_t now_ms(void) {
    return vnet_os_monotonic_ms();
}

// The op name of a message this client composed ("{\"op\":\"name\",..."), for lines that must
// not carry the message itself (a join carries the room password).
void op_name(const char* text, char* out, size_t capacity) {
    // With {"op":"ping"} the prefix is skipped and the text up to the next quote, ping, is copied.
    // If there is no closing quote the rest is taken, cut to fit `out`.
    static const char s_prefix[] = "{\"op\":\"";
    out[0] = 0;
    if (std::strncmp(text, s_prefix, sizeof s_prefix - 1) != 0) {
        std::snprintf(out, capacity, "(not an op)");
        return;
    }
    const char* name = text + sizeof s_prefix - 1;
    const char* end = std::strchr(name, '"');
    const size_t n = end ? static_cast<size_t>(end - name) : std::strlen(name);
    std::snprintf(out, capacity, "%.*s", static_cast<int>(n), name);
}

// Bytes a peer sent, made safe for one diagnostic line.
void printable(const char* text, size_t length, char* out, size_t capacity) {
    size_t o = 0;
    // Stops one byte short of capacity to leave room for the terminator, so capacity must be at
    // least 1. Bytes from 0x80 up pass unchanged; control characters and DEL become '?'.
    for (size_t i = 0; i < length && o + 1 < capacity; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[o++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    out[o] = 0;
}

// Records the first failure and leaves the connection standing: senders may be deep inside a
// message handler that still uses g_lc. The flag stops further sends, and vnet_lobby_pump does the
// disconnect.
void mark_lost(const char* reason) {
    if (g_lc.send_failed) return;
    lobby_copy_text(g_lc.send_fail_reason, sizeof g_lc.send_fail_reason, reason);
    g_lc.send_failed = 1;
    platform_diag("vnet_lobby",
                  "vnet_lobby: lobby connection lost on send: %s (backlog %zu bytes, %llu would-blocks, %llu "
                  "mid-frame); disconnecting",
                  reason, static_cast<size_t>(vnet_ws_tx_pending(&g_lc.tx)),
                  static_cast<unsigned long long>(g_lc.tx.would_blocks),
                  static_cast<unsigned long long>(g_lc.tx.mid_frame_blocks));
}

constexpr char LOST_BACKLOG[] = "outbound backlog over its cap (server not reading)";
constexpr char LOST_SOCKET[] = "socket error";

// The message is given up but the connection stays up. Just its size and op name are logged.
void cannot_frame(const char* text) {
    char op[32];
    op_name(text, op, sizeof op);
    platform_diag("vnet_lobby", "vnet_lobby: cannot frame a %zu-byte message: %s", std::strlen(text), op);
}

// Flushes the send queue; a failure marks the connection lost. False once it is.
bool flush_or_mark(void) {
    // Without a socket there is nothing to flush, and that does not count as a failure.
    if (g_lc.sock < 0) return true;
    const VNetWsLink link = lobby_link();
    if (vnet_ws_tx_flush(&g_lc.tx, &link) < 0) {
        mark_lost(LOST_SOCKET);
        return false;
    }
    return true;
}

// Best effort: queues a close frame (status 0: no body) and writes what the socket takes now.
void send_close(uint16_t code) {
    // Frames are legal only after the upgrade, and one close per connection is enough. After
    // fail_protocol has sent its code, the normal close that vnet_lobby_disconnect tries next
    // stops here.
    if (g_lc.close_sent || g_lc.send_failed || g_lc.sock < 0 || !g_lc.ws_ready) return;
    // Set before queueing, so that no data frame or pong can follow the close.
    g_lc.close_sent = 1;
    // The status goes high byte first: 1000 is 0x03E8, sent as 03 E8.
    const uint8_t body[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    if (vnet_ws_tx_queue_frame(&g_lc.tx, VNET_WS_OP_CLOSE, body, code ? 2 : 0, 1) != 0) return;
    const VNetWsLink link = lobby_link();
    // The result is ignored because each caller goes on to disconnect whatever happened.
    vnet_ws_tx_flush(&g_lc.tx, &link);
}

// The TLS session works over the socket, so it is freed first. Both fields are reset, which makes
// a second call do nothing.
void close_transport(void) {
    if (g_lc.tls) {
        platform_tls_free(g_lc.tls);
        g_lc.tls = nullptr;
    }
    if (g_lc.sock >= 0) {
        platform_net_close(g_lc.sock);
        g_lc.sock = -1;
    }
}

// Drops the connection with one line saying why.
void drop(const char* fmt, ...) PLATFORM_PRINTF(1, 2);
// When this returns, g_lc has been cleared and its buffers freed, so callers return at once or
// compare s_generation before going on.
void drop(const char* fmt, ...) {
    char reason[320];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(reason, sizeof reason, fmt, args);
    va_end(args);
    platform_diag("vnet_lobby", "vnet_lobby: lobby connection dropped: %s", reason);
    vnet_lobby_disconnect();
}

// A peer that broke the protocol: close with `code` and one line, then drop the connection.
void fail_protocol(uint16_t code, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
// The close frame must go out before the disconnect, which frees the send queue and the socket. As
// with drop, nothing read from g_lc before the call is valid after it.
void fail_protocol(uint16_t code, const char* fmt, ...) {
    char reason[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(reason, sizeof reason, fmt, args);
    va_end(args);
    platform_diag("vnet_lobby", "vnet_lobby: closing the lobby connection (%u): %s",
                  static_cast<unsigned>(code), reason);
    send_close(code);
    vnet_lobby_disconnect();
}

// Makes room for at least `need` bytes and keeps the contents. With 4096 bytes held and 10000
// needed it doubles to 8192, then 16384, and clips that to `limit`. On false the old buffer and
// capacity are untouched and still valid.
bool grow(uint8_t** buffer, uint64_t* capacity, uint64_t need, uint64_t limit) {
    if (need <= *capacity) return true;
    if (need > limit) return false;
    uint64_t grown = *capacity ? *capacity : RX_FIRST;
    while (grown < need) grown *= 2;
    grown = std::min(grown, limit);
    // The block may move, so pointers into the buffer are stale after a successful call.
    uint8_t* p = static_cast<uint8_t*>(std::realloc(*buffer, grown));
    if (!p) return false;
    *buffer = p;
    *capacity = grown;
    return true;
}

// ---- Upgrade ---------------------------------------------------------------------------

bool text_ieq(const char* a, size_t a_len, const char* b) {
    // `a` is a slice of the answer without a terminator, hence the explicit length. Folding is
    // plain ASCII and does not depend on the locale.
    const size_t b_len = std::strlen(b);
    if (a_len != b_len) return false;
    for (size_t i = 0; i < a_len; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Narrows the slice in place without changing the text. A slice of nothing but blanks ends with
// length 0.
void trim(const char** p, size_t* n) {
    while (*n > 0 && (**p == ' ' || **p == '\t')) {
        (*p)++;
        (*n)--;
    }
    while (*n > 0 && ((*p)[*n - 1] == ' ' || (*p)[*n - 1] == '\t')) (*n)--;
}

// A comma-separated header value holds `token` (any case).
bool has_token(const char* value, size_t length, const char* token) {
    size_t start = 0;
    // In "keep-alive, Upgrade" the first item ends at the comma at index 10, the next starts at 11
    // and is trimmed to Upgrade. Comparing whole items keeps a longer word that merely contains
    // the token from matching.
    while (start <= length) {
        size_t end = start;
        while (end < length && value[end] != ',') end++;
        const char* item = value + start;
        size_t n = end - start;
        trim(&item, &n);
        if (text_ieq(item, n, token)) return true;
        start = end + 1;
    }
    return false;
}

// Judges the upgrade answer (its header block, up to and including the blank line). Null when
// it accepts the upgrade, else why not.
const char* judge_upgrade(const char* answer, size_t length, char* why, size_t capacity) {
    // The caller has already found a blank line in the answer, so a line end exists and this is
    // not null.
    const char* line_end = static_cast<const char*>(memmem(answer, length, "\r\n", 2));
    const size_t status_len = static_cast<size_t>(line_end - answer);
    static const char s_status[] = "HTTP/1.1 101";
    // The character after 101 must be a space unless the line ends there; otherwise "HTTP/1.1
    // 1010" would pass.
    if (status_len < sizeof s_status - 1 || std::memcmp(answer, s_status, sizeof s_status - 1) != 0 ||
        (status_len > sizeof s_status - 1 && answer[sizeof s_status - 1] != ' ')) {
        char shown[96];
        printable(answer, std::min<size_t>(status_len, 80), shown, sizeof shown);
        std::snprintf(why, capacity, "status line \"%s\" is not HTTP/1.1 101", shown);
        return why;
    }
    bool upgrade = false, connection = false, accept_seen = false, accept_ok = false;
    const char* p = line_end + 2;
    const char* end = answer + length;
    while (p < end) {
        const char* e = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n", 2));
        // An empty line ends the headers.
        if (!e || e == p) break;
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(e - p)));
        if (colon) {
            const char* name = p;
            size_t name_len = static_cast<size_t>(colon - p);
            trim(&name, &name_len);
            const char* value = colon + 1;
            size_t value_len = static_cast<size_t>(e - value);
            trim(&value, &value_len);
            if (text_ieq(name, name_len, "upgrade")) {
                // Headers may repeat, so one good value is enough and a later one does not undo
                // it.
                upgrade = upgrade || text_ieq(value, value_len, "websocket");
            } else if (text_ieq(name, name_len, "connection")) {
                connection = connection || has_token(value, value_len, "upgrade");
            } else if (text_ieq(name, name_len, "sec-websocket-accept") && !accept_seen) {
                // Only the first accept header counts; a later one can neither repair nor spoil
                // the result.
                accept_seen = true;
                // Base64 is case-sensitive, so this is an exact comparison, unlike the other
                // headers. The lengths are compared first, which keeps memcmp inside both texts.
                accept_ok = value_len == std::strlen(g_lc.ws_accept) &&
                            std::memcmp(value, g_lc.ws_accept, value_len) == 0;
            }
        }
        p = e + 2;
    }
    if (!upgrade) return "no \"Upgrade: websocket\" header";
    if (!connection) return "no \"Connection: Upgrade\" header";
    if (!accept_seen) return "no Sec-WebSocket-Accept header";
    if (!accept_ok) return "Sec-WebSocket-Accept does not match the key sent";
    return nullptr;
}

// Makes one read per pump and collects the answer in hs_buf across pumps. Once the blank line is
// there, the answer is judged and the connection either drops or switches to frames.
void read_upgrade_answer(void) {
    if (now_ms() - g_lc.connected_ms >= UPGRADE_TIMEOUT_MS) {
        drop("no websocket upgrade answer within %llu s",
             static_cast<unsigned long long>(UPGRADE_TIMEOUT_MS / 1000));
        return;
    }
    // Only what the answer may still need is read: frames that follow it stay in the socket
    // for the receive loop unless they came in the same segment.
    const uint64_t room = UPGRADE_ANSWER_MAX - g_lc.hs_len;
    int would_block = 0;
    const VNetWsLink link = lobby_link();
    const int n = vnet_ws_link_recv(&link, g_lc.hs_buf + g_lc.hs_len, room, &would_block);
    // Nothing has arrived yet; the next pump tries again until the timeout above.
    if (n < 0 && would_block) return;
    if (n <= 0) {
        drop("%s during the websocket upgrade",
             n == 0 ? "the server closed the connection" : "receive failed");
        return;
    }
    g_lc.hs_len += static_cast<uint64_t>(n);
    g_lc.hs_buf[g_lc.hs_len] = 0;
    // The whole buffer is searched each time, because the four bytes of the blank line can be
    // split between two reads.
    const char* blank = static_cast<const char*>(memmem(g_lc.hs_buf, g_lc.hs_len, "\r\n\r\n", 4));
    if (!blank) {
        if (g_lc.hs_len >= UPGRADE_ANSWER_MAX)
            drop("the upgrade answer is over %llu bytes",
                 static_cast<unsigned long long>(UPGRADE_ANSWER_MAX));
        return;
    }
    const uint64_t header_len = static_cast<uint64_t>(blank + 4 - g_lc.hs_buf);
    char why[160];
    const char* refused = judge_upgrade(g_lc.hs_buf, header_len, why, sizeof why);
    if (refused) {
        drop("websocket upgrade refused: %s", refused);
        return;
    }
    // Bytes past the header block are already frames. With 200 bytes read and a 180-byte header,
    // the last 20 are moved to the start of rx_buf.
    const uint64_t extra = g_lc.hs_len - header_len;
    if (!grow(&g_lc.rx_buf, &g_lc.rx_cap, std::max<uint64_t>(extra, RX_FIRST), RX_MAX)) {
        drop("no memory for the receive buffer");
        return;
    }
    // Must be set before flush_pending, which does nothing while the websocket is not ready.
    g_lc.ws_ready = 1;
    // The same moment is kept on both clocks: this one for the welcome timeout, the next for the
    // ping deadline.
    g_lc.upgraded_ms = now_ms();
    s_upgraded_ping_clock_ms = lobby_now_ms();
    if (extra > 0) std::memcpy(g_lc.rx_buf, g_lc.hs_buf + header_len, extra);
    g_lc.rx_len = extra;
    g_lc.hs_len = 0;
    const uint64_t generation = s_generation;
    flush_pending();
    if (generation != s_generation) return;
    // Frames that came with the answer are no longer in the socket, so they are decoded here
    // instead of waiting for more data.
    drain_ws_pending();
}

// ---- Receiving -------------------------------------------------------------------------

// Hands one whole message on; binary messages have no reader.
void deliver(int opcode, const uint8_t* payload, uint64_t length) {
    if (opcode != VNET_WS_OP_TEXT) return;
    // A single-frame message still lies in rx_buf and is copied out, because the terminator
    // written there would overwrite the first byte of the next frame. A reassembled message is
    // already in msg_buf, with room for the terminator reserved by append_fragment.
    if (payload != g_lc.msg_buf) {
        if (!grow(&g_lc.msg_buf, &g_lc.msg_cap, length + 1, VNET_LOBBY_MAX_MESSAGE + 1)) {
            drop("no memory for a %llu-byte message", static_cast<unsigned long long>(length));
            return;
        }
        if (length > 0) std::memcpy(g_lc.msg_buf, payload, length);
    }
    g_lc.msg_buf[length] = 0;
    // The handler may disconnect and so free msg_buf; nothing here may touch it afterwards.
    handle_server_json(reinterpret_cast<const char*>(g_lc.msg_buf));
}

// Appends a fragment to the message being reassembled.
bool append_fragment(const uint8_t* payload, uint64_t length) {
    // The extra byte is for deliver's terminator: fragments of 1000 and 500 bytes ask for 1001,
    // then 1501. The decoder has already checked the total against the message limit.
    if (!grow(&g_lc.msg_buf, &g_lc.msg_cap, g_lc.msg_len + length + 1, VNET_LOBBY_MAX_MESSAGE + 1)) {
        drop("no memory for a fragmented message");
        return false;
    }
    if (length > 0) std::memcpy(g_lc.msg_buf + g_lc.msg_len, payload, length);
    g_lc.msg_len += length;
    return true;
}

// Status codes a close frame may carry on the wire (RFC 6455 7.4).
bool close_code_valid(uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    // 1005 and 1006 stand for conditions an endpoint reports locally, and 1015, another of these,
    // is shut out by the upper bound.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

void answer_close(const uint8_t* payload, uint64_t length) {
    // Zero stands for a close without a status. A 1-byte body never gets here, as the decoder
    // refuses it.
    uint16_t code = 0;
    if (length >= 2) code = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
    if (length >= 2 && !close_code_valid(code)) {
        fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a close frame with status %u",
                      static_cast<unsigned>(code));
        return;
    }
    // A control frame carries at most 125 bytes, so the reason after the status is at most 123 and
    // fits with its terminator.
    char reason[128];
    printable(reinterpret_cast<const char*>(payload) + (length >= 2 ? 2 : 0), length >= 2 ? length - 2 : 0,
              reason, sizeof reason);
    platform_diag("vnet_lobby", "vnet_lobby: the lobby closed the websocket (status %u%s%s)",
                  static_cast<unsigned>(code), reason[0] ? ": " : "", reason);
    // The answer echoes the status; a close without one is answered without one.
    send_close(code);
    vnet_lobby_disconnect();
}

// Whether this pump may still decode a frame of `size` bytes.
bool pump_takes(uint64_t size) {
    // The zero case lets a pump's first frame through whatever its size; without it a frame larger
    // than the bound would wait forever.
    return s_frame_budget > 0 && (s_pump_bytes == 0 || s_pump_bytes + size <= VNET_LOBBY_PUMP_BYTES);
}

void receive_frames(void) {
    // Nothing more is read once a whole frame waits for the next pump: the buffer could fill with
    // frames that were never looked at.
    for (int reads = 0; reads < READS_PER_PUMP && s_frame_budget > 0 && !s_pump_full; reads++) {
        // Asking for one byte more triggers the next doubling: a full 4096-byte buffer becomes
        // 8192.
        if (g_lc.rx_len == g_lc.rx_cap && !grow(&g_lc.rx_buf, &g_lc.rx_cap, g_lc.rx_cap + 1, RX_MAX)) {
            fail_protocol(VNET_WS_CLOSE_TOO_BIG, "the receive buffer is full at %llu bytes",
                          static_cast<unsigned long long>(g_lc.rx_cap));
            return;
        }
        int would_block = 0;
        const VNetWsLink link = lobby_link();
        const int n =
            vnet_ws_link_recv(&link, g_lc.rx_buf + g_lc.rx_len, g_lc.rx_cap - g_lc.rx_len, &would_block);
        if (n < 0 && would_block) return;
        if (n <= 0) {
            drop("%s", n == 0 ? "the server closed the connection" : "receive failed");
            return;
        }
        g_lc.rx_len += static_cast<uint64_t>(n);
        const uint64_t generation = s_generation;
        // Decoding after each read frees the front of the buffer for the next one. A handler may
        // drop the connection meanwhile, hence the check that follows.
        drain_ws_pending();
        if (generation != s_generation || !vnet_lobby_connected()) return;
    }
}

// The connection is gone: its outstanding service ping is forgotten, the next connection wants
// one of its own and reports its round trip afresh.
void forget_service_ping(void) {
    // Zero means no ping is outstanding. With wanted set, service_ping sends one as soon as a
    // connection exists.
    g_srv_ping_sent_ms = 0;
    g_srv_ping_wanted = 1;
    g_srv_rtt_reported = -1;
    s_ping_last_ms = 0;
}

// Keeps at most one ping outstanding and sends one when it is wanted. Before the upgrade
// queue_send parks it in the pending slots, so the first ping can be queued while the answer is
// still awaited.
void service_ping(void) {
    const uint64_t now = lobby_now_ms();
    // The interval runs from the last send, not from the answer: a ping sent at 1000 ms and
    // answered at 1050 is followed by one at 11000.
    if (g_srv_ping_sent_ms == 0 && g_lc.ws_ready && s_ping_last_ms &&
        now - s_ping_last_ms >= KEEPALIVE_EVERY_MS)
        g_srv_ping_wanted = 1;
    if (g_srv_ping_sent_ms != 0 || !g_srv_ping_wanted) return;
    queue_send("{\"op\":\"ping\"}");
    if (g_lc.ws_ready) flush_pending();
    // A clock reading of 0 is stored as 1, since 0 means that no ping is outstanding.
    g_srv_ping_sent_ms = now ? now : 1;
    s_ping_last_ms = g_srv_ping_sent_ms;
    g_srv_ping_wanted = 0;
}

// After the receive pass, so an answer that waited in the socket (a pump that came late) counts.
void check_liveness(void) {
    if (!g_lc.ws_ready) return;
    // An empty player_id is the sign that the welcome has not come yet.
    if (!g_lc.player_id[0] && now_ms() - g_lc.upgraded_ms >= WELCOME_TIMEOUT_MS) {
        drop("the lobby sent no welcome within %llu s of the upgrade",
             static_cast<unsigned long long>(WELCOME_TIMEOUT_MS / 1000));
        return;
    }
    if (g_srv_ping_sent_ms == 0) return;
    const uint64_t now = lobby_now_ms();
    // A ping queued at 1000 ms on a connection upgraded at 8000 is due by 18000, not 11000.
    const uint64_t since = std::max(g_srv_ping_sent_ms, s_upgraded_ping_clock_ms);
    // The first comparison guards the unsigned subtraction, which would wrap to a huge value if
    // `now` were behind `since`.
    if (now > since && now - since >= PONG_DEADLINE_MS)
        drop("the lobby did not answer the keep-alive ping within %llu s",
             static_cast<unsigned long long>(PONG_DEADLINE_MS / 1000));
}

// ---- Connecting ------------------------------------------------------------------------

bool has_unsafe_byte(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The space, 0x20, counts as unsafe too; bytes from 0x80 up do not.
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Splits the URL into server_host, server_port and server_path. 0, or -2 with one line.
int parse_url(const char* url) {
    const char* rest = url;
    g_lc.secure = 0;
    if (std::strncmp(url, "ws://", 5) == 0) {
        rest = url + 5;
    } else if (std::strncmp(url, "wss://", 6) == 0) {
        rest = url + 6;
        g_lc.secure = 1;
    }
    const char* slash = std::strchr(rest, '/');
    const size_t hostport_len = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
    // The request line needs a path, so an address without one asks for the root.
    const char* path = slash ? slash : "/";
    const size_t path_len = std::strlen(path);
    // Everything here goes into the request line and the Host header: a blank or a line break
    // would add requests or headers of the URL's choosing.
    if (has_unsafe_byte(rest, hostport_len) || has_unsafe_byte(path, path_len)) {
        platform_diag("vnet_lobby",
                      "vnet_lobby: the lobby address holds blanks or control characters; not connecting");
        return -2;
    }
    if (path_len >= sizeof g_lc.server_path) {
        platform_diag("vnet_lobby",
                      "vnet_lobby: the lobby address's path is over %zu characters; not connecting",
                      sizeof g_lc.server_path - 1);
        return -2;
    }
    std::memcpy(g_lc.server_path, path, path_len + 1);

    size_t host_len = hostport_len;
    // Stays in force when the address names no port, with or without TLS.
    g_lc.server_port = VNET_LOBBY_DEFAULT_PORT;
    const char* colon = nullptr;
    for (size_t i = 0; i < hostport_len; i++)
        if (rest[i] == ':') colon = rest + i;
    // Colons inside a bracketed address are not port marks, so text holding a ']' stays whole as
    // the host name and keeps the default port.
    const bool bracket = std::memchr(rest, ']', hostport_len) != nullptr;
    if (colon && !bracket) {
        host_len = static_cast<size_t>(colon - rest);
        const char* digits = colon + 1;
        const size_t n = hostport_len - host_len - 1;
        long port = 0;
        // Five digits at most keep the value at or below 99999, so it cannot overflow before the
        // range check.
        bool ok = n >= 1 && n <= 5;
        for (size_t i = 0; ok && i < n; i++) {
            if (digits[i] < '0' || digits[i] > '9') ok = false;
            port = port * 10 + (digits[i] - '0');
        }
        if (!ok || port < 1 || port > 65535) {
            platform_diag(
                "vnet_lobby",
                "vnet_lobby: the lobby address \"%.*s\" names no port from 1 to 65535; not connecting",
                static_cast<int>(std::min<size_t>(hostport_len, 200)), rest);
            return -2;
        }
        g_lc.server_port = static_cast<int>(port);
    }
    // An address that is only a port or only a path leaves an empty host. The upper bound keeps a
    // byte for the terminator.
    if (host_len == 0 || host_len >= sizeof g_lc.server_host) {
        platform_diag("vnet_lobby", "vnet_lobby: the lobby host name is %s; not connecting",
                      host_len == 0 ? "empty" : "over 127 characters");
        return -2;
    }
    std::memcpy(g_lc.server_host, rest, host_len);
    g_lc.server_host[host_len] = 0;
    return 0;
}

// Writes the whole upgrade request, waiting for a full socket buffer at most a few seconds.
bool send_request(const char* request, size_t length) {
    const VNetWsLink link = lobby_link();
    // The socket may take only part of the request, so `done` tracks the progress and each round
    // offers the rest.
    size_t done = 0;
    while (done < length) {
        int would_block = 0;
        const int n = vnet_ws_link_send(&link, request + done, length - done, &would_block);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // Each full socket buffer gets its own wait. A wait that times out, a return of 0 or
        // another error ends the attempt.
        if (n < 0 && would_block && platform_net_poll_writable(g_lc.sock, REQUEST_WRITE_TIMEOUT_MS) == 1)
            continue;
        return false;
    }
    return true;
}

}  // namespace

// ---- Sending -----------------------------------------------------------------------------

int ws_send(const char* text) {
    // Returning 0 means the message was queued and the socket has not failed; part of it may still
    // sit in the queue for a later flush.
    if (g_lc.send_failed || g_lc.close_sent) return -1;
    const int queued = vnet_ws_tx_queue_text(&g_lc.tx, text, 1);
    // -2 means the backlog is over its cap and costs the connection; the other negative results
    // cost only this message.
    if (queued == -2) {
        mark_lost(LOST_BACKLOG);
        return -1;
    }
    if (queued < 0) {
        cannot_frame(text);
        return -1;
    }
    return flush_or_mark() ? 0 : -1;
}

// The way out for messages in either phase: straight to the socket queue once the websocket is up,
// otherwise into a pending slot. Failures are logged and not reported to the caller.
void queue_send(const char* text) {
    if (!text) return;
    const size_t length = std::strlen(text);
    char op[32];
    // Checked before the paths split, because the copy into a fixed pending slot at the end relies
    // on this bound.
    if (length > VNET_LOBBY_MAX_SEND) {
        op_name(text, op, sizeof op);
        platform_diag("vnet_lobby", "vnet_lobby: refusing to send a %zu-byte frame (limit %zu): %s", length,
                      VNET_LOBBY_MAX_SEND, op);
        return;
    }
    if (g_lc.ws_ready && g_lc.sock >= 0) {
        ws_send(text);
        return;
    }
    // When the slots are full, the new message is dropped and the older ones keep their place and
    // order.
    if (g_lc.pending_count >= VNET_LOBBY_PENDING_SLOTS) {
        op_name(text, op, sizeof op);
        platform_diag("vnet_lobby", "vnet_lobby: send queue full before the handshake; dropping %s", op);
        return;
    }
    std::memcpy(g_lc.pending[g_lc.pending_count++], text, length + 1);
}

void flush_pending(void) {
    if (!g_lc.ws_ready) return;
    const int count = g_lc.pending_count;
    // Cleared before the loop, so no message is handed over twice. Those left after an early
    // return are not sent.
    g_lc.pending_count = 0;
    for (int i = 0; i < count; i++) {
        if (g_lc.send_failed || g_lc.close_sent) return;
        const int queued = vnet_ws_tx_queue_text(&g_lc.tx, g_lc.pending[i], 1);
        if (queued == -2) {
            mark_lost(LOST_BACKLOG);
            return;
        }
        if (queued < 0) {
            cannot_frame(g_lc.pending[i]);
            return;
        }
        if (g_lc.sock < 0) return;
        if (!flush_or_mark()) return;
    }
    // Runs even when nothing was pending: this is how bytes the socket would not take earlier get
    // written on later pumps.
    if (!g_lc.send_failed) flush_or_mark();
}

// Decodes the frames in rx_buf from the front, with `at` marking the first undecoded byte. The
// header is judged before the body has arrived, so a bad frame ends the connection without waiting
// for its payload. Incomplete frames stay in the buffer for the next call.
void drain_ws_pending(void) {
    const uint64_t generation = s_generation;
    uint64_t at = 0;
    uint64_t want = 0;
    while (g_lc.rx_len - at >= 2) {
        if (s_frame_budget <= 0) {
            s_pump_full = true;
            break;
        }
        const uint8_t* f = g_lc.rx_buf + at;
        const uint64_t avail = g_lc.rx_len - at;
        // The top bit marks the last frame of a message and the low four bits are the opcode: 0x81
        // is a complete text message.
        const bool fin = (f[0] & 0x80) != 0;
        const int opcode = f[0] & 0x0F;
        // These bits belong to extensions, and the upgrade request offers none.
        if (f[0] & 0x70) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a frame with reserved bits 0x%02x set", f[0] & 0x70);
            return;
        }
        if (opcode > VNET_WS_OP_BINARY && opcode != VNET_WS_OP_CLOSE && opcode != VNET_WS_OP_PING &&
            opcode != VNET_WS_OP_PONG) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a frame with unknown opcode %d", opcode);
            return;
        }
        // Only clients mask their frames, so there is no unmasking step here.
        if (f[1] & 0x80) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a masked frame from the server");
            return;
        }
        uint64_t header = 2;
        // Up to 125 is the length itself; 126 and 127 say that two or eight length bytes follow,
        // high byte first. A 300-byte payload reads 7E 01 2C, giving 1 * 256 + 44.
        uint64_t length = f[1] & 0x7F;
        if (length == 126) {
            if (avail < 4) break;
            length = static_cast<uint64_t>(f[2]) << 8 | f[3];
            header = 4;
        } else if (length == 127) {
            if (avail < 10) break;
            length = 0;
            for (int i = 2; i < 10; i++) length = length << 8 | f[i];
            header = 10;
            if (length >> 63) {
                fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a frame length with its top bit set");
                return;
            }
        }
        // Control frames may come between the fragments of a message, so they must be whole and
        // short, and they leave msg_opcode and msg_len alone.
        const bool control = opcode >= VNET_WS_OP_CLOSE;
        if (control && (!fin || length > 125)) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a %s control frame (opcode %d, %llu bytes)",
                          fin ? "long" : "fragmented", opcode, static_cast<unsigned long long>(length));
            return;
        }
        // msg_opcode is 0 unless a fragmented message is in progress. This check and the next keep
        // fragments of two messages from mixing.
        if (opcode == VNET_WS_OP_CONTINUATION && g_lc.msg_opcode == 0) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a continuation frame with no message to continue");
            return;
        }
        if ((opcode == VNET_WS_OP_TEXT || opcode == VNET_WS_OP_BINARY) && g_lc.msg_opcode != 0) {
            fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a new message inside a fragmented one");
            return;
        }
        // msg_len never passes the limit, so the subtraction below cannot wrap. With a limit of
        // 1000 and 900 bytes collected, a further fragment may hold at most 100.
        const uint64_t so_far = opcode == VNET_WS_OP_CONTINUATION ? g_lc.msg_len : 0;
        if (!control && length > VNET_LOBBY_MAX_MESSAGE - so_far) {
            fail_protocol(VNET_WS_CLOSE_TOO_BIG, "a message over the %llu-byte limit",
                          static_cast<unsigned long long>(VNET_LOBBY_MAX_MESSAGE));
            return;
        }
        // Remembers the full size, so the buffer can be enlarged after the loop; growing it here
        // could move the bytes `f` points to.
        if (avail < header + length) {
            want = header + length;
            break;
        }
        if (!pump_takes(header + length)) {
            s_pump_full = true;
            break;
        }
        const uint8_t* payload = f + header;
        // The frame is counted as used before it is handled, so the compaction below removes it.
        at += header + length;
        s_frame_budget--;
        s_pump_bytes += header + length;
        switch (opcode) {
            case VNET_WS_OP_TEXT:
            case VNET_WS_OP_BINARY:
                if (fin) {
                    deliver(opcode, payload, length);
                } else {
                    g_lc.msg_opcode = opcode;
                    g_lc.msg_len = 0;
                    if (!append_fragment(payload, length)) return;
                }
                break;
            case VNET_WS_OP_CONTINUATION:
                if (!append_fragment(payload, length)) return;
                if (fin) {
                    // The reassembly state is cleared before delivery, because the handler may
                    // disconnect or reconnect, and writing these fields afterwards would touch the
                    // new connection.
                    const int whole = g_lc.msg_opcode;
                    const uint64_t whole_len = g_lc.msg_len;
                    g_lc.msg_opcode = 0;
                    g_lc.msg_len = 0;
                    deliver(whole, g_lc.msg_buf, whole_len);
                }
                break;
            case VNET_WS_OP_PING:
                if (!g_lc.close_sent && !g_lc.send_failed) {
                    const int queued = vnet_ws_tx_queue_frame(&g_lc.tx, VNET_WS_OP_PONG, payload, length, 1);
                    // A lost connection is only marked here; decoding goes on and a later pump
                    // disconnects.
                    if (queued == -2) {
                        mark_lost(LOST_BACKLOG);
                    } else if (queued == 0) {
                        flush_or_mark();
                    }
                }
                break;
            case VNET_WS_OP_CLOSE:
                if (length == 1) {
                    fail_protocol(VNET_WS_CLOSE_PROTOCOL_ERROR, "a close frame with a 1-byte body");
                } else {
                    answer_close(payload, length);
                }
                // Either branch has disconnected, so rx_buf is gone and the compaction below must
                // be skipped.
                return;
            // Websocket pongs need no action, as the keep-alive uses its own ping message in JSON.
            default: break;  // pong
        }
        // A changed generation means a handler dropped the connection: rx_buf has been freed and
        // `at` no longer describes it.
        if (generation != s_generation) return;
    }
    // Moves the unused tail to the front: with 100 bytes held and 60 decoded, the last 40 go to
    // offset 0. The ranges can overlap, hence memmove.
    if (at > 0) {
        std::memmove(g_lc.rx_buf, g_lc.rx_buf + at, g_lc.rx_len - at);
        g_lc.rx_len -= at;
    }
    // Makes room for the whole frame at once, so that the following reads can complete it. The
    // size checks above keep `want` within RX_MAX.
    if (want > g_lc.rx_cap && !grow(&g_lc.rx_buf, &g_lc.rx_cap, want, RX_MAX))
        drop("no memory for a %llu-byte frame", static_cast<unsigned long long>(want));
}

// ---- Lifecycle ---------------------------------------------------------------------------

int vnet_lobby_connect(const char* url_arg) {
    platform_diag("vnet_lobby", "vnet_lobby: this build presents game_version=\"%s\"",
                  vnet_lobby_game_version());
    // Must come first: it releases any earlier connection and clears g_lc, which the steps below
    // fill in.
    vnet_lobby_disconnect();
    vnet_os_startup();
    const char* url = url_arg && *url_arg ? url_arg : vnet_lobby_default_url();
    lobby_copy_text(g_lc.url, sizeof g_lc.url, url);
    // Results tell how far it got: -2 for a bad or unresolved address, -3 for no TCP connection,
    // -5 for TLS, -4 for the upgrade request. 0 means the request was sent, not that the lobby
    // accepted it.
    if (parse_url(url) != 0) return -2;

    PlatformSockAddrIn addresses[MAX_ADDRESSES];
    const int count = platform_net_lookup_ipv4_stream(
        g_lc.server_host, static_cast<uint16_t>(g_lc.server_port), addresses, MAX_ADDRESSES);
    if (count <= 0) {
        platform_diag("vnet_lobby", "vnet_lobby: cannot resolve the lobby host \"%s\"", g_lc.server_host);
        return -2;
    }
    // Kept in a local until TLS is up, so g_lc.sock stays -1 and the TLS failure path closes the
    // descriptor itself.
    int64_t fd = -1;
    for (int i = 0; i < count && fd < 0; i++)
        fd = platform_net_tcp_connect(&addresses[i], CONNECT_TIMEOUT_MS);
    if (fd < 0) {
        platform_diag("vnet_lobby", "vnet_lobby: cannot connect to %s:%d (%s)", g_lc.server_host,
                      g_lc.server_port, std::strerror(platform_net_last_error()));
        return -3;
    }
    if (g_lc.secure) {
        char why[256];
        g_lc.tls = platform_tls_connect(fd, g_lc.server_host, TLS_TIMEOUT_MS, why, sizeof why);
        if (!g_lc.tls) {
            platform_diag("vnet_lobby", "vnet_lobby: no secure connection to %s:%d: %s", g_lc.server_host,
                          g_lc.server_port, why);
            platform_net_close(fd);
            return -5;
        }
    }
    g_lc.sock = fd;

    // Sixteen random bytes make 24 base64 characters, which fit `key` with the terminator.
    uint8_t nonce[16];
    char key[32];
    if (vnet_ws_random(nonce, sizeof nonce) != 0) {
        platform_diag("vnet_lobby", "vnet_lobby: no random bytes for the websocket key");
        close_transport();
        return -4;
    }
    vnet_ws_base64(nonce, sizeof nonce, key);
    // The expected answer is worked out now and kept for judge_upgrade to compare with the
    // server's header.
    vnet_ws_accept_key(key, g_lc.ws_accept);
    char request[512];
    const int length = std::snprintf(request, sizeof request,
                                     "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: "
                                     "Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                     g_lc.server_path, g_lc.server_host, g_lc.server_port, key);
    // snprintf returns the length it wanted, so a value at or past the buffer size means a cut
    // request, which must not be sent.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof request ||
        !send_request(request, static_cast<size_t>(length))) {
        platform_diag("vnet_lobby", "vnet_lobby: cannot send the websocket upgrade request to %s:%d",
                      g_lc.server_host, g_lc.server_port);
        close_transport();
        return -4;
    }
    // Set only after the request is fully written; the failures above leave it 0.
    g_lc.open = 1;
    g_lc.ws_ready = 0;
    g_lc.hs_len = 0;
    g_lc.connected_ms = now_ms();
    return 0;
}

// Returns the client to its unconnected state from any stage, including when nothing is open. The
// order matters: say goodbye, let the dependent parts shut down, release transport and buffers,
// then clear g_lc.
void vnet_lobby_disconnect(void) {
    if (g_lc.sock >= 0 && g_lc.ws_ready) send_close(VNET_WS_CLOSE_NORMAL);
    lobby_relay_leave();
    ice_launch_discard();
    ice_launch_clear_error();
    lobby_hub_destroy();
    lobby_mod_xfer_reset();
    close_transport();
    // The queue and both buffers must be freed before the memset below wipes the pointers to them.
    vnet_ws_tx_free(&g_lc.tx);
    std::free(g_lc.rx_buf);
    std::free(g_lc.msg_buf);

    // The player's name, game name and game version outlive the connection, so they are carried
    // across the memset.
    char display_name[sizeof g_lc.display_name];
    char game_name[sizeof g_lc.game_name];
    char game_version[sizeof g_lc.game_version];
    std::memcpy(display_name, g_lc.display_name, sizeof display_name);
    std::memcpy(game_name, g_lc.game_name, sizeof game_name);
    std::memcpy(game_version, g_lc.game_version, sizeof game_version);
    std::memset(&g_lc, 0, sizeof g_lc);
    // Zero is a valid descriptor number, so the cleared field must be set to -1 to mean no socket.
    g_lc.sock = -1;
    std::memcpy(g_lc.display_name, display_name, sizeof display_name);
    std::memcpy(g_lc.game_name, game_name, sizeof game_name);
    if (game_version[0]) {
        std::memcpy(g_lc.game_version, game_version, sizeof game_version);
    } else {
        lobby_copy_text(g_lc.game_version, sizeof g_lc.game_version, "dev");
    }
    for (int& rtt : g_lc.member_rtt_ms) rtt = -1;
    forget_service_ping();
    s_upgraded_ping_clock_ms = 0;
    // Callers that saved the old value see the change and stop using their pointers, even if a new
    // connection has been made since.
    s_generation++;
}

// Holds the count of the latest pump until the next one starts and resets it.
uint64_t lobby_pump_decoded_bytes(void) {
    return s_pump_bytes;
}

// One step of all lobby work, and the place where per-pump limits are reset. The three calls after
// the reset run with or without a connection; the rest needs one. Each stage that may drop the
// connection is followed by a check before the next.
void vnet_lobby_pump(void) {
    s_frame_budget = FRAMES_PER_PUMP;
    s_pump_bytes = 0;
    s_pump_full = false;
    lobby_pump_host_paths();
    lobby_pump_mod_transfer();
    lobby_pump_automatch_probe();
    if (!vnet_lobby_connected()) {
        forget_service_ping();
        lobby_clear_list_probes();
        return;
    }
    lobby_pump_list_probes();
    service_ping();
    // Acts on a send that failed since the last pump or in service_ping just now. No decoder is
    // running at this point, so the buffers can be freed.
    if (g_lc.send_failed) {
        vnet_lobby_disconnect();
        return;
    }
    if (!g_lc.ws_ready) {
        read_upgrade_answer();
        return;
    }
    // Comes before receiving, so leftover output gets its chance even when the server sends a
    // flood.
    flush_pending();
    if (g_lc.send_failed) {
        vnet_lobby_disconnect();
        return;
    }
    const uint64_t generation = s_generation;
    // Frames the last pump left behind are decoded before any new read; they are already in
    // memory, and the socket may have nothing more to announce them.
    drain_ws_pending();
    if (generation != s_generation || !vnet_lobby_connected()) return;
    receive_frames();
    if (generation != s_generation || !vnet_lobby_connected()) return;
    check_liveness();
    if (generation != s_generation || !vnet_lobby_connected()) return;
    lobby_pump_seat_ping();
}
