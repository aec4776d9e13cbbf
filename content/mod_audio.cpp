/*
 * Plays sound clips on top of audio that is already in an output buffer. Registering stores a
 * private copy of the samples in a clip slot, the play calls claim a voice through start_voice,
 * and the mix then reads the clip at each voice's own speed until it ends, loops or is stopped.
 * Clips, voices and counters are shared under the APU lock: the control functions take it
 * themselves, while the mix expects its caller to hold it. Voice handles carry a generation
 * number, so a handle kept after its voice was reused matches nothing.
 */
#include "content/mod_audio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"

namespace {

// A slot's index plus one is its clip handle. Frames count one sample per channel, so a stereo
// frame takes 4 bytes.
struct ModAudioClip {
    int16_t* samples;  // the mixer's own copy, interleaved; null: a free slot
    uint32_t frames;
    uint32_t rate;
    uint32_t channels;
};

// The all-zero value is the free state, so assigning ModAudioVoice{} is how a voice is ended
// everywhere here.
struct ModAudioVoice {
    int32_t clip;       // clip handle; 0: the voice is free
    // The upper 32 bits are the frame index and the lower 32 the fraction: 0x180000000 is frame
    // 1.5.
    uint64_t position;  // 32.32 frames
    int32_t gain;       // percent, 0..200
    int32_t pitch;      // 1/1024 of the clip's own speed, 256..4096
    int32_t looping;
    // Read only while looping; start_voice then ensures loop_start < loop_end <= frames, with at
    // least 2 frames between them.
    uint32_t loop_start;
    uint32_t loop_end;  // frame after the loop's last
    uint32_t generation;
};

constexpr uint32_t MIN_RATE = 8000, MAX_RATE = 192000;
constexpr int32_t MAX_GAIN = 200, MIN_PITCH = 256, MAX_PITCH = 4096, UNIT_PITCH = 1024;

// All of it guarded by the APU lock.
ModAudioClip s_clips[MOD_AUDIO_CLIPS];
// Sum of clip_bytes over the occupied slots; register raises it and unregister lowers it by the
// same amount.
uint64_t s_clip_bytes = 0;
ModAudioVoice s_voices[MOD_AUDIO_VOICES];
// Not set back by snes_mod_audio_stop_all, so handles from before a reset do not match the voices
// started after it.
uint32_t s_voice_generation = 0;
uint32_t s_reset_generation = 0;
// Where the search for a voice to take over begins once none is free.
uint32_t s_replace_cursor = 0;

// Holds the APU lock for a scope.
struct ApuLock {
    ApuLock() { RtlApuLock(); }
    ~ApuLock() { RtlApuUnlock(); }
    // A copy would unlock a second time when destroyed.
    ApuLock(const ApuLock&) = delete;
    ApuLock& operator=(const ApuLock&) = delete;
};

uint64_t clip_bytes(const ModAudioClip& c) {
    return static_cast<uint64_t>(c.frames) * c.channels * 2;
}

int32_t clamp_gain(int gain) {
    return std::clamp(gain, 0, MAX_GAIN);
}

// The voice a live handle names, or null. Under the lock.
ModAudioVoice* live_voice(int handle) {
    // Handles are positive, since voice_handle masks off the sign bit.
    if (handle <= 0) return nullptr;
    // The low four bits hold the index plus one, so zero there becomes -1 and is refused.
    const int index = (handle & 0xF) - 1;
    if (index < 0 || index >= static_cast<int>(MOD_AUDIO_VOICES)) return nullptr;
    ModAudioVoice& v = s_voices[index];
    // Generation 5 on index 2 gives handle 5 << 4 | 3 = 83; back again, 83 & 0xF is 3 and 83 >> 4
    // is 5. The generation is masked to the 27 bits that fit in a handle.
    if (v.clip == 0 || (v.generation & 0x7FFFFFFu) != static_cast<uint32_t>(handle) >> 4) return nullptr;
    return &v;
}

int voice_handle(uint32_t index) {
    return static_cast<int>(((s_voices[index].generation << 4) & 0x7FFFFFF0u) | (index + 1));
}

// Starts a voice under the lock; the voice index, or -1.
int start_voice(int clip, int gain, bool loop, uint32_t loop_start, uint32_t loop_end) {
    if (clip < 1 || clip > static_cast<int>(MOD_AUDIO_CLIPS) || !s_clips[clip - 1].samples) return -1;
    const uint32_t frames = s_clips[clip - 1].frames;
    // A one-shot voice keeps both at 0; the mix does not look at them unless the voice loops.
    uint32_t start = 0, end = 0;
    if (loop) {
        // Cut to the clip's length, so that a looping voice never reads past the samples.
        end = loop_end == 0 ? frames : std::min(loop_end, frames);
        start = loop_start;
        // In a 100-frame clip, start 50 with end 40 becomes the loop 0 to 40, while start 39 with
        // end 40 is refused as a single frame.
        if (start >= end) {
            start = 0;
            if (end <= 1) return -1;
        } else if (end - start <= 1) {
            return -1;
        }
    }
    int index = -1;
    for (uint32_t i = 0; i < MOD_AUDIO_VOICES && index < 0; i++)
        if (s_voices[i].clip == 0) index = static_cast<int>(i);
    if (index < 0) {
        for (uint32_t k = 0; k < MOD_AUDIO_VOICES && index < 0; k++) {
            // Round robin from the cursor, passing over looping voices: with the cursor at 6 and
            // voice 6 looping, voice 7 is taken and the cursor wraps to 0.
            const uint32_t i = (s_replace_cursor + k) % MOD_AUDIO_VOICES;
            if (!s_voices[i].looping) {
                index = static_cast<int>(i);
                s_replace_cursor = (i + 1) % MOD_AUDIO_VOICES;
            }
        }
        // Every voice loops: the one at the cursor is taken and the cursor stays.
        if (index < 0) index = static_cast<int>(s_replace_cursor);
    }
    ModAudioVoice& v = s_voices[index];
    v = ModAudioVoice{};
    v.clip = clip;
    v.gain = clamp_gain(gain);
    v.pitch = UNIT_PITCH;
    v.looping = loop;
    v.loop_start = start;
    v.loop_end = end;
    // A fresh number for each start makes the handle of a sound that was just replaced go dead.
    v.generation = ++s_voice_generation;
    return index;
}

}  // namespace

int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate,
                                    uint32_t channels) {
    if (!samples || frames == 0 || rate < MIN_RATE || rate > MAX_RATE || (channels != 1 && channels != 2))
        return 0;
    // In 64 bits: a frame count near 2^32 must not wrap into a small clip.
    const uint64_t size = static_cast<uint64_t>(frames) * channels * 2;
    // Cheap refusal before allocating; stereo reaches the 16 MiB budget at 4,194,304 frames.
    if (size > MOD_AUDIO_CLIP_BUDGET) return 0;
    // The copy is made before the lock is taken, so the audio thread never waits on it.
    int16_t* copy = static_cast<int16_t*>(malloc(static_cast<size_t>(size)));
    if (!copy) return 0;
    memcpy(copy, samples, static_cast<size_t>(size));
    int handle = 0;
    {
        ApuLock lock;
        // Budget test and slot claim share one lock scope, so two registrations at once cannot
        // both use the same remaining space.
        if (s_clip_bytes + size <= MOD_AUDIO_CLIP_BUDGET) {
            for (uint32_t i = 0; i < MOD_AUDIO_CLIPS && handle == 0; i++) {
                if (s_clips[i].samples) continue;
                s_clips[i] = ModAudioClip{copy, frames, rate, channels};
                s_clip_bytes += size;
                handle = static_cast<int>(i + 1);
            }
        }
    }
    // No slot took ownership, so the copy is still this function's to release.
    if (handle == 0) free(copy);
    return handle;
}

void snes_mod_audio_unregister(int clip) {
    if (clip < 1 || clip > static_cast<int>(MOD_AUDIO_CLIPS)) return;
    int16_t* released = nullptr;
    {
        ApuLock lock;
        ModAudioClip& c = s_clips[clip - 1];
        if (!c.samples) return;
        // Voices go before the slot is emptied; otherwise a new clip registered in the same slot
        // would be picked up by a voice still holding its number.
        for (ModAudioVoice& v : s_voices)
            if (v.clip == clip) v = ModAudioVoice{};
        // Needs the frame and channel counts, so it must precede the clearing of the slot.
        s_clip_bytes -= clip_bytes(c);
        released = c.samples;
        c = ModAudioClip{};
    }
    // Freed once the mix can no longer reach it, outside the lock.
    free(released);
}

int snes_mod_audio_play(int clip, int gain) {
    ApuLock lock;
    return start_voice(clip, gain, false, 0, 0) >= 0 ? 1 : 0;
}

int snes_mod_audio_play_voice(int clip, int gain) {
    ApuLock lock;
    const int index = start_voice(clip, gain, false, 0, 0);
    return index >= 0 ? voice_handle(static_cast<uint32_t>(index)) : 0;
}

int snes_mod_audio_play_loop(int clip, int gain, uint32_t loop_start, uint32_t loop_end) {
    ApuLock lock;
    const int index = start_voice(clip, gain, true, loop_start, loop_end);
    return index >= 0 ? voice_handle(static_cast<uint32_t>(index)) : 0;
}

int snes_mod_audio_set_voice_gain(int voice, int gain) {
    ApuLock lock;
    ModAudioVoice* v = live_voice(voice);
    if (!v) return 0;
    v->gain = clamp_gain(gain);
    return 1;
}

int snes_mod_audio_set_voice_pitch(int voice, int pitch) {
    ApuLock lock;
    ModAudioVoice* v = live_voice(voice);
    if (!v) return 0;
    // Heard from the next mix call, which works out the steps anew; 2048 plays at double speed.
    v->pitch = std::clamp(pitch, MIN_PITCH, MAX_PITCH);
    return 1;
}

void snes_mod_audio_stop_voice(int voice) {
    ApuLock lock;
    if (ModAudioVoice* v = live_voice(voice)) *v = ModAudioVoice{};
}

int snes_mod_audio_voice_active(int voice) {
    ApuLock lock;
    return live_voice(voice) ? 1 : 0;
}

void snes_mod_audio_stop_all(void) {
    ApuLock lock;
    s_reset_generation++;
    for (ModAudioVoice& v : s_voices) v = ModAudioVoice{};
    s_replace_cursor = 0;
}

uint32_t snes_mod_audio_reset_generation(void) {
    ApuLock lock;
    return s_reset_generation;
}

// Integer only and allocation-free: 64-bit sums, 32.32 positions, linear interpolation toward
// the next frame, gain in percent. A free voice costs one test per output frame.
void snes_mod_audio_mix(int16_t* samples, int frames, int rate, int channels) {
    if (!samples || frames < 1 || rate < static_cast<int>(MIN_RATE) || rate > static_cast<int>(MAX_RATE) ||
        (channels != 1 && channels != 2))
        return;
    // Neither the clips nor the pitches change while the lock is held, so each voice's step is
    // worked out once per call rather than with a division per frame.
    uint64_t steps[MOD_AUDIO_VOICES];
    bool any = false;
    for (uint32_t i = 0; i < MOD_AUDIO_VOICES; i++) {
        const ModAudioVoice& v = s_voices[i];
        // Stays 0 for a free voice or one whose clip is gone.
        steps[i] = 0;
        if (v.clip == 0) continue;
        any = true;
        // A voice whose clip is gone is cleared by the frame loop.
        if (v.clip > static_cast<int>(MOD_AUDIO_CLIPS) || v.clip < 1 || !s_clips[v.clip - 1].samples)
            continue;
        const uint64_t pitch = static_cast<uint64_t>(v.pitch < 1 ? UNIT_PITCH : v.pitch);
        // A 22,050 Hz clip in 44,100 Hz output at pitch 1024 gives 1 << 31, half a frame per
        // output frame. The largest product, (24 << 32) * 4096, still fits 64 bits.
        steps[i] =
            ((static_cast<uint64_t>(s_clips[v.clip - 1].rate) << 32) / static_cast<uint64_t>(rate)) * pitch >>
            10;
    }
    if (!any) return;
    const bool stereo_out = channels == 2;
    for (int f = 0; f < frames; f++) {
        int16_t* out = samples + static_cast<size_t>(f) * channels;
        // Starts from the sample already in the buffer, so voices add to it instead of replacing
        // it.
        int64_t left = out[0];
        int64_t right = stereo_out ? out[1] : 0;
        for (uint32_t i = 0; i < MOD_AUDIO_VOICES; i++) {
            ModAudioVoice& v = s_voices[i];
            if (v.clip == 0) continue;
            const ModAudioClip* c =
                v.clip >= 1 && v.clip <= static_cast<int>(MOD_AUDIO_CLIPS) ? &s_clips[v.clip - 1] : nullptr;
            const uint32_t index = static_cast<uint32_t>(v.position >> 32);
            if (!c || !c->samples || index >= c->frames) {
                v = ModAudioVoice{};
                continue;
            }
            // The cast keeps the low 32 bits, the fractional part.
            const int64_t fraction = static_cast<uint32_t>(v.position);
            // On the clip's last frame there is nothing to interpolate toward, and the sample is
            // used as it is.
            const bool has_next = index + 1 < c->frames;
            const uint32_t ch = c->channels;
            auto sample = [&](uint32_t channel) -> int64_t {
                const int64_t s0 = c->samples[static_cast<size_t>(index) * ch + channel];
                if (!has_next) return s0;
                const int64_t s1 = c->samples[static_cast<size_t>(index + 1) * ch + channel];
                // From 100 to 200 at fraction 1 << 31 this yields 150.
                return s0 + (s1 - s0) * fraction / (int64_t{1} << 32);  // toward zero
            };
            // A stereo clip is averaged for mono output; a mono clip feeds both sides of stereo
            // output.
            if (!stereo_out && ch == 2) {
                const int64_t mono = (sample(0) + sample(1)) / 2;
                left += mono * v.gain / 100;
            } else {
                const int64_t s_left = sample(0);
                left += s_left * v.gain / 100;
                if (stereo_out) right += (ch == 2 ? sample(1) : s_left) * v.gain / 100;
            }
            const uint64_t next = v.position + steps[i];
            // The 64-bit position wrapped around, which ends the voice.
            if (next < v.position) {
                v = ModAudioVoice{};
                continue;
            }
            v.position = next;
            const uint32_t next_index = static_cast<uint32_t>(next >> 32);
            if (!v.looping) {
                // Freed as soon as it passes the last frame, so its handle is already dead when
                // the mix returns.
                if (next_index >= c->frames) v = ModAudioVoice{};
            } else if (next_index >= v.loop_end) {
                // Subtracting the loop length keeps the fraction: in the loop 10 to 20, position
                // 20.5 becomes 10.5. A step longer than the loop can still land beyond the end,
                // and the voice then restarts at loop_start.
                v.position -= static_cast<uint64_t>(v.loop_end - v.loop_start) << 32;
                const uint32_t wrapped = static_cast<uint32_t>(v.position >> 32);
                if (wrapped < v.loop_start || wrapped >= v.loop_end)
                    v.position = static_cast<uint64_t>(v.loop_start) << 32;
            }
        }
        // Clamped once, after all voices are summed in 64 bits, so loud voices saturate rather
        // than wrap.
        out[0] = static_cast<int16_t>(std::clamp<int64_t>(left, -32768, 32767));
        if (stereo_out) out[1] = static_cast<int16_t>(std::clamp<int64_t>(right, -32768, 32767));
    }
}

void snes_mod_audio_install_core_hooks(void) {
    rtl_services_set_mod_audio(snes_mod_audio_mix, snes_mod_audio_stop_all);
}
