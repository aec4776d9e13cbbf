// The lobby page's state that outlives a frame.
#include "launcher/ui/lobby_page.h"

bool s_lobby_rom_dismissed = false;
double s_swap_decline_until = 0.0;
