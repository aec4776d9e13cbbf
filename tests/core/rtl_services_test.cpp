// Guards the core's services against lost or reordered breadcrumbs, overlong messages spilling
// past their slot, races between threads, a Die that does not record its message, skips the
// host's hook, exits with the wrong code or skips the exit hooks, and a core that does not call
// the services the modules above install or does not fall back to the inert ones.
#include "core/rtl_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hw/audio/audio_trace_clock.h"
#include "hw/cart/rom_image.h"
#include "runtime/rtl_fixture.h"
#include "runtime/vantrel_hw.h"

namespace {

// Drives the host report and the service hooks from outside and checks what they leave behind. The
// breadcrumb tests write messages and read them back through ring_now, oldest first, so back() is
// the newest. The breadcrumb store lives as long as the process, so tests that check the count
// compare it with a base taken at their start. The Die tests run in child processes because Die
// ends the process. The InstalledServices tests put captureless lambdas into the service slots,
// run the core, and then read its state or function-local statics.
std::vector<HostReportBreadcrumb> ring_now() {
    std::vector<HostReportBreadcrumb> out(HOST_REPORT_RING);
    // The buffer is made for a full ring and then cut to the number of entries copied, so a ring
    // that is not yet full leaves no blank entries at the end.
    out.resize(host_report_copy_breadcrumbs(out.data(), HOST_REPORT_RING));
    return out;
}

TEST(HostReportBreadcrumbs, RingKeepsLast160InOrder) {
    // The count never wraps: earlier breadcrumbs of this process only shift the base.
    const uint32_t base = host_report_breadcrumb_count();
    ::testing::internal::CaptureStderr();
    // 200 writes are 40 more than the ring holds, so crumbs 1 to 40 are overwritten: entry 0 must
    // be crumb 41 and entry 159 crumb 200.
    for (int i = 1; i <= 200; i++) host_report_breadcrumb("crumb %d", i);
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(host_report_breadcrumb_count(), base + 200);
    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_EQ(ring.size(), 160u);
    for (int i = 0; i < 160; i++) {
        EXPECT_EQ(std::string(ring[i].msg), "crumb " + std::to_string(41 + i));
        // Neighbouring crumbs may share a timestamp, so only a step backwards fails.
        if (i > 0) {
            EXPECT_GE(ring[i].t_ms, ring[i - 1].t_ms);
        }
    }

    // A smaller copy gets the newest ones.
    HostReportBreadcrumb last_two[2];
    ASSERT_EQ(host_report_copy_breadcrumbs(last_two, 2), 2u);
    // The short copy is still ordered oldest first.
    EXPECT_STREQ(last_two[0].msg, "crumb 199");
    EXPECT_STREQ(last_two[1].msg, "crumb 200");
}

TEST(HostReportBreadcrumbs, LongMessageIsStoredAndEchoedCutTo191) {
    const std::string long_msg(300, 'q');
    ::testing::internal::CaptureStderr();
    // The long text is passed as an argument, so the cut applies to the formatted result and not
    // to the format string.
    host_report_breadcrumb("%s", long_msg.c_str());
    const std::string echo = ::testing::internal::GetCapturedStderr();

    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(std::string(ring.back().msg), std::string(191, 'q'));
    // "[host +S.mmms] message\n" with exactly three millisecond digits.
    const size_t dot = echo.find('.');
    ASSERT_EQ(echo.rfind("[host +", 0), 0u) << echo;
    ASSERT_NE(dot, std::string::npos);
    // "[host +" is seven characters long, so the seconds run from index 7 up to the dot.
    for (size_t k = 7; k < dot; k++) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(echo[k]))) << echo;
    for (size_t k = dot + 1; k < dot + 4; k++) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(echo[k]))) << echo;
    }
    // Comparing the whole rest shows that the cut message still ends in its line feed and that
    // nothing follows it.
    EXPECT_EQ(echo.substr(dot + 4), "s] " + std::string(191, 'q') + "\n");
}

TEST(HostReportBreadcrumbs, ConcurrentWritersLoseNothing) {
    // 8 * 400 = 3200 messages, twenty times the ring's 160 entries, so the ring wraps many times
    // while the writers race.
    const int kThreads = 8, kEach = 400;
    const uint32_t base = host_report_breadcrumb_count();
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; i++) host_report_breadcrumb("w%d-%d", t, i);
        });
    }
    // The ring and the captured text are read only after every writer has ended; a running thread
    // could still change both.
    for (std::thread& th : threads) th.join();
    const std::string echo = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(host_report_breadcrumb_count(), base + kThreads * kEach);
    // Every slot holds one whole message, each at most once, and each writer's own
    // breadcrumbs appear in the order it wrote them.
    const std::vector<HostReportBreadcrumb> ring = ring_now();
    ASSERT_EQ(ring.size(), 160u);
    std::set<std::string> seen;
    // Starting at -1 lets a writer's message 0 pass the greater-than check below.
    std::vector<int> last_of(kThreads, -1);
    for (const HostReportBreadcrumb& b : ring) {
        int t = -1, i = -1, end = 0;
        // %n stores how many characters were read and does not count in the result, so 2 is a full
        // match. The terminator must then stand at `end`; leftovers of a longer message or text of
        // another writer would show there.
        ASSERT_EQ(std::sscanf(b.msg, "w%d-%d%n", &t, &i, &end), 2) << b.msg;
        ASSERT_EQ(b.msg[end], '\0') << b.msg;
        // Must hold before t is used as an index into last_of.
        ASSERT_TRUE(t >= 0 && t < kThreads) << b.msg;
        EXPECT_TRUE(seen.insert(b.msg).second) << b.msg;
        EXPECT_GT(i, last_of[t]);
        last_of[t] = i;
    }
    // The echo has one whole line per breadcrumb.
    size_t lines = 0;
    for (char c : echo) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
}

TEST(HostReportFatal, FatalMessageIsRecordedAndLeftAsABreadcrumb) {
    ::testing::internal::CaptureStderr();
    // Needs a process in which no fatal message was recorded before; the Die tests below do not
    // disturb this because their Die runs in a child.
    EXPECT_FALSE(host_report_has_fatal());
    host_report_fatal("ROM read failed");
    EXPECT_TRUE(host_report_has_fatal());
    char fatal[HOST_REPORT_FATAL_BYTES];
    host_report_get_fatal_message(fatal, sizeof fatal);
    EXPECT_STREQ(fatal, "ROM read failed");
    // Only the breadcrumb carries the "FATAL: " prefix; the stored message is the bare text.
    EXPECT_STREQ(ring_now().back().msg, "FATAL: ROM read failed");
    // A null message is recorded as the text "(null)" and replaces the earlier one.
    host_report_fatal(nullptr);
    host_report_get_fatal_message(fatal, sizeof fatal);
    EXPECT_STREQ(fatal, "(null)");
    ::testing::internal::GetCapturedStderr();
}

// An atexit handler gets no arguments, so it reads the message back from the host report. Its line
// shows that the message can still be read while the process exits.
void exit_hook() {
    char fatal[HOST_REPORT_FATAL_BYTES];
    host_report_get_fatal_message(fatal, sizeof fatal);
    std::fprintf(stderr, "exit hook saw fatal=%d '%s'\n", host_report_has_fatal() ? 1 : 0, fatal);
}

// Prints whether the fatal flag was already set when the hook ran; this makes the order "record
// first, then call the hook" visible in the output.
void die_hook(const char* message) {
    std::fprintf(stderr, "die hook saw fatal=%d '%s'\n", host_report_has_fatal() ? 1 : 0, message);
}

// The texts appear in this order in `output`.
bool in_order(const std::string& output, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        // Each search starts behind the previous match, so a text that occurs only before that
        // point does not count, and two equal texts need two occurrences.
        at = output.find(t, at);
        if (at == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

TEST(HostReportDie, RecordsCallsTheHookPrintsAndExitsWithOneThroughExitHooks) {
    // This style starts the test binary again for the child instead of only forking, so threads
    // started by earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string message = "config.ini could not be written";
    const std::vector<std::string> with_hook = {
        "FATAL: " + message + "\n", "die hook saw fatal=1 '" + message + "'\n", "Error: " + message + "\n",
        "exit hook saw fatal=1 '" + message + "'"};
    // The hooks are registered inside the statement, so they exist only in the child. The matcher
    // sees the child's stderr, where all four texts must follow each other.
    EXPECT_EXIT(
        {
            std::atexit(exit_hook);
            rtl_services_set_die_hook(die_hook);
            Die(message.c_str());
        },
        ::testing::ExitedWithCode(1),
        ::testing::Truly([&](const std::string& out) { return in_order(out, with_hook); }));
    // Installing a hook and then null must leave none, and a null message must still be printed as
    // "(null)".
    EXPECT_EXIT(
        {
            rtl_services_set_die_hook(die_hook);
            rtl_services_set_die_hook(nullptr);
            Die(nullptr);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("Error: (null)\n"),
                         ::testing::Not(::testing::HasSubstr("die hook"))));
}

// ---- services installed from above --------------------------------------------------------

class InstalledServices : public RtlTest {
   protected:
    // Empties every service slot even when a test stopped at a failed ASSERT, so that no lambda of
    // one test is called in the next.
    void TearDown() override {
        rtl_services_set_mod_runtime(nullptr, nullptr, nullptr);
        rtl_services_set_mod_audio(nullptr, nullptr);
        rtl_services_set_runahead(nullptr);
        rtl_services_set_netplay(nullptr);
        rtl_services_set_rb_probe(nullptr, nullptr);
        RtlTest::TearDown();
    }
};

TEST_F(InstalledServices, EachFrameTicksTheModsAndHandsItsPadsToTheProbe) {
    static int s_ticks;
    static std::vector<uint32_t> s_pads;
    // Statics keep their values when the test is repeated in one process, so they are reset by
    // hand.
    s_ticks = 0;
    s_pads.clear();
    rtl_services_set_mod_runtime([] { s_ticks++; }, nullptr, nullptr);
    rtl_services_set_rb_probe(nullptr, [](uint32_t pads) { s_pads.push_back(pads); });
    RtlRunFrame(0x1000001);  // bit 24 belongs to no pad
    RtlSetSpeculativeFrame(1);
    RtlRunFrame(0x000002);  // a hidden frame ticks no mod
    RtlSetSpeculativeFrame(0);
    rtl_services_set_mod_runtime(nullptr, nullptr, nullptr);
    rtl_services_set_rb_probe(nullptr, nullptr);
    RtlRunFrame(0x000004);  // the inert services again
    // Only the first frame ticks, while the probe also sees the hidden one. 0x1000001 reaches it
    // as 0x000001, without bit 24.
    EXPECT_EQ(s_ticks, 1);
    EXPECT_EQ(s_pads, (std::vector<uint32_t>{0x000001, 0x000002}));
}

TEST_F(InstalledServices, AnApuPortWriteAPluginSwallowsNeverReachesTheApu) {
    static std::vector<uint16_t> s_offered;
    s_offered.clear();
    rtl_services_set_mod_runtime(
        nullptr,
        [](uint16_t port, uint8_t) {
            s_offered.push_back(port);
            // A result of 1 swallows the write, so port 0x2141 must keep its value while 0x2140
            // passes.
            return port == 0x2141 ? 1 : 0;
        },
        nullptr);
    const uint8_t port1_before = apu()->cpu_ports[1];
    WriteReg(0x2140, 0x55);
    // The inverted value differs from the old one in every bit, so a write that got through cannot
    // look like an unchanged port.
    WriteReg(0x2141, static_cast<uint8_t>(port1_before ^ 0xFF));
    EXPECT_EQ(apu()->cpu_ports[0], 0x55);
    EXPECT_EQ(apu()->cpu_ports[1], port1_before);
    EXPECT_EQ(s_offered, (std::vector<uint16_t>{0x2140, 0x2141}));
    rtl_services_set_mod_runtime(nullptr, nullptr, nullptr);
    WriteReg(0x2141, 0x66);
    EXPECT_EQ(apu()->cpu_ports[1], 0x66);
}

TEST_F(InstalledServices, OutputGetsTheModVoicesAtItsRateAndAResetSilencesThem) {
    struct Mix {
        const int16_t* samples;
        int frames, rate, channels;
    };
    static std::vector<Mix> s_mixes;
    static int s_stops;
    s_mixes.clear();
    s_stops = 0;
    rtl_services_set_mod_audio(
        [](int16_t* samples, int frames, int rate, int channels) {
            // The buffer pointer is kept to show that the mods mix straight into the caller's
            // buffer and not into a copy.
            s_mixes.push_back({samples, frames, rate, channels});
            samples[0] = 1234;
        },
        [] { s_stops++; });
    RtlSetAudioOutputRate(48000);
    std::vector<int16_t> out(64);
    // 32 frames of 2 channels fill the 64 samples exactly.
    RtlRenderAudio(out.data(), 32, 2);
    RtlReset(0);
    // The second render and reset run with empty slots, so both counts must stay at one.
    rtl_services_set_mod_audio(nullptr, nullptr);
    RtlRenderAudio(out.data(), 32, 2);
    RtlReset(0);
    ASSERT_EQ(s_mixes.size(), 1u);
    EXPECT_EQ(s_mixes[0].samples, out.data());
    EXPECT_EQ(s_mixes[0].frames, 32);
    EXPECT_EQ(s_mixes[0].rate, 48000);
    EXPECT_EQ(s_mixes[0].channels, 2);
    EXPECT_EQ(s_stops, 1);
}

TEST_F(InstalledServices, ARomWithoutSramGetsTheSizeAPluginAskedFor) {
    RomSpec spec;
    spec.ram = 0;  // the header asks for no battery RAM
    const std::vector<uint8_t> image = make_rom(spec);
    const struct {
        RtlModSyntheticSramSize size;
        uint32_t ram;
    } cases[] = {
        {[]() -> uint32_t { return 2048; }, 2048},
        {nullptr, 0},
    };
    // Both cases load the same image into the same machine, so the second load must also bring the
    // size back from 2048 to 0.
    for (const auto& c : cases) {
        rtl_services_set_mod_runtime(nullptr, nullptr, c.size);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(snes_loadRom(machine, image.data(), static_cast<int>(image.size())));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(machine->cart->ramSize, c.ram);
    }
}

// The APU earns wall-clock credit for a consumer that stopped draining the ring, unless the
// frames are not the player's alone: rollback probing, run-ahead or netplay.
TEST_F(InstalledServices, NoCreditWhileProbingRunningAheadOrInNetplay) {
    const struct {
        const char* what;
        void (*install)(RtlQuery on);
        double credit;
    } cases[] = {
        {"none", [](RtlQuery) {}, 32.0 * 1024},
        {"rollback probe", [](RtlQuery on) { rtl_services_set_rb_probe(on, nullptr); }, 0.0},
        {"run-ahead", [](RtlQuery on) { rtl_services_set_runahead(on); }, 0.0},
        {"netplay", [](RtlQuery on) { rtl_services_set_netplay(on); }, 0.0},
    };
    AudioTraceClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.install([] { return true; });
        // Both cursors move by the same 17, so the amount waiting in the ring stays the same while
        // the read cursor shows that the consumer is alive.
        for (int look = 0; look < 2; look++) {
            dsp()->out_read += 17;  // the consumer is alive until now
            dsp()->out_write += 17;
            rtl_accumulate_apu_catchup();
        }
        // Drops what the two looks earned; the expected credit comes only from the 249 + 260 steps
        // of the clock during which the cursors stand still.
        machine->timing.apu_catchup = 0.0;
        clock.advance(249);
        rtl_accumulate_apu_catchup();
        clock.advance(260);
        rtl_accumulate_apu_catchup();
        EXPECT_DOUBLE_EQ(machine->timing.apu_catchup, c.credit);
        // The same installer takes the query out again, so only one reason is active in each case.
        c.install(nullptr);
    }
}

}  // namespace
