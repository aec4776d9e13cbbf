/*
 * Keeps the installed game profile as a borrowed pointer, null until set.
 */
#include "runtime/game_profile.h"

static const GameProfile* s_profile = nullptr;

void game_profile_install(const GameProfile* profile) {
    s_profile = profile;
}

const GameProfile* game_profile_current() {
    return s_profile;
}
