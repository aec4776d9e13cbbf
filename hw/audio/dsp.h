// The S-DSP: eight BRR voices with Gaussian interpolation, envelopes, noise and pitch
// modulation, the echo unit with its 8-tap FIR, and the output ring the audio thread drains.
#pragma once

#include <cstdint>

struct DspShadow;
struct SnapshotStream;

constexpr uint32_t DSP_RING_FRAMES = 8192;
constexpr uint32_t DSP_BLOCK_SIZE = 33664;
constexpr uint32_t DSP_VOICE_BLOCK_SIZE = 86;

struct DspVoice {
    uint16_t pitch;          // 4.12 fixed point, 14 bits
    uint16_t pitch_counter;  // bits 12-15 sample, 4-11 interpolation fraction
    bool pitch_mod;
    int16_t decoded[19];  // three carried samples, then the current block's 16
    uint8_t source;
    uint16_t brr_address;
    uint8_t brr_flags;  // end and loop bits of the block being played
    int16_t brr_prev1;
    int16_t brr_prev2;
    bool use_noise;
    uint16_t rates[4];  // attack, decay, sustain, gain: frames per step, 0 = never
    uint16_t rate_counter;
    uint8_t env_state;  // 0 attack, 1 decay, 2 sustain, 4 release
    uint16_t sustain_level;
    bool use_gain;
    uint8_t gain_mode;  // 0 linear down, 1 exponential down, 2 linear up, 3 bent up
    bool direct_gain;
    uint16_t gain_value;
    uint16_t envelope;  // 0-2047
    bool key_on;
    bool key_off;
    int16_t output;
    int8_t volume_left;
    int8_t volume_right;
    bool echo_on;
};

struct Dsp {
    uint8_t* apu_ram;   // not owned
    DspShadow* shadow;  // owned, null unless armed
    uint8_t regs[128];
    DspVoice voices[8];
    uint16_t dir_page;
    bool even_sample;
    bool mute;
    bool soft_reset;
    int8_t master_left;
    int8_t master_right;
    int16_t noise;  // 15-bit, kept sign-extended
    uint16_t noise_rate;
    uint16_t noise_counter;
    bool echo_writes;
    int8_t echo_left;
    int8_t echo_right;
    int8_t echo_feedback;
    uint16_t echo_start;
    uint16_t echo_delay;  // frames
    uint16_t echo_remaining;
    uint16_t echo_index;
    uint8_t fir_index;  // slot of the newest FIR input
    int8_t fir_coeffs[8];
    int16_t fir_left[8];
    int16_t fir_right[8];
    int16_t out_frames[DSP_RING_FRAMES][2];
    uint32_t out_write;  // free-running
    uint32_t out_read;   // free-running
};

// Copy of the output ring that the runtime swaps in and out.
struct DspOutputRing {
    int16_t out_frames[DSP_RING_FRAMES][2];
    uint32_t out_write;
    uint32_t out_read;
};
static_assert(sizeof(DspOutputRing) == 32776, "DspOutputRing is a fixed 32,776-byte image");

// ---- dsp.cpp ------------------------------------------------------------------------------
Dsp* dsp_init(uint8_t* apu_ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_saveload(Dsp* dsp, SnapshotStream* stream);
uint8_t dsp_read(Dsp* dsp, uint8_t reg);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);
// Makes one stereo frame into the output ring.
void dsp_cycle(Dsp* dsp);
// Gaussian interpolation of a voice's decoded samples.
int16_t dsp_getSample(Dsp* dsp, int voice, int index, int fraction);

// Ring consumers; the caller holds the APU lock.
uint32_t dsp_available(const Dsp* dsp);
// Frame at out_read + offset; does not check that it is unread.
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* left, int16_t* right);
void dsp_advance(Dsp* dsp, uint32_t count);
// Copies and consumes up to `count` interleaved stereo frames; returns the number copied.
int32_t dsp_getSamples(Dsp* dsp, int16_t* frames, int32_t count);
// Drops the oldest unread frames so that at most `keep` remain; returns the number dropped.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
void dsp_output_ring_save(const Dsp* dsp, DspOutputRing* out);
void dsp_output_ring_restore(Dsp* dsp, const DspOutputRing* in);
uint32_t dsp_output_ring_write(const Dsp* dsp);
void dsp_output_ring_set_write(Dsp* dsp, uint32_t counter);
