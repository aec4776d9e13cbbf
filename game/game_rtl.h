// The game's runtime record. Until the game's own frame glue exists, the game runs in the
// interpreter through the beam frame driver, so a build without generated code plays its ROM.
#pragma once

struct RtlGameInfo;

// ---- game_rtl.cpp -------------------------------------------------------------------------
// The beam frame driver's entries (frame, drawing, resets, the execution-state record as the
// extra state, slot prefix "save") under this build's title.
extern const RtlGameInfo kGameInfo;
