// The plain-function entry points of the mod runtime for the desktop host.
#include "mods/mod_runtime_c.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mods/mod_commit.h"
#include "mods/mod_provider.h"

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
    // The pointer refers to the runtime's own string and lasts only until that text next changes.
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
        // A later id needs two extra bytes, for the comma and the terminator; the first needs only
        // the terminator.
        const size_t need = written ? used + id.size() + 2 : id.size() + 1;
        // Skips instead of stopping, since a shorter id may still fit. With cap 8 and ids abc,
        // defgh, xyz, the second needs 10 bytes and is skipped, the third needs exactly 8, and the
        // buffer holds "abc,xyz".
        if (need > cap) continue;
        if (written) buf[used++] = ',';
        written = true;
        std::memcpy(buf + used, id.c_str(), id.size() + 1);
        // Leaves out the terminator, so the next comma overwrites it.
        used += id.size();
    }
    // Counts skipped ids too, so here the result would be 3.
    return static_cast<int>(missing.size());
}

const VantrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void) {
    return Pellory::state().initialized ? Pellory::mod_runtime_launcher_provider() : nullptr;
}
