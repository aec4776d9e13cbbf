// This build has no rollback driver to hand the mod set or the replay step to.
#include "netplay/snes_netplay_rb.h"

void snes_netplay_rb_set_modset(const char*, SnesModSetFn, SnesModSetFn) {}

void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn) {}
