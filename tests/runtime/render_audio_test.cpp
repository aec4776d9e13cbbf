// Guards the host audio output against resampling from the wrong ring frames, losing the
// fractional position between calls, playing before the ring is primed, drift control that
// overshoots its clamp, clicks at underflow and after fast-forward, and a ring that is
// consumed by the wrong amount.
#include <gtest/gtest.h>

#include <vector>

#include "rtl_fixture.h"

namespace {

class RenderAudioTest : public RtlTest {
   protected:
    void SetUp() override {
        RtlTest::SetUp();
        // RtlReset leaves a fade-out of the previous hold samples pending; play it out on an
        // empty ring so that every test starts from silence.
        dsp()->out_read = dsp()->out_write;
        render(64);
        s_base = dsp()->out_read;
    }

    std::vector<int16_t> render(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames > 0 ? frames : 0) * 2 + 2, 0x5555);
        RtlRenderAudio(out.data(), frames, 2);
        return out;
    }

    // Ring frame n (counted from the read position when the test began): left 4n, right -4n.
    static int16_t ramp(uint32_t index, int side) {
        const int v = static_cast<int>(index - s_base) * 4;
        return static_cast<int16_t>(side ? -v : v);
    }
    static int16_t constant(uint32_t, int side) { return side ? -1000 : 1000; }
    static int16_t zero(uint32_t, int) { return 0; }

    // Pushes ramp frames until `frames` are unread.
    void top_up(uint32_t frames) { push_ring(frames - dsp_available(dsp()), ramp); }

    static inline uint32_t s_base = 0;
};

TEST_F(RenderAudioTest, PrimingWaitsFor2136FramesThenFadesIn) {
    push_ring(2135, constant);
    std::vector<int16_t> out = render(32);
    for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(dsp_available(dsp()), 2135u) << "priming consumes nothing";

    push_ring(1, constant);
    out = render(128);
    for (int i = 0; i < 128; i++) {
        const int gain = i < 64 ? i : 64;
        ASSERT_EQ(out[i * 2], 1000 * gain / 64) << i;
        ASSERT_EQ(out[i * 2 + 1], -1000 * gain / 64) << i;
    }
    EXPECT_EQ(dsp_available(dsp()), 2136u - 128u);
    EXPECT_EQ(g_audio_last_output_l, 1000);
    EXPECT_EQ(g_audio_last_output_r, -1000);
}

TEST_F(RenderAudioTest, ResamplesByLinearInterpolationAndCarriesThePhase) {
    top_up(2136);
    render(64);  // ends priming (fade-in) at occupancy 2136: no drift correction
    ASSERT_EQ(dsp()->out_read - s_base, 64u);

    // Half the source rate: every second ring frame.
    RtlSetAudioOutputRate(16020);
    top_up(2136);
    std::vector<int16_t> out = render(100);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(out[i * 2], 4 * (64 + 2 * i)) << i;
        ASSERT_EQ(out[i * 2 + 1], -4 * (64 + 2 * i)) << i;
    }
    ASSERT_EQ(dsp()->out_read - s_base, 264u);

    // Twice the source rate: midpoints between ring frames, the half frame carried over.
    RtlSetAudioOutputRate(64080);
    top_up(2136);
    out = render(101);
    for (int i = 0; i < 101; i++) {
        ASSERT_EQ(out[i * 2], 4 * 264 + 2 * i) << i;
        ASSERT_EQ(out[i * 2 + 1], -(4 * 264 + 2 * i)) << i;
    }
    EXPECT_EQ(dsp()->out_read - s_base, 264u + 50u);
    top_up(2136);
    out = render(2);
    EXPECT_EQ(out[0], 4 * 314 + 2) << "resumes half a frame past the last consumed one";
    EXPECT_EQ(out[2], 4 * 315);
}

TEST_F(RenderAudioTest, DriftCorrectionIsClampedToHalfAPercent) {
    push_ring(3000, zero);
    render(512);  // occupancy average 3,000: the ratio would be 1.02
    EXPECT_EQ(dsp_available(dsp()), 3000u - 514u) << "512 x 1.005 = 514.56 source frames";
}

TEST_F(RenderAudioTest, UnderflowFadesOutTheLastFrameAndPrimesAgain) {
    top_up(2136);
    render(64);
    top_up(2136);  // occupancy on target: one source frame per output frame
    const uint32_t avail = dsp_available(dsp());
    std::vector<int16_t> out = render(3000);
    const int rendered = static_cast<int>(avail) - 1;  // the last one has no successor to interpolate with
    const int hold = 4 * (64 + rendered - 1);
    EXPECT_EQ(out[(rendered - 1) * 2], hold);
    for (int k = 1; k <= 70; k++) {
        const int step = k < 64 ? 64 - k : 0;
        ASSERT_EQ(out[(rendered - 1 + k) * 2], hold * step / 64) << k;
        ASSERT_EQ(out[(rendered - 1 + k) * 2 + 1], -hold * step / 64) << k;
    }
    EXPECT_EQ(out[2999 * 2], 0);
    EXPECT_EQ(dsp_available(dsp()), 1u);

    push_ring(500, constant);
    out = render(16);
    for (int i = 0; i < 32; i++) EXPECT_EQ(out[i], 0) << "priming again until 2,136 frames are queued";
    EXPECT_EQ(dsp_available(dsp()), 501u);
}

TEST_F(RenderAudioTest, LeavingFastForwardTrimsTheRingAndRampsFromTheLastOutput) {
    push_ring(5000, zero);
    RtlAudioSetFastForward(1);
    g_audio_last_output_l = 800;
    g_audio_last_output_r = -800;
    RtlAudioSetFastForward(0);
    EXPECT_EQ(dsp_available(dsp()), 2136u);
    EXPECT_EQ(g_audio_recovery_frames, 30);
    EXPECT_EQ(g_audio_recovery_remaining, 128);

    std::vector<int16_t> out = render(130);
    EXPECT_EQ(out[0], 800 * 127 / 128);
    EXPECT_EQ(out[1], -800 * 127 / 128);
    EXPECT_EQ(out[64 * 2], 800 * 63 / 128);
    EXPECT_EQ(out[127 * 2], 0);
    EXPECT_EQ(out[129 * 2], 0);
    EXPECT_EQ(g_audio_recovery_remaining, 0);

    RtlAudioSetFastForward(0);  // a pending recovery trims again; nothing to drop counts down
    EXPECT_EQ(g_audio_recovery_frames, 29);
    push_ring(300, zero);
    RtlAudioSetFastForward(0);
    EXPECT_EQ(dsp_available(dsp()), 2136u);
    EXPECT_EQ(g_audio_recovery_frames, 30) << "dropped frames restart the recovery";
    EXPECT_EQ(g_audio_recovery_remaining, 128);

    g_audio_recovery_frames = 0;
    push_ring(100, zero);
    RtlAudioSetFastForward(0);
    EXPECT_EQ(dsp_available(dsp()), 2236u) << "no fast-forward and no recovery pending: untouched";
}

TEST_F(RenderAudioTest, OutputRateBoundsAndEmptyCalls) {
    RtlSetAudioOutputRate(48000);
    for (uint32_t bad : {0u, 7999u, 192001u}) {
        RtlSetAudioOutputRate(bad);
        EXPECT_DOUBLE_EQ(RtlAudioOutputRate(), 48000.0) << bad;
    }
    RtlSetAudioOutputRate(8000);
    EXPECT_DOUBLE_EQ(RtlAudioOutputRate(), 8000.0);
    RtlSetAudioOutputRate(192000);
    EXPECT_DOUBLE_EQ(RtlAudioOutputRate(), 192000.0);

    push_ring(3000, constant);
    std::vector<int16_t> out = render(0);
    EXPECT_EQ(out[0], 0x5555) << "nothing written";
    render(-5);
    EXPECT_EQ(dsp_available(dsp()), 3000u);
    EXPECT_EQ(rtl_audio_unread_frames(), 3000u);
}

}  // namespace
