// What the runtime entry layer's source files (common_rtl*.cpp) share and nothing else sees.
#pragma once

#include "hw/audio/apu.h"
#include "runtime/snes.h"

// The machine's APU and its S-DSP; null without a machine.
inline Apu* rtl_current_apu() {
    return g_snes ? g_snes->apu : nullptr;
}

inline Dsp* rtl_current_dsp() {
    Apu* apu = rtl_current_apu();
    return apu ? apu->dsp : nullptr;
}

// ---- common_rtl_audio.cpp --------------------------------------------------------------------
// The output as after power-on: fast-forward off, no recovery ramp, last output silent, and the
// restart of rtl_audio_output_restart_locked. The caller holds the APU lock.
void rtl_audio_output_reset_locked(void);
// The touch scale is read again at its next use; the wall-clock credit starts over as if the
// ring had never been looked at.
void rtl_audio_pacing_forget_cached_settings(void);
