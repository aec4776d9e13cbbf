// Guarded byte patches: up to 256 bytes at an address replaced only while the bytes in place
// are exactly the expected ones, and put back on revert. A registry of 64 patches can suspend
// them all (expected bytes back in place) and resume them; suspensions nest. The caller owns
// each record; the registry only points to it. Everything runs on the emulation thread.
#pragma once

#include <cstdint>

inline constexpr uint64_t GUARDED_PATCH_MAX_BYTES = 256;
inline constexpr uint32_t GUARDED_PATCH_REGISTRY_SIZE = 64;

enum GuardedPatchStatus : int32_t {
    GUARDED_PATCH_OK = 0,
    GUARDED_PATCH_ALREADY_APPLIED = 1,
    GUARDED_PATCH_NOT_APPLIED = 2,
    GUARDED_PATCH_EXPECTED_MISMATCH = 3,  // the bytes in place are not the expected ones
    GUARDED_PATCH_PATCH_MISMATCH = 4,     // the replacement in place was changed
    GUARDED_PATCH_INVALID = 5,
    GUARDED_PATCH_REGISTRY_FULL = 6,
};

struct GuardedPatch {
    const char* name;  // "guarded_patch" when none was given
    uint8_t* address;
    uint64_t length;  // 1..256
    uint8_t expected[256];
    uint8_t replacement[256];
    int32_t applied;    // the replacement is meant to be in place
    int32_t suspended;  // applied, with the expected bytes back for a suspension
    uint32_t apply_count;
    uint32_t mismatch_count;
    int32_t last_status;
};

// ---- guarded_patch.cpp -------------------------------------------------------------------
// Clears the record and fills it; 5 (the record left cleared) for a length outside 1..256 or a
// null address or byte array.
int32_t guarded_patch_init(GuardedPatch* patch, const char* name, void* address, uint64_t length,
                           const void* expected, const void* replacement);
// Writes the replacement when the bytes in place are the expected ones.
int32_t guarded_patch_apply(GuardedPatch* patch);
// Puts the expected bytes back over an applied patch (4 when its replacement was disturbed).
int32_t guarded_patch_revert(GuardedPatch* patch);
// Compares the bytes in place with what the patch's state expects; writes nothing.
int32_t guarded_patch_verify(GuardedPatch* patch);
int32_t guarded_patch_register(GuardedPatch* patch);
// Removes the patch; the last entry takes its place.
void guarded_patch_unregister(GuardedPatch* patch);
void guarded_patch_suspend_all(void);
void guarded_patch_resume_all(void);
// Reverts every registered patch and ends all suspensions.
void guarded_patch_revert_all(void);
uint32_t guarded_patch_registered_count(void);
GuardedPatch* guarded_patch_registered_at(uint32_t index);
const char* guarded_patch_status_name(uint32_t status);
