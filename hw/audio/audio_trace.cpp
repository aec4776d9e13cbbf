// Audio pipeline trace. Every produced frame passes through here (about 32,000 a second), so
// the rings are fixed arrays indexed by masks and the per-frame work is a few stores and one
// read of the millisecond clock for the once-a-second snapshot.
#include "hw/audio/audio_trace.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"

// Counts and records what the audio pipeline does so that it can be inspected while it runs. The
// hooks update s_stats and write into fixed rings, each indexed by masking a counter that grows
// without bound, which is why the sizes must be powers of two; new entries overwrite the oldest.
// The produced count doubles as the time stamp of events, and the per-sample hook also drives the
// periodic snapshot. The copying queries and the WAV dump take the APU lock to read the state that
// the hooks change under it.
static_assert((AUDIO_TRACE_PCM_FRAMES & (AUDIO_TRACE_PCM_FRAMES - 1)) == 0, "ring sizes are powers of two");
static_assert((AUDIO_TRACE_EVENTS & (AUDIO_TRACE_EVENTS - 1)) == 0, "ring sizes are powers of two");
static_assert((AUDIO_TRACE_PORT_EVENTS & (AUDIO_TRACE_PORT_EVENTS - 1)) == 0, "ring sizes are powers of two");
static_assert((AUDIO_TRACE_SNAPS & (AUDIO_TRACE_SNAPS - 1)) == 0, "ring sizes are powers of two");

static const uint64_t SNAP_INTERVAL_MS = 1000;
// A dropped frame louder than this would have been heard.
static const int AUDIBLE_DROP_LEVEL = 256;

static AudioTraceStats s_stats;
static int16_t s_pcm[AUDIO_TRACE_PCM_FRAMES][2];
static AudioTraceEvent s_events[AUDIO_TRACE_EVENTS];
static AudioPortEvent s_port_ring[AUDIO_TRACE_PORT_EVENTS];
// Port events ever recorded. It lives outside s_stats, so audio_trace_copy_port_events hands it
// out through its own `total` output.
static uint64_t s_port_count;
static AudioStatsSnap s_snaps[AUDIO_TRACE_SNAPS];
static int32_t s_producer;
static AudioTraceBeamProbe s_beam_probe;
static AudioTraceFrameSource s_frame_source;
// Atomic because audio_trace_wall_ms takes no lock, so the clock may be swapped while another
// thread asks for the time.
static std::atomic<AudioTraceWallClock> s_wall_clock{platform_ticks_ms};
// Number of the drop-run event still being extended, -1 when no run is open. It is the event's
// number and not its slot, so audio_trace_on_sample can tell whether the ring has overwritten it.
static int64_t s_open_drop_event = -1;
// Starts at 0, so the first frame produced with the clock at 1000 ms or later takes a snapshot at
// once.
static uint64_t s_last_snap_ms;
static int32_t s_stats_mode = -1;  // -1 undecided, 0 off, 1 on
static FILE* s_stats_out;
static bool s_stats_header_written;
static uint32_t s_max_consume_chunk;
// Handshake state per port. Pending means a nonzero byte was applied and the SPC side has not read
// the port since; fresh means the other side wrote since the last recorded read, so the next read
// is recorded even if its value is unchanged.
static bool s_cpu_wr_pending[4];
static bool s_spc_rd_fresh[4];
static bool s_cpu_rd_fresh[4];
// Last recorded values. They start at 0, so a first SPC write of 0 leaves no record.
static uint8_t s_spc_rd_last[4];
static uint8_t s_cpu_rd_last[4];
static uint8_t s_spc_wr_last[4];

// ---- Recording ------------------------------------------------------------------------------
static AudioTraceEvent* record_event(uint8_t kind, uint8_t sub, uint8_t value, uint32_t argument) {
    // Event 16384 lands in slot 0 again, over event 0. The counter moves on after the slot is
    // filled, so it is the number of the next event.
    AudioTraceEvent* e = &s_events[s_stats.events & (AUDIO_TRACE_EVENTS - 1)];
    e->sample_clock = s_stats.produced;
    e->argument = argument;
    e->kind = kind;
    e->sub = sub;
    e->value = value;
    e->producer = static_cast<uint8_t>(s_producer);
    s_stats.events++;
    return e;
}

// Writes the event twice: in full to the port ring, and in short form to the general ring, where
// it can be ordered against register writes and consumptions. Both copies carry the same frame
// number and sample clock.
static void record_port_event(uint8_t kind, uint8_t port, uint8_t value) {
    const uint32_t frame = s_frame_source ? s_frame_source() : 0;
    AudioPortEvent* p = &s_port_ring[s_port_count & (AUDIO_TRACE_PORT_EVENTS - 1)];
    // The slot may hold an older event; clearing it leaves the beam fields 0 when no probe is
    // installed, and the padding fields 0 as well.
    memset(p, 0, sizeof(*p));
    p->sample_clock = s_stats.produced;
    p->frame = frame;
    if (s_beam_probe) s_beam_probe(&p->beam_a, &p->beam_b, frame);
    p->kind = kind;
    p->port = port;
    p->value = value;
    s_port_count++;
    record_event(kind, port, value, frame);
}

// Makes the next dropped frame start a new event. Register writes, consumptions and a stored frame
// call this, so one run covers drops with none of these in between; port events do not end a run.
static void close_drop_run(void) {
    s_open_drop_event = -1;
}

// ---- Statistics output ----------------------------------------------------------------------
static void decide_stats_output(void) {
    // Off is set first, so an unset variable or a file that cannot be opened settles the matter
    // and later snapshots do not try again.
    s_stats_mode = 0;
    const char* v = platform_env_get("PELLORY_AUDIO_STATS");
    if (!v || !v[0] || strcmp(v, "0") == 0) return;
    if (strcmp(v, "1") == 0) {
        s_stats_out = stderr;
    } else {
        s_stats_out = fopen(v, "a");
        if (!s_stats_out) return;
    }
    s_stats_mode = 1;
}

// Runs from audio_trace_on_sample after the frame is counted, so the totals include that frame.
// The ring entry is written whether or not printing is on.
static void take_snapshot(uint64_t now_ms, uint32_t unread) {
    s_last_snap_ms = now_ms;
    AudioStatsSnap* s = &s_snaps[s_stats.snapshots & (AUDIO_TRACE_SNAPS - 1)];
    s->wall_ms = now_ms;
    s->produced = s_stats.produced;
    s->dropped = s_stats.dropped;
    s->consumed = s_stats.consumed;
    s->unread = unread;
    s->reserved = 0;
    s_stats.snapshots++;

    if (s_stats_mode < 0) decide_stats_output();
    if (s_stats_mode != 1) return;
    // The flag lasts for the process, so a file appended to by several runs gets one header line
    // per run.
    if (!s_stats_header_written) {
        platform_diag_file(
            s_stats_out, "audio_stats",
            "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy "
            "hiwater prod_cpu prod_audio missing_frames priming\n");
        s_stats_header_written = true;
    }
    platform_diag_file(
        s_stats_out, "audio_stats", "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
        static_cast<unsigned long long>(now_ms), static_cast<unsigned long long>(s_stats.produced),
        static_cast<unsigned long long>(s_stats.consumed), static_cast<unsigned long long>(s_stats.dropped),
        static_cast<unsigned long long>(s_stats.dropped_audible),
        static_cast<unsigned long long>(s_stats.drop_runs),
        static_cast<unsigned long long>(s_stats.underflows),
        static_cast<unsigned long long>(s_stats.consume_calls), s_stats.unread_last, s_stats.unread_high,
        static_cast<unsigned long long>(s_stats.produced_cpu),
        static_cast<unsigned long long>(s_stats.produced_audio),
        static_cast<unsigned long long>(s_stats.missing_frames),
        static_cast<unsigned long long>(s_stats.primings));
    // Flushed per line, so the file can be followed live and keeps its last line if the process
    // dies.
    fflush(s_stats_out);
}

// ---- Hooks ----------------------------------------------------------------------------------
void audio_trace_set_producer(int32_t tag) {
    s_producer = tag;
}

// Stores the frame even when it was dropped: the PCM ring shows what the DSP produced, not what
// the output received, and its slots stay in step with the sample clock.
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t unread) {
    int16_t* slot = s_pcm[s_stats.produced & (AUDIO_TRACE_PCM_FRAMES - 1)];
    slot[0] = left;
    slot[1] = right;
    if (dropped) {
        // The open event is gone once more than 16384 events exist from its number on. With event
        // 100 open, a total of 16484 still leaves it intact; at 16485 its slot belongs to event
        // 16484, and adding to it would corrupt that record.
        const bool run_gone = s_open_drop_event < 0 ||
                              s_stats.events - static_cast<uint64_t>(s_open_drop_event) > AUDIO_TRACE_EVENTS;
        if (run_gone) {
            // Taken before record_event, because the counter then still equals the number the new
            // event will get.
            s_open_drop_event = static_cast<int64_t>(s_stats.events);
            record_event(AUDIO_EV_DROP_RUN, 0, 0, 1);
            s_stats.drop_runs++;
        } else {
            s_events[s_open_drop_event & (AUDIO_TRACE_EVENTS - 1)].argument++;
        }
        s_stats.dropped++;
        // The bounds are exclusive: 256 is not audible, 257 is. Comparing both signs avoids
        // negating -32768.
        if (left < -AUDIBLE_DROP_LEVEL || left > AUDIBLE_DROP_LEVEL || right < -AUDIBLE_DROP_LEVEL ||
            right > AUDIBLE_DROP_LEVEL)
            s_stats.dropped_audible++;
    } else {
        close_drop_run();
    }
    s_stats.produced++;
    if (s_producer == AUDIO_PRODUCER_CPU)
        s_stats.produced_cpu++;
    else if (s_producer == AUDIO_PRODUCER_AUDIO_PULL)
        s_stats.produced_audio++;
    if (unread > s_stats.unread_high) s_stats.unread_high = unread;
    s_stats.unread_last = unread;

    const uint64_t now = audio_trace_wall_ms();
    // The subtraction is unsigned, so a replaced clock that reads earlier than the last snapshot
    // gives a huge difference: a snapshot is taken at once and the interval restarts from the new
    // time.
    if (now - s_last_snap_ms >= SNAP_INTERVAL_MS) take_snapshot(now, unread);
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
    record_event(AUDIO_EV_REG_WRITE, reg, value, 0);
    s_stats.reg_writes++;
    // Counts writes, not voices: a value of 0x07 adds one.
    if (reg == 0x4C && value != 0) s_stats.key_ons++;  // KON
    close_drop_run();
}

void audio_trace_on_consume(uint32_t old_read, uint32_t frames, uint32_t unread) {
    (void)old_read;
    record_event(AUDIO_EV_CONSUME, 0, 0, unread);
    s_stats.consume_calls++;
    s_stats.consumed += frames;
    s_stats.unread_last = unread;
    // The largest chunk is kept for audio_trace_consume_quantum.
    if (frames > s_max_consume_chunk) s_max_consume_chunk = frames;
    close_drop_run();
}

// Kept apart from `consumed`, so frames thrown away do not look like frames played.
void audio_trace_on_fast_forward_discard(uint32_t frames, uint32_t unread) {
    s_stats.ff_discarded += frames;
    s_stats.unread_last = unread;
}

void audio_trace_on_output_underflow(uint32_t unread, uint32_t frames_missing) {
    s_stats.underflows++;
    s_stats.missing_frames += frames_missing;
    s_stats.unread_last = unread;
}

void audio_trace_on_output_priming(uint32_t unread) {
    s_stats.primings++;
    s_stats.unread_last = unread;
}

void audio_trace_on_pace(int flag, uint32_t amount) {
    s_stats.pace_amount += amount;
    s_stats.pace_reports++;
    s_stats.pace_flag = flag ? 1 : 0;
}

void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles) {
    if (frame_boundary)
        s_stats.sync_frame_cycles += cycles;
    else
        s_stats.sync_port_cycles += cycles;
}

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {
    port &= 3;
    s_stats.cpu_port_writes++;
    record_port_event(AUDIO_EV_CPU_PORT_WRITE, port, value);
}

void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value) {
    port &= 3;
    // The previous nonzero byte was not read before this one replaced it, so it is counted as lost
    // to the SPC side.
    if (s_cpu_wr_pending[port]) s_stats.port_overwrites[port]++;
    // A zero is not marked pending, so overwriting it later is not counted.
    s_cpu_wr_pending[port] = value != 0;
    s_spc_rd_fresh[port] = true;
    record_port_event(AUDIO_EV_CPU_PORT_APPLY, port, value);
}

// Reads are recorded when the value changed or the other side wrote the port since the last
// recorded read, so a polling loop leaves one record per change.
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value) {
    port &= 3;
    s_stats.spc_port_reads++;
    // Cleared before the early return below, since a read that leaves no record has still seen the
    // byte.
    s_cpu_wr_pending[port] = false;
    if (!s_spc_rd_fresh[port] && value == s_spc_rd_last[port]) return;
    record_port_event(AUDIO_EV_SPC_PORT_READ, port, value);
    s_spc_rd_last[port] = value;
    s_spc_rd_fresh[port] = false;
    s_stats.spc_port_reads_recorded++;
}

void audio_trace_on_spc_port_write(uint8_t port, uint8_t value) {
    port &= 3;
    s_stats.spc_port_writes++;
    // Set even when the same value is written again: the write itself leaves no record, but the
    // CPU's next read then does.
    s_cpu_rd_fresh[port] = true;
    if (value == s_spc_wr_last[port]) return;
    record_port_event(AUDIO_EV_SPC_PORT_WRITE, port, value);
    s_spc_wr_last[port] = value;
}

void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {
    port &= 3;
    if (!s_cpu_rd_fresh[port] && value == s_cpu_rd_last[port]) return;
    record_port_event(AUDIO_EV_CPU_PORT_READ, port, value);
    s_cpu_rd_last[port] = value;
    s_cpu_rd_fresh[port] = false;
    s_stats.cpu_port_reads_recorded++;
}

// Adds one comparison to a running count, sum of squares and peak. The mean square is sum / count;
// the square root is left to the reader of the statistics.
static void divergence(uint64_t* count, double* sum, double* largest, double square, double magnitude) {
    (*count)++;
    *sum += square;
    if (magnitude > *largest) *largest = magnitude;
}

void audio_trace_on_shadow_div(double a, double b) {
    const double ma = std::fabs(a);
    const double mb = std::fabs(b);
    divergence(&s_stats.shadow_div_count, &s_stats.shadow_div_sum, &s_stats.shadow_div_max,
               (a * a + b * b) / 2.0, ma > mb ? ma : mb);
}

void audio_trace_on_faithful_div(double x) {
    divergence(&s_stats.faithful_div_count, &s_stats.faithful_div_sum, &s_stats.faithful_div_max, x * x,
               std::fabs(x));
}

void audio_trace_on_echo_div(double x) {
    divergence(&s_stats.echo_div_count, &s_stats.echo_div_sum, &s_stats.echo_div_max, x * x, std::fabs(x));
}

void audio_trace_on_brr_compare(uint16_t id, uint8_t id2, uint8_t id3, int32_t sample, int32_t reference,
                                int32_t extra1, int32_t extra2) {
    // Converted to double before subtracting, so distant values cannot overflow. A sample of 16384
    // against 0 gives 0.5 and adds 0.25 to the sum.
    const double d = (static_cast<double>(sample) - static_cast<double>(reference)) / 32768.0;
    divergence(&s_stats.brr_count, &s_stats.brr_sum, &s_stats.brr_max, d * d, std::fabs(d));
    // Keeps the details of the first mismatch and leaves them alone afterwards, since later errors
    // may just follow from it.
    if (sample != reference && !s_stats.brr_first_captured) {
        s_stats.brr_first_captured = 1;
        s_stats.brr_first_id = id;
        s_stats.brr_first_id2 = id2;
        s_stats.brr_first_id3 = id3;
        s_stats.brr_first_values[0] = sample;
        s_stats.brr_first_values[1] = reference;
        s_stats.brr_first_values[2] = extra1;
        s_stats.brr_first_values[3] = extra2;
    }
}

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) {
    s_beam_probe = probe;
}

void audio_trace_set_frame_source(AudioTraceFrameSource source) {
    s_frame_source = source;
}

// ---- Queries --------------------------------------------------------------------------------
void audio_trace_set_wall_clock(AudioTraceWallClock clock) {
    s_wall_clock.store(clock ? clock : platform_ticks_ms, std::memory_order_release);
}

uint64_t audio_trace_wall_ms(void) {
    return s_wall_clock.load(std::memory_order_acquire)();
}

uint64_t audio_trace_wall_ns(void) {
    return pellory_host_now_ns();
}

uint32_t audio_trace_consume_quantum(void) {
    return s_max_consume_chunk > AUDIO_TRACE_FRAME_QUANTUM ? s_max_consume_chunk : AUDIO_TRACE_FRAME_QUANTUM;
}

// Takes no lock itself; a caller that needs the two counts to belong together holds the APU lock.
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
    if (produced) *produced = s_stats.produced;
    if (consumed) *consumed = s_stats.consumed;
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    RtlApuLock();
    memcpy(out, &s_stats, sizeof(*out));
    RtlApuUnlock();
}

// Copies entries [max(oldest, first), total) of a ring of `capacity` entries, at most
// `max_count` of them; the caller holds the APU lock.
template <typename T>
static uint32_t copy_ring(const T* ring, uint32_t capacity, uint64_t total, uint64_t first,
                          uint32_t max_count, T* out, uint64_t* oldest_out) {
    // With 20000 events recorded and 16384 slots, the oldest one held is 3616. A caller that asked
    // from 100 gets entries from 3616 on and can see the gap by comparing.
    const uint64_t oldest = total > capacity ? total - capacity : 0;
    if (oldest_out) *oldest_out = oldest;
    // Comes after the oldest number is stored, so a call with a count of 0 can ask just for that.
    if (max_count == 0 || !out) return 0;
    uint32_t n = 0;
    for (uint64_t i = first > oldest ? first : oldest; i < total && n < max_count; i++)
        out[n++] = ring[i & (capacity - 1)];
    return n;
}

uint32_t audio_trace_copy_events(uint64_t first, uint32_t max_count, AudioTraceEvent* out, uint64_t* oldest) {
    RtlApuLock();
    uint32_t n = copy_ring(s_events, AUDIO_TRACE_EVENTS, s_stats.events, first, max_count, out, oldest);
    RtlApuUnlock();
    return n;
}

uint32_t audio_trace_copy_port_events(uint64_t first, uint32_t max_count, AudioPortEvent* out,
                                      uint64_t* oldest, uint64_t* total) {
    RtlApuLock();
    if (total) *total = s_port_count;
    uint32_t n = copy_ring(s_port_ring, AUDIO_TRACE_PORT_EVENTS, s_port_count, first, max_count, out, oldest);
    RtlApuUnlock();
    return n;
}

uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t max_count, AudioStatsSnap* out, uint64_t* oldest) {
    RtlApuLock();
    uint32_t n = copy_ring(s_snaps, AUDIO_TRACE_SNAPS, s_stats.snapshots, first, max_count, out, oldest);
    RtlApuUnlock();
    return n;
}

// ---- WAV dump -------------------------------------------------------------------------------
static void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, static_cast<uint16_t>(v));
    put_u16(p + 2, static_cast<uint16_t>(v >> 16));
}

static void wav_header(uint8_t h[44], uint32_t frames) {
    const uint32_t data_bytes = frames * 4;
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data. For 65536 frames
    // that is 262144 data bytes and a size of 262180.
    put_u32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);  // stereo
    put_u32(h + 24, AUDIO_TRACE_WAV_RATE);
    put_u32(h + 28, AUDIO_TRACE_WAV_RATE * 4);
    put_u16(h + 32, 4);  // bytes per frame
    put_u16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

static int dump_failed(uint64_t* first_out, uint32_t* count_out) {
    if (first_out) *first_out = 0;
    if (count_out) *count_out = 0;
    return -1;
}

int audio_trace_dump_wav(const char* path, int64_t first, uint32_t max_frames, uint64_t* first_out,
                         uint32_t* count_out) {
    if (!path || !path[0]) return dump_failed(first_out, count_out);
    const uint32_t limit =
        (max_frames >= 1 && max_frames <= AUDIO_TRACE_PCM_FRAMES) ? max_frames : AUDIO_TRACE_PCM_FRAMES;
    // Written out little-endian, so the file does not depend on the host's byte order.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(limit) * 4));
    if (!bytes) {
        platform_diag(nullptr, "audio_trace_dump_wav: out of memory for %llu samples\n",
                      static_cast<unsigned long long>(limit));
        return dump_failed(first_out, count_out);
    }

    // The lock covers just the copy. The buffer is allocated before it and the file written after
    // it, so slow disk work does not hold up the emulation.
    RtlApuLock();
    const uint64_t total = s_stats.produced;
    uint64_t start = total > AUDIO_TRACE_PCM_FRAMES ? total - AUDIO_TRACE_PCM_FRAMES : 0;
    // A `first` older than the ring still holds is raised to the oldest frame.
    if (first >= 0 && static_cast<uint64_t>(first) > start) start = static_cast<uint64_t>(first);
    // A `first` beyond the newest frame gives a count of 0; the result is a valid WAV file with no
    // samples and a return of 0.
    if (start > total) start = total;
    const uint32_t count = total - start < limit ? static_cast<uint32_t>(total - start) : limit;
    for (uint32_t i = 0; i < count; i++) {
        const int16_t* f = s_pcm[(start + i) & (AUDIO_TRACE_PCM_FRAMES - 1)];
        put_u16(bytes + 4 * i, static_cast<uint16_t>(f[0]));
        put_u16(bytes + 4 * i + 2, static_cast<uint16_t>(f[1]));
    }
    RtlApuUnlock();

    FILE* fp = fopen(path, "wb");
    if (!fp) {
        platform_diag(nullptr, "audio_trace_dump_wav: cannot open %s\n", path);
        free(bytes);
        return dump_failed(first_out, count_out);
    }
    uint8_t header[44];
    wav_header(header, count);
    bool ok = fwrite(header, 1, sizeof(header), fp) == sizeof(header);
    if (ok && count) ok = fwrite(bytes, 4, count, fp) == count;
    // Buffered data may reach the disk only here, so a failing close counts as a failed write.
    if (fclose(fp) != 0) ok = false;
    free(bytes);
    if (!ok) {
        platform_diag(nullptr, "audio_trace_dump_wav: write failed for %s\n", path);
        // A partial file would carry a header that promises more data than it holds, so it is
        // removed.
        remove(path);
        return dump_failed(first_out, count_out);
    }
    if (first_out) *first_out = start;
    if (count_out) *count_out = count;
    return 0;
}
