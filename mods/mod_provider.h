// The mod runtime's side of the launcher's table of mod operations: queries that copy the
// catalog, the selection and the last validation into the launcher's row records, and the
// changing operations (install, remove, enable, select, options, resource paths, commit) that
// report failure through the runtime's last error.
#pragma once

#include "mods/launcher_mod_provider.h"

namespace Pellory {

// ---- mod_provider.cpp ---------------------------------------------------------------------------
// The one table, whether or not the runtime is initialised.
const VantrelLauncherCModProvider* mod_runtime_launcher_provider();

// The two changing operations the netplay mod sets reuse; the user data is ignored. Both give 1
// on success (last error cleared, validation redone) and 0 otherwise.
int provider_feature_enable(void* user, const char* package_id, const char* feature_id, int enable);
int provider_feature_set_option(void* user, const char* package_id, const char* feature_id,
                                const char* option_id, const char* value);

}  // namespace Pellory
