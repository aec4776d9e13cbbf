// The audio device: SDL's audio thread pulls stereo signed 16-bit samples through
// AudioStreamCallback, which renders them a block (one 60 Hz frame of output) at a time from the
// S-DSP ring under the APU lock, applies the volume and fills the device's buffer. The lock
// itself, its nesting and the producer's wait live with the core (core/rtl_services.h).
#pragma once

#include <atomic>
#include <cstdint>

// Unread ring frames above which output starts again after an underrun, and at or below which
// it stops.
inline constexpr uint32_t HOST_AUDIO_PRIME_FRAMES = 2135;
inline constexpr uint32_t HOST_AUDIO_DRAIN_FRAMES = 3;
// Unity gain of SDL's mixer.
inline constexpr int HOST_AUDIO_UNITY_GAIN = 128;

extern uint32_t g_audio_device;  // 0 while none is open
extern uint8_t g_audio_channels;
extern int g_audio_rate;  // the rate the device opened at
extern uint32_t g_frames_per_block;
extern int16_t* g_audiobuffer;
// Unread part of the current block; equal when it is used up.
extern int16_t* g_audiobuffer_cur;
extern int16_t* g_audiobuffer_end;
extern uint8_t g_audio_primed;
// 0..128, 128 = unity.
extern std::atomic<int> g_sdl_audio_mixer_volume;

// Where the callback takes its frames: the machine's ring by default. Tests script their own.
struct HostAudioSource {
    uint32_t (*available)(void);                             // unread stereo frames
    void (*render)(int16_t* out, int frames, int channels);  // consumes them
};

// ---- host_audio.cpp ---------------------------------------------------------------------------
// One 60 Hz frame of output at `rate` Hz, rounded: (rate × 534 + 16,020) / 32,040.
uint32_t host_audio_frames_per_block(int rate);
// Opens the playback device (paused) at `rate` Hz after listing the devices in breadcrumbs,
// sizes the block for the rate obtained, sets the renderer's output rate and installs the
// ring's backlog probe. False, with a breadcrumb, when no device opens.
bool host_audio_open(int rate);
void host_audio_resume(void);
// Stops the device and frees the block; the backlog probe is removed.
void host_audio_close(void);
// Volume 0..100 (clamped) to the mixer gain (volume × 128 + 50) / 100.
void host_audio_set_volume(int volume);
// After a state change: output waits for the ring to fill again and the rest of the current
// block is dropped.
void host_audio_reset_output(void);
// Null restores the machine's ring.
void host_audio_set_source(const HostAudioSource* source);
// Sizes the block for `rate` without a device (the callback's algorithm on its own).
void host_audio_prepare_block(int rate);
// SDL's device callback: always fills all `bytes`; a request that is not a whole number of
// frames gets silence after its last whole frame.
void AudioStreamCallback(void* userdata, uint8_t* stream, int bytes);
