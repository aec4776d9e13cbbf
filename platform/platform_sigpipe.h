// Inside platform/ only: writes to a pipe or socket whose reader is gone raise SIGPIPE, which
// ends the process by default. Where the write cannot say MSG_NOSIGNAL (pipes, OpenSSL's socket
// writes), the calling thread holds SIGPIPE blocked for the call and discards one that the call
// raised, so the write fails with EPIPE instead.
#pragma once

#include <signal.h>
#include <time.h>

class PlatformSigpipeGuard final {
   public:
    PlatformSigpipeGuard() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~PlatformSigpipeGuard() {
        if (!m_was_pending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                sigtimedwait(&m_set, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PlatformSigpipeGuard(const PlatformSigpipeGuard&) = delete;
    PlatformSigpipeGuard& operator=(const PlatformSigpipeGuard&) = delete;

   private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_was_pending = false;
};
