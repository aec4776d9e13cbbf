#include "mods/mod_state.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "mods/mod_selection.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"

namespace Pellory {

namespace fs = std::filesystem;

// Largest state file kept aside: as large as any file the mod runtime reads.
constexpr uint64_t kStateKeptLimit = 0x10000000;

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

namespace {

// Copies the state file to the first free "<path>.damaged", "<path>.damaged.1", ...: nothing
// that is there is replaced, and the copy is on the disk before the file is written over.
// The copy's path; empty when none could be made.
std::string keep_damaged_aside(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(path.c_str(), kStateKeptLimit, &bytes)) {
        platform_diag(nullptr, "mods: could not keep the damaged %s aside: %s\n", path.c_str(),
                      std::error_code(errno, std::generic_category()).message().c_str());
        return std::string();
    }
    for (int n = 0; n < 100; n++) {
        std::string kept = path;
        kept += ".damaged";
        if (n > 0) kept.append(".").append(std::to_string(n));
        FILE* file = platform_create_exclusive(kept.c_str());
        if (!file) {
            if (errno == EEXIST) continue;
            break;
        }
        const bool written =
            (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) &&
            platform_file_sync(file);
        if (std::fclose(file) == 0 && written) {
            platform_diag(nullptr, "mods: kept the damaged %s as %s\n", path.c_str(), kept.c_str());
            return kept;
        }
        platform_remove_file(kept.c_str());
        break;
    }
    platform_diag(nullptr, "mods: could not keep the damaged %s aside; it is written over\n", path.c_str());
    return std::string();
}

}  // namespace

bool save_state(Runtime& runtime, std::string& error) {
    const std::string text = state_file_text(runtime);
    const std::string root = runtime.root.string();
    platform_mkdir_recursive(root.c_str());  // a failure shows when the file cannot be opened
    const std::string final_path = (runtime.root / "state.toml").string();
    // Kept once: after this the file holds what this run wrote.
    if (runtime.state_damaged) {
        runtime.state_damaged = false;
        const std::string kept = keep_damaged_aside(final_path);
        runtime.state_damage.kept_as = fs::path(kept).filename().string();
        runtime.state_damage.keeping_failed = kept.empty();
    }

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
    std::string unknown;  // the key of the last line, when this build does not know it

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

    // Whether the section has the key: the ones the writer writes (and "format_version" before
    // the first header); under [feature.values] every key is an option's.
    bool known_key(const std::string& key) const {
        switch (section) {
            case Section::none: return key == "format_version";
            case Section::package: return key == "id" || key == "version";
            case Section::feature: return key == "package_id" || key == "id" || key == "enabled";
            case Section::values: return true;
            case Section::shared: return key == "id" || key == "path";
            case Section::resource:
                return key == "package_id" || key == "feature_id" || key == "id" || key == "path";
        }
        return false;
    }

    // Why the line is skipped as damaged; null when it is taken, or left for a key this build
    // does not know (a later build's, or a slip of a hand): that is no damage, and `unknown` says.
    const char* key_line(const std::string& key, std::string_view raw_value) {
        if (!known_key(key)) {
            unknown = key;
            return nullptr;
        }
        // The head line: its value is a number, which nothing reads.
        if (section == Section::none) return nullptr;
        std::string text;
        bool flag = false;
        // An option may be called "enabled" too: under [feature.values] every value is a string.
        const bool boolean = key == "enabled" && section != Section::values;
        if (boolean && !parse_bool(raw_value, flag)) return "the value is neither true nor false";
        if (!boolean && !parse_string(raw_value, text)) return "the value is no quoted text";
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
        return nullptr;
    }

    // Why the line is skipped as damaged; null when it is not.
    const char* line(std::string_view raw) {
        unknown.clear();
        const std::string line = trim(strip_comment(raw));
        if (line.empty() || header(line)) return nullptr;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return "neither a block's header nor 'key = value'";
        return key_line(trim(std::string_view(line).substr(0, equals)),
                        std::string_view(line).substr(equals + 1));
    }
};

}  // namespace

int read_state_stream(Runtime& runtime, std::istream& in, const std::string& name, int* first_damaged,
                      bool quiet) {
    runtime.selections.clear();
    runtime.shared_resources.clear();
    if (first_damaged) *first_damaged = 0;
    StateReader reader(runtime);
    std::string raw;
    int damaged = 0;
    for (int line_no = 1; std::getline(in, raw); line_no++) {
        const char* why = reader.line(raw);
        // The writer ends every line with a line feed: a file that ends inside one was cut short.
        const bool cut = in.eof();
        // A file read again for a change of its own says nothing: it was said when first read.
        if (!quiet && why) {
            platform_diag(nullptr, "mods: %s:%d: skipped a damaged line (%s%s)\n", name.c_str(), line_no, why,
                          cut ? "; the file ends inside it" : "");
        } else if (!quiet && cut) {
            platform_diag(nullptr,
                          "mods: %s:%d: the file ends inside this line; it may have been cut short\n",
                          name.c_str(), line_no);
        } else if (!quiet && !reader.unknown.empty()) {
            platform_diag(nullptr, "mods: %s:%d: ignored the key '%s', which this build does not know\n",
                          name.c_str(), line_no, reader.unknown.c_str());
        }
        if (why || cut) {
            damaged++;
            if (first_damaged && *first_damaged == 0) *first_damaged = line_no;
        }
    }
    return damaged;
}

bool read_state(Runtime& runtime, std::string& error, bool quiet) {
    runtime.selections.clear();
    runtime.shared_resources.clear();
    if (!quiet) runtime.state_damage = StateDamage{};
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
    int first = 0;
    const int damaged = read_state_stream(runtime, in, path.string(), &first, quiet);
    runtime.state_damaged = damaged > 0;
    if (!quiet) {
        runtime.state_damage.lines = damaged;
        runtime.state_damage.first_line = first;
    }
    return true;
}

bool forget_package_choices(Runtime& runtime, const std::string& package_id, std::string& error) {
    runtime.selections.erase(package_id);
    runtime.kept_selections.erase(package_id);
    Runtime saved;
    saved.root = runtime.root;
    saved.catalog = runtime.catalog;
    if (!read_state(saved, error, true)) return false;
    if (saved.selections.erase(package_id) == 0) return true;
    // A damaged file not kept aside yet is kept before it is written over, once.
    saved.state_damaged = runtime.state_damaged;
    saved.state_damage = runtime.state_damage;
    const bool written = save_state(saved, error);
    runtime.state_damaged = saved.state_damaged;
    runtime.state_damage = saved.state_damage;
    return written;
}

std::string state_notice(const Runtime& runtime) {
    const StateDamage& d = runtime.state_damage;
    if (d.lines <= 0) return std::string();
    std::string text = "Some of your saved mod choices could not be read: state.toml has ";
    text += d.lines == 1 ? "a damaged line (line " + std::to_string(d.first_line) + ")"
                         : std::to_string(d.lines) + " damaged lines (the first is line " +
                               std::to_string(d.first_line) + ")";
    text += ", and what they held shows its default here. ";
    if (!d.kept_as.empty()) return text + "The damaged file is kept as " + d.kept_as + ".";
    if (d.keeping_failed) return text + "The damaged file could not be kept aside.";
    return text + "PLAY keeps a copy of the damaged file beside it.";
}

}  // namespace Pellory
