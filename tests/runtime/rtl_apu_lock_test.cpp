// Guards the APU lock against a producer that waits at the wrong release, waits forever or
// every frame once the consumer is gone, holds the mutex while it waits, or a lock that does
// not actually exclude the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform_time.h"
#include "runtime/rtl_services.h"

namespace {

std::atomic<uint32_t> s_unread{0};
uint32_t fake_backlog() {
    return s_unread.load();
}

double seconds_since(uint64_t t0_ns) {
    return static_cast<double>(pellory_host_now_ns() - t0_ns) / 1e9;
}

// Runs `body` on a fresh thread, so the thread-local producer state starts cleared.
template <typename F>
void on_new_thread(F body) {
    std::thread t(body);
    t.join();
}

class ApuLock : public ::testing::Test {
   protected:
    void SetUp() override {
        s_unread = 0;
        rtl_apu_set_backlog_probe(fake_backlog);
    }
    void TearDown() override { rtl_apu_set_backlog_probe(nullptr); }
};

// Seconds one outermost Lock/Unlock pair takes on the calling thread.
double timed_lock_pair() {
    const uint64_t t0 = pellory_host_now_ns();
    RtlApuLock();
    RtlApuUnlock();
    return seconds_since(t0);
}

TEST_F(ApuLock, WaitsOnlyForProducerAboveLimit) {
    struct Case {
        uint32_t unread;
        bool producer;
        bool waits;
    };
    const Case cases[] = {
        {5000, true, true}, {4097, true, true},   {4096, true, false},  // "more than 4,096"
        {0, true, false},   {5000, false, false},  // audio disabled: the flag is never set
    };
    for (const Case& c : cases) {
        s_unread = c.unread;
        double took = 0;
        on_new_thread([&] {
            g_audio_producer_active = c.producer ? 1 : 0;
            took = timed_lock_pair();
            EXPECT_EQ(g_audio_consumer_stalled, c.waits ? 1 : 0);
            EXPECT_EQ(g_apu_lock_depth, 0);
        });
        if (c.waits) {
            EXPECT_GE(took, 0.2) << c.unread;
            EXPECT_LT(took, 2.0) << c.unread;
        } else {
            EXPECT_LT(took, 0.1) << c.unread;
        }
    }
}

TEST_F(ApuLock, NestedLockWaitsOnlyAtOutermostRelease) {
    s_unread = 5000;
    on_new_thread([] {
        g_audio_producer_active = 1;
        RtlApuLock();
        RtlApuLock();
        EXPECT_EQ(g_apu_lock_depth, 2);
        uint64_t t0 = pellory_host_now_ns();
        RtlApuUnlock();
        EXPECT_LT(seconds_since(t0), 0.1);
        EXPECT_EQ(g_apu_lock_depth, 1);
        EXPECT_EQ(g_audio_consumer_stalled, 0);
        t0 = pellory_host_now_ns();
        RtlApuUnlock();
        const double took = seconds_since(t0);
        EXPECT_GE(took, 0.2);
        EXPECT_LT(took, 2.0);
        EXPECT_EQ(g_apu_lock_depth, 0);
    });
}

TEST_F(ApuLock, StalledProducerSkipsWaitingUntilCallbackRuns) {
    s_unread = 5000;
    on_new_thread([] {
        g_audio_producer_active = 1;
        const double first = timed_lock_pair();
        EXPECT_GE(first, 0.2);
        EXPECT_LT(first, 2.0);
        EXPECT_EQ(g_audio_consumer_stalled, 1);
        EXPECT_EQ(g_audio_producer_active, 0);  // no more waiting in this frame
        EXPECT_EQ(g_audio_stalled_callback, g_audio_callback_count);

        // Following frames: the main loop marks the producer again, but with no callback
        // since the timeout every release returns at once.
        for (int frame = 0; frame < 3; frame++) {
            g_audio_producer_active = 1;
            EXPECT_LT(timed_lock_pair(), 0.1);
        }

        // One callback later the producer waits again.
        std::thread([] { rtl_apu_note_callback(); }).join();
        g_audio_producer_active = 1;
        const double again = timed_lock_pair();
        EXPECT_GE(again, 0.2);
        EXPECT_LT(again, 2.0);
        EXPECT_EQ(g_audio_consumer_stalled, 1);
    });
}

TEST_F(ApuLock, ConsumerDrainingReleasesProducerEarly) {
    s_unread = 5000;
    std::atomic<bool> producer_waiting{false};
    const uint64_t callbacks_before = g_audio_callback_count;
    std::thread consumer([&] {
        while (!producer_waiting) std::this_thread::yield();
        platform_sleep_ms(30);
        // Can only get in because the producer lets go of the mutex while it waits.
        std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
        g_audio_callback_count++;
        s_unread = 1000;
    });
    double took = 0;
    on_new_thread([&] {
        g_audio_producer_active = 1;
        RtlApuLock();
        producer_waiting = true;
        const uint64_t t0 = pellory_host_now_ns();
        RtlApuUnlock();
        took = seconds_since(t0);
        EXPECT_EQ(g_audio_consumer_stalled, 0);
        EXPECT_EQ(g_audio_producer_active, 1);
    });
    consumer.join();
    EXPECT_GE(took, 0.02);  // it did wait for the consumer
    EXPECT_LT(took, 0.2);   // and went on well before the timeout
    EXPECT_EQ(g_audio_callback_count, callbacks_before + 1);
}

TEST_F(ApuLock, MutexExcludesOtherThreadWhileHeld) {
    std::atomic<bool> held{false}, release{false}, consumer_in{false};
    std::thread producer([&] {
        RtlApuLock();
        RtlApuLock();
        RtlApuUnlock();  // still held once
        held = true;
        while (!release) std::this_thread::yield();
        RtlApuUnlock();
    });
    while (!held) std::this_thread::yield();

    const bool got = g_audio_mutex.try_lock();
    if (got) g_audio_mutex.unlock();
    EXPECT_FALSE(got);
    std::thread consumer([&] {
        rtl_apu_note_callback();
        consumer_in = true;
    });
    platform_sleep_ms(50);
    EXPECT_FALSE(consumer_in.load());
    release = true;
    producer.join();
    consumer.join();
    EXPECT_TRUE(consumer_in.load());
    ASSERT_TRUE(g_audio_mutex.try_lock());
    g_audio_mutex.unlock();
}

TEST_F(ApuLock, NoProbeMeansNoBacklog) {
    rtl_apu_set_backlog_probe(nullptr);
    on_new_thread([] {
        g_audio_producer_active = 1;
        EXPECT_LT(timed_lock_pair(), 0.1);
        EXPECT_EQ(g_audio_consumer_stalled, 0);
    });
}

}  // namespace
