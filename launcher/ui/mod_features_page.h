// The Features page of the launcher's Mods view: every feature the installed packages declare,
// fetched afresh from the mod provider each frame, grouped and sorted, with switches, an install
// button, "Disable all" (undone when a switch fails part way), a search, and a detail pane with
// the selected feature's links, maturity, camera notice, files and folders, findings and options.
// Every text from a package is drawn exactly as written, under identities of the page's own.
#pragma once

#include <cstdint>

#include "mods/launcher_mod_provider.h"

struct LauncherModel;

// One row of the list: the index the provider numbers the feature by, and its record.
struct ModFeatureListItem {
    int32_t index;
    VantrelLauncherCModFeature feature;
};

// ---- mod_features_page.cpp -------------------------------------------------------------------
// The list order: group, then name, then package id, then feature id, each compared bytewise as
// unsigned characters (an empty group first).
bool mod_feature_less(const VantrelLauncherCModFeature& a, const VantrelLauncherCModFeature& b);
// Switches every listed enabled feature off (concealed ones are left alone). When a switch fails,
// those already switched off are switched on again, newest first, and the mod status holds the
// failing call's error; a feature that cannot be read stops it before anything changes.
void mod_features_disable_all(LauncherModel* model);
