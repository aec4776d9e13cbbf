#include "netplay/snes_netplay_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_fs.h"
#include "shell/host_paths.h"
#include "shell/util.h"

namespace {

// Lines longer than this are cut; the rest of such a line is dropped, never read as a line of
// its own.
constexpr size_t LINE_BYTES = 512;
constexpr size_t SECTION_BYTES = 64;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char* trim(char* s) {
    while (is_blank(*s)) s++;
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1])) s[--n] = 0;
    return s;
}

// Reads one line into `line`; false at the end of the file.
bool read_line(FILE* f, char (&line)[LINE_BYTES]) {
    if (!std::fgets(line, sizeof line, f)) return false;
    if (!std::strchr(line, '\n')) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

bool is_netplay_header(const char* line) {
    char header[SECTION_BYTES];
    std::snprintf(header, sizeof header, "%s", line);
    return StringEqualsNoCase(header, "[Netplay]");
}

// The longest name stored, as the launcher's name field holds it.
constexpr size_t NAME_BYTES = 64;

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_netplay_header_view(std::string_view trimmed) {
    const std::string header(trimmed.substr(0, SECTION_BYTES - 1));
    return StringEqualsNoCase(header.c_str(), "[Netplay]");
}

// A key line (not a comment) whose key is PlayerName in any letter case.
bool is_name_key(std::string_view trimmed) {
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return false;
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string key(trim_view(trimmed.substr(0, equals)));
    return StringEqualsNoCase(key.c_str(), "PlayerName");
}

// The file's text with the name's key line put in place: the first key line of a [Netplay]
// section replaced, else the line inserted at the end of the first such section, else a
// [Netplay] section appended. Every other byte stays as it was; new line ends follow the file's
// first one.
std::string with_name(std::string_view text, const char* name) {
    const size_t first_end = text.find('\n');
    const char* newline =
        first_end != std::string_view::npos && first_end > 0 && text[first_end - 1] == '\r' ? "\r\n" : "\n";
    const std::string key_line = std::string("PlayerName = ") + name;
    std::string out;
    out.reserve(text.size() + key_line.size() + 16);
    bool in_netplay = false, seen = false, written = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        const std::string_view trimmed = trim_view(line);
        if (!trimmed.empty() && trimmed[0] == '[') {
            if (in_netplay && !written) {
                out += key_line + newline;
                written = true;
            }
            in_netplay = is_netplay_header_view(trimmed);
            seen = seen || in_netplay;
            out += line;
            continue;
        }
        if (in_netplay && !written && is_name_key(trimmed)) {
            // The line keeps its own end (none for a last line without one).
            const size_t body = line.find_last_not_of("\r\n");
            out += key_line;
            out += line.substr(body == std::string_view::npos ? 0 : body + 1);
            written = true;
            continue;
        }
        out += line;
    }
    if (!written) {
        if (!out.empty() && out.back() != '\n') out += newline;
        if (!seen) out += "[Netplay]";
        if (!out.empty()) out += newline;
        out += key_line + newline;
    }
    return out;
}

// config.ini beside the executable, else the bare name.
void config_path(char (&path)[1024]) {
    if (!pellory_exe_dir_path("config.ini", path, sizeof path))
        std::snprintf(path, sizeof path, "%s", "config.ini");
}

}  // namespace

int snes_netplay_identity_load_file(const char* path, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    FILE* f = path ? platform_open_regular(path, nullptr) : nullptr;
    if (!f) return 0;
    char buffer[LINE_BYTES];
    bool in_netplay = false;
    int found = 0;
    while (read_line(f, buffer)) {
        char* line = trim(buffer);
        if (line[0] == '[') {
            in_netplay = is_netplay_header(line);
            continue;
        }
        if (!in_netplay || line[0] == '#' || line[0] == ';') continue;
        char* value = SplitKeyValue(line);
        if (!value || !StringEqualsNoCase(trim(line), "PlayerName")) continue;
        std::snprintf(out, capacity, "%s", trim(value));
        found = out[0] != 0;
        break;
    }
    std::fclose(f);
    return found;
}

int snes_netplay_identity_load(char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    char path[1024];
    config_path(path);
    return snes_netplay_identity_load_file(path, out, capacity);
}

int snes_netplay_identity_store_file(const char* path, const char* name) {
    if (!path || !path[0]) return 0;
    // A name is one line of the file: a line break in it would write keys of its own.
    char clean[NAME_BYTES];
    lobby_copy_clean_text(clean, sizeof clean, name);
    std::string text;
    if (platform_file_exists(path)) {
        // A file that is there but cannot be read (a folder, no permission) is never replaced by
        // one holding only the name; nor is one the player made read-only.
        size_t length = 0;
        char* bytes = ReadWholeFile(path, &length);
        if (!bytes) return 0;
        text.assign(bytes, length);
        std::free(bytes);
        if (!platform_file_writable(path)) return 0;
    }
    const std::string out = with_name(text, clean);
    return platform_write_file_atomic(path, out.data(), out.size()) ? 1 : 0;
}

int snes_netplay_identity_store(const char* name) {
    char path[1024];
    config_path(path);
    return snes_netplay_identity_store_file(path, name);
}
