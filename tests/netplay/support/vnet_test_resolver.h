// Name look-ups answered by the test instead of the system's resolver, so that no test asks a
// nameserver and every machine gives the same answers: "localhost" is 127.0.0.1 and every other
// name fails with kVNetTestResolverWords. A held name's look-up waits until the test releases
// it, to show what a program does while a nameserver takes its time. Installed over the OS
// table in force (a clock or a network a test put in place stays) for the object's life; one
// at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"

constexpr char kVNetTestResolverWords[] = "no such name in the test's resolver";

class VNetTestResolver {
   public:
    VNetTestResolver() {
        VNetOsTable table = *vnet_os_table();
        table.lookup_ipv4 = lookup;
        m_replaced = vnet_os_set_table(&table);
    }
    // Lets a held look-up go on, and waits for every look-up to leave before the table goes back.
    ~VNetTestResolver() {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_held.clear();
        s_changed.notify_all();
        s_changed.wait(lock, [] { return s_inside == 0; });
        vnet_os_set_table(&m_replaced);
        s_asked = 0;
    }
    VNetTestResolver(const VNetTestResolver&) = delete;
    VNetTestResolver& operator=(const VNetTestResolver&) = delete;

    // Look-ups of `name` wait from now until release().
    void hold(const char* name) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_held = name;
    }
    void release() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_held.clear();
        s_changed.notify_all();
    }
    // The number of names looked up so far, held ones included.
    int asked() const {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_asked;
    }
    // 1 while a look-up waits on a held name.
    int waiting() const {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_waiting;
    }

   private:
    // A held look-up gives up after longer than any test waits: a program that waits for it
    // where it must not fails its test instead of hanging it.
    static constexpr std::chrono::seconds kHoldLimit{90};

    static int lookup(void*, const char* host, uint16_t port, VNetSockAddr* out) {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_asked++;
        s_inside++;
        if (!s_held.empty() && s_held == host) {
            s_waiting = 1;
            s_changed.wait_for(lock, kHoldLimit, [host] { return s_held != host; });
            s_waiting = 0;
        }
        const bool known = std::strcmp(host, "localhost") == 0;
        if (known) *out = vnet_sockaddr_ipv4(0x7F000001u, port);
        s_inside--;
        s_changed.notify_all();
        if (known) return 0;
        vnet_os_note_resolve_error(kVNetTestResolverWords);
        return -1;
    }

    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline std::string s_held;
    static inline int s_asked = 0;
    static inline int s_inside = 0;
    static inline int s_waiting = 0;
    VNetOsTable m_replaced{};
};
