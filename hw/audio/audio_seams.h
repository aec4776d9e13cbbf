// Hooks through which the sound unit reports to modules that are not part of it yet: the audio
// pipeline trace and the optional shadow mixer. Every pointer may be null (nothing is called);
// the owning module installs its functions once at start-up, before the APU runs.
#pragma once

#include <cstdint>

struct Dsp;
struct DspShadow;

struct AudioTraceSeams {
    // A CPU port write delivered to the SPC700's side of the ports.
    void (*on_cpu_port_apply)(uint8_t port, uint8_t value);
    // The SPC700 read or wrote one of its ports $F4-$F7.
    void (*on_spc_port_read)(uint8_t port, uint8_t value);
    void (*on_spc_port_write)(uint8_t port, uint8_t value);
    // A write to an S-DSP register, before it takes effect.
    void (*on_reg_write)(uint8_t reg, uint8_t value);
    // One produced output frame; `dropped` when the ring was full.
    void (*on_sample)(int16_t left, int16_t right, bool dropped, uint32_t unread);
    // Frames consumed from the output ring.
    void (*on_consume)(uint32_t old_read, uint32_t frames, uint32_t unread);
};

struct DspShadowSeams {
    // Returns null unless the shadow mixer is armed.
    DspShadow* (*create)();
    void (*destroy)(DspShadow* shadow);
    // Receives the dry pair after master volume; may replace it through the two results.
    void (*process)(DspShadow* shadow, Dsp* dsp, int32_t left, int32_t right, int32_t* out_left,
                    int32_t* out_right);
};

// ---- apu.cpp ----------------------------------------------------------------------------
extern AudioTraceSeams g_audio_trace_seams;
extern DspShadowSeams g_dsp_shadow_seams;
