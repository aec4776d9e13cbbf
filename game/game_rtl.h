// The game's frame glue: its runtime record and the two frame entries that hand each frame to
// the beam frame driver, with the game's profile and the diagnostic tools that ride on every
// frame (the register-write trace and the render capture). Emulation thread only.
#pragma once

#include <cstdint>

struct GameProfile;
struct RtlGameInfo;

// ---- game_rtl.cpp -------------------------------------------------------------------------
// The game's record: the catalogue slug as title, the two entries below, "save" as slot prefix,
// and the beam driver's resets and execution-state record, so that save states, rollback and
// RtlReset treat the game as the driver's own.
extern const RtlGameInfo kGameInfo;
// The game's tuning of the runtime (wait loops, write-log target, watch ranges, world-tile
// shadow); installed by the first GameRunOneFrame.
extern const GameProfile kGameProfile;

void GameRunOneFrame(void);
void GameDrawPpuFrame(void);
// Forgets the input snapshot, ends a running capture and restarts the guest at the next frame.
void GameSessionReset(void);
// The host's R-key observer: 1 on key-down, 0 on key-up, with the performance-counter reading.
void rc_input_r(int flag, uint64_t counter);
