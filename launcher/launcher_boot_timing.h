// Boot-timing marks: with "VOD_LAUNCHER_BOOT_TIMING" (or, when that is unset or empty,
// "ZID_BOOT_TIMING") set to a value not starting with '0', every stage of the launcher's start
// and end prints how long it took since the previous mark and since the first one.
#pragma once

// ---- launcher_boot_timing.cpp ----------------------------------------------------------------
// Prints "[boot-timing] +<since previous> ms  total <since first> ms  <label>" on standard error
// when timing is on ("?" for a null or empty label). The switch is decided at the first mark
// (again after the environment was reset, which only tests do). The answer means nothing.
int launcher_boot_timing_mark(const char* label);
