// Environment settings: one cached reader for every switch the program takes from its
// environment. Each name is read from the process environment once and remembered; tests that
// change a variable call platform_env_reset() (or platform_env_set, which does both) so the next
// read sees the new value. Nothing else in the tree calls getenv.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// ---- platform_env.cpp -------------------------------------------------------------------
// The value of `name`, or null when it is unset. The text stays valid until the next
// platform_env_reset(). A set-but-empty variable answers "".
const char* platform_env_get(const char* name);
// The same after reading `name` from the process environment again, for a module that takes
// a switch once per session and must see a change made since its last session. The text an
// earlier read returned for `name` is no longer valid; other names keep theirs.
const char* platform_env_get_fresh(const char* name);
// Set at all (an empty value counts as set).
bool platform_env_is_set(const char* name);
// Set to a non-empty value.
bool platform_env_has_value(const char* name);
// A whole decimal (or 0x-prefixed hexadecimal) integer; `fallback` when unset, empty or not a
// number in full.
int64_t platform_env_int(const char* name, int64_t fallback);
// Forgets every remembered value; switches re-read the environment at their next look.
void platform_env_reset(void);
// Sets (value non-null) or removes (value null) a variable, then resets. For tests and for the
// few places that hand a setting to a child process. 1 on success.
int platform_env_set(const char* name, const char* value);
// The whole process environment as "NAME=value" entries, in the system's order: the starting
// point of an environment built for child processes alone.
std::vector<std::string> platform_env_list(void);

// Makes the C library and the window system take text as UTF-8 (the character classes of the
// locale, LC_CTYPE, only: number formats stay as they are): the user's own locale when that is
// UTF-8, else C.UTF-8. Without it the process runs in the "C" locale, in which the window
// system's title conversion fails and a title's "—" reaches the title bar as "â". True when a
// UTF-8 locale is in force afterwards.
bool platform_use_utf8_text(void);

// Bumped by every reset; cached switches compare it against the generation they were read in.
extern std::atomic<uint32_t> g_platform_env_generation;

// For a module that parses several settings into its own record: true when they must be read
// (first use, or a reset since `*generation`), which it then records.
inline bool platform_env_stale(uint32_t* generation) {
    const uint32_t g = g_platform_env_generation.load(std::memory_order_relaxed);
    if (*generation == g) return false;
    *generation = g;
    return true;
}

// A switch cheap enough for hot paths: one relaxed atomic load until a reset.
//   static PlatformEnvSwitch s_trace{"PELLORY_SPC_TRACE"};
//   if (s_trace.on()) ...
struct PlatformEnvSwitch {
    const char* name;
    uint32_t generation = 0;  // 0: never read
    bool set = false;         // set to a non-empty value
    bool present = false;     // set at all, an empty value included
    bool number_valid = false;
    int64_t number = 0;

    bool on() {
        refresh();
        return set;
    }
    // Set at all, whatever the value ("any value" switches).
    bool is_set() {
        refresh();
        return present;
    }
    // The integer value; `fallback` while unset or not a number.
    int64_t value(int64_t fallback) {
        refresh();
        return number_valid ? number : fallback;
    }
    void refresh() {
        const uint32_t g = g_platform_env_generation.load(std::memory_order_relaxed);
        if (__builtin_expect(generation != g, 0)) reread(g);
    }
    // Kept out of line so that the look of a hot path stays one load and a compare.
    void reread(uint32_t g);
};
