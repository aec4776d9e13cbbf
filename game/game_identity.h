// The game this build plays, as the build configures it (see the PELLORY_GAME_ cache variables
// of the top CMakeLists.txt). The defaults name no game: any ROM is accepted and mods stay off.
#pragma once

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
