/*
 * Holds the moderation list in a fixed array, fills it from an ini file and rewrites that whole
 * file after a change. Loading has to come first, because it sets the path that saving uses. Ids
 * from the file and ids from callers pass the same check, so a saved id can be parsed back
 * unchanged. Lookups scan the array from the front, and a removal moves the last entry into the
 * gap, so an index holds just until the next change.
 */
#include "netplay/vantrel_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/vnet_shown_text.h"
#include "platform/platform_fs.h"

namespace {

constexpr size_t PATH_BYTES = 1024;
constexpr size_t LINE_BYTES = 512;  // one read; a longer line reads as several
// One less than the account_id field, which leaves room for the terminator; an accepted id is
// never shortened when copied into an entry.
constexpr size_t KEY_MAX = 39;

VantrelModerationEntry s_entries[VANTREL_MODERATION_MAX];
int s_count = 0;
char s_path[PATH_BYTES];
bool s_loaded = false;

// Kept byte for byte: readers of the file see it first.
const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Capacity must be at least 1: with 0 the subtraction would wrap to a huge length.
void copy_cut(char* out, size_t capacity, const char* text) {
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

int find(const char* account_id) {
    for (int i = 0; i < s_count; i++)
        if (std::strcmp(s_entries[i].account_id, account_id) == 0) return i;
    return -1;
}

// Appends without checking for room, so the caller must make sure that s_count is below the
// maximum. The line is changed in place: its '=' becomes a terminator.
void read_entry(char* line, int level) {
    // The first '=' ends the key, so a label may contain more of them: "ab = x=y" gives the key
    // "ab" and the label "x=y".
    char* eq = std::strchr(line, '=');
    const char* label = "";
    if (eq) {
        *eq = 0;
        label = eq + 1;
    }
    // As large as a whole line, so that blanks are trimmed before the text is cut to the shorter
    // entry fields.
    char key[LINE_BYTES], name[LINE_BYTES];
    copy_cut(key, sizeof key, line);
    copy_cut(name, sizeof name, label);
    vantrel_moderation_trim(key);
    vantrel_moderation_trim(name);
    // Leaving before s_count grows means that a skipped line takes no slot.
    if (!vantrel_moderation_id_usable(key)) return;
    VantrelModerationEntry& e = s_entries[s_count++];
    e = VantrelModerationEntry{};
    copy_cut(e.account_id, sizeof e.account_id, key);
    copy_cut(e.label, sizeof e.label, name);
    e.level = level;
}

// A label as the file keeps it: one line, whatever the player's name held.
void set_label(VantrelModerationEntry* e, const char* label) {
    // A line break kept in a label would be read back from the file as a further entry or section.
    const std::string shown = vnet_shown_line(label, std::strlen(label), sizeof e->label - 1);
    copy_cut(e->label, sizeof e->label, shown.c_str());
}

void write_section(std::string* text, int level, const char* header) {
    bool any = false;
    for (int i = 0; i < s_count; i++) {
        const VantrelModerationEntry& e = s_entries[i];
        if (e.level != level) continue;
        // The header waits for the first matching entry, so a level without entries leaves no
        // empty section.
        if (!any) {
            *text += "\n";
            *text += header;
            *text += "\n";
            any = true;
        }
        *text += e.account_id;
        *text += " = ";
        *text += e.label;
        *text += "\n";
    }
}

}  // namespace

void vantrel_moderation_trim(char* text) {
    if (!text) return;
    char* start = text;
    while (*start == ' ' || *start == '\t') start++;
    size_t n = std::strlen(start);
    while (n > 0 &&
           (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\n' || start[n - 1] == '\r'))
        n--;
    // Source and destination overlap when leading blanks were skipped, which memcpy does not
    // allow.
    std::memmove(text, start, n);
    text[n] = 0;
}

// The old list and path go first, so a failed load cannot leave another folder's entries behind.
int vantrel_moderation_load(const char* folder) {
    s_count = 0;
    s_loaded = false;
    s_path[0] = 0;
    const int n = std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", folder && *folder ? folder : ".");
    // snprintf returns the length the full path needs, so a value equal to the buffer size already
    // means that it was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof s_path) {
        // A cut path would name another file.
        s_path[0] = 0;
        return 0;
    }
    // Set before the file is opened: on a first run there is no file yet, and the first change
    // must still be able to create it.
    s_loaded = true;
    if (platform_is_directory(s_path)) return 0;
    FILE* file = platform_open_regular(s_path, nullptr);
    if (!file) return 0;
    char line[LINE_BYTES];
    int level = 0;  // 0: before any section, or in an unknown one
    // The count is tested before each read, which guarantees read_entry a free slot.
    while (s_count < VANTREL_MODERATION_MAX && std::fgets(line, sizeof line, file)) {
        vantrel_moderation_trim(line);
        if (!line[0] || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            level = std::strcmp(line, "[ignored]") == 0   ? VANTREL_MODERATION_IGNORED
                    : std::strcmp(line, "[blocked]") == 0 ? VANTREL_MODERATION_BLOCKED
                                                          : 0;
            continue;
        }
        // Entries outside a known section are dropped, and since saving rebuilds the file from the
        // list, the next save removes them there too.
        if (level) read_entry(line, level);
    }
    std::fclose(file);
    return 1;
}

int vantrel_moderation_save(void) {
    if (!s_loaded || !s_path[0]) return -1;
    std::string text = k_header;
    write_section(&text, VANTREL_MODERATION_IGNORED, "[ignored]");
    write_section(&text, VANTREL_MODERATION_BLOCKED, "[blocked]");
    return platform_write_file_atomic(s_path, text.data(), text.size()) ? 0 : -1;
}

int vantrel_moderation_level(const char* account_id) {
    if (!account_id || !account_id[0]) return 0;
    const int i = find(account_id);
    return i < 0 ? 0 : s_entries[i].level;
}

int vantrel_moderation_is_ignored(const char* account_id) {
    return vantrel_moderation_level(account_id) != 0 ? 1 : 0;
}

int vantrel_moderation_is_blocked(const char* account_id) {
    return vantrel_moderation_level(account_id) == VANTREL_MODERATION_BLOCKED ? 1 : 0;
}

int vantrel_moderation_id_usable(const char* account_id) {
    if (!account_id) return 0;
    // Looking one byte past the limit is enough to tell a 39-byte id from a longer one.
    const size_t n = strnlen(account_id, KEY_MAX + 1);
    // The reader trims keys, so an id with a blank at either end would come back as a different
    // one.
    if (n == 0 || n > KEY_MAX || account_id[0] == ' ' || account_id[n - 1] == ' ') return 0;
    // As a line's first byte '#' starts a comment and '[' a section; elsewhere the reader takes
    // them as they are. A ';' would split the matchmaker's list wherever it stood.
    if (account_id[0] == '#' || account_id[0] == '[') return 0;
    for (size_t i = 0; i < n; i++) {
        if (std::strchr("=;", account_id[i]) || vnet_shown_control_length(account_id, n, i)) return 0;
    }
    return 1;
}

void vantrel_moderation_set(const char* account_id, const char* label, int level) {
    if (!vantrel_moderation_id_usable(account_id)) return;
    const int i = find(account_id);
    if (i >= 0) {
        if (level == 0) {
            // With 5 entries, removing index 1 moves entry 4 there and leaves 4. Removing the last
            // entry assigns it to itself.
            s_entries[i] = s_entries[--s_count];
        } else {
            if (label && label[0]) set_label(&s_entries[i], label);
            s_entries[i].level = level;
        }
        vantrel_moderation_save();
        return;
    }
    // Removing an unknown id or adding to a full list changes nothing, so the file is not
    // rewritten.
    if (level == 0 || s_count >= VANTREL_MODERATION_MAX) return;
    VantrelModerationEntry& e = s_entries[s_count++];
    // A removal leaves old data beyond the count; without this reset, an entry added without a
    // label could show the name of a removed player.
    e = VantrelModerationEntry{};
    copy_cut(e.account_id, sizeof e.account_id, account_id);
    if (label && label[0]) set_label(&e, label);
    e.level = level;
    vantrel_moderation_save();
}

int vantrel_moderation_count(void) {
    return s_count;
}

int vantrel_moderation_get(int index, char* id, size_t id_capacity, char* label, size_t label_capacity,
                           int* level) {
    // The outputs are left untouched for a bad index.
    if (index < 0 || index >= s_count) return 0;
    const VantrelModerationEntry& e = s_entries[index];
    if (id && id_capacity) copy_cut(id, id_capacity, e.account_id);
    if (label && label_capacity) copy_cut(label, label_capacity, e.label);
    if (level) *level = e.level;
    return 1;
}

// For "abc" and "de" with capacity 5 the buffer gets "abc" and the result is 6. A result equal to
// or above the capacity means that the list was shortened.
int vantrel_moderation_blocked_list(char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = 0;
    size_t total = 0, written = 0;
    bool stopped = !buffer || capacity == 0;
    for (int i = 0; i < s_count; i++) {
        const VantrelModerationEntry& e = s_entries[i];
        if (e.level != VANTREL_MODERATION_BLOCKED) continue;
        const size_t len = std::strlen(e.account_id);
        const size_t sep = total ? 1 : 0;
        total += sep + len;
        // Counting goes on after the first id that did not fit, but writing does not resume for a
        // shorter one, so the buffer stays a prefix of the full list.
        if (stopped) continue;
        if (written + sep + len + 1 > capacity) {
            stopped = true;
            continue;
        }
        if (sep) buffer[written++] = ';';
        std::memcpy(buffer + written, e.account_id, len);
        written += len;
        // Terminated after each id, so the buffer is a valid string wherever writing stops.
        buffer[written] = 0;
    }
    return static_cast<int>(total);
}
