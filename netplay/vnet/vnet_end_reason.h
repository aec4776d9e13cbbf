// The reasons the netplay engine ends a match with: what vnet_rb_driver_refusal gives once a
// start gate or the digests refuse the match. The embedding program passes the word on as the
// code its player is shown, so each is a stable lower-case word; its own reasons join these in
// netplay/snes_netplay_end_reason.h, the one list of every reason a match ends with.
#pragma once

inline constexpr char VNET_END_BOOT_DIGEST_MISMATCH[] = "boot_digest_mismatch";  // tick 0 differs
inline constexpr char VNET_END_MOD_SET_MISMATCH[] = "mod_set_mismatch";          // a peer runs other mods
inline constexpr char VNET_END_MOD_SET_NOT_AGREED[] = "mod_set_not_agreed";      // the host's set refused
inline constexpr char VNET_END_STATE_DIVERGED[] = "state_diverged";              // the digests parted
inline constexpr char VNET_END_TIP_LOST[] = "tip_lost";  // an episode could not return to the tip

// Every reason above: one added there is added here.
inline constexpr const char* VNET_END_REASONS[] = {
    VNET_END_BOOT_DIGEST_MISMATCH, VNET_END_MOD_SET_MISMATCH, VNET_END_MOD_SET_NOT_AGREED,
    VNET_END_STATE_DIVERGED,       VNET_END_TIP_LOST,
};
