// Mod PCM voices mixed over the game's audio output: up to 64 signed 16-bit clips (16 MiB in
// all) played on 8 voices, each with its own gain, pitch and optional loop.
//
// Clip handles are 1..64. A voice handle is ((generation << 4) & 0x7FFFFFF0) | (voice + 1): it
// dies when its voice ends, is stopped, is taken by a later sound or loses its clip.
//
// Every function but the mix takes the APU lock for its state changes; the mix runs on the
// audio thread inside RtlRenderAudio, which holds the lock.
#pragma once

#include <cstdint>

inline constexpr uint32_t MOD_AUDIO_CLIPS = 64;
inline constexpr uint32_t MOD_AUDIO_VOICES = 8;
inline constexpr uint64_t MOD_AUDIO_CLIP_BUDGET = 16u << 20;  // bytes of all clips together

// ---- mod_audio.cpp ----------------------------------------------------------------------
// Copies interleaved samples (rate 8,000-192,000 Hz, 1 or 2 channels) into a new clip; its
// handle, or 0 when refused (bad arguments, no free slot, budget exceeded, no memory).
int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate,
                                    uint32_t channels);
// Silences the clip's voices and releases it; handles outside 1..64 and free slots are ignored.
void snes_mod_audio_unregister(int clip);
// Starts the clip on a voice (gain in percent, clamped to 0..200); 1 started, 0 not.
int snes_mod_audio_play(int clip, int gain);
// As snes_mod_audio_play, giving the voice handle (0 when not started).
int snes_mod_audio_play_voice(int clip, int gain);
// Loops frames [loop_start, loop_end) after playing up to loop_end; a loop_end of 0 is the
// clip's end. A start not below the end loops the whole run from frame 0. The loop must span
// at least 2 frames.
int snes_mod_audio_play_loop(int clip, int gain, uint32_t loop_start, uint32_t loop_end);
// 1 when the handle is live (gain clamped to 0..200, pitch in 1/1024 to 256..4096), else 0.
int snes_mod_audio_set_voice_gain(int voice, int gain);
int snes_mod_audio_set_voice_pitch(int voice, int pitch);
void snes_mod_audio_stop_voice(int voice);
int snes_mod_audio_voice_active(int voice);
// Under the APU lock silences every voice and advances the voice reset generation; clips stay.
void snes_mod_audio_stop_all(void);
// Voice reset generation: how many times every voice was silenced.
uint32_t snes_mod_audio_reset_generation(void);
// Adds the playing voices into signed 16-bit output (rate 8,000-192,000 Hz, 1 or 2 channels);
// called under the APU lock.
void snes_mod_audio_mix(int16_t* samples, int frames, int rate, int channels);
