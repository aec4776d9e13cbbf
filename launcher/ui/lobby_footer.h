// The lobby's bottom bar: Leave Lobby, the room's Settings and Mods dialogs, and at the right edge
// the host's PLAY with the rules that decide whether a match may start, or a guest's game-copy
// button or waiting text. Pressing PLAY settles the match's input delay and prediction from the
// measured latencies before the start request goes to the room.
//
// The start rule and the delay and prediction choices are plain functions, called by the bar
// and by the tests alike. draw_lobby_footer itself is declared with the other screens in
// launcher_imgui.h.
#pragma once

#include "launcher/launcher_model.h"

// Why the host may not start yet, as the hover text of the disabled PLAY; null when PLAY is
// enabled. The arguments are the snapshot's counts and flags, first blocking reason wins.
const char* lobby_start_blocker(int seated_count, bool cannot_launch, int local_missing_count,
                                int not_ready_count, int files_pending_count);

// The largest latency (ms) among all members other than the local player, spectators included;
// unknown latencies never raise it; 0 without members or without the member slots.
int lobby_max_peer_latency(const VantrelLauncherCNetplayCallbacks* cb);
// The automatic input delay (frames) for the largest peer latency: under rollback from the latency
// bands (4, 5, 7, 8, 9, 10), in delay-sync one frame per 33 ms rounded up plus 3, at most 20.
int lobby_auto_delay(int max_latency_ms, bool rollback);
// The automatic rollback prediction window for input delay `delay`: max(delay, 2) + 4, at most 16.
int lobby_auto_prediction(int delay);

// The host's start sequence behind PLAY: rollback, automatic delay and prediction (unless set by
// hand), readiness, then the start request; the outcome lands in np_status, and a launch that is
// already pending is taken at once.
void lobby_start_match(LauncherModel* model);
// Leave Lobby: forgets the room's page state, leaves the room and returns to the lobby list.
void lobby_leave(LauncherModel* model);
