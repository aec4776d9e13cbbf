#include "runtime/tier2_capture.h"

// Capture never becomes active in this build: the default is only kept for the settings
// resolution that arrives with the capture itself, and the checkpoint has nothing to write.
static bool s_game_default = false;

void tier2_capture_set_default_enabled(bool on) {
    s_game_default = on;
}

void Tier2CoverageTick(void) {}
