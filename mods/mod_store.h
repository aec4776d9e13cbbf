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
// Largest file read_file loads: 256 MiB.
inline constexpr uint64_t kReadFileLimit = 0x10000000;

// The engine-owned coverage package, targeting the runtime's own game and ROM.
Package builtin_coverage_package(const Runtime& runtime);

// Rebuilds runtime.catalog from runtime.root/packages, creating that folder when missing, and
// adds the built-in package. On false `error` names the first problem met, and the catalog
// holds what was read before it, without the built-in package.
bool scan(Runtime& runtime, std::string& error);

// The whole file; anything but a regular file (following links) cannot be opened.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// SHA-256 of the file without a copier header, as 64 lower-case hexadecimal digits.
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error);

}  // namespace Pellory
