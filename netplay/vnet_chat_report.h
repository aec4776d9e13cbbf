// Chat reports: the "chat_report" message that tells the lobby service which chat lines a
// player reports, why, and from where.
#pragma once

#include <cstddef>

// Where a report comes from; null members are sent as empty texts.
struct VNetChatReportContext {
    const char* game;
    const char* game_version;
    const char* platform;
    const char* server;
    const char* lobby;
    const char* scope;  // "lobby" in a room, else "server"
};

// ---- vnet_chat_report.cpp ---------------------------------------------------------------------
// Writes the report: the reason ("other" when null or empty), the note's first 500 bytes, the
// context (may be null) and the non-empty ids among the first 16 of `ids`. Its length, or 0
// when the output is null, the capacity below 64, `ids` null, `count` below 1, no id written,
// or anything does not fit. Texts are escaped with their own rule: '"' and '\' get a
// backslash, newline, carriage return and tab become \n, \r and \t, other bytes below 0x20
// \u00XX; each escaped member is cut to 1,023 bytes at a character boundary.
size_t vnet_chat_report_build(char* out, size_t capacity, const char* const* ids, int count,
                              const char* reason, const char* note, const VNetChatReportContext* context);
// Reports chat lines by their message ids to the connected lobby service: 0 when sent, -1 when
// not connected or the report cannot be built.
int vnet_lobby_report_chat(const char* const* ids, int count, const char* reason, const char* note);
