/*
 * Recolours finished frames as a chosen television tube would show them. A setup call selects a
 * tube kind by number or from the environment, and build() fills a table that holds one finished
 * colour per 15-bit input, so the per-pixel work is a single lookup. Table pointer and active flag
 * are shared globals without a lock, so setup must not run while a frame is being mapped. While
 * the flag is clear, mapping is a plain copy.
 */
#include "hw/ppu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform_env.h"

namespace {

struct Chroma {
    double x, y;
};

struct Primaries {
    Chroma r, g, b;
    Chroma white;
};

struct Tube {
    Primaries primaries;
    double gamma;
    double gain;
    double lift;  // black level the tube never gets below
};

using Mat3 = double[3][3];

}  // namespace

static constexpr Chroma kD65 = {0.3127, 0.329};
static constexpr Primaries kSrgb = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};

// Indexed by kind 1-3. Phosphor chromaticities of consumer tubes of the console's time; the
// aperture-grille tube's red and green sit slightly apart from the broadcast set.
static constexpr Tube kTubes[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, kD65}, 2.4, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, kD65}, 2.5, 0.9, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, kD65}, 2.35, 0.95, 0.002},
};

// Five bits per channel: 32 * 32 * 32 entries, so a masked 15-bit index cannot leave the table.
static constexpr size_t LUT_ENTRIES = 32768;

static uint32_t* g_lut = nullptr;
static int g_active = 0;

// Cofactors divided by the determinant. `out` must not be `m`, whose elements are still read after
// the first results are stored, and `m` must not be singular.
static void mat_inverse(const Mat3 m, Mat3 out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double inv = 1.0 / det;
    out[0][0] = c00 * inv;
    out[1][0] = c01 * inv;
    out[2][0] = c02 * inv;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

static void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
}

// Columns are the primaries' XYZ, scaled so that RGB (1, 1, 1) lands on the white point.
static void rgb_to_xyz(const Primaries& p, Mat3 out) {
    const Chroma c[3] = {p.r, p.g, p.b};
    Mat3 raw;
    for (int j = 0; j < 3; j++) {
        raw[0][j] = c[j].x / c[j].y;
        // Each primary is taken at luminance Y = 1, which makes X = x / y and Z = (1 - x - y) / y.
        raw[1][j] = 1.0;
        raw[2][j] = (1.0 - c[j].x - c[j].y) / c[j].y;
    }
    const double w[3] = {p.white.x / p.white.y, 1.0, (1.0 - p.white.x - p.white.y) / p.white.y};
    Mat3 inv;
    mat_inverse(raw, inv);
    for (int j = 0; j < 3; j++) {
        // `s` is the amount of primary j needed for the three to add up to the white point.
        const double s = inv[j][0] * w[0] + inv[j][1] * w[1] + inv[j][2] * w[2];
        for (int i = 0; i < 3; i++) out[i][j] = raw[i][j] * s;
    }
}

// Takes linear light to an sRGB byte. The lift is applied before the curve, so black stays visibly
// grey: x = 0 with a lift of 0.012 encodes to 29.
static uint32_t encode_channel(double x, double lift) {
    // The matrix can give negative values for tube colours outside the sRGB gamut; they are cut to
    // 0 here, before pow sees them.
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    x = x * (1.0 - lift) + lift;
    double e;
    if (x >= 1.0) {
        e = 1.0;
    } else if (x <= 0.0031308) {
        e = 12.92 * x;
    } else {
        e = 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    }
    if (e > 1.0) e = 1.0;
    return static_cast<uint32_t>(e * 255.0 + 0.5);
}

static int build(int kind) {
    if (!g_lut) {
        g_lut = new (std::nothrow) uint32_t[LUT_ENTRIES];
        if (!g_lut) {
            g_active = 0;
            return 0;
        }
    }
    if (kind < 1 || kind > 3) return 0;
    const Tube& tube = kTubes[kind];
    Mat3 tube_xyz, srgb_xyz, xyz_srgb, m;
    rgb_to_xyz(tube.primaries, tube_xyz);
    rgb_to_xyz(kSrgb, srgb_xyz);
    mat_inverse(srgb_xyz, xyz_srgb);
    // Tube RGB to sRGB in one matrix. Both sets share the D65 white, so equal inputs stay neutral:
    // full white on kind 1 becomes 246 in all three channels.
    mat_mul(xyz_srgb, tube_xyz, m);
    // 32,768 entries with three pow calls each: about a millisecond, once per setup.
    for (uint32_t i = 0; i < LUT_ENTRIES; i++) {
        // Red sits in the low five bits, as in console colours. Dividing by 31 makes the top level
        // exactly 1.0.
        double c[3] = {(i & 31) / 31.0, ((i >> 5) & 31) / 31.0, (i >> 10) / 31.0};
        for (double& v : c) {
            v = std::pow(v, tube.gamma) * tube.gain;
            if (v > 1.0) v = 1.0;
        }
        uint32_t out[3];
        for (int k = 0; k < 3; k++) {
            out[k] = encode_channel(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2], tube.lift);
        }
        // The top byte stays 0 so that the mapping can OR in the source pixel's own.
        g_lut[i] = out[0] << 16 | out[1] << 8 | out[2];
    }
    return 1;
}

int snes_color_lut_kind_from_name(const char* text, int* out_kind) {
    if (!text || !out_kind) return 0;
    // The position of a name is its kind number, so the order must follow the SNES_COLOR_LUT
    // constants.
    static const char* const names[4] = {"raw", "crt", "composite", "trinitron"};
    for (int k = 0; k < 4; k++) {
        if (std::strcmp(text, names[k]) == 0) {
            *out_kind = k;
            return 1;
        }
    }
    return 0;
}

const char* snes_color_lut_kind_name(int kind) {
    switch (kind) {
        case SNES_COLOR_LUT_CRT: return "CRT";
        case SNES_COLOR_LUT_COMPOSITE: return "Composite";
        case SNES_COLOR_LUT_APERTURE_GRILLE: return "Aperture grille";
        default: return "Raw";
    }
}

int snes_color_lut_setup_kind(int kind) {
    // Cleared first, so that raw, an unknown kind and a failed allocation all leave the table off.
    g_active = 0;
    if (kind == SNES_COLOR_LUT_RAW) return 0;
    if (kind < 0 || kind > 3) return -1;
    if (!build(kind)) return -1;
    g_active = 1;
    return 1;
}

int snes_color_lut_setup() {
    const char* v = platform_env_get("PELLORY_SCREEN");
    int kind = 0;
    // An unset, unknown or raw name returns before the flag is touched, so a table that was
    // already active stays active.
    if (!v || !v[0] || !snes_color_lut_kind_from_name(v, &kind) || kind == SNES_COLOR_LUT_RAW) return 0;
    g_active = 0;
    g_active = build(kind);
    return g_active;
}

int snes_color_lut_active() {
    return g_active;
}

void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count) {
    if (!src || !dst) return;
    if (g_active && g_lut) {
        for (size_t i = 0; i < count; i++) {
            const uint32_t p = src[i];
            // Keeps the top five bits of each channel and swaps red and blue into table order:
            // 0xFF8000 gives 31 + (16 << 5) = 543.
            const uint32_t index = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
            dst[i] = (p & 0xFF000000u) | g_lut[index];
        }
    } else if (src != dst) {
        std::memmove(dst, src, count * sizeof *dst);
    }
}
