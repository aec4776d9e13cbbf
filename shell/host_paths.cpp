/*
 * Derives names and paths from the location of the running executable and can make its folder the
 * current directory. The functions taking a module path work on text alone, while their exe
 * counterparts first ask the platform for the path and pass it on. Anchoring builds the folder
 * path, proves it writable with a short-lived probe file, and only then changes directory. Results
 * go into caller buffers, and false reports a missing argument, an unusable path or a buffer that
 * is too small.
 */
#include "shell/host_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"

// Module paths longer than this are treated as unavailable.
static const size_t kModulePathCap = 1024;

// Both characters count on every host, so the path splitting below doesn't depend on the platform.
static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Offset of the last separator in `path`, or -1.
static long last_separator(const char* path) {
    long at = -1;
    for (long i = 0; path[i]; i++) {
        if (is_separator(path[i])) at = i;
    }
    return at;
}

// Reads four characters from tail without looking for a terminator, so the caller must guarantee
// that many. Only ASCII letters are folded.
static bool ieq_exe(const char* tail) {
    static const char kExe[] = ".exe";
    for (int i = 0; i < 4; i++) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExe[i]) return false;
    }
    return true;
}

bool pellory_abspath(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    char full[kModulePathCap];
    // Resolving into a local buffer leaves out untouched when the result doesn't fit.
    if (!platform_abspath(path, full, sizeof full)) return false;
    const size_t len = std::strlen(full);
    if (len >= size) return false;
    std::memcpy(out, full, len + 1);
    return true;
}

bool pellory_exe_path(char* out, size_t size) {
    if (!out || size == 0) return false;
    return platform_exe_path(out, size) && out[0] != '\0';
}

bool pellory_basename_of(const char* module_path, char* out, size_t size) {
    if (!module_path || !out || size == 0) return false;
    if (std::strlen(module_path) >= kModulePathCap) return false;
    // Without a separator the offset is -1 + 1 = 0, so the whole text is the name.
    const char* name = module_path + (last_separator(module_path) + 1);
    size_t len = std::strlen(name);
    // The name must be longer than the suffix: "Game.EXE" becomes "Game", but a file called just
    // ".exe" keeps its name.
    if (len > 4 && ieq_exe(name + len - 4)) len -= 4;
    if (len == 0 || len >= size) return false;
    std::memcpy(out, name, len);
    out[len] = '\0';
    return true;
}

bool pellory_exe_basename(char* out, size_t size) {
    char module[kModulePathCap];
    if (!pellory_exe_path(module, sizeof module)) return false;
    return pellory_basename_of(module, out, size);
}

bool pellory_dir_path_of(const char* module_path, const char* name, char* out, size_t size) {
    if (!module_path || !name || !out || size == 0) return false;
    const long sep = last_separator(module_path);
    if (sep < 0) return false;
    const size_t folder_len = static_cast<size_t>(sep);  // without the separator
    if (folder_len == 1 && module_path[0] == '.') return false;
    // Paths that begin with the current directory, such as "./app", are refused like those with no
    // separator; "/app" and "../app" pass.
    if (folder_len >= 1 && module_path[0] == '.' && is_separator(module_path[1])) return false;
    const size_t head = folder_len + 1;  // with the separator
    const size_t tail = std::strlen(name);
    // Equality fails too, because the terminator needs a byte. "/opt/g/app" with "save" has head 7
    // and tail 4, so size must be at least 12.
    if (head + tail >= size) return false;
    std::memcpy(out, module_path, head);
    std::memcpy(out + head, name, tail + 1);
    return true;
}

bool pellory_exe_dir_path(const char* name, char* out, size_t size) {
    if (!name || !out || size == 0) return false;
    char module[kModulePathCap];
    if (!pellory_exe_path(module, sizeof module)) return false;
    return pellory_dir_path_of(module, name, out, size);
}

bool pellory_anchor_to_dir(const char* folder) {
    if (!folder || !*folder) return false;
    static const char kProbe[] = ".pellory_write_probe";
    char probe[1024];
    // The folder must end in a separator, since none is inserted here. A truncated path is never
    // opened and ends in the not-writable branch.
    const int n = std::snprintf(probe, sizeof probe, "%s%s", folder, kProbe);
    FILE* file = nullptr;
    if (n > 0 && static_cast<size_t>(n) < sizeof probe) file = std::fopen(probe, "wb");
    if (!file) {
        platform_diag(nullptr,
                      "[Launcher] Executable directory '%s' is not writable; config and saves stay in the "
                      "current directory.\n",
                      folder);
        return false;
    }
    std::fclose(file);
    // The probe is removed before the directory changes, as a relative probe path would then point
    // elsewhere.
    platform_remove_file(probe);
    if (!platform_set_cwd(folder)) {
        platform_diag(nullptr, "[Launcher] Could not change directory to '%s'.\n", folder);
        return false;
    }
    platform_diag(nullptr, "[Launcher] Config/saves anchored to '%s'.\n", folder);
    return true;
}

bool pellory_anchor_to_exe_dir(void) {
    char folder[kModulePathCap];
    // An empty name yields the folder with its trailing separator, the form pellory_anchor_to_dir
    // needs.
    if (!pellory_exe_dir_path("", folder, sizeof folder)) return false;
    return pellory_anchor_to_dir(folder);
}
