// Outside requests that arrive as a signal: the first user signal (SIGUSR1) asks a running
// match to wind down. The handler does nothing but raise a flag; the program looks at the flag
// from its own loop.
#pragma once

// ---- platform_signal.cpp ----------------------------------------------------------------
// Installs the handler once; true when it is (or already was) installed.
bool platform_user_signal_install(void);
// Whether the signal arrived since the last take, and clears that.
bool platform_user_signal_take(void);
