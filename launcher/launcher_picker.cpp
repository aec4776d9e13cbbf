/*
 * Asks the desktop for a file, folder or save location and hands the answer back in the caller's
 * buffer. The launcher_try_ functions do the work: they empty the buffer, run the platform dialog
 * and keep its answer codes, while the launcher_pick_ functions fold those codes into picked or
 * not picked. Only opening a file checks the answer against the patterns afterwards and warns
 * through s_warning on a mismatch. That handler is the one piece of shared state, and
 * launcher_picker_set_warning replaces it.
 */
#include "launcher/launcher_picker.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_dialog.h"
#include "platform/platform_env.h"
#include "platform/platform_sdl.h"

namespace {

constexpr char kRejected[] =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";

// The request's patterns as one dialog filter ("*.cue;*.bin").
std::string joined_patterns(const char* const* patterns, int count) {
    std::string out;
    for (int i = 0; patterns && i < count; i++) {
        // Skipped entries add no separator, so the filter never holds an empty pattern between
        // semicolons.
        if (!patterns[i] || !*patterns[i]) continue;
        if (!out.empty()) out += ';';
        out += patterns[i];
    }
    return out;
}

// Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 names, must
// match exactly.
bool ascii_iequal(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    // Equal only if both texts ended together: ".cue" against ".cu" stops at the shorter one and
    // fails here.
    return *a == *b;
}

void message_box_warning(const char* title, const char* text) {
    platform_sdl_show_simple_message_box(PLATFORM_SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}

// Never null, since the setter puts the default back for a null handler; it is therefore called
// without a check.
LauncherPickerWarning s_warning = message_box_warning;

// Emptying the buffer before anything else means a cancelled or failed dialog does not leave an
// earlier path behind.
bool usable_buffer(char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    return true;
}

int open_dialog(bool save, const char* title, const char* const* patterns, int pattern_count,
                const char* filter_label, char* out, size_t capacity) {
    const std::string list = joined_patterns(patterns, pattern_count);
    // The filter only points into `list` and the caller's label, so both must outlive the dialog
    // call below.
    const PlatformDialogFilter filter{filter_label ? filter_label : "", list.c_str()};
    // Without usable patterns no filter is passed at all, rather than one that is empty.
    const size_t filters = list.empty() ? 0 : 1;
    return save ? platform_dialog_ask_save_file(title, &filter, filters, out, capacity)
                : platform_dialog_ask_open_file(title, &filter, filters, out, capacity);
}

}  // namespace

int launcher_native_file_picker_available(void) {
    return platform_dialog_available() ? 1 : 0;
}

bool launcher_picker_pattern_accepts(const char* const* patterns, int pattern_count, const char* path) {
    if (!patterns || !path) return false;
    // The name begins after the last separator of either kind, so a dot in a folder is not taken
    // for an extension: "/games/v1.2/disc" has none.
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* name = slash > backslash ? slash + 1 : backslash ? backslash + 1 : path;
    const char* extension = std::strrchr(name, '.');
    for (int i = 0; i < pattern_count; i++) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        // The comparison keeps the dot: "*.cue" is tested as ".cue". A pattern with two dots such
        // as "*.tar.gz" never matches, because the file's extension is only its last part, ".gz".
        if (p[0] == '*' && p[1] == '.' && p[2] != '\0' && extension && ascii_iequal(extension, p + 1))
            return true;
    }
    return false;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* filter_label, char* out, size_t capacity) {
    if (!usable_buffer(out, capacity)) return -1;
    if (!title) title = "Select file";
    if (pattern_count < 0) pattern_count = 0;
    const int answer = open_dialog(false, title, patterns, pattern_count, filter_label, out, capacity);
    // Cancel and failure codes pass through unchanged, so the caller can tell a user's refusal
    // from a dialog that did not serve.
    if (answer != PLATFORM_DIALOG_CHOSEN) return answer;
    // A request without patterns takes any file; calling the check with a count of 0 would reject
    // them all.
    if (pattern_count > 0 && !launcher_picker_pattern_accepts(patterns, pattern_count, out)) {
        // An empty title goes to the dialog as it is, but the warning box gets the default text
        // instead.
        s_warning(*title ? title : "Select file", kRejected);
        // The rejected path is wiped so that a caller looking only at the buffer does not use it.
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int launcher_try_pick_folder(const char* title, char* out, size_t capacity) {
    if (!usable_buffer(out, capacity)) return -1;
    return platform_dialog_ask_folder(title ? title : "Select folder", out, capacity);
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* filter_label, char* out, size_t capacity) {
    if (!usable_buffer(out, capacity)) return -1;
    if (pattern_count < 0) pattern_count = 0;
    return open_dialog(true, title ? title : "Save file", patterns, pattern_count, filter_label, out,
                       capacity);
}

// Both 0 and -1 become 0 here. A caller that must choose the built-in browser when no dialog could
// serve needs launcher_try_pick_file instead.
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count,
                       const char* filter_label, char* out, size_t capacity) {
    return launcher_try_pick_file(title, patterns, pattern_count, filter_label, out, capacity) == 1 ? 1 : 0;
}

int launcher_pick_folder(const char* title, char* out, size_t capacity) {
    return launcher_try_pick_folder(title, out, capacity) == 1 ? 1 : 0;
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* filter_label, char* out, size_t capacity) {
    return launcher_try_pick_save_file(title, patterns, pattern_count, filter_label, out, capacity) == 1 ? 1
                                                                                                         : 0;
}

int launcher_pick_rom(char* out, size_t capacity) {
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, capacity);
}

void launcher_picker_set_warning(LauncherPickerWarning warning) {
    s_warning = warning ? warning : message_box_warning;
}

int launcher_file_picker_selftest(void) {
    const char* request = platform_env_get("VANTREL_UI_PICKER_SELFTEST");
    // The comparison is exact, so "FALSE" or "no" still runs the test.
    if (!request || !*request || std::strcmp(request, "0") == 0 || std::strcmp(request, "false") == 0)
        return 0;
    const int available = launcher_native_file_picker_available();
    std::printf("[picker-selftest] native_available=%d\n", available);
    char path[4096];
    // A cancelled dialog and a failed one both report result=0 with an empty path;
    // native_available above helps to tell them apart.
    const int picked =
        launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) == 1;
    std::printf("[picker-selftest] result=%d path=[%s]\n", picked, picked ? path : "");
    // Where no native dialog can open, the launcher's screens use their own browser.
    std::printf("[picker-selftest] builtin_fallback=%s\n", available ? "no" : "yes");
    // Standard output is buffered when it goes to a pipe or file, so the report is pushed out
    // before returning.
    std::fflush(stdout);
    return 1;
}
