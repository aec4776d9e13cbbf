// Guards the APU lock against a producer that waits at the wrong release, waits forever or
// every frame once the consumer is gone, holds the mutex while it waits, or a lock that does
// not actually exclude the audio thread. The wait runs on a virtual clock (apu_wait_clock.h):
// its length is counted in the wait's own steps, whatever the machine's speed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/apu_wait_clock.h"
#include "core/rtl_services.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

std::atomic<uint32_t> s_unread{0};
uint32_t fake_backlog() {
    return s_unread.load();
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
    // Virtual milliseconds one outermost Lock/Unlock pair waits on the calling thread.
    uint64_t lock_pair_wait() {
        m_clock.mark();
        RtlApuLock();
        RtlApuUnlock();
        return m_clock.ms();
    }
    ApuWaitClock m_clock;
};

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
        uint64_t waited = 0;
        int sleeps = 0;
        on_new_thread([&] {
            g_audio_producer_active = c.producer ? 1 : 0;
            waited = lock_pair_wait();
            sleeps = m_clock.sleeps();
            EXPECT_EQ(g_audio_consumer_stalled, c.waits ? 1 : 0);
            EXPECT_EQ(g_apu_lock_depth, 0);
        });
        // A wait lasts the limit, in steps of the step, and not one step more.
        EXPECT_EQ(waited, c.waits ? RTL_APU_WAIT_LIMIT_MS : 0u) << c.unread;
        EXPECT_EQ(sleeps, c.waits ? static_cast<int>(RTL_APU_WAIT_LIMIT_MS / RTL_APU_WAIT_STEP_MS) : 0)
            << c.unread;
    }
}

TEST_F(ApuLock, WithoutAUsableClockTheStepCountEndsTheWait) {
    s_unread = 5000;
    m_clock.make_unusable();
    on_new_thread([&] {
        g_audio_producer_active = 1;
        lock_pair_wait();
        EXPECT_EQ(m_clock.sleeps(), static_cast<int>(RTL_APU_WAIT_LIMIT_MS / RTL_APU_WAIT_STEP_MS));
        EXPECT_EQ(g_audio_consumer_stalled, 1);
    });
}

TEST_F(ApuLock, NestedLockWaitsOnlyAtOutermostRelease) {
    s_unread = 5000;
    on_new_thread([&] {
        g_audio_producer_active = 1;
        RtlApuLock();
        RtlApuLock();
        EXPECT_EQ(g_apu_lock_depth, 2);
        m_clock.mark();
        RtlApuUnlock();
        EXPECT_EQ(m_clock.sleeps(), 0);
        EXPECT_EQ(g_apu_lock_depth, 1);
        EXPECT_EQ(g_audio_consumer_stalled, 0);
        m_clock.mark();
        RtlApuUnlock();
        EXPECT_EQ(m_clock.ms(), RTL_APU_WAIT_LIMIT_MS);
        EXPECT_EQ(g_apu_lock_depth, 0);
    });
}

TEST_F(ApuLock, StalledProducerSkipsWaitingUntilCallbackRuns) {
    s_unread = 5000;
    on_new_thread([&] {
        g_audio_producer_active = 1;
        EXPECT_EQ(lock_pair_wait(), RTL_APU_WAIT_LIMIT_MS);
        EXPECT_EQ(g_audio_consumer_stalled, 1);
        EXPECT_EQ(g_audio_producer_active, 0);  // no more waiting in this frame
        EXPECT_EQ(g_audio_stalled_callback, g_audio_callback_count);

        // Following frames: the main loop marks the producer again, but with no callback
        // since the timeout every release returns at once.
        for (int frame = 0; frame < 3; frame++) {
            g_audio_producer_active = 1;
            EXPECT_EQ(lock_pair_wait(), 0u);
            EXPECT_EQ(m_clock.sleeps(), 0);
        }

        // One callback later the producer waits again.
        std::thread([] { rtl_apu_note_callback(); }).join();
        g_audio_producer_active = 1;
        EXPECT_EQ(lock_pair_wait(), RTL_APU_WAIT_LIMIT_MS);
        EXPECT_EQ(g_audio_consumer_stalled, 1);
    });
}

TEST_F(ApuLock, ConsumerDrainingReleasesProducerEarly) {
    s_unread = 5000;
    const uint64_t callbacks_before = g_audio_callback_count;
    // In the wait's third step the consumer runs on its own thread and drains the ring; it can
    // only get in because the producer lets go of the mutex while it waits.
    m_clock.lock_from_other_thread_in_sleep(3, [] {
        g_audio_callback_count++;
        s_unread = 1000;
    });
    uint64_t waited = 0;
    on_new_thread([&] {
        g_audio_producer_active = 1;
        waited = lock_pair_wait();
        EXPECT_EQ(g_audio_consumer_stalled, 0);
        EXPECT_EQ(g_audio_producer_active, 1);
    });
    ASSERT_TRUE(m_clock.other_got_in()) << "the producer held the mutex while it waited";
    // It waited for the consumer, and went on at the first look after the drain.
    EXPECT_EQ(waited, 3 * RTL_APU_WAIT_STEP_MS);
    EXPECT_EQ(g_audio_callback_count, callbacks_before + 1);
}

TEST_F(ApuLock, MutexExcludesOtherThreadWhileHeld) {
    std::atomic<bool> held{false}, release{false}, consumer_tried{false}, consumer_in{false};
    std::atomic<bool> consumer_got_it{false};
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
        // The audio thread's own attempt fails while the producer holds the lock.
        if (g_audio_mutex.try_lock()) {
            consumer_got_it = true;
            g_audio_mutex.unlock();
        }
        consumer_tried = true;
        rtl_apu_note_callback();
        consumer_in = true;
    });
    ASSERT_TRUE(pellory_test_wait_until([&] { return consumer_tried.load(); }));
    EXPECT_FALSE(consumer_got_it.load());
    // A window for a callback that does not take the lock to get through; a slow machine only
    // narrows it.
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
    on_new_thread([&] {
        g_audio_producer_active = 1;
        EXPECT_EQ(lock_pair_wait(), 0u);
        EXPECT_EQ(m_clock.sleeps(), 0);
        EXPECT_EQ(g_audio_consumer_stalled, 0);
    });
}

}  // namespace
