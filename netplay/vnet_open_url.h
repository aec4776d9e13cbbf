// Opening a web address the lobby's sign-in service gave in the player's browser. The address is
// outside input: only http and https, no blanks or control characters, at most 1,023 bytes, and
// it reaches the desktop's opener as one argument, never through a shell.
#pragma once

// ---- vnet_open_url.cpp ----------------------------------------------------------------------
// 1 when the opener was started. 0 when the address was refused (with a line saying so) or no
// opener could be started (then the address is printed for the player to visit by hand).
int vnet_open_url(const char* url);
// Whether `url` passes the checks above (no line printed).
bool vnet_open_url_acceptable(const char* url);
