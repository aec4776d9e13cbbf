/*
 * Answers the launcher's indexed questions about mods from the shared Runtime and applies the
 * changes it asks for. A query resolves the ids to the selected package version and one of its
 * features, picks a row by index, then zeroes the caller's record and copies texts into its
 * fixed-size fields. Count and get functions rely on walking the same sequence, so an index holds
 * only until the next change. A successful edit of the selections or the package store ends in
 * changed(), which validates again; a refused one returns 0. kProvider hands these functions to
 * the launcher as one table.
 */
#include "mods/mod_provider.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "mods/mod_store.h"
#include "mods/mod_validation.h"
#include "runtime/tier2_capture.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

constexpr const char kCannotRemove[] = "Cannot remove package version.";

// Cut at capacity - 1 bytes (possibly inside a multi-byte character), always terminated.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    // One byte is kept for the terminator: a 40-byte text in a char[32] field copies 31 bytes and
    // puts the zero at index 31, while a 5-byte text puts it at index 5.
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Called only once a query's checks have passed, so a query that returns 0 leaves the caller's
// record as it was. Fields that the query does not set read as zero afterwards.
template <typename Row>
Row* zeroed(Row* row) {
    std::memset(static_cast<void*>(row), 0, sizeof *row);
    return row;
}

// A successful change: the error is gone and the launcher sees a fresh validation.
int changed(Runtime& runtime) {
    // Validation runs before the error is cleared, so a successful change ends with an empty
    // last_error whatever the refresh did to it.
    refresh_validation();
    runtime.last_error.clear();
    return 1;
}

// Gives 0 so that an operation can refuse and set its message in a single return statement.
int failed(Runtime& runtime, const char* message) {
    runtime.last_error = message;
    return 0;
}

// The call to feature_enabled stands to the left of ||. With the operands swapped,
// short-circuiting would skip the features after the first enabled one.
bool any_enabled(Runtime& runtime, const Package& package) {
    bool enabled = false;
    // Every feature is read, so each gets its selection entry as the launcher expects.
    for (const Feature& feature : package.features)
        enabled = feature_enabled(runtime, package, feature) || enabled;
    return enabled;
}

// A null feature_id accepts a diagnostic of the package whatever feature it names, which is how a
// package row gets flagged for a problem in one of its features.
bool diagnosed(const Runtime& runtime, const std::string& package_id, const std::string* feature_id) {
    for (const Diagnostic& d : runtime.validation.diagnostics) {
        if (d.package_id == package_id && (feature_id == nullptr || d.feature_id == *feature_id)) return true;
    }
    return false;
}

// Uses the same test as provider_feature_option_get, so the count equals the number of indexes
// that function accepts.
int options_of(const Package& package, const std::string& feature_id) {
    int count = 0;
    for (const Option& option : package.options) count += option.feature == feature_id ? 1 : 0;
    return count;
}

// The selected version of the id and the declared feature of it; null when either is missing.
const Feature* selected_feature(const Runtime& runtime, const char* package_id, const char* feature_id,
                                const Package** package) {
    *package = selected_package(runtime, package_id);
    return *package ? find_feature(**package, feature_id) : nullptr;
}

// The index-th element of `items` that `keep` accepts.
template <typename T, typename Keep>
const T* nth(const std::vector<T>& items, int index, Keep keep) {
    // The index counts down on accepted elements only. With index 1 and items A (kept), B
    // (rejected), C (kept), A lowers it to 0, B is skipped and C is returned. A negative index
    // would not reach 0 this way, so callers reject it first.
    for (const T& item : items) {
        if (!keep(item)) continue;
        if (index-- == 0) return &item;
    }
    return nullptr;
}

// ---- queries ----------------------------------------------------------------------------------

int provider_package_count(void*) {
    return static_cast<int>(visible_packages(state()).size());
}

int provider_package_get(void*, int index, VantrelLauncherCModPackage* out) {
    if (!out || index < 0) return 0;
    Runtime& runtime = state();
    // Indexes are positions in visible_packages, the list that provider_package_count measures; a
    // change to the catalog or the selection between two calls may shift them.
    const std::vector<const Package*> packages = visible_packages(runtime);
    if (static_cast<size_t>(index) >= packages.size()) return 0;
    const Package& package = *packages[static_cast<size_t>(index)];
    VantrelLauncherCModPackage* row = zeroed(out);
    put(row->id, package.id);
    put(row->version, package.version);
    put(row->name, package.name);
    put(row->author, package.author);
    put(row->description, package.description);
    put(row->license, package.license);
    row->enabled = any_enabled(runtime, package) ? 1 : 0;
    int options = 0;
    // An option that names a feature the package does not declare is left out of the count.
    for (const Option& option : package.options) options += find_feature(package, option.feature) ? 1 : 0;
    row->option_count = options;
    row->removable = package.builtin ? 0 : 1;
    row->needs_attention = diagnosed(runtime, package.id, nullptr) ? 1 : 0;
    // Attention outranks the enabled state in the text, while row->enabled still reports that
    // state separately.
    put(row->status, row->needs_attention ? "Needs attention" : (row->enabled ? "Enabled" : "Installed"));
    return 1;
}

int provider_option_get(void*, const char*, int, VantrelLauncherCModOption*) {
    return 0;  // options belong to features
}

int provider_choice_get(void*, const char*, const char*, int, VantrelLauncherCModChoice*) {
    return 0;
}

int provider_version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    const Runtime& runtime = state();
    const auto versions = runtime.catalog.find(package_id);
    return versions == runtime.catalog.end() ? 0 : static_cast<int>(versions->second.size());
}

int provider_version_get(void*, const char* package_id, int index, VantrelLauncherCModVersion* out) {
    if (!package_id || !out || index < 0) return 0;
    Runtime& runtime = state();
    const auto versions = runtime.catalog.find(package_id);
    if (versions == runtime.catalog.end() || static_cast<size_t>(index) >= versions->second.size()) return 0;
    auto it = versions->second.begin();
    // Steps forward one version at a time; the range check above keeps it from walking past the
    // end.
    std::advance(it, index);
    const Package& package = it->second;
    // Compared by address, which relies on selected_package pointing into the catalog itself and
    // not at a copy.
    const bool selected = selected_package(runtime, package_id) == &package;
    VantrelLauncherCModVersion* row = zeroed(out);
    put(row->version, package.version);
    row->selected = selected ? 1 : 0;
    // Parsed as (selected && any_enabled) ? 0 : 1, so only the selected version with at least one
    // enabled feature counts as active. For other versions any_enabled is not called at all.
    row->inactive = selected && any_enabled(runtime, package) ? 0 : 1;
    return 1;
}

int provider_feature_count(void*) {
    return static_cast<int>(selected_features(state()).size());
}

// The index-th pair of selected_features, found without building the list: the launcher reads
// every feature row each frame it draws, so a list per row would make a frame quadratic.
bool nth_selected_feature(const Runtime& runtime, size_t index, const Package*& package,
                          const Feature*& feature) {
    // Must visit packages in the order selected_features lists them, or rows and count would
    // disagree. With packages of 2, 0 and 3 features, index 3 becomes 1 after the first, stays 1
    // after the empty one, and lands on features[1] of the third.
    for (const auto& entry : runtime.catalog) {
        const Package* candidate = selected_package(runtime, entry.first);
        if (!candidate) continue;
        if (index < candidate->features.size()) {
            package = candidate;
            feature = &candidate->features[index];
            return true;
        }
        index -= candidate->features.size();
    }
    return false;
}

int provider_feature_get(void*, int index, VantrelLauncherCModFeature* out) {
    if (!out || index < 0) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = nullptr;
    if (!nth_selected_feature(runtime, static_cast<size_t>(index), package, feature)) return 0;
    VantrelLauncherCModFeature* row = zeroed(out);
    put(row->id, feature->id);
    put(row->package_id, package->id);
    put(row->package_version, package->version);
    put(row->package_name, package->name);
    put(row->name, feature->name);
    put(row->author, package->author);
    put(row->description, feature->description);
    put(row->group, feature->group);
    const bool enabled = feature_enabled(runtime, *package, *feature);
    row->enabled = enabled ? 1 : 0;
    row->option_count = options_of(*package, feature->id);
    row->needs_attention = diagnosed(runtime, package->id, &feature->id) ? 1 : 0;
    std::string status = row->needs_attention ? "Needs attention" : (enabled ? "Enabled" : "Disabled");
    // The built-in package's text replaces the one chosen above, even "Needs attention"; the
    // needs_attention flag keeps its value. Only this branch can set concealed, so features of
    // other packages keep the zero from zeroed().
    if (package->builtin) {
        status =
            std::string(enabled ? "Capturing" : "Disabled") + " (" + tier2_capture_setting_source() + ")";
        row->concealed = tier2_capture_exposed() ? 0 : 1;
    }
    put(row->status, status);
    return 1;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                VantrelLauncherCModOption* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = selected_feature(runtime, package_id, feature_id, &package);
    if (!feature) return 0;
    // The index counts this feature's options only, not positions in package->options, which mixes
    // the options of all the package's features.
    const Option* option =
        nth(package->options, index, [&](const Option& o) { return o.feature == feature->id; });
    if (!option) return 0;
    const FeatureSelection& selection = feature_selection(runtime, *package, feature->id);
    const auto value = selection.values.find(option->id);
    VantrelLauncherCModOption* row = zeroed(out);
    put(row->id, option->id);
    put(row->label, option->label);
    put(row->description, option->description);
    put(row->group, option->group);
    // A value exists in the selection only once one has been stored there; until then the row
    // shows the declared default.
    put(row->value, value == selection.values.end() ? option->default_value : value->second);
    put(row->default_value, option->default_value);
    row->type = static_cast<int32_t>(option->type);
    row->min = option->min;
    row->max = option->max;
    row->step = option->step;
    row->choice_count = static_cast<int32_t>(option->choices.size());
    return 1;
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, VantrelLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    const Package* package = selected_package(state(), package_id);
    const Option* option = package ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option || static_cast<size_t>(index) >= option->choices.size()) return 0;
    // Choices belong to a single option, so the index applies to the vector directly and needs no
    // filter.
    const OptionChoice& choice = option->choices[static_cast<size_t>(index)];
    VantrelLauncherCModChoice* row = zeroed(out);
    put(row->value, choice.value);
    put(row->label, choice.label);
    return 1;
}

// Both ids must match exactly, unlike diagnosed() with a null feature. A package row may therefore
// be flagged although a given feature of it has no diagnostics to list.
bool diagnostic_of(const Diagnostic& d, const char* package_id, const char* feature_id) {
    return d.package_id == package_id && d.feature_id == feature_id;
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int count = 0;
    for (const Diagnostic& d : state().validation.diagnostics)
        count += diagnostic_of(d, package_id, feature_id);
    return count;
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            VantrelLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    const Diagnostic* d = nth(state().validation.diagnostics, index,
                              [&](const Diagnostic& x) { return diagnostic_of(x, package_id, feature_id); });
    if (!d) return 0;
    VantrelLauncherCModDiagnostic* row = zeroed(out);
    // The same severity goes out for every diagnostic; the Diagnostic fields copied here do not
    // influence it.
    row->severity = 2;
    put(row->key, d->key);
    put(row->message, d->message);
    put(row->other_package_id, d->other_package_id);
    put(row->other_feature_id, d->other_feature_id);
    return 1;
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    const Package* package = nullptr;
    const Feature* feature = selected_feature(state(), package_id, feature_id, &package);
    if (!feature) return 0;
    int count = 0;
    // The same filter as in provider_feature_resource_get, so that each index below this count
    // finds a resource.
    for (const Resource& resource : package->resources) count += resource.feature == feature->id ? 1 : 0;
    return count;
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  VantrelLauncherCModResource* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = selected_feature(runtime, package_id, feature_id, &package);
    if (!feature) return 0;
    const Resource* resource =
        nth(package->resources, index, [&](const Resource& r) { return r.feature == feature->id; });
    if (!resource) return 0;
    const std::string path = resource_path(runtime, *package, *feature, *resource);
    std::string status;
    // The file is judged during the query instead of being looked up in runtime.validation, so
    // row->valid and row->status come from this call. A failed check still yields a row and
    // returns 1.
    const bool valid = validate_resource_file(*resource, path, &status);
    VantrelLauncherCModResource* row = zeroed(out);
    put(row->id, resource->id);
    put(row->label, resource->label);
    put(row->description, resource->description);
    put(row->path, path);
    put(row->status, status);
    put(row->file_patterns, resource->file_patterns);
    put(row->file_description, resource->file_description);
    row->required = resource->required ? 1 : 0;
    row->valid = valid ? 1 : 0;
    put(row->format, resource->format);
    return 1;
}

const char* provider_error(void*) {
    // Points into the runtime's own string, so the text is good only until the next operation sets
    // or clears last_error.
    return state().last_error.c_str();
}

const char* provider_notice(void*) {
    // Static so that the returned pointer outlives the call; the next call overwrites the text.
    static std::string s_notice;
    s_notice = state_notice(state());
    return s_notice.c_str();
}

// ---- changing operations -------------------------------------------------------------------------

int provider_install(void*, const char* archive_path) {
    if (!archive_path) return 0;
    Runtime& runtime = state();
    std::string id, version, error;
    // The scan runs only after a successful installation and brings the new version into the
    // catalog. Whichever step fails leaves its message in error, and the selection is not touched.
    if (!install_archive(runtime, archive_path, &id, &version, &error, false) || !scan(runtime, error)) {
        runtime.last_error = error;
        return 0;
    }
    // The id and version were filled in by install_archive, not by the launcher. Installing
    // therefore also selects the version, replacing one selected earlier for the same id.
    runtime.selections[id].version = version;
    return changed(runtime);
}

int provider_remove(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    Runtime& runtime = state();
    // Only the selected version is guarded against removal while enabled. Another version of the
    // same package can go even though the selected one has enabled features.
    if (const Package* selected = selected_package(runtime, package_id)) {
        if (selected->builtin) return 0;
        if (selected->version == version && any_enabled(runtime, *selected))
            return failed(runtime, "Disable this package's features before removing it.");
    }
    // Only a version the catalog holds is removed, and only through its own folder in the store:
    // the launcher's texts never become a path.
    const auto versions = runtime.catalog.find(package_id);
    if (versions == runtime.catalog.end()) return failed(runtime, kCannotRemove);
    const auto it = versions->second.find(version);
    if (it == versions->second.end() || it->second.builtin) return failed(runtime, kCannotRemove);
    // A copy, because the path is needed again after scan, when the catalog entry it came from may
    // no longer exist.
    const fs::path folder = it->second.folder;
    const fs::path packages = runtime.root / "packages";
    // The folder must be exactly root/packages/id/version. For foo 1.2.0 the last name is "1.2.0",
    // its parent's name is "foo" and the grandparent is root/packages; any mismatch refuses the
    // removal before something is deleted.
    if (folder.parent_path().parent_path() != packages || folder.filename() != it->second.version ||
        folder.parent_path().filename() != it->second.id)
        return failed(runtime, kCannotRemove);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link counts as present even when its target
    // is gone. remove_all likewise deletes a link and not what it points to.
    if (!fs::exists(fs::symlink_status(folder, ec))) return failed(runtime, kCannotRemove);
    const std::uintmax_t removed = fs::remove_all(folder, ec);
    const std::string key = std::string(package_id) + "@" + version;
    runtime.digest_cache.erase(key);
    runtime.claim_memo.erase(key);
    // remove_all reports an error through ec and the largest uintmax_t value; a result of 0 means
    // there was nothing to delete.
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1))
        return failed(runtime, kCannotRemove);
    std::string error;
    // The catalog must reflect the disk again before the test below can tell whether another
    // version of the package is left.
    if (!scan(runtime, error)) {
        runtime.last_error = error;
        return 0;
    }
    // Its last version gone, the package's folder goes, and so do its choices, from the state
    // file on the disk too: the next start would find them there, enabled perhaps, and a later
    // install would take them up. The other choices there still wait for PLAY.
    const fs::path package_folder = folder.parent_path();
    // The conditions run in order and end in the deletion itself: no version left in the catalog,
    // a real directory and not a link, and empty. If one fails, for instance because a stray file
    // remains, the folder and the saved choices both stay.
    if (runtime.catalog.find(package_id) == runtime.catalog.end() &&
        fs::is_directory(fs::symlink_status(package_folder, ec)) && fs::is_empty(package_folder, ec) &&
        fs::remove(package_folder, ec)) {
        if (!forget_package_choices(runtime, package_id, error)) {
            // changed() would clear the message, so validation is refreshed directly. The result
            // is 0 although the package is already gone from the disk and the catalog.
            refresh_validation();
            runtime.last_error = "The package is removed, but its choices stay in state.toml: " + error;
            return 0;
        }
    }
    return changed(runtime);
}

// Disabling also sets has_choice, so a feature switched off on purpose can be told from one that
// was not decided on.
void choose(Runtime& runtime, const Package& package, const Feature& feature, bool enable) {
    FeatureSelection& selection = feature_selection(runtime, package, feature.id);
    selection.enabled = enable;
    selection.has_choice = true;
}

int provider_enable(void*, const char* package_id, int enable) {
    if (!package_id) return 0;
    Runtime& runtime = state();
    const Package* package = selected_package(runtime, package_id);
    if (!package) return 0;
    // The request applies to each feature of the selected version, and rivals are deselected only
    // when enabling. A package without features still reports success.
    for (const Feature& feature : package->features) {
        choose(runtime, *package, feature, enable != 0);
        if (enable) deselect_plugin_rivals(runtime, *package, feature);
    }
    return changed(runtime);
}

int provider_select(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    Runtime& runtime = state();
    const auto versions = runtime.catalog.find(package_id);
    if (versions == runtime.catalog.end() || versions->second.find(version) == versions->second.end())
        return failed(runtime, "Unknown package version.");
    // The lookup above has proved that the version exists, so at() cannot throw here.
    package_selection(runtime, versions->second.at(version)).version = version;
    return changed(runtime);
}

int provider_set_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (!package_id || !option_id || !value) return 0;
    // Refuses whatever the option or value is; provider_feature_set_option is the operation that
    // stores values.
    return failed(state(), "Package-level options are not used; edit the feature.");
}

int provider_commit(void*, const char* rom_path) {
    return mod_runtime_commit(rom_path ? rom_path : "", nullptr) ? 1 : 0;
}

int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = selected_feature(runtime, package_id, feature_id, &package);
    const Resource* resource = feature ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource) return 0;
    // Stored as given; validation judges it.
    if (!resource->shared_key.empty()) {
        // Kept on the runtime under the key and not in the feature's selection, so resources that
        // declare the same key write to one entry and the latest path replaces the earlier.
        runtime.shared_resources[resource->shared_key] = path;
    } else {
        feature_selection(runtime, *package, feature->id).resource_paths[resource->id] = path;
    }
    return changed(runtime);
}

// The initialisers are positional and must follow the field order of VantrelLauncherCModProvider.
// Several slots share a function type, so a swapped pair could compile and send calls to the wrong
// operation.
const VantrelLauncherCModProvider kProvider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Pellory mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    provider_notice,
    {nullptr, nullptr},
};

}  // namespace

// Defined outside the unnamed namespace because the header declares it for other callers. For the
// built-in package the choice is passed on to the tier2 capture as well, before the refreshed
// validation in changed().
int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enable) {
    if (!package_id || !feature_id) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = selected_feature(runtime, package_id, feature_id, &package);
    if (!feature) return 0;
    choose(runtime, *package, *feature, enable != 0);
    if (package->builtin) tier2_capture_set_selection(enable != 0);
    if (enable) deselect_plugin_rivals(runtime, *package, *feature);
    return changed(runtime);
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    Runtime& runtime = state();
    const Package* package = nullptr;
    const Feature* feature = selected_feature(runtime, package_id, feature_id, &package);
    const Option* option = feature ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return 0;
    std::string error;
    // Checked before anything is stored, so a rejected value leaves the previous one in force and
    // the validator's message becomes the last error. Unknown ids return 0 earlier without
    // changing that message.
    if (!validate_option_value(*option, value, &error)) {
        runtime.last_error = error;
        return 0;
    }
    feature_selection(runtime, *package, feature->id).values[option->id] = value;
    return changed(runtime);
}

const VantrelLauncherCModProvider* mod_runtime_launcher_provider() {
    return &kProvider;
}

}  // namespace Pellory
