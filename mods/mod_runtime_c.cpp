// The plain-function entry points of the mod runtime. The mod sets of netplay peers are not
// compared yet: those entries answer as a runtime with no package installed and nothing enabled
// would.
#include "mods/mod_runtime_c.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mods/mod_commit.h"

namespace {

constexpr const char kNoSet[] = "(none)\n";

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

int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256) {
    return Pellory::mod_runtime_initialize(root ? root : "mods", game_id ? game_id : "",
                                           rom_sha256 ? rom_sha256 : "", nullptr)
               ? 1
               : 0;
}

int snes_mod_runtime_commit_c(const char* rom_path) {
    return Pellory::mod_runtime_commit(rom_path ? rom_path : "", nullptr) ? 1 : 0;
}

void snes_mod_runtime_activate_plugins_c(void) {
    Pellory::mod_runtime_activate_plugins();
}

const char* snes_mod_runtime_last_error_c(void) {
    return Pellory::state().last_error.c_str();
}

int snes_mod_runtime_begin_temporary_c(void) {
    return Pellory::begin_temporary(Pellory::state()) ? 1 : 0;
}

void snes_mod_runtime_end_temporary_c(void) {
    Pellory::end_temporary(Pellory::state());
}

int snes_mod_runtime_missing_files_c(const char* package_id, char* buf, unsigned cap) {
    if (buf && cap) buf[0] = '\0';
    if (!package_id) return 0;
    const std::vector<std::string> missing = Pellory::features_missing_files(Pellory::state(), package_id);
    size_t used = 0;
    bool written = false;
    for (size_t i = 0; i < missing.size() && buf && cap; i++) {
        const std::string& id = missing[i];
        const size_t need = written ? used + id.size() + 2 : id.size() + 1;
        if (need > cap) continue;
        if (written) buf[used++] = ',';
        written = true;
        std::memcpy(buf + used, id.c_str(), id.size() + 1);
        used += id.size();
    }
    return static_cast<int>(missing.size());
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
    const std::string& last_error = Pellory::state().last_error;
    write_text(error, capacity,
               last_error.empty() ? "could not save the adopted settings" : last_error.c_str());
    return 3;
}

const VantrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void) {
    return nullptr;
}
