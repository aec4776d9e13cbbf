/*
 * Carries the mod runtime from start to play: initialising scans the catalog, reads the saved
 * state and validates; committing checks the ROM, validates again, saves and hands the results on;
 * activating runs the callbacks of the plugins last committed. All of it works on the one Runtime
 * that state() returns, with `validation` as the current findings and `committed` as the accepted
 * copy. Variants reach the game through a table of functions set from outside, and each use tests
 * the slots it needs. A temporary mode sets the player's selections aside and later restores them.
 */
#include "mods/mod_commit.h"

#include <cstring>

#include "mods/mod_registry.h"
#include "mods/mod_selection.h"
#include "mods/mod_store.h"
#include "mods/mod_validation.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

// Empty until a publisher is set; without its functions, variants are neither checked nor
// published.
ModVariantPublisher s_publisher = {};

constexpr const char kMsu1Format[] = "snes.msu1.pack";

// Cut to the field, always terminated.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    // A field of 8 given "abcdefghij" keeps "abcdefg" and the terminator.
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits a byte; a text that is not 64 long decodes nothing, and a character that is not a
// hexadecimal digit stops the decoding with the bytes before it kept. 1 when all 32 decoded.
int32_t decode_digest(const std::string& text, uint8_t out[32]) {
    if (text.size() != 64) return 0;
    for (size_t i = 0; i < 32; i++) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        // "a3" gives 10 << 4 | 3 = 163; the shift binds before the or.
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return 1;
}

// The registry's declaration of one variant of the package.
SnesVariant declaration_of(const Pellory::Package& package, const Pellory::PackageVariant& variant) {
    SnesVariant declaration;
    // Whatever is not set below stays zero. In particular both "given" flags remain 0 when the
    // resource or the patch is not found.
    std::memset(&declaration, 0, sizeof declaration);
    copy_text(declaration.id, variant.id);
    copy_text(declaration.display_name, variant.display_name);
    copy_text(declaration.module_id, variant.module);
    copy_text(declaration.save_namespace, variant.save_namespace);
    copy_text(declaration.selector_group, variant.selector_group);
    declaration.selector_order = static_cast<int32_t>(static_cast<uint32_t>(variant.selector_order));
    declaration.selector_on = variant.has_selector_wram ? 1 : 0;
    declaration.selector_wram_offset = variant.selector_wram_address;
    declaration.selector_wram_value = variant.selector_wram_value;
    copy_text(declaration.package_id, package.id);
    copy_text(declaration.feature_id, variant.feature);
    copy_text(declaration.source_rom_resource_id, variant.source_rom);
    if (!variant.source_rom.empty()) {
        if (const Pellory::Resource* source =
                Pellory::find_resource(package, variant.feature, variant.source_rom))
            declaration.source_sha256_given = decode_digest(source->sha256, declaration.source_sha256);
    }
    if (!variant.patch.empty()) {
        for (const Pellory::PackagePatch& patch : package.patches) {
            // A patch is identified by feature and id together, so two features may use the same
            // patch id. The first match is taken.
            if (patch.feature != variant.feature || patch.id != variant.patch) continue;
            copy_text(declaration.patch_path, (package.folder / patch.file).string());
            declaration.patched_sha256_given = decode_digest(patch.target_sha256, declaration.patched_sha256);
            break;
        }
    }
    uint32_t pokes = 0;
    for (const Pellory::BootPoke& poke : variant.boot_pokes) {
        // Pokes beyond the fixed array are left out; the ones kept stay in the order of the
        // manifest's list, and the count covers just those stored.
        if (pokes == FRAME_DRIVER_MAX_POKES) break;
        declaration.boot_policy.pokes[pokes].address = poke.address;
        declaration.boot_policy.pokes[pokes].value = poke.value;
        pokes++;
    }
    declaration.boot_policy.poke_count = pokes;
    declaration.boot_policy.entry = variant.boot_entry;
    return declaration;
}

// The message is taken by value, so callers may pass `runtime.last_error` itself: the copy is made
// before the field is assigned.
bool fail(Pellory::Runtime& runtime, std::string message, std::string* error) {
    runtime.last_error = std::move(message);
    if (error) *error = runtime.last_error;
    return false;
}

// Whether one of the first `count` findings is the feature's.
bool has_finding(const Pellory::Validation& validation, size_t count, const std::string& package_id,
                 const std::string& feature_id) {
    // The second bound keeps the loop inside the list should `count` exceed it.
    for (size_t i = 0; i < count && i < validation.diagnostics.size(); i++) {
        const Pellory::Diagnostic& d = validation.diagnostics[i];
        if (d.package_id == package_id && d.feature_id == feature_id) return true;
    }
    return false;
}

// A feature the player switched on for a variant that cannot be played would start the game
// without it: each declared variant of an enabled feature the validation found nothing against
// is checked as the game checks it, with the chosen ROM's image, and one that cannot be played
// becomes a finding of its feature, said on standard error too.
void check_variants(Pellory::Runtime& runtime, const std::filesystem::path& rom_path) {
    if (!s_publisher.check_declared || rom_path.empty()) return;
    // Taken before findings are added below, so that a feature with two unplayable variants gets a
    // finding for each: the first does not make has_finding skip the second.
    const size_t validated = runtime.validation.diagnostics.size();
    std::vector<uint8_t> rom;
    bool rom_read = false;
    for (const Pellory::Package* package : Pellory::selected_packages(runtime)) {
        for (const Pellory::PackageVariant& variant : package->variants) {
            const Pellory::Feature* feature = Pellory::find_feature(*package, variant.feature);
            if (feature == nullptr || !Pellory::feature_enabled(runtime, *package, *feature) ||
                has_finding(runtime.validation, validated, package->id, feature->id))
                continue;
            // Read once, whole as the game holds it (its digest was taken just before); a file
            // gone since is no image, which the check says.
            if (!rom_read) {
                // Set before the read, so a file that cannot be read is tried once and not again
                // for each variant.
                rom_read = true;
                if (!Pellory::read_file(rom_path, rom, nullptr)) rom.clear();
            }
            SnesVariant declaration = declaration_of(*package, variant);
            // A non-zero answer means playable. Otherwise the reason is read from the
            // declaration's `status`, which is why the declaration is not const here.
            if (s_publisher.check_declared(&declaration, rom.data(), rom.size(), nullptr, nullptr)) continue;
            // strnlen bounds the read to the field even if no terminator is in it.
            const std::string why(declaration.status, strnlen(declaration.status, sizeof declaration.status));
            platform_diag(nullptr, "mods: %s/%s: its variant '%s' cannot be played: %s\n",
                          package->id.c_str(), feature->id.c_str(), variant.id.c_str(), why.c_str());
            // mod_runtime_commit tests this flag right after the call, so one unplayable variant
            // stops Play.
            runtime.validation.ok = false;
            runtime.validation.diagnostics.push_back(
                {package->id, feature->id, "", "", "variant:" + variant.id,
                 "Its variant " + (variant.display_name.empty() ? variant.id : variant.display_name) +
                     " cannot be played: " + why + "."});
        }
    }
}

}  // namespace

void snes_mod_runtime_set_variant_publisher(const ModVariantPublisher* publisher) {
    // The table is copied, so the caller's need not outlive the call; null empties it.
    s_publisher = publisher ? *publisher : ModVariantPublisher{};
}

namespace Pellory {

bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error) {
    Runtime& runtime = state();
    // Starts from a fresh Runtime, dropping selections, memos and any temporary mode of an earlier
    // initialisation.
    runtime = Runtime{};
    runtime.root = root;
    runtime.game_id = game_id;
    runtime.rom_sha256 = rom_sha256;
    if (game_id.empty() || !is_lower_hex(rom_sha256, 64))
        return fail(runtime, "invalid SNES mod target identity", error);
    std::string message;
    if (!scan(runtime, message)) return fail(runtime, message, error);
    if (!read_state(runtime, message)) return fail(runtime, message, error);
    runtime.validation = validate(runtime);
    publish_variants(runtime);
    // Set last: commit, activation and the temporary mode test it, and do no work after an
    // initialisation that failed part way.
    runtime.initialized = true;
    runtime.last_error.clear();
    return true;
}

// Without an initialised runtime there is nothing to commit, and that counts as success. An empty
// `rom_path` skips both the digest comparison and the variant check.
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error) {
    Runtime& runtime = state();
    if (!runtime.initialized) return true;
    if (!rom_path.empty()) {
        std::string digest;
        if (!sha256_file(rom_path, digest, &runtime.last_error))
            return fail(runtime, runtime.last_error, error);
        if (digest != runtime.rom_sha256)
            return fail(runtime, "The selected ROM does not match this mod catalog target.", error);
    }
    // Validated anew, since selections may have changed since the last time; check_variants then
    // adds to this fresh result.
    runtime.validation = validate(runtime);
    check_variants(runtime, rom_path);
    if (!runtime.validation.ok)
        return fail(runtime, "Resolve the highlighted mod conflicts before Play.", error);
    if (!save_state(runtime, runtime.last_error)) return fail(runtime, runtime.last_error, error);
    // Reached only when validation passed and the state was saved. mod_runtime_activate_plugins
    // takes its plugins from this copy, so later changes to `validation` do not affect them.
    runtime.committed = runtime.validation;

    // Every MSU-1 pack of an enabled feature is checked; the first one chosen is handed over.
    std::string pack;
    for (const auto& entry : runtime.catalog) {
        const Package* package = selected_package(runtime, entry.first);
        if (package == nullptr) continue;
        for (const Feature& feature : package->features) {
            if (!feature_enabled(runtime, *package, feature)) continue;
            for (const Resource& resource : package->resources) {
                if (resource.feature != feature.id || resource.format != kMsu1Format) continue;
                const std::string path = resource_path(runtime, *package, feature, resource);
                std::string status;
                // A pack that fails its check stops the commit even when an earlier pack was
                // already chosen.
                if (!validate_resource_file(resource, path, &status)) return fail(runtime, status, error);
                if (pack.empty()) pack = path;
            }
        }
    }
    // Called with an empty text too when no pack was found, so that a pack from an earlier commit
    // does not linger.
    if (!platform_env_set("PELLORY_MSU1", pack.c_str())) {
        return fail(runtime,
                    pack.empty() ? "cannot clear MSU-1 resource environment"
                                 : "cannot set MSU-1 resource environment",
                    error);
    }
    publish_variants(runtime);
    runtime.last_error.clear();
    return true;
}

void mod_runtime_activate_plugins() {
    Runtime& runtime = state();
    if (!runtime.initialized) return;
    // Clearing comes first, then the resets, then the activations, so that what a plugin registers
    // while activating is not wiped by this same call.
    clear_activation_callbacks();
    clear_synthetic_sram_request();
    // By index with the length taken at the start: a callback may register another one.
    const std::vector<SnesModCallbackFn>& resets = plugin_registry().reset_callbacks;
    const size_t count = resets.size();
    for (size_t i = 0; i < count && i < resets.size(); i++) {
        if (resets[i]) resets[i]();
    }
    // A copy, so that the loop stays valid even if a callback leads to `committed` being changed.
    const std::vector<ResolvedPlugin> plugins = runtime.committed.plugins;
    for (const ResolvedPlugin& plugin : plugins) {
        if (plugin.activate) plugin.activate();
    }
}

// Unlike check_variants, this publishes the variants of each selected package whether or not their
// feature is enabled. Clearing first drops those of packages no longer selected.
void publish_variants(Runtime& runtime) {
    if (!s_publisher.clear_declared || !s_publisher.register_declared) return;
    s_publisher.clear_declared();
    for (const auto& entry : runtime.catalog) {
        const Package* package = selected_package(runtime, entry.first);
        if (package == nullptr) continue;
        for (const PackageVariant& variant : package->variants) {
            const SnesVariant declaration = declaration_of(*package, variant);
            s_publisher.register_declared(&declaration);
        }
    }
}

bool begin_temporary(Runtime& runtime) {
    if (!runtime.initialized) return false;
    // Only the first call takes the snapshot; a second one would otherwise overwrite the player's
    // selections with temporary ones.
    if (!runtime.temporary) {
        runtime.kept_selections = runtime.selections;
        runtime.temporary = true;
    }
    return true;
}

void end_temporary(Runtime& runtime) {
    if (!runtime.temporary) return;
    // Must run before the move below, which replaces the temporary selections this reads from.
    merge_resource_choices(runtime.kept_selections, runtime.selections);
    runtime.selections = std::move(runtime.kept_selections);
    // A moved-from container has no guaranteed content, so it is emptied explicitly.
    runtime.kept_selections.clear();
    runtime.temporary = false;
    // What was committed belonged to the temporary selections; until the next commit, activation
    // finds no plugins. The validation is redone last, on the restored selections.
    runtime.committed = Validation{};
    runtime.cosmetic_allow.clear();
    runtime.validation = validate(runtime);
}

// Looks at the features of the selected version, enabled or not, and returns an empty list when no
// version is selected.
std::vector<std::string> features_missing_files(Runtime& runtime, const std::string& package_id) {
    std::vector<std::string> missing;
    const Package* package = selected_package(runtime, package_id);
    if (package == nullptr) return missing;
    for (const Feature& feature : package->features) {
        for (const Resource& resource : package->resources) {
            if (resource.feature != feature.id || !resource.required) continue;
            if (!validate_resource_file(resource, resource_path(runtime, *package, feature, resource),
                                        nullptr)) {
                missing.push_back(feature.id);
                // One missing file is enough; stopping here lists each feature at most once.
                break;
            }
        }
    }
    return missing;
}

}  // namespace Pellory
