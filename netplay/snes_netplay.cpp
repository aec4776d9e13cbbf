#include "netplay/snes_netplay.h"

// No netplay session can be started in this build.
bool snes_netplay_active(void) {
    return false;
}
