/*
 * Keeps each player's keyboard codes and pad inputs in process-wide tables, backed by one
 * [input.pN] section per player in a text file. A load fills the tables with defaults and lets the
 * file's lines override them; the getters load on first use and then answer from memory. A setter
 * loads if needed, changes one entry and rewrites that player's whole set of lines, leaving the
 * rest of the file in place. If the rewrite fails, the tables are loaded again, so the change does
 * not linger in memory.
 */
#include "launcher/binds/genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/binds/launcher_binds.h"

namespace {

// Kind 1 is a pad button and kind 2 an axis, with index as its number; any other kind is written
// to the file as none. Direction is -1 or 1 for an axis and 0 otherwise.
struct PadInput {
    int32_t kind;
    int32_t index;
    int32_t direction;
};

constexpr const char* kGenKeyName[VUI_GENESIS_BUTTONS] = {"Up", "Down",  "Left", "Right", "A", "B",
                                                          "C",  "Start", "X",    "Y",     "Z", "Mode"};
// Arrows, Z X C, Return, A S D, Backspace; I K J L, N M Comma, Right Shift, U O P, Slash.
constexpr int32_t kGenDefaultKeyP1[VUI_GENESIS_BUTTONS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int32_t kGenDefaultKeyP2[VUI_GENESIS_BUTTONS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// D-pad; A east, B south, C west; X north, Y and Z the shoulders; Mode back.
constexpr PadInput kGenDefaultPad[VUI_GENESIS_BUTTONS] = {
    {1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 1, 0},  {1, 0, 0},
    {1, 2, 0},  {1, 6, 0},  {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0},
};

int32_t s_key[VUI_GENESIS_PLAYERS][VUI_GENESIS_BUTTONS];
PadInput s_pad[VUI_GENESIS_PLAYERS][VUI_GENESIS_BUTTONS];
bool s_init = false;

bool in_range(int player, int button) {
    return player >= 0 && player < VUI_GENESIS_PLAYERS && button >= 0 && button < VUI_GENESIS_BUTTONS;
}

void set_player_defaults(int player) {
    // Only the first two players have default keys; any further player starts with code 0
    // throughout. The pad defaults are the same for everyone.
    if (player < 2)
        std::memcpy(s_key[player], player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2,
                    sizeof kGenDefaultKeyP1);
    else
        std::memset(s_key[player], 0, sizeof s_key[player]);
    std::memcpy(s_pad[player], kGenDefaultPad, sizeof kGenDefaultPad);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && binds_is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (binds_is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The match is exact, case included: key.Up is found, key.up is not. The loader skips a line whose
// name gives -1.
int button_of(std::string_view name) {
    for (int b = 0; b < VUI_GENESIS_BUTTONS; b++)
        if (name == kGenKeyName[b]) return b;
    return -1;
}

PadInput parse_pad(std::string_view value) {
    // strtol needs a terminated string, which a view does not promise, so the value is copied
    // first.
    const std::string v(value);
    if (value.substr(0, 7) == "button:")
        return {1, static_cast<int32_t>(std::strtol(v.c_str() + 7, nullptr, 10)), 0};
    if (value.substr(0, 5) == "axis:") {
        const size_t colon = value.rfind(':');
        // The sign is the character after the last colon: axis:1:- gives index 1 and direction -1.
        // Without a minus there, as in axis:3, the direction is 1. The size check covers a value
        // that ends in its colon.
        const bool minus = colon + 1 < value.size() && value[colon + 1] == '-';
        return {2, static_cast<int32_t>(std::strtol(v.c_str() + 5, nullptr, 10)), minus ? -1 : 1};
    }
    // Everything else, none included, unbinds the input; the default does not survive an
    // unrecognised value.
    return {0, 0, 0};
}

void load(const char* path) {
    for (int p = 0; p < VUI_GENESIS_PLAYERS; p++) set_player_defaults(p);
    // Set before the file is read, so a missing file counts as loaded and the defaults stand
    // without another attempt at each call.
    s_init = true;
    std::string text;
    if (binds_read_file(path, &text) != BindsRead::Ok) return;
    // -1 means outside any player section: lines before the first header, or under a foreign one,
    // are ignored.
    int player = -1;
    for (const std::string& raw : binds_reader_lines(text)) {
        const std::string_view line = trim_blanks(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            // The text between the brackets: in [input.p2] the closing one is at 9, so eight
            // characters are taken, and input.p2 selects player 1.
            const std::string_view name = line.substr(1, close - 1);
            player = -1;
            for (int p = 0; p < VUI_GENESIS_PLAYERS; p++)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || player < 0) continue;
        const std::string_view key = trim_blanks(line.substr(0, eq));
        const std::string_view value = trim_blanks(line.substr(eq + 1));
        if (key.substr(0, 4) == "key.") {
            const int b = button_of(key.substr(4));
            if (b >= 0) s_key[player][b] = binds_scancode_from_number(value);
        } else if (key.substr(0, 4) == "pad.") {
            const int b = button_of(key.substr(4));
            if (b >= 0) s_pad[player][b] = parse_pad(value);
        }
    }
}

// Pairs each key, such as pad.Left, with its full line, such as pad.Left = button:13. The rewrite
// searches by the first and stores the second.
std::vector<std::pair<std::string, std::string>> player_lines(int player) {
    std::vector<std::pair<std::string, std::string>> lines;
    char text[96];
    for (int b = 0; b < VUI_GENESIS_BUTTONS; b++) {
        const std::string prefix = std::string("key.") + kGenKeyName[b];
        std::snprintf(text, sizeof text, "%s = %d", prefix.c_str(), s_key[player][b]);
        lines.emplace_back(prefix, text);
    }
    for (int b = 0; b < VUI_GENESIS_BUTTONS; b++) {
        const std::string prefix = std::string("pad.") + kGenKeyName[b];
        const PadInput& in = s_pad[player][b];
        if (in.kind == 1)
            std::snprintf(text, sizeof text, "%s = button:%d", prefix.c_str(), in.index);
        else if (in.kind == 2)
            std::snprintf(text, sizeof text, "%s = axis:%d:%c", prefix.c_str(), in.index,
                          in.direction < 0 ? '-' : '+');
        else
            std::snprintf(text, sizeof text, "%s = none", prefix.c_str());
        lines.emplace_back(prefix, text);
    }
    return lines;
}

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

bool opens_section(const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    return i != std::string::npos && line[i] == '[';
}

// Rewrites the player's section of the file as it is on disk now; other lines stay.
bool rewrite_player(const char* path, int player) {
    std::string text;
    if (binds_read_file(path, &text) == BindsRead::Unreadable) return false;
    std::vector<std::string> lines = binds_split_lines(text);
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    // The line count stands for a header not found; the loop ends at the first match. The header
    // includes its closing bracket, so player 1 does not match [input.p10].
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); i++) {
        const size_t start = lines[i].find_first_not_of(" \t");
        if (start != std::string::npos && lines[i].compare(start, header.size(), header) == 0) head = i;
    }
    const auto fresh = player_lines(player);
    if (head == lines.size()) {
        // An empty line sets the new section off from what comes before it.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& [prefix, line] : fresh) lines.push_back(line);
    } else {
        // The section runs up to the next line that opens one, or to the end of the file.
        size_t end = head + 1;
        while (end < lines.size() && !opens_section(lines[end])) end++;
        for (const auto& [prefix, line] : fresh) {
            // Here end stands for no match, and the search stops at the first line that assigns
            // the key.
            size_t hit = end;
            for (size_t i = head + 1; i < end && hit == end; i++)
                if (binds_line_assigns(lines[i], prefix, false)) hit = i;
            if (hit != end) {
                lines[hit] = line;
                continue;
            }
            // A missing key goes after the section's last non-blank line, so the blank lines
            // before the next section stay below it. With the header at 4, keys at 5 and 6 and a
            // blank at 7, it is inserted at 7.
            size_t after = head + 1;
            for (size_t i = head + 1; i < end; i++)
                if (!blank(lines[i])) after = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), line);
            // The insertion moved the section's end down by one; without this the next search
            // would miss its last line.
            end++;
        }
        // The reader takes the last copy of a key: a copy further down this section or in a
        // later section of the same name gets the new line too, or the edit is lost on reading.
        bool inside = false;
        for (std::string& l : lines) {
            if (opens_section(l)) {
                const size_t start = l.find_first_not_of(" \t");
                inside = l.compare(start, header.size(), header) == 0;
                continue;
            }
            if (!inside) continue;
            for (const auto& [prefix, text] : fresh)
                if (binds_line_assigns(l, prefix, false)) l = text;
        }
    }
    return binds_write_lines(path, lines);
}

int commit(const char* path, int player) {
    if (rewrite_player(path, player)) return 1;
    // This reloads every player, not just the one being changed, so memory again follows the file.
    load(path);
    return 0;
}

void ensure_loaded(const char* path) {
    if (!s_init) load(path);
}

}  // namespace

void vui_genesis_binds_init(const char* path) {
    load(path);
}

int32_t vui_genesis_binds_get_key(const char* path, int player, int button) {
    if (!in_range(player, button)) return 0;
    ensure_loaded(path);
    return s_key[player][button];
}

void vui_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                               int32_t* direction) {
    // An index out of range answers kind 0, the unbound input. Each output pointer may be null.
    PadInput in = {0, 0, 0};
    if (in_range(player, button)) {
        ensure_loaded(path);
        in = s_pad[player][button];
    }
    if (kind) *kind = in.kind;
    if (index) *index = in.index;
    if (direction) *direction = in.direction;
}

int vui_genesis_binds_set_key(const char* path, int player, int button, int32_t code) {
    if (!in_range(player, button)) return 1;
    ensure_loaded(path);
    // The same code may sit on several buttons or players; no other place is cleared.
    s_key[player][button] = code;
    return commit(path, player);
}

int vui_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index,
                              int32_t sign) {
    if (!in_range(player, button)) return 1;
    ensure_loaded(path);
    // Only an axis keeps a direction, and a sign of 0 counts as positive. This matches what
    // parse_pad gives for the saved line.
    s_pad[player][button] = {kind, index, kind == 2 ? (sign < 0 ? -1 : 1) : 0};
    return commit(path, player);
}

int vui_genesis_binds_reset(const char* path, int player) {
    if (player < 0 || player >= VUI_GENESIS_PLAYERS) return 1;
    // Loading first brings in the other players' bindings, which the reset leaves alone.
    ensure_loaded(path);
    set_player_defaults(player);
    return commit(path, player);
}
