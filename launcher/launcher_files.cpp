#include "launcher/launcher_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_settings.h"
#include "platform/platform_fs.h"
#include "shell/rom_resolve.h"
#include "shell/util.h"

namespace {

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// Only a regular file is opened for reading: a FIFO named as a ROM or cache file would wait
// for a writer, and a device may never end.
FileHandle open_file(const char* path) {
    return FileHandle(platform_open_regular(path, nullptr), &std::fclose);
}

std::string s_program_path_override;
bool s_program_path_overridden = false;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The text up to (not including) the last separator; empty when there is none.
std::string folder_part(const char* path) {
    const char* cut = nullptr;
    for (const char* p = path; *p; p++) {
        if (is_separator(*p)) cut = p;
    }
    return cut ? std::string(path, static_cast<size_t>(cut - path)) : std::string();
}

const char* file_name_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (is_separator(*p)) name = p + 1;
    }
    return name;
}

bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// The program's folder, the module path cut at its last separator; empty when unknown.
std::string program_folder() {
    char path[LM_SIDECAR_PATH_BYTES];
    if (!lm_program_path(path, sizeof path)) return std::string();
    return folder_part(path);
}

// Replaces the file at `path` with the lines, each followed by a newline; a file that holds
// them already is left as it is, and a replaced one keeps its permissions. A line holding a
// line break of its own would add lines that the readers take for other values, so such a
// set is refused and the file stays as it was.
bool write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (has_line_break(line)) return false;
        text += line;
        text += '\n';
    }
    return platform_update_file(path, text.data(), text.size());
}

// The sidecar file's path in `dir`, or empty when the name is empty or the path does not fit.
std::string sidecar_path(const char* dir, const char* name) {
    if (!name || !*name) return std::string();
    std::string path;
    if (dir && *dir) {
        path = dir;
        if (!is_separator(path.back())) path += '/';
    }
    path += name;
    return path.size() < LM_SIDECAR_PATH_BYTES ? path : std::string();
}

// Writes the lines as one sidecar, or removes the file when there are none.
void write_sidecar_lines(const char* dir, const char* name, const std::vector<std::string>& lines) {
    const std::string path = sidecar_path(dir, name);
    if (path.empty()) return;
    if (lines.empty()) {
        platform_remove_file(path.c_str());
        return;
    }
    write_lines(path.c_str(), lines);
}

struct SidecarValues {
    std::vector<std::string> rom;  // no lines: remove the file
    std::vector<std::string> disc;
    std::vector<std::string> bios;
};

SidecarValues sidecar_values(const LauncherModel* model) {
    SidecarValues v;
    if (!model) return v;
    if (model->rom_path[0]) v.rom.push_back(model->rom_path);

    v.disc = v.rom;
    const int discs = model->disc_count < LAUNCHER_MAX_DISCS ? model->disc_count : LAUNCHER_MAX_DISCS;
    if (discs > 1 && model->disc_list) {
        std::vector<std::string> lines;
        bool any_ready = false;
        size_t text_bytes = 1;  // the terminator
        for (int i = 0; i < discs; i++) {
            const char* path = launcher_model_disc_path(model, i);
            lines.push_back(path);
            any_ready = any_ready || (*path && lm_file_readable(path));
            text_bytes += std::strlen(path) + (i ? 1 : 0);
        }
        // The runtime reads disc.cfg into a 4,160-byte buffer.
        if (any_ready && text_bytes <= 4160) v.disc = lines;
    }

    if (model->uses_bios && model->settings.bios_path[0]) v.bios.push_back(model->settings.bios_path);
    return v;
}

void write_sidecars_in(const char* dir, const SidecarValues& v) {
    write_sidecar_lines(dir, "rom.cfg", v.rom);
    write_sidecar_lines(dir, "disc.cfg", v.disc);
    write_sidecar_lines(dir, "bios.cfg", v.bios);
}

void notify_host(const LauncherModel* model) {
    if (!model) return;
    const char* bios = model->settings.bios_path;
    if (model->disc_count > 1 && model->disc_set_changed) {
        const int count = model->disc_count < LAUNCHER_MAX_DISCS ? model->disc_count : LAUNCHER_MAX_DISCS;
        const char* paths[LAUNCHER_MAX_DISCS];
        for (int i = 0; i < count; i++) paths[i] = model->disc_list ? launcher_model_disc_path(model, i) : "";
        model->disc_set_changed(model->disc_set_user, paths, count, bios);
    } else if (model->media_changed) {
        model->media_changed(model->disc_set_user, model->rom_path, bios);
    }
}

void write_cache_line(const char* dir, const char* name, const char* rom) {
    char path[LM_SIDECAR_PATH_BYTES];
    if (lm_cache_candidate_path(dir, name, path, sizeof path)) write_lines(path, {rom});
}

// The first line of the cache file without its trailing carriage returns and line feeds, when
// it names a file that opens. A line too long for the caller's buffer is refused rather than
// cut, since a cut path may name some other file; so is one holding a NUL byte.
bool read_cached_rom(const char* path, char* out) {
    if (!path || !*path || platform_is_directory(path)) return false;
    FileHandle file = open_file(path);
    if (!file) return false;
    std::string line;
    int c;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
        // Room for trailing carriage returns beyond the longest path.
        if (c == '\0' || line.size() >= 2 * LM_CACHED_ROM_BYTES) return false;
        line += static_cast<char>(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line.size() >= LM_CACHED_ROM_BYTES || !lm_file_readable(line.c_str())) return false;
    std::memcpy(out, line.c_str(), line.size() + 1);
    return true;
}

}  // namespace

// ---- the program's own path ----------------------------------------------------------------

bool lm_program_path(char* out, size_t size) {
    if (!out || size == 0) return false;
    if (!s_program_path_overridden) return platform_exe_path(out, size);
    if (s_program_path_override.size() >= size) return false;
    std::memcpy(out, s_program_path_override.c_str(), s_program_path_override.size() + 1);
    return !s_program_path_override.empty();
}

void lm_set_program_path(const char* path) {
    s_program_path_overridden = path != nullptr;
    s_program_path_override = path ? path : "";
}

// ---- sidecars and the ROM cache ------------------------------------------------------------

void lm_persist_setup_sidecars(const LauncherModel* model) {
    const SidecarValues values = sidecar_values(model);
    if (!model || !model->sidecars_by_host) {
        write_sidecars_in(nullptr, values);
        const std::string program = program_folder();
        if (!program.empty()) write_sidecars_in(program.c_str(), values);
        if (model && model->rebuilt_program_path[0]) {
            const std::string rebuilt = folder_part(model->rebuilt_program_path);
            if (!rebuilt.empty() && rebuilt.size() < 1024) write_sidecars_in(rebuilt.c_str(), values);
        }
    }
    notify_host(model);
}

void launcher_model_commit(const LauncherModel* model, LauncherSettings* settings_out) {
    if (!model) return;
    if (settings_out) launcher_settings_copy(settings_out, &model->settings);
    lm_persist_cart_rom(model);
}

void lm_persist_cart_rom(const LauncherModel* model) {
    if (!model || model->setup_offered || model->disc_count > 1) return;
    if (model->profile && model->profile->disc_media) return;
    if (!model->rom_selected || !model->rom_path[0] || !lm_file_readable(model->rom_path)) return;
    if (!lm_rom_digests_pass(model)) return;
    // Without declared digests any file passes them; for the SNES one that cannot be a ROM image
    // would only fail to load at the next start.
    char reason[160];
    if (launcher_console_is_snes(model->console_name) &&
        !pellory_rom_check(model->rom_path, reason, sizeof reason))
        return;
    char full[LM_CACHED_ROM_BYTES];
    if (!platform_abspath(model->rom_path, full, sizeof full)) return;
    const char* name = model->rom_cache_name && *model->rom_cache_name ? model->rom_cache_name : "rom.cfg";
    write_cache_line(nullptr, name, full);
    const std::string program = program_folder();
    write_cache_line(program.c_str(), name, full);
}

int lm_try_cached_rom_name(const char* name, char* out) {
    if (!name || !*name || !out) return 0;
    if (read_cached_rom(name, out)) return 1;
    char candidate[LM_SIDECAR_PATH_BYTES];
    const std::string program = program_folder();
    if (lm_cache_candidate_path(program.c_str(), name, candidate, sizeof candidate) &&
        read_cached_rom(candidate, out))
        return 1;
    return 0;
}

void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
    std::vector<std::string> lines;
    if (value && *value) lines.push_back(value);
    write_sidecar_lines(dir, name, lines);
}

int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (!name || !*name) return 0;
    const size_t length = std::strlen(name);
    const bool rooted = std::strpbrk(name, "/\\") != nullptr || (length > 2 && name[1] == ':');
    std::string path = name;
    if (!rooted && dir && *dir) path = std::string(dir) + "/" + name;
    if (path.size() >= capacity) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

int lm_same_cache_name(const char* a, const char* b) {
    if (!a || !*a || !b || !*b) return 0;
    return StringEqualsNoCase(file_name_part(a), file_name_part(b)) ? 1 : 0;
}

int lps_streq_ci(const char* a, const char* b) {
    return StringEqualsNoCase(a ? a : "", b ? b : "") ? 1 : 0;
}

// ---- files -----------------------------------------------------------------------------------

bool lm_file_readable(const char* path) {
    return path && *path && open_file(path) != nullptr;
}

int lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_size) {
    return lm_read_file_at_most(path, LM_MAX_FILE_BYTES, out_data, out_size);
}

int lm_read_file_at_most(const char* path, size_t limit, uint8_t** out_data, size_t* out_size) {
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    // A folder opens as a stream on Linux and reports a meaningless size.
    if (!path || !*path || platform_is_directory(path)) return 0;
    FileHandle file = open_file(path);
    if (!file) return 0;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file.get());
    if (size < 0 || static_cast<unsigned long>(size) > limit ||
        static_cast<unsigned long>(size) > LM_MAX_FILE_BYTES || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return 0;
    const size_t bytes = static_cast<size_t>(size);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!data) return 0;
    if (std::fread(data, 1, bytes, file.get()) != bytes) {
        std::free(data);
        return 0;
    }
    *out_data = data;
    *out_size = bytes;
    return 1;
}

int lm_copy_file(const char* source, const char* destination) {
    if (!destination || !*destination) return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!lm_read_whole_file(source, &data, &size)) return 0;
    const bool ok = platform_write_file_atomic(destination, data, size);
    std::free(data);
    return ok ? 1 : 0;
}

size_t safe_copy(char* buffer, size_t capacity, const char* text) {
    if (!buffer || capacity == 0) return 0;
    size_t n = 0;
    if (text) {
        while (n + 1 < capacity && text[n]) n++;
        std::memcpy(buffer, text, n);
    }
    buffer[n] = '\0';
    return n;
}

// ---- transfer paks -----------------------------------------------------------------------------

void lm_inspect_tpak(LauncherModel* model, int player) {
    if (!model || player < 0 || player >= LAUNCHER_TPAK_PORTS) return;
    std::memset(&model->tpak_info[player], 0, sizeof model->tpak_info[player]);
    model->tpak_info_valid[player] = 0;
    const char* rom = model->settings.tpak_rom_path[player];
    if (!model->tpak_inspect || !rom[0]) return;
    const char* save = model->settings.tpak_save_path[player];
    LauncherTpakInfo info;
    std::memset(&info, 0, sizeof info);
    if (model->tpak_inspect(rom, save[0] ? save : nullptr, &info)) {
        model->tpak_info[player] = info;
        model->tpak_info_valid[player] = 1;
    }
}
