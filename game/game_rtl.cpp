#include "game/game_rtl.h"

#include "game/game_identity.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"

// A null title leaves the driver's own record as it is; only this copy carries the game's.
static RtlGameInfo interpreted_game_info(void) {
    RtlGameInfo info = *snes_beam_frame_driver_game_info(nullptr);
    info.title = PELLORY_GAME_TITLE;
    return info;
}

const RtlGameInfo kGameInfo = interpreted_game_info();
