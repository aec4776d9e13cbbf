// The system's sockets under a virtual clock: netplay time moves only when the library sleeps,
// or waits on a socket that has nothing to read (then by the whole wait), so its time limits and
// resend intervals are counted in its own steps, whatever the machine's speed. Datagrams still
// travel over the real loopback. Installed for the object's life; one at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "netplay/vnet/vnet_platform.h"

class VNetVirtualClock {
   public:
    VNetVirtualClock() {
        s_ns = kOriginNs;
        VNetOsTable table = *vnet_os_system_table();
        table.monotonic_ns = now_ns;
        table.poll_recv = poll_recv;
        table.sleep_micros = sleep_micros;
        m_replaced = vnet_os_set_table(&table);
    }
    ~VNetVirtualClock() { vnet_os_set_table(&m_replaced); }
    VNetVirtualClock(const VNetVirtualClock&) = delete;
    VNetVirtualClock& operator=(const VNetVirtualClock&) = delete;

   private:
    static constexpr uint64_t kOriginNs = 1000000000000ull;
    static uint64_t now_ns(void*) { return s_ns.load(); }
    static int poll_recv(void* user, uint64_t handle, int timeout_ms) {
        const int ready = vnet_os_system_table()->poll_recv(user, handle, 0);
        if (ready == 0) s_ns += static_cast<uint64_t>(timeout_ms) * 1000000ull;
        return ready;
    }
    static void sleep_micros(void*, uint64_t micros) { s_ns += micros * 1000ull; }
    static inline std::atomic<uint64_t> s_ns{kOriginNs};
    VNetOsTable m_replaced{};
};
