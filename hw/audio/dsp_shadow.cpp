// Float shadow mix. Catmull-Rom through the voice's decoded samples instead of the console's
// Gaussian kernel: a flatter top end, bought with one cubic per voice per frame.
#include "hw/audio/dsp_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/audio/dsp.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

static uint32_t s_shadow_generation = 0;
static bool s_shadow_wanted = false;

static bool shadow_wanted(void) {
    if (platform_env_stale(&s_shadow_generation)) {
        const char* v = platform_env_get("PELLORY_AUDIO_SHADOW");
        s_shadow_wanted = v && strcmp(v, "0") != 0;
    }
    return s_shadow_wanted;
}

DspShadow* dsp_shadow_create(void) {
    if (!shadow_wanted()) return nullptr;
    DspShadow* sh = static_cast<DspShadow*>(calloc(1, sizeof(DspShadow)));
    if (!sh) return nullptr;
    shadow_verifier_init(&sh->verifier);
    sh->armed = 1;
    platform_diag(nullptr,
                  "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
                  "divergence)\n");
    return sh;
}

void dsp_shadow_free(DspShadow* sh) {
    free(sh);
}

// Catmull-Rom from B to C with the point after C taken equal to C. The Gaussian path returns
// samples at the decoded 15-bit scale (its weights sum to 2,048, then it halves), and the noise
// value enters both mixes unscaled, so the spline is used at that scale as it is: halving it
// once more would leave sampled voices at half level against noise voices, which no single
// calibrated gain can correct.
static inline float cubic_sample(const DspVoice* v) {
    const int i = v->pitch_counter >> 12;
    const float t = static_cast<float>((v->pitch_counter >> 4) & 255) / 256.0f;
    const float a = v->decoded[i + 1];
    const float b = v->decoded[i + 2];
    const float c = v->decoded[i + 3];
    return 0.5f * (2.0f * b + (c - a) * t + (2.0f * a - 5.0f * b + 3.0f * c) * t * t +
                   (-a + 3.0f * b - 2.0f * c) * t * t * t);
}

static inline int32_t to_sample(float x) {
    if (!(x > -32768.0f)) return -32768;
    if (x > 32767.0f) return 32767;
    return static_cast<int32_t>(x);
}

void dsp_shadow_process(DspShadow* sh, const Dsp* d, int32_t hw_left, int32_t hw_right, int32_t* out_left,
                        int32_t* out_right) {
    *out_left = hw_left;
    *out_right = hw_right;
    if (!sh || !sh->armed) return;

    // Each voice as this frame's hardware pass left it: pitch counter already advanced,
    // envelope already stepped. No clamping and no pitch modulation of its own.
    float left = 0.0f;
    float right = 0.0f;
    for (int vi = 0; vi < 8; vi++) {
        const DspVoice* v = &d->voices[vi];
        const float s = v->use_noise ? static_cast<float>(d->noise) : cubic_sample(v);
        const float e = static_cast<float>(v->envelope) / 2048.0f * s;
        left += static_cast<float>(v->volume_left) / 64.0f * e;
        right += static_cast<float>(v->volume_right) / 64.0f * e;
    }
    ShadowVerifier* ver = &sh->verifier;
    left *= static_cast<float>(d->master_left) / 128.0f * ver->gain;
    right *= static_cast<float>(d->master_right) / 128.0f * ver->gain;

    shadow_verifier_judge(ver, static_cast<float>(hw_left) / 32768.0f,
                          static_cast<float>(hw_right) / 32768.0f, left / 32768.0f, right / 32768.0f);
    if (ver->message[0]) {
        platform_diag(nullptr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", ver->message);
        ver->message[0] = '\0';
    }
    if (ver->substituting) {
        *out_left = to_sample(left);
        *out_right = to_sample(right);
    }
}

void dsp_shadow_verify_brr(void) {}

void dsp_shadow_verify_echo(void) {}
