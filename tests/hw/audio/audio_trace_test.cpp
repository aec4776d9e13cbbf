// Guards the audio trace against miscounting: statistics slots and the per-second line that
// drift from the events they count, drop runs split or merged wrongly, port polls recorded
// every time or not at all, ring copies that read stale or missing entries, and WAV dumps with
// a wrong header, the wrong frames or a false success.
#include "hw/audio/audio_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hw/audio/audio_trace_clock.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace {

// Runs in a fresh process (the trace is process-wide and never reset): exit 0, or print the
// fault and exit 1.
[[noreturn]] void exit_with(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

void set_env(const char* name, const char* value) {
    if (value)
        platform_env_set(name, value);
    else
        platform_env_set(name, nullptr);
}

AudioTraceStats stats() {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
}

std::vector<AudioTraceEvent> events_since(uint64_t first) {
    std::vector<AudioTraceEvent> out(AUDIO_TRACE_EVENTS);
    out.resize(audio_trace_copy_events(first, AUDIO_TRACE_EVENTS, out.data(), nullptr));
    return out;
}

std::vector<AudioPortEvent> port_events_since(uint64_t first) {
    std::vector<AudioPortEvent> out(4096);
    out.resize(audio_trace_copy_port_events(first, 4096, out.data(), nullptr, nullptr));
    return out;
}

uint64_t port_total() {
    uint64_t total = 0;
    audio_trace_copy_port_events(0, 0, nullptr, nullptr, &total);
    return total;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const char* const kHeader =
    "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
    "prod_cpu prod_audio missing_frames priming";

// One emulated second, scripted: 60 frames of 534 produced frames, each followed by one
// consumption and a key-on, with drop bursts, output underflows and priming, pacing reports and
// producer tags as the runtime sets them. Returns the statistics line expected after it,
// without its leading time.
std::string script_one_second(uint64_t produced0) {
    uint64_t produced = produced0, consumed = 0, dropped = 0, audible = 0, runs = 0, calls = 0;
    uint64_t prod_cpu = 0, prod_audio = 0;
    uint32_t unread = 0, high = 0;
    for (int f = 0; f < 60; f++) {
        const int32_t tag = f < 30    ? AUDIO_PRODUCER_CPU
                            : f == 45 ? AUDIO_PRODUCER_AUDIO_PULL
                                      : AUDIO_PRODUCER_NONE;
        audio_trace_set_producer(tag);
        for (int i = 0; i < 534; i++) {
            // Frame 10 ends with a loud burst of 10 drops; frame 20 has two quiet bursts of 3 and
            // 2 drops around one stored frame.
            const bool drop = (f == 10 && i >= 524) || (f == 20 && i >= 100 && i <= 105 && i != 103);
            const int16_t level = f == 10 ? 1000 : 100;
            if (!drop) unread++;
            audio_trace_on_sample(level, (int16_t)-level, drop, unread);
            produced++;
            prod_cpu += tag == AUDIO_PRODUCER_CPU;
            prod_audio += tag == AUDIO_PRODUCER_AUDIO_PULL;
            if (drop) {
                dropped++;
                audible += f == 10;
            }
            if (unread > high) high = unread;
        }
        runs += f == 10 ? 1 : f == 20 ? 2 : 0;
        audio_trace_set_producer(AUDIO_PRODUCER_NONE);
        audio_trace_on_reg_write(0x4C, 0x01);  // KON
        audio_trace_on_reg_write(0x4C, 0x00);  // KON with no voice: not a key-on
        audio_trace_on_pace(f & 1, 1024);
        audio_trace_on_guest_sync(1, 17088);
        audio_trace_on_guest_sync(0, 100);
        // The last consumption leaves the occupancy below its high-water mark.
        const uint32_t take = f == 59 ? 2000 : 500;
        unread -= take;
        audio_trace_on_consume((uint32_t)consumed, take, unread);
        consumed += take;
        calls++;
    }
    audio_trace_on_output_priming(unread);
    audio_trace_on_output_priming(unread);
    audio_trace_on_output_underflow(unread, 100);
    audio_trace_on_output_underflow(unread, 50);
    audio_trace_on_fast_forward_discard(200, unread);
    char line[256];
    snprintf(line, sizeof(line), "%llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu",
             (unsigned long long)produced + 1, (unsigned long long)consumed, (unsigned long long)dropped,
             (unsigned long long)audible, (unsigned long long)runs, 2ull, (unsigned long long)calls, unread,
             high, (unsigned long long)prod_cpu, (unsigned long long)prod_audio, 150ull, 2ull);
    return line;
}

std::string check_scripted_second(const std::string& path) {
    set_env("PELLORY_AUDIO_STATS", path.c_str());
    AudioTraceClock clock;
    // The first frame takes the first snapshot at once and opens the statistics file.
    audio_trace_on_sample(0, 0, false, 0);
    if (stats().snapshots != 1) return "no snapshot on the first frame";
    // The whole script within the first second, then a frame one second after the first.
    clock.advance(999);
    const std::string expected = script_one_second(1);
    if (stats().snapshots != 1) return "a snapshot before the second was over";
    clock.advance(1);
    audio_trace_on_sample(0, 0, false, stats().unread_last);

    const AudioTraceStats s = stats();
    if (s.snapshots != 2) return "expected a second snapshot, got " + std::to_string(s.snapshots);
    // Slots that the line does not show.
    if (s.reg_writes != 120 || s.key_ons != 60) return "register writes or key-ons miscounted";
    if (s.pace_reports != 60 || s.pace_amount != 60 * 1024 || s.pace_flag != 1) return "pacing miscounted";
    if (s.sync_frame_cycles != 60 * 17088ull || s.sync_port_cycles != 6000) return "guest syncs miscounted";
    if (s.ff_discarded != 200) return "fast-forward discard miscounted";

    std::vector<std::string> lines = lines_of(pellory_test_read_file(path));
    if (lines.size() < 3) return "statistics file has " + std::to_string(lines.size()) + " lines";
    const std::string last = lines.back();
    const std::string rest = last.substr(last.find(' ') + 1);
    if (rest != expected) return "last line \"" + last + "\", expected \"<ms> " + expected + "\"";

    AudioStatsSnap snaps[4];
    uint64_t oldest = 99;
    if (audio_trace_copy_snaps(0, 4, snaps, &oldest) != 2 || oldest != 0) return "snapshot ring copy";
    if (snaps[1].produced != s.produced || snaps[1].consumed != s.consumed || snaps[1].dropped != s.dropped ||
        snaps[1].unread != s.unread_last || snaps[1].wall_ms != snaps[0].wall_ms + 1000)
        return "second snapshot does not hold the totals";

    // Drop runs as events: one of 10 frames, then 3 and 2 split by the stored frame.
    std::vector<uint32_t> runs;
    for (const AudioTraceEvent& e : events_since(0))
        if (e.kind == AUDIO_EV_DROP_RUN) runs.push_back(e.argument);
    if (runs != std::vector<uint32_t>{10, 3, 2}) return "drop runs not 10, 3, 2";
    return "";
}

}  // namespace

TEST(AudioTrace, StatisticsOverAScriptedSecond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child processes run this body again from the top: they find the parent's folder in
    // the environment they inherit.
    if (!platform_env_get("PELLORY_TEST_AUDIO_STATS_DIR"))
        platform_env_set("PELLORY_TEST_AUDIO_STATS_DIR", pellory_test_temp_dir("audio_stats").c_str());
    const std::string dir = platform_env_get("PELLORY_TEST_AUDIO_STATS_DIR");
    const std::string path = dir + "/stats.txt";
    // Twice into the same file: appended, with the header once per run.
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        EXPECT_EXIT(exit_with(check_scripted_second(path)), ::testing::ExitedWithCode(0), "");
        std::vector<std::string> lines = lines_of(pellory_test_read_file(path));
        size_t headers = 0;
        for (const std::string& l : lines) headers += l == kHeader;
        EXPECT_EQ(headers, (size_t)run);
        EXPECT_EQ(lines.size(), 3u * run);
    }
    platform_env_set("PELLORY_TEST_AUDIO_STATS_DIR", nullptr);
}

namespace {

// In a fresh process: which statistics output PELLORY_AUDIO_STATS chooses.
std::string check_stats_switch(const char* value, bool to_stderr) {
    set_env("PELLORY_AUDIO_STATS", value);
    testing::internal::CaptureStderr();
    audio_trace_on_sample(1, 1, false, 1);
    std::string err = testing::internal::GetCapturedStderr();
    if (stats().snapshots != 1) return "no snapshot on the first frame";
    if (!to_stderr) return err.empty() ? "" : "unexpected output: " + err;
    std::vector<std::string> lines = lines_of(err);
    if (lines.size() != 2 || lines[0] != kHeader) return "expected the header and one line, got: " + err;
    if (lines[1].substr(lines[1].find(' ')) != " 1 0 0 0 0 0 0 1 1 0 0 0 0") return "line: " + lines[1];
    return "";
}

}  // namespace

TEST(AudioTrace, StatisticsSwitchChoosesStandardErrorOrNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool to_stderr;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"/nonexistent-folder/stats.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
        EXPECT_EXIT(exit_with(check_stats_switch(c.value, c.to_stderr)), ::testing::ExitedWithCode(0), "");
    }
}

// Repeated dropped frames grow one run event; anything that is not a drop closes the run, and
// a run whose event has left the ring starts a new one instead of writing into a reused slot.
TEST(AudioTrace, DropRunsGrowOneEventUntilSomethingElseHappens) {
    audio_trace_on_sample(0, 0, false, 0);  // no run open
    const uint64_t first = stats().events;
    auto drops = [](int n) {
        for (int i = 0; i < n; i++) audio_trace_on_sample(5, 5, true, 8192);
    };
    drops(10);
    audio_trace_on_sample(0, 0, false, 8192);
    drops(4);
    audio_trace_on_reg_write(0x2C, 0);
    drops(2);
    audio_trace_on_consume(0, 1, 8191);
    drops(1);
    std::vector<uint32_t> runs;
    for (const AudioTraceEvent& e : events_since(first))
        if (e.kind == AUDIO_EV_DROP_RUN) runs.push_back(e.argument);
    EXPECT_EQ(runs, (std::vector<uint32_t>{10, 4, 2, 1}));

    // Port events do not close the run, but a run event older than the ring is gone.
    const uint64_t runs_before = stats().drop_runs;
    for (uint32_t i = 0; i < AUDIO_TRACE_EVENTS - 1; i++) audio_trace_on_cpu_port_write(0, (uint8_t)i);
    drops(1);
    EXPECT_EQ(stats().drop_runs, runs_before) << "the open run's event is exactly the oldest held";
    audio_trace_on_cpu_port_write(0, 0);
    drops(1);
    EXPECT_EQ(stats().drop_runs, runs_before + 1);
    std::vector<AudioTraceEvent> last = events_since(stats().events - 1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].kind, AUDIO_EV_DROP_RUN);
    EXPECT_EQ(last[0].argument, 1u);
}

namespace {

uint32_t s_probe_calls;
void beam_probe(uint16_t* a, uint16_t* b, uint32_t frame) {
    s_probe_calls++;
    *a = 100;
    *b = (uint16_t)(frame + 7);
}

struct PortStep {
    char op;  // W CPU write, A applied to the SPC side, r SPC read, w SPC write, R CPU read
    uint8_t value;
    bool recorded;
};

void port_op(char op, uint8_t port, uint8_t value) {
    switch (op) {
        case 'W': audio_trace_on_cpu_port_write(port, value); break;
        case 'A': audio_trace_on_cpu_port_apply(port, value); break;
        case 'r': audio_trace_on_spc_port_read(port, value); break;
        case 'w': audio_trace_on_spc_port_write(port, value); break;
        case 'R': audio_trace_on_cpu_port_read(port, value); break;
    }
}

uint8_t kind_of(char op) {
    switch (op) {
        case 'W': return AUDIO_EV_CPU_PORT_WRITE;
        case 'A': return AUDIO_EV_CPU_PORT_APPLY;
        case 'r': return AUDIO_EV_SPC_PORT_READ;
        case 'w': return AUDIO_EV_SPC_PORT_WRITE;
        default: return AUDIO_EV_CPU_PORT_READ;
    }
}

}  // namespace

// A polling loop leaves one record per value change, and a re-read of an unchanged value is
// recorded only after the other side wrote the port.
TEST(AudioTrace, PortPollsAreRecordedOncePerChange) {
    const uint8_t port = 2;
    // Settle the port's history: a fresh apply, the SPC reads it, the SPC writes $5A, the CPU reads it.
    for (char op : {'A', 'r', 'w', 'R'}) port_op(op, port, 0x5A);
    const PortStep steps[] = {
        {'r', 0x5A, false},  // unchanged, nothing written since
        {'r', 0x5A, false},
        {'r', 0x11, true},  // changed
        {'W', 0x11, true},  // CPU writes are always recorded
        {'A', 0x11, true},  // applied to the SPC side: always recorded
        {'r', 0x11, true},  // same value, but the CPU wrote the port
        {'r', 0x11, false},
        {'w', 0x5A, false},  // the SPC writes what it wrote last time
        {'w', 0x33, true},
        {'R', 0x5A, true},  // the SPC wrote the port: recorded although the CPU saw $5A last
        {'R', 0x5A, false},
        {'R', 0x34, true},
    };
    const uint64_t before = port_total();
    const AudioTraceStats s0 = stats();
    for (const PortStep& st : steps) port_op(st.op, port, st.value);
    std::vector<AudioPortEvent> got = port_events_since(before);
    std::vector<AudioTraceEvent> ev = events_since(stats().events - got.size());
    size_t n = 0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        if (!steps[i].recorded) continue;
        SCOPED_TRACE(i);
        ASSERT_LT(n, got.size());
        EXPECT_EQ(got[n].kind, kind_of(steps[i].op));
        EXPECT_EQ(got[n].port, port);
        EXPECT_EQ(got[n].value, steps[i].value);
        // The same record in the general event ring.
        EXPECT_EQ(ev[n].kind, got[n].kind);
        EXPECT_EQ(ev[n].sub, port);
        EXPECT_EQ(ev[n].value, steps[i].value);
        n++;
    }
    EXPECT_EQ(got.size(), n);
    const AudioTraceStats s1 = stats();
    EXPECT_EQ(s1.spc_port_reads - s0.spc_port_reads, 5u);
    EXPECT_EQ(s1.spc_port_reads_recorded - s0.spc_port_reads_recorded, 2u);
    EXPECT_EQ(s1.spc_port_writes - s0.spc_port_writes, 2u);
    EXPECT_EQ(s1.cpu_port_reads_recorded - s0.cpu_port_reads_recorded, 2u);
    EXPECT_EQ(s1.cpu_port_writes - s0.cpu_port_writes, 1u);

    // Overwrites: a nonzero applied value replaced before the SPC read it. A zero value or a
    // read in between does not count.
    const uint64_t ow = stats().port_overwrites[port];
    for (char op : {'A', 'A'}) port_op(op, port, 0x10);  // +1
    port_op('r', port, 0x10);
    port_op('A', port, 0x00);
    port_op('A', port, 0x20);
    port_op('A', port, 0x30);  // +1
    EXPECT_EQ(stats().port_overwrites[port] - ow, 2u);
    EXPECT_EQ(stats().port_overwrites[port ^ 1], s0.port_overwrites[port ^ 1]);

    // The beam probe stamps every port event while it is installed.
    audio_trace_set_beam_probe(beam_probe);
    s_probe_calls = 0;
    const uint64_t at = port_total();
    port_op('W', 1, 0x42);
    audio_trace_set_beam_probe(nullptr);
    port_op('W', 1, 0x43);
    got = port_events_since(at);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(s_probe_calls, 1u);
    EXPECT_EQ(got[0].beam_a, 100);
    EXPECT_EQ(got[0].beam_b, (uint16_t)(got[0].frame + 7));
    EXPECT_EQ(got[1].beam_a, 0);
    EXPECT_EQ(got[1].beam_b, 0);
}

// Asked for entries older than a ring holds, a copy starts at the oldest one and says so; a
// maximum of 0 copies nothing but still reports.
TEST(AudioTrace, RingCopiesStartAtTheOldestHeldEntry) {
    for (uint32_t i = 0; i < AUDIO_TRACE_EVENTS + 100; i++)
        audio_trace_on_reg_write((uint8_t)(i & 0x7F), (uint8_t)(i >> 7));
    const uint64_t total = stats().events;
    AudioTraceEvent ev[8];
    uint64_t oldest = 0;
    EXPECT_EQ(audio_trace_copy_events(0, 0, ev, &oldest), 0u);
    EXPECT_EQ(oldest, total - AUDIO_TRACE_EVENTS);
    ASSERT_EQ(audio_trace_copy_events(0, 8, ev, &oldest), 8u);
    // The oldest held event is write number 100 of the loop above.
    EXPECT_EQ(ev[0].kind, AUDIO_EV_REG_WRITE);
    EXPECT_EQ(ev[0].sub, 100);
    EXPECT_EQ(ev[0].value, 0);
    EXPECT_EQ(ev[7].sub, 107);
    EXPECT_EQ(audio_trace_copy_events(total - 3, 8, ev, nullptr), 3u);
    EXPECT_EQ(ev[2].sub, (uint8_t)((AUDIO_TRACE_EVENTS + 99) & 0x7F));
    EXPECT_EQ(audio_trace_copy_events(total + 5, 8, ev, nullptr), 0u);

    for (uint32_t i = 0; i < AUDIO_TRACE_PORT_EVENTS + 10; i++)
        audio_trace_on_cpu_port_write((uint8_t)(i & 3), (uint8_t)i);
    AudioPortEvent pe[4];
    uint64_t port_oldest = 0, port_count = 0;
    EXPECT_EQ(audio_trace_copy_port_events(0, 0, pe, &port_oldest, &port_count), 0u);
    EXPECT_EQ(port_oldest, port_count - AUDIO_TRACE_PORT_EVENTS);
    ASSERT_EQ(audio_trace_copy_port_events(0, 4, pe, nullptr, nullptr), 4u);
    EXPECT_EQ(pe[0].kind, AUDIO_EV_CPU_PORT_WRITE);
    EXPECT_EQ(pe[0].port, 10 & 3);
    EXPECT_EQ(pe[0].value, 10);
    EXPECT_EQ(pe[3].value, 13);
}

namespace {

uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}
uint16_t le16(const std::string& b, size_t at) {
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

// Frame number n carries left = n mod 65,536 and right = its complement, so any frame in a dump
// tells which one it is.
void produce(uint64_t count) {
    uint64_t n;
    audio_trace_sample_clocks(&n, nullptr);
    for (uint64_t i = 0; i < count; i++, n++) audio_trace_on_sample((int16_t)n, (int16_t)~n, false, 0);
}

// Checks the 44-byte header and that the data are frames first..first + count - 1.
std::string check_wav(const std::string& path, uint64_t first, uint32_t count) {
    const std::string b = pellory_test_read_file(path);
    if (b.size() != 44 + 4ull * count) return "file size " + std::to_string(b.size());
    if (b.compare(0, 4, "RIFF") != 0 || le32(b, 4) != 36 + 4 * count || b.compare(8, 8, "WAVEfmt ") != 0 ||
        le32(b, 16) != 16 || le16(b, 20) != 1 || le16(b, 22) != 2 || le32(b, 24) != 32040 ||
        le32(b, 28) != 128160 || le16(b, 32) != 4 || le16(b, 34) != 16 || b.compare(36, 4, "data") != 0 ||
        le32(b, 40) != 4 * count)
        return "bad header";
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t l = le16(b, 44 + 4 * i), r = le16(b, 46 + 4 * i);
        if (l != (uint16_t)(first + i) || r != (uint16_t) ~(first + i)) return "frame " + std::to_string(i);
    }
    return "";
}

}  // namespace

TEST(AudioTrace, WavDumpWritesTheHeldFramesWithAnExactHeader) {
    const std::string dir = pellory_test_temp_dir("audio_wav");
    const std::string path = dir + "/dump.wav";
    produce(AUDIO_TRACE_PCM_FRAMES + 1234);
    uint64_t total;
    audio_trace_sample_clocks(&total, nullptr);
    const uint64_t held = total - AUDIO_TRACE_PCM_FRAMES;

    struct Case {
        const char* name;
        int64_t first;
        uint32_t max;
        uint64_t want_first;
        uint32_t want_count;
    } cases[] = {
        {"default: everything held", -1, 0, held, AUDIO_TRACE_PCM_FRAMES},
        {"maximum above the ring", -1, 100000, held, AUDIO_TRACE_PCM_FRAMES},
        {"maximum 100 from the oldest", -1, 100, held, 100},
        {"first older than the ring", 5, 10, held, 10},
        {"the last ten", (int64_t)total - 10, 1000, total - 10, 10},
        {"first beyond the end: header only", (int64_t)total + 50, 1000, total, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t first = 1;
        uint32_t count = 1;
        ASSERT_EQ(audio_trace_dump_wav(path.c_str(), c.first, c.max, &first, &count), 0);
        EXPECT_EQ(first, c.want_first);
        EXPECT_EQ(count, c.want_count);
        EXPECT_EQ(check_wav(path, c.want_first, c.want_count), "");
    }
}

TEST(AudioTrace, WavDumpFailuresReportNothingWritten) {
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/nonexistent-folder/dump.wav", "audio_trace_dump_wav: cannot open /nonexistent-folder/dump.wav\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        uint64_t first = 7;
        uint32_t count = 7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(audio_trace_dump_wav(c.path, -1, 0, &first, &count), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(count, 0u);
    }
}

namespace {

// In a fresh process, with fewer frames produced than a dump asks for.
std::string check_short_dump(const std::string& dir) {
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    const std::string path = dir + "/short.wav";
    if (audio_trace_consume_quantum() != 534) return "quantum before any consumption";
    audio_trace_on_consume(0, 300, 0);
    if (audio_trace_consume_quantum() != 534) return "quantum after a small consumption";
    audio_trace_on_consume(300, 2000, 0);
    audio_trace_on_consume(2300, 1000, 0);
    if (audio_trace_consume_quantum() != 2000) return "quantum after a large consumption";
    produce(100);
    uint64_t first = 9;
    uint32_t count = 9;
    if (audio_trace_dump_wav(path.c_str(), -1, 1000, &first, &count) != 0) return "dump failed";
    if (first != 0 || count != 100)
        return "dumped " + std::to_string(count) + " from " + std::to_string(first);
    return check_wav(path, 0, 100);
}

}  // namespace

TEST(AudioTrace, FreshProcessDumpsWhatExistsAndQuantumStartsAtOneFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = pellory_test_temp_dir("audio_short");
    EXPECT_EXIT(exit_with(check_short_dump(dir)), ::testing::ExitedWithCode(0), "");
}

// Divergence reports keep a count, a sum of squares and the largest magnitude; the BRR
// comparison captures its first mismatch and only that.
TEST(AudioTrace, DivergenceAndBrrComparisonSlots) {
    const AudioTraceStats s0 = stats();
    audio_trace_on_shadow_div(3.0, -4.0);
    audio_trace_on_shadow_div(0.5, 0.0);
    audio_trace_on_faithful_div(-2.0);
    audio_trace_on_echo_div(0.25);
    audio_trace_on_echo_div(-1.5);
    const AudioTraceStats s1 = stats();
    EXPECT_EQ(s1.shadow_div_count - s0.shadow_div_count, 2u);
    EXPECT_DOUBLE_EQ(s1.shadow_div_sum - s0.shadow_div_sum, 12.5 + 0.125);
    EXPECT_DOUBLE_EQ(s1.shadow_div_max, std::max(s0.shadow_div_max, 4.0));
    EXPECT_EQ(s1.faithful_div_count - s0.faithful_div_count, 1u);
    EXPECT_DOUBLE_EQ(s1.faithful_div_sum - s0.faithful_div_sum, 4.0);
    EXPECT_DOUBLE_EQ(s1.faithful_div_max, std::max(s0.faithful_div_max, 2.0));
    EXPECT_EQ(s1.echo_div_count - s0.echo_div_count, 2u);
    EXPECT_DOUBLE_EQ(s1.echo_div_sum - s0.echo_div_sum, 0.0625 + 2.25);
    EXPECT_DOUBLE_EQ(s1.echo_div_max, std::max(s0.echo_div_max, 1.5));

    if (!s0.brr_first_captured) {
        audio_trace_on_brr_compare(1, 2, 3, 500, 500, 0, 0);  // equal: counted, not captured
        EXPECT_EQ(stats().brr_first_captured, 0u);
        audio_trace_on_brr_compare(0x1234, 5, 6, 16384, 0, -7, 8);
        audio_trace_on_brr_compare(0x4321, 1, 1, 0, 32767, 1, 1);  // a later mismatch: not captured
        const AudioTraceStats s2 = stats();
        EXPECT_EQ(s2.brr_first_captured, 1u);
        EXPECT_EQ(s2.brr_first_id, 0x1234);
        EXPECT_EQ(s2.brr_first_id2, 5);
        EXPECT_EQ(s2.brr_first_id3, 6);
        EXPECT_EQ(s2.brr_first_values[0], 16384);
        EXPECT_EQ(s2.brr_first_values[1], 0);
        EXPECT_EQ(s2.brr_first_values[2], -7);
        EXPECT_EQ(s2.brr_first_values[3], 8);
        EXPECT_EQ(s2.brr_count - s0.brr_count, 3u);
        EXPECT_DOUBLE_EQ(s2.brr_sum - s0.brr_sum, 0.25 + (32767.0 / 32768) * (32767.0 / 32768));
        EXPECT_DOUBLE_EQ(s2.brr_max, 32767.0 / 32768);
    }
}
