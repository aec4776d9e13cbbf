// Guards the audio device callback against stale memory played where nothing was rendered,
// output started before the ring is primed or kept running past its drain point, volumes that
// change the samples at unity or give the wrong length, requests of odd sizes that shift the
// stream, and a producer wait that blocks forever or at the wrong release.
#include "host/host_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/apu_wait_clock.h"
#include "core/rtl_services.h"
#include "hw/audio/audio_trace.h"
#include "platform/platform_env.h"
#include "platform/platform_sdl.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

// A ring that holds `unread` frames; frame n of it is left 8n + 1, right -(8n + 1).
struct ScriptedRing {
    std::atomic<uint32_t> unread{0};
    std::atomic<uint32_t> next{0};
    std::atomic<int> renders{0};
    std::thread::id render_thread;
};
ScriptedRing s_ring;

int16_t left_of(uint32_t n) {
    return static_cast<int16_t>(n * 8 + 1);
}

uint32_t ring_available(void) {
    return s_ring.unread.load();
}

void ring_render(int16_t* out, int frames, int channels) {
    s_ring.render_thread = std::this_thread::get_id();
    s_ring.renders++;
    for (int i = 0; i < frames; i++) {
        int16_t v = 0;
        if (s_ring.unread > 0) {
            v = left_of(s_ring.next++);
            s_ring.unread--;
        }
        out[i * channels] = v;
        out[i * channels + 1] = static_cast<int16_t>(-v);
    }
}

constexpr HostAudioSource kScripted = {ring_available, ring_render};

class HostAudio : public ::testing::Test {
   protected:
    void SetUp() override {
        s_ring.unread = 0;
        s_ring.next = 0;
        s_ring.renders = 0;
        host_audio_set_source(&kScripted);
        host_audio_set_volume(100);
        host_audio_prepare_block(48000);  // 800 frames per block
    }
    void TearDown() override {
        host_audio_close();
        host_audio_set_source(nullptr);
        host_audio_set_volume(100);
    }
    // One callback of `frames` stereo frames.
    static std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5A5A);
        AudioStreamCallback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
        return out;
    }
    static bool silent(const std::vector<int16_t>& v) {
        for (int16_t s : v)
            if (s != 0) return false;
        return true;
    }
};

TEST(HostAudioBlock, FramesPerBlockFollowTheObtainedRate) {
    const struct {
        int rate;
        uint32_t frames;
    } cases[] = {{48000, 800},  {44100, 735}, {32040, 534}, {22050, 368},
                 {96000, 1600}, {8000, 133},  {0, 0},       {-44100, 0}};
    for (const auto& c : cases) EXPECT_EQ(host_audio_frames_per_block(c.rate), c.frames) << c.rate;
}

TEST_F(HostAudio, PrimingStartsAbove2135AndDrainsTo3) {
    AudioTraceStats before{}, after{};

    // 2,135 waiting: silence of the full length, an underrun in the trace, nothing consumed.
    s_ring.unread = 2135;
    audio_trace_get_stats(&before);
    EXPECT_TRUE(silent(pull(800)));
    audio_trace_get_stats(&after);
    EXPECT_EQ(after.underflows, before.underflows + 1);
    EXPECT_EQ(after.unread_last, 2135u);
    EXPECT_EQ(s_ring.unread, 2135u);
    EXPECT_EQ(g_audio_primed, 0);

    // 2,136: rendering starts, and goes on below the threshold while primed.
    s_ring.unread = 2136;
    std::vector<int16_t> out = pull(800);
    EXPECT_EQ(out[0], left_of(0));
    EXPECT_EQ(out[799 * 2 + 1], -left_of(799));
    EXPECT_EQ(g_audio_primed, 1);
    out = pull(800);
    EXPECT_EQ(out[0], left_of(800));
    EXPECT_EQ(s_ring.unread, 536u);
    EXPECT_EQ(g_audio_primed, 1);

    // Down to 3 left: the block is still played, then output waits for the ring to refill.
    s_ring.unread = 803;
    out = pull(800);
    EXPECT_EQ(out[0], left_of(1600));
    EXPECT_EQ(g_audio_primed, 0);
    EXPECT_TRUE(silent(pull(800)));
    EXPECT_EQ(s_ring.unread, 3u);
}

TEST_F(HostAudio, VolumeScalesThroughTheMixer) {
    const struct {
        int volume;
        int gain;
    } cases[] = {{100, 128}, {0, 0}, {50, 64}, {1, 1}, {-20, 0}, {250, 128}, {99, 127}};
    for (const auto& c : cases) {
        host_audio_set_volume(c.volume);
        EXPECT_EQ(g_sdl_audio_mixer_volume.load(), c.gain) << c.volume;
        host_audio_prepare_block(48000);
        s_ring.next = 0;
        s_ring.unread = 5000;
        const std::vector<int16_t> out = pull(800);
        ASSERT_EQ(out.size(), 1600u);
        for (uint32_t n = 0; n < 800; n++) {
            const int s = left_of(n);
            ASSERT_EQ(out[n * 2], static_cast<int16_t>(s * c.gain / 128)) << c.volume << " @" << n;
            ASSERT_EQ(out[n * 2 + 1], static_cast<int16_t>(-s * c.gain / 128)) << c.volume;
        }
    }
}

TEST_F(HostAudio, EveryRequestIsFilledWhole) {
    s_ring.unread = 5000;
    // 0 and negative sizes touch nothing and consume nothing.
    uint8_t sentinel[16];
    std::memset(sentinel, 0xA5, sizeof sentinel);
    AudioStreamCallback(nullptr, sentinel, 0);
    AudioStreamCallback(nullptr, sentinel, -4);
    for (uint8_t b : sentinel) EXPECT_EQ(b, 0xA5);
    EXPECT_EQ(s_ring.renders, 0);

    // 10 bytes: two whole frames, then silence; the next request goes on at frame 2.
    AudioStreamCallback(nullptr, sentinel, 10);
    int16_t got[5];
    std::memcpy(got, sentinel, 10);
    EXPECT_EQ(got[0], left_of(0));
    EXPECT_EQ(got[2], left_of(1));
    EXPECT_EQ(got[3], -left_of(1));
    EXPECT_EQ(got[4], 0);
    EXPECT_EQ(sentinel[10], 0xA5) << "nothing past the request";

    // A request across three blocks continues sample by sample.
    const std::vector<int16_t> out = pull(2000);
    for (uint32_t n = 0; n < 2000; n++) ASSERT_EQ(out[n * 2], left_of(n + 2)) << n;

    // Without a block (no device, or closed) the request is silence of the full length.
    host_audio_close();
    EXPECT_TRUE(silent(pull(300)));
}

TEST_F(HostAudio, OutputResetDropsTheBlockAndWaitsForPriming) {
    s_ring.unread = 3000;
    pull(100);  // renders a block of 800, 700 unread in it
    ASSERT_EQ(g_audio_primed, 1);
    host_audio_reset_output();
    EXPECT_EQ(g_audio_primed, 0);
    EXPECT_EQ(g_audiobuffer_cur, g_audiobuffer_end);
    s_ring.unread = 2100;  // below the priming mark: nothing of the old block is heard
    EXPECT_TRUE(silent(pull(100)));
}

// ---- with SDL's dummy driver ----------------------------------------------------------------

uint32_t s_backlog = 0;
uint32_t fixed_backlog(void) {
    return s_backlog;
}

class HostAudioDevice : public HostAudio {
   protected:
    void SetUp() override {
        ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_AUDIO)) << platform_sdl_get_error();
        HostAudio::SetUp();
    }
    void TearDown() override {
        HostAudio::TearDown();
        rtl_apu_set_backlog_probe(nullptr);
        platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_AUDIO);
    }
    PelloryScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
    // The producer's wait runs on a virtual clock: its length is counted, not timed.
    ApuWaitClock clock_;
    static uint64_t callbacks() {
        std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
        return g_audio_callback_count;
    }
    // Waits until SDL's thread has called back more than `past` times.
    static bool wait_for_callbacks(uint64_t past) {
        return pellory_test_wait_until([past] { return callbacks() > past; });
    }
    // Virtual milliseconds one outermost producer Lock/Unlock pair waits on the calling thread.
    uint64_t unlock_wait() {
        RtlApuLock();
        clock_.mark();
        RtlApuUnlock();
        return clock_.ms();
    }
};

TEST_F(HostAudioDevice, CallbacksRunOnSdlsThread) {
    const uint32_t crumbs = host_report_breadcrumb_count();
    ASSERT_TRUE(host_audio_open(48000));
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_rate, 48000);
    EXPECT_EQ(g_frames_per_block, 800u);
    EXPECT_GT(host_report_breadcrumb_count(), crumbs) << "device list and open in breadcrumbs";

    const uint64_t start = callbacks();
    s_ring.unread = 100000;
    // A window for a device that plays before it is resumed; a slow machine only narrows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s_ring.renders, 0) << "opened paused";
    host_audio_resume();
    ASSERT_TRUE(wait_for_callbacks(start));
    ASSERT_TRUE(pellory_test_wait_until([] { return s_ring.renders > 0; }));
    EXPECT_NE(s_ring.render_thread, std::this_thread::get_id());
}

TEST_F(HostAudioDevice, ProducerWaitsOnceThenUntilTheConsumerRuns) {
    ASSERT_TRUE(host_audio_open(48000));
    rtl_apu_set_backlog_probe(fixed_backlog);
    s_backlog = 5000;
    std::thread producer([this] {
        // Opened paused: no callback comes, so the first wait runs out.
        g_audio_producer_active = 1;
        EXPECT_EQ(unlock_wait(), RTL_APU_WAIT_LIMIT_MS);
        g_audio_producer_active = 1;
        EXPECT_EQ(unlock_wait(), 0u) << "no second wait while the consumer is stalled";
        EXPECT_EQ(clock_.sleeps(), 0);
        const uint64_t seen = callbacks();
        host_audio_resume();
        ASSERT_TRUE(wait_for_callbacks(seen));
        g_audio_producer_active = 1;
        EXPECT_EQ(unlock_wait(), RTL_APU_WAIT_LIMIT_MS) << "waits again once a callback has run";
    });
    producer.join();
}

TEST_F(HostAudioDevice, NestedLockWaitsOnlyAtTheOutermostRelease) {
    ASSERT_TRUE(host_audio_open(48000));
    rtl_apu_set_backlog_probe(fixed_backlog);
    s_backlog = 5000;
    // Another thread takes the lock in the middle of the producer's wait: the wait releases the
    // mutex.
    clock_.lock_from_other_thread_in_sleep(10, [] {});
    int inner_sleeps = -1;
    uint64_t outer_ms = 0;
    std::thread producer([&] {
        g_audio_producer_active = 1;
        RtlApuLock();
        RtlApuLock();
        clock_.mark();
        RtlApuUnlock();
        inner_sleeps = clock_.sleeps();
        clock_.mark();
        RtlApuUnlock();
        outer_ms = clock_.ms();
    });
    producer.join();
    EXPECT_EQ(inner_sleeps, 0);
    EXPECT_EQ(outer_ms, RTL_APU_WAIT_LIMIT_MS);
    EXPECT_TRUE(clock_.other_got_in()) << "the mutex was held during the wait";
}

TEST(HostAudioNoDevice, OpenFailsAndTheLockStillWorks) {
    // No audio subsystem running: nothing can open.
    ASSERT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_AUDIO), 0u);
    const uint32_t crumbs = host_report_breadcrumb_count();
    EXPECT_FALSE(host_audio_open(48000));
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_GT(host_report_breadcrumb_count(), crumbs);
    std::thread([] {
        RtlApuLock();
        RtlApuLock();
        RtlApuUnlock();
        RtlApuUnlock();
        EXPECT_EQ(g_apu_lock_depth, 0);
    }).join();
    // The callback on its own still answers silence.
    std::vector<int16_t> out(64, 0x1234);
    AudioStreamCallback(nullptr, reinterpret_cast<uint8_t*>(out.data()), 128);
    for (int16_t s : out) EXPECT_EQ(s, 0);
}

}  // namespace
