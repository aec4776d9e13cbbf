#include "host/host_audio.h"

#include <atomic>

#include "platform/platform_time.h"

std::recursive_mutex g_audio_mutex;
uint64_t g_audio_callback_count;

constinit thread_local int32_t g_apu_lock_depth;
constinit thread_local uint8_t g_audio_producer_active;
constinit thread_local uint8_t g_audio_consumer_stalled;
constinit thread_local uint64_t g_audio_stalled_callback;

static std::atomic<HostAudioBacklogProbe> s_backlog_probe{nullptr};

static uint32_t backlog_frames(void) {
    const HostAudioBacklogProbe probe = s_backlog_probe.load(std::memory_order_acquire);
    return probe ? probe() : 0;
}

void host_audio_set_backlog_probe(HostAudioBacklogProbe probe) {
    s_backlog_probe.store(probe, std::memory_order_release);
}

void host_audio_note_callback(void) {
    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    g_audio_callback_count++;
}

void RtlApuLock(void) {
    g_audio_mutex.lock();
    g_apu_lock_depth++;
}

// Runs with the mutex held once by this thread; returns with it held again.
static void wait_for_consumer(void) {
    if (!g_audio_producer_active) return;
    if (g_audio_consumer_stalled) {
        // Waiting again before the consumer has run once more would only stall every frame.
        if (g_audio_stalled_callback == g_audio_callback_count) return;
        g_audio_consumer_stalled = 0;
    }
    const uint64_t start_ns = pellory_host_now_ns();
    uint32_t steps = 0;
    while (backlog_frames() > HOST_AUDIO_BACKLOG_LIMIT) {
        g_audio_mutex.unlock();
        platform_sleep_ms(HOST_AUDIO_WAIT_STEP_MS);
        g_audio_mutex.lock();
        steps++;
        const uint64_t now_ns = pellory_host_now_ns();
        // Without a usable clock the step count bounds the wait instead (sleeps only run long).
        const bool timed_out = (start_ns != 0 && now_ns != 0)
                                   ? now_ns - start_ns >= HOST_AUDIO_WAIT_LIMIT_MS * 1000000ull
                                   : steps >= HOST_AUDIO_WAIT_LIMIT_MS / HOST_AUDIO_WAIT_STEP_MS;
        if (timed_out) {
            g_audio_consumer_stalled = 1;
            g_audio_stalled_callback = g_audio_callback_count;
            g_audio_producer_active = 0;
            break;
        }
    }
}

void RtlApuUnlock(void) {
    g_apu_lock_depth--;
    if (g_apu_lock_depth == 0) wait_for_consumer();
    g_audio_mutex.unlock();
}
