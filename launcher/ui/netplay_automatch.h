// Automatch on the lobby service: joining the queue of a ruleset, the dialog that picks one when
// the service offers several, and the "Match found" dialog that follows the netplay table's offer
// state frame by frame (opponent, countdown, accept and decline). np_automatch_queue and
// draw_netplay_automatch_modal are declared with the other screens in launcher_imgui.h.
#pragma once

#include "launcher/launcher_model.h"

// The seconds left at which the Match found countdown turns to the warning colour.
constexpr int NP_AUTOMATCH_WARN_SECONDS = 5;
