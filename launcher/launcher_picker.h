// The launcher's native file pickers: the desktop's own dialogs (zenity, else kdialog, started
// with an argument vector) for game files, discs, BIOS images, patches, folders and save
// locations. The screens fall back to their built-in browser where no native dialog can open.
// An open dialog's filter can be bypassed by typing a name, so the request's patterns are
// checked again on the answer. Main (launcher) thread; a dialog blocks until the user answers.
#pragma once

#include <cstddef>

// ---- launcher_picker.cpp ---------------------------------------------------------------------
// 1 when a display and one of the dialog tools are there, else 0 (use the built-in browser).
int launcher_native_file_picker_available(void);
// Pickers answer 1 picked (the path in `out`), 0 cancelled or rejected, -1 when the dialog did
// not serve: a null buffer or zero capacity, no tool or display, a tool that failed or answered
// something unusable, or a path that does not fit `capacity` whole (never cut). The buffer is
// emptied first. `patterns` holds `pattern_count` texts such as "*.cue" (0 or fewer: none);
// `filter_label` describes them in the dialog. Null titles: "Select file", "Select folder",
// "Save file".
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* filter_label, char* out, size_t capacity);
int launcher_try_pick_folder(const char* title, char* out, size_t capacity);
// No pattern check is made on the name to save under.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* filter_label, char* out, size_t capacity);
// The same answering 1 picked or 0 (a bad buffer too), for other hosts of the launcher.
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count,
                       const char* filter_label, char* out, size_t capacity);
int launcher_pick_folder(const char* title, char* out, size_t capacity);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* filter_label, char* out, size_t capacity);
// An open dialog "Select game file" without patterns.
int launcher_pick_rom(char* out, size_t capacity);
// Whether one of the patterns takes the file: "*" and "*.*" take any file, "*.<ext>" a file
// whose last extension is ".<ext>" ignoring letter case; other patterns take nothing. Null and
// empty entries are skipped.
bool launcher_picker_pattern_accepts(const char* const* patterns, int pattern_count, const char* path);
// What shows a rejected file's warning (title, text); null restores SDL's message box.
typedef void (*LauncherPickerWarning)(const char* title, const char* text);
void launcher_picker_set_warning(LauncherPickerWarning warning);
// With "VANTREL_UI_PICKER_SELFTEST" set to anything but "", "0" or "false": opens the game-file
// dialog once, reports on standard output and answers 1; else answers 0.
int launcher_file_picker_selftest(void);
