/*
 * Turns SIGUSR1 into an atomic flag that the program polls and clears; signals that arrive between
 * two polls count as one.
 */
#include "platform/platform_signal.h"

#include <signal.h>

#include <atomic>

namespace {

// Lock-free, so the handler may touch it.
std::atomic<int> s_user_signal{0};
std::atomic<bool> s_installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

void on_user_signal(int) {
    s_user_signal.store(1, std::memory_order_relaxed);
}

}  // namespace

bool platform_user_signal_install(void) {
    if (s_installed.load(std::memory_order_acquire)) return true;
    struct sigaction action {};
    action.sa_handler = on_user_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &action, nullptr) != 0) return false;
    s_installed.store(true, std::memory_order_release);
    return true;
}

bool platform_user_signal_take(void) {
    // Reading and clearing in one step keeps a signal that lands in between from being lost.
    return s_user_signal.exchange(0, std::memory_order_relaxed) != 0;
}
