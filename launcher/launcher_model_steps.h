// Small steps shared by the setting operations of the launcher model (used inside launcher/ only).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace launcher_steps {

inline int32_t flip(int32_t value) {
    return value ? 0 : 1;
}

// value + delta without overflow, kept within lo..hi.
inline int32_t clamp_add(int32_t value, int delta, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{value} + delta, lo, hi));
}

template <size_t N>
int find_in(const int32_t (&order)[N], int32_t value) {
    for (size_t i = 0; i < N; i++)
        if (order[i] == value) return static_cast<int>(i);
    return -1;
}

// The entry after `value` in a cyclic order; `other` for a value outside it.
template <size_t N>
int32_t next_in(const int32_t (&order)[N], int32_t value, int32_t other) {
    int i = find_in(order, value);
    return i < 0 ? other : order[(static_cast<size_t>(i) + 1) % N];
}

// Text into a fixed array, cut to its capacity - 1; null stores the empty text.
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

inline const char* text_or_empty(const char* text) {
    return text ? text : "";
}

}  // namespace launcher_steps
