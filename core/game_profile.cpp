/*
 * Holds the single current profile pointer, null at start, and replaces it.
 */
#include "core/game_profile.h"

const GameProfile* g_game_profile = nullptr;

void game_profile_install(const GameProfile* profile) {
    g_game_profile = profile;
}
