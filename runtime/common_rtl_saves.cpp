// The save root and the SRAM file: slot and SRAM paths under the root, the save folder of each
// ROM in a program that names no game, the legacy SRAM migration, and an SRAM write that never
// leaves a half save.srm behind.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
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
// What a null or empty root restores: "saves", or the folder of the ROM being played.
static char s_default_root[RTL_SAVE_ROOT_BYTES] = "saves";
static char s_save_identity[RTL_SAVE_IDENTITY_BYTES] = "";
static RtlSramWriteStepHook s_sram_step_hook = nullptr;
static RtlLastRomFinder s_last_rom = nullptr;

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Copies the folder without its trailing separators; false (and a message) when it does not fit.
static bool set_root(char* root, const char* folder) {
    size_t len = std::strlen(folder);
    while (len > 1 && is_separator(folder[len - 1])) len--;
    if (len >= RTL_SAVE_ROOT_BYTES) {
        platform_diag(nullptr, "[saves] save root longer than %zu characters refused: %s\n",
                      RTL_SAVE_ROOT_BYTES - 1, folder);
        return false;
    }
    std::memcpy(root, folder, len);
    root[len] = '\0';
    return true;
}

void RtlSetSaveRoot(const char* folder) {
    if (!folder || !*folder) {
        std::strcpy(s_save_root, s_default_root);
        return;
    }
    set_root(s_save_root, folder);
}

void RtlSetDefaultSaveRoot(const char* folder) {
    if (!folder || !*folder) {
        std::strcpy(s_default_root, "saves");
    } else if (!set_root(s_default_root, folder)) {
        return;
    }
    std::strcpy(s_save_root, s_default_root);
}

void RtlSetSaveIdentity(const char* identity) {
    s_save_identity[0] = '\0';
    if (identity && std::strlen(identity) < sizeof s_save_identity) std::strcpy(s_save_identity, identity);
}

const char* RtlSaveIdentity(void) {
    return s_save_identity[0] ? s_save_identity : nullptr;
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

// ---- keeping a save aside ------------------------------------------------------------------

// Numbers tried for the names of kept files before giving up: each one taken is a kept save.
static constexpr int KEEP_ASIDE_NUMBERS = 9999;

// Something a run could read or rotate is at `path`: anything but a folder (a link is followed).
static bool keepable_at(const char* path) {
    return platform_file_exists(path) && !platform_is_directory(path);
}

// Keeps the file at `from` under the name `to`, which was just created empty for it (`reserved`
// is its open stream): moved over it in one rename, or copied into it and synced. False, with
// `to` gone again, `from` as it was and errno telling why, when that fails. A crash in between
// leaves `to` empty or short, and `from` whole.
static bool keep_file(const char* from, const char* to, FILE* reserved, bool move) {
    bool ok;
    int error = 0;
    if (move) {
        ok = std::fclose(reserved) == 0;
        if (!ok) {
            error = errno;
        } else if (!platform_move_replace(from, to)) {
            error = errno;
            // Gone from its name, the file was renamed and only making that durable failed: it is
            // kept under `to`, which must then stay.
            if (!platform_file_exists(from)) return true;
            ok = false;
        }
    } else {
        std::vector<uint8_t> bytes;
        ok = platform_read_regular_file(from, SAVE_FILE_READ_CAP, &bytes) &&
             (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), reserved) == bytes.size()) &&
             platform_file_sync(reserved);
        if (!ok) error = errno;
        if (std::fclose(reserved) != 0 && ok) {
            ok = false;
            error = errno;
        }
    }
    if (!ok) {
        platform_remove_file(to);
        errno = error;
    }
    return ok;
}

// Undoes the keeping of a file at `from` as `to`: a moved file goes back to its name, unless
// something took that name meanwhile; a copy is removed. False when the kept file stays.
static bool unkeep_file(const char* from, const char* to, bool move) {
    if (!move) return platform_remove_file(to);
    if (platform_file_exists(from)) return false;
    return platform_move_replace(to, from) || !platform_file_exists(to);
}

// Notes why a keeping aside failed (EIO where no reason was left) and answers false.
static bool keeping_failed(RtlKeptSave* kept, int error) {
    kept->error = error ? error : EIO;
    return false;
}

// The names are created exclusively, so nothing another writer or an earlier keeping left there
// is ever replaced; a number with either name taken is passed over.
bool RtlKeepSaveAside(const char* save_path, const char* label, bool move, RtlKeptSave* kept) {
    if (!kept) return false;
    kept->save[0] = kept->backup[0] = '\0';
    kept->error = 0;
    if (!save_path || !*save_path || !label || !*label) return keeping_failed(kept, EINVAL);
    char backup[RTL_KEPT_PATH_BYTES];
    if (!format_fitting(backup, sizeof backup, "%s.bak", save_path))
        return keeping_failed(kept, ENAMETOOLONG);
    const bool has_save = keepable_at(save_path), has_backup = keepable_at(backup);
    if (!has_save && !has_backup) return true;
    size_t stem = std::strlen(save_path);
    if (stem > 4 && std::strcmp(save_path + stem - 4, ".srm") == 0) stem -= 4;
    for (int n = 1; n <= KEEP_ASIDE_NUMBERS; n++) {
        char save_to[RTL_KEPT_PATH_BYTES], backup_to[RTL_KEPT_PATH_BYTES];
        if (!format_fitting(save_to, sizeof save_to, "%.*s-%s-%d.srm", static_cast<int>(stem), save_path,
                            label, n) ||
            !format_fitting(backup_to, sizeof backup_to, "%.*s-%s-%d-backup.srm", static_cast<int>(stem),
                            save_path, label, n))
            return keeping_failed(kept, ENAMETOOLONG);
        // A pair keeps one number: a name of it that is not needed now must be free as well.
        if ((!has_save && platform_file_exists(save_to)) || (!has_backup && platform_file_exists(backup_to)))
            continue;
        FILE* save_file = has_save ? platform_create_exclusive(save_to) : nullptr;
        if (has_save && !save_file) {
            if (errno == EEXIST) continue;
            return keeping_failed(kept, errno);
        }
        FILE* backup_file = has_backup ? platform_create_exclusive(backup_to) : nullptr;
        if (has_backup && !backup_file) {
            const int error = errno;
            if (save_file) {
                std::fclose(save_file);
                platform_remove_file(save_to);
            }
            if (error == EEXIST) continue;
            return keeping_failed(kept, error);
        }
        // The backup first: when the save cannot be kept after it, the save is still where it
        // was, and the backup goes back, so that a run loads what it loaded before.
        if (has_backup && !keep_file(backup, backup_to, backup_file, move)) {
            const int error = errno;
            if (save_file) {
                std::fclose(save_file);
                platform_remove_file(save_to);
            }
            return keeping_failed(kept, error);
        }
        if (has_backup) std::snprintf(kept->backup, sizeof kept->backup, "%s", backup_to);
        if (has_save && !keep_file(save_path, save_to, save_file, move)) {
            const int error = errno;
            if (has_backup && unkeep_file(backup, backup_to, move)) kept->backup[0] = '\0';
            return keeping_failed(kept, error);
        }
        if (has_save) std::snprintf(kept->save, sizeof kept->save, "%s", save_to);
        if (!move) {
            const char* slash = std::strrchr(save_to, '/');
            const std::string folder =
                slash ? std::string(save_to, static_cast<size_t>(slash - save_to)) : ".";
            platform_folder_sync(folder.empty() ? "/" : folder.c_str());
        }
        return true;
    }
    return keeping_failed(kept, EEXIST);
}

// ---- the save folder of each ROM ----------------------------------------------------------

// Names the ROM whose saves the shared folder "saves" holds, once one has taken it.
static constexpr char OWNER_FILE[] = "saves/rom.sha256";
static constexpr size_t SHA256_HEX_DIGITS = 64;
// Digits of the SHA-256 in the name of a ROM's own folder ("saves/" and 16 digits: room is left
// below it for the folders of content variants) and in the identity of its save-state files.
static constexpr int FOLDER_DIGITS = 16;
static constexpr int IDENTITY_DIGITS = 27;

static bool is_sha256_hex(const char* text) {
    if (!text) return false;
    size_t n = 0;
    for (; text[n]; n++)
        if (!std::isxdigit(static_cast<unsigned char>(text[n]))) return false;
    return n == SHA256_HEX_DIGITS;
}

static bool same_digest(const char* a, const char* b) {
    for (size_t i = 0; i < SHA256_HEX_DIGITS; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The ROM named in the owner file is `sha256_hex`. A file that cannot be read or names nothing
// whole belongs to no ROM being played: its folder is left to it.
static bool owner_is(const char* sha256_hex) {
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(OWNER_FILE, 256, &bytes) || bytes.size() < SHA256_HEX_DIGITS)
        return false;
    const std::string text(bytes.begin(), bytes.begin() + SHA256_HEX_DIGITS);
    return is_sha256_hex(text.c_str()) && same_digest(text.c_str(), sha256_hex);
}

static constexpr const char* SHARED_SRAM_FILES[] = {"saves/save.srm", "saves/save.srm.bak"};

static bool shared_sram_present() {
    for (const char* path : SHARED_SRAM_FILES)
        if (platform_file_exists(path)) return true;
    return false;
}

// One of the SRAM files in "saves" is a whole save of a cartridge with `sram_size` bytes of SRAM.
static bool shared_sram_fits(int32_t sram_size) {
    for (const char* path : SHARED_SRAM_FILES) {
        uint64_t size = 0;
        if (sram_size > 0 && platform_regular_file_size(path, &size) &&
            size == static_cast<uint64_t>(sram_size))
            return true;
    }
    return false;
}

// Each SRAM file in "saves" can be copied aside: a regular file no larger than any save. A FIFO
// or a huge file there keeps the folder from being taken, and stays as it is.
static bool shared_sram_copyable() {
    for (const char* path : SHARED_SRAM_FILES) {
        uint64_t size = 0;
        if (platform_file_exists(path) && !platform_is_directory(path) &&
            !(platform_regular_file_size(path, &size) && size <= SAVE_FILE_READ_CAP))
            return false;
    }
    return true;
}

// Whose the shared folder "saves" is for a ROM: its own (named there); free for it (no ROM is
// named and no SRAM file is there); unowned, taken by this ROM once copies of the files there are
// kept (no ROM is named, the files fit this ROM, and the ROM that ran last is this one or is not
// known to fit them); held for the ROM that ran last, another ROM whose SRAM size the files fit;
// or another's.
enum class SharedFolder { Ours, Free, Unowned, HeldForLastRom, Others };

static SharedFolder shared_folder_for(const char* sha256_hex, int32_t sram_size, char last_rom[65]) {
    last_rom[0] = '\0';
    if (platform_file_exists(OWNER_FILE))
        return owner_is(sha256_hex) ? SharedFolder::Ours : SharedFolder::Others;
    if (!shared_sram_present()) return SharedFolder::Free;
    // A save nobody is named for is most likely the SRAM of the ROM that ran last. It is asked for
    // only here: finding it may read and hash that ROM.
    int32_t last_size = 0;
    const bool last_fits = s_last_rom && s_last_rom(last_rom, &last_size) && is_sha256_hex(last_rom) &&
                           shared_sram_fits(last_size);
    if (last_fits && !same_digest(last_rom, sha256_hex)) return SharedFolder::HeldForLastRom;
    return shared_sram_fits(sram_size) && shared_sram_copyable() ? SharedFolder::Unowned
                                                                 : SharedFolder::Others;
}

// Takes the free shared folder for the ROM by writing its name there (created exclusively: of
// two programs starting at once, one takes it); whether the folder is the ROM's then.
static bool take_shared_folder(const char* sha256_hex) {
    platform_mkdir("saves");
    FILE* f = platform_create_exclusive(OWNER_FILE);
    if (!f) return owner_is(sha256_hex);
    bool ok = std::fprintf(f, "%.64s\n", sha256_hex) == static_cast<int>(SHA256_HEX_DIGITS + 1);
    ok = platform_file_sync(f) && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) platform_remove_file(OWNER_FILE);
    return ok;
}

// Copies of the SRAM files found in a shared folder that no ROM is named in, made before a ROM
// takes it or is named there: whatever that ROM's runs then write over, the save that was there
// stays.
static bool keep_unowned_sram() {
    RtlKeptSave kept;
    if (!RtlKeepSaveAside("saves/save.srm", "unowned", false, &kept)) {
        platform_diag(nullptr,
                      "[saves] the SRAM files in saves, which no ROM is named for, could not be copied "
                      "aside; this ROM leaves the folder to them\n");
        return false;
    }
    if (kept.backup[0])
        platform_diag(nullptr, "[saves] saves/save.srm.bak was no ROM's; a copy is kept as %s\n",
                      kept.backup);
    if (kept.save[0])
        platform_diag(nullptr, "[saves] saves/save.srm was no ROM's; a copy is kept as %s\n", kept.save);
    return true;
}

// The query and the claim: one rule, the claim alone writing the owner file and the copies.
static bool rom_saves_folder(const char* sha256_hex, int32_t sram_size, bool claim, char* folder,
                             size_t capacity) {
    if (folder && capacity) folder[0] = '\0';
    // Room for either answer is checked first: a claim is never made for an answer that is lost.
    if (!folder || capacity < sizeof "saves/" + FOLDER_DIGITS || !is_sha256_hex(sha256_hex)) return false;
    char last_rom[SHA256_HEX_DIGITS + 1];
    bool shared = false;
    switch (shared_folder_for(sha256_hex, sram_size, last_rom)) {
        case SharedFolder::Ours: shared = true; break;
        case SharedFolder::Free: shared = !claim || take_shared_folder(sha256_hex); break;
        case SharedFolder::Unowned:
            shared = !claim || (keep_unowned_sram() && take_shared_folder(sha256_hex));
            break;
        case SharedFolder::HeldForLastRom:
            // Named for that ROM now, so that the files stay its own whichever ROM runs next. They
            // may be another's of its SRAM size (copied in, or that ROM never wrote SRAM): its
            // runs rotate them out, so they are copied first, as for a ROM that takes them itself.
            if (claim && keep_unowned_sram() && take_shared_folder(last_rom))
                platform_diag(
                    nullptr,
                    "[saves] the save in saves is kept for the ROM that ran last (SHA-256 %.16s...)\n",
                    last_rom);
            break;
        case SharedFolder::Others: break;
    }
    if (shared) return format_fitting(folder, capacity, "saves");
    if (!format_fitting(folder, capacity, "saves/%.*s", FOLDER_DIGITS, sha256_hex)) return false;
    for (char* c = folder; *c; c++) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return true;
}

bool RtlRomSavesFolder(const char* sha256_hex, int32_t sram_size, char* folder, size_t capacity) {
    return rom_saves_folder(sha256_hex, sram_size, false, folder, capacity);
}

bool RtlClaimRomSavesFolder(const char* sha256_hex, int32_t sram_size, char* folder, size_t capacity) {
    return rom_saves_folder(sha256_hex, sram_size, true, folder, capacity);
}

void RtlSetLastRomFinder(RtlLastRomFinder finder) {
    s_last_rom = finder;
}

void RtlUseRomSaves(const char* sha256_hex) {
    char root[RTL_SAVE_ROOT_BYTES];
    if (!RtlClaimRomSavesFolder(sha256_hex, g_sram ? g_sram_size : 0, root, sizeof root)) return;
    char identity[RTL_SAVE_IDENTITY_BYTES];
    std::snprintf(identity, sizeof identity, "rom %.*s", IDENTITY_DIGITS, sha256_hex);
    RtlSetSaveIdentity(identity);
    RtlSetDefaultSaveRoot(root);
    platform_diag(nullptr, "[saves] this ROM's saves: %s\n", root);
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
    // would stop the migration from being tried again; a link at save.srm that leads to no file
    // yet gets it where it leads.
    if (!platform_replace_file_with(path, bytes.data(), bytes.size(), 0666,
                                    PLATFORM_REPLACE_SYNC | PLATFORM_REPLACE_THROUGH_LINK))
        return;
    platform_diag(nullptr, "[saves] migrated legacy %s -> %s\n", legacy, path);
}

// A whole save of a cartridge with `sram_size` bytes of SRAM: a regular file of exactly that size
// (a shorter one was cut, a longer one is another game's or anything dropped there); any regular
// file while the size is not known.
static bool whole_save(const char* path, int32_t sram_size) {
    uint64_t size = 0;
    return platform_regular_file_size(path, &size) &&
           (sram_size == RTL_SRAM_SIZE_UNKNOWN || size == static_cast<uint64_t>(sram_size));
}

// The SRAM files of one save in the order a run tries them: the save, then its backup. The index
// of the first from `first` on that is a whole save, or -1.
static int first_whole_save(const char* const files[2], int first, int32_t sram_size) {
    if (sram_size == 0 || (sram_size < 0 && sram_size != RTL_SRAM_SIZE_UNKNOWN)) return -1;
    for (int i = first; i < 2; i++)
        if (whole_save(files[i], sram_size)) return i;
    return -1;
}

bool RtlSramFileToLoad(const char* save_path, int32_t sram_size, char* file, size_t capacity) {
    if (file && capacity) file[0] = '\0';
    char backup[RTL_KEPT_PATH_BYTES];
    if (!save_path || !*save_path || !format_fitting(backup, sizeof backup, "%s.bak", save_path))
        return false;
    const char* const files[2] = {save_path, backup};
    const int at = first_whole_save(files, 0, sram_size);
    return at >= 0 && format_fitting(file, capacity, "%s", files[at]);
}

// The whole file at `path` into `dst`, when it still holds exactly `size` bytes.
static bool read_whole_save(const char* path, uint8_t* dst, size_t size) {
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(path, size, &bytes) || bytes.size() != size) return false;
    std::memcpy(dst, bytes.data(), size);
    return true;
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
    const char* const files[2] = {path, backup};
    std::vector<uint8_t> bytes(size);
    int at = first_whole_save(files, 0, g_sram_size);
    // A whole save that cannot be read is passed over like one that is none.
    while (at >= 0 && !read_whole_save(files[at], bytes.data(), size))
        at = first_whole_save(files, at + 1, g_sram_size);
    if (at >= 0) {
        std::memcpy(g_sram, bytes.data(), size);
        if (at == 0) return;
        uint64_t main_size = 0;
        if (!platform_regular_file_size(path, &main_size)) {
            platform_diag(nullptr, "[saves] %s missing, loaded %s\n", path, backup);
        } else if (main_size < size) {
            platform_diag(nullptr, "[saves] %s short, loaded %s\n", path, backup);
        } else if (main_size > size) {
            platform_diag(nullptr, "[saves] %s holds %llu bytes, more than the cartridge's %zu; loaded %s\n",
                          path, static_cast<unsigned long long>(main_size), size, backup);
        } else {
            platform_diag(nullptr, "Error reading %s\n", path);
        }
        return;
    }
    // Nothing whole: SRAM stays as it is, and the files stay for the player to look at.
    for (const char* name : files) {
        uint64_t file_size = 0;
        if (!platform_regular_file_size(name, &file_size)) continue;
        if (file_size == size) {
            platform_diag(nullptr, "Error reading %s\n", name);
        } else {
            platform_diag(nullptr, "[saves] %s holds %llu bytes, not the cartridge's %zu; not loaded\n", name,
                          static_cast<unsigned long long>(file_size), size);
        }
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

// save.srm is written through the shared writer: a temporary of its own in the folder of the
// file (of the file a link at save.srm leads to, so the link stays and its file is updated),
// synced, then renamed over it once the previous save is kept as the backup.
bool RtlTryWriteSram(void) {
    if (!g_sram || g_sram_size <= 0) return true;
    prepare_save_root();
    char path[SRAM_PATH_BYTES];
    char backup[SRAM_SIDE_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root) ||
        !format_fitting(backup, sizeof backup, "%s.bak", path)) {
        platform_diag(nullptr, "Unable to write %s/save.srm\n", s_save_root);
        return false;
    }

    PlatformReplacement out;
    FILE* f = out.begin(path, 0666, PLATFORM_REPLACE_SYNC | PLATFORM_REPLACE_THROUGH_LINK);
    const size_t size = static_cast<size_t>(g_sram_size);
    if (!f || std::fwrite(g_sram, 1, size, f) != size || !out.finish()) {
        platform_diag(nullptr, "Unable to write %s\n", path);
        return false;
    }
    if (s_sram_step_hook && s_sram_step_hook(1)) return false;

    // A save.srm of another size is no save of this game; while the backup is one, it is the
    // last good save and stays.
    if (platform_file_exists(path)) {
        if (!whole_save(path, g_sram_size) && whole_save(backup, g_sram_size)) {
            platform_diag(nullptr, "[saves] %s is no save of this game; replaced, %s kept\n", path, backup);
        } else if (!keep_backup(path, backup)) {
            platform_diag(nullptr, "Unable to rotate %s to %s\n", path, backup);
            return false;
        }
    }
    if (s_sram_step_hook && s_sram_step_hook(2)) return false;

    if (!out.publish()) {
        platform_diag(nullptr, "Unable to publish %s\n", path);
        return false;
    }
    return true;
}

bool RtlWriteSram(void) {
    return RtlTryWriteSram();
}
