// The launcher's table of mod-catalog operations and the row records its queries fill. The mod
// runtime fills one instance; the launcher reaches mods through nothing else. Every function is
// called with the table's user data first and every slot is tested for null before a call (a
// null slot is an operation that is not offered). A row function that answers 1 has zeroed the
// whole record before filling it, one that answers 0 has not written it; texts are terminated
// within their arrays and longer ones are cut at capacity - 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VantrelLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

constexpr int VANTREL_MOD_AUTHOR_LINKS = 8;

struct VantrelLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    VantrelLauncherCModAuthorLink author_links[VANTREL_MOD_AUTHOR_LINKS];
    int32_t author_link_count;
    char description[512];
    char license[64];        // shown as "License: %s"
    char source_label[128];  // link text of the source; "Project page" when empty
    char source_url[256];    // the link is shown only when this is not empty
    char status[256];        // "Needs attention", "Enabled" or "Installed"
    int32_t enabled;         // at least one feature of the version is enabled
    int32_t option_count;
    int32_t removable;  // "Remove" is offered only when 1
    int32_t needs_attention;
};

struct VantrelLauncherCModVersion {
    char version[32];
    int32_t selected;  // the selected version of the package
    int32_t inactive;  // not selected, or selected with no feature enabled
};

struct VantrelLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    VantrelLauncherCModAuthorLink author_links[VANTREL_MOD_AUTHOR_LINKS];
    int32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];  // shown beside the name when not empty
    char status[256];
    int32_t enabled;
    int32_t option_count;
    int32_t needs_attention;
    int32_t camera_controls;  // the launcher's note about live camera input and bindings
    int32_t concealed;        // hidden from the lists while the provider conceals
    int32_t maturity;         // 1 "EXPERIMENTAL", 2 "DEVELOPER"
};

struct VantrelLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];  // the user's value, else the default
    char default_value[128];
    int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 text
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t locked;  // shown disabled and never changed
};

struct VantrelLauncherCModChoice {
    char value[128];
    char label[128];
};

struct VantrelLauncherCModDiagnostic {
    int32_t severity;  // 2 marks an error
    char key[192];     // "target:", "resource:" or "plugin:" and an id
    char message[512];
    char other_package_id[96];  // shown as "Also involved: %s%s%s"
    char other_feature_id[96];
};

struct VantrelLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];  // the chosen path, empty when none
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t valid;
    char format[64];
};

// 36 pointer-sized slots; slot 30 holds two 32-bit flags.
struct VantrelLauncherCModProvider {
    void* user_data;
    int (*package_count)(void* user);
    int (*package_get)(void* user, int index, VantrelLauncherCModPackage* out);
    int (*option_get)(void* user, const char* package_id, int index, VantrelLauncherCModOption* out);
    int (*choice_get)(void* user, const char* package_id, const char* option_id, int index,
                      VantrelLauncherCModChoice* out);
    int (*version_count)(void* user, const char* package_id);
    int (*version_get)(void* user, const char* package_id, int index, VantrelLauncherCModVersion* out);
    int (*install)(void* user, const char* archive_path);
    int (*remove)(void* user, const char* package_id, const char* version);
    int (*enable)(void* user, const char* package_id, int enable);
    int (*select)(void* user, const char* package_id, const char* version);
    int (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
    int (*commit)(void* user, const char* rom_path);
    const char* (*error)(void* user);
    int (*feature_count)(void* user);
    int (*feature_get)(void* user, int index, VantrelLauncherCModFeature* out);
    int (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int index,
                              VantrelLauncherCModOption* out);
    int (*feature_choice_get)(void* user, const char* package_id, const char* feature_id,
                              const char* option_id, int index, VantrelLauncherCModChoice* out);
    int (*feature_enable)(void* user, const char* package_id, const char* feature_id, int enable);
    int (*feature_set_option)(void* user, const char* package_id, const char* feature_id,
                              const char* option_id, const char* value);
    int (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
    int (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int index,
                          VantrelLauncherCModDiagnostic* out);
    const char* extension;     // package archive extension
    const char* filter_label;  // file-dialog label of package archives
    // Reserved for the preparation of a netplay match; the mod runtime leaves it null.
    int (*prepare_for_match)(void* user, const char* rom_path);
    int (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
    int (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int index,
                                VantrelLauncherCModResource* out);
    int (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                     const char* resource_id, const char* path);
    int (*load_failure_count)(void* user);
    int (*load_failure_get)(void* user, int index, VantrelLauncherCModDiagnostic* out);
    uint32_t conceal_features;   // non-zero: concealed features are hidden
    uint32_t background_commit;  // non-zero: PLAY commits through `prepare` on a worker thread
    // 1 nothing to do, 0 commit in the background, other values a failure.
    int (*prepare)(void* user, const char* rom_path);
    // Changes whenever a new preparation is needed.
    uint64_t (*prepare_token)(void* user);
    // A sentence for the top of the Mods view about the player's saved choices (a damaged state
    // file); null or empty when there is nothing to say.
    const char* (*notice)(void* user);
    void* reserved[2];
};

// The launcher and the mod runtime are built apart from these records; their layout is fixed.
static_assert(sizeof(VantrelLauncherCModAuthorLink) == 320, "author link layout");
static_assert(sizeof(VantrelLauncherCModPackage) == 4148, "package row layout");
static_assert(sizeof(VantrelLauncherCModVersion) == 40, "version row layout");
static_assert(sizeof(VantrelLauncherCModFeature) == 4412, "feature row layout");
static_assert(offsetof(VantrelLauncherCModOption, min) == 1096 &&
                  offsetof(VantrelLauncherCModOption, locked) == 1124 &&
                  sizeof(VantrelLauncherCModOption) == 1128,
              "option row layout");
static_assert(sizeof(VantrelLauncherCModChoice) == 256, "choice row layout");
static_assert(sizeof(VantrelLauncherCModDiagnostic) == 900, "diagnostic row layout");
static_assert(sizeof(VantrelLauncherCModResource) == 2344, "resource row layout");

static_assert(sizeof(void*) != 8 || sizeof(VantrelLauncherCModProvider) == 36 * 8,
              "the mod provider table is 36 pointer-sized slots");
static_assert(sizeof(void*) != 8 || offsetof(VantrelLauncherCModProvider, prepare_for_match) == 24 * 8,
              "slot 24 is the match preparation");
static_assert(sizeof(void*) != 8 || offsetof(VantrelLauncherCModProvider, conceal_features) == 30 * 8,
              "slot 30 holds the two flags");

}  // extern "C"
