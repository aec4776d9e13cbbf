// The APU lock: one recursive mutex shared by the emulation thread and the audio thread, with
// a per-thread nesting depth, and the producer's wait for the audio consumer when too many
// output frames are unread.
#pragma once

#include <cstdint>
#include <mutex>

// Unread stereo frames above which the producer waits for the consumer.
inline constexpr uint32_t HOST_AUDIO_BACKLOG_LIMIT = 4096;
// Longest wait of one producer unlock, and the sleep between looks at the backlog.
inline constexpr uint32_t HOST_AUDIO_WAIT_LIMIT_MS = 250;
inline constexpr uint32_t HOST_AUDIO_WAIT_STEP_MS = 1;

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

// ---- host_audio.cpp ---------------------------------------------------------------------
void RtlApuLock(void);
// At the outermost release on a producer thread, waits (lock released, 1 ms steps, at most
// 0.25 s) while more than 4,096 frames are unread.
void RtlApuUnlock(void);

// Installs the function that tells how many stereo frames the consumer has not read yet;
// null (the default) means none. Called under g_audio_mutex.
typedef uint32_t (*HostAudioBacklogProbe)(void);
void host_audio_set_backlog_probe(HostAudioBacklogProbe probe);
// Counts one audio callback under the lock; lets a stalled producer wait again.
void host_audio_note_callback(void);
