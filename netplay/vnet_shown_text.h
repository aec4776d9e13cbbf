// Texts a peer or a server sent, made fit to show on one line of the launcher: no character that
// moves the cursor, starts a terminal sequence or reorders what follows it. Used by the lobby
// client, the netplay host and the LAN rooms alike.
#pragma once

#include <cstddef>
#include <string>

// ---- vnet_shown_text.cpp ------------------------------------------------------------------------
// The length in bytes of the character at s[i] (i < length) when it may not be shown: a C0 control,
// DEL, a C1 control (U+0080-U+009F), or a bidirectional formatting character (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), which turns the order of the rest of a line around;
// 0 for any other character, and for a byte that starts no whole character.
size_t vnet_shown_control_length(const char* s, size_t length, size_t i);
// `length` bytes of `text` as one shown line: CR, LF and tab each a blank, every other character
// vnet_shown_control_length names left out; it stops once `limit` bytes are kept. Characters
// left out never leave behind bytes that together spell one (the result passes through unchanged).
std::string vnet_shown_line(const char* text, size_t length, size_t limit);
// The same with CR, LF and tab left out as well.
std::string vnet_shown_kept(const char* text, size_t length, size_t limit);
