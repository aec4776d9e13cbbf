#include "host/framedump.h"

// Frame dumping is never enabled in this build, so no hook is installed.
FramedumpCallback g_framedump_callback = nullptr;
