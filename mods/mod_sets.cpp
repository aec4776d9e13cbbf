// The mod set as netplay peers exchange it: the local text, the comparison with a peer's text,
// adoption of the host's, the cosmetic allowlist and the listings the lobby shows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "platform/platform_diag.h"

namespace {

using namespace Pellory;

// Stands for an empty set, so that the text is never empty. each_line skips it, so a host that
// sends it asks for no feature.
constexpr const char kNoSet[] = "(none)\n";
constexpr size_t kLocalSetLimit = 4096;

// Returns the full length whatever was written, so a caller can tell a cut text by a result of
// capacity or more: the 7 bytes of kNoSet put into a buffer of 4 leave three characters and return
// 7. A null buffer only asks for the length.
uint32_t write_text(char* buffer, unsigned capacity, const std::string& text) {
    if (buffer && capacity) std::snprintf(buffer, capacity, "%s", text.c_str());
    return static_cast<uint32_t>(text.size());
}

// The packages that have a selection entry, by id, each at its selected version. The ids are
// taken first: reading a feature's state may add entries below them.
std::vector<const Package*> visited_packages(const Runtime& runtime) {
    std::vector<const Package*> packages;
    for (const auto& entry : runtime.selections) {
        if (const Package* package = selected_package(runtime, entry.first)) packages.push_back(package);
    }
    return packages;
}

// The claim and the allowlist must both agree. The claim is tested first, so a refused one is
// reported even for a package that is not on the allowlist.
bool exempt(Runtime& runtime, const Package& package, const Feature& feature) {
    return claim_admissible(runtime, package, feature) && cosmetic_allowed(runtime, package);
}

// Enabled, not exempt, not of the built-in package. Every feature is read, so the built-in
// one's state still reaches the coverage capture.
bool listed(Runtime& runtime, const Package& package, const Feature& feature) {
    const bool enabled = feature_enabled(runtime, package, feature);
    return !package.builtin && enabled && !exempt(runtime, package, feature);
}

std::string local_set(Runtime& runtime) {
    if (!runtime.initialized) return kNoSet;
    std::string text;
    for (const Package* package : visited_packages(runtime)) {
        for (const Feature& feature : package->features) {
            if (!listed(runtime, *package, feature)) continue;
            const FeatureSelection& selection = feature_selection(runtime, *package, feature.id);
            std::vector<std::pair<std::string, std::string>> options;
            for (const Option& option : package->options) {
                if (option.feature != feature.id) continue;
                const auto value = selection.values.find(option.id);
                // The default is written out when nothing was set, so a peer whose manifest has
                // another default gets a different text.
                options.emplace_back(option.id,
                                     value == selection.values.end() ? option.default_value : value->second);
            }
            // Sorting by option id takes the manifest's order out of the text. Being stable, it
            // leaves options with the same id in the order they had.
            std::stable_sort(options.begin(), options.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // The version the features come from, which is the chosen one unless that is no
            // longer installed.
            text += package->id + "@" + package->version + "/" + feature.id;
            for (const auto& [id, value] : options) text += " " + id + "=" + value;
            text += "\n";
        }
    }
    return text.empty() ? std::string(kNoSet) : text;
}

// The views point into the text given to each_line and are valid only while it lives; visitors
// copy what they need to keep.
struct SetLine {
    std::string_view id;
    std::string_view version;
    std::string_view feature;
    std::vector<std::string_view> words;  // the option part split at white space
};

bool white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every line that names a package, feature by feature; `visit` returns a code, and the first one
// that is not -1 ends the walk and is returned (-1 when all lines passed).
template <typename Visit>
int each_line(std::string_view text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        const size_t at = line.find('@');
        // Blank lines, the line for an empty set, and lines without an @ or a slash after it are
        // passed over; the visitor never sees them.
        if (line.empty() || line == "(none)" || at == std::string_view::npos) continue;
        const size_t slash = line.find('/', at + 1);
        if (slash == std::string_view::npos) continue;
        SetLine parsed;
        parsed.id = line.substr(0, at);
        parsed.version = line.substr(at + 1, slash - at - 1);
        const std::string_view rest = line.substr(slash + 1);
        const size_t space = rest.find(' ');
        parsed.feature = rest.substr(0, space);
        if (space != std::string_view::npos) {
            const std::string_view options = rest.substr(space + 1);
            size_t i = 0;
            while (i < options.size()) {
                while (i < options.size() && white(options[i])) i++;
                size_t j = i;
                while (j < options.size() && !white(options[j])) j++;
                if (j > i) parsed.words.push_back(options.substr(i, j - i));
                i = j;
            }
        }
        const int code = visit(parsed);
        if (code >= 0) return code;
    }
    return -1;
}

// Exact match, with no fallback to the newest version as in selected_package, since the set text
// names one particular version.
const Package* installed(const Runtime& runtime, std::string_view id, std::string_view version) {
    const auto versions = runtime.catalog.find(std::string(id));
    if (versions == runtime.catalog.end()) return nullptr;
    const auto it = versions->second.find(std::string(version));
    return it == versions->second.end() ? nullptr : &it->second;
}

// Codes: 0 equal, 1 package not installed, 2 installed in other versions only, 3 no text or some
// other difference, 4 local text too long. message gives the reason and is empty for 0.
int check_set(Runtime& runtime, const char* peer, std::string& message) {
    message.clear();
    if (!peer) {
        message = "no set supplied";
        return 3;
    }
    const std::string local = local_set(runtime);
    if (local.size() >= kLocalSetLimit) {
        message = "local mod set too large to compare";
        return 4;
    }
    // Equal texts need no parsing. Otherwise the walk looks for the first thing in the peer's set
    // that cannot be met here, and its code is the result.
    if (local == peer) return 0;
    const int code = each_line(peer, [&](const SetLine& line) {
        const std::string id(line.id);
        const auto versions = runtime.catalog.find(id);
        if (versions == runtime.catalog.end() || versions->second.empty()) {
            message = "missing mod: " + id;
            return 1;
        }
        const Package* package = installed(runtime, line.id, line.version);
        if (!package) {
            message = id + " needs version " + std::string(line.version);
            return 2;
        }
        if (!find_feature(*package, line.feature)) {
            message = id + " has no feature " + std::string(line.feature);
            return 3;
        }
        for (const std::string_view word : line.words) {
            const size_t eq = word.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
            const Option* option = find_option(*package, line.feature, key);
            if (!option) {
                message = id + " has no option " + std::string(key);
                return 3;
            }
            if (!validate_option_value(*option, value, nullptr)) {
                message = std::string(key) + "=" + std::string(value) + " not available here";
                return 3;
            }
        }
        return -1;
    });
    if (code >= 0) return code;
    // Each parsed line could be met here, yet the texts differ, for example because a feature is
    // on here and off at the peer. Adoption goes on from this code.
    message = "your selection differs; match the host's";
    return 3;
}

// Fits with its zero byte into a field of `width` bytes.
bool fits(const std::string& text, size_t width) {
    return text.size() < width;
}

template <size_t N>
void put(char (&field)[N], const std::string& text) {
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A zeroed row for the package, or false when its id or version does not fit.
bool package_row(const Package& package, SnesModPackageRow& row) {
    std::memset(&row, 0, sizeof row);
    if (!fits(package.id, sizeof row.id) || !fits(package.version, sizeof row.version)) return false;
    put(row.id, package.id);
    put(row.version, package.version);
    const std::string& name = package.name.empty() ? package.id : package.name;
    // A name that is too long leaves the field empty from the memset; it is not cut and does not
    // cost the package its row.
    if (fits(name, sizeof row.name)) put(row.name, name);
    return true;
}

bool rows_wanted(const SnesModPackageRow* rows, int count) {
    return rows && count > 0 && state().initialized;
}

}  // namespace

uint32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity) {
    return write_text(buffer, capacity, local_set(state()));
}

int snes_mod_runtime_check_set_c(const char* peer_set, char* error, uint32_t capacity) {
    std::string message;
    const int code = check_set(state(), peer_set, message);
    write_text(error, capacity, message);
    return code;
}

int snes_mod_runtime_adopt_set_c(const char* host_set, char* error, uint32_t capacity) {
    Runtime& runtime = state();
    std::string message;
    const int code = check_set(runtime, host_set, message);
    // The comparison's message as a 96-byte buffer would hold it.
    if (message.size() > 95) message.resize(95);
    // Only code 3 with a text goes on to change anything. For 0 there is nothing to adopt, and a
    // missing package, another version or an oversized local text cannot be settled by switching
    // features.
    if (code != 3 || !host_set) {
        write_text(error, capacity, message);
        return code;
    }
    // First everything that counts towards the set is switched off, so features the host does not
    // list end up off. Exempt features stay as they are, since the set text leaves them out. The
    // list is taken before the loop, so selection entries added meanwhile do not disturb it.
    for (const Package* package : visited_packages(runtime)) {
        if (package->builtin) continue;
        for (const Feature& feature : package->features) {
            if (!exempt(runtime, *package, feature))
                provider_feature_enable(nullptr, package->id.c_str(), feature.id.c_str(), 0);
        }
    }
    const int failed = each_line(host_set, [&](const SetLine& line) {
        const std::string id(line.id), feature(line.feature);
        // The version is selected before the feature is enabled, because the enable call is given
        // ids and no version.
        if (const Package* package = installed(runtime, line.id, line.version))
            package_selection(runtime, *package).version = package->version;
        if (!provider_feature_enable(nullptr, id.c_str(), feature.c_str(), 1)) {
            message = "could not enable " + id + "/" + feature;
            return 3;
        }
        for (const std::string_view word : line.words) {
            const size_t eq = word.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key(word.substr(0, eq)), value(word.substr(eq + 1));
            if (!provider_feature_set_option(nullptr, id.c_str(), feature.c_str(), key.c_str(),
                                             value.c_str())) {
                message = "could not set " + std::string(word);
                return 3;
            }
        }
        return -1;
    });
    if (failed >= 0) {
        write_text(error, capacity, message);
        return failed;
    }
    // Without an initialised runtime there is no mods root to hold a state file.
    if (!runtime.initialized || !save_state(runtime, runtime.last_error)) {
        write_text(error, capacity,
                   runtime.last_error.empty() ? "could not save the adopted settings" : runtime.last_error);
        return 3;
    }
    write_text(error, capacity, "");
    return 0;
}

void snes_mod_runtime_set_cosmetic_allow_c(const char* text) {
    Runtime& runtime = state();
    const std::string wanted = text ? text : "";
    // An unchanged list returns early, so repeated calls do not repeat the diagnostic. Null counts
    // as an empty list.
    if (wanted == runtime.cosmetic_allow) return;
    runtime.cosmetic_allow = wanted;
    platform_diag(nullptr, "mods: cosmetic allowlist = %s\n",
                  wanted.empty() ? "(nothing exempt)" : wanted.c_str());
}

uint32_t snes_mod_runtime_get_cosmetic_allow_c(char* buf, unsigned cap) {
    return write_text(buf, cap, state().cosmetic_allow);
}

int snes_mod_runtime_plan_rows_c(SnesModPackageRow* rows, int count) {
    if (!rows_wanted(rows, count)) return 0;
    Runtime& runtime = state();
    int filled = 0;
    for (const Package* package : visited_packages(runtime)) {
        if (filled >= count) break;
        std::string features;
        for (const Feature& feature : package->features) {
            if (!listed(runtime, *package, feature)) continue;
            features += (features.empty() ? "" : ",") + feature.id;
        }
        // A package with no listed feature, or with an id or version too long for its field, takes
        // no row. filled stays put, so the next package reuses the same slot.
        if (features.empty() || !package_row(*package, rows[filled])) continue;
        put(rows[filled].features, features);
        filled++;
    }
    return filled;
}

int snes_mod_runtime_installed_rows_c(SnesModPackageRow* rows, int count) {
    if (!rows_wanted(rows, count)) return 0;
    int filled = 0;
    for (const auto& [id, versions] : state().catalog) {
        for (const auto& [version, package] : versions) {
            // Each installed version gets its own row, selected or not, so a package with two
            // versions takes two of the count.
            if (filled >= count) return filled;
            if (!package.builtin && package_row(package, rows[filled])) filled++;
        }
    }
    return filled;
}

uint32_t snes_mod_runtime_exempted_packages_c(char* buf, unsigned cap) {
    Runtime& runtime = state();
    std::string text;
    if (runtime.initialized) {
        for (const Package* package : visited_packages(runtime)) {
            for (const Feature& feature : package->features) {
                if (!feature_enabled(runtime, *package, feature)) continue;
                // The built-in package needs no claim or allowlist entry: being on is enough to
                // appear here, while listed keeps it out of the set text.
                if (!package->builtin && !exempt(runtime, *package, feature)) continue;
                std::string digest;
                // A digest that cannot be had leaves the part after # empty; the package still
                // gets its line.
                if (!package_digest(runtime, package->id, package->version, digest)) digest.clear();
                text += package->id + "@" + package->version + "#" + digest + "\n";
                // One line per package: the first feature that qualifies settles it.
                break;
            }
        }
    }
    return write_text(buf, cap, text);
}

uint32_t snes_mod_runtime_unapproved_cosmetics_c(char* buf, unsigned cap) {
    Runtime& runtime = state();
    std::string text;
    if (runtime.initialized) {
        for (const Package* package : visited_packages(runtime)) {
            for (const Feature& feature : package->features) {
                if (!feature_enabled(runtime, *package, feature)) continue;
                // What remains is on and has an admissible claim but is not on the allowlist.
                // Outside the built-in package, such a feature is still in local_set and counts in
                // the comparison with a peer.
                if (!claim_admissible(runtime, *package, feature) || cosmetic_allowed(runtime, *package))
                    continue;
                text += package->id + "@" + package->version + "/" + feature.id + "\n";
            }
        }
    }
    return write_text(buf, cap, text);
}

int snes_mod_runtime_have_package_c(const char* id, const char* version, char* name, unsigned cap) {
    write_text(name, cap, "");
    if (!id) return -1;
    const Runtime& runtime = state();
    const auto versions = runtime.catalog.find(id);
    if (versions == runtime.catalog.end() || versions->second.empty()) return -1;
    const Package& first = versions->second.begin()->second;
    write_text(name, cap, first.name.empty() ? first.id : first.name);
    // For a known id the result is 1 when no version is asked for or the asked one is installed,
    // and 0 when only other versions are. An unknown id has already returned -1.
    if (!version || !*version) return 1;
    return versions->second.count(version) ? 1 : 0;
}

int snes_mod_runtime_package_root_c(const char* id, const char* version, char* dst, unsigned cap) {
    if (!dst || !cap) return 0;
    dst[0] = '\0';
    const Runtime& runtime = state();
    if (!id || !runtime.initialized) return 0;
    // A given version must be installed exactly; without one the selected package is used. Neither
    // lookup adds a selection entry.
    const Package* package =
        version && *version ? installed(runtime, id, version) : selected_package(runtime, id);
    if (!package) return 0;
    const std::string folder = package->folder.string();
    if (folder.size() >= cap) return 0;
    std::memcpy(dst, folder.c_str(), folder.size() + 1);
    return 1;
}
