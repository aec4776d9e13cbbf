// The reasons the netplay engine ends a match with: what vnet_rb_driver_refusal gives once a
// start gate or the digests refuse the match. The embedding program passes the word on as the
// code its player is shown, so each is a stable lower-case word; its own reasons join these in
// netplay/snes_netplay_end_reason.h, the one list of every reason a match ends with.
#pragma once

// X(constant, word): the table below is the one place an engine reason is defined; its constant
// and its place on VNET_END_REASONS both come from its row, so no reason is left off the list.
#define VNET_END_REASON_TABLE(X)                                                          \
    X(VNET_END_BOOT_DIGEST_MISMATCH, "boot_digest_mismatch") /* tick 0 differs */         \
    X(VNET_END_MOD_SET_MISMATCH, "mod_set_mismatch")         /* a peer runs other mods */ \
    X(VNET_END_MOD_SET_NOT_AGREED, "mod_set_not_agreed")     /* the host's set refused */ \
    X(VNET_END_STATE_DIVERGED, "state_diverged")             /* the digests parted */     \
    X(VNET_END_TIP_LOST, "tip_lost")                         /* an episode could not return to the tip */

// What a row of such a table becomes: its constant, and its entry in a list of the words.
#define VNET_END_REASON_DEFINE(constant, word) inline constexpr char constant[] = word;
#define VNET_END_REASON_ENTRY(constant, word) constant,

VNET_END_REASON_TABLE(VNET_END_REASON_DEFINE)

inline constexpr const char* VNET_END_REASONS[] = {VNET_END_REASON_TABLE(VNET_END_REASON_ENTRY)};
