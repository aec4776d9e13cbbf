// The services the core (core/, hw/ and runtime/) calls in its neighbours, declared on the core's
// side so that nothing under core/, hw/ or runtime/ includes what stands above it.
//
// Two kinds, chosen by where their behaviour lives:
// - Defined here, because nothing of it needs more than the core: the APU lock with its
//   per-thread depth and the producer's wait over the backlog probe; the crash-report record
//   (breadcrumb ring and fatal message) and Die, which records, calls the hook the host installs
//   for its message box and crash report, prints and exits; the debugger hooks (empty in this
//   program); the music-player pointer; the frame-dump callback, which the host sets.
// - Hooks installed from above, inert until then: the mod runtime (frame tick, APU-port filter,
//   synthetic SRAM size), the mod PCM voices (mix, stop), the run-ahead query, netplay (session
//   active) and the rollback determinism probe. Each default is what a build without that module
//   does. The modules keep their functions' names (snes_mod_runtime_frame_tick_c and so on) and
//   install them through rtl_services_set_*; the program's start-up calls the modules'
//   install functions, and so do the tests that need them.
// The text translation hears of VRAM writes through the PPU's own hook,
// ppu_set_vram_write_notice_hook (hw/ppu/ppu.h), installed the same way.
//
// This module is part of the core's base library, below the chips: hw/audio takes the APU lock
// too. Installing is meant for start-up, before the emulation and audio threads run; the
// pointers are atomic all the same, since the audio thread calls the mod mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// ---- rtl_services.cpp: the APU lock ------------------------------------------------------
// Unread stereo frames above which the producer waits for the consumer.
inline constexpr uint32_t RTL_APU_BACKLOG_LIMIT = 4096;
// Longest wait of one producer unlock, and the sleep between looks at the backlog.
inline constexpr uint32_t RTL_APU_WAIT_LIMIT_MS = 250;
inline constexpr uint32_t RTL_APU_WAIT_STEP_MS = 1;

// The audio callback takes this directly; emulation code goes through RtlApuLock.
extern std::recursive_mutex g_audio_mutex;
// Audio callbacks so far (written under g_audio_mutex).
extern uint64_t g_audio_callback_count;

// Per thread. constinit spares callers the thread-local wrapper call; through that wrapper
// GCC 12's UBSan reports a null reference when another thread reads these.
extern constinit thread_local int32_t g_apu_lock_depth;
// Set by the main loop around each clock-paced frame while an audio device is open.
extern constinit thread_local uint8_t g_audio_producer_active;
// A wait for the consumer timed out, at this callback count.
extern constinit thread_local uint8_t g_audio_consumer_stalled;
extern constinit thread_local uint64_t g_audio_stalled_callback;

void RtlApuLock(void);
// At the outermost release on a producer thread, waits (lock released, 1 ms steps, at most
// 0.25 s) while more than 4,096 frames are unread.
void RtlApuUnlock(void);

// Installs the function that tells how many stereo frames the consumer has not read yet;
// null (the default) means none. Called under g_audio_mutex.
typedef uint32_t (*RtlApuBacklogProbe)(void);
void rtl_apu_set_backlog_probe(RtlApuBacklogProbe probe);
// Counts one audio callback under the lock; lets a stalled producer wait again.
void rtl_apu_note_callback(void);
// The clock and the sleep of the producer's wait: pellory_host_now_ns and platform_sleep_ms
// until replaced; null puts the default back. A clock that answers 0 counts as unusable.
typedef uint64_t (*RtlApuClockNs)(void);
typedef void (*RtlApuSleepMs)(uint32_t ms);
void rtl_apu_set_wait_clock(RtlApuClockNs now, RtlApuSleepMs sleep);

// ---- rtl_services.cpp: crash-report record and Die ---------------------------------------
inline constexpr uint32_t HOST_REPORT_RING = 160;       // breadcrumbs kept
inline constexpr size_t HOST_REPORT_MSG_BYTES = 192;    // a breadcrumb's text, terminator included
inline constexpr size_t HOST_REPORT_FATAL_BYTES = 512;  // the fatal message, terminator included

struct HostReportBreadcrumb {
    uint32_t t_ms;  // milliseconds since the first breadcrumb of the process
    char msg[HOST_REPORT_MSG_BYTES];
};

// Safe to call from any thread.
// Records a formatted breadcrumb (cut to 191 characters) and echoes it to stderr. Returns 1.
int host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records the fatal message and leaves the breadcrumb "FATAL: <message>".
void host_report_fatal(const char* message);
bool host_report_has_fatal(void);
// Milliseconds since the process's first breadcrumb, the clock of t_ms (starting it when none
// came yet).
uint32_t host_report_clock_ms(void);
// Breadcrumbs ever written (the ring's write index, never wrapped).
uint32_t host_report_breadcrumb_count(void);
// Copies the last min(count, 160, capacity) breadcrumbs, oldest first; returns how many.
uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity);
// The same, with the write index the copy was taken at.
uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity, uint32_t* write_idx);
// Copies the fatal message into the caller's buffer, cut to fit and always terminated.
void host_report_get_fatal_message(char* out, size_t size);
// For a crash handler, which may take no lock: the same copies without the lock. An entry that
// another thread writes meanwhile may come out mixed, but always terminated. The first also
// gives the write index it copied at; the second answers whether a fatal message exists.
uint32_t host_report_copy_breadcrumbs_unlocked(HostReportBreadcrumb* out, uint32_t capacity,
                                               uint32_t* write_idx);
bool host_report_get_fatal_unlocked(char* out, size_t size);

// Called by Die with the message once it is recorded: the host shows its message box and
// writes its crash report here. Null (the default) removes it.
typedef void (*RtlDieHook)(const char* message);
void rtl_services_set_die_hook(RtlDieHook hook);
// Records `message` (null reads "(null)") as the fatal message, calls the die hook, prints
// "Error: <message>" to stderr and ends the process with exit code 1 through exit(), so exit
// hooks still run.
[[noreturn]] void Die(const char* message);

// ---- rtl_services.cpp: debugger hooks, music player, frame dumps --------------------------
// Before every interpreted instruction.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
// After every byte or word stored into work RAM through the bus (offset 0-$1FFFF).
void debug_on_wram_write_byte(uint32_t offset, uint8_t old, uint8_t now);
void debug_on_wram_write_word(uint32_t offset, uint16_t old, uint16_t now);

// Optional music-player object; its third pointer-sized member is a reset function taking the
// player. Null when absent.
extern void* g_spc_player;

// Called after the game's frame with the frame number and the 128 KiB work RAM; set by the
// host's frame dump, null otherwise.
typedef void (*FramedumpCallback)(uint32_t frame, const uint8_t* wram);
extern FramedumpCallback g_framedump_callback;

// ---- rtl_services.cpp: hooks installed from above ------------------------------------------
typedef void (*RtlModFrameTick)(void);
typedef int (*RtlModApuWriteFilter)(uint16_t port, uint8_t value);
typedef uint32_t (*RtlModSyntheticSramSize)(void);
typedef void (*RtlModAudioMix)(int16_t* samples, int frames, int rate, int channels);
typedef void (*RtlModAudioStopAll)(void);
typedef bool (*RtlQuery)(void);
typedef void (*RtlRbProbeAfterFrame)(uint32_t pads);

// Each setter installs its module's functions; a null argument puts that one's default back.
// The mod runtime (defaults: no tick, no write swallowed, no synthetic SRAM).
void rtl_services_set_mod_runtime(RtlModFrameTick frame_tick, RtlModApuWriteFilter filter_apu_write,
                                  RtlModSyntheticSramSize synthetic_sram_size);
// The mod PCM voices (defaults: nothing mixed, nothing to stop).
void rtl_services_set_mod_audio(RtlModAudioMix mix, RtlModAudioStopAll stop_all);
// Run-ahead is configured, a machine exists and netplay is off (default: false).
void rtl_services_set_runahead(RtlQuery active);
// Netplay is enabled and a session exists (default: false).
void rtl_services_set_netplay(RtlQuery active);
// The rollback determinism probe (defaults: never armed, nothing checked).
void rtl_services_set_rb_probe(RtlQuery armed, RtlRbProbeAfterFrame after_frame);

// What the core calls.
// Once per non-speculative frame after the APU reached the frame boundary.
void rtl_mod_frame_tick(void);
// Nonzero: a plugin swallowed the CPU's write to an APU port.
int rtl_mod_filter_apu_write(uint16_t port, uint8_t value);
// The SRAM a plugin asked for a cartridge that brings none, 0 when none.
uint32_t rtl_mod_synthetic_sram_size(void);
// Adds the playing voices into signed 16-bit output; called under the APU lock.
void rtl_mod_audio_mix(int16_t* samples, int frames, int rate, int channels);
// Silences every voice (it takes the APU lock itself).
void rtl_mod_audio_stop_all(void);
bool rtl_runahead_active(void);
bool rtl_netplay_active(void);
bool rtl_rb_probe_armed(void);
// `pads` is the frame's 24-bit pad word.
void rtl_rb_probe_after_frame(uint32_t pads);
