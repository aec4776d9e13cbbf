// What the netplay test host and its scripted glue share: the script's switches from the
// environment and its "np: ..." lines on standard error.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline long np_env_int(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && text[0] ? std::strtol(text, nullptr, 0) : fallback;
}

inline uint32_t np_env_hex(const char* name) {
    const char* text = std::getenv(name);
    return text && text[0] ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
}

inline const char* np_env_text(const char* name) {
    const char* text = std::getenv(name);
    return text && text[0] ? text : nullptr;
}

inline void np_say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void np_say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("np: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// A player's pad for one tick in a seeded pattern that changes every few ticks, as a player's
// does. It holds no Select (with R it would open the save-state menu) and of the directions only
// Up and Left, since the host lets no pad hold two opposite directions at once.
inline uint32_t np_pad_pattern(uint32_t seed, uint32_t tick) {
    uint32_t x = (tick / 5) * 2654435761u ^ (seed + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x & 0xF5B;
}
