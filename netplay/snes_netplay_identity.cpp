#include "netplay/snes_netplay_identity.h"

#include <cstdio>
#include <cstring>

#include "host/host_paths.h"
#include "host/util.h"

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

}  // namespace

int snes_netplay_identity_load_file(const char* path, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    FILE* f = path ? std::fopen(path, "r") : nullptr;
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
    if (!pellory_exe_dir_path("config.ini", path, sizeof path))
        std::snprintf(path, sizeof path, "%s", "config.ini");
    return snes_netplay_identity_load_file(path, out, capacity);
}
