// The save root and the SRAM file: slot and SRAM paths under the root, the legacy SRAM
// migration, and an SRAM write that never leaves a half save.srm behind.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

static constexpr size_t SRAM_PATH_BYTES = 128;
static constexpr size_t SRAM_SIDE_PATH_BYTES = 140;
static constexpr size_t LEGACY_PATH_BYTES = 64;
// Whole-file reads of save files stop here; SRAM is at most a few hundred KiB.
static constexpr size_t SAVE_FILE_READ_CAP = 16u << 20;

static char s_save_root[RTL_SAVE_ROOT_BYTES] = "saves";
static RtlSramWriteStepHook s_sram_step_hook = nullptr;

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

void RtlSetSaveRoot(const char* folder) {
    if (!folder || !*folder) {
        std::strcpy(s_save_root, "saves");
        return;
    }
    size_t len = std::strlen(folder);
    while (len > 1 && is_separator(folder[len - 1])) len--;
    if (len >= sizeof s_save_root) {
        platform_diag(nullptr, "[saves] save root longer than %zu characters refused: %s\n",
                      sizeof s_save_root - 1, folder);
        return;
    }
    std::memcpy(s_save_root, folder, len);
    s_save_root[len] = '\0';
}

const char* RtlSaveRoot(void) {
    return s_save_root;
}

// Formats into `buf`; false (and an empty text) when the result does not fit.
static bool format_fitting(char* buf, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static bool format_fitting(char* buf, size_t capacity, const char* format, ...) {
    if (!buf || capacity == 0) return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, capacity, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

// Reduces a title or prefix to characters safe inside one file name: no separators, no drive
// colon or other reserved character, no "..". False when it does not fit `capacity`.
static bool rtl_safe_file_name(const char* in, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    if (!in) return true;
    size_t n = 0;
    for (const char* c = in; *c; c++) {
        if (n + 1 >= capacity) {
            out[0] = '\0';
            return false;
        }
        const unsigned char u = static_cast<unsigned char>(*c);
        char v = *c;
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", v)) v = '_';
        if (v == '.' && n > 0 && out[n - 1] == '.') v = '_';  // never ".."
        out[n++] = v;
    }
    out[n] = '\0';
    return true;
}

static void prepare_save_root() {
    if (std::strncmp(s_save_root, "saves/", 6) == 0 || std::strncmp(s_save_root, "saves\\", 6) == 0)
        platform_mkdir("saves");
    platform_mkdir(s_save_root);
}

int RtlEnsureSaveDir(void) {
    const bool existed = platform_is_directory(s_save_root);
    prepare_save_root();
    return !existed && platform_is_directory(s_save_root) ? 0 : -1;
}

int RtlSaveSlotPath(int32_t slot, char* buf, size_t capacity) {
    const RtlGameInfo* g = g_rtl_game_info;
    char safe[SRAM_PATH_BYTES];
    bool ok;
    if (g && g->save_prefix) {
        ok = rtl_safe_file_name(g->save_prefix, safe, sizeof safe) &&
             format_fitting(buf, capacity, "%s/%s%d.sav", s_save_root, safe, slot);
    } else if (g && g->title) {
        ok = rtl_safe_file_name(g->title, safe, sizeof safe) &&
             format_fitting(buf, capacity, "%s/%s_save%d.sav", s_save_root, safe, slot);
    } else {
        ok = format_fitting(buf, capacity, "%s/save%d.sav", s_save_root, slot);
    }
    if (!ok) {
        if (buf && capacity) buf[0] = '\0';
        return -1;
    }
    return static_cast<int>(std::strlen(buf));
}

int RtlSramFilePath(char* buf, size_t capacity) {
    return format_fitting(buf, capacity, "%s/save.srm", s_save_root) ? static_cast<int>(std::strlen(buf))
                                                                     : -1;
}

// Reads at most `capacity` bytes of the file; -1 when it is no regular file that opens (a FIFO
// or a device dropped into the save folder is never waited on).
static long read_file_prefix(const char* path, uint8_t* dst, size_t capacity) {
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return -1;
    const size_t got = std::fread(dst, 1, capacity, f);
    std::fclose(f);
    return static_cast<long>(got);
}

void RtlMigrateLegacySram(const char* title) {
    if (!title || !*title || std::strcmp(s_save_root, "saves") != 0) return;
    char path[SRAM_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root)) return;
    // Something at save.srm (a FIFO too, which is never opened here): nothing to migrate.
    if (platform_file_exists(path)) return;
    char safe[LEGACY_PATH_BYTES];
    char legacy[LEGACY_PATH_BYTES];
    if (!rtl_safe_file_name(title, safe, sizeof safe) ||
        !format_fitting(legacy, sizeof legacy, "saves/%s.srm", safe))
        return;
    if (std::strcmp(legacy, path) == 0) return;
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(legacy, SAVE_FILE_READ_CAP, &bytes)) return;
    prepare_save_root();
    // Written whole to a temporary and renamed, so a crash never leaves a half save.srm that
    // would stop the migration from being tried again.
    if (!platform_write_file_atomic(path, bytes.data(), bytes.size())) return;
    platform_diag(nullptr, "[saves] migrated legacy %s -> %s\n", legacy, path);
}

void RtlReadSram(void) {
    if (!g_sram || g_sram_size <= 0) return;
    RtlMigrateLegacySram(g_rtl_game_info ? g_rtl_game_info->title : nullptr);
    char path[SRAM_PATH_BYTES];
    char backup[SRAM_SIDE_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root) ||
        !format_fitting(backup, sizeof backup, "%s.bak", path))
        return;
    const size_t size = static_cast<size_t>(g_sram_size);
    std::vector<uint8_t> main_bytes(size);
    const long got = read_file_prefix(path, main_bytes.data(), size);
    if (got == static_cast<long>(size)) {
        std::memcpy(g_sram, main_bytes.data(), size);
        return;
    }
    // save.srm missing or short: the backup holds the previous complete save.
    std::vector<uint8_t> backup_bytes(size);
    const long got_backup = read_file_prefix(backup, backup_bytes.data(), size);
    if (got_backup == static_cast<long>(size)) {
        std::memcpy(g_sram, backup_bytes.data(), size);
        platform_diag(nullptr, "[saves] %s %s, loaded %s\n", path, got < 0 ? "missing" : "short", backup);
        return;
    }
    if (got >= 0) {
        std::memcpy(g_sram, main_bytes.data(), static_cast<size_t>(got));
        platform_diag(nullptr, "Error reading %s\n", path);
    } else if (got_backup >= 0) {
        std::memcpy(g_sram, backup_bytes.data(), static_cast<size_t>(got_backup));
        platform_diag(nullptr, "Error reading %s\n", backup);
    }
}

void rtl_set_sram_write_step_hook(RtlSramWriteStepHook hook) {
    s_sram_step_hook = hook;
}

// Keeps the file at `from` under the name `to`, replacing `to` atomically. A save of plausible
// size is copied, so save.srm itself is never moved away and some complete save.srm exists at
// every moment. Anything else there (a file too large to be SRAM, a FIFO, a device: something
// dropped into the folder by mistake) is moved to `to` whole, without reading it, so the new
// save can take its place and the user's file is still there.
static bool keep_backup(const char* from, const char* to) {
    uint64_t size = 0;
    if (platform_regular_file_size(from, &size) && size <= SAVE_FILE_READ_CAP) {
        std::vector<uint8_t> bytes;
        return platform_read_regular_file(from, SAVE_FILE_READ_CAP, &bytes) &&
               platform_write_file_atomic(to, bytes.data(), bytes.size());
    }
    if (platform_is_directory(from)) return false;
    if (!platform_move_replace(from, to)) return false;
    platform_diag(nullptr, "[saves] %s is no save of this game; kept as %s\n", from, to);
    return true;
}

bool RtlTryWriteSram(void) {
    if (!g_sram || g_sram_size <= 0) return true;
    prepare_save_root();
    char path[SRAM_PATH_BYTES];
    char backup[SRAM_SIDE_PATH_BYTES];
    char temp[SRAM_SIDE_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root) ||
        !format_fitting(backup, sizeof backup, "%s.bak", path) ||
        !format_fitting(temp, sizeof temp, "%s.tmp", path)) {
        platform_diag(nullptr, "Unable to write %s/save.srm\n", s_save_root);
        return false;
    }

    FILE* f = std::fopen(temp, "wb");
    if (!f) {
        platform_diag(nullptr, "Unable to write %s\n", temp);
        return false;
    }
    const size_t size = static_cast<size_t>(g_sram_size);
    bool ok = std::fwrite(g_sram, 1, size, f) == size;
    ok = ok && platform_file_sync(f);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        platform_diag(nullptr, "Unable to write %s\n", temp);
        platform_remove_file(temp);
        return false;
    }
    if (s_sram_step_hook && s_sram_step_hook(1)) return false;

    if (platform_file_exists(path) && !keep_backup(path, backup)) {
        platform_diag(nullptr, "Unable to rotate %s to %s\n", path, backup);
        platform_remove_file(temp);
        return false;
    }
    if (s_sram_step_hook && s_sram_step_hook(2)) return false;

    // The rename replaces save.srm in one step and the folder is synced behind it.
    if (!platform_move_replace(temp, path)) {
        platform_diag(nullptr, "Unable to publish %s\n", path);
        platform_remove_file(temp);
        return false;
    }
    return true;
}

bool RtlWriteSram(void) {
    return RtlTryWriteSram();
}
