// The package manifest: manifest.toml at the top of every installed version folder and at the
// root of every package archive, read into a Package and checked as a whole.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_toml.h"

namespace Pellory {

// ---- mod_manifest.cpp -------------------------------------------------------------------------
// Fills a freshly made Package from the manifest at `path`. On failure `error` (when given)
// holds the one message naming the first problem met, and the Package is of no use. The file
// is only read.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error);

}  // namespace Pellory
