// What the mod pages list. The mod runtime can mark a feature concealed, and the provider can
// ask that concealed features stay hidden; every mod screen asks these predicates instead of
// testing the flags itself.
#pragma once

#include "mods/launcher_mod_provider.h"

extern "C" {

// ---- launcher_mods.cpp ----------------------------------------------------------------------
// 1 when the feature is concealed and the provider hides concealed features.
int launcher_mod_feature_concealed(const VantrelLauncherCModProvider* provider,
                                   const VantrelLauncherCModFeature* feature);
// A feature that is not concealed is listed; a concealed one only while the provider does not
// hide it (or there is no provider) and it is enabled, so the user can still switch it off.
int launcher_mod_feature_listed(const VantrelLauncherCModProvider* provider,
                                const VantrelLauncherCModFeature* feature);
// A package is hidden only when the provider hides concealed features and every feature of the
// package is concealed; a package without features stays listed.
int launcher_mod_package_listed(const VantrelLauncherCModProvider* provider, const char* package_id);
int launcher_mod_listed_feature_count(const VantrelLauncherCModProvider* provider);

}  // extern "C"
