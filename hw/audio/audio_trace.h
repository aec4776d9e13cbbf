// The audio pipeline trace: counters, a ring of the last produced frames, rings of pipeline and
// APU port events, one statistics snapshot per second (optionally printed, PELLORY_AUDIO_STATS)
// and a WAV dump of the newest frames. Process-wide; never reset. The hooks run with the APU
// lock held by their caller; the copy functions take it themselves.
#pragma once

#include <cstdint>

constexpr uint32_t AUDIO_TRACE_PCM_FRAMES = 65536;
constexpr uint32_t AUDIO_TRACE_EVENTS = 16384;
constexpr uint32_t AUDIO_TRACE_PORT_EVENTS = 65536;
constexpr uint32_t AUDIO_TRACE_SNAPS = 512;
constexpr uint32_t AUDIO_TRACE_WAV_RATE = 32040;
// One emulated frame's production.
constexpr uint32_t AUDIO_TRACE_FRAME_QUANTUM = 534;

// Producer tags.
enum { AUDIO_PRODUCER_NONE = 0, AUDIO_PRODUCER_CPU = 1, AUDIO_PRODUCER_AUDIO_PULL = 2 };

// Event kinds.
enum {
    AUDIO_EV_REG_WRITE = 1,       // sub = S-DSP register
    AUDIO_EV_DROP_RUN = 2,        // argument = frames in the run so far
    AUDIO_EV_CONSUME = 3,         // argument = unread frames left
    AUDIO_EV_CPU_PORT_WRITE = 4,  // 4-8: sub = port, value = byte, argument = frame counter
    AUDIO_EV_SPC_PORT_READ = 5,
    AUDIO_EV_SPC_PORT_WRITE = 6,
    AUDIO_EV_CPU_PORT_READ = 7,
    AUDIO_EV_CPU_PORT_APPLY = 8,
};

// 46 slots of 8 bytes; the layout is what diagnostics copy out.
struct AudioTraceStats {
    uint64_t produced;         // 0: also the sample clock stamped on every record
    uint64_t produced_cpu;     // 1
    uint64_t produced_audio;   // 2
    uint64_t dropped;          // 3: output ring full
    uint64_t drop_runs;        // 4
    uint64_t dropped_audible;  // 5: a sample beyond +-256
    uint64_t consumed;         // 6
    uint64_t ff_discarded;     // 7
    uint64_t underflows;       // 8
    uint64_t primings;         // 9
    uint64_t missing_frames;   // 10
    uint64_t consume_calls;    // 11
    uint64_t reg_writes;       // 12
    uint64_t key_ons;          // 13
    uint32_t unread_high;      // 14
    uint32_t unread_last;
    uint64_t events;        // 15: events ever recorded
    uint64_t snapshots;     // 16
    uint64_t pace_amount;   // 17
    uint64_t pace_reports;  // 18
    uint32_t pace_flag;     // 19
    uint32_t reserved19;
    uint64_t sync_frame_cycles;        // 20
    uint64_t sync_port_cycles;         // 21
    uint64_t cpu_port_writes;          // 22
    uint64_t spc_port_reads;           // 23
    uint64_t spc_port_reads_recorded;  // 24
    uint64_t spc_port_writes;          // 25
    uint64_t cpu_port_reads_recorded;  // 26
    uint64_t port_overwrites[4];       // 27-30: applied writes over an unread nonzero value
    uint64_t shadow_div_count;         // 31
    double shadow_div_sum;             // 32
    double shadow_div_max;             // 33
    uint64_t faithful_div_count;       // 34
    double faithful_div_sum;           // 35
    double faithful_div_max;           // 36
    uint64_t brr_count;                // 37
    double brr_sum;                    // 38
    double brr_max;                    // 39
    uint32_t brr_first_captured;       // 40
    uint16_t brr_first_id;
    uint8_t brr_first_id2;
    uint8_t brr_first_id3;
    int32_t brr_first_values[4];  // 41-42: the compared sample, the reference, two more
    uint64_t echo_div_count;      // 43
    double echo_div_sum;          // 44
    double echo_div_max;          // 45
};
static_assert(sizeof(AudioTraceStats) == 46 * 8, "the statistics block is 46 slots of 8 bytes");

struct AudioTraceEvent {
    uint64_t sample_clock;
    uint32_t argument;
    uint8_t kind;
    uint8_t sub;
    uint8_t value;
    uint8_t producer;
};
static_assert(sizeof(AudioTraceEvent) == 16, "an event is 16 bytes");

struct AudioPortEvent {
    uint64_t sample_clock;
    uint32_t frame;   // snes_frame_counter
    uint16_t beam_a;  // 0 unless a beam probe is installed
    uint16_t beam_b;
    uint8_t kind;  // 4-8
    uint8_t port;
    uint8_t value;
    uint8_t zero;
    uint32_t reserved;
};
static_assert(sizeof(AudioPortEvent) == 24, "a port event is 24 bytes");

struct AudioStatsSnap {
    uint64_t wall_ms;
    uint64_t produced;
    uint64_t dropped;
    uint64_t consumed;
    uint32_t unread;
    uint32_t reserved;
};
static_assert(sizeof(AudioStatsSnap) == 40, "a statistics snapshot is 40 bytes");

// Stamps a port event with two beam values, given the frame counter.
typedef void (*AudioTraceBeamProbe)(uint16_t* beam_a, uint16_t* beam_b, uint32_t frame);
// The emulated frame counter, given by the machine; port events carry 0 without one.
typedef uint32_t (*AudioTraceFrameSource)(void);
// Milliseconds of a monotonic clock: what audio_trace_wall_ms answers (the statistics' second
// and the output ring's idle credit); the host's clock unless replaced.
typedef uint64_t (*AudioTraceWallClock)(void);

// ---- audio_trace.cpp: hooks (caller holds the APU lock) ---------------------------------
void audio_trace_set_producer(int32_t tag);
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t unread);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_consume(uint32_t old_read, uint32_t frames, uint32_t unread);
void audio_trace_on_fast_forward_discard(uint32_t frames, uint32_t unread);
void audio_trace_on_output_underflow(uint32_t unread, uint32_t frames_missing);
void audio_trace_on_output_priming(uint32_t unread);
void audio_trace_on_pace(int flag, uint32_t amount);
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles);
void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_on_shadow_div(double a, double b);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(uint16_t id, uint8_t id2, uint8_t id3, int32_t sample, int32_t reference,
                                int32_t extra1, int32_t extra2);
void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);
void audio_trace_set_frame_source(AudioTraceFrameSource source);
// Null puts the host's clock back.
void audio_trace_set_wall_clock(AudioTraceWallClock clock);

// ---- audio_trace.cpp: queries -----------------------------------------------------------
uint64_t audio_trace_wall_ms(void);
uint64_t audio_trace_wall_ns(void);
// The larger of the biggest single consumption seen and one frame's production (534).
uint32_t audio_trace_consume_quantum(void);
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
// The copy functions take the APU lock. Each starts at the later of `first` and the oldest
// entry still held, copies at most `max_count` entries and returns how many it copied.
void audio_trace_get_stats(AudioTraceStats* out);
uint32_t audio_trace_copy_events(uint64_t first, uint32_t max_count, AudioTraceEvent* out, uint64_t* oldest);
uint32_t audio_trace_copy_port_events(uint64_t first, uint32_t max_count, AudioPortEvent* out,
                                      uint64_t* oldest, uint64_t* total);
uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t max_count, AudioStatsSnap* out, uint64_t* oldest);
// Writes up to `max_frames` (0 or above 65,536: 65,536) of the newest frames, from `first`
// when that is not negative, as a 16-bit stereo WAV file. 0 on success, -1 on failure (both
// outputs then 0).
int audio_trace_dump_wav(const char* path, int64_t first, uint32_t max_frames, uint64_t* first_out,
                         uint32_t* count_out);
