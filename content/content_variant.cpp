/*
 * Keeps a fixed table of variants in one global registry and turns a chosen one into the running
 * game. Builtin variants are ready on registration, while declared ones pass a chain of checks:
 * mod enabled, module present, source image found, digests right, patch applied, module accepts
 * the result. Refreshing runs that chain only to set the ready flag and status text; preparing
 * runs it again, keeps the image, and then switches module, boot policy, game record and save
 * root. The registry also holds the original save root, which must be captured before the first
 * switch replaces it. Record pointers refer to table slots, so clearing the declared variants or
 * resetting the registry invalidates them.
 */
#include "content/content_variant.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/rom_patch.h"
#include "mods/mod_selection.h"
#include "mods/mod_toml.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"
#include "shell/rom_resolve.h"
#include "shell/util.h"

namespace {

// Holds its own copy of the module id but only borrows the record, which must outlive the binding.
struct GameInfoBinding {
    char module_id[64];
    const RtlGameInfo* info;
};

struct VariantRegistry {
    SnesVariant variants[SNES_VARIANT_CAPACITY];
    uint32_t count;
    int32_t active;  // index, -1 for none
    int active_profile;
    GameInfoBinding bindings[SNES_VARIANT_GAME_INFO_CAPACITY];
    uint32_t binding_count;
    // Empty until the first successful prepare, then fixed until the registry is reset. It has
    // room for 95 characters and the terminator.
    char base_root[96];
};

VariantRegistry g_reg = {{}, 0, -1, 1, {}, 0, {}};

// The save root the runtime keeps holds 95 characters.
constexpr size_t SAVE_ROOT_MAX = 95;

// Cuts text that is too long, terminates the result and treats null as empty; the size must be at
// least 1 for the terminator to fit.
void copy_text(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Maps any number to 1, 2 or 3: 0 and negative numbers give 1, and 7 gives 3.
int clamp_profile(int profile) {
    return profile <= 0 ? 1 : profile > 3 ? 3 : profile;
}

const char* base_or_saves(const char* base) {
    return base && base[0] ? base : "saves";
}

// Every folder along the path, then the path itself; errors show up when files are written.
void make_folders(const std::string& path) {
    // Starts at 1 so that a leading slash does not ask for a folder with an empty name. For
    // "saves/variants/foo/p2" it makes "saves", "saves/variants" and "saves/variants/foo", and the
    // last call makes the whole path.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/' || path[i] == '\\') platform_mkdir(path.substr(0, i).c_str());
    }
    platform_mkdir(path.c_str());
}

std::string last_selection_path(const char* base) {
    return std::string(base_or_saves(base)) + "/variants/last-selection.txt";
}

// The format may hold at most one %s; a format without one ignores the argument. Text that is not
// a literal belongs in the argument, so that a percent sign in it is not read as a format.
void set_status(SnesVariant* v, const char* fmt, const char* arg = nullptr) {
    std::snprintf(v->status, sizeof v->status, fmt, arg);
}

// The source image of a declared variant: the chosen file without its copier header, or the
// launched ROM. Null with the status set when there is none.
const uint8_t* source_image(SnesVariant* v, const uint8_t* rom, uint64_t rom_length, char** file_out,
                            uint64_t* length_out) {
    *file_out = nullptr;
    // A variant that names a ROM resource uses only that file, with no fallback to the launched
    // ROM when it is missing.
    if (v->source_rom_resource_id[0]) {
        char path[1024];
        if (!snes_mod_runtime_resource_path_c(v->package_id, v->feature_id, v->source_rom_resource_id, path,
                                              sizeof path) ||
            !path[0]) {
            set_status(v, "select the required ROM in Mods");
            return nullptr;
        }
        size_t length = 0;
        char* file = ReadWholeFile(path, &length);
        if (!file) {
            set_status(v, "ROM file not found");
            return nullptr;
        }
        *file_out = file;
        const uint32_t skip = rom_image_copier_header_size(length);
        // The result points into the file's buffer, past the header. The caller must therefore
        // keep the buffer while it reads the image, and free the buffer and not this pointer.
        rom = reinterpret_cast<const uint8_t*>(file) + skip;
        rom_length = length - skip;
    }
    // Covers a missing launched ROM and also a chosen file with nothing left after its header; in
    // the second case the caller still has a buffer to free.
    if (!rom || rom_length == 0) {
        set_status(v, "no source ROM");
        return nullptr;
    }
    *length_out = rom_length;
    return rom;
}

bool digest_equals(const uint8_t* data, uint64_t length, const uint8_t want[32]) {
    uint8_t got[32];
    sha256_compute(data, static_cast<size_t>(length), got);
    return std::memcmp(got, want, 32) == 0;
}

// The patched (or copied) image; null with the status set.
uint8_t* build_image(SnesVariant* v, const uint8_t* source, uint64_t source_length, uint64_t* out_length) {
    // Without a patch the source is still copied, so the result is always a separate malloc block.
    // That lets the caller free the source file at once and treat both cases alike.
    if (!v->patch_path[0]) {
        auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(source_length)));
        if (!copy) {
            set_status(v, "out of memory");
            return nullptr;
        }
        std::memcpy(copy, source, static_cast<size_t>(source_length));
        *out_length = source_length;
        return copy;
    }
    size_t patch_length = 0;
    char* patch = ReadWholeFile(v->patch_path, &patch_length);
    if (!patch) {
        set_status(v, "patch file missing");
        return nullptr;
    }
    uint8_t* image = nullptr;
    const int status = snes_rom_patch_apply(source, source_length, reinterpret_cast<const uint8_t*>(patch),
                                            patch_length, SNES_ROM_PATCH_DEFAULT_LIMIT, &image, out_length);
    // The patch bytes are needed only during the apply call, so they are freed before either
    // outcome is handled.
    std::free(patch);
    if (status != SNES_ROM_PATCH_OK) {
        set_status(v, "%s", snes_rom_patch_status_text(status));
        return nullptr;
    }
    // The digest covers the patch's output, so it catches a patch that applied without an error
    // but gave another image. The image is freed here because the caller receives only null.
    if (v->patched_sha256_given && !digest_equals(image, *out_length, v->patched_sha256)) {
        std::free(image);
        set_status(v, "patched ROM does not match its declared digest");
        return nullptr;
    }
    return image;
}

// The save root of a prepared variant; false when it would not fit the runtime's 95 characters,
// since a cut path would name (and mix saves with) another folder.
bool prepared_save_root(const SnesVariant* v, int profile_argument, int profile, std::string* root) {
    // Once a variant has been prepared, the runtime's own root is that variant's folder. Building
    // on it would nest the paths, as in "saves/variants/a/p1/variants/b/p1", so the remembered
    // base comes first.
    const char* base = g_reg.base_root[0] ? g_reg.base_root : base_or_saves(RtlSaveRoot());
    // The raw profile decides here: a builtin variant with profile 0 or 1 saves directly in the
    // base folder, and only profiles 2 and 3 get folders of their own. Declared variants use a
    // subfolder for profile 1 as well.
    if (v->builtin && profile_argument < 2) {
        *root = base;
    } else {
        char buf[1200];
        std::snprintf(buf, sizeof buf, "%s/variants/%s/p%d", base, v->save_namespace, profile);
        *root = buf;
    }
    return root->size() <= SAVE_ROOT_MAX;
}

// The message buffer is optional, so a null pointer or a size of 0 drops the text.
void fail(char* message, uint32_t size, const char* text) {
    if (message && size) copy_text(message, size, text);
}

}  // namespace

// ---- Registry ----------------------------------------------------------------------------------

SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module_id,
                                           const char* selector_group, int selector_order, int selector_on,
                                           int selector_wram_offset, int selector_wram_value) {
    if (!id || !id[0]) return nullptr;
    // Ids are unique across builtin and declared variants, and the first registration wins here.
    if (snes_variant_find(id)) {
        platform_diag(nullptr, "[variant] duplicate builtin id '%s'\n", id);
        return nullptr;
    }
    if (g_reg.count >= SNES_VARIANT_CAPACITY) {
        platform_diag(nullptr, "[variant] registry full (%u); '%s' dropped\n", SNES_VARIANT_CAPACITY, id);
        return nullptr;
    }
    SnesVariant* v = &g_reg.variants[g_reg.count++];
    *v = SnesVariant{};
    copy_text(v->id, sizeof v->id, id);
    copy_text(v->display_name, sizeof v->display_name, display_name && display_name[0] ? display_name : id);
    copy_text(v->module_id, sizeof v->module_id, module_id && module_id[0] ? module_id : "main");
    copy_text(v->save_namespace, sizeof v->save_namespace, id);
    copy_text(v->selector_group, sizeof v->selector_group,
              selector_group && selector_group[0] ? selector_group : "default");
    v->selector_order = selector_order;
    v->selector_on = selector_on;
    // A negative offset wraps, so -1 is stored as 0xFFFFFFFF. Of the value only the low byte is
    // kept: 0x101 becomes 1.
    v->selector_wram_offset = static_cast<uint32_t>(selector_wram_offset);
    v->selector_wram_value = static_cast<uint8_t>(selector_wram_value);
    v->builtin = 1;
    v->ready = 1;
    // Only fills an empty choice, so the first builtin registered stays active when more follow.
    if (g_reg.active < 0) g_reg.active = static_cast<int32_t>(g_reg.count - 1);
    return v;
}

SnesVariant* snes_variant_register_declared(const SnesVariant* declaration) {
    if (!declaration || !declaration->id[0]) return nullptr;
    // Registering a declared id again reuses its slot, so its index, and the active choice if it
    // points there, stay valid.
    SnesVariant* v = snes_variant_find(declaration->id);
    if (v && v->builtin) {
        platform_diag("variant",
                      "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
                      declaration->id);
        return nullptr;
    }
    if (!v) {
        if (g_reg.count >= SNES_VARIANT_CAPACITY) {
            platform_diag(nullptr, "[variant] registry full (%u); '%s' dropped\n", SNES_VARIANT_CAPACITY,
                          declaration->id);
            return nullptr;
        }
        v = &g_reg.variants[g_reg.count++];
    }
    // The declaration part runs up to the built-in flag.
    *v = SnesVariant{};
    // The slot was cleared just before, so the declaration must not be the registered record
    // itself. The copy relies on the declaration fields all lying before the builtin flag; a field
    // added after it would not be taken over.
    std::memcpy(v, declaration, offsetof(SnesVariant, builtin));
    // The copied arrays may fill their whole size without a terminator, so each text gets one
    // before the defaults below read them.
    v->id[sizeof v->id - 1] = 0;
    v->display_name[sizeof v->display_name - 1] = 0;
    v->module_id[sizeof v->module_id - 1] = 0;
    v->save_namespace[sizeof v->save_namespace - 1] = 0;
    v->selector_group[sizeof v->selector_group - 1] = 0;
    v->package_id[sizeof v->package_id - 1] = 0;
    v->feature_id[sizeof v->feature_id - 1] = 0;
    v->source_rom_resource_id[sizeof v->source_rom_resource_id - 1] = 0;
    v->patch_path[sizeof v->patch_path - 1] = 0;
    if (!v->display_name[0]) copy_text(v->display_name, sizeof v->display_name, v->id);
    if (!v->save_namespace[0]) copy_text(v->save_namespace, sizeof v->save_namespace, v->id);
    if (!v->selector_group[0]) copy_text(v->selector_group, sizeof v->selector_group, "default");
    // Caps a count that comes from the package before the boot policy is handed to the frame
    // driver.
    if (v->boot_policy.poke_count > FRAME_DRIVER_MAX_POKES)
        v->boot_policy.poke_count = FRAME_DRIVER_MAX_POKES;
    v->builtin = 0;
    // Not ready until a refresh or a prepare has checked it against the player's files.
    v->ready = 0;
    copy_text(v->status, sizeof v->status, "not yet checked");
    v->module = nullptr;
    return v;
}

// Packs the builtin variants to the front in their old order. With builtin A, declared B and
// builtin C, and C active at index 2, C moves to slot 1 and the active index becomes 1.
void snes_variant_clear_declared(void) {
    const int32_t active = g_reg.active;
    int32_t new_active = -1;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_reg.count; i++) {
        if (!g_reg.variants[i].builtin) continue;
        if (static_cast<int32_t>(i) == active) new_active = static_cast<int32_t>(kept);
        // The target is never ahead of the slot being read, so no record is overwritten before it
        // has been visited. Pointers taken earlier may now name a different variant.
        if (kept != i) g_reg.variants[kept] = g_reg.variants[i];
        kept++;
    }
    for (uint32_t i = kept; i < g_reg.count; i++) g_reg.variants[i] = SnesVariant{};
    g_reg.count = kept;
    // When the active variant was a declared one, the first builtin takes over, or none if there
    // is none. Only the index changes: no module is selected and the save root stays.
    if (new_active < 0) new_active = kept ? 0 : -1;
    g_reg.active = new_active;
}

uint32_t snes_variant_count(void) {
    return g_reg.count;
}

SnesVariant* snes_variant_at(uint32_t index) {
    return index < g_reg.count ? &g_reg.variants[index] : nullptr;
}

// Scans the table with an exact, case-sensitive comparison. Null gives null.
SnesVariant* snes_variant_find(const char* id) {
    if (!id) return nullptr;
    for (uint32_t i = 0; i < g_reg.count; i++) {
        if (std::strcmp(g_reg.variants[i].id, id) == 0) return &g_reg.variants[i];
    }
    return nullptr;
}

SnesVariant* snes_variant_active(void) {
    return g_reg.active >= 0 ? &g_reg.variants[g_reg.active] : nullptr;
}

int snes_variant_active_profile(void) {
    return g_reg.active_profile;
}

void snes_variant_registry_reset(void) {
    g_reg = VariantRegistry{{}, 0, -1, 1, {}, 0, {}};
}

// ---- Game records -------------------------------------------------------------------------------

void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info) {
    if (!module_id || !module_id[0]) return;
    for (uint32_t i = 0; i < g_reg.binding_count; i++) {
        if (std::strcmp(g_reg.bindings[i].module_id, module_id) == 0) {
            // A second binding for the same module replaces the record. Binding null keeps the
            // slot but makes the lookup skip it, which brings back the generic record.
            g_reg.bindings[i].info = info;
            return;
        }
    }
    if (g_reg.binding_count >= SNES_VARIANT_GAME_INFO_CAPACITY) return;
    GameInfoBinding& b = g_reg.bindings[g_reg.binding_count++];
    copy_text(b.module_id, sizeof b.module_id, module_id);
    b.info = info;
}

const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* variant) {
    if (!variant) return nullptr;
    for (uint32_t i = 0; i < g_reg.binding_count; i++) {
        const GameInfoBinding& b = g_reg.bindings[i];
        if (b.info && std::strcmp(b.module_id, variant->module_id) == 0) return b.info;
    }
    return snes_generic_frame_driver_game_info(variant->id);
}

// ---- Check and prepare ----------------------------------------------------------------------------

int snes_variant_check_declared(SnesVariant* v, const uint8_t* rom, uint64_t rom_length, uint8_t** out_image,
                                uint64_t* out_length) {
    // Set before any check can fail, so the record holds the lookup's result, null included,
    // whatever the outcome.
    v->module = snes_program_module_find(v->module_id);
    // The outputs are cleared first, so every failure below leaves a null image and a length of 0.
    if (out_image) *out_image = nullptr;
    if (out_length) *out_length = 0;
    // The tests that need no file come first, so a disabled package or an absent module costs no
    // reading or hashing.
    if (!snes_mod_runtime_feature_enabled_c(v->package_id, v->feature_id)) {
        set_status(v, "enable it in Mods");
        return 0;
    }
    if (!v->module) {
        set_status(v, "module '%s' is not part of this build", v->module_id);
        return 0;
    }
    char* file = nullptr;
    uint64_t source_length = 0;
    const uint8_t* source = source_image(v, rom, rom_length, &file, &source_length);
    if (!source) {
        // Usually null here, which free accepts, but a chosen file that held only its header
        // arrives with a live buffer.
        std::free(file);
        return 0;
    }
    // The digest is taken over the image without its copier header, so a dump with and one without
    // the header match the same value.
    if (v->source_sha256_given && !digest_equals(source, source_length, v->source_sha256)) {
        std::free(file);
        set_status(v, "ROM does not match the required image");
        return 0;
    }
    uint64_t length = 0;
    uint8_t* image = build_image(v, source, source_length, &length);
    // The built image does not refer to the source, so the file can go whether or not building
    // succeeded.
    std::free(file);
    if (!image) return 0;
    // The module judges the final image and not the source, since the patch may have changed what
    // it looks for.
    if (!snes_program_module_rom_matches(v->module, image, length)) {
        std::free(image);
        set_status(v, "image does not match module '%s'", v->module_id);
        return 0;
    }
    // An empty status stands for success. The ready flag is left to the callers, which set it from
    // the result.
    v->status[0] = 0;
    if (out_image) {
        *out_image = image;
        if (out_length) *out_length = length;
    } else {
        std::free(image);
    }
    return 1;
}

void snes_variant_refresh(const uint8_t* rom, uint64_t rom_length) {
    for (uint32_t i = 0; i < g_reg.count; i++) {
        SnesVariant* v = &g_reg.variants[i];
        if (v->builtin) {
            v->module = snes_program_module_find(v->module_id);
            v->ready = 1;
            v->status[0] = 0;
        } else {
            // Runs the full check, with files read, hashed and patched, and then drops the image.
            // A refresh thus costs about as much as preparing every enabled declared variant.
            v->ready = snes_variant_check_declared(v, rom, rom_length, nullptr, nullptr);
        }
    }
}

int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, uint64_t rom_length,
                         uint8_t** out_image, uint64_t* out_length, int* out_owned, char* message,
                         uint32_t message_size) {
    if (message && message_size) message[0] = 0;
    // The three outputs are required but are written only at the very end, so a failed call leaves
    // them as they were.
    if (!id || !out_image || !out_length || !out_owned) {
        fail(message, message_size, "invalid variant request");
        return 0;
    }
    SnesVariant* v = snes_variant_find(id);
    if (!v) {
        fail(message, message_size, "unknown variant");
        return 0;
    }
    uint8_t* image = nullptr;
    uint64_t length = 0;
    int owned = 0;
    if (v->builtin) {
        v->module = snes_program_module_find(v->module_id);
        if (!rom || rom_length == 0) {
            fail(message, message_size, "no launched ROM");
            return 0;
        }
        // A builtin variant runs the launched ROM in place: the caller gets its own pointer back
        // with owned set to 0, so that buffer must stay alive while the game uses it.
        image = const_cast<uint8_t*>(rom);
        length = rom_length;
    } else {
        // The manifest reader allows only safe ids, but the record may come from anywhere: a
        // namespace with a separator or ".." would put save folders outside the save root.
        if (!Pellory::valid_id(v->save_namespace)) {
            v->ready = 0;
            set_status(v, "invalid save namespace");
            fail(message, message_size, v->status);
            return 0;
        }
        if (!snes_variant_check_declared(v, rom, rom_length, &image, &length)) {
            v->ready = 0;
            fail(message, message_size, v->status);
            return 0;
        }
        owned = 1;
    }
    const int clamped = clamp_profile(profile);
    std::string root;
    // The last test that can refuse the request, placed before the module, game record and save
    // root are switched, so that a failure needs no rollback there. Both profile values are
    // passed: the raw one picks the base folder and the clamped one names the subfolder.
    if (!prepared_save_root(v, profile, clamped, &root)) {
        if (owned) std::free(image);
        fail(message, message_size, "save folder path too long");
        return 0;
    }
    v->ready = 1;
    snes_program_module_select(v->module);
    // Null for a builtin variant replaces the policy left by a declared one that ran before.
    snes_generic_frame_driver_set_boot_policy(v->builtin ? nullptr : &v->boot_policy);
    snes_generic_frame_driver_reset();
    const RtlGameInfo* info = snes_variant_game_info_for(v);
    RtlRegisterGame(info);
    // Runs only after the module is selected, the frame driver reset and the record registered, so
    // it acts on the new variant's setup. Both the record and its hook may be absent.
    if (info && info->soft_reset) info->soft_reset();

    // Must come before RtlSetSaveRoot below, while the runtime still reports the original root.
    // Later calls keep the first value.
    if (!g_reg.base_root[0]) copy_text(g_reg.base_root, sizeof g_reg.base_root, base_or_saves(RtlSaveRoot()));
    make_folders(root);
    RtlSetSaveRoot(root.c_str());
    RtlEnsureSaveDir();

    // The record lies inside the table, so the pointer difference is its index.
    g_reg.active = static_cast<int32_t>(v - g_reg.variants);
    g_reg.active_profile = clamped;
    // Stored under the base root, not the variant's folder, so that one file serves all variants.
    // A failed write does not undo the switch.
    snes_variant_store_last_selection(g_reg.base_root, v, clamped);
    platform_diag(nullptr, "[variant] active '%s' (module %s) profile %d saves=%s\n", v->id,
                  v->module ? v->module->id : "default", clamped, root.c_str());
    *out_image = image;
    *out_length = length;
    *out_owned = owned;
    return 1;
}

// ---- Save folders and the last selection ----------------------------------------------------------

int snes_variant_save_root(const SnesVariant* variant, int profile, const char* base, char* buf,
                           uint32_t size) {
    base = base_or_saves(base);
    // Follows the same folder rule as prepare: a null variant, or a builtin with a profile below
    // 2, gets the base itself. For id namespace "foo" and profile 5 the result is
    // "saves/variants/foo/p3" with the default base.
    if (!variant || (variant->builtin && profile < 2)) return std::snprintf(buf, size, "%s", base);
    // As with snprintf, a returned length equal to or above the size means the path was cut.
    return std::snprintf(buf, size, "%s/variants/%s/p%d", base, variant->save_namespace,
                         clamp_profile(profile));
}

int snes_variant_store_last_selection(const char* base, const SnesVariant* variant, int profile) {
    // The folder has to exist before the file can be written into it.
    make_folders(std::string(base_or_saves(base)) + "/variants");
    char text[96];
    // Two lines, the id and the profile, as in "foo" and "2". A null variant leaves the first line
    // empty, which the loader reads as no selection.
    const int n = std::snprintf(text, sizeof text, "%s\n%d\n", variant ? variant->id : "", profile);
    return platform_write_file_atomic(last_selection_path(base).c_str(), text, static_cast<size_t>(n)) ? 1
                                                                                                       : 0;
}

int snes_variant_load_last_selection(const char* base, char* id, uint32_t id_size, int* out_profile) {
    FILE* f = std::fopen(last_selection_path(base).c_str(), "r");
    if (!f) return 0;
    char line[128];
    if (!std::fgets(line, sizeof line, f)) {
        std::fclose(f);
        return 0;
    }
    // Without a newline at its end the line was longer than the 127 characters that fit, or the
    // file ended there; the loop below skips what remains of it.
    size_t n = std::strlen(line);
    // The rest of an overlong first line is not the second line.
    if (n && line[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (!n) {
        std::fclose(f);
        return 0;
    }
    if (id && id_size) copy_text(id, id_size, line);
    char second[128];
    int profile = 1;
    if (std::fgets(second, sizeof second, f)) {
        // Text that is no number reads as 0, so it keeps profile 1 just as 7 or a missing second
        // line does.
        const int value = std::atoi(second);
        if (value >= 1 && value <= 3) profile = value;
    }
    std::fclose(f);
    if (out_profile) *out_profile = profile;
    // The id is looked up as copied, so one cut by a small buffer does not match its full name. An
    // id that is no longer registered gives 0, although the id and the profile have been handed
    // out.
    return id && id_size && snes_variant_find(id) ? 1 : 0;
}
