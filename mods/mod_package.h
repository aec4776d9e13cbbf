// Package archives written by the runtime and the digest that names a package version's exact
// contents between netplay peers: a ZIP of stored entries whose bytes depend only on the names
// and contents of the files (fixed order, zero dates and attributes), and its SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_state.h"

namespace Pellory {

// ---- mod_package.cpp ------------------------------------------------------------------------------
inline constexpr size_t kPackageMaxFiles = 4096;
inline constexpr uint64_t kPackageMaxArchive = 0x10000000;  // 256 MiB

// Packs every regular file below `folder` (links to files followed, links to folders not
// entered, folders themselves not stored) in component-wise UTF-16 order. On false `error`
// (when given) holds the message and `out` is to be discarded.
bool zip_store_tree(const std::filesystem::path& folder, std::vector<uint8_t>& out, std::string* error);

// The SHA-256 of the package version's archive as 64 lower-case hexadecimal digits, computed on
// the first query for "id@version" and remembered, failures included, until the version is
// installed, replaced or removed again.
bool package_digest(Runtime& runtime, std::string_view package_id, std::string_view version,
                    std::string& digest);

// Whether the package version is on the cosmetic allowlist (entries "id@version" with an
// optional "#digest", separated by ';').
bool cosmetic_allowed(Runtime& runtime, const Package& package);

}  // namespace Pellory
