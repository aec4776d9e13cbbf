// The desktop's own file dialogs, borrowed from the dialog tools of the desktop (zenity, else
// kdialog), found on PATH and started with an argument vector: no shell ever sees a title, a
// filter or a path. Offered only where a display exists (DISPLAY or WAYLAND_DISPLAY set);
// elsewhere every dialog answers "cancelled" at once.
#pragma once

#include <cstddef>

// One entry of a dialog's filter list: its label as shown ("SNES ROMs (*.sfc;*.smc)") and its
// patterns separated by ';' ("*.sfc;*.smc"); "*.*" stands for every file.
struct PlatformDialogFilter {
    const char* label;
    const char* patterns;
};

// ---- platform_dialog.cpp ------------------------------------------------------------------------
// Asks for one existing file. True with its path in `out`; false, with `out` empty, when the
// dialog was cancelled, no dialog tool or display is there, the tool failed or answered
// something other than one existing file, or the path does not fit `size` (never cut).
bool platform_dialog_open_file(const char* title, const PlatformDialogFilter* filters, size_t filter_count,
                               char* out, size_t size);
// Asks for a name to save under: true with a path naming no folder whose folder exists (the
// file itself may exist already), false as above.
bool platform_dialog_save_file(const char* title, const PlatformDialogFilter* filters, size_t filter_count,
                               char* out, size_t size);
// Asks for one existing folder; true with its path, false as above.
bool platform_dialog_open_folder(const char* title, char* out, size_t size);
// The same three asks telling a cancel from a dialog that could not serve: no display or tool,
// a tool that could not start, ended with another status than 0 (chosen) or 1 (cancelled), or
// answered something other than one path of the asked kind that fits `size` whole. `out` holds
// a path only with PLATFORM_DIALOG_CHOSEN.
enum PlatformDialogAnswer : int {
    PLATFORM_DIALOG_FAILED = -1,
    PLATFORM_DIALOG_CANCELLED = 0,
    PLATFORM_DIALOG_CHOSEN = 1,
};
PlatformDialogAnswer platform_dialog_ask_open_file(const char* title, const PlatformDialogFilter* filters,
                                                   size_t filter_count, char* out, size_t size);
PlatformDialogAnswer platform_dialog_ask_save_file(const char* title, const PlatformDialogFilter* filters,
                                                   size_t filter_count, char* out, size_t size);
PlatformDialogAnswer platform_dialog_ask_folder(const char* title, char* out, size_t size);
// A display and one of the two tools are there, so a dialog can be shown.
bool platform_dialog_available(void);
