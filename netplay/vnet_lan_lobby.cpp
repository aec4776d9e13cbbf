/*
 * Keeps a LAN room as a small text file, one field per line, and bounds the room record before it
 * is written. Changes to an existing room share one path: read_lobby parses the file, the record
 * is edited in memory, and write_lobby normalises a copy and replaces the file in the newest
 * format. Reading for a guest adds an endpoint check and the game and version filters, which
 * leaving, starting and seat changes skip. Only the order of the lines ties the writer to the
 * reader, so the two must change together.
 */
#include "netplay/vnet_lan_lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_shown_text.h"
#include "platform/platform_fs.h"

namespace {

// The index plus one is the format version. write_lobby uses the last one, so a version 1 or 2
// file becomes version 3 at its first change.
constexpr const char* kHeaders[3] = {"VNET_LAN_LOBBY_1", "VNET_LAN_LOBBY_2", "VNET_LAN_LOBBY_3"};
constexpr size_t kHeaderBytes = 32;
// Fifteen characters and the terminator; the longest 32-bit value, "-2147483648", needs 11.
constexpr size_t kNumberBytes = 16;
// Far more than the longest room file the writer makes.
constexpr uint64_t kMaxFileBytes = 64 * 1024;
// The file holds the room's password.
constexpr unsigned kFileMode = 0600;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// The text of a field that may lack its terminator, with CR and LF as blanks.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    // The field's last byte is never taken as text, so a 64-byte field gives at most 63
    // characters. A line break left inside a field would shift every later line of the file.
    std::string text(field, strnlen(field, N - 1));
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A room name as the lists show it: one line, no control or bidirectional formatting character.
template <size_t N>
std::string shown_name(const char (&field)[N]) {
    return vnet_shown_line(field, strnlen(field, N - 1), N - 1);
}

// Cuts the text to N - 1 bytes and zeroes the rest, so the field is terminated and nothing of a
// longer earlier text stays behind it. The text is a string of its own, so a field can be
// rewritten from its own contents.
template <size_t N>
void store(char (&field)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// One line into `buffer` (capacity bytes, terminator included): a longer line is cut there and
// the rest of it skipped, trailing CR and LF removed. False at the end of the file.
bool read_field(FILE* file, char* buffer, size_t capacity) {
    size_t n = 0;
    int c = std::getc(file);
    // Only an end of file before the first character fails: an empty line is an empty field, and a
    // last line without LF still counts.
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (n + 1 < capacity) buffer[n++] = static_cast<char>(c);
    }
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) n--;
    buffer[n] = '\0';
    return true;
}

// A whole decimal number with an optional sign, saturated far beyond any field's range.
bool parse_decimal(const char* text, int64_t* out) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    // The cap after each digit keeps the next product near 1.1e13, well within int64_t, while a
    // capped number is still too large for the 32-bit range checks in read_lobby.
    for (; *p >= '0' && *p <= '9'; p++) value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 40);
    // Anything after the digits refuses the whole text, so "12x" is not read as 12.
    if (*p) return false;
    *out = negative ? -value : value;
    return true;
}

// Text that is not a number counts as 0.
int64_t number_or_zero(const char* text) {
    int64_t value = 0;
    return parse_decimal(text, &value) ? value : 0;
}

// Text that is no number becomes 0 and then the nearer bound: with 2..20, "abc" gives 2, "7" gives
// 7 and "99" gives 20.
int32_t clamp_number(const char* text, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(number_or_zero(text), lo, hi));
}

// Lines: the header is 1, the texts 2 to 8, the numbers 9 to 15, the mod set 16 and the key 17.
// The text is built whole in memory, so the file is replaced in one call.
int write_lobby(const char* path, const VNetLanRoom& source) {
    VNetLanRoom room = source;
    vnet_lan_room_normalise(&room);
    std::string text = std::string(kHeaders[2]) + "\n";
    for (const char* field : {room.room_name, room.game_name, room.game_version, room.host_endpoint,
                              room.host_name, room.guest_name, room.password}) {
        text += field;
        text += '\n';
    }
    // Seven numbers of at most 11 characters, each with its LF, take 84 bytes, so nothing is cut.
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%d\n%d\n%d\n%d\n%d\n%u\n%d\n", room.started, room.host_seat,
                  room.input_delay, room.rollback, room.prediction, room.session_number,
                  room.session_variant);
    text += numbers;
    text += room.mod_set;
    text += '\n';
    // A zero key gets no line; read_lobby then meets the end of the file there and leaves the key
    // 0.
    if (room.match_key) {
        char key[17];
        vnet_lan_match_key_text(room.match_key, key);
        text += key;
        text += '\n';
    }
    return platform_replace_file(path, text.data(), text.size(), kFileMode, false) ? VNET_LAN_LOBBY_OK
                                                                                   : VNET_LAN_LOBBY_IO;
}

// The file into `out` when every line its version requires is there; the filters are not applied.
int read_lobby(const char* path, VNetLanRoom* out) {
    if (!path || !*path) return VNET_LAN_LOBBY_IO;
    // Only a regular file of a sane size: a FIFO or a device put in its place must not hang
    // the reader or feed it without end.
    uint64_t size = 0;
    FileHandle file(platform_open_regular(path, &size), &std::fclose);
    if (!file || size > kMaxFileBytes) return VNET_LAN_LOBBY_IO;
    FILE* f = file.get();
    char header[kHeaderBytes];
    if (!read_field(f, header, sizeof header)) return VNET_LAN_LOBBY_IO;
    int version = 0;
    for (int v = 0; v < 3; v++)
        if (std::strcmp(header, kHeaders[v]) == 0) version = v + 1;
    if (!version) return VNET_LAN_LOBBY_REFUSED;

    // All zero at first, so a line that a shorter file lacks leaves an empty text or a 0.
    VNetLanRoom room{};
    char started[kNumberBytes];
    char seat[kNumberBytes];
    if (!read_field(f, room.room_name, sizeof room.room_name) ||
        !read_field(f, room.game_name, sizeof room.game_name) ||
        !read_field(f, room.game_version, sizeof room.game_version) ||
        !read_field(f, room.host_endpoint, sizeof room.host_endpoint) ||
        !read_field(f, room.host_name, sizeof room.host_name) ||
        !read_field(f, room.guest_name, sizeof room.guest_name) ||
        !read_field(f, room.password, sizeof room.password) || !read_field(f, started, sizeof started) ||
        !read_field(f, seat, sizeof seat))
        return VNET_LAN_LOBBY_IO;
    // Cleaned on reading as well, since the file need not come from write_lobby.
    store(room.room_name, shown_name(room.room_name));
    room.started = std::strcmp(started, "1") == 0;
    room.host_seat = std::strcmp(seat, "1") == 0;
    // Version 1 ends after the seat line, so these stand in for the lines it lacks; version 2
    // brings only the delay.
    room.input_delay = 2;
    room.prediction = 4;

    char line[kNumberBytes];
    if (version >= 2) {
        if (!read_field(f, line, sizeof line)) return VNET_LAN_LOBBY_IO;
        room.input_delay = clamp_number(line, 2, 20);
    }
    if (version >= 3) {
        if (!read_field(f, line, sizeof line)) return VNET_LAN_LOBBY_IO;
        room.rollback = number_or_zero(line) != 0;
        if (!read_field(f, line, sizeof line)) return VNET_LAN_LOBBY_IO;
        // A number below 2 becomes 2 here, whereas vnet_lan_room_normalise turns it into 4.
        room.prediction = clamp_number(line, 2, 16);
        int64_t value = 0;
        // From here on the lines are optional: a file that ends early is still a room. A number
        // out of range leaves its field 0, but its line is consumed, so the later ones stay in
        // step.
        if (read_field(f, line, sizeof line)) {
            // Without the sign test "-1" would pass the upper bound and turn into 4294967295.
            if (line[0] != '-' && parse_decimal(line, &value) && value <= UINT32_MAX)
                room.session_number = static_cast<uint32_t>(value);
            if (read_field(f, line, sizeof line)) {
                if (parse_decimal(line, &value) && value >= INT32_MIN && value <= INT32_MAX)
                    room.session_variant = static_cast<int32_t>(value);
                // Wider than the 16 digits of a key, so an overlong line keeps its extra
                // characters and is refused by the parser instead of being cut to a valid key.
                char key[kNumberBytes + 8];
                if (read_field(f, room.mod_set, sizeof room.mod_set) && read_field(f, key, sizeof key))
                    room.match_key = vnet_lan_match_key_parse(key);
            }
        }
    }
    *out = room;
    return VNET_LAN_LOBBY_OK;
}

// Reads, lets `change` edit the room, and replaces the file.
template <typename Change>
int rewrite(const char* path, Change change) {
    // Filled only when the read succeeds; a failed one returns before anything is changed or
    // written.
    VNetLanRoom room;
    const int read = read_lobby(path, &room);
    if (read != VNET_LAN_LOBBY_OK) return read;
    change(room);
    return write_lobby(path, room);
}

}  // namespace

void vnet_lan_room_normalise(VNetLanRoom* room) {
    if (!room) return;
    store(room->room_name, shown_name(room->room_name));
    store(room->game_name, field_text(room->game_name));
    store(room->game_version, field_text(room->game_version));
    store(room->host_endpoint, field_text(room->host_endpoint));
    store(room->host_name, field_text(room->host_name));
    store(room->guest_name, field_text(room->guest_name));
    store(room->password, field_text(room->password));
    store(room->mod_set, field_text(room->mod_set));
    room->started = room->started ? 1 : 0;
    room->rollback = room->rollback ? 1 : 0;
    room->host_seat = room->host_seat == 1 ? 1 : 0;
    room->input_delay = std::clamp(room->input_delay, 2, 20);
    // A prediction left at 0 gets the default 4, not the lower bound.
    if (room->prediction < 2) room->prediction = 4;
    if (room->prediction > 16) room->prediction = 16;
}

int vnet_lan_lobby_publish(const char* path, const VNetLanRoom* room) {
    if (!path || !*path || !room) return VNET_LAN_LOBBY_IO;
    VNetLanRoom copy = *room;
    vnet_lan_room_normalise(&copy);
    // Tested on the normalised copy, which is what would reach the file.
    if (!copy.game_name[0] || !copy.game_version[0] || !copy.host_endpoint[0]) return VNET_LAN_LOBBY_REFUSED;
    return write_lobby(path, copy);
}

int vnet_lan_lobby_read(const char* path, const char* game_filter, const char* version_filter,
                        VNetLanRoom* out) {
    if (!path || !out) return VNET_LAN_LOBBY_IO;
    VNetLanRoom room;
    const int read = read_lobby(path, &room);
    if (read != VNET_LAN_LOBBY_OK) return read;
    // A room names the address a guest dials; anything else is not a room that can be joined.
    if (!vnet_endpoint_ipv4_valid(room.host_endpoint)) return VNET_LAN_LOBBY_REFUSED;
    if (game_filter && *game_filter && std::strcmp(game_filter, room.game_name) != 0)
        return VNET_LAN_LOBBY_REFUSED;
    if (version_filter && *version_filter && std::strcmp(version_filter, room.game_version) != 0)
        return VNET_LAN_LOBBY_REFUSED;
    *out = room;
    return VNET_LAN_LOBBY_OK;
}

int vnet_lan_lobby_join(const char* path, const char* game, const char* version, const char* password,
                        const char* player_name, VNetLanRoom* out) {
    VNetLanRoom room;
    const int read = vnet_lan_lobby_read(path, game, version, &room);
    if (read != VNET_LAN_LOBBY_OK) return read;
    // Checked before the seat, so a wrong password is reported as such even when the room is full.
    if (std::strcmp(password ? password : "", room.password) != 0) return VNET_LAN_LOBBY_PASSWORD;
    if (room.guest_name[0]) return VNET_LAN_LOBBY_FULL;
    store(room.guest_name, player_name && *player_name ? player_name : "Player");
    // A start left from before would look to the new guest like the start of its own match.
    room.started = 0;
    const int written = write_lobby(path, room);
    if (written != VNET_LAN_LOBBY_OK) return written;
    if (out) {
        *out = room;
        // write_lobby normalised only its own copy; this gives the caller the texts the file
        // holds, for example an LF in the player name as a blank.
        vnet_lan_room_normalise(out);
    }
    return VNET_LAN_LOBBY_OK;
}

int vnet_lan_lobby_leave(const char* path, int remove) {
    if (!path || !*path) return VNET_LAN_LOBBY_IO;
    if (remove) return platform_remove_file(path) ? VNET_LAN_LOBBY_OK : VNET_LAN_LOBBY_IO;
    return rewrite(path, [](VNetLanRoom& room) {
        // An empty guest name is what vnet_lan_lobby_join takes for a free seat.
        room.guest_name[0] = '\0';
        room.started = 0;
    });
}

// The file ends up the same as when the guest leaves by itself, so it does not tell the two apart.
int vnet_lan_lobby_kick(const char* path) {
    return vnet_lan_lobby_leave(path, 0);
}

int vnet_lan_lobby_set_started(const char* path, int started) {
    return rewrite(path, [started](VNetLanRoom& room) { room.started = started ? 1 : 0; });
}

int vnet_lan_lobby_set_host_slot(const char* path, int slot) {
    return rewrite(path, [slot](VNetLanRoom& room) {
        room.host_seat = slot == 1 ? 1 : 0;
        // The seats have changed, so a start announced for the old ones no longer holds.
        room.started = 0;
    });
}

void vnet_lan_match_key_text(uint64_t key, char out[17]) {
    // Padded with zeros because parsing refuses shorter text: 255 becomes "00000000000000ff".
    std::snprintf(out, 17, "%016llx", static_cast<unsigned long long>(key));
}

uint64_t vnet_lan_match_key_parse(const char* text) {
    if (!text) return 0;
    uint64_t key = 0;
    int digits = 0;
    for (const char* p = text; *p; p++, digits++) {
        const char c = *p;
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        // Tested before the shift, so a 17th digit is refused rather than pushing the first one
        // out of the key.
        if (v < 0 || digits >= 16) return 0;
        key = key << 4 | static_cast<uint64_t>(v);
    }
    return digits == 16 ? key : 0;
}
