// The two chats: sending room and server lines, the two rings of received lines with their
// getters, and the "chat" and "server_chat" messages that fill them. Received lines are masked
// by the chat filter before they are stored, except the service's own system lines.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "netplay/vnet_chat_filter.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

using nlohmann::json;

namespace {

constexpr size_t TEXT_ESCAPED = 520;
constexpr size_t GAME_ESCAPED = 136;

struct Ring {
    VNetChatLine* lines;
    int* head;
    int* count;
    int* seq;
};

Ring room_ring(void) {
    return {g_lc.chat, &g_lc.chat_head, &g_lc.chat_count, &g_lc.chat_seq};
}

Ring server_ring(void) {
    return {g_lc.server_chat, &g_lc.server_chat_head, &g_lc.server_chat_count, &g_lc.server_chat_seq};
}

int ring_get(const Ring& ring, int index, VNetChatLine* out) {
    if (!out) return 0;
    *out = VNetChatLine{};
    if (index < 0 || index >= *ring.count) return 0;
    *out = ring.lines[(*ring.head + index) % VNET_LOBBY_CHAT_LINES];
    return 1;
}

// The slot for a new line: after the last line while the ring has room, else the oldest one,
// the head moving past it.
VNetChatLine* push(const Ring& ring) {
    if (*ring.count < VNET_LOBBY_CHAT_LINES)
        return &ring.lines[(*ring.head + (*ring.count)++) % VNET_LOBBY_CHAT_LINES];
    VNetChatLine* line = &ring.lines[*ring.head];
    *ring.head = (*ring.head + 1) % VNET_LOBBY_CHAT_LINES;
    return line;
}

template <size_t N>
void read_str(const json& message, const char* key, char (&out)[N]) {
    lobby_json_str(message, key, out, N);
}

// What the chat panel shows of a line: no control characters, so no part of a line starts another.
template <size_t N>
void read_shown(const json& message, const char* key, char (&out)[N]) {
    lobby_json_display_str(message, key, out, N);
}

void receive(const Ring& ring, const json& message, bool room) {
    char text[sizeof(VNetChatLine::text)];
    read_shown(message, "text", text);
    if (!text[0]) return;
    VNetChatLine* line = push(ring);
    *line = VNetChatLine{};
    std::memcpy(line->text, text, sizeof text);
    read_str(message, "from_player_id", line->from_player_id);
    lobby_json_account(message, "from_account", line->from_account, sizeof line->from_account);
    read_shown(message, "from", line->from);
    if (room && lobby_json_bool(message, "system", 0)) {
        line->system = 1;
    } else {
        read_str(message, "mid", line->mid);
        vnet_chat_filter_apply(line->text, sizeof line->text);
        line->is_self = g_lc.player_id[0] && std::strcmp(g_lc.player_id, line->from_player_id) == 0;
    }
    line->seq = ++*ring.seq;
}

int send_text_message(const char* message) {
    queue_send(message);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

}  // namespace

void lobby_on_chat(const json& message) {
    receive(room_ring(), message, true);
}

void lobby_on_server_chat(const json& message) {
    receive(server_ring(), message, false);
}

int vnet_lobby_send_chat(const char* text) {
    if (!vnet_lobby_connected() || !g_lc.in_lobby || !text || !text[0]) return -1;
    char escaped[TEXT_ESCAPED], message[TEXT_ESCAPED + 32];
    vnet_lobby_json_escape(text, escaped, sizeof escaped);
    std::snprintf(message, sizeof message, "{\"op\":\"chat\",\"text\":\"%s\"}", escaped);
    return send_text_message(message);
}

int vnet_lobby_send_server_chat(const char* text) {
    if (!vnet_lobby_connected() || !text || !text[0]) return -1;
    char escaped[TEXT_ESCAPED], game[GAME_ESCAPED], message[TEXT_ESCAPED + GAME_ESCAPED + 64];
    vnet_lobby_json_escape(text, escaped, sizeof escaped);
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    std::snprintf(message, sizeof message, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}",
                  game, escaped);
    return send_text_message(message);
}

int vnet_lobby_chat_count(void) {
    return g_lc.chat_count;
}

int vnet_lobby_chat_get(int index, VNetChatLine* out) {
    return ring_get(room_ring(), index, out);
}

int vnet_lobby_server_chat_count(void) {
    return g_lc.server_chat_count;
}

int vnet_lobby_server_chat_get(int index, VNetChatLine* out) {
    return ring_get(server_ring(), index, out);
}

void vnet_lobby_chat_clear(void) {
    g_lc.chat_head = 0;
    g_lc.chat_count = 0;
}
