// Validation of the selection against the running game: every enabled feature must target this
// game and ROM, have its required files chosen and right, and name plugins the executable
// provides, each claimed by one feature only. Also the status line shown beside a chosen file.
#pragma once

#include <string>

#include "mods/mod_state.h"

namespace Pellory {

// ---- mod_validation.cpp ---------------------------------------------------------------------------
// Largest file whose identity is checked by digest: 64 MiB.
inline constexpr uint64_t kResourceHashLimit = 0x4000000;

// Checks every enabled feature of every selected package; changes nothing in the runtime but
// the selection entries and shared paths that reading the selection creates.
Validation validate(Runtime& runtime);
// The process runtime's validation, redone.
void refresh_validation();
// Whether the chosen path satisfies the resource; `status` (when given) receives the line the
// launcher shows beside it. Digests are remembered per path text, size and last-write time.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status);

}  // namespace Pellory
