// A virtual clock for the APU lock's producer wait: it moves only when the wait sleeps, by the
// step the wait asks for, so how long a wait lasted is counted in its own steps and does not
// depend on how fast the machine runs. Inside a chosen sleep, while the producer should have let
// go of the mutex, another thread can take it. Installed for the object's life; one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/rtl_services.h"
#include "test_wait.h"

class ApuWaitClock {
   public:
    ApuWaitClock() {
        s_now_ms = kOriginMs;
        s_sleeps = 0;
        s_usable = true;
        s_inside = nullptr;
        rtl_apu_set_wait_clock(now_ns, sleep_ms);
    }
    ~ApuWaitClock() { rtl_apu_set_wait_clock(nullptr, nullptr); }
    ApuWaitClock(const ApuWaitClock&) = delete;
    ApuWaitClock& operator=(const ApuWaitClock&) = delete;

    // Virtual milliseconds and sleeps since the object was made (or since the last mark).
    uint64_t ms() const { return s_now_ms - m_mark_ms; }
    int sleeps() const { return s_sleeps - m_mark_sleeps; }
    void mark() {
        m_mark_ms = s_now_ms;
        m_mark_sleeps = s_sleeps;
    }
    // From now on the clock answers 0, as a host without a monotonic clock does.
    void make_unusable() { s_usable = false; }
    // In sleep number `n` (counted from 1 since the object was made), another thread takes the
    // audio mutex as the audio thread does, runs `locked` while it holds it, and lets go; the
    // sleep returns after that. A producer that keeps the mutex while it waits keeps that thread
    // out: it gives up when the patience runs out, and other_got_in() stays false.
    void lock_from_other_thread_in_sleep(int n, std::function<void()> locked) {
        s_inside_at = n;
        s_inside_fn = [this, locked = std::move(locked)] {
            std::thread other([&] {
                if (!pellory_test_wait_until([] { return g_audio_mutex.try_lock(); },
                                             PELLORY_TEST_PATIENCE_MS, 1))
                    return;
                locked();
                m_other_got_in = true;
                g_audio_mutex.unlock();
            });
            other.join();
        };
        s_inside = &s_inside_fn;
    }
    bool other_got_in() const { return m_other_got_in.load(); }

   private:
    static constexpr uint64_t kOriginMs = 1000;
    static uint64_t now_ns(void) { return s_usable ? s_now_ms.load() * 1000000ull : 0; }
    static void sleep_ms(uint32_t ms) {
        const int n = ++s_sleeps;
        s_now_ms += ms;
        if (s_inside && n == s_inside_at) (*s_inside)();
        std::this_thread::yield();
    }
    static inline std::atomic<uint64_t> s_now_ms{kOriginMs};
    static inline std::atomic<int> s_sleeps{0};
    static inline std::atomic<bool> s_usable{true};
    static inline std::atomic<std::function<void()>*> s_inside{nullptr};
    static inline std::function<void()> s_inside_fn;
    static inline std::atomic<int> s_inside_at{0};
    uint64_t m_mark_ms = kOriginMs;
    int m_mark_sleeps = 0;
    std::atomic<bool> m_other_got_in{false};
};
