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
// A display and one of the two tools are there, so a dialog can be shown.
bool platform_dialog_available(void);
