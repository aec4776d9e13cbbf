// The game-side rollback glue's millisecond clock.
#pragma once

#include <cstdint>

// ---- rbe_mono_ms.cpp --------------------------------------------------------------------
// Monotonic milliseconds from the netplay library's clock, converted in double precision and
// truncated.
uint64_t rbe_mono_ms(void);
