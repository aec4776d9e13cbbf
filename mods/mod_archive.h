// Package archives (".snesmod": a ZIP of one package version's folder with manifest.toml at its
// top): the reader that checks one, unpacks it into a staging folder under the mods root and
// moves it into place under packages/ID/VERSION, the entry-name rule, and the entry point that
// installs an archive received from a netplay host after checking its SHA-256 digest and that it
// holds the package asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "mods/mod_state.h"

namespace Pellory {

// ---- mod_archive.cpp ----------------------------------------------------------------------------
inline constexpr uint32_t kArchiveMaxEntries = 4096;
inline constexpr uint64_t kArchiveMaxExpanded = 0x10000000;  // 256 MiB over the declared sizes

// One central directory header as the reader keeps it.
struct ArchiveEntry {
    std::string name;  // backslashes made '/', a directory's trailing '/' kept
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool is_directory = false;
};

// 1 to 512 bytes, relative (no leading '/' or '\\', no drive letter), and after lexical
// normalisation ('/' and '\\' both separators) neither empty, nor climbing above its start, nor
// ending in a separator.
bool safe_archive_name(std::string_view name);

// The package an install was asked for.
struct ArchiveExpectation {
    std::string id;
    std::string version;
};

// Checks and unpacks the archive and moves it into runtime.root/packages/ID/VERSION once every
// file is on the disk and the manifest passes every rule the scan applies. With `expected`, an
// archive whose manifest names another id or version is refused before anything is moved. In replace mode an
// installed folder there is moved aside first and deleted only once the new one is in place;
// if that fails it is moved back, and if the process stops in between the next scan does. On success the
// runtime's digest and claim memos of that version are dropped and the outputs hold the manifest's id and
// version; on failure `error` holds one message and no staging folder is left.
bool install_archive(Runtime& runtime, const std::filesystem::path& archive, std::string* id_out,
                     std::string* version_out, std::string* error, bool replace,
                     const ArchiveExpectation* expected = nullptr);

// The rename that moves the unpacked folder into place. Tests swap it to make that step
// fail; null restores the file system's own.
using ArchivePublishRename = void (*)(const std::filesystem::path& from, const std::filesystem::path& to,
                                      std::error_code& ec);
void set_archive_publish_rename(ArchivePublishRename rename);
// Called before each change the installer makes on disk (a folder made, a file written, a
// rename, a removal); kill-loop tests stop the process there. Null: none.
using ArchiveStepHook = void (*)(void);
void set_archive_step_hook(ArchiveStepHook hook);

}  // namespace Pellory

// Installs a package archive received from the netplay host into the process runtime, replacing
// an installed copy of that version, once its SHA-256 equals `expected_digest` (hexadecimal,
// either case) and its manifest names the package `expected_id` at `expected_version`, the one
// that was asked for (both required: the host's digest vouches only for the host's own bytes).
// Then re-reads the catalog and selects the installed version. 1 on success; the three outputs
// (each written when non-null with a non-zero capacity, cut to fit and terminated) hold the id,
// the version and the failure's message.
int snes_mod_runtime_install_blob_c(const uint8_t* bytes, uint64_t size, const char* expected_digest,
                                    const char* expected_id, const char* expected_version, char* id_out,
                                    uint32_t id_cap, char* version_out, uint32_t version_cap, char* error_out,
                                    uint32_t error_cap);
