// A clock for the audio trace that stands still until the test moves it: the statistics' second
// and the output ring's idle credit then follow the test's steps, not the machine's speed. It
// starts where the host's clock stands, so the trace sees no jump. Installed for the object's
// life; one at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "hw/audio/audio_trace.h"
#include "platform/platform_time.h"

class AudioTraceClock {
   public:
    AudioTraceClock() {
        s_ms = platform_ticks_ms();
        audio_trace_set_wall_clock(now);
    }
    ~AudioTraceClock() { audio_trace_set_wall_clock(nullptr); }
    AudioTraceClock(const AudioTraceClock&) = delete;
    AudioTraceClock& operator=(const AudioTraceClock&) = delete;
    void advance(uint64_t ms) { s_ms += ms; }

   private:
    static uint64_t now(void) { return s_ms.load(); }
    static inline std::atomic<uint64_t> s_ms{0};
};
