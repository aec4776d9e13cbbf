// Makes this process's file writes fail past a size, as a full disk would: the fixture for
// "a failed write keeps the old file". Restores the limit when it leaves scope.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

class ScopedFileSizeLimit final {
   public:
    explicit ScopedFileSizeLimit(size_t bytes) {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        // Past the limit write() fails with EFBIG instead of the signal ending the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_saved;
        small.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool ok() const { return m_ok; }

   private:
    struct rlimit m_saved {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_ok = false;
};
