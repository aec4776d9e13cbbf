// The game this build plays, as the build configures it: the PELLORY_GAME_ cache variables of the
// top CMakeLists.txt, or a header named by PELLORY_GAME_IDENTITY_HEADER that defines the same names
// (the test game's, whose digests the build computes from the ROM it assembles). The defaults name
// no game: any ROM is accepted and mods stay off. Such a header may also name the game's own draw
// hook as PELLORY_GAME_DRAW (the descriptor's `draw`), declared in the header.
#pragma once

#ifdef PELLORY_GAME_IDENTITY_HEADER
#include PELLORY_GAME_IDENTITY_HEADER
#endif

#ifndef PELLORY_GAME_TITLE
#define PELLORY_GAME_TITLE "Pellory"
#endif
#ifndef PELLORY_GAME_ROM_FILE
#define PELLORY_GAME_ROM_FILE ""
#endif
#ifndef PELLORY_GAME_SHA256
#define PELLORY_GAME_SHA256 ""
#endif
#ifndef PELLORY_GAME_CRC32
#define PELLORY_GAME_CRC32 ""
#endif
#ifndef PELLORY_GAME_ID
#define PELLORY_GAME_ID ""
#endif
