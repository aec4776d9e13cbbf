/*
 * Works out which installed package versions and features are in force by combining the catalog
 * with the selections stored in the runtime. selected_package does the lookup by id; the list
 * functions build on it and hand out pointers into the catalog. feature_selection returns a
 * feature's stored entry and creates it when absent, so reading a feature's state can add to
 * runtime.selections. The C entry points at the end check their arguments, find package and
 * feature through one helper, then use the same functions.
 */
#include "mods/mod_selection.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "mods/mod_registry.h"
#include "platform/platform_diag.h"
#include "runtime/tier2_capture.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The built-in package's one feature mirrors the coverage capture, whose own settings may
// override the selection.
bool coverage_effective(bool selected) {
    // The order counts: the capture is told the selection first, so the answer is not one for an
    // earlier selection.
    tier2_capture_set_selection(selected);
    return tier2_capture_enabled() != 0;
}

// Whether every regular file under `folder` (links to files counted as files; links to
// folders not followed) is named manifest.toml.
bool folder_holds_only_manifests(const fs::path& folder) {
    std::error_code ec;
    // The error_code overloads keep file system errors from throwing. A folder that cannot be
    // opened sets ec, the loop never runs and the result is false.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const fs::file_status status = it->status(type_ec);
        if (type_ec) continue;
        if (fs::is_regular_file(status) && it->path().filename() != "manifest.toml") return false;
    }
    return !ec;
}

}  // namespace

// Walks both texts in step. Where both stand at a digit, the whole runs are compared, otherwise
// single bytes. For 1.9.0 and 1.10.0 the first two steps match, then the runs 9 and 10 differ in
// length and the result is -1.
int compare_versions(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            size_t a_end = i;
            size_t b_end = j;
            while (a_end < a.size() && is_digit(a[a_end])) a_end++;
            while (b_end < b.size() && is_digit(b[b_end])) b_end++;
            while (i + 1 < a_end && a[i] == '0') i++;
            while (j + 1 < b_end && b[j] == '0') j++;
            // Leading zeros are gone by now, so the longer run is the larger number, and runs of
            // equal length can be compared as text. Nothing is converted to an integer, so long
            // runs cannot overflow.
            if (a_end - i != b_end - j) return a_end - i < b_end - j ? -1 : 1;
            const int c = a.substr(i, a_end - i).compare(b.substr(j, b_end - j));
            if (c != 0) return c < 0 ? -1 : 1;
            i = a_end;
            j = b_end;
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        i++;
        j++;
    }
    // One text ran out while all before it matched: the longer one is greater, so 1.0 comes before
    // 1.0.1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal as numbers ("1.01" and "1.1"): byte order keeps the order total.
    const int c = a.compare(b);
    // For 1.01 and 1.1 the bytes at index 2 are 0 and 1, which gives -1. Only identical texts give
    // zero.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const Package* selected_package(const Runtime& runtime, std::string_view package_id) {
    const auto versions = runtime.catalog.find(std::string(package_id));
    if (versions == runtime.catalog.end() || versions->second.empty()) return nullptr;
    const auto chosen = runtime.selections.find(std::string(package_id));
    // An entry with an empty version counts as no choice, and a chosen version that is not in the
    // catalog falls through to the newest one.
    if (chosen != runtime.selections.end() && !chosen->second.version.empty()) {
        const auto it = versions->second.find(chosen->second.version);
        if (it != versions->second.end()) return &it->second;
    }
    const Package* newest = nullptr;
    for (const auto& [version, package] : versions->second) {
        if (newest == nullptr || compare_versions(version, newest->version) > 0) newest = &package;
    }
    return newest;
}

std::vector<const Package*> selected_packages(const Runtime& runtime) {
    std::vector<const Package*> packages;
    for (const auto& entry : runtime.catalog) {
        if (const Package* package = selected_package(runtime, entry.first)) packages.push_back(package);
    }
    return packages;
}

std::vector<std::pair<const Package*, const Feature*>> selected_features(const Runtime& runtime) {
    std::vector<std::pair<const Package*, const Feature*>> features;
    for (const Package* package : selected_packages(runtime)) {
        for (const Feature& feature : package->features) features.emplace_back(package, &feature);
    }
    return features;
}

std::vector<const Package*> visible_packages(const Runtime& runtime) {
    const bool show_builtin = tier2_capture_exposed() || tier2_capture_enabled() != 0;
    std::vector<const Package*> packages;
    for (const Package* package : selected_packages(runtime)) {
        if (!package->builtin || show_builtin) packages.push_back(package);
    }
    return packages;
}

// Filling in the version pins it: from then on selected_package returns that version for as long
// as it is in the catalog, even when a newer one is there. A version already set is kept, even if
// it differs from the given package's.
PackageSelection& package_selection(Runtime& runtime, const Package& package) {
    PackageSelection& selection = runtime.selections[package.id];
    if (selection.version.empty()) selection.version = package.version;
    return selection;
}

// Features are keyed by id under the package entry, not under a version, so their settings carry
// over when another version of the package is selected.
FeatureSelection& feature_selection(Runtime& runtime, const Package& package, std::string_view feature_id) {
    return package_selection(runtime, package).feature_selections[std::string(feature_id)];
}

bool feature_enabled(Runtime& runtime, const Package& package, const Feature& feature) {
    FeatureSelection& selection = feature_selection(runtime, package, feature.id);
    // Without a choice the default is copied in again on every read, so the stored value follows
    // the manifest in use until has_choice is set.
    if (!selection.has_choice) selection.enabled = feature.default_enabled;
    const bool value = selection.enabled;
    // For the built-in package the result can differ from the stored value, and each read passes
    // the selection on to the capture.
    return package.builtin ? coverage_effective(value) : value;
}

std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature,
                          const Resource& resource) {
    if (resource.shared_key.empty()) {
        const FeatureSelection& selection = feature_selection(runtime, package, feature.id);
        const auto it = selection.resource_paths.find(resource.id);
        return it == selection.resource_paths.end() ? std::string() : it->second;
    }
    const auto shared = runtime.shared_resources.find(resource.shared_key);
    if (shared != runtime.shared_resources.end()) return shared->second;
    for (const Package* holder : selected_packages(runtime)) {
        for (const Resource& candidate : holder->resources) {
            if (candidate.shared_key != resource.shared_key) continue;
            // The holder's feature need not be enabled; a non-empty path is enough. An entry
            // created here does not disturb the loop, which runs over its own list.
            const FeatureSelection& selection = feature_selection(runtime, *holder, candidate.feature);
            const auto it = selection.resource_paths.find(candidate.id);
            if (it != selection.resource_paths.end() && !it->second.empty()) {
                return runtime.shared_resources[resource.shared_key] = it->second;
            }
        }
    }
    return std::string();
}

void deselect_plugin_rivals(Runtime& runtime, const Package& package, const Feature& feature) {
    for (const Package* rival_package : selected_packages(runtime)) {
        for (const Feature& rival : rival_package->features) {
            if ((rival_package->id == package.id && rival.id == feature.id) || rival.plugins.empty())
                continue;
            bool shares = false;
            for (const std::string& plugin : rival.plugins) {
                for (const std::string& own : feature.plugins) shares = shares || plugin == own;
            }
            // Features that are already off are passed over, so they get no explicit choice and
            // keep following their default.
            if (!shares || !feature_enabled(runtime, *rival_package, rival)) continue;
            FeatureSelection& selection = feature_selection(runtime, *rival_package, rival.id);
            selection.enabled = false;
            // Without this mark the next feature_enabled call would copy a default of on back over
            // the value.
            selection.has_choice = true;
            if (rival_package->builtin) tier2_capture_set_selection(false);
        }
    }
}

bool claim_admissible(Runtime& runtime, const Package& package, const Feature& feature) {
    if (!feature.presentation_only) return false;
    // A feature that names no plugins passes this loop and depends on the folder check alone.
    for (const std::string& plugin_id : feature.plugins) {
        const RegisteredPlugin* plugin = find_plugin(plugin_id);
        if (plugin == nullptr || plugin->activate == nullptr || !plugin->presentation) {
            platform_diag(
                nullptr,
                "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                package.id.c_str(), feature.id.c_str(), plugin_id.c_str());
            return false;
        }
    }
    // The version is part of the key because each version has its own folder. The scan runs once
    // per key, so files added afterwards do not change the answer while the entry exists.
    const std::string key = package.id + "@" + package.version;
    auto memo = runtime.claim_memo.find(key);
    if (memo == runtime.claim_memo.end()) {
        memo = runtime.claim_memo.emplace(key, folder_holds_only_manifests(package.folder)).first;
    }
    if (!memo->second) {
        platform_diag(
            nullptr,
            "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
            package.id.c_str());
        return false;
    }
    return true;
}

}  // namespace Pellory

namespace {

// Looks up the selected package's feature; null when the runtime is not initialised or either
// is missing.
const Pellory::Feature* initialized_feature(const char* package_id, const char* feature_id,
                                            const Pellory::Package** package) {
    Pellory::Runtime& runtime = Pellory::state();
    // package is left untouched in this case, so callers set it to null beforehand.
    if (!runtime.initialized) return nullptr;
    *package = Pellory::selected_package(runtime, package_id);
    return *package ? Pellory::find_feature(**package, feature_id) : nullptr;
}

}  // namespace

int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id,
                                            const char* option_id, char* buf, unsigned cap) {
    if (!package_id || !feature_id || !option_id || !buf || cap == 0) return 0;
    const Pellory::Package* package = nullptr;
    const Pellory::Feature* feature = initialized_feature(package_id, feature_id, &package);
    const Pellory::Option* option = feature ? Pellory::find_option(*package, feature_id, option_id) : nullptr;
    if (option == nullptr) return 0;
    const Pellory::FeatureSelection& selection =
        Pellory::feature_selection(Pellory::state(), *package, feature_id);
    const auto it = selection.values.find(option_id);
    const std::string& value = it == selection.values.end() ? option->default_value : it->second;
    // cap is at least 1 here, so cap - 1 cannot wrap. With cap 5, a ten-byte value is cut to four
    // bytes.
    const size_t length = std::min<size_t>(value.size(), cap - 1);
    std::memcpy(buf, value.data(), length);
    buf[length] = '\0';
    return 1;
}

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    const Pellory::Package* package = nullptr;
    const Pellory::Feature* feature = initialized_feature(package_id, feature_id, &package);
    return feature && Pellory::feature_enabled(Pellory::state(), *package, *feature) ? 1 : 0;
}

int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buf, unsigned cap) {
    if (buf && cap) buf[0] = '\0';
    if (!package_id || !feature_id || !resource_id || !buf || cap == 0) return 0;
    const Pellory::Package* package = nullptr;
    const Pellory::Feature* feature = initialized_feature(package_id, feature_id, &package);
    const Pellory::Resource* resource =
        feature ? Pellory::find_resource(*package, feature_id, resource_id) : nullptr;
    if (resource == nullptr) return 0;
    const std::string path = Pellory::resource_path(Pellory::state(), *package, *feature, *resource);
    // A cut path would name another file, so it is refused: a path of 8 bytes needs a cap of at
    // least 9.
    if (path.empty() || path.size() >= cap) return 0;
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return 1;
}
