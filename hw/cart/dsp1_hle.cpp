/*
 * Computes the DSP-1's commands directly and plays out the byte-by-byte data-register exchange
 * around them. A written command byte selects an entry in SHAPES. The input words are then
 * gathered low byte first, run() passes them to dsp1_hle_execute_state, and reads drain the output
 * words the same way. The status bits live in Dsp1 and the rest in its hle record, where a busy
 * count holds rqm low until dsp1_hle_advance or repeated polling uses it up. Command 0x02 must
 * succeed before 0x06 or 0x0A, which work from the state it leaves. A command that is unknown or
 * refused stops the emulation.
 */
#include "hw/cart/dsp1_hle.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/dsp1.h"

// ---- fixed-point helpers ---------------------------------------------------------------------

// x x y >> 15 on the 32-bit product; callers truncate to 16 bits where the chip stores.
static inline int32_t mul15(int32_t x, int32_t y) {
    return (x * y) >> 15;
}

// Shift count that brings a 16-bit value's first bit unlike its sign to bit 14.
static int norm16(int16_t x) {
    // Negative values are complemented, so 0 and -1 both have no differing bit and yield 15.
    // 0x0100 yields 6, and 0x0100 << 6 is 0x4000.
    const uint16_t y = static_cast<uint16_t>(x < 0 ? ~x : x);
    if (y == 0) return 15;
    return 14 - (std::bit_width(y) - 1);
}

// The same count for a 32-bit product, taken on bits 15-30.
static int norm32(int32_t v) {
    return norm16(static_cast<int16_t>(v >> 15));
}

struct Wide {
    // The pair stands for mant * 2^(14 - count): 0x1000 becomes mantissa 0x4000 with count 16,
    // that is 0x4000 / 4.
    int16_t mant;
    int count;
};

// Normalises a 32-bit difference to a 16-bit mantissa and a left-shift count.
static Wide wnorm(int32_t d) {
    const uint32_t y = d < 0 ? ~static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    // The search runs from bit 28 down to bit 0, so the input has to fit below bit 29;
    // command_project_point tests bit 29 itself before it passes the divisor here.
    for (int i = 1; i <= 29; i++) {
        if ((y >> (29 - i)) & 1) {
            Wide w{static_cast<int16_t>((static_cast<int64_t>(d) << i) >> 15), i - 1};
            // The firmware's table step for this count loses the low bits a second time.
            if (i == 4) w.mant = static_cast<int16_t>(w.mant - ((d & 0x7FFF) >> 11));
            return w;
        }
    }
    // Reached when d is 0 or -1: 0 keeps a zero mantissa, while -1 becomes -32768, both with the
    // largest count, 29.
    return Wide{static_cast<int16_t>((d & 3) << 15), 29};
}

// Undoes a normalisation: positive counts saturate, negative ones shift right.
static int16_t denorm(int16_t v, int k) {
    // v arrives normalised, so one more left shift would already overflow 16 bits; only zero
    // survives it. Right shifts of 16 or more give 0 even for negative values, where an arithmetic
    // shift would leave -1. Example: 0x4000 with k = -2 gives 0x1000.
    if (k > 0) return v > 0 ? 0x7FFF : v < 0 ? -0x7FFF : 0;
    if (k < 0) return -k >= 16 ? 0 : static_cast<int16_t>(v >> -k);
    return v;
}

// Wraps like a 16-bit store and does not saturate: 32768 becomes -32768.
static inline int16_t t16(int64_t v) {
    return static_cast<int16_t>(v);
}

// ---- sine and cosine --------------------------------------------------------------------------

// Q15 sine at every 256th angle; the chip interpolates between them.
static const int16_t* sine_steps() {
    // Built once, on first use. Entries from 128 up are the negative angles because k << 8 wraps
    // in 16 bits, and entry 0x40, a full 1.0, is clamped to 32767 to fit Q15.
    static const struct Table {
        int16_t v[256];
        Table() {
            const double pi = 3.141592653589793;
            for (int k = 0; k < 256; k++) {
                const int16_t h = static_cast<int16_t>(k << 8);
                double q = std::trunc(std::sin(h * pi / 32768.0) * 32768.0);
                if (q > 32767.0) q = 32767.0;
                if (q < -32768.0) q = -32768.0;
                v[k] = static_cast<int16_t>(q);
            }
        }
    } table;
    return table.v;
}

// 102,944 / 32,768 is pi: one angle unit of the low byte in the table's radian scale.
static constexpr int32_t ANGLE_STEP = 102944;

int16_t dsp1_sin(int16_t angle) {
    // Sine is odd, so only non-negative angles reach the table. -32768 has no 16-bit negation and
    // is answered first; the sine of half a turn is 0.
    if (angle < 0) {
        if (angle == -32768) return 0;
        return static_cast<int16_t>(-dsp1_sin(static_cast<int16_t>(-angle)));
    }
    const int16_t* t = sine_steps();
    const int k = angle >> 8;
    const int32_t s = t[k];
    const int32_t c = t[(k + 0x40) & 0xFF];
    // First-order step sin(a + d) = sin a + d cos a, with the cosine read a quarter turn (0x40
    // entries) further on. A low byte of 0x80 makes d = 402, its radians in Q15.
    int32_t r = s + ((c * (((angle & 0xFF) * ANGLE_STEP) >> 15)) >> 15);
    // The straight-line step can overshoot near the peak: angle 0x3FFF gives 32758 + 19 = 32777,
    // which would wrap to a negative number.
    if (r >= 32768) r = 32767;
    return static_cast<int16_t>(r);
}

int16_t dsp1_cos(int16_t angle) {
    if (angle == -32768) return -32768;
    // Cosine is even, so the magnitude is enough; it is held in 32 bits.
    const int32_t b = angle < 0 ? -angle : angle;
    const int16_t* t = sine_steps();
    const int k = b >> 8;
    const int32_t s = t[k];
    const int32_t c = t[(k + 0x40) & 0xFF];
    const int32_t f = (s * (((b & 0xFF) * ANGLE_STEP) >> 15)) >> 15;
    int32_t r = c - f;
    // The counterpart of the sine's clamp: angle 0x7FFF gives -32758 - 19 = -32777 and ends at
    // -32767, while exactly half a turn returned -32768 above.
    if (r < -32768) r = -32767;
    return static_cast<int16_t>(r);
}

// ---- reciprocal ---------------------------------------------------------------------------------

void inverse(int16_t coefficient, int16_t exponent, int16_t* outCoefficient, int16_t* outExponent) {
    // Treats the input as a Q15 coefficient times 2^exponent and returns its reciprocal in the
    // same form. For a coefficient already normalised to 0x4000 or more in size, with exponent 0,
    // the result exponent is 1, except that -0x4000 gives 2.
    int32_t c = coefficient;
    int32_t e = exponent;
    int16_t m = 0;
    if (c == 0) {
        m = 0x7FFF;
        e = 1 - 0x002F;  // exponent 0x2F after the final 1 - e
    } else if (c == -32768) {
        // -1.0 has no positive 16-bit twin, so it skips the sign split: -0.5 with exponent 1 is
        // again -1.0.
        m = -16384;
    } else {
        const int32_t sign = c < 0 ? -1 : 1;
        if (c < 0) c = -c;
        // Each doubling is paid for in e, which keeps c * 2^e constant. Zero must have been
        // handled before this loop, or it would never end.
        while (c < 0x4000) {
            c <<= 1;
            e--;
        }
        // The reciprocal of 0.5 is a power of two. The positive side needs a coefficient of 1.0
        // and settles for 0x7FFF; the negative side is exact as -0.5 with the exponent one higher.
        if (c == 0x4000) {
            if (sign > 0) {
                m = 0x7FFF;
            } else {
                m = -16384;
                e--;
            }
        } else {
            // A first guess from a coarse division, then two Newton steps i = i(2 - ci).
            const uint32_t num = ((static_cast<uint32_t>((c >> 1) - 0x2000) & 0x7FFFFFC0u) + 0x20002000u);
            const uint32_t den = ((static_cast<uint32_t>(c - 0x4000) & ~0x7Fu) + 0x4000u);
            uint32_t guess = num / den;
            if (guess > 0x7FFF) guess = 0x7FFF;
            const int32_t g = static_cast<int32_t>(guess);
            // g and i hold half the reciprocal, so the Newton step becomes 2(i - c * i * i). For c
            // = 0x6000 (0.75) the guess is 21845 and both steps give 21846, or 0.6667; with
            // exponent 1 that is 1.3333.
            const int32_t i = t16((g + ((((c * g) >> 15) * -g) >> 15)) * 2);
            m = t16((i + ((((c * i) >> 15) * -i) >> 15)) * sign * 2);
        }
    }
    *outCoefficient = m;
    *outExponent = t16(1 - e);
}

// ---- commands -----------------------------------------------------------------------------------

struct Shape {
    uint8_t command;
    uint8_t inputs;
    uint8_t outputs;
};

// Command byte, input words, output words. These counts decide how many bytes the handshake
// expects, and they must stay within the seven input and four output words that the rest of the
// code allows for. 0x80 has neither and finishes on its command byte.
static constexpr Shape SHAPES[] = {
    {0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
    {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0},
};

// Either pointer may be null. On an unknown command the caller's variables are left untouched.
bool dsp1_hle_command_shape(uint8_t command, int* inputs, int* outputs) {
    for (const Shape& s : SHAPES) {
        if (s.command != command) continue;
        if (inputs) *inputs = s.inputs;
        if (outputs) *outputs = s.outputs;
        return true;
    }
    return false;
}

void dsp1_hle_state_reset(Dsp1HleState* state) {
    // Zeroing also clears valid, so 0x06 and 0x0A are refused until 0x02 has run again.
    if (state) std::memset(state, 0, sizeof(*state));
}

// Zeniths beyond +-$3800 (78.75 degrees) are outside what the projection is known to get right.
static constexpr int16_t ZENITH_LIMIT = 0x3800;

static bool command_projection(Dsp1HleState* st, const int16_t* in, int16_t* out) {
    const int16_t x0 = in[0], y0 = in[1], z0 = in[2], f = in[3], s = in[4], az = in[5], ze = in[6];
    // Cleared before the zenith test, so a refused projection cannot leave the previous one
    // usable.
    st->valid = 0;
    if (ze < -ZENITH_LIMIT || ze > ZENITH_LIMIT) return false;

    st->sinAz = dsp1_sin(az);
    st->cosAz = dsp1_cos(az);
    st->sinZe = dsp1_sin(ze);
    st->cosZe = dsp1_cos(ze);
    // The view normal (-sinZe sinAz, sinZe cosAz, cosZe). Multiplying by 0x7FFF costs cosZe a
    // little, as a pass through the multiplier does: 0x7FFF becomes 0x7FFE.
    st->nx = t16(mul15(st->sinZe, -st->sinAz));
    st->ny = t16(mul15(st->sinZe, st->cosAz));
    st->nz = t16(mul15(st->cosZe, 0x7FFF));

    // c lies f along the normal from the given point, and g lies s back from c. A point at g
    // therefore has depth s and scale 1 in command_project_point, and a point at c has depth 0.
    const int16_t cx = t16(x0 + mul15(st->nx, f));
    const int16_t cy = t16(y0 + mul15(st->ny, f));
    const int16_t cz = t16(z0 + mul15(st->nz, f));
    st->gx = t16(cx - mul15(st->nx, s));
    st->gy = t16(cy - mul15(st->ny, s));
    st->gz = t16(cz - mul15(st->nz, s));

    st->s = s;
    // s and cz are kept as mantissa and exponent, value = mant * 2^exp, so later products keep
    // their precision: 0x0100 is stored as 0x4000 with exponent -6.
    const int ns = norm16(s);
    st->sMant = t16(s << ns);
    st->sExp = t16(-ns);
    const int ncz = norm16(cz);
    st->czMant = t16(cz << ncz);
    st->czExp = t16(-ncz);

    int16_t m1, e1;
    inverse(st->cosZe, 0, &m1, &e1);
    // r is cz / cosZe, the distance from c back along the normal to height 0. The zenith limit
    // keeps cosZe well away from zero; a quotient too large for 16 bits saturates in denorm.
    const int16_t t = t16(mul15(st->czMant, m1));
    const int k = norm16(t);
    const int16_t r = denorm(t16(t << k), e1 - ncz - k);

    st->vOffset = t16(mul15(st->cosZe, s));
    int16_t m2, e2;
    inverse(st->sinZe, 0, &m2, &e2);

    // The point at height 0 on that line: c minus r times the normal, hence the plus for x and the
    // minus for y.
    const int16_t u = t16(mul15(st->sinZe, r));
    out[2] = t16(cx + mul15(u, st->sinAz));
    out[3] = t16(cy - mul15(st->cosAz, u));

    const int h = norm16(st->vOffset);
    const int32_t p = static_cast<int32_t>(m2) * t16(st->vOffset << h);
    const int g = norm32(p);
    out[1] = denorm(t16(-((p >> 15) << g)), e2 - h - g);
    out[0] = 0;

    // 1 / cosZe is kept for command_raster. The state counts as valid only from here on, with
    // every field filled in.
    inverse(st->cosZe, 0, &st->secMant, &st->secExp);
    st->valid = 1;
    return true;
}

static bool command_project_point(const Dsp1HleState* st, const int16_t* in, int16_t* out) {
    if (!st->valid) return false;
    const Wide wx = wnorm(static_cast<int32_t>(in[0]) - st->gx);
    const Wide wy = wnorm(static_cast<int32_t>(in[1]) - st->gy);
    const Wide wz = wnorm(static_cast<int32_t>(in[2]) - st->gz);
    // The smallest count belongs to the largest component. Sharing it puts the three offsets on
    // one scale without overflowing that one.
    int k = wx.count;
    if (wy.count < k) k = wy.count;
    if (wz.count < k) k = wz.count;
    // Mantissas are halved to leave headroom for the sums below, then shifted down to the shared
    // count; a component 16 or more places smaller vanishes.
    auto align = [k](Wide w) -> int16_t {
        const int d = w.count - k;
        if (d < 1) return t16(mul15(w.mant >> 1, 0x7FFF));
        if (d < 16) return t16((w.mant >> 1) >> d);
        return 0;
    };
    const int16_t px = align(wx), py = align(wy), pz = align(wz);
    // With the halving, an aligned component times 2^(a - 1) is the real offset, so q comes out as
    // twice the negated depth along the normal and is halved again below.
    const int a = 16 - k;

    const int16_t q16 = t16(-(t16(mul15(st->nx, px)) + t16(mul15(st->ny, py)) + t16(mul15(st->nz, pz))));
    const int64_t q =
        a >= 0 ? static_cast<int64_t>(q16) * (int64_t{1} << a) : static_cast<int64_t>(q16) >> -a;

    // The divisor is s minus the depth along the normal. For q = -1 the shift would round down and
    // take off a whole unit, so s is used alone there, read as unsigned.
    const int64_t big_r = q == -1 ? static_cast<int64_t>(static_cast<uint16_t>(st->s)) : st->s + (q >> 1);
    int16_t div_mant;
    int div_count;
    // When bit 29 differs from the sign the value is too large for wnorm, and plain bits 15-30
    // serve as the mantissa. In both branches the divisor is div_mant * 2^-div_count.
    if ((((big_r >> 29) & 1) != 0) != (big_r < 0)) {
        div_mant = t16(big_r >> 15);
        div_count = -15;
    } else {
        const Wide w = wnorm(static_cast<int32_t>(big_r));
        div_mant = w.mant;
        div_count = w.count - 14;
    }

    int16_t mi, ei;
    inverse(div_mant, 0, &mi, &ei);
    // w is the mantissa of s / divisor, the perspective scale shared by the three outputs.
    const int16_t w = t16(mul15(mi, st->sMant));

    // The horizontal screen axis is (cosAz, sinAz, 0); the factors of 0x7FFF again reproduce a
    // pass through the multiplier.
    const int16_t hsum =
        t16(t16(mul15(px, t16(mul15(st->cosAz, 0x7FFF)))) + t16(mul15(py, t16(mul15(st->sinAz, 0x7FFF)))));
    const int16_t sh = t16(mul15(w, hsum));
    const int fh = norm16(sh);
    // ei is left out on purpose: it is 1 for a normalised divisor and cancels the halving of the
    // aligned components. out[1] relies on the same balance.
    out[0] = denorm(t16(sh << fh), a + st->sExp + div_count - fh);

    const int16_t vsum = t16(t16(mul15(px, t16(mul15(st->cosZe, -st->sinAz)))) +
                             t16(mul15(py, t16(mul15(st->cosZe, st->cosAz)))) +
                             t16(mul15(pz, t16(mul15(-st->sinZe, 0x7FFF)))));
    const int16_t sv = t16(mul15(w, vsum));
    const int fv = norm16(sv);
    out[1] = denorm(t16(sv << fv), a + st->sExp + div_count - fv);

    const int fw = norm16(w);
    // The scale itself with eight fractional bits, so a point at depth s gives about 256. No
    // offset takes part here, which is why ei counts.
    out[2] = denorm(t16(w << fw), div_count + ei + st->sExp - fw - 7);
    return true;
}

static bool command_raster(const Dsp1HleState* st, const int16_t* in, int16_t* out) {
    if (!st->valid) return false;
    int16_t mi, ei;
    // The exponent 7 makes this 256 / divisor, giving the four outputs eight fractional bits. With
    // divisor and cz both 0x4000, t becomes 255, just under 1.0.
    inverse(t16(mul15(st->sinZe, in[0]) + st->vOffset), 7, &mi, &ei);

    const int32_t p = static_cast<int32_t>(mi) * st->czMant;
    const int c = norm32(p);
    const int16_t t = denorm(t16((p >> 15) << c), ei + st->czExp - c);
    out[0] = t16(mul15(t, st->cosAz));
    out[2] = t16(mul15(t, st->sinAz));

    // Starts from the unnormalised p >> 15, so c must not enter the exponent below; only b does.
    const int32_t p2 = static_cast<int32_t>(t16(p >> 15)) * st->secMant;
    const int b = norm32(p2);
    const int16_t t2 = denorm(t16((p2 >> 15) << b), ei + st->czExp + st->secExp - b);
    out[1] = t16(mul15(t2, -st->sinAz));
    out[3] = t16(mul15(t2, st->cosAz));
    return true;
}

static uint64_t isqrt64(uint64_t n) {
    // The double result may be off by one after rounding; the two loops settle it on the exact
    // floor.
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) r--;
    while ((r + 1) * (r + 1) <= n) r++;
    return r;
}

// The firmware's square-root table at index j.
static int64_t root_step(int64_t j) {
    return static_cast<int64_t>(isqrt64(static_cast<uint64_t>((j * 0x3FFF0005LL) >> 6)));
}

static bool command_distance(const int16_t* in, int16_t* out) {
    const int64_t u = static_cast<int64_t>(in[0]) * in[0] + static_cast<int64_t>(in[1]) * in[1] +
                      static_cast<int64_t>(in[2]) * in[2];
    // Zero has no leading bit to normalise on and would otherwise be refused by the range test
    // below.
    if (u == 0) {
        out[0] = 0;
        return true;
    }
    const uint64_t y = static_cast<uint64_t>(u < 0 ? ~u : u);
    int i = 0;
    while (i < 30 && !((y >> (29 - i)) & 1)) i++;
    int64_t h;
    if (i == 30) {
        h = (u << 15) & 0x8000;
    } else {
        h = (u << i) >> 15;
        // An odd shift is made even by halving, so the root can be undone with a shift by i / 2.
        if (i & 1) h >>= 1;
        if (i == 4) h -= (u & 0x7FFF) >> 11;
    }
    // Below $2000 the firmware's table has no entry. Above $7FFF (a sum of squares past 2^30)
    // the mantissa no longer fits the chip's 16 bits and the distance would not fit its output:
    // refused as well rather than answered with a wrapped value.
    if (h < 0x2000 || h > 0x7FFF) return false;
    const int64_t j = h >> 9;
    const int64_t t0 = root_step(j);
    const int64_t d = root_step(j + 1) - t0;
    // Straight interpolation between the two table steps. Subtracting a whole step again when
    // bit 9 of the mantissa is set, as once described, put 28,672 at 28,380 and 20,480 at
    // 20,073: every such mantissa fell into the step below.
    const int64_t r = t0 + (((h & 0x1FF) * d) >> 9);
    // Inputs 300, 400, 0 give u = 250,000, i = 12, h = 31,250 and r = 31,998; the shift by 6
    // leaves 499, because the result truncates.
    out[0] = t16(r >> (i / 2));
    return true;
}

bool dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* inputs, int inputCount,
                            int16_t* outputs, int outputCapacity, int* outputCount) {
    // Refuses a wrong input count, too small an output buffer or a missing pointer before
    // computing. Results are staged in a local array, so a refusal leaves the caller's outputs
    // untouched and the count at 0; the state may still have lost its valid flag to a refused
    // 0x02.
    if (outputCount) *outputCount = 0;
    int want_in = 0, want_out = 0;
    if (!dsp1_hle_command_shape(command, &want_in, &want_out)) return false;
    if (inputCount != want_in || outputCapacity < want_out) return false;
    if ((want_in > 0 && !inputs) || (want_out > 0 && !outputs)) return false;

    const int16_t* in = inputs;
    int16_t out[4] = {0, 0, 0, 0};
    switch (command) {
        case 0x00: out[0] = t16(mul15(in[0], in[1])); break;
        // The same product with its lowest bit forced on: 0 times 0 gives 1.
        case 0x20: out[0] = t16(mul15(in[0], in[1]) | 1); break;
        case 0x02:
            if (!state || !command_projection(state, in, out)) return false;
            break;
        case 0x04:
            // in[0] is the angle, in[1] the radius: 0x4000 and 1000 give 999 and 0.
            out[0] = t16(mul15(in[1], dsp1_sin(in[0])));
            out[1] = t16(mul15(in[1], dsp1_cos(in[0])));
            break;
        case 0x06:
            if (!state || !command_project_point(state, in, out)) return false;
            break;
        case 0x08: {
            // Twice the sum of squares can pass the signed 32-bit range, so it is added up
            // unsigned, where wrapping is defined. The low word goes out first.
            const int32_t sum = static_cast<int32_t>((static_cast<uint32_t>(in[0] * in[0]) +
                                                      static_cast<uint32_t>(in[1] * in[1]) +
                                                      static_cast<uint32_t>(in[2] * in[2])) *
                                                     2u);
            out[0] = t16(sum & 0xFFFF);
            out[1] = t16(sum >> 16);
            break;
        }
        case 0x0A:
            if (!state || !command_raster(state, in, out)) return false;
            break;
        case 0x0C: {
            // Rotates the pair (in[1], in[2]) by the angle in[0]: 0x4000 with (100, 0) gives (0,
            // -99).
            const int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
            out[0] = t16(mul15(s, in[2]) + mul15(c, in[1]));
            out[1] = t16(mul15(c, in[2]) - mul15(s, in[1]));
            break;
        }
        case 0x10: inverse(in[0], in[1], &out[0], &out[1]); break;
        case 0x18: {
            // Squared distance minus squared radius, in 64 bits because three squares can exceed
            // 32. The shift rounds down, so a slightly negative difference still shows: 3, 4, 0
            // with radius 6 is -11 and yields -1.
            const int64_t r = static_cast<int64_t>(in[2]) * in[2] + static_cast<int64_t>(in[1]) * in[1] +
                              static_cast<int64_t>(in[0]) * in[0] - static_cast<int64_t>(in[3]) * in[3];
            out[0] = t16(r >> 15);
            break;
        }
        case 0x28:
            if (!command_distance(in, out)) return false;
            break;
        case 0x80: break;
        default: return false;
    }
    for (int i = 0; i < want_out; i++) outputs[i] = out[i];
    if (outputCount) *outputCount = want_out;
    return true;
}

bool dsp1_hle_execute(uint8_t command, const int16_t* inputs, int inputCount, int16_t* outputs,
                      int outputCapacity, int* outputCount) {
    // Without a state the commands 0x02, 0x06 and 0x0A are refused.
    return dsp1_hle_execute_state(nullptr, command, inputs, inputCount, outputs, outputCapacity, outputCount);
}

// ---- busy estimates ------------------------------------------------------------------------------

// Cycle counts measured on the chip running its firmware, per command and, for the projection
// commands, per the input patterns the game uses.
static uint32_t estimate_projection(uint16_t p0, uint16_t p5) {
    if (p0 == 0x0880) return 529;
    if (p0 == 0x0800) return 483;
    if (p0 != 0x0EE0) return 503;
    if (p5 == 0x8000) return 505;
    if (p5 == 0x00C0) return 517;
    return 521;
}

static uint32_t estimate_project_point(uint16_t p, uint16_t p5, uint16_t i0, uint16_t i1) {
    if (p == 0x0800) return i1 < 2832 ? 336 : 334;
    if (p == 0x0EE0) {
        // The words are compared unsigned, so a negative coordinate counts as 0x8000 or more and
        // does not land in this branch.
        if (i0 < 1073) {
            if (p5 == 0x00C0) return 327;
            if (p5 == 0x8000) return 339;
            return 334;
        }
        if (i0 == 0x0E60) {
            if (p5 == 0x00C0) return (i1 & 0x80) ? 351 : 353;
            return p5 == 0x8000 ? 353 : 356;
        }
        if (i0 == 0x0EE0) {
            if (p5 != 0x00C0) {
                if (p5 == 0x8000) return 321;
                return i1 == 3024 ? 298 : 338;
            }
            if (i1 == 3024 || i1 == 2832) return 346;
            return i1 == 2640 ? 342 : 344;
        }
    }
    return 338;
}

uint32_t dsp1_hle_busy_estimate(const Dsp1Hle* hle) {
    // Keeps the bit pattern, so a negative input can match constants such as 0x8000. Command 0x06
    // is timed by the inputs of the last 0x02 as well as its own.
    const auto u = [](int16_t v) { return static_cast<uint16_t>(v); };
    switch (hle->command) {
        case 0x00:
        case 0x04:
        case 0x0C:
        case 0x20: return 4;
        case 0x08:
        case 0x18: return 6;
        case 0x0A: return 130;
        case 0x10: return 40;
        case 0x28: return 65;
        case 0x02: return estimate_projection(u(hle->input[0]), u(hle->input[5]));
        case 0x06:
            return estimate_project_point(u(hle->last02[0]), u(hle->last02[5]), u(hle->input[0]),
                                          u(hle->input[1]));
        default: return 2;
    }
}

// ---- handshake ------------------------------------------------------------------------------------

// Short waits the chip takes between the bytes of one exchange.
static constexpr uint32_t BUSY_BYTE = 2;
static constexpr uint32_t BUSY_DONE = 3;
static constexpr uint32_t BUSY_NEXT_LINE = 121;
// What one data-register access costs a game polling without the clock moving.
static constexpr uint32_t POLL_COST = 6;

void dsp1_hle_reset(Dsp1* d) {
    std::memset(&d->hle, 0, sizeof(d->hle));
    d->hle.phase = DSP1_HLE_IDLE;
    // drc is 1 while a single command byte is awaited and 0 while 16-bit words move; drs tells
    // which half of a word comes next.
    d->drc = 1;
    d->drs = 0;
    d->rqm = 1;
}

static void stop(Dsp1* d, uint8_t command) {
    Dsp1Hle& h = d->hle;
    h.phase = DSP1_HLE_STOPPED;
    h.stopped_command = command;
    // With busy at 0 neither charge_poll nor dsp1_hle_advance raises rqm again, so the chip stays
    // not ready.
    h.busy = 0;
    d->drc = 1;
    d->drs = 0;
    d->rqm = 0;
    dsp1_report_stop(d, command);
}

static void to_idle(Dsp1* d) {
    // Leaves rqm and busy alone; the callers set the wait that follows.
    d->hle.phase = DSP1_HLE_IDLE;
    d->drc = 1;
    d->drs = 0;
}

// Runs the received command; false when it stopped the emulation.
static bool run(Dsp1* d) {
    Dsp1Hle& h = d->hle;
    // Copied before execution because the estimate for later 0x06 commands needs it after input
    // has been overwritten.
    if (h.command == 0x02) std::memcpy(h.last02, h.input, sizeof(h.last02));
    int produced = 0;
    if (!dsp1_hle_execute_state(&h.state, h.command, h.input, h.input_count, h.output, 4, &produced)) {
        // stop() has already settled busy and rqm, so callers must not start a wait after a false
        // return.
        stop(d, h.command);
        return false;
    }
    if (h.output_count > 0) {
        h.phase = DSP1_HLE_SENDING;
        d->drc = 0;
        h.output_index = 0;
        h.wrote_during_output = 0;
    } else {
        to_idle(d);
    }
    d->drs = 0;
    return true;
}

// A game polling the data register without the master clock moving still spends chip time.
static void charge_poll(Dsp1* d) {
    Dsp1Hle& h = d->hle;
    // Only a repeated access at an unchanged time is charged; the first one merely notes the time.
    // A wait of 121 is used up by the 21st charge, after which rqm rises and the polling loop can
    // end.
    if (h.access_recorded && h.last_access_master == d->lastSync && h.busy > 0) {
        if (h.busy <= POLL_COST) {
            h.busy = 0;
            d->rqm = 1;
        } else {
            h.busy -= POLL_COST;
        }
    }
    h.last_access_master = d->lastSync;
    h.access_recorded = 1;
}

// One output byte left the chip, by a read or by a write during output.
static void consume_output(Dsp1* d) {
    Dsp1Hle& h = d->hle;
    const bool high = h.output_index & 1;
    h.output_index++;
    // After the low byte only drs flips; rqm stays up so the high byte can follow at once.
    if (!high) {
        d->drs = static_cast<uint8_t>(!d->drs);
        return;
    }
    d->drs = 0;
    d->rqm = 0;
    if (h.output_index < h.output_count * 2) {
        h.busy = BUSY_BYTE;
        return;
    }
    if (h.command == 0x0A && !h.wrote_during_output) {
        // The raster command keeps producing the next screen line until the game writes.
        h.input[0] = t16(h.input[0] + 1);
        if (run(d)) h.busy = BUSY_NEXT_LINE;
        return;
    }
    to_idle(d);
    h.busy = BUSY_DONE;
}

uint8_t dsp1_hle_read_data(Dsp1* d) {
    Dsp1Hle& h = d->hle;
    // Charged before the readiness test, since the polls that come back empty are the ones that
    // must use up the wait.
    charge_poll(d);
    if (h.phase != DSP1_HLE_SENDING || !d->rqm) return 0;
    // The mask keeps the index within the four output words.
    const uint16_t word = static_cast<uint16_t>(h.output[(h.output_index >> 1) & 3]);
    const uint8_t value = (h.output_index & 1) ? static_cast<uint8_t>(word >> 8) : static_cast<uint8_t>(word);
    consume_output(d);
    return value;
}

void dsp1_hle_write_data(Dsp1* d, uint8_t value) {
    Dsp1Hle& h = d->hle;
    charge_poll(d);
    switch (h.phase) {
        case DSP1_HLE_IDLE: {
            // Counted before the lookup, so unknown command bytes appear in the statistics too.
            d->commandCount[value]++;
            int inputs = 0, outputs = 0;
            if (!dsp1_hle_command_shape(value, &inputs, &outputs)) {
                stop(d, value);
                return;
            }
            std::memset(h.input, 0, sizeof(h.input));
            h.command = value;
            h.input_count = static_cast<uint8_t>(inputs);
            h.output_count = static_cast<uint8_t>(outputs);
            h.input_index = 0;
            h.output_index = 0;
            if (inputs > 0) {
                h.phase = DSP1_HLE_RECEIVING;
                d->drc = 0;
                // drs starts at 0, for the low byte of the first word.
                d->drs = 0;
            } else if (!run(d)) {
                return;
            }
            h.busy = BUSY_BYTE;
            d->rqm = 0;
            return;
        }
        case DSP1_HLE_RECEIVING: {
            // The remainder keeps the index within the seven input words.
            const int word = (h.input_index >> 1) % 7;
            const bool high = h.input_index & 1;
            uint16_t w = static_cast<uint16_t>(h.input[word]);
            // Bytes arrive low first: 0x34 and then 0x12 build 0x1234.
            w = high ? static_cast<uint16_t>((w & 0x00FF) | value << 8)
                     : static_cast<uint16_t>((w & 0xFF00) | value);
            h.input[word] = static_cast<int16_t>(w);
            h.input_index++;
            d->drs = static_cast<uint8_t>(!d->drs);
            if (h.input_index >= h.input_count * 2) {
                // run() comes after the drs flip because it sets drs back to 0 for the output. rqm
                // drops whether or not the command succeeded.
                if (run(d)) h.busy = dsp1_hle_busy_estimate(&h);
                d->rqm = 0;
            } else if (high) {
                h.busy = BUSY_BYTE;
                d->rqm = 0;
            }
            return;
        }
        case DSP1_HLE_SENDING:
            h.wrote_during_output = 1;
            // A write here moves the output on by one byte just as a read does; its value is
            // dropped.
            consume_output(d);
            return;
        default: return;  // stopped for good
    }
}

void dsp1_hle_advance(Dsp1* d, uint64_t cycles) {
    Dsp1Hle& h = d->hle;
    if (h.busy == 0 || cycles == 0) return;
    // Cycles beyond the wait are discarded. Below it, cycles is smaller than a 32-bit count, so
    // the narrowing in the other branch loses nothing.
    if (cycles >= h.busy) {
        h.busy = 0;
        if (h.phase != DSP1_HLE_STOPPED) d->rqm = 1;
    } else {
        h.busy -= static_cast<uint32_t>(cycles);
    }
}

// ---- snapshot -------------------------------------------------------------------------------------

static void stream_i16(SnapshotStream* s, int16_t* v) {
    // The word is written back after streaming, so one routine serves both saving and loading.
    uint16_t u = static_cast<uint16_t>(*v);
    snapshot_stream_u16(s, &u);
    *v = static_cast<int16_t>(u);
}

void dsp1_hle_saveload(Dsp1Hle* h, SnapshotStream* s) {
    Dsp1HleState& st = h->state;
    // The order and widths here and below are the snapshot layout. Moving or dropping a field, the
    // unused ones included, would shift everything after it.
    int16_t* words[] = {&st.sinAz, &st.cosAz,  &st.sinZe, &st.cosZe,   &st.nx,      &st.ny,
                        &st.nz,    &st.gx,     &st.gy,    &st.gz,      &st.sMant,   &st.sExp,
                        &st.s,     &st.czMant, &st.czExp, &st.vOffset, &st.secMant, &st.secExp};
    for (int16_t* w : words) stream_i16(s, w);
    snapshot_stream_bool(s, &st.valid);
    snapshot_stream_u8(s, &st.unused);
    for (int16_t& v : h->input) stream_i16(s, &v);
    for (int16_t& v : h->output) stream_i16(s, &v);
    snapshot_stream_u8(s, &h->phase);
    snapshot_stream_u8(s, &h->command);
    snapshot_stream_u8(s, &h->input_count);
    snapshot_stream_u8(s, &h->output_count);
    snapshot_stream_u8(s, &h->input_index);
    snapshot_stream_u8(s, &h->output_index);
    snapshot_stream_bool(s, &h->wrote_during_output);
    snapshot_stream_u8(s, &h->stopped_command);
    snapshot_stream_u32(s, &h->busy);
    for (int16_t& v : h->last02) stream_i16(s, &v);
    snapshot_stream_bytes(s, h->unused0, sizeof(h->unused0));
    snapshot_stream_u64(s, &h->last_access_master);
    snapshot_stream_bool(s, &h->access_recorded);
    snapshot_stream_bytes(s, h->unused1, sizeof(h->unused1));
}

void dsp1_hle_validate(Dsp1Hle* h) {
    // Brings loaded fields back into range before the handshake uses them; an unknown phase
    // becomes idle.
    if (h->phase > DSP1_HLE_STOPPED) h->phase = DSP1_HLE_IDLE;
    if (h->phase == DSP1_HLE_RECEIVING || h->phase == DSP1_HLE_SENDING) {
        int inputs = 0, outputs = 0;
        if (!dsp1_hle_command_shape(h->command, &inputs, &outputs)) {
            h->phase = DSP1_HLE_IDLE;
        } else {
            // Counts are taken from the table again rather than from the snapshot. An index at or
            // past the end has nothing left to transfer: 0x06 takes three words, so receiving with
            // index 6 falls back to idle.
            h->input_count = static_cast<uint8_t>(inputs);
            h->output_count = static_cast<uint8_t>(outputs);
            if (h->phase == DSP1_HLE_RECEIVING && h->input_index >= inputs * 2) h->phase = DSP1_HLE_IDLE;
            if (h->phase == DSP1_HLE_SENDING && h->output_index >= outputs * 2) h->phase = DSP1_HLE_IDLE;
        }
    }
    // Covers the phases that skipped the table lookup above.
    if (h->input_count > 7) h->input_count = 7;
    if (h->output_count > 4) h->output_count = 4;
}
