/*
 * Turns a chat report into one JSON text and hands it to the lobby client's send queue.
 * vnet_lobby_report_chat takes the context from the shared client state, and
 * vnet_chat_report_build appends the members one after another at a common offset. Each value
 * passes through escape before put copies it. The first append that does not fit ends the chain
 * and empties the output, so a cut report does not reach the queue.
 */
#include "netplay/vnet_chat_report.h"

#include <cstdio>
#include <cstring>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

constexpr size_t MEMBER_BYTES = 1024;
constexpr size_t ID_BYTES = 96;
constexpr size_t NOTE_BYTES = 500;
constexpr int MAX_IDS = 16;
constexpr size_t MIN_CAPACITY = 64;
// Two members at their 1,023-byte limit need 2,046 bytes before keys and punctuation, so such a
// report is refused, not shortened.
constexpr size_t REPORT_BYTES = 2048;

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Escapes `text` into `out` (capacity bytes, terminated); stops before a character or escape
// that would not fit with the terminator, so nothing is cut in half. The length.
size_t escape(const char* text, char* out, size_t capacity) {
    size_t n = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s) {
        char piece[8];
        size_t len = 0;
        size_t take = 1;
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            len = 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            len = 2;
        } else if (c < 0x20) {
            len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04x", c));
        } else {
            // A character with its continuation bytes, copied as it is.
            while (take < 4 && continuation(s[take])) take++;
            // An ASCII byte stands alone even when stray continuation bytes follow; those start
            // the next piece.
            if (c < 0x80) take = 1;
            std::memcpy(piece, s, take);
            len = take;
        }
        // With capacity 96 and n at 94, a two-byte character needs 97 with the terminator, so the
        // text ends at 94.
        if (n + len + 1 > capacity) break;
        std::memcpy(out + n, piece, len);
        n += len;
        s += take;
    }
    out[n] = 0;
    return n;
}

// Appends `text` at *at when it fits with the terminator.
bool put(char* out, size_t capacity, size_t* at, const char* text) {
    const size_t len = std::strlen(text);
    if (*at + len + 1 > capacity) return false;
    // The terminator is copied too and the next append overwrites it, so `out` is a complete
    // string after each step.
    std::memcpy(out + *at, text, len + 1);
    *at += len;
    return true;
}

// `key` is written unescaped and must need no escaping. The closing comma relies on another member
// following, which here is "mids".
bool put_member(char* out, size_t capacity, size_t* at, const char* key, const char* value) {
    char escaped[MEMBER_BYTES];
    escape(value, escaped, sizeof escaped);
    return put(out, capacity, at, "\"") && put(out, capacity, at, key) && put(out, capacity, at, "\":\"") &&
           put(out, capacity, at, escaped) && put(out, capacity, at, "\",");
}

}  // namespace

size_t vnet_chat_report_build(char* out, size_t capacity, const char* const* ids, int count,
                              const char* reason, const char* note, const VNetChatReportContext* context) {
    if (!out || capacity < MIN_CAPACITY || !ids || count <= 0) return 0;
    char note_cut[NOTE_BYTES + 1];
    lobby_copy_text(note_cut, sizeof note_cut, note);
    const VNetChatReportContext none{};
    const VNetChatReportContext& c = context ? *context : none;
    size_t at = 0;
    out[0] = 0;
    bool ok = put(out, capacity, &at, "{\"op\":\"chat_report\",\"v\":1,") &&
              put_member(out, capacity, &at, "reason", reason && *reason ? reason : "other") &&
              put_member(out, capacity, &at, "note", note_cut) &&
              put_member(out, capacity, &at, "game", c.game) &&
              put_member(out, capacity, &at, "game_version", c.game_version) &&
              put_member(out, capacity, &at, "platform", c.platform) &&
              put_member(out, capacity, &at, "server", c.server) &&
              put_member(out, capacity, &at, "lobby", c.lobby) &&
              put_member(out, capacity, &at, "scope", c.scope) && put(out, capacity, &at, "\"mids\":[");
    int written = 0;
    // `i` counts the entries looked at, not those written: an empty id among the first 16 is not
    // made up for by the 17th.
    for (int i = 0; ok && i < count && i < MAX_IDS; i++) {
        if (!ids[i] || !ids[i][0]) continue;
        char escaped[ID_BYTES];
        escape(ids[i], escaped, sizeof escaped);
        // The comma depends on `written`, not `i`, so "a", "", "b" becomes "a","b".
        ok = put(out, capacity, &at, written ? ",\"" : "\"") && put(out, capacity, &at, escaped) &&
             put(out, capacity, &at, "\"");
        written++;
    }
    ok = ok && written > 0 && put(out, capacity, &at, "]}");
    if (!ok) {
        out[0] = 0;
        return 0;
    }
    return at;
}

int vnet_lobby_report_chat(const char* const* ids, int count, const char* reason, const char* note) {
    if (!vnet_lobby_connected()) return -1;
    // Filled by position: the order must match the fields of VNetChatReportContext.
    const VNetChatReportContext context{
        g_lc.game_name,
        vnet_lobby_game_version(),
        g_cfg.platform,
        vnet_lobby_url(),
        g_lc.in_lobby ? g_lc.join.lobby_id : "",
        g_lc.in_lobby ? "lobby" : "server",
    };
    static char s_report[REPORT_BYTES];
    if (vnet_chat_report_build(s_report, sizeof s_report, ids, count, reason, note, &context) == 0) return -1;
    // Queued first and flushed at once only when ws_ready is set, so 0 means handed to the queue,
    // not received by the service.
    queue_send(s_report);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}
