#include "mods/mod_state.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "mods/mod_selection.h"
#include "platform/platform_fs.h"

namespace Pellory {

namespace fs = std::filesystem;

Runtime& state() {
    static Runtime s_runtime;
    return s_runtime;
}

void merge_resource_choices(std::map<std::string, PackageSelection>& kept,
                            const std::map<std::string, PackageSelection>& current) {
    for (const auto& [package_id, package] : current) {
        PackageSelection& target = kept[package_id];
        for (const auto& [feature_id, feature] : package.feature_selections) {
            target.feature_selections[feature_id].resource_paths = feature.resource_paths;
        }
    }
}

std::string state_file_text(const Runtime& runtime) {
    std::map<std::string, PackageSelection> merged;
    if (runtime.temporary) {
        merged = runtime.kept_selections;
        merge_resource_choices(merged, runtime.selections);
    }
    const std::map<std::string, PackageSelection>& selections =
        runtime.temporary ? merged : runtime.selections;

    std::string out = "format_version = 1\n";
    for (const auto& [key, path] : runtime.shared_resources) {
        out += "\n[[shared_resource]]\nid = " + quote_toml(key) + "\npath = " + quote_toml(path) + "\n";
    }
    for (const auto& [package_id, package] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(package_id) +
               "\nversion = " + quote_toml(package.version) + "\n";
    }
    for (const auto& [package_id, package] : selections) {
        for (const auto& [feature_id, feature] : package.feature_selections) {
            out += "\n[[feature]]\npackage_id = " + quote_toml(package_id) +
                   "\nid = " + quote_toml(feature_id) +
                   "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
            if (!feature.values.empty()) {
                out += "\n[feature.values]\n";
                // Option ids are written bare; the reader takes the key text as it stands.
                for (const auto& [option_id, value] : feature.values) {
                    out += option_id + " = " + quote_toml(value) + "\n";
                }
            }
            for (const auto& [resource_id, path] : feature.resource_paths) {
                if (path.empty()) continue;
                out += "\n[[resource]]\npackage_id = " + quote_toml(package_id) +
                       "\nfeature_id = " + quote_toml(feature_id) + "\nid = " + quote_toml(resource_id) +
                       "\npath = " + quote_toml(path) + "\n";
            }
        }
    }
    return out;
}

bool save_state(const Runtime& runtime, std::string& error) {
    const std::string text = state_file_text(runtime);
    const std::string root = runtime.root.string();
    platform_mkdir_recursive(root.c_str());  // a failure shows when the file cannot be opened
    const std::string final_path = (runtime.root / "state.toml").string();

    // Through the shared writer: the new file, in a temporary no other writer shares, reaches
    // the disk before it replaces the old one, and the rename is made durable with its folder,
    // so a crash or a full disk leaves either file whole and no temporary behind.
    PlatformReplacement out;
    FILE* file = out.begin(final_path.c_str(), 0666, PLATFORM_REPLACE_SYNC);
    if (!file) {
        error = "cannot write mod state";
        return false;
    }
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || !out.finish()) {
        error = "cannot finish writing mod state";
        return false;
    }
    if (!out.publish()) {
        error = "cannot publish mod state: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    return true;
}

namespace {

enum class Section { none, shared, package, feature, resource, values };

struct StateReader {
    explicit StateReader(Runtime& target) : runtime(target) {}

    Runtime& runtime;
    Section section = Section::none;
    std::string package_id;
    std::string feature_id;
    std::string item_id;

    bool header(const std::string& line) {
        if (line == "[[shared_resource]]") {
            section = Section::shared;
            item_id.clear();
        } else if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
            section = line == "[[package]]"   ? Section::package
                      : line == "[[feature]]" ? Section::feature
                                              : Section::resource;
            package_id.clear();
            feature_id.clear();
            item_id.clear();
        } else if (line == "[feature.values]") {
            section = Section::values;
        } else {
            return false;
        }
        return true;
    }

    FeatureSelection& feature() { return runtime.selections[package_id].feature_selections[feature_id]; }

    void set_package(const std::string& value) {
        package_id = value;
        runtime.selections[package_id];
    }

    void set_feature(const std::string& value) {
        feature_id = value;
        if (!package_id.empty()) feature();
    }

    // The first feature of the package's selected version that declares the resource.
    void find_resource_feature() {
        const Package* package = selected_package(runtime, package_id);
        if (package == nullptr) return;
        for (const Feature& candidate : package->features) {
            if (find_resource(*package, candidate.id, item_id) != nullptr) {
                set_feature(candidate.id);
                return;
            }
        }
    }

    void key_line(const std::string& key, std::string_view raw_value) {
        std::string text;
        bool flag = false;
        // An option may be called "enabled" too: under [feature.values] every value is a string.
        const bool boolean = key == "enabled" && section != Section::values;
        if (boolean ? !parse_bool(raw_value, flag) : !parse_string(raw_value, text)) return;
        const bool in_feature = !package_id.empty() && !feature_id.empty();
        switch (section) {
            case Section::none: break;
            case Section::package:
                if (key == "id") set_package(text);
                if (key == "version" && !package_id.empty()) runtime.selections[package_id].version = text;
                break;
            case Section::feature:
                if (key == "package_id") set_package(text);
                if (key == "id") set_feature(text);
                if (key == "enabled" && in_feature) {
                    feature().enabled = flag;
                    feature().has_choice = true;
                }
                break;
            case Section::values:
                if (in_feature) feature().values[key] = text;
                break;
            case Section::shared:
                if (key == "id") item_id = text;
                if (key == "path" && !item_id.empty()) runtime.shared_resources[item_id] = text;
                break;
            case Section::resource:
                if (key == "package_id") set_package(text);
                if (key == "feature_id") set_feature(text);
                if (key == "id") {
                    item_id = text;
                    if (!package_id.empty() && feature_id.empty()) find_resource_feature();
                    if (!package_id.empty() && !feature_id.empty()) feature().resource_paths[item_id];
                }
                if (key == "path" && in_feature && !item_id.empty()) feature().resource_paths[item_id] = text;
                break;
        }
    }

    void line(std::string_view raw) {
        const std::string line = trim(strip_comment(raw));
        if (line.empty() || header(line)) return;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return;
        key_line(trim(std::string_view(line).substr(0, equals)), std::string_view(line).substr(equals + 1));
    }
};

}  // namespace

void read_state_stream(Runtime& runtime, std::istream& in) {
    runtime.selections.clear();
    runtime.shared_resources.clear();
    StateReader reader(runtime);
    std::string raw;
    while (std::getline(in, raw)) reader.line(raw);
}

bool read_state(Runtime& runtime, std::string& error) {
    runtime.selections.clear();
    runtime.shared_resources.clear();
    const fs::path path = runtime.root / "state.toml";
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = "cannot read mod state";
        return false;
    }
    if (!fs::exists(status)) return true;
    // Only a regular file is read: a folder or a pipe there cannot be a state file.
    std::ifstream in;
    if (fs::is_regular_file(fs::status(path, ec)) && !ec) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read mod state";
        return false;
    }
    read_state_stream(runtime, in);
    return true;
}

}  // namespace Pellory
