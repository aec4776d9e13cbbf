/*
 * Keeps one process-wide table of keyboard codes, two slots for each action, in step with a text
 * file of key=value lines. A load lays the file's values over the defaults, then clears codes held
 * in more than one place. The getters load on first use and from then on answer from memory,
 * whatever path they are given. A setter changes memory first and then writes every slot back into
 * the file; when that fails, the table is loaded again and the change is dropped.
 */
#include "launcher/binds/gb_binds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/binds/launcher_binds.h"

namespace {

constexpr const char* kGbActionName[VUI_GB_ACTIONS] = {"up", "down", "left",  "right",
                                                       "a",  "b",    "start", "select"};
// Arrows and W S A D, Z J, X K, Return, Backspace and Right Shift.
constexpr int32_t kGbDefaults[VUI_GB_ACTIONS][VUI_GB_SLOTS] = {
    {82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229},
};

int32_t s_gb_binds[VUI_GB_ACTIONS][VUI_GB_SLOTS];
bool s_gb_binds_init = false;

// Gives the file key of one slot: action 2, slot 1 is keyboard.left.1. Reading and rewriting both
// use it, so they agree on the spelling.
std::string key_of(int action, int slot) {
    return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

// Only values are compared, so a file line that repeats the default does not count as customised.
bool customised(int action, int slot) {
    return s_gb_binds[action][slot] != kGbDefaults[action][slot];
}

// Whether place (a, s) keeps a shared code before place (b, t): customised first, then slot 0,
// then the lower action.
bool keeps_before(int a, int s, int b, int t) {
    // A non-default value beats a default whatever the slot: with 82 set on slot 1 of a and still
    // the default in slot 0 of up, a keeps it and up loses it.
    if (customised(a, s) != customised(b, t)) return customised(a, s);
    if (s != t) return s < t;
    return a < b;
}

void resolve_duplicates() {
    for (int a = 0; a < VUI_GB_ACTIONS; a++) {
        for (int s = 0; s < VUI_GB_SLOTS; s++) {
            const int32_t code = s_gb_binds[a][s];
            if (code == 0) continue;
            int keep_a = a, keep_s = s;
            for (int b = 0; b < VUI_GB_ACTIONS; b++)
                for (int t = 0; t < VUI_GB_SLOTS; t++)
                    if (s_gb_binds[b][t] == code && keeps_before(b, t, keep_a, keep_s))
                        keep_a = b, keep_s = t;
            // The place the outer loops stand on may itself be cleared here; one holder is left
            // per code.
            for (int b = 0; b < VUI_GB_ACTIONS; b++)
                for (int t = 0; t < VUI_GB_SLOTS; t++)
                    if (s_gb_binds[b][t] == code && (b != keep_a || t != keep_s)) s_gb_binds[b][t] = 0;
        }
    }
}

void read_text(const std::string& text) {
    for (const std::string& raw : binds_reader_lines(text)) {
        std::string_view line = raw;
        while (!line.empty() && binds_is_blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = binds_trim(line.substr(0, eq));
        const std::string_view value = binds_trim(line.substr(eq + 1));
        for (int a = 0; a < VUI_GB_ACTIONS; a++) {
            for (int s = 0; s < VUI_GB_SLOTS; s++) {
                if (key != key_of(a, s)) continue;
                // Any other value leaves the slot as it was: the default, or what an earlier line
                // set.
                if (value.substr(0, 4) == "key:")
                    s_gb_binds[a][s] = binds_scancode_from_number(value.substr(4));
                else if (value == "none")
                    s_gb_binds[a][s] = 0;
            }
        }
    }
}

void load(const char* path) {
    std::memcpy(s_gb_binds, kGbDefaults, sizeof kGbDefaults);
    s_gb_binds_init = true;
    std::string text;
    if (path && binds_read_file(path, &text) == BindsRead::Ok) read_text(text);
    resolve_duplicates();
}

bool rewrite(const char* path) {
    std::string text;
    // Stopping here keeps a file that could not be read from being replaced by these lines alone.
    if (binds_read_file(path, &text) == BindsRead::Unreadable) return false;
    std::vector<std::string> lines = binds_split_lines(text);
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    for (int a = 0; a < VUI_GB_ACTIONS; a++) {
        for (int s = 0; s < VUI_GB_SLOTS; s++) {
            const std::string key = key_of(a, s);
            const int32_t code = s_gb_binds[a][s];
            const std::string line = key + (code ? "=key:" + std::to_string(code) : "=none");
            // Every line of the key: the reader takes the last one.
            bool replaced = false;
            for (std::string& l : lines) {
                if (!binds_line_assigns(l, key, false)) continue;
                l = line;
                replaced = true;
            }
            if (!replaced) lines.push_back(line);
        }
    }
    return binds_write_lines(path, lines);
}

int commit(const char* path) {
    // Without a path there is nothing to write, and the change stands in memory.
    if (!path || rewrite(path)) return 1;
    load(path);
    return 0;
}

void ensure_loaded(const char* path) {
    if (!s_gb_binds_init) load(path);
}

bool in_range(int action, int slot) {
    return action >= 0 && action < VUI_GB_ACTIONS && slot >= 0 && slot < VUI_GB_SLOTS;
}

}  // namespace

void vui_gb_binds_init(const char* path) {
    load(path);
}

int32_t vui_gb_binds_get_slot(const char* path, int action, int slot) {
    if (!in_range(action, slot)) return 0;
    ensure_loaded(path);
    return s_gb_binds[action][slot];
}

int32_t vui_gb_binds_get(const char* path, int action) {
    return vui_gb_binds_get_slot(path, action, 0);
}

int vui_gb_binds_set_slot(const char* path, int action, int slot, int32_t code) {
    // Refused arguments also answer 1, with memory and file untouched.
    if (!in_range(action, slot) || code < 0 || code > BINDING_SCANCODE_LAST) return 1;
    ensure_loaded(path);
    // Code 0 means unbound and may stand in many slots, so it is not cleared elsewhere. Any other
    // code leaves all places, the target included, before it is set below.
    if (code != 0)
        for (auto& places : s_gb_binds)
            for (int32_t& place : places)
                if (place == code) place = 0;
    s_gb_binds[action][slot] = code;
    return commit(path);
}

int vui_gb_binds_set(const char* path, int action, int32_t code) {
    return vui_gb_binds_set_slot(path, action, 0, code);
}

int vui_gb_binds_reset(const char* path) {
    ensure_loaded(path);
    std::memcpy(s_gb_binds, kGbDefaults, sizeof kGbDefaults);
    return commit(path);
}
