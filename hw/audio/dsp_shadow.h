// The optional float shadow mixer: mixes the eight voices a second time with 4-point cubic
// interpolation and, while its verifier agrees with the hardware mix, replaces the S-DSP's dry
// mix before the echo stage. Armed by PELLORY_AUDIO_SHADOW.
#pragma once

#include <cstdint>

#include "hw/audio/audio_shadow.h"

struct Dsp;

struct DspShadow {
    ShadowVerifier verifier;
    uint32_t armed;  // 1 from creation on
};

// ---- dsp_shadow.cpp -----------------------------------------------------------------------
// Null unless PELLORY_AUDIO_SHADOW is set to anything but "0" (read once), or when out of memory.
DspShadow* dsp_shadow_create(void);
void dsp_shadow_free(DspShadow* shadow);
// Called once per frame with the dry pair after master volume; the results start as that pair
// and become the shadow pair while the verifier lets it substitute.
void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int32_t hw_left, int32_t hw_right,
                        int32_t* out_left, int32_t* out_right);
// Reserved verification points for the BRR decoder and the echo path; they do nothing yet.
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);
