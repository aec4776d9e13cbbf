// Per-frame duties of the netplay pages: the netplay host advanced with the player's launch
// gate, its last error code turned into a sentence for the player (or into dialog state) and
// cleared, the player's block list pushed to the matchmaker whenever the lobby connection is up,
// and a match the host announces taken into the model so that the launcher ends and the game
// starts.
#pragma once

#include "launcher/launcher_model.h"

// The longest server text shown after "Lobby error: ", in bytes.
constexpr int NP_LOBBY_ERROR_TEXT_BYTES = 120;

// Reads the table's last error code, shows it (with the words the table's last_error_detail gives
// it, for a match that could not start) and clears it. Nothing for a null model, a table without
// last_error, or an empty code.
void np_ingest_last_error(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* table);
// Pushes the blocked-account list when the connection is up and the list (or the connection) is
// new since the last push.
void np_push_blocks(LauncherModel* model);
// Takes a pending launch into the model's settings, tells the table it was handed to the game
// (take_launch) and ends the launcher with the play action; refuses it (clear_launch_pending)
// while no verified game copy is selected.
void np_try_launch(LauncherModel* model);
// Tells the table whether this player can launch (local_launch_gate_set), then pumps it once: a
// room entered or a launch that arrives in this pump meets the launcher's gate, never the gate's
// start value.
void np_pump(LauncherModel* model);
// Forgets what the block push remembers (the last list and the connection).
void np_push_blocks_reset(void);
