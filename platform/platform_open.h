// Handing a web address or a folder to the desktop: the opener the desktop provides (xdg-open),
// found in PATH and started with an argument vector as a program of its own, never through a
// shell. Which targets are allowed (web schemes, folders) is the caller's choice; this layer only
// keeps the target from reading as an option of the opener.
#pragma once

// Results of platform_open_external.
enum : int {
    PLATFORM_OPEN_STARTED = 0,
    PLATFORM_OPEN_NO_OPENER = -1,    // no xdg-open in PATH
    PLATFORM_OPEN_START_FAILED = -2, // found but could not be started
    PLATFORM_OPEN_REFUSED = -3,      // empty, starting with '-', or holding control characters
};

// Starts the desktop's opener for `target` and returns at once: one of the results above. The
// opener runs detached; whether it then finds a program for the target is not known here.
int platform_open_external(const char* target);
