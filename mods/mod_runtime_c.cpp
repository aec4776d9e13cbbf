// This build carries no mod runtime: initialisation fails, so the host keeps mods off, and every
// other entry answers as a runtime with no package installed and nothing enabled would.
#include "mods/mod_runtime_c.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char kNoSet[] = "(none)\n";

std::string s_last_error;

uint32_t write_text(char* buffer, uint32_t capacity, const char* text) {
    if (buffer && capacity) std::snprintf(buffer, capacity, "%s", text);
    return static_cast<uint32_t>(std::strlen(text));
}

// The first line of `set` that names a package (id '@' version '/' feature), as its package
// id; empty when no line does. Empty lines, "(none)" and lines without '@' or without '/' after
// the '@' name none.
std::string first_named_package(const char* set) {
    const char* line = set;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        const std::string text(line, length);
        const size_t at = text.find('@');
        if (!text.empty() && text != "(none)" && at != std::string::npos &&
            text.find('/', at + 1) != std::string::npos)
            return text.substr(0, at);
        if (!end) break;
        line = end + 1;
    }
    return {};
}

}  // namespace

int snes_mod_runtime_initialize_c(const char*, const char*, const char*) {
    s_last_error = "mod runtime not in this build";
    return 0;
}

int snes_mod_runtime_commit_c(const char*) {
    s_last_error.clear();
    return 1;
}

void snes_mod_runtime_activate_plugins_c(void) {}

const char* snes_mod_runtime_last_error_c(void) {
    return s_last_error.c_str();
}

uint32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity) {
    return write_text(buffer, capacity, kNoSet);
}

int snes_mod_runtime_check_set_c(const char* peer_set, char* error, uint32_t capacity) {
    if (!peer_set) {
        write_text(error, capacity, "no set supplied");
        return 3;
    }
    if (std::strcmp(peer_set, kNoSet) == 0) {
        write_text(error, capacity, "");
        return 0;
    }
    // Nothing is installed here, so any package the peer names is missing.
    const std::string package = first_named_package(peer_set);
    if (!package.empty()) {
        write_text(error, capacity, ("missing mod: " + package).c_str());
        return 1;
    }
    write_text(error, capacity, "your selection differs; match the host's");
    return 3;
}

int snes_mod_runtime_adopt_set_c(const char* host_set, char* error, uint32_t capacity) {
    if (!host_set) {
        write_text(error, capacity, "no set supplied");
        return 3;
    }
    char message[96];
    const int code = snes_mod_runtime_check_set_c(host_set, message, sizeof message);
    if (code != 3) {
        write_text(error, capacity, message);
        return code;
    }
    // A set that names no package but differs in text would be written to the state file, and
    // there is no state file without a runtime.
    write_text(error, capacity,
               s_last_error.empty() ? "could not save the adopted settings" : s_last_error.c_str());
    return 3;
}

const VantrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void) {
    return nullptr;
}
