/*
 * Decides whether the enabled features can run with the current game and collects the reasons when
 * they cannot. refresh_validation stores the outcome of validate, which walks the selected
 * packages, checks target, files and plugins of their enabled features, and goes on after a
 * problem so that one pass reports them together. File checks go through validate_resource_file,
 * which keeps digests in a static map shared by later calls; the map has no lock, so those calls
 * must not overlap.
 */
#include "mods/mod_validation.h"

#include <filesystem>
#include <map>

#include "mods/mod_registry.h"
#include "mods/mod_selection.h"
#include "mods/mod_store.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

// An empty sha256 marks an entry that has not been hashed yet.
struct HashMemo {
    uint64_t file_size = 0;
    fs::file_time_type modified_time;
    std::string sha256;
};

// Process-wide and never cleared: a file that keeps its size and last-write time keeps its
// digest, so a repeated check costs two file-system queries instead of a 64 MiB hash.
std::map<std::string, HashMemo>& hash_memo() {
    static std::map<std::string, HashMemo> s_memo;
    return s_memo;
}

bool set_status(std::string* status, const char* text, bool result) {
    if (status) *status = text;
    return result;
}

const char kPluginTwiceMessage[] = "Two enabled features claim the same trusted plugin.";

}  // namespace

bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
    const bool folder = resource_is_directory(resource);
    if (path.empty()) {
        if (!resource.required) return set_status(status, "Not selected", true);
        return set_status(status, folder ? "Required: select a folder" : "Required: select a file", false);
    }
    std::error_code ec;
    // Links are followed; a missing path fails below along with one of the wrong kind.
    const fs::file_status type = fs::status(path, ec);
    if (folder && (ec || !fs::is_directory(type))) return set_status(status, "Folder not found", false);
    if (!folder && (ec || !fs::is_regular_file(type))) return set_status(status, "File not found", false);
    // A size of zero or less asks for no particular size.
    if (resource.size > 0 && !folder) {
        const uintmax_t size = fs::file_size(path, ec);
        if (ec || size != static_cast<uintmax_t>(resource.size)) {
            return set_status(status, "File size does not match", false);
        }
    }
    if (!resource.normalized_sha256.empty()) {
        const uintmax_t size = fs::file_size(path, ec);
        if (ec || size > kResourceHashLimit) return set_status(status, "ROM size is invalid", false);
        const fs::file_time_type modified = fs::last_write_time(path, ec);
        if (ec) return set_status(status, "Cannot read ROM", false);
        // Adds an empty entry for a new path. The reference stays good while other entries are
        // added, since a map does not move its nodes.
        HashMemo& memo = hash_memo()[path];
        if (memo.sha256.empty() || memo.file_size != size || memo.modified_time != modified) {
            std::string digest;
            if (!sha256_file(path, digest, nullptr)) {
                // Ends the life of `memo` too, so nothing may use it after this.
                hash_memo().erase(path);
                return set_status(status, "Cannot read ROM", false);
            }
            // Size and time date from before the hash, so a write during it normally shows as a
            // change at the next check.
            memo = HashMemo{size, modified, digest};
        }
        if (memo.sha256 == resource.normalized_sha256) return set_status(status, "ROM verified", true);
        return set_status(status, "Wrong ROM: select the original supported version", false);
    }
    // A SHA-1 is not computed here; it only changes the line shown.
    return set_status(status,
                      resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch",
                      true);
}

Validation validate(Runtime& runtime) {
    Validation result;
    std::map<std::string, ResolvedPlugin> resolved;
    // Recording a diagnostic clears ok in the same step, so a reported problem cannot leave the
    // result good.
    auto raise = [&result](Diagnostic diagnostic) {
        result.ok = false;
        result.diagnostics.push_back(std::move(diagnostic));
    };
    for (const Package* package : selected_packages(runtime)) {
        for (const Feature& feature : package->features) {
            if (!feature_enabled(runtime, *package, feature)) continue;
            bool targets_game = false;
            for (const PackageTarget& target : package->targets) {
                // Game and ROM must match in the same target entry.
                targets_game = targets_game ||
                               (target.game_id == runtime.game_id && target.rom_sha256 == runtime.rom_sha256);
            }
            if (!targets_game) {
                raise({package->id, feature.id, "", "", "target:" + runtime.game_id,
                       "This feature does not support the selected stock ROM."});
                // One diagnostic is enough: files and plugins of a feature for another ROM are not
                // checked, and it claims no plugin.
                continue;
            }
            for (const Resource& resource : package->resources) {
                if (resource.feature != feature.id || !resource.required) continue;
                std::string status;
                if (!validate_resource_file(resource, resource_path(runtime, *package, feature, resource),
                                            &status)) {
                    raise({package->id, feature.id, "", "", "resource:" + resource.id, status});
                }
            }
            for (const std::string& plugin_id : feature.plugins) {
                const RegisteredPlugin* plugin = find_plugin(plugin_id);
                if (plugin == nullptr || plugin->activate == nullptr) {
                    raise({package->id, feature.id, "", "", "plugin:" + plugin_id,
                           "The executable does not provide this trusted plugin."});
                    continue;
                }
                // Keeps the first claimant. If A, B and C claim one plugin, A holds it and the
                // pairs A-B and A-C are raised from both sides, four diagnostics in all.
                const auto [it, added] = resolved.try_emplace(
                    plugin_id, ResolvedPlugin{plugin_id, package->id, feature.id, plugin->activate});
                if (added) continue;
                const ResolvedPlugin holder = it->second;
                raise({package->id, feature.id, holder.package_id, holder.feature_id, "plugin:" + plugin_id,
                       kPluginTwiceMessage});
                raise({holder.package_id, holder.feature_id, package->id, feature.id, "plugin:" + plugin_id,
                       kPluginTwiceMessage});
            }
        }
    }
    // Plugins leave in id order, as the map sorts them, and are listed even when ok is false.
    for (auto& entry : resolved) result.plugins.push_back(std::move(entry.second));
    return result;
}

void refresh_validation() {
    Runtime& runtime = state();
    runtime.validation = validate(runtime);
}

}  // namespace Pellory
