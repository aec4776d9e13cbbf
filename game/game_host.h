// The descriptor this build hands to the desktop host.
#pragma once

struct DesktopGameDescriptor;

// ---- game_host.cpp ------------------------------------------------------------------------
extern const DesktopGameDescriptor kGameHost;
