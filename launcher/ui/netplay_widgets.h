// Widgets shared by the netplay pages: the chat panel of the server chat and the room chat, a
// player's country flag, and a read-only field whose text can be selected and copied. Texts from
// other players (names, countries, chat lines) are drawn as they stand: never as a format string
// and never as a widget label.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"
#include "launcher/ui/runtime_ui_imgui.h"

// The chat a panel shows and sends to.
struct ChatPanelIo {
    void* user;
    int (*send)(void* user, const char* text);  // nonzero on failure
    int (*count)(void* user);
    int (*get)(void* user, int index, VantrelLauncherCNetplayChatLine* out);  // nonzero when filled
};

// Bytes of a chat panel's edit buffer.
constexpr size_t NP_CHAT_EDIT_BYTES = 256;

// ---- netplay_widgets.cpp -----------------------------------------------------------------------
// The chat panel under `id`: `title`, the log (the `empty_text` while it has no lines; lines of
// ignored senders left out, the local player's kept), which scrolls to its end when a line with a
// new sequence number arrives (`last_sequence` remembers it), and the edit line with `hint` and a
// Send button. Enter sends and sets `refocus`, which puts the keyboard back in the edit line on
// the next frame. Sending trims blanks from both ends of `edit` (NP_CHAT_EDIT_BYTES) in place and
// sends nothing when nothing is left; a failed send puts `send_failure` into np_status, a sent
// line empties the edit line.
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* send_failure,
                     char* edit, int32_t* last_sequence, uint8_t* refocus);
// The country's flag at the cursor (tooltip: the code), or "[XX]" in the muted colour where no
// flag picture can be drawn, then the cursor stays on the line 6 pixels further. Nothing unless
// the code is two letters (either case).
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
// A read-only text field over `buffer` (`capacity` bytes) in muted text on a darkened frame; its
// text can be selected and copied.
void np_copyable_readonly_input(const char* label, char* buffer, size_t capacity, const LauncherTheme& theme);
