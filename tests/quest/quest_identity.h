// The identity of "Test Quest", the named test game, for the descriptor its program is compiled
// with (game/game_identity.h): the digests come from the ROMs assembled from tests/roms, which
// the build hashes into quest_roms.h; and its draw hook, which paints the variant selector over
// the finished frame (quest_game.cpp).
#pragma once

#include <cstdint>

#include "quest_roms.h"

int quest_draw_frame(uint32_t* destination, int32_t pitch_bytes, const void* pixels, int32_t width,
                     int32_t height, double alpha);
#define PELLORY_GAME_DRAW quest_draw_frame

#define PELLORY_GAME_TITLE "Test Quest"
#define PELLORY_GAME_ROM_FILE "test_quest.sfc"
#define PELLORY_GAME_SHA256 QUEST_ROM_SHA256
#define PELLORY_GAME_CRC32 QUEST_ROM_CRC32
#define PELLORY_GAME_ID "test-quest"
