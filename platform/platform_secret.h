// One secret per name and location, kept where the desktop keeps its users' secrets: the Secret
// Service over the session's D-Bus (through libsecret), which stores it encrypted in the user's
// keyring. Without a session bus or a Secret Service nothing is stored; a program then keeps
// what it needs in memory for that run. A test can select a process-wide in-memory store instead.
#pragma once

#include <string>

// Results of the store, load and delete calls.
enum : int {
    PLATFORM_SECRET_OK = 0,
    PLATFORM_SECRET_NOT_FOUND = 1,     // load: nothing stored under that name and location
    PLATFORM_SECRET_UNAVAILABLE = -1,  // no Secret Service here
    PLATFORM_SECRET_FAILED = -2,       // the service refused or failed (a locked keyring, a D-Bus error)
};

// ---- platform_secret.cpp --------------------------------------------------------------------
// Whether a store answers: the session bus is there and offers a Secret Service.
bool platform_secret_available(void);
// Replaces the secret stored under `name` and `location` (either may be empty); `label` is what
// keyring managers show the user.
int platform_secret_store(const char* name, const char* location, const char* label,
                          const std::string& value);
int platform_secret_load(const char* name, const char* location, std::string* value);
// PLATFORM_SECRET_OK also when nothing was stored.
int platform_secret_delete(const char* name, const char* location);

// Tests: a process-wide store in memory in place of the Secret Service (emptied when selected),
// and a failure every call of it then reports, as a locked keyring does.
void platform_secret_use_memory(bool on);
void platform_secret_memory_fail(bool on);
