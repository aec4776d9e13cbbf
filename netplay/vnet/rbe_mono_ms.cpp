/*
 * Turns the platform layer's nanosecond count into whole milliseconds: 1,999,999 ns gives 1.
 */
#include "netplay/vnet/rbe_mono_ms.h"

#include "netplay/vnet/vnet_platform.h"

uint64_t rbe_mono_ms(void) {
    return static_cast<uint64_t>(static_cast<double>(vnet_os_monotonic_ns()) / 1000000.0);
}
