/*
 * Resolves one execution policy for the process and caches it in file statics, next to a list of
 * optimization names and a fallback counter. The first resolving call starts from the caller's
 * default, lets one environment variable replace it and a second force the floor, then logs the
 * outcome. Names registered after that call still count but miss the logged list. The predicates
 * depend only on the mode passed in, so they work before anything is resolved.
 */
#include "runtime/execution_mode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"

struct ModeName {
    const char* name;
    uint32_t mode;
};

// Names accepted from the environment; "lle" and "hle" are older spellings.
static const ModeName kModeNames[] = {{"off", PELLORY_EXEC_OFF},     {"on", PELLORY_EXEC_ON},
                                      {"force", PELLORY_EXEC_FORCE}, {"verify", PELLORY_EXEC_VERIFY},
                                      {"auto", PELLORY_EXEC_AUTO},   {"lle", PELLORY_EXEC_OFF},
                                      {"hle", PELLORY_EXEC_ON}};

// Bounds the stored names only; further registrations are still counted.
static constexpr uint32_t REGISTRY_SLOTS = 32;

static bool s_resolved = false;
static uint32_t s_mode = PELLORY_EXEC_OFF;
static const char* s_registry[REGISTRY_SLOTS];
// Can exceed REGISTRY_SLOTS, so clamp it before indexing s_registry.
static uint32_t s_registered = 0;
static uint32_t s_fallbacks = 0;

static bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        // The casts matter because tolower is undefined for negative values other than EOF, and
        // plain char may be signed.
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    // True only if both strings ended together: "on" against "one" stops at the terminator and
    // 'e', so it fails.
    return *a == *b;
}

const char* pellory_execution_mode_name(uint32_t mode) {
    // Indexed by the enum value, so the order must follow PELLORY_EXEC_OFF (0) to
    // PELLORY_EXEC_AUTO (4); larger values read as "off".
    static const char* const names[] = {"off", "on", "force", "verify", "auto"};
    return mode <= PELLORY_EXEC_AUTO ? names[mode] : "off";
}

bool pellory_execution_optimized_allowed(uint32_t mode) {
    return mode != PELLORY_EXEC_OFF;
}

bool pellory_execution_publishes_floor(uint32_t mode) {
    return mode == PELLORY_EXEC_OFF || mode == PELLORY_EXEC_VERIFY;
}

bool pellory_execution_fallback_is_failure(uint32_t mode) {
    return mode == PELLORY_EXEC_FORCE;
}

uint32_t pellory_execution_mode(uint32_t build_default) {
    if (s_resolved) return s_mode;
    uint32_t mode = build_default;
    const char* source = "build default";
    const char* env = platform_env_get("PELLORY_EXECUTION_MODE");
    if (env && env[0]) {
        bool matched = false;
        for (const ModeName& m : kModeNames) {
            if (same_name_ignoring_case(env, m.name)) {
                mode = m.mode;
                source = "PELLORY_EXECUTION_MODE";
                matched = true;
                break;
            }
        }
        // An unknown name is reported and leaves the build default in force.
        if (!matched) {
            platform_diag(
                nullptr,
                "[execution_mode] ignoring PELLORY_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n",
                env);
        }
    }
    const char* floor = platform_env_get("PELLORY_FORCE_FLOOR");
    // Only the first character counts: "0" or an empty value changes nothing, "1" forces the
    // floor. Being tested last, it beats the mode variable.
    if (floor && floor[0] && floor[0] != '0') {
        mode = PELLORY_EXEC_OFF;
        source = "PELLORY_FORCE_FLOOR";
    }
    platform_diag(
        nullptr,
        "[execution_mode] policy=%s (default %s, from %s) — optimized=%s publishes=%s registered=%u\n",
        pellory_execution_mode_name(mode), pellory_execution_mode_name(build_default), source,
        pellory_execution_optimized_allowed(mode) ? "allowed" : "blocked",
        pellory_execution_publishes_floor(mode) ? "floor" : "optimized", s_registered);
    if (s_registered > 0) {
        // With 40 registrations the log says 40 but lists the 32 stored names.
        const uint32_t listed = s_registered < REGISTRY_SLOTS ? s_registered : REGISTRY_SLOTS;
        for (uint32_t i = 0; i < listed; i++) {
            platform_diag(nullptr, "[execution_mode]   optimization[%u]=%s\n", i, s_registry[i]);
        }
    } else {
        platform_diag(
            nullptr,
            "[execution_mode] no optimized replacements are registered in this build — every policy runs "
            "the faithful floor.\n");
    }
    s_mode = mode;
    s_resolved = true;
    return s_mode;
}

void pellory_execution_register_optimization(const char* name) {
    // Null and empty names are dropped uncounted; a repeated name counts again.
    if (!name || !name[0]) return;
    if (s_registered < REGISTRY_SLOTS) s_registry[s_registered] = name;
    s_registered++;
    platform_diag(nullptr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t pellory_execution_optimization_count(void) {
    return s_registered;
}

uint32_t pellory_execution_note_fallback(const char* name) {
    const uint32_t n = ++s_fallbacks;
    // Limits log volume: fallbacks 1 to 8 are printed, then 256, 512 and so on, while every one is
    // counted.
    if (n <= 8 || n % 256 == 0) {
        platform_diag(nullptr, "[execution_mode] FALLBACK to floor: %s (total %u)\n",
                      name ? name : "(unnamed)", n);
    }
    return n;
}

uint32_t pellory_execution_fallback_count(void) {
    return s_fallbacks;
}
