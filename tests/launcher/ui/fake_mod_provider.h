// A mod provider table whose catalogue, answers and failures the test scripts: packages with
// versions and options, features with options, choices, resources and diagnostics, packages that
// failed to load, the commit and preparation answers. Every slot call is logged with its
// arguments; a slot can be made to fail for its next calls; `error` is what the error slot
// answers. Rows are copied whole into the caller's record, after the test's raw hook (if any)
// had its say, so a test can hand out texts that fill their arrays to the last byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/launcher_mod_provider.h"

struct FakeModProvider {
    struct Option {
        VantrelLauncherCModOption row{};
        std::vector<VantrelLauncherCModChoice> choices;
        // Answers every choice index, past the listed choices too (as "c<index>").
        bool endless_choices = false;
    };
    struct Resource {
        VantrelLauncherCModResource row{};
        // What a stored path leaves as the status text and validity.
        std::string verified_status = "Verified";
    };
    struct Feature {
        Feature(std::string name_ = "", bool enabled_ = false, bool concealed_ = false)
            : name(std::move(name_)), enabled(enabled_), concealed(concealed_) {}
        std::string name;
        bool enabled = false;
        bool concealed = false;
        std::string id;
        std::string package_id;
        std::string package_name;
        std::string package_version;
        std::string group;
        std::string author;
        std::string description;
        std::string status;
        int32_t maturity = 0;
        int32_t needs_attention = 0;
        std::vector<Option> options;
        std::vector<Resource> resources;
        std::vector<VantrelLauncherCModDiagnostic> diagnostics;
        std::function<void(VantrelLauncherCModFeature*)> raw;  // applied to the row last
    };
    struct Version {
        std::string version;
        bool selected = false;
        bool inactive = false;
    };
    struct Package {
        std::string id;
        std::string name;
        std::string version;
        std::string author;
        std::string description;
        std::string status;
        bool enabled = false;
        bool removable = true;
        bool needs_attention = false;
        std::vector<Version> versions;
        std::vector<Option> options;
        std::function<void(VantrelLauncherCModPackage*)> raw;  // applied to the row last
    };
    struct Call {
        std::string slot;
        std::vector<std::string> args;  // each argument as text; "(null)" for a null text
    };

    // ---- the script ----
    std::vector<Package> packages;
    std::vector<Feature> features;
    std::vector<std::pair<std::string, std::string>> failures;  // packages that failed to load: name, reason
    std::vector<int> failing_gets;                              // load_failure_get answers 0 here
    int commit_result = 1;
    int commit_calls = 0;
    int prepare_result = 1;
    uint64_t token = 7;
    std::string error = "";
    std::string committed_path;
    // Slot name -> how many of its next calls answer 0 (a negative count: every call). A failing
    // call changes nothing.
    std::map<std::string, int> fail;

    // ---- what happened ----
    std::vector<Call> calls;
    // The calls of one slot, in order.
    std::vector<Call> calls_of(const std::string& slot) const;
    int count(const std::string& slot) const;

    // ---- building rows ----
    static VantrelLauncherCModOption option_row(const char* id, const char* label, int type,
                                                const char* value, int64_t min = 0, int64_t max = 0,
                                                int64_t step = 0);
    static Option option(const char* id, const char* label, int type, const char* value, int64_t min = 0,
                         int64_t max = 0, int64_t step = 0);
    // A choice option with (value, label) pairs; choice_count is their number.
    static Option choice_option(const char* id, const char* label, const char* value,
                                std::vector<std::pair<const char*, const char*>> choices);
    static Resource resource(const char* id, const char* label, bool required, const char* path = "",
                             const char* patterns = "", const char* format = "",
                             const char* file_description = "");
    Feature* feature(const std::string& package_id, const std::string& feature_id);
    Package* package(const std::string& package_id);

    // ---- the table ----
    static FakeModProvider& of(void* user) { return *static_cast<FakeModProvider*>(user); }
    // Commit and error only, as the mod runtime of this program offers.
    VantrelLauncherCModProvider plain();
    // Every slot the frame composition and the footer use.
    VantrelLauncherCModProvider full();
    // Every slot.
    VantrelLauncherCModProvider table();

    // The slots, for tests that put single ones in place.
    static int package_count(void* u);
    static int package_get(void* u, int index, VantrelLauncherCModPackage* out);
    static int option_get(void* u, const char* package_id, int index, VantrelLauncherCModOption* out);
    static int choice_get(void* u, const char* package_id, const char* option_id, int index,
                          VantrelLauncherCModChoice* out);
    static int version_count(void* u, const char* package_id);
    static int version_get(void* u, const char* package_id, int index, VantrelLauncherCModVersion* out);
    static int install(void* u, const char* archive_path);
    static int remove(void* u, const char* package_id, const char* version);
    static int enable(void* u, const char* package_id, int enable);
    static int select(void* u, const char* package_id, const char* version);
    static int set_option(void* u, const char* package_id, const char* option_id, const char* value);
    static int commit(void* u, const char* rom_path);
    static const char* error_text(void* u);
    static int feature_count(void* u);
    static int feature_get(void* u, int index, VantrelLauncherCModFeature* out);
    static int feature_get_nothing(void* u, int index, VantrelLauncherCModFeature* out);
    static int feature_option_get(void* u, const char* package_id, const char* feature_id, int index,
                                  VantrelLauncherCModOption* out);
    static int feature_choice_get(void* u, const char* package_id, const char* feature_id,
                                  const char* option_id, int index, VantrelLauncherCModChoice* out);
    static int feature_enable(void* u, const char* package_id, const char* feature_id, int enable);
    static int feature_set_option(void* u, const char* package_id, const char* feature_id,
                                  const char* option_id, const char* value);
    static int diagnostic_count(void* u, const char* package_id, const char* feature_id);
    static int diagnostic_get(void* u, const char* package_id, const char* feature_id, int index,
                              VantrelLauncherCModDiagnostic* out);
    static int resource_count(void* u, const char* package_id, const char* feature_id);
    static int resource_get(void* u, const char* package_id, const char* feature_id, int index,
                            VantrelLauncherCModResource* out);
    static int resource_set_path(void* u, const char* package_id, const char* feature_id,
                                 const char* resource_id, const char* path);
    static int failure_count(void* u);
    static int failure_get(void* u, int index, VantrelLauncherCModDiagnostic* out);
    static int prepare(void* u, const char* rom_path);
    static uint64_t prepare_token(void* u);

   private:
    // Logs the call; false when the script makes it fail.
    bool called(const char* slot, std::vector<std::string> args);
    Option* feature_option(const char* package_id, const char* feature_id, const char* option_id);
    Option* package_option(const char* package_id, const char* option_id);
};
