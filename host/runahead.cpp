#include "host/runahead.h"

// No run-ahead is configured yet in this build.
bool snes_runahead_active(void) {
    return false;
}
