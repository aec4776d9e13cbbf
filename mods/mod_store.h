// The package store under the mods root (packages/ID/VERSION/manifest.toml), the scan that
// rebuilds the catalog from it, and the two file operations the mod runtime shares: loading a
// whole file with a size limit and the file digest of ROM images and resource files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_state.h"

namespace Pellory {

// ---- mod_store.cpp ------------------------------------------------------------------------------
inline constexpr const char kCoveragePackageId[] = "pellory.diagnostics.coverage";
inline constexpr const char kEngineOwnedMessage[] =
    "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
// The installer's temporaries in the mods root, each followed by its mark: the time it was made
// (nanoseconds since 1970, in decimal), then "-PID-START", the process that made it and when that
// process started (clock ticks since the machine booted; names from older builds have no such
// part): the folder being unpacked, an installed version moved aside while its replacement takes
// its place, and a received archive (".snesmod" follows).
inline constexpr const char kStagingPrefix[] = ".staging-";
inline constexpr const char kReplacedPrefix[] = ".replaced-";
inline constexpr const char kIncomingPrefix[] = ".incoming-";
// Largest file read_file loads: 256 MiB.
inline constexpr uint64_t kReadFileLimit = 0x10000000;

// The engine-owned coverage package, targeting the runtime's own game and ROM.
Package builtin_coverage_package(const Runtime& runtime);

// One name inside its parent folder, as the manifest allows for ids and versions.
bool package_folder_name(const std::string& text);

// The mark of a temporary this process makes now.
std::string temporary_mark();

// Puts the mods root in order after an installer that stopped part-way, taking the temporaries
// whose maker no longer runs, whatever their age, and those without a maker in their mark made
// before `before_ns`: an installed version that was moved aside goes back to its place when
// nothing took it (otherwise it is removed), and staging folders and received archives are
// removed. The temporaries of a process that still runs are never touched.
void recover_store(const std::filesystem::path& root, int64_t before_ns);

// Rebuilds runtime.catalog from runtime.root/packages, creating that folder when missing, and
// adds the built-in package; first it recovers the store from installers of earlier runs. A
// version folder whose manifest cannot be read, does not match its folder or claims the
// engine-owned id is left out (the package is off) with one message in runtime.skipped, which
// is also printed. False only when the packages folder cannot be made or listed; `error` then
// names the problem and the catalog holds what was read before it, without the built-in
// package.
bool scan(Runtime& runtime, std::string& error);

// The whole file; anything but a regular file (following links) cannot be opened.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// SHA-256 of the file without a copier header, as 64 lower-case hexadecimal digits.
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error);

}  // namespace Pellory
