// The files and folders that mod features ask the player for: opening the right picker for one
// resource and handing the chosen path to the mod provider, walking a feature's missing required
// resources one picker after another, and the file URL of a chosen folder for the system's file
// browser.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/launcher_mod_provider.h"

struct LauncherModel;

// Told once a resource picker has been answered: the chosen path (null when the player
// cancelled) and whether the provider stored and verified it.
using ModResourceDone = std::function<void(const char* path, bool accepted)>;

// ---- mod_resources.cpp -----------------------------------------------------------------------
// The picker patterns of a resource's comma-separated pattern text: each piece as written,
// empty pieces dropped.
std::vector<std::string> mod_resource_patterns(const VantrelLauncherCModResource& resource);
// Whether the resource is a folder: its format is exactly "directory" or "folder".
bool mod_resource_is_folder(const VantrelLauncherCModResource& resource);

// Opens the folder or file picker titled with the resource's label. A chosen path goes to the
// provider's feature_resource_set_path; the model's mod status then says it was verified, or
// holds the provider's error. `on_done` (may be empty) is told in every case, also on cancel.
// Nothing opens (and `on_done` is not told) without a model, a provider or its set-path slot.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const VantrelLauncherCModResource& resource, ModResourceDone on_done);
// Asks for the feature's required resources that have no path, from `first_index` on, one
// picker at a time across frames: each accepted path leads to the next missing one; a cancelled
// picker ends the chain with a reminder in the mod status, a refused path with the provider's
// error.
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id,
                                  const std::string& feature_id, int first_index);

// The file URL of an existing folder (relative paths taken from the working folder): true with
// `url`, or false with `error` saying why ("No folder selected.", "Invalid folder path: ...",
// the system's reason, or "The selected folder does not exist." for something that is no folder).
bool launcher_directory_url(const char* folder, std::string& url, std::string& error);
// The file URL of a folder path: drive paths as file:///C:/..., network paths (two leading
// separators) as file://server/share/..., absolute POSIX paths as file:///...; every byte but
// letters, digits, "-._~/" and a drive letter's colon percent-encoded. A backslash counts as a
// separator only where the system's paths use it as one.
std::string launcher_directory_path_url(const std::filesystem::path& folder);
