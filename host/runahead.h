// Run-ahead: hidden frames simulated ahead of the shown one to cut input latency.
#pragma once

// ---- runahead.cpp -----------------------------------------------------------------------
// Run-ahead is configured with at least one frame, a machine exists and netplay is off.
bool snes_runahead_active(void);
// Gives the core snes_runahead_active as its run-ahead query.
void snes_runahead_install_core_hooks(void);
