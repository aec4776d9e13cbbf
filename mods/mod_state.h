// The mod runtime's one process-wide record: where the mods live, which game and ROM the
// catalog is matched against, and the catalog of installed package versions.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "mods/mod_toml.h"

namespace Pellory {

// Package id -> version text -> Package, both levels in plain byte order, so versions sort
// as text (1.10.0 before 1.9.0).
using Catalog = std::map<std::string, std::map<std::string, Package>>;

struct Runtime {
    std::filesystem::path root;  // the mods root folder
    std::string game_id;
    std::string rom_sha256;  // 64 lower-case hexadecimal digits
    Catalog catalog;
};

}  // namespace Pellory
