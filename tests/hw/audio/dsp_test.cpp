// Guards against S-DSP output that departs from the chip: wrong BRR samples, envelope timing,
// key-on and key-off handling, echo buffer addressing, output-ring overflow and cursor rules,
// and snapshot blocks whose hostile values would index outside the state.
#include "hw/audio/dsp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/audio/audio_trace.h"

namespace {

struct DspFixture : ::testing::Test {
    uint8_t ram[65536];
    Dsp* d = nullptr;
    void SetUp() override {
        memset(ram, 0, sizeof(ram));
        d = dsp_init(ram);
        ASSERT_NE(d, nullptr);
        dsp_reset(d);
    }
    void TearDown() override { dsp_free(d); }
    void frames(int n) {
        for (int i = 0; i < n; i++) dsp_cycle(d);
    }
    // Runs until the pending key-on of `voice` is taken; returns the frames run (taking frame included).
    int until_keyed(int voice) {
        int n = 0;
        while (d->voices[voice].key_on) {
            dsp_cycle(d);
            n++;
        }
        return n;
    }
    // Voice 0 playing the noise generator at a fixed level of 2032 into both dry and echo paths.
    void key_noise_voice() {
        dsp_write(d, 0x6C, 0x00);  // FLG: running, unmuted, echo writes on, noise frozen
        dsp_write(d, 0x3D, 0x01);  // NON
        dsp_write(d, 0x05, 0x00);  // ADSR1: GAIN drives the envelope
        dsp_write(d, 0x07, 0x7F);  // GAIN: direct 127 * 16
        dsp_write(d, 0x00, 127);
        dsp_write(d, 0x01, 127);
        dsp_write(d, 0x4D, 0x01);  // EON
        dsp_write(d, 0x4C, 0x01);  // KON
    }
};

// Decodes one block for voice 0 at $1000 with the given filter history.
struct BrrCase {
    const char* name;
    uint8_t header;
    uint8_t first_byte;
    int16_t prev1, prev2;
    int16_t sample0, sample1;
};

TEST_F(DspFixture, BrrBlocksDecodeWithEveryFilterAndRange) {
    const BrrCase cases[] = {
        {"shift 12, filter 0", 0xC0, 0x78, 0, 0, 14336, -16384},
        {"shift 0 halves to zero", 0x00, 0x1F, 0, 0, 0, -1},
        {"shift 13: sign only", 0xD0, 0x5D, 0, 0, 0, -2048},
        {"shift 15: sign only", 0xF0, 0x78, 0, 0, 0, -2048},
        {"filter 1", 0x04, 0x00, 1600, 0, 1500, 1406},
        {"filter 2", 0x08, 0x00, 1600, 800, 2300, 2884},
        {"filter 3", 0x0C, 0x00, 1600, 800, 2225, 2698},
        // 60,926 clamps to 32,767, whose low 16 bits of 2x read back as -1.
        {"filter 2 positive overflow", 0xC8, 0x70, 16383, -16384, -1, -15362},
        // -62,976 clamps to -32,768, which keeps 15 bits as 0.
        {"filter 2 negative overflow", 0xC8, 0x80, -16384, 16383, 0, 15360},
    };
    for (const BrrCase& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_reset(d);
        memset(ram + 0x1000, 0, 9);
        ram[0x1000] = c.header;
        ram[0x1001] = c.first_byte;
        DspVoice* v = &d->voices[0];
        v->brr_address = 0x1000;
        v->pitch = 0x1000;
        v->pitch_counter = 0xF000;  // the next step crosses the block boundary
        v->brr_prev1 = c.prev1;
        v->brr_prev2 = c.prev2;
        v->decoded[16] = 11;
        v->decoded[17] = 22;
        v->decoded[18] = 33;
        dsp_cycle(d);
        EXPECT_EQ(v->decoded[3], c.sample0);
        EXPECT_EQ(v->decoded[4], c.sample1);
        EXPECT_EQ(v->decoded[0], 11);  // the last three samples carried over
        EXPECT_EQ(v->decoded[2], 33);
        EXPECT_EQ(v->brr_address, 0x1009);
        EXPECT_EQ(v->brr_flags, c.header & 3);
    }
}

TEST_F(DspFixture, BrrEndAndLoopFlags) {
    dsp_write(d, 0x6C, 0x20);  // out of soft reset, so only the block end changes the envelope
    dsp_write(d, 0x5D, 0x02);  // DIR $0200
    dsp_write(d, 0x14, 0x01);  // voice 1 SRCN 1: entry at $0204
    ram[0x0204] = 0x00;
    ram[0x0205] = 0x30;  // start $3000
    ram[0x0206] = 0x00;
    ram[0x0207] = 0x31;  // loop $3100
    dsp_write(d, 0x7C, 0x5A);
    EXPECT_EQ(dsp_read(d, 0x7C), 0);  // any ENDX write clears it

    struct Case {
        uint8_t flags;
        bool silenced;
    };
    for (Case c : {Case{1, true}, Case{3, false}, Case{2, false}}) {
        SCOPED_TRACE(c.flags);
        DspVoice* v = &d->voices[1];
        v->brr_flags = c.flags;
        v->brr_address = 0x4000;
        v->envelope = 1500;
        v->env_state = 2;
        v->pitch = 0x1000;
        v->pitch_counter = 0xF000;
        dsp_write(d, 0x7C, 0);
        dsp_cycle(d);
        bool ended = c.flags & 1;
        EXPECT_EQ(dsp_read(d, 0x7C), ended ? 0x02 : 0x00);
        EXPECT_EQ(v->brr_address, ended ? 0x3109 : 0x4009);
        EXPECT_EQ(v->env_state, c.silenced ? 4 : 2);
        if (c.silenced) {
            EXPECT_EQ(v->envelope, 0);
        }
    }
}

TEST_F(DspFixture, GaussianInterpolationOfConstantInputKeepsItsLevel) {
    // The four kernel weights sum to 2047-2049 (a gain of two before the final halving), so a
    // constant comes out within a few steps of itself.
    for (int level : {-16000, -1000, 0, 1000, 16000}) {
        for (int i = 0; i < 19; i++) d->voices[2].decoded[i] = (int16_t)level;
        for (int f = 0; f < 256; f++) {
            int s = dsp_getSample(d, 2, 7, f);
            ASSERT_NEAR(s, level, 10) << level << " f=" << f;
        }
    }
    // At full scale the first three taps (weights 370 + 1305 + 374 at fraction 0) overflow
    // 16 bits and wrap before the fourth is added, as on the chip.
    for (int i = 0; i < 19; i++) d->voices[2].decoded[i] = 16383;
    EXPECT_EQ(dsp_getSample(d, 2, 0, 0), -16378);
    // Fraction 0 lands on the second of the four samples, weighted 1305; the oldest gets 370.
    memset(d->voices[2].decoded, 0, sizeof(d->voices[2].decoded));
    d->voices[2].decoded[1] = 10000;
    EXPECT_EQ(dsp_getSample(d, 2, 0, 0), 6372);
    d->voices[2].decoded[1] = 0;
    d->voices[2].decoded[0] = 10000;
    EXPECT_EQ(dsp_getSample(d, 2, 0, 0), 1806);
}

TEST_F(DspFixture, AttackTimesFollowTheRateTable) {
    struct Case {
        uint8_t attack;
        int frames;  // key-on frame included, until the attack ends
    };
    // Attack steps of 32 need 63 steps to pass 2,016; attack 15 steps by 1,024 every frame.
    const Case cases[] = {{0, 63 * 2048}, {5, 63 * 192}, {10, 63 * 20}, {14, 63 * 3}, {15, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        dsp_reset(d);
        d->voices[0].env_state = 4;  // released: the rate counter stays idle until the key-on
        dsp_write(d, 0x6C, 0x20);
        dsp_write(d, 0x05, 0x80 | c.attack);
        dsp_write(d, 0x06, 0xE0);
        dsp_write(d, 0x4C, 0x01);
        int n = until_keyed(0);
        ASSERT_EQ(n, 2);  // reset leaves even_sample clear: the second frame takes the key-on
        n = 1;
        while (d->voices[0].env_state == 0 && n < 200000) {
            dsp_cycle(d);
            n++;
        }
        EXPECT_EQ(n, c.frames);
        EXPECT_GE(d->voices[0].envelope, 2016);
    }
}

TEST_F(DspFixture, GainAndReleaseTiming) {
    struct Case {
        const char* name;
        uint8_t start_gain;  // direct level set before the mode
        uint8_t gain;
        uint16_t until;
        int frames;
    };
    const Case cases[] = {
        {"linear increase", 0x00, 0xDF, 2047, 64},
        {"bent increase: 48 steps of 32, then 64 of 8", 0x00, 0xFF, 2047, 112},
        {"linear decrease", 0x7F, 0x9F, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_reset(d);
        dsp_write(d, 0x6C, 0x20);
        dsp_write(d, 0x05, 0x00);
        dsp_write(d, 0x07, c.start_gain);
        dsp_write(d, 0x4C, 0x01);
        until_keyed(0);
        EXPECT_EQ(d->voices[0].envelope, c.start_gain * 16);
        dsp_write(d, 0x07, c.gain);
        int n = 0;
        while (d->voices[0].envelope != c.until && n < 10000) {
            dsp_cycle(d);
            n++;
        }
        EXPECT_EQ(n, c.frames);
    }
    // Release: 8 per frame down to silence, and ENVX follows.
    dsp_write(d, 0x07, 0x7F);
    frames(2);
    dsp_write(d, 0x5C, 0x01);
    frames(1);  // lands on the even frame
    if (d->voices[0].env_state != 4) frames(1);
    ASSERT_EQ(d->voices[0].env_state, 4);
    EXPECT_EQ(d->voices[0].envelope, 2032 - 8);
    frames(252);
    EXPECT_EQ(d->voices[0].envelope, 8);
    EXPECT_EQ(dsp_read(d, 0x08), 0);
    frames(2);
    EXPECT_EQ(d->voices[0].envelope, 0);
}

TEST_F(DspFixture, KeyOnWaitsForKeyOffToClear) {
    dsp_write(d, 0x6C, 0x20);
    dsp_write(d, 0x05, 0x00);
    dsp_write(d, 0x07, 0x7F);
    dsp_write(d, 0x5C, 0x01);  // KOF held
    dsp_write(d, 0x4C, 0x01);
    frames(10);
    EXPECT_TRUE(d->voices[0].key_on);
    EXPECT_EQ(d->voices[0].env_state, 4);
    EXPECT_EQ(d->voices[0].envelope, 2032 - 9 * 8);  // level set in frame 1, released from frame 2
    dsp_write(d, 0x5C, 0x00);
    int n = until_keyed(0);
    EXPECT_LE(n, 2);
    EXPECT_EQ(d->voices[0].envelope, 2032);

    // A KON rewrite with the bit clear cancels a key-on not yet taken.
    dsp_write(d, 0x5C, 0x01);
    frames(2);
    dsp_write(d, 0x4C, 0x01);
    dsp_write(d, 0x4C, 0x00);
    dsp_write(d, 0x5C, 0x00);
    frames(4);
    EXPECT_EQ(d->voices[0].env_state, 4);
}

TEST_F(DspFixture, SoftResetSilencesUntilFlagCleared) {
    // After reset: FLG reads 0 and ENDX 255, yet the chip is silent and muted.
    EXPECT_EQ(dsp_read(d, 0x6C), 0);
    EXPECT_EQ(dsp_read(d, 0x7C), 0xFF);
    dsp_write(d, 0x05, 0x00);
    dsp_write(d, 0x07, 0x7F);
    dsp_write(d, 0x4C, 0x01);
    frames(4);
    EXPECT_EQ(d->voices[0].envelope, 0);
    dsp_write(d, 0x6C, 0x80);
    frames(4);
    EXPECT_EQ(d->voices[0].envelope, 0);
    dsp_write(d, 0x6C, 0x00);
    frames(4);
    EXPECT_EQ(d->voices[0].env_state, 4);  // left in release until keyed on again
    dsp_write(d, 0x4C, 0x01);
    until_keyed(0);
    EXPECT_EQ(d->voices[0].envelope, 2032);
}

TEST_F(DspFixture, EchoBufferWrapsAtSixteenBitsAndDelayChangesAtPassEnd) {
    memset(ram + 0x0700, 0x77, 16);  // just past the 2,048-byte buffer once it wraps
    dsp_write(d, 0x6D, 0xFF);        // ESA $FF00
    dsp_write(d, 0x7D, 0x01);        // EDL 1: 512 frames
    key_noise_voice();
    frames(70);
    // out = -16384 * 2032 >> 11 = -16256; echo input = 127 * out >> 6 = -32258 ($81FE).
    EXPECT_EQ(ram[0x0000], 0xFE);
    EXPECT_EQ(ram[0x0001], 0x81);
    EXPECT_EQ(ram[0x0003], 0x81);
    frames(530);
    EXPECT_EQ(ram[0xFF00], 0xFE);  // second pass
    EXPECT_EQ(ram[0x06FC], 0xFE);  // the last frame of the buffer
    EXPECT_EQ(ram[0x0700], 0x77);
    // Frame 1 ends the reset pass of one frame; frames 2-513 are the first 512-frame pass.
    EXPECT_EQ(d->echo_index, 87);

    dsp_write(d, 0x7D, 0x00);  // EDL 0: one frame, from the end of this pass
    frames(100);
    EXPECT_EQ(d->echo_index, 187);
    frames(512 - 187);
    EXPECT_EQ(d->echo_index, 0);
    frames(5);
    EXPECT_EQ(d->echo_index, 0);
    EXPECT_EQ(d->fir_index, (600 + 100 + 325 + 5) % 8);
}

TEST_F(DspFixture, MuteSilencesOutputWhileEchoIsStillWritten) {
    dsp_write(d, 0x6D, 0x40);
    dsp_write(d, 0x0C, 127);
    dsp_write(d, 0x1C, 127);
    key_noise_voice();
    dsp_write(d, 0x6C, 0x40);
    frames(10);
    EXPECT_EQ(ram[0x4000], 0xFE);  // one-frame buffer after reset
    int16_t l, r;
    for (uint32_t i = 0; i < dsp_available(d); i++) {
        dsp_peek(d, i, &l, &r);
        ASSERT_EQ(l, 0);
        ASSERT_EQ(r, 0);
    }
    dsp_write(d, 0x6C, 0x00);
    dsp_advance(d, dsp_available(d));
    frames(1);
    dsp_peek(d, 0, &l, &r);
    EXPECT_EQ(l, -32006);  // master 127 * -32258 >> 7; echo volume 0 adds nothing
    EXPECT_EQ(r, -32006);
}

TEST_F(DspFixture, PitchModulationFollowsThePreviousVoiceAndIgnoresVoiceZero) {
    key_noise_voice();  // voice 0 outputs -16256 from its key-on frame on
    dsp_write(d, 0x02, 0x00);
    dsp_write(d, 0x03, 0x08);  // voice 0 pitch $0800
    dsp_write(d, 0x12, 0x00);
    dsp_write(d, 0x13, 0x10);  // voice 1 pitch $1000
    dsp_write(d, 0x2D, 0x03);  // PMON voices 0 and 1
    until_keyed(0);
    uint16_t c0 = d->voices[0].pitch_counter;
    uint16_t c1 = d->voices[1].pitch_counter;
    frames(1);
    EXPECT_EQ((uint16_t)(d->voices[0].pitch_counter - c0), 0x0800);
    // ((-16256 >> 4) + 1024) * $1000 >> 10 = 8 * 4 = 32
    EXPECT_EQ((uint16_t)(d->voices[1].pitch_counter - c1), 32);
}

TEST_F(DspFixture, OutputRingOverflowAndCursorRules) {
    // The trace is process-wide: compare its counters before and after.
    AudioTraceStats before, after;
    audio_trace_get_stats(&before);
    frames(DSP_RING_FRAMES + 10);
    EXPECT_EQ(dsp_available(d), DSP_RING_FRAMES);
    audio_trace_get_stats(&after);
    EXPECT_EQ(after.dropped - before.dropped, 10u);
    EXPECT_EQ(after.produced - before.produced, DSP_RING_FRAMES + 10u);
    EXPECT_EQ(after.unread_last, DSP_RING_FRAMES);
    auto consumed = [&] {
        audio_trace_get_stats(&after);
        return after.consumed - before.consumed;
    };

    // Consumers get at most what is unread.
    dsp_advance(d, 100);
    EXPECT_EQ(dsp_available(d), DSP_RING_FRAMES - 100);
    int16_t buf[2 * 16];
    EXPECT_EQ(dsp_getSamples(d, buf, 0), 0);
    EXPECT_EQ(dsp_getSamples(d, buf, -5), 0);
    EXPECT_EQ(dsp_getSamples(d, buf, 16), 16);
    EXPECT_EQ(consumed(), 116u);
    dsp_advance(d, 1u << 30);
    EXPECT_EQ(dsp_available(d), 0u);
    EXPECT_EQ(consumed(), (uint64_t)DSP_RING_FRAMES);
    dsp_advance(d, 5);  // nothing unread: no report
    EXPECT_EQ(consumed(), (uint64_t)DSP_RING_FRAMES);

    // Peek reads by position without checking that the frame is unread.
    d->out_frames[(d->out_read + 3) % DSP_RING_FRAMES][0] = 1234;
    int16_t l, r;
    dsp_peek(d, 3, &l, &r);
    EXPECT_EQ(l, 1234);

    // Trim keeps the newest frames.
    frames(300);
    EXPECT_EQ(dsp_trimSamples(d, 300), 0u);
    EXPECT_EQ(dsp_trimSamples(d, 1000), 0u);
    EXPECT_EQ(dsp_trimSamples(d, 100), 200u);
    EXPECT_EQ(dsp_available(d), 100u);

    // The producer cursor never moves behind the consumer's.
    uint32_t w = dsp_output_ring_write(d);
    dsp_output_ring_set_write(d, w - 40);
    EXPECT_EQ(dsp_available(d), 60u);
    dsp_output_ring_set_write(d, d->out_read - 1);
    EXPECT_EQ(dsp_available(d), 0u);
    EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);
    dsp_output_ring_set_write(nullptr, 5);

    // Save and restore carry frames and both counters.
    frames(50);
    DspOutputRing* saved = (DspOutputRing*)malloc(sizeof(DspOutputRing));
    dsp_output_ring_save(d, saved);
    uint32_t read = d->out_read;
    dsp_advance(d, 50);
    dsp_reset(d);
    dsp_output_ring_restore(d, saved);
    EXPECT_EQ(d->out_read, read);
    EXPECT_EQ(dsp_available(d), 50u);
    dsp_output_ring_save(nullptr, saved);
    dsp_output_ring_restore(d, nullptr);
    free(saved);
}

TEST_F(DspFixture, SnapshotBlockHasFixedLayoutAndHostileValuesAreClamped) {
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    dsp_saveload(d, &count.hdr);
    EXPECT_EQ(count.cursor, (uint64_t)DSP_BLOCK_SIZE);

    key_noise_voice();
    dsp_write(d, 0x6D, 0x20);
    dsp_write(d, 0x7D, 0x02);
    frames(333);
    std::vector<uint8_t> image(DSP_BLOCK_SIZE);
    SnapshotMemoryStream save;
    snapshot_memory_stream_init_save(&save, image.data(), image.size());
    dsp_saveload(d, &save.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&save.hdr));
    EXPECT_EQ(image[128 + 82], 127);                   // voice 0 VOLL
    EXPECT_EQ(image[834] | image[835] << 8, 0x2000);   // echo_start
    EXPECT_EQ(image[836] | image[837] << 8, 1024);     // echo_delay
    EXPECT_EQ(image[33652] | image[33653] << 8, 333);  // out_write

    // A round trip reproduces the state.
    Dsp* other = dsp_init(ram);
    SnapshotMemoryStream load;
    snapshot_memory_stream_init_load(&load, image.data(), image.size());
    dsp_saveload(other, &load.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&load.hdr));
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    dsp_saveload(other, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr));

    // Hostile values: FIR index, echo cursors, voice state, ring distance.
    image[842] = 200;                                                           // fir_index
    image[836] = 0, image[837] = 0;                                             // echo_delay 0
    image[838] = 0, image[839] = 0;                                             // echo_remaining 0
    image[840] = 0xFF, image[841] = 0xFF;                                       // echo_index 65535
    image[128 + 66] = 3;                                                        // voice 0 env_state
    image[128 + 76] = 0xFF, image[128 + 77] = 0xFF;                             // envelope
    image[33656] = 0, image[33657] = 0, image[33658] = 0, image[33659] = 0x80;  // out_read
    snapshot_memory_stream_init_load(&load, image.data(), image.size());
    dsp_saveload(other, &load.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&load.hdr));
    EXPECT_LT(other->fir_index, 8);
    EXPECT_GE(other->echo_delay, 1);
    EXPECT_GE(other->echo_remaining, 1);
    EXPECT_LE(other->echo_remaining, 7680);
    EXPECT_LT(other->echo_index, 7680);
    EXPECT_EQ(other->voices[0].env_state, 4);
    EXPECT_LE(other->voices[0].envelope, 2047);
    EXPECT_LE(dsp_available(other), DSP_RING_FRAMES);
    for (int i = 0; i < 8000; i++) dsp_cycle(other);  // runs clean under the sanitizers
    dsp_free(other);
}

}  // namespace
