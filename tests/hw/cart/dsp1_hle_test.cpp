// Guards the DSP-1's firmware-free commands against wrong fixed-point results, projections that
// do not match perspective, a handshake that hands out bytes early, late or twice, and a stop
// that the player never learns about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "hw/cart/dsp1.h"
#include "platform/platform_env.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr uint64_t MASTER_HZ = 21477272;
constexpr uint64_t DSP_HZ = 7600000;

// ---- primitives ----

TEST(Dsp1Trig, EdgesAndAccuracyOverTheWholeCircle) {
    EXPECT_EQ(dsp1_sin(-32768), 0);
    // Q15 can hold -1 as -32768 but not +1, so the cosine of 0 stops at 32767.
    EXPECT_EQ(dsp1_cos(-32768), -32768);
    EXPECT_EQ(dsp1_sin(0), 0);
    EXPECT_EQ(dsp1_cos(0), 32767);
    EXPECT_EQ(dsp1_sin(0x4000), 32767);
    EXPECT_EQ(dsp1_cos(0x4000), 0);
    EXPECT_EQ(dsp1_sin(-0x4000), -32767);
    int worst = 0;
    // Starting at -32767 and not at -32768 keeps -a within 16 bits for the symmetry checks.
    for (int a = -32767; a < 32768; a += 3) {
        const int16_t angle = static_cast<int16_t>(a);
        ASSERT_EQ(dsp1_sin(angle), -dsp1_sin(static_cast<int16_t>(-a))) << a;
        ASSERT_EQ(dsp1_cos(angle), dsp1_cos(static_cast<int16_t>(-a))) << a;
        // Angles are signed 16-bit values where 0x8000 is half a turn, so 0x4000 is a quarter.
        const double want_s = std::sin(a * PI / 32768.0) * 32768.0;
        const double want_c = std::cos(a * PI / 32768.0) * 32768.0;
        worst = std::max(worst, static_cast<int>(std::fabs(dsp1_sin(angle) - want_s)));
        worst = std::max(worst, static_cast<int>(std::fabs(dsp1_cos(angle) - want_c)));
    }
    EXPECT_LE(worst, 16) << "interpolation between table steps stays within 16 units of Q15";
}

// The function returns the reciprocal of c x 2^e as a mantissa and an exponent, with c and the
// mantissa as Q15 fractions.
TEST(Dsp1Inverse, EdgesAndReciprocalAccuracy) {
    struct Edge {
        int16_t c, e, m, x;
    };
    // Zero gives the largest mantissa with exponent 0x2F, whatever the input exponent. 0x4000 is
    // 0.5, whose reciprocal 2 is written as 0x7FFF (almost 1) x 2^1. For -0.5 the answer -2 is
    // written as -16384 (-0.5) x 2^2.
    const Edge edges[] = {
        {0, 0, 0x7FFF, 0x2F},    {0, -7, 0x7FFF, 0x2F},   {0, 12, 0x7FFF, 0x2F},  {0x4000, 0, 0x7FFF, 1},
        {-0x4000, 0, -16384, 2}, {-32768, 3, -16384, -2}, {0x2000, 0, 0x7FFF, 2},  // normalised to $4000 with
                                                                                   // e - 1
    };
    for (const Edge& t : edges) {
        int16_t m = 0, x = 0;
        inverse(t.c, t.e, &m, &x);
        EXPECT_EQ(m, t.m) << t.c << " e " << t.e;
        EXPECT_EQ(x, t.x) << t.c << " e " << t.e;
    }
    for (int c = -32767; c < 32768; c += 37) {
        if (c == 0) continue;
        for (int e : {-3, 0, 5}) {
            int16_t m = 0, x = 0;
            inverse(static_cast<int16_t>(c), static_cast<int16_t>(e), &m, &x);
            // Multiplying the input by the result should give 1 once both mantissas are scaled
            // back from Q15.
            const double product = (c / 32768.0) * std::ldexp(1.0, e) * (m / 32768.0) * std::ldexp(1.0, x);
            ASSERT_NEAR(product, 1.0, 2e-4) << c << " e " << e << " gave " << m << " e " << x;
            // A mantissa below 0x4000 would waste a leading bit and lose accuracy.
            ASSERT_GE(std::abs(static_cast<int>(m)), 0x4000) << "mantissa is normalised";
        }
    }
}

// ---- commands without state ----

TEST(Dsp1Commands, ShapesCoverExactlyTheTwelveCommands) {
    int supported = 0;
    // Trying all 256 command bytes catches one added or lost by mistake. The count pointers may be
    // null when just the support answer matters.
    for (int c = 0; c < 256; c++)
        supported += dsp1_hle_command_shape(static_cast<uint8_t>(c), nullptr, nullptr);
    EXPECT_EQ(supported, 12);
    int in = 0, out = 0;
    ASSERT_TRUE(dsp1_hle_command_shape(0x02, &in, &out));
    // Sizes are in 16-bit words, so the handshake transfers twice as many bytes.
    EXPECT_EQ(in, 7);
    EXPECT_EQ(out, 4);
    ASSERT_TRUE(dsp1_hle_command_shape(0x80, &in, &out));
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
}

// Runs one command without state on input words and lists the output words that must match bit for
// bit.
struct Exact {
    const char* what;
    uint8_t command;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
};

// Products are Q15: 0x4000 x 0x4000 is 0.5 x 0.5 = 0.25, or 0x2000. The shift rounds toward minus
// infinity, so -1 x 1 gives -1 and not 0. Command 0x08 returns a 32-bit sum: 2 x (1 + 4 + 9) = 28
// fits in the low word, while three times 0x4000 gives 0x60000000. Because the sine of a quarter
// turn is 32767, rotating 0x1000 yields 4095.
const Exact kExact[] = {
    {"product", 0x00, {0x4000, 0x4000}, {0x2000}},
    {"negative product rounds down", 0x00, {-1, 1}, {-1}},
    {"product with bit 0 set", 0x20, {0x4000, 0x4000}, {0x2001}},
    {"vector at angle 0", 0x04, {0, 0x4000}, {0, 16383}},
    {"vector at a quarter turn", 0x04, {0x4000, 0x4000}, {16383, 0}},
    {"doubled squared length, low then high half", 0x08, {1, 2, 3}, {28, 0}},
    {"doubled squared length past 16 bits", 0x08, {0x4000, 0x4000, 0x4000}, {0x0000, 0x6000}},
    {"rotation by 0", 0x0C, {0, 0x1000, 0x2000}, {4095, 8191}},
    {"rotation by a quarter turn", 0x0C, {0x4000, 0x1000, 0x2000}, {8191, -4095}},
    {"reciprocal", 0x10, {0x4000, 0}, {0x7FFF, 1}},
    {"reciprocal of zero", 0x10, {0, 5}, {0x7FFF, 0x2F}},
    {"range", 0x18, {0x4000, 0, 0, 0}, {0x2000}},
    {"range of a 3-4-5 triangle", 0x18, {3, 4, 0, 5}, {0}},
    {"no operation", 0x80, {}, {}},
};

TEST(Dsp1Commands, ExactResults) {
    for (const Exact& t : kExact) {
        // The filler makes an output the command failed to write stand out from a real 0.
        int16_t out[4] = {0x5555, 0x5555, 0x5555, 0x5555};
        int n = -1;
        ASSERT_TRUE(dsp1_hle_execute(t.command, t.in.data(), static_cast<int>(t.in.size()), out, 4, &n))
            << t.what;
        ASSERT_EQ(n, static_cast<int>(t.out.size())) << t.what;
        for (size_t i = 0; i < t.out.size(); i++) EXPECT_EQ(out[i], t.out[i]) << t.what << " output " << i;
    }
}

TEST(Dsp1Commands, DistanceFollowsTheSquareRoot) {
    // Covers small, large, negative and single-axis vectors. The result may differ by 2 from the
    // true length.
    const int16_t triples[][3] = {
        {3000, 4000, 0}, {100, 200, 300}, {16384, 0, 0}, {20480, 0, 0},        {28672, 0, 0},
        {0, 0, 32767},   {1, 0, 0},       {3, 4, 12},    {-5000, 7000, -9000},
    };
    for (const auto& t : triples) {
        int16_t out = 0;
        int n = 0;
        ASSERT_TRUE(dsp1_hle_execute(0x28, t, 3, &out, 1, &n));
        const double want = std::sqrt(double(t[0]) * t[0] + double(t[1]) * t[1] + double(t[2]) * t[2]);
        EXPECT_NEAR(out, want, 2.0) << t[0] << "," << t[1] << "," << t[2];
    }
    const int16_t zero[3] = {0, 0, 0};
    // Starting at 77 shows that the command really wrote the 0.
    int16_t out = 77;
    int n = 0;
    ASSERT_TRUE(dsp1_hle_execute(0x28, zero, 3, &out, 1, &n));
    EXPECT_EQ(out, 0);
}

// The calls below depend on their order, since a successful or failed command 0x02 changes what
// the state allows next.
TEST(Dsp1Commands, RefusedCalls) {
    Dsp1HleState state{};
    const int16_t in[7] = {0, 0, 0, 0x100, 0x200, 0, 0};
    int16_t out[4];
    // Starts at 9 so that the 0 after a refusal proves that the count is cleared.
    int n = 9;
    EXPECT_FALSE(dsp1_hle_execute(0x01, in, 0, out, 4, &n)) << "unsupported";
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(dsp1_hle_execute(0x00, in, 3, out, 4, &n)) << "wrong input count";
    // Command 0x04 returns two words, so room for one is refused and not filled in part.
    EXPECT_FALSE(dsp1_hle_execute(0x04, in, 2, out, 1, &n)) << "output does not fit";
    EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 4, &n)) << "projection needs state";
    EXPECT_FALSE(dsp1_hle_execute_state(&state, 0x06, in, 3, out, 4, &n)) << "no projection set up yet";
    EXPECT_FALSE(dsp1_hle_execute_state(&state, 0x0A, in, 1, out, 4, &n));
    // Commands 0x06 and 0x0A need the projection that 0x02 stores, so the same 0x06 call passes
    // after this line and failed before it.
    ASSERT_TRUE(dsp1_hle_execute_state(&state, 0x02, in, 7, out, 4, &n));
    EXPECT_TRUE(dsp1_hle_execute_state(&state, 0x06, in, 3, out, 4, &n));
    // One step past the limit. The refusal also discards the projection that was valid until now.
    const int16_t steep[7] = {0, 0, 0, 0x100, 0x200, 0, 0x3801};
    EXPECT_FALSE(dsp1_hle_execute_state(&state, 0x02, steep, 7, out, 4, &n)) << "zenith beyond $3800";
    EXPECT_FALSE(dsp1_hle_execute_state(&state, 0x06, in, 3, out, 4, &n))
        << "a failed $02 leaves no valid state";
    // The limit itself is accepted, and it applies to both signs.
    const int16_t edge[7] = {0, 0, 0, 0x100, 0x200, 0, -0x3800};
    EXPECT_TRUE(dsp1_hle_execute_state(&state, 0x02, edge, 7, out, 4, &n));
    const int16_t d[3] = {32767, 32767, 0};  // the sum of squares passes bit 30: outside the table
    EXPECT_FALSE(dsp1_hle_execute(0x28, d, 3, out, 4, &n));
}

// ---- projection ----

struct View {
    // az and ze are angles with 32768 as half a turn, and s is the viewing distance in the formula
    // below. f goes to command 0x02 and affects the expected values just through the position that
    // the chip stores.
    int16_t az, ze, f, s;
};

// Screen coordinates of a world point by plain floating-point perspective, from the eye the
// chip stored.
void perspective(const Dsp1HleState& st, const View& v, const int16_t p[3], double* h, double* vv,
                 double* m) {
    const double sa = std::sin(v.az * PI / 32768.0), ca = std::cos(v.az * PI / 32768.0);
    const double sz = std::sin(v.ze * PI / 32768.0), cz = std::cos(v.ze * PI / 32768.0);
    // Taking the point relative to the position stored by the chip keeps the set-up out of this
    // comparison, since command 0x02 has its own checks.
    const double px = p[0] - st.gx, py = p[1] - st.gy, pz = p[2] - st.gz;
    const double toward = -sz * sa * px + sz * ca * py + cz * pz;
    // The scale grows as the point comes closer. A point 0x100 nearer with s = 0x200 gives 512 /
    // 256 = 2, and the magnification becomes 512. It has no limit at toward = s, so callers clamp
    // the results.
    const double scale = v.s / (v.s - toward);
    *h = (px * ca + py * sa) * scale;
    *vv = (-px * cz * sa + py * cz * ca - pz * sz) * scale;
    *m = 256.0 * scale;
}

TEST(Dsp1Projection, PointsLandWherePerspectivePutsThem) {
    const View views[] = {
        {0, 0, 0x100, 0x200},
        {0x1000, 0x2000, 0x100, 0x200},
        {-0x3000, 0x3000, 0x400, 0x300},
        {0x7000, -0x1800, 0x80, 0x200},
    };
    const int16_t points[][3] = {
        {0x10, 0, 0}, {0x40, 0x20, 0}, {0, 0x100, 0}, {-0x40, 0x20, 0x40}, {0x30, -0x50, -0x20}};
    for (const View& v : views) {
        // A new state for each view, so a set-up that failed cannot borrow the projection of the
        // view before.
        Dsp1HleState st{};
        const int16_t in[7] = {0, 0, 0, v.f, v.s, v.az, v.ze};
        int16_t out[4];
        int n = 0;
        ASSERT_TRUE(dsp1_hle_execute_state(&st, 0x02, in, 7, out, 4, &n));
        // The view centre looks at the target point (0, 0, 0): it lands back on the ground there,
        // and the horizon sits S x cot(zenith) above the centre.
        EXPECT_EQ(out[0], 0);
        EXPECT_NEAR(out[2], 0, 3) << "az " << v.az << " ze " << v.ze;
        EXPECT_NEAR(out[3], 0, 3);
        // The horizon of a view straight down lies at infinity, where the tangent is 0. For zenith
        // 0x2000, an eighth of a turn, and s = 0x200 the expected value is -512.
        if (v.ze != 0) {
            EXPECT_NEAR(out[1], -v.s / std::tan(v.ze * PI / 32768.0), 0.02 * v.s);
        }
        for (const auto& p : points) {
            ASSERT_TRUE(dsp1_hle_execute_state(&st, 0x06, p, 3, out, 4, &n));
            double h, vv, m;
            perspective(st, v, p, &h, &vv, &m);
            SCOPED_TRACE(testing::Message() << "az " << v.az << " ze " << v.ze << " point " << p[0] << ","
                                            << p[1] << "," << p[2]);
            // Past the 16-bit range (a point at or behind the eye) the chip saturates.
            h = std::clamp(h, -32767.0, 32767.0);
            vv = std::clamp(vv, -32767.0, 32767.0);
            m = std::clamp(m, -32767.0, 32767.0);
            EXPECT_NEAR(out[0], h, 2.0 + std::fabs(h) * 0.01);
            EXPECT_NEAR(out[1], vv, 2.0 + std::fabs(vv) * 0.01);
            EXPECT_NEAR(out[2], m, 2.0 + std::fabs(m) * 0.01);
        }
    }
}

TEST(Dsp1Projection, RasterLinesScaleWithTheirDistance) {
    // A tilted view, so the lines lie at different distances and their scales differ.
    const View v{0x1000, 0x2000, 0x100, 0x200};
    Dsp1HleState st{};
    const int16_t in[7] = {0, 0, 0, v.f, v.s, v.az, v.ze};
    int16_t out[4];
    int n = 0;
    ASSERT_TRUE(dsp1_hle_execute_state(&st, 0x02, in, 7, out, 4, &n));
    const double sa = std::sin(v.az * PI / 32768.0), ca = std::cos(v.az * PI / 32768.0);
    const double sz = std::sin(v.ze * PI / 32768.0), cz = std::cos(v.ze * PI / 32768.0);
    for (int16_t line : {-0x60, -0x20, 0, 0x20, 0x60}) {
        ASSERT_TRUE(dsp1_hle_execute_state(&st, 0x0A, &line, 1, out, 4, &n));
        // Ground units per screen unit on that line: centre height over the ray's drop.
        const double t = 256.0 * st.czMant * std::ldexp(1.0, st.czExp) / (sz * line + st.vOffset);
        // Outputs 0 and 2 are the ground step along a line, split by azimuth. Outputs 1 and 3 are
        // the step from line to line, which is longer by 1 / cos(zenith) because the ground is
        // seen at a slant.
        EXPECT_NEAR(out[0], t * ca, 2.0 + t * 0.02) << "line " << line;
        EXPECT_NEAR(out[2], t * sa, 2.0 + t * 0.02);
        EXPECT_NEAR(out[1], -t / cz * sa, 2.0 + t * 0.03);
        EXPECT_NEAR(out[3], t / cz * ca, 2.0 + t * 0.03);
    }
}

// ---- the handshake through the data and status registers ----

struct Dsp1Deleter {
    void operator()(Dsp1* d) const { dsp1_destroy(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, Dsp1Deleter>;

// The message hook is a plain function without a context argument, so the texts are collected in a
// global. SetUp clears it and TearDown removes the hook, which keeps tests apart.
std::vector<std::string> g_messages;
void collect(const char* text) {
    g_messages.emplace_back(text);
}

// Drives the chip as a game would, through register 0 for data and register 1 for status. Time
// moves just through advance(), which lets tests check waits to the cycle.
class Dsp1Handshake : public ::testing::Test {
   protected:
    void SetUp() override {
        // Removes a firmware path set on the developer's machine, since the tests need the
        // built-in commands.
        platform_env_set("PELLORY_DSP1_ROM", nullptr);
        dsp = fresh();
        g_messages.clear();
    }
    void TearDown() override { dsp1_set_message_hook(nullptr); }
    Dsp1Ptr fresh() {
        Dsp1Ptr d(dsp1_create());
        // Loading without firmware may print a notice. Capturing it keeps the test output
        // readable.
        testing::internal::CaptureStderr();
        EXPECT_EQ(dsp1_load_firmware(d.get(), nullptr), 0);
        testing::internal::GetCapturedStderr();
        // Brings a new chip to the fixture's present time. Otherwise its first sync would cover
        // everything that passed since time 0.
        dsp1_sync(d.get(), clock);
        return d;
    }
    // Lets exactly n more DSP cycles pass.
    void advance(uint64_t n) {
        cycles += n;
        // Converts the total and not the step, rounding up, so rounding errors do not add up. One
        // cycle is 2.83 master clocks; counting 3 each time would turn 100 cycles into 300 master
        // clocks, which is 106 cycles.
        clock = (cycles * MASTER_HZ + DSP_HZ - 1) / DSP_HZ;
        dsp1_sync(dsp.get(), clock);
    }
    // Polls the status register as a game does, one cycle apart; cycles waited.
    int wait_ready() {
        for (int waited = 0; waited < 2000; waited++) {
            // Bit 7 is the request bit. The check comes before the first advance, so a chip that
            // is already ready costs no time.
            if (dsp1_read(dsp.get(), 1) & 0x80) return waited;
            advance(1);
        }
        ADD_FAILURE() << "the chip never raised its request";
        // The failure does not stop the test, so callers carry on and can report further errors
        // after a chip that hangs.
        return -1;
    }
    void send(uint8_t command, const std::vector<int16_t>& in) {
        wait_ready();
        dsp1_write(dsp.get(), 0, command);
        for (int16_t w : in) {
            // One wait per word is enough, because the request stays up between the low and the
            // high byte.
            wait_ready();
            dsp1_write(dsp.get(), 0, static_cast<uint8_t>(w));
            dsp1_write(dsp.get(), 0, static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8));
        }
    }
    std::vector<int16_t> receive(int words) {
        std::vector<int16_t> out;
        for (int i = 0; i < words; i++) {
            wait_ready();
            // The low byte comes first, and reading it leaves the request up for the high byte.
            // The bytes 0x56 and 0x55 therefore form 0x5556.
            const uint8_t lo = dsp1_read(dsp.get(), 0);
            const uint8_t hi = dsp1_read(dsp.get(), 0);
            out.push_back(static_cast<int16_t>(lo | hi << 8));
        }
        return out;
    }
    Dsp1Ptr dsp;
    uint64_t clock = 0;
    uint64_t cycles = 0;
};

// Checks the status byte at each step: 0x80 is the request, 0x10 marks half a word transferred,
// and 0x04 is the 8-bit mode in which commands are accepted.
TEST_F(Dsp1Handshake, CommandInputsAndOutputsWithStatusBits) {
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84) << "idle: rqm, 8-bit";
    dsp1_write(dsp.get(), 0, 0x10);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x00) << "busy, now 16-bit";
    advance(2);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x80);
    dsp1_write(dsp.get(), 0, 0x00);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x90) << "a low byte flips drs and keeps rqm";
    dsp1_write(dsp.get(), 0, 0x60);  // $6000
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x00);
    advance(2);
    dsp1_write(dsp.get(), 0, 0x00);
    dsp1_write(dsp.get(), 0, 0x00);  // exponent 0: the last byte starts the command
    // One cycle short of the end, so together with the single cycle below it pins the wait to
    // exactly 40.
    advance(39);
    EXPECT_EQ(dsp1_read(dsp.get(), 1) & 0x80, 0) << "the reciprocal takes 40 cycles";
    EXPECT_EQ(dsp1_read(dsp.get(), 0), 0) << "nothing to read before the result";
    advance(1);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x80);
    int16_t want[2];
    int n = 0;
    const int16_t in[2] = {0x6000, 0};
    // The expected words come from calling the command directly, so this test checks the transfer
    // and not the arithmetic.
    ASSERT_TRUE(dsp1_hle_execute(0x10, in, 2, want, 2, &n));
    EXPECT_EQ(receive(2), (std::vector<int16_t>{want[0], want[1]}));
    // The chip falls back to command mode as soon as the last byte is read, but needs 3 more
    // cycles before it asks for a command.
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x04) << "back to idle in 8-bit mode, busy";
    advance(3);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84);
    EXPECT_EQ(dsp1_command_count(dsp.get(), 0x10), 1u);
}

TEST_F(Dsp1Handshake, PollingTheDataRegisterWithoutTheClockMovingCostsSixCycles) {
    send(0x10, {0x6000, 0});
    // busy 40: six reads at 6 cycles each leave 4, the seventh ends the wait and gets its byte.
    for (int i = 0; i < 6; i++) EXPECT_EQ(dsp1_read(dsp.get(), 0), 0) << "read " << i;
    // The input 0x6000 is 0.75, whose reciprocal 1.333 is about 0.6667 x 2, so the mantissa lies
    // next to 0x5555.
    EXPECT_EQ(dsp1_read(dsp.get(), 0), 0x56);  // low byte of $5556
    EXPECT_EQ(dsp1_read(dsp.get(), 0), 0x55);
}

TEST_F(Dsp1Handshake, ProjectionCommandsThroughTheRegisters) {
    const std::vector<int16_t> setup = {0x40, -0x20, 0, 0x100, 0x200, 0x1000, 0x2000};
    send(0x02, setup);
    const int waited = wait_ready();
    EXPECT_GE(waited, 500) << "a projection set-up keeps the chip busy for about 500 cycles";
    // A separate state goes through the same two commands, so the results agree just if the chip
    // keeps its projection from one command to the next.
    Dsp1HleState model{};
    int16_t want[4];
    int n = 0;
    ASSERT_TRUE(dsp1_hle_execute_state(&model, 0x02, setup.data(), 7, want, 4, &n));
    EXPECT_EQ(receive(4), std::vector<int16_t>(want, want + 4));

    const int16_t point[3] = {0x50, 0x30, 0};
    send(0x06, {point[0], point[1], point[2]});
    ASSERT_TRUE(dsp1_hle_execute_state(&model, 0x06, point, 3, want, 4, &n));
    // Command 0x06 yields three words; the fourth element of want is left over from the set-up.
    EXPECT_EQ(receive(3), std::vector<int16_t>(want, want + 3));
}

TEST_F(Dsp1Handshake, RasterCommandKeepsProducingLinesUntilTheGameWrites) {
    send(0x02, {0, 0, 0, 0x100, 0x200, 0x1000, 0x2000});
    // The set-up results must be read before the chip accepts another command.
    receive(4);
    // Copying the chip's own projection limits the comparison to the sequence of lines.
    Dsp1HleState model = dsp->hle.state;
    int16_t line = 0x10;
    send(0x0A, {line});
    for (int k = 0; k < 3; k++, line++) {
        int16_t want[4];
        int n = 0;
        ASSERT_TRUE(dsp1_hle_execute_state(&model, 0x0A, &line, 1, want, 4, &n));
        EXPECT_EQ(receive(4), std::vector<int16_t>(want, want + 4)) << "line " << line;
    }
    // A write during the output ends the run once the current line is out.
    wait_ready();
    // The two written bytes take the place of reading the first word of the fourth line, so three
    // words remain to be read before the chip goes idle.
    dsp1_write(dsp.get(), 0, 0x00);
    dsp1_write(dsp.get(), 0, 0x00);
    receive(3);
    advance(3);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84) << "idle again";
    // However many lines it delivers, a run counts as one command.
    EXPECT_EQ(dsp1_command_count(dsp.get(), 0x0A), 1u);
}

TEST_F(Dsp1Handshake, UnsupportedCommandStopsForGoodAndTellsThePlayer) {
    dsp1_set_message_hook(collect);
    // A working command first fills the log of register accesses. Its result 0x2000 is read as
    // 0x00 and then 0x20, which is the R=20 looked for below.
    send(0x00, {0x4000, 0x4000});
    receive(1);
    wait_ready();
    // Capturing starts right before the bad byte, so the text holds just what the failure printed.
    testing::internal::CaptureStderr();
    dsp1_write(dsp.get(), 0, 0x01);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_NE(err.find("[dsp1-host] master="), std::string::npos) << err;
    EXPECT_NE(err.find(" W=01 "), std::string::npos) << "the ring shows the command byte that stopped it";
    EXPECT_NE(err.find(" R=20 "), std::string::npos) << "and the reads before it";
    EXPECT_NE(
        err.find(
            "[dsp1] HLE stopped on unsupported or invalid command 01; provide DSP-1 firmware to continue\n"),
        std::string::npos);
    ASSERT_EQ(g_messages.size(), 1u) << "the host's message hook hears about it once";
    EXPECT_NE(g_messages[0].find("01"), std::string::npos);
    EXPECT_NE(g_messages[0].find("firmware"), std::string::npos);

    EXPECT_TRUE(dsp1_hle_failed(dsp.get()));
    EXPECT_EQ(dsp1_hle_failed_command(dsp.get()), 0x01);
    // Neither waiting nor another write revives the chip, and the player is not told a second
    // time.
    advance(10000);
    dsp1_write(dsp.get(), 0, 0x00);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x04) << "never requests again";
    EXPECT_EQ(g_messages.size(), 1u);

    // A reset is what clears the failure.
    dsp1_reset(dsp.get());
    EXPECT_FALSE(dsp1_hle_failed(dsp.get()));
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84);
}

TEST_F(Dsp1Handshake, SteepZenithStopsTheEmulation) {
    testing::internal::CaptureStderr();
    // The zenith is one step past the limit of 0x3800. The command is known, so it is refused when
    // its last input byte arrives and not at the command byte.
    send(0x02, {0, 0, 0, 0x100, 0x200, 0, 0x3801});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid command 02;"), std::string::npos) << err;
    EXPECT_EQ(dsp1_hle_failed_command(dsp.get()), 0x02);
    advance(1000);
    EXPECT_EQ(dsp1_read(dsp.get(), 1) & 0x80, 0);
}

TEST_F(Dsp1Handshake, CommandWithoutInputsReturnsToIdle) {
    // Without inputs or outputs the command stays in 8-bit mode and is just briefly busy, so no
    // word transfer takes place.
    send(0x80, {});
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x04);
    advance(2);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84);
    EXPECT_EQ(dsp1_command_count(dsp.get(), 0x80), 1u);
}

std::vector<uint8_t> save(Dsp1* d) {
    // The 16 spare bytes let a block that has grown show up as a wrong size and not as a failed
    // stream.
    std::vector<uint8_t> image(DSP1_SNAPSHOT_BYTES + 16);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    dsp1_saveload(d, &ms.hdr);
    image.resize(ms.cursor);
    return image;
}

TEST_F(Dsp1Handshake, SnapshotInTheMiddleOfACommandResumes) {
    send(0x02, {0, 0, 0, 0x100, 0x200, 0x1000, 0x2000});
    receive(4);
    wait_ready();
    dsp1_write(dsp.get(), 0, 0x06);
    wait_ready();
    // Stopping between the two bytes of a word checks that the snapshot keeps the half-received
    // input as well as the projection from command 0x02.
    dsp1_write(dsp.get(), 0, 0x50);  // low byte of the first input only
    const std::vector<uint8_t> image = save(dsp.get());
    ASSERT_EQ(image.size(), DSP1_SNAPSHOT_BYTES);

    // Sends the missing high byte and the other two inputs, then reads the result. It works on
    // whatever chip dsp holds, so the same steps serve the original and the restored copy.
    auto finish = [this]() {
        dsp1_write(dsp.get(), 0, 0x00);
        for (int16_t w : {int16_t{0x30}, int16_t{0}}) {
            wait_ready();
            dsp1_write(dsp.get(), 0, static_cast<uint8_t>(w));
            dsp1_write(dsp.get(), 0, static_cast<uint8_t>(w >> 8));
        }
        return receive(3);
    };
    const std::vector<int16_t> original = finish();

    Dsp1Ptr copy = fresh();
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    dsp1_saveload(copy.get(), &ms.hdr);
    ASSERT_FALSE(ms.failed);
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    dsp1_saveload(copy.get(), &verify.hdr);
    EXPECT_FALSE(verify.failed) << "save, load, save differs at byte " << verify.mismatch_at;

    dsp = std::move(copy);
    // The first finish() moved the clock on, while the copy still stands at the time of the save.
    // This brings it up to the present before it is used.
    dsp1_sync(dsp.get(), clock);
    EXPECT_EQ(finish(), original);
}

// ---- on a DSP-1 cartridge ----

TEST(Dsp1Cart, RegistersThroughTheBoardAndSnapshotsThroughTheCartridge) {
    platform_env_set("PELLORY_DSP1_ROM", nullptr);
    std::vector<uint8_t> rom(0x20000, 0xEA);
    uint64_t master = 1000;
    Cart* cart = cart_init(nullptr);
    cart_set_master_clock_source(cart, &master);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cart_load(cart, CART_DSP1_LOROM, rom.data(), static_cast<int>(rom.size()), 0x800));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(cart->dsp1, nullptr);
    EXPECT_TRUE(dsp1_hle_active(cart->dsp1));

    auto status = [&]() { return cart_read(cart, 0x00, 0x7000); };
    // Each step of 100 master clocks is about 35 DSP cycles. The limit of 100 steps ends the wait
    // even if the request stays low.
    auto wait = [&]() {
        for (int i = 0; i < 100 && !(status() & 0x80); i++) master += 100;
    };
    // A marker in the save RAM that the snapshot has to bring back.
    cart->ram[5] = 0x77;
    EXPECT_EQ(status(), 0x84);
    wait();
    cart_write(cart, 0x80, 0x6FFF, 0x00);  // product; the data register spans $6000-$6FFF
    // The inputs are 0.5 and -0.5 in Q15. The product -0.25 is 0xE000, read below as 0x00 and then
    // 0xE0.
    for (uint16_t w : {uint16_t{0x4000}, uint16_t{0xC000}}) {
        wait();
        cart_write(cart, 0x1F, 0x6000, static_cast<uint8_t>(w));
        cart_write(cart, 0x1F, 0x6000, static_cast<uint8_t>(w >> 8));
    }
    wait();
    EXPECT_EQ(cart_read(cart, 0x00, 0x6000), 0x00);
    EXPECT_EQ(cart_read(cart, 0x00, 0x6000), 0xE0) << "$4000 x -$4000 = -$2000";

    SnapshotMemoryStream count;
    // A stream without a buffer just counts, which gives the size for the real save.
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    cart_saveload(cart, &count.hdr);
    EXPECT_EQ(count.cursor, 0x800u + DSP1_SNAPSHOT_BYTES) << "SRAM, then the DSP-1 block";
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    cart_saveload(cart, &ms.hdr);
    // Overwrites the marker after the save, so that finding 0x77 again proves that the load
    // restored it.
    cart->ram[5] = 0;
    SnapshotMemoryStream ld;
    snapshot_memory_stream_init_load(&ld, image.data(), image.size());
    cart_saveload(cart, &ld.hdr);
    ASSERT_FALSE(ld.failed);
    EXPECT_EQ(cart->ram[5], 0x77);
    // Saving the restored cartridge against the same image also covers the DSP-1 block, which the
    // marker does not reach.
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    cart_saveload(cart, &verify.hdr);
    EXPECT_FALSE(verify.failed) << "differs at byte " << verify.mismatch_at;
    cart_free(cart);
}

}  // namespace
