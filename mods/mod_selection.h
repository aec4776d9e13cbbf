// Reading the player's selection: the selected version of each package, the selected packages
// and features, the effective on/off state of a feature, the chosen path of a resource, the
// rule that enabling a feature turns off its plugin rivals, and the test of a feature's
// presentation-only claim; plus the entry points plugins read their settings through.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/mod_state.h"

// ---- mod_selection.cpp: plugin interface ----------------------------------------------------------
// The option's value (its default when none was set), cut to cap - 1 bytes and terminated.
// 1 when written; 0 for null arguments, a zero capacity, an uninitialised runtime or an
// unknown package, feature or option (the buffer is then left as it was).
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id,
                                            const char* option_id, char* buf, unsigned cap);
// 1 when the feature of the package's selected version is effectively on.
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
// The chosen path, never cut: 1 when it was written whole; otherwise 0 with the buffer empty
// (when there is one).
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buf, unsigned cap);

namespace Pellory {

// ---- mod_selection.cpp ----------------------------------------------------------------------------
// Orders version texts with runs of digits compared as numbers and everything else byte by
// byte, so 1.9.0 comes before 1.10.0 and 9.0 before 10.0. <0, 0 or >0.
int compare_versions(std::string_view a, std::string_view b);

// The chosen version when it is installed, else the newest installed one; null when the id
// has no version. Creates no selection entry.
const Package* selected_package(const Runtime& runtime, std::string_view package_id);
// Ascending package id.
std::vector<const Package*> selected_packages(const Runtime& runtime);
// Packages by ascending id, features in manifest order.
std::vector<std::pair<const Package*, const Feature*>> selected_features(const Runtime& runtime);
// The selected packages without the built-in one, unless the coverage capture is exposed or on.
std::vector<const Package*> visible_packages(const Runtime& runtime);

// The package's selection entry, created with the package's version when missing or empty.
PackageSelection& package_selection(Runtime& runtime, const Package& package);
FeatureSelection& feature_selection(Runtime& runtime, const Package& package, std::string_view feature_id);

// The player's choice, else the manifest's default (stored without making it a choice). For
// the built-in package the coverage capture has the last word.
bool feature_enabled(Runtime& runtime, const Package& package, const Feature& feature);
// Empty when none was chosen. A resource with a shared key takes the key's path, found once in
// the first selected package (by id) that holds one and remembered from then on.
std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature,
                          const Resource& resource);
// Turns off every enabled feature, in any selected package, that shares a plugin id with the
// feature being enabled.
void deselect_plugin_rivals(Runtime& runtime, const Package& package, const Feature& feature);
// Whether a presentation-only feature may count as cosmetic: every plugin it names is registered
// as presentation-only and its package folder holds no file but manifests. Refusals are reported.
bool claim_admissible(Runtime& runtime, const Package& package, const Feature& feature);

}  // namespace Pellory
