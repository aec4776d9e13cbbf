// Guards the shadow mixer against replacing the hardware mix when it should not (silence,
// diverging envelopes, wrong levels), against failing to accept a faithful mix that lags or
// differs in level, and against a wrongly scaled cubic mix or a switch that ignores the
// environment.
#include "hw/audio/dsp_shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/audio/audio_shadow.h"
#include "hw/audio/dsp.h"
#include "platform/platform_env.h"

namespace {

constexpr uint32_t kWindow = SHADOW_BLOCK_FRAMES * SHADOW_WINDOW_BLOCKS;

struct Frame {
    float l, r;
};

// Deterministic 32-bit generator (xorshift) so every run sees the same stream.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }
};

// Voice 0 of a fresh S-DSP playing a looping BRR block (noise, or a 16-sample sine at half
// speed), keyed at irregular intervals with random volumes and a decaying ADSR, echo off, so the
// loudness envelope has no period the lag search could lock onto by chance.
struct DspRig {
    uint8_t ram[65536];
    Dsp* d = nullptr;
    Rng rng{0x2545F491u};
    uint32_t until_key = 0;

    explicit DspRig(bool sine = false) {
        memset(ram, 0, sizeof(ram));
        d = dsp_init(ram);
        dsp_reset(d);
        Rng brr{0x9E3779B9u};
        static const int8_t wave[16] = {0, 3, 5, 6, 7, 6, 5, 3, 0, -3, -5, -6, -7, -6, -5, -3};
        ram[0x1000] = 0xA3;  // shift 10, filter 0, end + loop
        for (int i = 1; i < 9; i++)
            ram[0x1000 + i] =
                sine ? (uint8_t)((wave[2 * i - 2] & 15) << 4 | (wave[2 * i - 1] & 15)) : (uint8_t)brr.next();
        ram[0x0200] = 0x00;  // directory entry 0: start and loop $1000
        ram[0x0201] = 0x10;
        ram[0x0202] = 0x00;
        ram[0x0203] = 0x10;
        dsp_write(d, 0x6C, 0x20);  // FLG: running, unmuted, echo writes off
        dsp_write(d, 0x5D, 0x02);  // DIR $0200
        dsp_write(d, 0x0C, 127);   // MVOLL
        dsp_write(d, 0x1C, 127);   // MVOLR
        dsp_write(d, 0x02, 0x00);  // pitch $1000 (noise) or $0800 (sine)
        dsp_write(d, 0x03, sine ? 0x08 : 0x10);
        dsp_write(d, 0x05, 0xBF);  // ADSR: fastest attack, decay rate 3
        dsp_write(d, 0x06, 0x54);  // sustain level 2, sustain rate $14
    }
    ~DspRig() { dsp_free(d); }
    DspRig(const DspRig&) = delete;
    DspRig& operator=(const DspRig&) = delete;

    void step() {
        if (until_key == 0) {
            dsp_write(d, 0x00, (uint8_t)rng.range(20, 127));
            dsp_write(d, 0x01, (uint8_t)rng.range(20, 127));
            dsp_write(d, 0x4C, 0x01);
            until_key = rng.range(1500, 6000);
        }
        until_key--;
        dsp_cycle(d);
    }
    // Produces `n` frames, scaled to -1..1.
    std::vector<Frame> run(uint32_t n) {
        std::vector<Frame> out;
        out.reserve(n);
        int16_t buf[2 * 512];
        while (out.size() < n) {
            uint32_t k = n - (uint32_t)out.size() < 512 ? n - (uint32_t)out.size() : 512;
            for (uint32_t i = 0; i < k; i++) step();
            int32_t got = dsp_getSamples(d, buf, (int32_t)k);
            for (int32_t i = 0; i < got; i++)
                out.push_back({buf[2 * i] / 32768.0f, buf[2 * i + 1] / 32768.0f});
        }
        return out;
    }
};

// Feeds whole windows the way the mixer does: the shadow pair is multiplied by the verifier's
// current gain before it is judged.
template <typename Hw, typename Shadow>
void feed_windows(ShadowVerifier* v, uint32_t windows, Hw hw, Shadow shadow) {
    for (uint32_t t = 0; t < windows * kWindow; t++) {
        Frame h = hw(t);
        Frame s = shadow(t);
        shadow_verifier_judge(v, h.l, h.r, s.l * v->gain, s.r * v->gain);
    }
}

std::unique_ptr<ShadowVerifier> new_verifier() {
    auto v = std::make_unique<ShadowVerifier>();
    shadow_verifier_init(v.get());
    return v;
}

}  // namespace

// The S-DSP's own output, heard 48 blocks late by the hardware side and 20 % louder on the
// shadow side: three windows record the ratio, the gain settles near 1 / 1.2, and the next
// window starts the substitution, which then holds.
TEST(ShadowVerifier, AcceptsTheDspsOwnOutputWithALagAndALevelChange) {
    const uint32_t lag = 48 * SHADOW_BLOCK_FRAMES;
    DspRig rig;
    std::vector<Frame> out = rig.run(8 * kWindow + lag);
    auto v = new_verifier();
    uint32_t base = 0;
    auto hw = [&](uint32_t t) { return out[base + t]; };
    auto louder = [&](uint32_t t) {
        Frame f = out[base + t + lag];
        return Frame{f.l * 1.2f, f.r * 1.2f};
    };

    for (uint32_t w = 1; w <= 3; w++) {
        feed_windows(v.get(), 1, hw, louder);
        base += kWindow;
        EXPECT_EQ(v->calib_count, w);
        EXPECT_FALSE(v->substituting) << "window " << w;
    }
    EXPECT_TRUE(v->calibrated);
    EXPECT_NEAR(v->gain, 1.0 / 1.2, 0.02);

    feed_windows(v.get(), 1, hw, louder);
    base += kWindow;
    EXPECT_TRUE(v->substituting);
    feed_windows(v.get(), 4, hw, louder);
    EXPECT_TRUE(v->substituting);
    EXPECT_EQ(v->strikes, 0u);
    EXPECT_STREQ(v->message, "");
}

// Once substituting on a faithful stream, a corrupted shadow costs one strike per window and
// the third strike degrades: one message, hardware mix again, two good windows needed next.
TEST(ShadowVerifier, DegradesOnACorruptedStream) {
    DspRig rig;
    std::vector<Frame> out = rig.run(6 * kWindow);
    auto good = new_verifier();
    uint32_t base = 0;
    auto hw = [&](uint32_t t) { return out[base + t]; };
    feed_windows(good.get(), 1, hw, hw);
    ASSERT_TRUE(good->substituting);

    Rng noise{12345};
    // Which test fails: the level ratio (outside 0.55-1.6) or the envelope correlation (< 0.5).
    enum Cause { LEVEL, SHAPE };
    struct Corruption {
        const char* name;
        Cause cause;
        Frame (*make)(const std::vector<Frame>& out, uint32_t at, Rng* noise);
    } cases[] = {
        {"full-scale garbage", LEVEL,
         [](const std::vector<Frame>&, uint32_t, Rng* n) {
             return Frame{(float)(int16_t)n->next() / 32768.0f, (float)(int16_t)n->next() / 32768.0f};
         }},
        {"voice missing", LEVEL,
         [](const std::vector<Frame>&, uint32_t, Rng*) {
             return Frame{0.0f, 0.0f};
         }},
        {"the passage played backwards: same level, other envelope", SHAPE,
         [](const std::vector<Frame>& o, uint32_t at, Rng*) { return o[o.size() - 1 - at]; }},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = new_verifier();
        *v = *good;
        base = kWindow;
        auto corrupt = [&](uint32_t t) { return c.make(out, base + t, &noise); };
        for (uint32_t strike = 1; strike <= 2; strike++) {
            feed_windows(v.get(), 1, hw, corrupt);
            base += kWindow;
            EXPECT_TRUE(v->substituting);
            EXPECT_EQ(v->strikes, strike);
        }
        feed_windows(v.get(), 1, hw, corrupt);
        base += kWindow;
        EXPECT_FALSE(v->substituting);
        EXPECT_EQ(v->needed_good, 2u);
        EXPECT_EQ(v->strikes, 0u);
        double corr = 0, ratio = 0;
        ASSERT_EQ(
            sscanf(v->message,
                   "shadow/canon correlation %lf, level ratio %lf (driver variant or unsupported feature)",
                   &corr, &ratio),
            2)
            << v->message;
        EXPECT_NE(strstr(v->message, "(driver variant or unsupported feature)"), nullptr) << v->message;
        if (c.cause == LEVEL) {
            EXPECT_TRUE(ratio < 0.55 || ratio > 1.6) << v->message;
        } else {
            EXPECT_TRUE(ratio >= 0.55 && ratio <= 1.6 && corr < 0.5) << v->message;
        }
    }
}

// Flat hardware envelopes (constant |x|) count as correlation 1.0, so only the level decides.
// The first window holds the envelope followers' rise from 0 and a flat rest, which has nothing
// to correlate: it gives no verdict.
TEST(ShadowVerifier, SilenceNeverGetsAVerdictAndFlatEnvelopesAreJudgedByLevel) {
    struct Case {
        const char* name;
        float hw, shadow;
        uint32_t windows;
        bool substituting, calibrated;
        float gain;
    } cases[] = {
        {"silent game", 0.0015f, 0.0015f, 6, false, false, 1.0f},
        {"first window only", 0.3f, 0.3f, 1, false, false, 1.0f},
        {"same level", 0.3f, 0.3f, 2, true, false, 1.0f},
        {"20 % high: three records, then one good window", 0.3f, 0.36f, 5, true, true, 1.0f / 1.2f},
        {"20 % high after three records: calibrated, not yet substituting", 0.3f, 0.36f, 4, false, true,
         1.0f / 1.2f},
        {"5 % of the level: bad before any calibration", 0.3f, 0.015f, 5, false, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = new_verifier();
        feed_windows(
            v.get(), c.windows,
            [&](uint32_t) {
                return Frame{c.hw, -c.hw};
            },
            [&](uint32_t) {
                return Frame{c.shadow, c.shadow};
            });
        EXPECT_EQ(v->substituting, c.substituting);
        EXPECT_EQ(v->calibrated, c.calibrated);
        EXPECT_NEAR(v->gain, c.gain, 0.01);
        EXPECT_EQ(v->history_count, 0u);
    }
}

// Each degrade doubles the good windows needed before the next substitution, up to 16; a good
// window while substituting forgives one strike.
TEST(ShadowVerifier, NeededGoodWindowsDoubleUpToSixteen) {
    auto v = new_verifier();
    auto level = [](float x) { return [x](uint32_t) { return Frame{x, x}; }; };
    auto good = [&](uint32_t n) { feed_windows(v.get(), n, level(0.3f), level(0.3f)); };
    auto bad = [&](uint32_t n) { feed_windows(v.get(), n, level(0.3f), level(0.0f)); };

    good(2);  // the first window is the followers' rise
    ASSERT_TRUE(v->substituting);
    bad(1);
    good(1);
    bad(2);
    EXPECT_TRUE(v->substituting) << "a good window in between forgives a strike";
    EXPECT_EQ(v->strikes, 2u);
    bad(1);
    EXPECT_FALSE(v->substituting);
    EXPECT_EQ(v->needed_good, 2u);

    for (uint32_t needed : {2u, 4u, 8u, 16u, 16u}) {
        SCOPED_TRACE(needed);
        v->message[0] = '\0';
        good(needed - 1);
        EXPECT_FALSE(v->substituting);
        good(1);
        EXPECT_TRUE(v->substituting);
        bad(3);
        EXPECT_FALSE(v->substituting);
        EXPECT_NE(v->message[0], '\0');
        EXPECT_EQ(v->needed_good, needed * 2 > 16 ? 16u : needed * 2);
    }
}

namespace {

// A DspShadow as dsp_shadow_create makes it, without the environment switch.
DspShadow* armed_shadow() {
    DspShadow* sh = (DspShadow*)calloc(1, sizeof(DspShadow));
    shadow_verifier_init(&sh->verifier);
    sh->armed = 1;
    return sh;
}

}  // namespace

// Forced to substitute, the shadow's output shows its scale: the cubic through B and C at the
// decoded samples' own scale (the Gaussian path's), then envelope / 2048, volume / 64 and
// master / 128, with the noise value entering at the same scale.
TEST(DspShadowMixer, CubicMixHasTheHardwareScale) {
    struct Case {
        const char* name;
        int16_t a, b, c;
        uint16_t pitch_counter;  // sample index 0, fraction in bits 4-11
        bool noise;
        int32_t left, right;
    } cases[] = {
        // 1,000 * 2,047 / 2,048 = 999.51; left * 64 / 64 * 96 / 128, right * -32 / 64 * -128 / 128.
        {"constant input", 1000, 1000, 1000, 0x0800, false, 749, 499},
        {"fraction 0 lands on B", -4000, 2000, 9000, 0x0000, false, 1499, 999},
        // t = 0.5 from B = 0 to C = 8,000 with A = 0: 0.5 * (4,000 + 6,000 - 2,000) = 4,000.
        {"halfway on a ramp", 0, 0, 8000, 0x0800, false, 2998, 1999},
        {"noise replaces the sample", 0, 0, 0, 0, true, -12282, -8188},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint8_t* ram = (uint8_t*)calloc(65536, 1);
        Dsp* d = dsp_init(ram);
        dsp_reset(d);
        d->master_left = 96;
        d->master_right = -128;
        d->noise = -16384;
        DspVoice* v = &d->voices[3];
        v->decoded[1] = k.a;
        v->decoded[2] = k.b;
        v->decoded[3] = k.c;
        v->pitch_counter = k.pitch_counter;
        v->use_noise = k.noise;
        v->envelope = 2047;
        v->volume_left = 64;
        v->volume_right = -32;
        DspShadow* sh = armed_shadow();
        sh->verifier.substituting = true;
        int32_t l = 0, r = 0;
        dsp_shadow_process(sh, d, 11, 22, &l, &r);
        EXPECT_EQ(l, k.left);
        EXPECT_EQ(r, k.right);

        // Not substituting, or not armed: the hardware pair passes through untouched.
        sh->verifier.substituting = false;
        dsp_shadow_process(sh, d, 11, 22, &l, &r);
        EXPECT_EQ(l, 11);
        EXPECT_EQ(r, 22);
        sh->armed = 0;
        sh->verifier.substituting = true;
        dsp_shadow_process(sh, d, 11, 22, &l, &r);
        EXPECT_EQ(l, 11);
        dsp_shadow_process(nullptr, d, 33, 44, &l, &r);
        EXPECT_EQ(r, 44);
        dsp_shadow_free(sh);
        dsp_free(d);
        free(ram);
    }
}

// Two S-DSPs fed the same register writes, one with the shadow attached: identical until the
// shadow is allowed to substitute, then close in level and shape but not identical, and
// identical again from the frame where a level fault degrades the shadow, which prints one
// message.
TEST(DspShadowMixer, SubstitutesInsideTheDspAndFallsBackOnDivergence) {
    DspRig plain(true);
    DspRig shadowed(true);
    shadowed.d->shadow = armed_shadow();
    ShadowVerifier* v = &shadowed.d->shadow->verifier;

    uint32_t windows = 0;
    while (!v->substituting && windows < 8) {
        std::vector<Frame> a = plain.run(kWindow);
        std::vector<Frame> b = shadowed.run(kWindow);
        windows++;
        ASSERT_EQ(0, memcmp(a.data(), b.data(), (a.size() - 1) * sizeof(Frame))) << "window " << windows;
    }
    ASSERT_TRUE(v->substituting);
    EXPECT_LE(windows, 2u) << "a faithful mix of a smooth wave needs no level calibration";

    std::vector<Frame> a = plain.run(kWindow);
    std::vector<Frame> b = shadowed.run(kWindow);
    double aa = 0, bb = 0, ab = 0;
    uint32_t differing = 0;
    for (size_t i = 0; i < a.size(); i++) {
        aa += a[i].l * a[i].l;
        bb += b[i].l * b[i].l;
        ab += a[i].l * b[i].l;
        differing += a[i].l != b[i].l;
    }
    EXPECT_GT(differing, a.size() / 4);
    EXPECT_NEAR(std::sqrt(bb / aa), 1.0, 0.15) << "levels";
    EXPECT_GT(ab / std::sqrt(aa * bb), 0.9) << "waveforms";

    // A level fault: the shadow suddenly eight times too loud, beyond what calibration accepts.
    v->gain *= 8.0f;
    testing::internal::CaptureStderr();
    uint32_t frames = 0;
    for (; frames < 4 * kWindow && v->substituting; frames++) {
        plain.run(1);
        shadowed.run(1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v->substituting);
    EXPECT_EQ(frames, 3 * kWindow) << "the third bad window degrades";
    EXPECT_EQ(err.rfind("[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_STREQ(v->message, "");
    a = plain.run(1000);
    b = shadowed.run(1000);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(Frame)));
}

namespace {

[[noreturn]] void exit_with(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

// In a fresh process: the switch in force when the S-DSP is created decides.
std::string check_switch(const char* value, bool armed) {
    if (value)
        platform_env_set("PELLORY_AUDIO_SHADOW", value);
    else
        platform_env_set("PELLORY_AUDIO_SHADOW", nullptr);
    testing::internal::CaptureStderr();
    uint8_t* ram = (uint8_t*)calloc(65536, 1);
    Dsp* d = dsp_init(ram);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string banner =
        "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
        "divergence)\n";
    if ((d->shadow != nullptr) != armed) return armed ? "no shadow mixer" : "unexpected shadow mixer";
    if (armed &&
        (d->shadow->armed != 1 || d->shadow->verifier.gain != 1.0f || d->shadow->verifier.needed_good != 1))
        return "shadow mixer not initialised";
    if (err != (armed ? banner : std::string())) return "stderr was: " + err;
    // A changed setting counts from the next create on.
    platform_env_set("PELLORY_AUDIO_SHADOW", armed ? "0" : "1");
    DspShadow* again = dsp_shadow_create();
    if ((again != nullptr) == armed) return "the switch kept its first value";
    dsp_shadow_free(again);
    dsp_free(d);
    free(ram);
    return "";
}

}  // namespace

TEST(DspShadowMixer, ArmedByTheEnvironmentOnlyWhenSetAndNotZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool armed;
    } cases[] = {{nullptr, false}, {"0", false}, {"", true}, {"1", true}, {"00", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
        EXPECT_EXIT(exit_with(check_switch(c.value, c.armed)), ::testing::ExitedWithCode(0), "");
    }
}
