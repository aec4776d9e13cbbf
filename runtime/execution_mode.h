// The execution policy for optimized replacements that generated code may carry beside the
// faithful translation (the floor): resolved once per process from the build default and the
// environment, with a registry of the build's optimisations and a count of fallbacks.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    PELLORY_EXEC_OFF = 0,
    PELLORY_EXEC_ON = 1,
    PELLORY_EXEC_FORCE = 2,
    PELLORY_EXEC_VERIFY = 3,
    PELLORY_EXEC_AUTO = 4,
};

// ---- execution_mode.cpp ----------------------------------------------------------------------
// Resolves the policy on the first call; later calls return it and ignore their argument.
uint32_t pellory_execution_mode(uint32_t build_default);
const char* pellory_execution_mode_name(uint32_t mode);
bool pellory_execution_optimized_allowed(uint32_t mode);
bool pellory_execution_publishes_floor(uint32_t mode);
bool pellory_execution_fallback_is_failure(uint32_t mode);
// Keeps the caller's text, not a copy.
void pellory_execution_register_optimization(const char* name);
uint32_t pellory_execution_optimization_count(void);
uint32_t pellory_execution_note_fallback(const char* name);
uint32_t pellory_execution_fallback_count(void);

}  // extern "C"
