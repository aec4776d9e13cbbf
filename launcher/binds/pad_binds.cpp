/*
 * Holds one gamepad mapping store per spec and mirrors it in an ini file: a base map, plus a
 * separate map for each known pad, addressed by GUID. Operations on a spec reach their store
 * through open_store, which reads and heals the file on first use or when the path changes. Edits
 * then find or create the pad's map, change it in memory and call commit, which rewrites the
 * store's sections or, on failure, reloads. The stores are static and unlocked, so all calls
 * belong on one thread.
 */
#include "launcher/binds/pad_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"

namespace {

constexpr const char* kDefaultPath = "input.ini";
// Names of sections and keys are compared on their first characters only.
constexpr size_t kSectionChars = 95;
constexpr size_t kKeyChars = 31;

PadBindsStore s_stores[VUI_PAD_MAX_STORES];

int input_count(const PadBindsSpec* spec) {
    return std::clamp(spec->count, 0, VUI_PAD_MAX_INPUTS);
}

// `text` cut to fit `size` bytes, at a line break or NUL as well.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
    const size_t n = std::min({text.size(), N - 1, text.find_first_of(std::string_view("\r\n\0", 3))});
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Capacity must be at least 1, which callers check: with 0 the subtraction would wrap to a huge
// size. Capacity 4 turns "start" into "sta".
void copy_out(char* out, int capacity, std::string_view text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int clamp_percent(long value) {
    return static_cast<int>(std::clamp<long>(value, 0, 100));
}

const char* default_of(const PadBindsSpec* spec, int input) {
    return spec->defaults && spec->defaults[input] ? spec->defaults[input] : "";
}

void set_defaults(const PadBindsSpec* spec, char (*sources)[VUI_PAD_SOURCE_BYTES]) {
    for (int i = 0; i < VUI_PAD_MAX_INPUTS; i++) sources[i][0] = '\0';
    for (int i = 0; i < input_count(spec); i++) set_text(sources[i], default_of(spec, i));
}

PadDeviceMap* find_device(PadBindsStore* store, std::string_view guid) {
    if (guid.empty()) return nullptr;
    for (PadDeviceMap& d : store->devices)
        if (d.in_use && guid == d.guid) return &d;
    return nullptr;
}

// GUIDs are taken as their first 39 characters everywhere, so a longer one names one pad.
std::string_view guid_key(const char* guid) {
    std::string_view g = guid ? guid : "";
    return g.substr(0, std::min<size_t>({g.size(), VUI_PAD_GUID_BYTES - 1, g.find_first_of("\r\n")}));
}

// A GUID the file can hold: it is written as a [gamepads] key and inside a "[mapping.…]"
// header, so a blank, '=', a bracket, '#' or ';' would read back as another pad (or none).
bool writable_guid(std::string_view guid) {
    for (char c : guid)
        if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("=[]#;", c)) return false;
    return true;
}

// Returns the pad's map, taking the first free slot if it has none yet. Null means the GUID is
// empty or cannot be written, or the table is full; callers then change nothing.
PadDeviceMap* find_or_create(PadBindsStore* store, std::string_view guid) {
    if (guid.empty()) return nullptr;  // a map without a GUID could never be addressed again
    if (!writable_guid(guid)) return nullptr;
    if (PadDeviceMap* d = find_device(store, guid)) return d;
    for (PadDeviceMap& d : store->devices) {
        if (d.in_use) continue;
        d = PadDeviceMap{};
        d.in_use = 1;
        d.deadzone = store->spec->default_deadzone;
        set_text(d.guid, guid);
        // Sources come in two layers: the spec's defaults, then the base map's bound inputs over
        // them. An input unbound in the base map thus keeps its default: default "a" with base
        // "none" gives "a".
        set_defaults(store->spec, d.sources);
        for (int i = 0; i < input_count(store->spec); i++)
            if (store->base_map[i][0]) set_text(d.sources[i], store->base_map[i]);
        return &d;
    }
    return nullptr;
}

// Takes only the first source of a list, in lower case: "B, X" becomes "b". "none" and "disabled"
// are held as an empty string, the store's sign for unbound, which write_store turns back into
// "none". A key the spec does not have is ignored.
void read_mapping_line(const PadBindsSpec* spec, char (*sources)[VUI_PAD_SOURCE_BYTES], std::string_view key,
                       std::string_view value) {
    const std::string k = binds_lower(key.substr(0, kKeyChars));
    for (int i = 0; i < input_count(spec); i++) {
        if (k != spec->keys[i]) continue;
        value = value.substr(0, VUI_PAD_SOURCE_BYTES - 1);
        value = binds_trim(value.substr(0, value.find(',')));
        const std::string v = binds_lower(value);
        set_text(sources[i], v == "none" || v == "disabled" ? "" : v);
        return;
    }
}

// Replaces the whole store, so nothing from an earlier load survives. A pad takes its starting
// sources at the line that first names it, and a [mapping] section further down no longer reaches
// it. Files from write_store do not depend on that order, because they list every input of each
// pad.
void read_text(PadBindsStore* store, const std::string& text) {
    const PadBindsSpec* spec = store->spec;
    set_defaults(spec, store->base_map);
    for (PadDeviceMap& d : store->devices) d = PadDeviceMap{};
    std::string section;
    for (const std::string& raw : binds_reader_lines(text)) {
        const std::string_view line = binds_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            name = name.substr(0, std::min(name.find(']'), kSectionChars));
            section = binds_lower(name);
            // 8 is the length of "mapping.". The header alone is enough to create the pad, even if
            // no line follows it.
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0)
                find_or_create(store, guid_key(section.c_str() + 8));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = binds_trim(line.substr(0, eq));
        // A value ends at a lone carriage return, as the store keeps it (a field holds one line);
        // trimmed after the cut, so what is written back reads as itself.
        std::string_view value = line.substr(eq + 1);
        value = binds_trim(value.substr(0, value.find('\r')));
        if (section == "mapping") {
            read_mapping_line(spec, store->base_map, key, value);
        } else if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
            // Looked up, not created: the header has already tried, and the lines of a pad that
            // was refused or found no free slot are dropped.
            PadDeviceMap* d = find_device(store, guid_key(section.c_str() + 8));
            if (!d) continue;
            const std::string k = binds_lower(key.substr(0, kKeyChars));
            if (k == "deadzone") {
                d->deadzone = clamp_percent(std::strtol(std::string(value).c_str(), nullptr, 10));
            } else if (k == "name_custom") {
                d->name_custom = std::strtol(std::string(value).c_str(), nullptr, 10) != 0;
            } else if (k == "name") {
                // Fills only an empty name, while a [gamepads] line overwrites, so [gamepads] wins
                // in either order.
                if (!d->name[0]) set_text(d->name, value);
            } else {
                read_mapping_line(spec, d->sources, key, value);
            }
        } else if (section == "gamepads") {
            const std::string guid = binds_lower(key.substr(0, VUI_PAD_GUID_BYTES - 1));
            if (PadDeviceMap* d = find_or_create(store, guid)) set_text(d->name, value);
        }
    }
}

// One pass over the directional inputs; true when it changed one.
bool heal_pass(const PadBindsSpec* spec, char (*sources)[VUI_PAD_SOURCE_BYTES]) {
    const int first = std::max(spec->first_cardinal, 0);
    const int end = std::min({spec->count, VUI_PAD_MAX_INPUTS, first + spec->cardinal_count});
    bool changed = false;
    for (int i = first; i < end; i++) {
        // Looks for a direction bound to another direction's default while that other still holds
        // it, so that one source would drive both. Up = "dpdown" beside down = "dpdown" puts up
        // back to "dpup". A full swap, up = "dpdown" and down = "dpup", is left alone, since
        // neither holds its default; so is an unbound direction.
        if (!sources[i][0] || std::strcmp(sources[i], default_of(spec, i)) == 0) continue;
        for (int j = first; j < end; j++) {
            if (j == i) continue;
            if (std::strcmp(default_of(spec, j), sources[i]) == 0 &&
                std::strcmp(sources[j], default_of(spec, j)) == 0) {
                set_text(sources[i], default_of(spec, i));
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Until nothing changes: healing one input can leave another crossing it, which the next load
// would heal otherwise. Each pass puts at least one input back to its default, which stays.
bool heal(const PadBindsSpec* spec, char (*sources)[VUI_PAD_SOURCE_BYTES]) {
    if (spec->count < 0) return false;
    bool changed = false;
    // With up = "dpdown", down = "dpleft" and left = "dpleft", the first pass resets down, the
    // second finds up on down's default and resets it, and the third changes nothing.
    for (int pass = 0; pass <= VUI_PAD_MAX_INPUTS && heal_pass(spec, sources); pass++) changed = true;
    return changed;
}

// Leading white space is skipped as the reader skips it (any of it, a form feed too), so a
// section the reader sees is one the writer replaces.
// The pad an edit changes. A new one starts from the base map, whose bound inputs beside the
// defaults of its unbound ones can cross directions: it is healed at once, so the pad in memory
// is what loading the saved file gives.
PadDeviceMap* pad_for_edit(PadBindsStore* store, std::string_view guid) {
    if (PadDeviceMap* d = find_device(store, guid)) return d;
    PadDeviceMap* d = find_or_create(store, guid);
    if (d) heal(store->spec, d->sources);
    return d;
}

// Answers whether the line is a header at all; `managed` is set only then, so write_store keeps
// its skipping state through ordinary lines. "[mapping.x]" is managed, "[mappings]" is not.
bool is_managed_section(std::string_view line, bool* managed) {
    line = binds_trim(line);
    if (line.empty() || line[0] != '[') return false;
    std::string_view name = line.substr(1);
    const std::string n = binds_lower(name.substr(0, std::min(name.find(']'), kSectionChars)));
    *managed = n == "mapping" || n.compare(0, 8, "mapping.") == 0 || n == "gamepads";
    return true;
}

void append_line(std::string* text, int width, const char* key, const char* value) {
    char line[256];
    std::snprintf(line, sizeof line, "%-*s = %s\n", width, key, value);
    *text += line;
}

// Rewrites the file from the store, keeping every line outside the store's own sections.
bool write_store(const PadBindsStore* store) {
    const PadBindsSpec* spec = store->spec;
    int width = spec->key_width;
    // The automatic width starts at 11, the length of "name_custom", the longest fixed key, and
    // grows with the spec's own keys.
    if (width < 1) {
        width = 11;
        for (int i = 0; i < input_count(spec); i++)
            width = std::max(width, static_cast<int>(std::strlen(spec->keys[i])));
    }
    std::string old;
    // Something there that cannot be read is never replaced: its lines could not be kept.
    if (binds_read_file(store->path, &old) == BindsRead::Unreadable) return false;
    std::string text;
    bool skipping = false, kept = false;
    // Lines ahead of the first header are kept, because skipping starts false. Comments inside a
    // managed section go with it. Kept lines end up before the rewritten sections, wherever they
    // stood.
    for (size_t start = 0; start < old.size();) {
        size_t end = old.find('\n', start);
        if (end == std::string::npos) end = old.size();
        std::string_view piece(old.data() + start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece.back() == '\r') piece.remove_suffix(1);
        // Sections are told apart as the reader sees the line: up to a NUL.
        bool managed = false;
        if (is_managed_section(piece.substr(0, piece.find('\0')), &managed)) skipping = managed;
        if (skipping) continue;
        text.append(piece);
        text += '\n';
        kept = true;
    }
    // The seed goes in only when nothing was kept. Comment lines such as the N64 seed's are
    // themselves kept by the next write, so they do not pile up.
    if (!kept && spec->seed) text = spec->seed;

    bool named = false;
    // The [gamepads] header is left out when no pad has a name. An unnamed pad still gets its own
    // mapping section below, which is enough to create it on reading.
    for (const PadDeviceMap& d : store->devices) named |= d.in_use && d.name[0];
    if (named) {
        text += "[gamepads]\n";
        for (const PadDeviceMap& d : store->devices)
            if (d.in_use && d.name[0]) text += std::string(d.guid) + " = " + d.name + "\n";
        text += '\n';
    }
    text += "[mapping]\n";
    for (int i = 0; i < input_count(spec); i++)
        append_line(&text, width, spec->keys[i], store->base_map[i][0] ? store->base_map[i] : "none");
    text += '\n';
    for (const PadDeviceMap& d : store->devices) {
        if (!d.in_use) continue;
        text += "[mapping." + std::string(d.guid) + "]\n";
        append_line(&text, width, "deadzone", std::to_string(clamp_percent(d.deadzone)).c_str());
        append_line(&text, width, "name_custom", d.name_custom ? "1" : "0");
        // Unbound inputs are written as "none", not left out: without a line, the input would get
        // its starting source back on the next load.
        for (int i = 0; i < input_count(spec); i++)
            append_line(&text, width, spec->keys[i], d.sources[i][0] ? d.sources[i] : "none");
        text += '\n';
    }
    return binds_write_text(store->path, text);
}

// True when the spec has no probes or when some line starts with one of them, case included. False
// makes load ask for a rewrite, which brings a file without those prefixes to the present layout.
bool has_probe_line(const PadBindsSpec* spec, const std::string& text) {
    if (!spec->legacy_probes || !spec->legacy_probes[0]) return true;
    for (const std::string& line : binds_reader_lines(text)) {
        const std::string_view l = binds_trim(line);
        for (const char* const* p = spec->legacy_probes; *p; p++)
            if (l.compare(0, std::strlen(*p), *p) == 0) return true;
    }
    return false;
}

// Reads the file and heals it; true when the file as read needs no rewrite.
bool load(PadBindsStore* store) {
    std::string text;
    const BindsRead read = binds_read_file(store->path, &text);
    read_text(store, text);
    bool healed = heal(store->spec, store->base_map);
    for (PadDeviceMap& d : store->devices)
        if (d.in_use) healed |= heal(store->spec, d.sources);
    // A missing file answers false too, so open_store creates it; for an unreadable one
    // write_store declines.
    return read == BindsRead::Ok && !healed && has_probe_line(store->spec, text);
}

// Matches the spec's address, not its content: two equal specs would get two stores, and a spec
// must stay alive as long as its store is used. A slot is not released again, so the pointer stays
// valid.
PadBindsStore* claim(const PadBindsSpec* spec) {
    if (!spec) return nullptr;
    for (PadBindsStore& s : s_stores)
        if (s.spec == spec) return &s;
    for (PadBindsStore& s : s_stores) {
        if (s.spec) continue;
        s = PadBindsStore{};
        s.spec = spec;
        return &s;
    }
    platform_diag("pad_binds",
                  "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
                  static_cast<const void*>(spec));
    return nullptr;
}

PadBindsStore* open_store(const PadBindsSpec* spec, const char* path) {
    PadBindsStore* store = claim(spec);
    if (!store) return nullptr;
    // The same path as last time needs no file access, so changes made to the file from outside go
    // unnoticed until vui_pad_binds_init or a change of path. A null or empty path does not take
    // this shortcut and loads again on each call.
    if (store->initialised && path && store->path[0] &&
        std::strncmp(store->path, path, VUI_PAD_PATH_BYTES - 1) == 0)
        return store;
    std::snprintf(store->path, sizeof store->path, "%s", path ? path : kDefaultPath);
    // The result is not checked: the store works from memory, and the next commit tries the write
    // again.
    if (!load(store)) write_store(store);
    store->initialised = 1;
    return store;
}

// Writes the change; when that fails the store goes back to what the file holds.
int commit(PadBindsStore* store) {
    if (write_store(store)) return 1;
    load(store);
    return 0;
}

// `store` is null when there is no pad to address. `guid` points into the caller's string, so a
// target lasts only for the call.
struct PadTarget {
    PadBindsStore* store;
    std::string_view guid;
};

// Opens the store first, as every operation does; an empty GUID then names no pad.
PadTarget open_for_pad(const PadBindsSpec* spec, const char* path, const char* guid) {
    PadBindsStore* store = open_store(spec, path);
    if (!guid || !*guid) return {nullptr, {}};
    return {store, guid_key(guid)};
}

// "Gamepad" alone counts as no name: vui_pad_binds_remember does not store it, and
// vui_pad_binds_known_at shows a label made from the GUID instead.
bool counts_as_name(const char* name) {
    return name && *name && std::strcmp(name, "Gamepad") != 0;
}

}  // namespace

void vui_pad_binds_init(const PadBindsSpec* spec, const char* path) {
    PadBindsStore* store = claim(spec);
    if (!store) return;
    // Clearing the flag makes open_store read the file even when the path is unchanged.
    store->initialised = 0;
    open_store(spec, path);
}

// Creates the pad if it is new. A custom name is kept, and a negative deadzone leaves the present
// one. As in the other edits, 1 also covers the cases with nothing to write, such as an empty GUID
// or a full table; 0 means that the write failed.
int vui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                           int deadzone) {
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    PadDeviceMap* d = pad_for_edit(t.store, t.guid);
    if (!d) return 1;
    if (counts_as_name(name) && (!d->name_custom || !d->name[0])) set_text(d->name, name);
    if (deadzone >= 0) d->deadzone = clamp_percent(deadzone);
    return commit(t.store);
}

// Unlike vui_pad_binds_remember, this replaces a custom name too, and a negative deadzone selects
// the spec's default.
int vui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                               int custom, int deadzone) {
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    PadDeviceMap* d = pad_for_edit(t.store, t.guid);
    if (!d) return 1;
    if (name && *name) set_text(d->name, name);
    d->name_custom = custom != 0;
    d->deadzone = clamp_percent(deadzone < 0 ? spec->default_deadzone : deadzone);
    return commit(t.store);
}

// An empty name returns before the store is opened and touches no file. The custom mark keeps
// vui_pad_binds_remember from replacing the new name.
int vui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name) {
    if (!name || !*name) return 1;
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    PadDeviceMap* d = pad_for_edit(t.store, t.guid);
    if (!d) return 1;
    set_text(d->name, name);
    d->name_custom = 1;
    return commit(t.store);
}

int vui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* guid) {
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    // A plain lookup, so that deleting an unknown pad does not create it first.
    PadDeviceMap* d = find_device(t.store, t.guid);
    if (!d) return 1;
    *d = PadDeviceMap{};
    return commit(t.store);
}

// Builds the source text the file uses: axis "lefty" with sign -1 gives "lefty-", with 0 or 1
// "lefty+". A type other than button or axis leaves the input unbound. Nothing is healed here, so
// two edits in a row can swap two directions although both share one source in between.
int vui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* guid, int input, int type,
                      int code, int sign) {
    if (!spec || input < 0 || input >= input_count(spec)) return 1;
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    PadDeviceMap* d = pad_for_edit(t.store, t.guid);
    if (!d) return 1;
    char* source = d->sources[input];
    source[0] = '\0';
    if (type == BINDING_PAD_BUTTON) {
        const char* name = platform_sdl_gamepad_button_name(code);
        set_text(d->sources[input], name ? name : "");
    } else if (type == BINDING_PAD_AXIS) {
        const char* name = platform_sdl_gamepad_axis_name(code);
        char text[32];
        std::snprintf(text, sizeof text, "%s%c", name ? name : "axis", sign < 0 ? '-' : '+');
        set_text(d->sources[input], text);
    }
    return commit(t.store);
}

int vui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* guid) {
    PadTarget t = open_for_pad(spec, path, guid);
    if (!t.store) return 1;
    PadDeviceMap* d = pad_for_edit(t.store, t.guid);
    if (!d) return 1;
    // These are the spec's defaults, not the base map. Name, custom mark and deadzone stay.
    set_defaults(spec, d->sources);
    return commit(t.store);
}

// Shows the first of these that has text: the pad's source, the base map's, the spec's default,
// then BINDING_UNBOUND. An input unbound on the pad therefore shows the base map's source if there
// is one, and an unknown pad shows the base map.
void vui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* guid, int input, char* out,
                         int capacity) {
    if (!out || capacity <= 0) return;
    PadBindsStore* store = open_store(spec, path);
    const char* text = BINDING_UNBOUND;
    if (store && input >= 0 && input < input_count(spec)) {
        const PadDeviceMap* d = guid ? find_device(store, guid_key(guid)) : nullptr;
        if (d && d->sources[input][0])
            text = d->sources[input];
        else if (store->base_map[input][0])
            text = store->base_map[input];
        else if (*default_of(spec, input))
            text = default_of(spec, input);
    }
    copy_out(out, capacity, text);
}

int vui_pad_binds_known_count(const PadBindsSpec* spec, const char* path) {
    PadBindsStore* store = open_store(spec, path);
    if (!store) return 0;
    int n = 0;
    for (const PadDeviceMap& d : store->devices) n += d.in_use ? 1 : 0;
    return n;
}

int vui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* guid_out,
                           int guid_cap, char* name_out, int name_cap) {
    PadBindsStore* store = open_store(spec, path);
    if (!store || index < 0) return 0;
    for (const PadDeviceMap& d : store->devices) {
        // The decrement runs only for a slot in use, so free slots do not count: with slots 0 and
        // 2 taken, index 1 is slot 2. Deleting a pad shifts the indexes after it.
        if (!d.in_use || index-- > 0) continue;
        if (guid_out && guid_cap > 0) copy_out(guid_out, guid_cap, d.guid);
        if (name_out && name_cap > 0) {
            const size_t n = std::strlen(d.guid);
            if (counts_as_name(d.name))
                copy_out(name_out, name_cap, d.name);
            else if (n >= 8)
                copy_out(name_out, name_cap, "Controller \xE2\x80\xA6" + std::string(d.guid + n - 8));
            else
                copy_out(name_out, name_cap, "Controller");
        }
        return 1;
    }
    return 0;
}

void vui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out,
                        int capacity) {
    if (!out || capacity <= 0) return;
    out[0] = '\0';
    PadBindsStore* store = open_store(spec, path);
    const PadDeviceMap* d = store && guid ? find_device(store, guid_key(guid)) : nullptr;
    if (d) copy_out(out, capacity, d->name);
}

int vui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* guid) {
    PadBindsStore* store = open_store(spec, path);
    const PadDeviceMap* d = store && guid ? find_device(store, guid_key(guid)) : nullptr;
    return d ? d->name_custom : 0;
}

int vui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid) {
    if (!spec) return 0;
    PadBindsStore* store = open_store(spec, path);
    const PadDeviceMap* d = store && guid ? find_device(store, guid_key(guid)) : nullptr;
    // A pad not in the store answers the spec's default, which is why a null spec is turned away
    // first.
    return d ? clamp_percent(d->deadzone) : spec->default_deadzone;
}

// Cuts `base` after its last slash or backslash, whichever comes later: "cfg/keys.ini" with
// "input.ini" gives "cfg/input.ini". A base that is null or has no separator gives the bare name;
// a null or empty name gives an empty string.
void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, int capacity) {
    if (!out || capacity <= 0) return;
    out[0] = '\0';
    if (!name || !*name) return;
    std::string joined = name;
    if (base) {
        const char* slash = std::strrchr(base, '/');
        const char* backslash = std::strrchr(base, '\\');
        const char* sep = std::max(slash, backslash);
        if (sep) joined = std::string(base, static_cast<size_t>(sep - base + 1)) + name;
    }
    copy_out(out, capacity, joined);
}
