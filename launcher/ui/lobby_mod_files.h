// The files a lobby's mods need from this player's own copies of other games, and this player's
// game copy: which files the local player still has to select, the "Mod files needed" dialog that
// offers them and raises itself when the list grows, how another member's pending files are named,
// and the picker for the game copy. Mod packages, features and resources come from the model's mod
// provider, the room's plan rows from the netplay table; a missing slot or provider shortens the
// list and reports nothing.
#pragma once

#include <string>
#include <vector>

#include "mods/launcher_mod_provider.h"
#include "netplay/launcher_netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

// One file the local player must still select.
struct LobbyMissingFile {
    std::string package_id;    // the plan row's package id
    std::string feature_id;    // the feature of that package that needs the file
    std::string package_name;  // the plan row's display name
    VantrelLauncherCModResource resource;
};

// ---- lobby_mod_files.cpp -----------------------------------------------------------------------
// The required resources that are not valid of every installed plan package's listed features,
// in plan, feature and resource order; one entry per resource label, whoever asks for it. Empty
// without a provider with both resource operations or a table with both plan-row slots.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model,
                                                        const VantrelLauncherCNetplayCallbacks* cb);
// The list's signature: "package/feature/resource;" per entry.
std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files);
// The raise rule and the dialog, once per frame: the dialog comes up when the list grows, stays
// down after "Later" until it grows again, and goes away once nothing is missing.
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& theme,
                                const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host);
// Forgets the list last seen and closes the dialog, as at process start.
void lobby_mod_files_reset(void);
// The labels of the files a member's readiness text names ("package/feature" entries separated by
// ';'): each feature's required resources' labels, or the feature id when the provider names none;
// every label once, in order, joined by ", ". Entries that are empty or lack a '/' are skipped.
std::string lobby_files_labels(const LauncherModel* model, const char* pending_files);
// Opens the game-file picker titled "Select <ROM kind>" with the model's game-file patterns; the
// picker applies the chosen file as the game copy.
void lobby_pick_game_rom(LauncherModel* model);
