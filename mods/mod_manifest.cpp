/*
 * Turns a manifest's text into a Package and refuses it at the first thing it cannot accept.
 * read_manifest walks the lines once: a header selects a section and usually appends an empty
 * record, and the keys after it go to that section's setter, which parses each value into the
 * newest record. Plugin tables differ, gathering in a pending record that joins its feature when
 * the table closes. After the last line check_package compares the records with each other and
 * fills in defaults, so the Package is complete only once read_manifest has returned true.
 */
#include "mods/mod_manifest.h"

#include <fstream>
#include <set>
#include <utility>

namespace Pellory {

namespace {

// Tells which setter receives the next key. `package` is the starting section and has no header of
// its own, so package keys must come before the first header; there is no way back to it.
enum class Section { package, target, feature, option, option_choice, plugin, resource, variant, patch };

struct HeaderName {
    const char* name;
    Section section;
};

// Resource and external_rom tables fill the same list with the same keys, and nothing records
// which header was used.
const HeaderName kHeaders[] = {
    {"target", Section::target},         {"feature", Section::feature},
    {"option", Section::option},         {"option.choice", Section::option_choice},
    {"plugin", Section::plugin},         {"resource", Section::resource},
    {"external_rom", Section::resource}, {"variant", Section::variant},
    {"patch", Section::patch},
};

// Pairs a key with a pointer to the string member it fills, so one lookup serves every record type
// that has such a table.
template <class Record>
struct StringKey {
    const char* key;
    std::string Record::*field;
};

// Returns a null member pointer for a key not in the table. Callers test for that and go on to
// their keys that are not plain strings.
template <class Record, size_t N>
std::string Record::*find_string_key(const StringKey<Record> (&keys)[N], std::string_view key) {
    for (const StringKey<Record>& k : keys) {
        if (key == k.key) return k.field;
    }
    return nullptr;
}

// The field changes only when the value parses, so a failed attempt leaves the earlier content in
// place.
bool read_string_into(std::string& field, std::string_view value) {
    std::string text;
    if (!parse_string(value, text)) return false;
    field = std::move(text);
    return true;
}

bool read_bool_into(bool& field, std::string_view value) {
    return parse_bool(value, field);
}

// The version text becomes a folder that the installer creates and, when it replaces a
// version, removes; it must stay one name inside the package folder. Empty is left to the
// required-field check.
bool safe_folder_name(std::string_view text) {
    if (text == "." || text == "..") return false;
    for (char c : text) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, compare below 0x20 and be refused as a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// "ADDRESS=VALUE" split at its first '='; both sides are unsigned 32-bit numbers.
bool parse_address_pair(std::string_view text, uint32_t address_limit, uint32_t value_limit,
                        uint32_t& address, uint32_t& value) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    uint32_t a = 0;
    uint32_t v = 0;
    if (!parse_hex_u32(text.substr(0, equals), a) || !parse_hex_u32(text.substr(equals + 1), v)) return false;
    // The limits are exclusive: with an address limit of 0x20000, 0x1FFFF passes and 0x20000 does
    // not. The outputs are written only after both sides have passed.
    if (a >= address_limit || v >= value_limit) return false;
    address = a;
    value = v;
    return true;
}

// Like the other setters, returns false both for an unknown key and for a bad value, and
// read_manifest reports the two with the same message. Setters do not notice a repeated key; the
// later value replaces the earlier one.
bool set_package_key(Package& p, const std::string& key, const std::string& value) {
    static const StringKey<Package> kStrings[] = {
        {"id", &Package::id},           {"name", &Package::name},
        {"author", &Package::author},   {"description", &Package::description},
        {"license", &Package::license},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(p.*field, value);
    std::string text;
    if (key == "format_version") {
        int64_t number = 0;
        if (!parse_int(value, number) || number != 1) return false;
        p.format_version = 1;
        return true;
    }
    if (key == "version") {
        if (!parse_string(value, text) || !safe_folder_name(text)) return false;
        p.version = std::move(text);
        return true;
    }
    // These two keys are checked but not stored. The resolver has one accepted value, while
    // save_compatibility may be any string that parses.
    if (key == "resolver") return parse_string(value, text) && text == "declarative";
    if (key == "save_compatibility") return parse_string(value, text);
    return false;
}

// Only the string syntax is checked here. The form of the hash and the presence of both keys are
// left to check_package, since keys may come in any order within a table.
bool set_target_key(PackageTarget& t, const std::string& key, const std::string& value) {
    static const StringKey<PackageTarget> kStrings[] = {
        {"game_id", &PackageTarget::game_id},
        {"rom_sha256", &PackageTarget::rom_sha256},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(t.*field, value);
    return false;
}

bool set_feature_key(Feature& f, const std::string& key, const std::string& value) {
    static const StringKey<Feature> kStrings[] = {
        {"id", &Feature::id},
        {"name", &Feature::name},
        {"description", &Feature::description},
        {"group", &Feature::group},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(f.*field, value);
    if (key == "default_enabled") return read_bool_into(f.default_enabled, value);
    if (key == "presentation_only") return read_bool_into(f.presentation_only, value);
    return false;
}

bool set_option_key(Option& o, const std::string& key, const std::string& value) {
    static const StringKey<Option> kStrings[] = {
        {"feature", &Option::feature},         {"id", &Option::id},       {"label", &Option::label},
        {"description", &Option::description}, {"group", &Option::group},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(o.*field, value);
    if (key == "type") {
        std::string text;
        if (!parse_string(value, text)) return false;
        if (text == "boolean") {
            o.type = OptionType::boolean;
        } else if (text == "choice") {
            o.type = OptionType::choice;
        } else if (text == "integer") {
            o.type = OptionType::integer;
        } else {
            return false;
        }
        return true;
    }
    // The default may be written as a string, a boolean or an integer, and is kept as text in each
    // case: a bare true becomes "true" and a bare 5 becomes "5". It is not compared with the
    // option's type here, because type, limits and choices may follow later.
    if (key == "default") {
        bool flag = false;
        int64_t number = 0;
        if (read_string_into(o.default_value, value)) return true;
        if (parse_bool(value, flag)) {
            o.default_value = flag ? "true" : "false";
            return true;
        }
        if (parse_int(value, number)) {
            o.default_value = std::to_string(number);
            return true;
        }
        return false;
    }
    if (key == "min") return parse_int(value, o.min);
    if (key == "max") return parse_int(value, o.max);
    if (key == "step") return parse_int(value, o.step);
    return false;
}

bool set_choice_key(OptionChoice& c, const std::string& key, const std::string& value) {
    static const StringKey<OptionChoice> kStrings[] = {
        {"value", &OptionChoice::value},
        {"label", &OptionChoice::label},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(c.*field, value);
    return false;
}

// Holds a plugin table while its keys are read. The plugin ends up as a bare id in its feature's
// list, and that feature is unknown until the `feature` key has been seen.
struct PendingPlugin {
    std::string feature;
    std::string id;
};

bool set_plugin_key(PendingPlugin& p, const std::string& key, const std::string& value) {
    static const StringKey<PendingPlugin> kStrings[] = {
        {"feature", &PendingPlugin::feature},
        {"id", &PendingPlugin::id},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(p.*field, value);
    return false;
}

bool set_resource_key(Resource& r, const std::string& key, const std::string& value) {
    static const StringKey<Resource> kStrings[] = {
        {"feature", &Resource::feature},
        {"id", &Resource::id},
        {"label", &Resource::label},
        {"description", &Resource::description},
        {"format", &Resource::format},
        {"identity", &Resource::identity},
        {"normalized_sha1", &Resource::normalized_sha1},
        {"normalized_sha256", &Resource::normalized_sha256},
        {"sha256", &Resource::sha256},
        {"shared_key", &Resource::shared_key},
        {"file_patterns", &Resource::file_patterns},
        {"file_description", &Resource::file_description},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(r.*field, value);
    if (key == "size") {
        int64_t number = 0;
        // A size that is given must be positive; zero is refused rather than taken to mean that no
        // size is set.
        if (!parse_int(value, number) || number <= 0) return false;
        r.size = number;
        return true;
    }
    if (key == "required") return read_bool_into(r.required, value);
    return false;
}

bool set_variant_key(PackageVariant& v, const std::string& key, const std::string& value) {
    static const StringKey<PackageVariant> kStrings[] = {
        {"feature", &PackageVariant::feature},
        {"id", &PackageVariant::id},
        {"display_name", &PackageVariant::display_name},
        {"module", &PackageVariant::module},
        {"save_namespace", &PackageVariant::save_namespace},
        {"selector_group", &PackageVariant::selector_group},
        {"source_rom", &PackageVariant::source_rom},
        {"patch", &PackageVariant::patch},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(v.*field, value);
    if (key == "selector_order") return parse_int(value, v.selector_order);
    std::string text;
    if (key == "selector_wram") {
        uint32_t address = 0;
        uint32_t byte = 0;
        // The address must lie below 0x20000 and the value must fit one byte, so the narrowing
        // cast below loses nothing. The flag is set only once both are known to be good.
        if (!parse_string(value, text) || !parse_address_pair(text, 0x20000, 0x100, address, byte))
            return false;
        v.has_selector_wram = true;
        v.selector_wram_address = address;
        v.selector_wram_value = static_cast<uint8_t>(byte);
        return true;
    }
    if (key == "boot_pokes") {
        // A repeated key replaces the list instead of adding to it.
        v.boot_pokes.clear();
        if (!parse_string(value, text)) return false;
        size_t start = 0;
        // `<=` together with `comma + 1` ends the loop cleanly. For a text of 7 characters with a
        // comma at 3, the pieces are 0-2 and 4-6; the second search finds no comma, uses 7, and
        // start becomes 8. Empty pieces are skipped, so a trailing comma does no harm.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            const std::string piece = trim(std::string_view(text).substr(start, comma - start));
            start = comma + 1;
            if (piece.empty()) continue;
            BootPoke poke;
            uint32_t byte = 0;
            // At most 8 pokes are accepted: a ninth non-empty piece fails the whole manifest
            // instead of being dropped. Addresses are limited to 24 bits and values to one byte.
            if (v.boot_pokes.size() == 8 ||
                !parse_address_pair(piece, 0x1000000, 0x100, poke.address, byte)) {
                return false;
            }
            poke.value = static_cast<uint8_t>(byte);
            v.boot_pokes.push_back(poke);
        }
        return true;
    }
    if (key == "boot_entry") {
        uint32_t entry = 0;
        // The raw value goes straight to the number parser, without the parse_string step that
        // selector_wram and boot_pokes take. The entry must fit in 24 bits.
        if (!parse_hex_u32(value, entry) || entry >= 0x1000000) return false;
        v.boot_entry = entry;
        return true;
    }
    return false;
}

bool set_patch_key(PackagePatch& p, const std::string& key, const std::string& value) {
    static const StringKey<PackagePatch> kStrings[] = {
        {"feature", &PackagePatch::feature},
        {"id", &PackagePatch::id},
        {"file", &PackagePatch::file},
        {"target_sha256", &PackagePatch::target_sha256},
    };
    if (auto field = find_string_key(kStrings, key)) return read_string_into(p.*field, value);
    return false;
}

// The path may contain subfolders, as in "patches/a.ips", but must not start with a slash or
// backslash. The ".." test looks for the two characters anywhere, so a name like "a..b.ips" is
// refused too.
bool safe_patch_file(std::string_view file) {
    return !file.empty() && file.find("..") == std::string_view::npos && file.front() != '/' &&
           file.front() != '\\' && file.find(':') == std::string_view::npos;
}

// A plugin table takes effect when the next header or the end of the file closes it.
bool flush_plugin(Package& package, PendingPlugin& pending) {
    // A plugin table without keys, or with both values empty, is skipped without an error.
    if (pending.feature.empty() && pending.id.empty()) return true;
    // The feature is looked up at the moment the table closes, so its own table must stand earlier
    // in the manifest. Options, resources, variants and patches have no such order, because
    // check_package looks up their features after the last line.
    Feature* feature = find_feature(package, pending.feature);
    if (feature == nullptr || !valid_id(pending.id)) return false;
    feature->plugins.push_back(pending.id);
    pending = PendingPlugin{};
    return true;
}

// Always returns false, so a caller can set the message and leave in one statement. A null `error`
// drops the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Runs once every record is present, since the checks look across tables. It also writes to the
// package: empty picker texts, display names and save namespaces get their defaults here.
bool check_package(Package& p, std::string* error) {
    if (p.format_version != 1 || !valid_id(p.id) || p.version.empty() || p.name.empty() ||
        p.targets.empty() || p.features.empty()) {
        return fail(error, "manifest is missing required package fields");
    }
    for (const PackageTarget& target : p.targets) {
        if (target.game_id.empty() || !is_lower_hex(target.rom_sha256, 64)) {
            return fail(error, "manifest has an invalid target");
        }
    }
    std::set<std::string> feature_ids;
    for (const Feature& feature : p.features) {
        // The insert both records the id and tests it: `second` is false when the id was already
        // in the set. Feature ids are unique across the package.
        if (!valid_id(feature.id) || feature.name.empty() || !feature_ids.insert(feature.id).second) {
            return fail(error, "manifest has an invalid or duplicate feature");
        }
    }
    // Options, resources and patches are unique per feature, not per package: two features may
    // each have an option "color", but one feature may not have it twice.
    std::set<std::pair<std::string, std::string>> option_ids;
    for (const Option& option : p.options) {
        if (!find_feature(p, option.feature) || !valid_id(option.id) || option.label.empty() ||
            !option_ids.emplace(option.feature, option.id).second) {
            return fail(error, "manifest has an invalid option");
        }
        // The default can be judged only now, with the option's type, limits and choices all read.
        if (!validate_option_value(option, option.default_value, error)) return false;
        if (option.type == OptionType::choice) {
            // A choice option needs at least one choice, and one choice with an empty value or
            // label rejects the whole manifest.
            bool ok = !option.choices.empty();
            for (const OptionChoice& choice : option.choices)
                ok = ok && !choice.value.empty() && !choice.label.empty();
            if (!ok) return fail(error, "choice option has no valid choices");
        }
    }
    std::set<std::pair<std::string, std::string>> resource_ids;
    for (Resource& resource : p.resources) {
        // The shared key and the hashes are optional: an empty one passes, but one that is given
        // must have the right form.
        if ((!resource.shared_key.empty() && !valid_id(resource.shared_key)) ||
            (!resource.normalized_sha256.empty() && !is_lower_hex(resource.normalized_sha256, 64))) {
            return fail(error, "manifest has an invalid shared resource key or sha256");
        }
        if (!find_feature(p, resource.feature) || !valid_id(resource.id) || resource.label.empty() ||
            !resource_ids.emplace(resource.feature, resource.id).second) {
            return fail(error, "manifest has an invalid resource");
        }
        if (!resource.normalized_sha1.empty() && !is_lower_hex(resource.normalized_sha1, 40)) {
            return fail(error, "manifest has an invalid resource sha1");
        }
        if (!resource.sha256.empty() && !is_lower_hex(resource.sha256, 64)) {
            return fail(error, "manifest has an invalid resource sha256");
        }
        // Picker defaults.
        if (resource.format == "n64") {
            if (resource.file_patterns.empty()) resource.file_patterns = "*.z64,*.v64,*.n64";
            if (resource.file_description.empty()) resource.file_description = "Nintendo 64 ROM";
        }
        // A directory resource without patterns keeps them empty, as the file defaults are not
        // applied to it.
        if (!resource_is_directory(resource)) {
            if (resource.file_patterns.empty()) resource.file_patterns = "*";
            if (resource.file_description.empty()) resource.file_description = "Owner resource";
        }
    }
    std::set<std::pair<std::string, std::string>> patch_ids;
    for (const PackagePatch& patch : p.patches) {
        if (!find_feature(p, patch.feature) || !valid_id(patch.id) || !safe_patch_file(patch.file) ||
            !patch_ids.emplace(patch.feature, patch.id).second) {
            return fail(error, "manifest has an invalid patch");
        }
        if (!patch.target_sha256.empty() && !is_lower_hex(patch.target_sha256, 64)) {
            return fail(error, "manifest has an invalid patch target_sha256");
        }
    }
    // Unlike options and patches, variants are keyed by id alone, so two features of one package
    // cannot declare the same variant id.
    std::set<std::string> variant_ids;
    for (PackageVariant& variant : p.variants) {
        if (!find_feature(p, variant.feature) || !valid_id(variant.id) || variant.module.empty() ||
            !variant_ids.insert(variant.id).second) {
            return fail(error, "manifest has an invalid or duplicate variant");
        }
        // Done before the namespace check, so an omitted namespace becomes the id, which has
        // already passed valid_id.
        if (variant.display_name.empty()) variant.display_name = variant.id;
        if (variant.save_namespace.empty()) variant.save_namespace = variant.id;
        // The namespace names a save folder.
        if (!valid_id(variant.save_namespace))
            return fail(error, "manifest has an invalid or duplicate variant");
        // The lookup uses the variant's own feature, so a resource with the same id under another
        // feature does not count. An empty source_rom needs no resource.
        if (!variant.source_rom.empty() && !find_resource(p, variant.feature, variant.source_rom)) {
            return fail(error, "variant '" + variant.id +
                                   "' names a source_rom that is not an external_rom of its feature");
        }
        // Starts true when the variant names no patch. Otherwise a patch must match both feature
        // and id; one with the right id under another feature is not enough.
        bool patch_found = variant.patch.empty();
        for (const PackagePatch& patch : p.patches) {
            patch_found = patch_found || (patch.feature == variant.feature && patch.id == variant.patch);
        }
        if (!patch_found) {
            return fail(error,
                        "variant '" + variant.id + "' names a patch that is not declared by its feature");
        }
    }
    return true;
}

}  // namespace

// Records are appended to `package` without clearing it first, so the caller should pass a fresh
// one. On failure it keeps whatever was read up to that point.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return fail(error, "cannot open manifest: " + path.string());

    Section section = Section::package;
    PendingPlugin pending;
    TomlLineReader reader(in);
    TomlLine line;
    while (reader.next(line)) {
        if (line.kind == TomlLine::Kind::Header) {
            // The open plugin table has to be stored before the section changes. With two plugin
            // tables in a row, this also empties the pending record, so the second does not
            // inherit the first one's keys.
            if (section == Section::plugin && !flush_plugin(package, pending)) {
                return fail(error, "plugin has an invalid feature or id");
            }
            const HeaderName* header = nullptr;
            for (const HeaderName& h : kHeaders) {
                if (line.name == h.name) header = &h;
            }
            if (header == nullptr) return fail(error, "unsupported manifest section [[" + line.name + "]]");
            // Guards the options.back() call below, which needs an element. A choice belongs to
            // the newest option, even if tables of other kinds stand between them.
            if (header->section == Section::option_choice && package.options.empty()) {
                return fail(error, "option.choice appears before option");
            }
            section = header->section;
            switch (section) {
                case Section::target: package.targets.emplace_back(); break;
                case Section::feature: package.features.emplace_back(); break;
                case Section::option: package.options.emplace_back(); break;
                case Section::option_choice: package.options.back().choices.emplace_back(); break;
                case Section::resource: package.resources.emplace_back(); break;
                case Section::variant: package.variants.emplace_back(); break;
                case Section::patch: package.patches.emplace_back(); break;
                // No header leads to `package`, and a plugin table has its record in `pending`, so
                // neither appends anything.
                case Section::package:
                case Section::plugin: break;
            }
            continue;
        }
        if (line.kind == TomlLine::Kind::NoEquals) {
            return fail(error, "invalid manifest line " + std::to_string(line.number));
        }
        bool ok = false;
        // Each back() here has an element to return, because the header that selected the section
        // appended one first. Keys ahead of any header go to the package itself.
        switch (section) {
            case Section::package: ok = set_package_key(package, line.key, line.value); break;
            case Section::target: ok = set_target_key(package.targets.back(), line.key, line.value); break;
            case Section::feature: ok = set_feature_key(package.features.back(), line.key, line.value); break;
            case Section::option: ok = set_option_key(package.options.back(), line.key, line.value); break;
            case Section::option_choice:
                ok = set_choice_key(package.options.back().choices.back(), line.key, line.value);
                break;
            case Section::plugin: ok = set_plugin_key(pending, line.key, line.value); break;
            case Section::resource:
                ok = set_resource_key(package.resources.back(), line.key, line.value);
                break;
            case Section::variant: ok = set_variant_key(package.variants.back(), line.key, line.value); break;
            case Section::patch: ok = set_patch_key(package.patches.back(), line.key, line.value); break;
        }
        if (!ok) {
            return fail(error, "invalid or unsupported manifest field '" + line.key + "' on line " +
                                   std::to_string(line.number));
        }
    }
    // The last table has no following header to close it, so a plugin table that ends the file is
    // stored here, before check_package runs.
    if (section == Section::plugin && !flush_plugin(package, pending)) {
        return fail(error, "plugin has an invalid feature or id");
    }
    return check_package(package, error);
}

}  // namespace Pellory
