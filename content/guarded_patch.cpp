/*
 * Replaces short byte runs in memory, and does so only where the bytes in place match what the
 * record expects. Each record moves between unapplied, applied and suspended, and the live bytes
 * are compared before a replacement is written. Registered records also take part in bulk suspend,
 * resume and revert, which share a packed pointer array and a nesting depth. A record must pass
 * init before the other calls accept it, and it must outlive its registration because only its
 * address is kept.
 */
#include "content/guarded_patch.h"

#include <cstring>

static GuardedPatch* s_registry[GUARDED_PATCH_REGISTRY_SIZE];
// Slots 0 to s_registered - 1 are in use without gaps; register appends and unregister closes the
// hole, so the loops can stop at this count.
static uint32_t s_registered = 0;
// Suspend calls still waiting for their resume. Only the steps from 0 to 1 and from 1 to 0 touch
// memory.
static uint32_t s_suspend_depth = 0;

// The length limit keeps each compare and copy inside the record's 256-byte arrays. A record that
// init refused stays zeroed, so its null address fails here.
static bool valid(const GuardedPatch* p) {
    return p && p->address && p->length >= 1 && p->length <= GUARDED_PATCH_MAX_BYTES;
}

static bool live_is(const GuardedPatch* p, const uint8_t* bytes) {
    return memcmp(p->address, bytes, p->length) == 0;
}

static void put(GuardedPatch* p, const uint8_t* bytes) {
    memcpy(p->address, bytes, p->length);
}

// Puts the expected bytes back over an applied patch, counting a disturbed replacement; true
// when the replacement was intact.
static bool restore_expected(GuardedPatch* p) {
    const bool intact = live_is(p, p->replacement);
    if (!intact) p->mismatch_count++;
    put(p, p->expected);
    return intact;
}

// An invalid record takes 5 as its last status too; a null one has nowhere to keep it.
static int32_t refuse(GuardedPatch* p) {
    if (p) p->last_status = GUARDED_PATCH_INVALID;
    return GUARDED_PATCH_INVALID;
}

int32_t guarded_patch_init(GuardedPatch* patch, const char* name, void* address, uint64_t length,
                           const void* expected, const void* replacement) {
    if (!patch) return GUARDED_PATCH_INVALID;
    // Clearing first means that a refused record has a null address and length 0, which later
    // calls reject.
    memset(patch, 0, sizeof *patch);
    if (!address || length < 1 || length > GUARDED_PATCH_MAX_BYTES || !expected || !replacement) {
        patch->last_status = GUARDED_PATCH_INVALID;
        return GUARDED_PATCH_INVALID;
    }
    // Only the pointer is stored, so a caller's name string must live as long as the record.
    patch->name = name ? name : "guarded_patch";
    patch->address = static_cast<uint8_t*>(address);
    patch->length = length;
    memcpy(patch->expected, expected, length);
    memcpy(patch->replacement, replacement, length);
    patch->last_status = GUARDED_PATCH_OK;
    return GUARDED_PATCH_OK;
}

int32_t guarded_patch_apply(GuardedPatch* patch) {
    if (!valid(patch)) return refuse(patch);
    int32_t status;
    if (patch->applied && !patch->suspended) {
        // Writing again is refused here because the live bytes should now be the replacement, and
        // the comparison below would count a false mismatch.
        status = GUARDED_PATCH_ALREADY_APPLIED;
    } else if (!live_is(patch, patch->expected)) {
        patch->mismatch_count++;
        status = GUARDED_PATCH_EXPECTED_MISMATCH;
    } else {
        put(patch, patch->replacement);
        patch->apply_count++;
        patch->applied = 1;
        patch->suspended = 0;
        status = GUARDED_PATCH_OK;
    }
    return patch->last_status = status;
}

int32_t guarded_patch_revert(GuardedPatch* patch) {
    if (!valid(patch)) return refuse(patch);
    // A suspended patch already has its expected bytes back, so there is nothing to write.
    if (!patch->applied || patch->suspended) return patch->last_status = GUARDED_PATCH_NOT_APPLIED;
    const int32_t status = restore_expected(patch) ? GUARDED_PATCH_OK : GUARDED_PATCH_PATCH_MISMATCH;
    patch->applied = 0;
    patch->suspended = 0;
    return patch->last_status = status;
}

int32_t guarded_patch_verify(GuardedPatch* patch) {
    if (!valid(patch)) return refuse(patch);
    int32_t status = GUARDED_PATCH_OK;
    // Unapplied and suspended patches should both show the expected bytes; only an active one
    // should show its replacement.
    if (!patch->applied || patch->suspended) {
        if (!live_is(patch, patch->expected)) {
            patch->mismatch_count++;
            status = GUARDED_PATCH_EXPECTED_MISMATCH;
        }
    } else if (!live_is(patch, patch->replacement)) {
        patch->mismatch_count++;
        status = GUARDED_PATCH_PATCH_MISMATCH;
    }
    return patch->last_status = status;
}

int32_t guarded_patch_register(GuardedPatch* patch) {
    if (!valid(patch)) return GUARDED_PATCH_INVALID;
    // Registering twice succeeds without a second entry, so unregister can stop at its first
    // match.
    for (uint32_t i = 0; i < s_registered; i++)
        if (s_registry[i] == patch) return GUARDED_PATCH_OK;
    if (s_registered >= GUARDED_PATCH_REGISTRY_SIZE) return GUARDED_PATCH_REGISTRY_FULL;
    s_registry[s_registered++] = patch;
    return GUARDED_PATCH_OK;
}

void guarded_patch_unregister(GuardedPatch* patch) {
    for (uint32_t i = 0; i < s_registered; i++) {
        if (s_registry[i] != patch) continue;
        // Removing a from a, b, c leaves c, b. When the patch is itself last, it is copied onto
        // itself and then cleared. The patched bytes are not touched.
        s_registry[i] = s_registry[--s_registered];
        s_registry[s_registered] = nullptr;
        return;
    }
}

void guarded_patch_suspend_all(void) {
    // The depth rises even when nothing is done, so two suspends need two resumes before
    // replacements return.
    if (s_suspend_depth++ != 0) return;
    for (uint32_t i = 0; i < s_registered; i++) {
        GuardedPatch* p = s_registry[i];
        if (!valid(p) || !p->applied || p->suspended) continue;
        if (!restore_expected(p)) p->last_status = GUARDED_PATCH_PATCH_MISMATCH;
        // Applied stays set beside suspended; that pair is how resume finds the patches it has to
        // put back.
        p->suspended = 1;
    }
}

void guarded_patch_resume_all(void) {
    // A resume without a matching suspend is ignored, which keeps the unsigned depth from wrapping
    // below 0.
    if (s_suspend_depth == 0 || --s_suspend_depth != 0) return;
    for (uint32_t i = 0; i < s_registered; i++) {
        GuardedPatch* p = s_registry[i];
        if (!valid(p) || !p->applied || !p->suspended) continue;
        if (!live_is(p, p->expected)) {
            // Something else wrote here during the suspension: drop the patch, never force it.
            p->mismatch_count++;
            p->last_status = GUARDED_PATCH_EXPECTED_MISMATCH;
            p->applied = 0;
            p->suspended = 0;
            continue;
        }
        put(p, p->replacement);
        p->suspended = 0;
        p->last_status = GUARDED_PATCH_OK;
    }
}

void guarded_patch_revert_all(void) {
    for (uint32_t i = 0; i < s_registered; i++) {
        GuardedPatch* p = s_registry[i];
        // Suspended patches need no write, as their expected bytes are already in place; the
        // second loop clears their flags.
        if (!valid(p) || !p->applied || p->suspended) continue;
        p->last_status = restore_expected(p) ? GUARDED_PATCH_OK : GUARDED_PATCH_PATCH_MISMATCH;
    }
    for (uint32_t i = 0; i < s_registered; i++) {
        s_registry[i]->applied = 0;
        s_registry[i]->suspended = 0;
    }
    s_suspend_depth = 0;
}

uint32_t guarded_patch_registered_count(void) {
    return s_registered;
}

GuardedPatch* guarded_patch_registered_at(uint32_t index) {
    return index < s_registered ? s_registry[index] : nullptr;
}

const char* guarded_patch_status_name(uint32_t status) {
    static const char* const NAMES[] = {
        "ok",      "already-applied", "not-applied", "expected-mismatch", "patch-mismatch",
        "invalid", "registry-full"};
    // A negative status converted to unsigned becomes a huge index and yields "unknown".
    return status < sizeof NAMES / sizeof NAMES[0] ? NAMES[status] : "unknown";
}
