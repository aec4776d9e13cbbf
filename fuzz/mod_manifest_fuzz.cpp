// Package manifests from anywhere (a downloaded mod, a peer's package): a manifest the reader
// accepts keeps every promise the package model makes to the code after it (ids, digests, patch
// files inside the package, save namespaces, boot pokes and work-RAM addresses in range), the
// store scan takes it from its folder, and selection and validation run over it. Every line's
// value goes through the TOML subset's value forms, and a string reads back from its quoted form.
//
// Input: the text of manifest.toml.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mods/mod_manifest.h"
#include "mods/mod_store.h"
#include "mods/mod_toml.h"
#include "mods/mod_validation.h"

using namespace Pellory;

namespace {

bool digest_ok(const std::string& text, size_t digits) {
    return text.empty() || is_lower_hex(text, digits);
}

// What the manifest's checks promise of an accepted package.
void check_package(const Package& p) {
    FUZZ_CHECK(p.format_version == 1 && valid_id(p.id) && !p.version.empty() && !p.name.empty());
    FUZZ_CHECK(!p.targets.empty() && !p.features.empty());
    for (const PackageTarget& t : p.targets) FUZZ_CHECK(!t.game_id.empty() && is_lower_hex(t.rom_sha256, 64));
    for (const Feature& f : p.features) {
        FUZZ_CHECK(valid_id(f.id) && !f.name.empty() && find_feature(p, f.id) == &f);
        for (const std::string& plugin : f.plugins) FUZZ_CHECK(valid_id(plugin));
    }
    for (const Option& o : p.options) {
        FUZZ_CHECK(find_feature(p, o.feature) && valid_id(o.id) && !o.label.empty());
        FUZZ_CHECK(validate_option_value(o, o.default_value, nullptr));
    }
    for (const Resource& r : p.resources) {
        FUZZ_CHECK(find_feature(p, r.feature) && valid_id(r.id) && !r.label.empty() && r.size >= 0);
        FUZZ_CHECK(r.shared_key.empty() || valid_id(r.shared_key));
        FUZZ_CHECK(digest_ok(r.normalized_sha256, 64) && digest_ok(r.sha256, 64) &&
                   digest_ok(r.normalized_sha1, 40));
        FUZZ_CHECK(resource_is_directory(r) || (!r.file_patterns.empty() && !r.file_description.empty()));
    }
    for (const PackagePatch& patch : p.patches) {
        const std::string& f = patch.file;
        FUZZ_CHECK(find_feature(p, patch.feature) && valid_id(patch.id) && !f.empty());
        FUZZ_CHECK(f.find("..") == std::string::npos && f[0] != '/' && f[0] != '\\' &&
                   f.find(':') == std::string::npos);
        FUZZ_CHECK(digest_ok(patch.target_sha256, 64));
    }
    for (const PackageVariant& v : p.variants) {
        FUZZ_CHECK(find_feature(p, v.feature) && valid_id(v.id) && !v.module.empty() &&
                   !v.display_name.empty());
        FUZZ_CHECK(valid_id(v.save_namespace));
        FUZZ_CHECK(v.boot_pokes.size() <= 8 && v.boot_entry < 0x1000000);
        for (const BootPoke& poke : v.boot_pokes) FUZZ_CHECK(poke.address < 0x1000000);
        FUZZ_CHECK(!v.has_selector_wram || v.selector_wram_address < 0x20000);
        FUZZ_CHECK(v.source_rom.empty() || find_resource(p, v.feature, v.source_rom));
    }
}

// The value forms on every line; a string survives its quoting.
void check_values(const std::string& text) {
    std::istringstream in(text);
    TomlLineReader reader(in);
    TomlLine line;
    while (reader.next(line)) {
        const std::string& value = line.kind == TomlLine::Kind::KeyValue ? line.value : line.text;
        std::string s;
        if (parse_string(value, s)) {
            std::string again;
            FUZZ_CHECK(parse_string(quote_toml(s), again) && again == s);
        }
        bool b;
        int64_t i;
        uint32_t u;
        (void)parse_bool(value, b);
        (void)parse_int(value, i);
        (void)parse_hex_u32(value, u);
    }
}

// A version text the scan can find as a folder name.
bool plain_folder_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 200;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("manifest.toml");
    FUZZ_CHECK(fuzz_write_file(path, text.data(), text.size()));

    FuzzGuard guard(16 * size + (1u << 16));
    check_values(text);
    Package package;
    std::string error;
    const bool accepted = read_manifest(path, package, &error);
    FUZZ_CHECK(accepted == error.empty());
    if (!accepted || !plain_folder_name(package.version)) return 0;
    check_package(package);

    // Installed in its folders, the store finds it beside the built-in package.
    const std::string installed =
        fuzz_temp_path("mods/packages/" + package.id + "/" + package.version + "/manifest.toml");
    FUZZ_CHECK(fuzz_write_file(installed, text.data(), text.size()));
    Runtime runtime;
    runtime.root = fuzz_temp_dir() + "/mods";
    runtime.game_id = package.targets[0].game_id;
    runtime.rom_sha256 = package.targets[0].rom_sha256;
    std::string scan_error;
    FUZZ_CHECK(scan(runtime, scan_error));
    // A package claiming the engine-owned id is left out alone, with its message.
    FUZZ_CHECK(runtime.skipped.size() == (package.id == kCoveragePackageId ? 1u : 0u));
    if (package.id == kCoveragePackageId) return 0;
    FUZZ_CHECK(runtime.catalog.count(package.id) == 1 &&
               runtime.catalog[package.id].count(package.version) == 1);
    check_package(runtime.catalog[package.id][package.version]);
    (void)validate(runtime);
    return 0;
}
