#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_checksum.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "shell/rom_patch.h"

namespace {

using launcher_steps::copy_text;

constexpr const char kStatusUnverified[] = "The source ROM must verify before applying a patch.";
constexpr const char kStatusUnavailable[] = "Patch file or cache directory is unavailable.";
constexpr const char kStatusUnreadable[] = "Could not read the source ROM or patch file.";
constexpr const char kStatusRejected[] = "Patch rejected: wrong source, invalid data, or checksum failure.";
constexpr const char kStatusWrongRelease[] = "This executable was built for a different patch release.";
constexpr const char kStatusTooLong[] = "The patched-ROM cache path is too long.";
constexpr const char kStatusWriteFailed[] = "Could not write the patched-ROM cache.";
constexpr const char kStatusPublishFailed[] = "Could not publish the patched-ROM cache.";
constexpr const char kStatusPrepared[] = "Patch prepared and checksum-verified.";
constexpr const char kStatusPreparedUnchecked[] =
    "Patch prepared; an IPS patch carries no checksum to verify.";
constexpr const char kStatusNoPatch[] = "Select a patch file first.";

// An extension longer than this (dot included) is not one a ROM file has; ".rom" stands in.
constexpr size_t kMaxCacheExtension = 12;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeDeleter>;

struct FileBytes {
    Bytes data;
    size_t size = 0;
};

bool read_whole(const char* path, FileBytes* out) {
    uint8_t* data = nullptr;
    if (!lm_read_whole_file(path, &data, &out->size)) return false;
    out->data.reset(data);
    return true;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Index just past the last separator: where the file name starts.
size_t name_start(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? 0 : cut + 1;
}

// The file name's last dot and what follows it; empty when the name has no dot.
std::string extension_of(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos || dot < name_start(path) ? std::string() : path.substr(dot);
}

std::string sha1_hex(const uint8_t* data, size_t size) {
    uint8_t digest[20];
    char hex[41];
    vantrelui_sha1_compute(data, size, digest);
    vantrelui_sha1_hex(digest, hex);
    return hex;
}

enum class WriteResult { kDone, kOpenFailed, kShortWrite, kPublishFailed };

// Written through the shared writer (a temporary of its own, synced, renamed over `path`): until
// the new file is whole and on the disk, whatever was at `path` stays readable, and a failed
// write leaves no part-written file behind.
WriteResult write_and_publish(const std::string& path, const uint8_t* data, size_t size) {
    PlatformReplacement out;
    FILE* file = out.begin(path.c_str(), 0666, PLATFORM_REPLACE_SYNC);
    if (!file) return WriteResult::kOpenFailed;
    if (std::fwrite(data, 1, size, file) != size || !out.finish()) return WriteResult::kShortWrite;
    if (!out.publish()) return WriteResult::kPublishFailed;
    return WriteResult::kDone;
}

void clear_patched(LauncherModel* m) {
    m->patched_rom_path[0] = '\0';
    m->patched_sha1[0] = '\0';
}

int refuse(LauncherModel* m, const char* status) {
    copy_text(m->rom_patch_status, status);
    return 0;
}

// The copy of the ROM beside it with ".msu1" before the extension ("game.sfc" ->
// "game.msu1.sfc", "game" -> "game.msu1").
std::string msu1_copy_path(const std::string& rom) {
    const std::string extension = extension_of(rom);
    return rom.substr(0, rom.size() - extension.size()) + ".msu1" + extension;
}

}  // namespace

int lm_patch_cache_path(const char* dir, const char* rom_sha1, const char* patch_sha1, const char* rom_path,
                        char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (!dir || !*dir || !rom_sha1 || !patch_sha1) return 0;
    std::string extension = extension_of(rom_path ? rom_path : "");
    if (extension.empty() || extension.size() > kMaxCacheExtension) extension = ".rom";
    std::string path = dir;
    if (!is_separator(path.back())) path += '/';
    path += std::string(rom_sha1) + "-" + patch_sha1 + extension;
    if (path.size() >= capacity) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

void launcher_model_set_rom_patch(LauncherModel* model, const char* path) {
    if (!model || !model->rom_patches_allowed) return;
    LauncherSettings& s = model->settings;
    copy_text(s.rom_patch_path, path);
    s.rom_patch_enabled = s.rom_patch_path[0] ? 1 : 0;
    clear_patched(model);
    model->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* model) {
    if (!model) return;
    LauncherSettings& s = model->settings;
    s.rom_patch_enabled = 0;
    std::memset(s.rom_patch_path, 0, sizeof s.rom_patch_path);
    std::memset(s.rom_patch_source, 0, sizeof s.rom_patch_source);
    std::memset(s.rom_patch_sha1, 0, sizeof s.rom_patch_sha1);
    std::memset(s.rom_patch_crc, 0, sizeof s.rom_patch_crc);
    clear_patched(model);
    model->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* model) {
    if (!model || !model->rom_patches_allowed) return;
    LauncherSettings& s = model->settings;
    if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
        copy_text(model->rom_patch_status, kStatusNoPatch);
        return;
    }
    s.rom_patch_enabled = s.rom_patch_enabled ? 0 : 1;
    clear_patched(model);
}

int launcher_model_prepare_rom_patch(LauncherModel* model) {
    if (!model) return 1;
    LauncherModel* m = model;
    LauncherSettings& s = m->settings;
    if (!m->rom_patches_allowed || !s.rom_patch_enabled) {
        clear_patched(m);
        copy_text(s.rom_patch_source, m->rom_path);
        s.rom_patch_sha1[0] = '\0';
        s.rom_patch_crc[0] = '\0';
        return 1;
    }
    // The media check leaves `rom_sha1_hex` empty unless the host declared SHA-1 digests, so a
    // ROM checked only by CRC-32 cannot name a cache file and is refused too.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0]) return refuse(m, kStatusUnverified);
    if (!s.rom_patch_path[0] || !m->patch_cache_dir || !m->patch_cache_dir[0])
        return refuse(m, kStatusUnavailable);

    FileBytes rom;
    FileBytes patch;
    if (!read_whole(m->rom_path, &rom) || !read_whole(s.rom_patch_path, &patch))
        return refuse(m, kStatusUnreadable);
    uint8_t* patched_data = nullptr;
    size_t patched_size = 0;
    if (!rom_patch_apply(rom.data.get(), rom.size, patch.data.get(), patch.size, &patched_data,
                         &patched_size))
        return refuse(m, kStatusRejected);
    const Bytes patched(patched_data);
    rom.data.reset();

    const std::string patch_sha1 = sha1_hex(patch.data.get(), patch.size);
    const std::string result_sha1 = sha1_hex(patched.get(), patched_size);
    // Hosts write the expected digest in either letter case.
    const char* expected = m->expected_patched_sha1;
    if (expected && *expected && !lps_streq_ci(expected, result_sha1.c_str()))
        return refuse(m, kStatusWrongRelease);
    std::snprintf(s.rom_patch_crc, sizeof s.rom_patch_crc, "%08x",
                  static_cast<unsigned>(vantrelui_crc32_compute(patched.get(), patched_size)));

    char cache[LAUNCHER_PATH_BYTES];
    if (!lm_patch_cache_path(m->patch_cache_dir, m->rom_sha1_hex, patch_sha1.c_str(), m->rom_path, cache,
                             sizeof cache))
        return refuse(m, kStatusTooLong);
    switch (write_and_publish(cache, patched.get(), patched_size)) {
        case WriteResult::kDone: break;
        case WriteResult::kOpenFailed:
        case WriteResult::kShortWrite: return refuse(m, kStatusWriteFailed);
        case WriteResult::kPublishFailed: return refuse(m, kStatusPublishFailed);
    }

    copy_text(m->patched_rom_path, cache);
    copy_text(m->patched_sha1, result_sha1.c_str());
    copy_text(s.rom_patch_source, m->rom_path);
    copy_text(s.rom_patch_sha1, result_sha1.c_str());
    // A BPS patch carries the CRC-32 of its source, its result and itself, and rom_patch_apply
    // checked all three; an IPS or IPS32 patch carries none, so only the release's digest of the
    // result can have checked it.
    const bool checked =
        ips_detect_format(patch.data.get(), patch.size) == ROM_PATCH_BPS || (expected && *expected);
    copy_text(m->rom_patch_status, checked ? kStatusPrepared : kStatusPreparedUnchecked);
    return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel* model) {
    if (!model || !model->msu1_patch_offer || !model->rom_selected || !model->msu1_patch_path ||
        !model->msu1_patch_path[0])
        return;
    const std::string rom_path = model->rom_path;
    FileBytes rom;
    FileBytes patch;
    if (!read_whole(rom_path.c_str(), &rom) || !read_whole(model->msu1_patch_path, &patch)) return;
    uint8_t* patched_data = nullptr;
    size_t patched_size = 0;
    if (!ips_apply(rom.data.get(), rom.size, patch.data.get(), patch.size, &patched_data, &patched_size)) {
        platform_diag("launcher", "launcher: IPS patch failed (%s)\n", model->msu1_patch_path);
        return;
    }
    const Bytes patched(patched_data);
    rom.data.reset();

    const std::string copy = msu1_copy_path(rom_path);
    // The choice must be able to hold the copy's path, or the copy would be written and then
    // not used.
    if (copy.size() >= static_cast<size_t>(LAUNCHER_PATH_BYTES)) {
        platform_diag("launcher", "launcher: cannot write %s\n", copy.c_str());
        return;
    }
    switch (write_and_publish(copy, patched.get(), patched_size)) {
        case WriteResult::kDone: break;
        case WriteResult::kOpenFailed:
        case WriteResult::kPublishFailed:
            platform_diag("launcher", "launcher: cannot write %s\n", copy.c_str());
            return;
        case WriteResult::kShortWrite:
            platform_diag("launcher", "launcher: short write to %s\n", copy.c_str());
            return;
    }
    platform_diag("launcher", "launcher: wrote MSU-1 patched ROM: %s\n", copy.c_str());
    launcher_model_set_rom(model, copy.c_str());
    // Choosing the copy is a new choice; the offer is spent for it.
    model->msu1_patch_applied = 1;
    model->msu1_patch_offer = 0;
}

void launcher_model_skip_msu1_patch(LauncherModel* model) {
    if (!model || !model->msu1_patch_offer) return;
    model->msu1_patch_offer = 0;
    model->msu1_patch_applied = 1;
}
