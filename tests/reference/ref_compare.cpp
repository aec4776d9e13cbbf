#include "reference/ref_compare.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// ---- pictures ----------------------------------------------------------------------------

uint16_t ref_rgb8_to_15(uint32_t xrgb) {
    const uint32_t r = (xrgb >> 16) & 0xFF;
    const uint32_t g = (xrgb >> 8) & 0xFF;
    const uint32_t b = xrgb & 0xFF;
    return static_cast<uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

Picture15 ref_picture_from_xrgb(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                uint32_t keep_columns) {
    Picture15 out;
    if (pixels.size() < static_cast<size_t>(width) * height || keep_columns == 0) return out;
    uint32_t step = 0;
    if (keep_columns == width) step = 1;
    if (keep_columns * 2 == width) step = 2;
    if (step == 0) return out;
    out.width = keep_columns;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(keep_columns) * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < keep_columns; x++) {
            out.pixels[static_cast<size_t>(y) * keep_columns + x] =
                ref_rgb8_to_15(pixels[static_cast<size_t>(y) * width + x * step]);
        }
    }
    return out;
}

bool ref_read_png(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    pixels->resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < pixels->size(); i++) {
        const unsigned char* p = data + i * 3;
        (*pixels)[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    stbi_image_free(data);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

PictureDiff ref_compare_pictures(const Picture15& ours, const Picture15& reference) {
    PictureDiff d;
    if (ours.width != reference.width || ours.height != reference.height || ours.pixels.empty()) {
        d.size_mismatch = true;
        return d;
    }
    for (size_t i = 0; i < ours.pixels.size(); i++) {
        if (ours.pixels[i] == reference.pixels[i]) continue;
        if (d.differing++ == 0) {
            d.first_x = static_cast<int>(i % ours.width);
            d.first_y = static_cast<int>(i / ours.width);
            d.ours = ours.pixels[i];
            d.reference = reference.pixels[i];
        }
    }
    return d;
}

static std::string rgb15_text(uint16_t c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%u,%u,%u)", c & 31, (c >> 5) & 31, (c >> 10) & 31);
    return buf;
}

std::string ref_describe(const PictureDiff& d) {
    if (d.size_mismatch) return "pictures differ in size";
    if (d.differing == 0) return "pictures agree";
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu pixels differ; first at column %d, row %d: ours %s, reference %s",
                  d.differing, d.first_x, d.first_y, rgb15_text(d.ours).c_str(), rgb15_text(d.reference).c_str());
    return buf;
}

// ---- work RAM ----------------------------------------------------------------------------

MemoryDiff ref_compare_memory(const uint8_t* ours, size_t ours_size, const uint8_t* reference, size_t ref_size,
                              const std::vector<ByteRange>& excluded) {
    MemoryDiff d;
    if (!ours || !reference || ours_size != ref_size) {
        d.size_mismatch = true;
        return d;
    }
    for (size_t a = 0; a < ours_size; a++) {
        if (ours[a] == reference[a]) continue;
        bool skip = false;
        for (const ByteRange& r : excluded) skip = skip || (a >= r.first && a <= r.last);
        if (skip) {
            d.differing_excluded++;
            continue;
        }
        if (d.differing++ == 0) {
            d.first = static_cast<long>(a);
            d.ours = ours[a];
            d.reference = reference[a];
        }
    }
    return d;
}

std::string ref_describe(const MemoryDiff& d) {
    if (d.size_mismatch) return "memories differ in size or one is missing";
    char buf[160];
    if (d.differing == 0) {
        std::snprintf(buf, sizeof buf, "memory agrees (%zu bytes differ inside known ranges)", d.differing_excluded);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%zu bytes differ; first at $7E:%04lX/%05lX: ours $%02X, reference $%02X", d.differing,
                  d.first & 0xFFFF, d.first, d.ours, d.reference);
    return buf;
}

// ---- audio -------------------------------------------------------------------------------

bool ref_read_wav(const std::string& path, Audio* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o]) | static_cast<uint8_t>(bytes[o + 1]) << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    uint32_t channels = 0, rate = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t len = u32(pos + 4);
        const size_t body = pos + 8;
        if (len > bytes.size() - body) return false;
        if (bytes.compare(pos, 4, "fmt ") == 0 && len >= 16) {
            if (u16(body) != 1) return false;  // PCM only
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (bytes.compare(pos, 4, "data") == 0) {
            if (bits != 16 || (channels != 1 && channels != 2) || rate == 0) return false;
            const size_t count = len / 2;
            out->rate = rate;
            out->samples.clear();
            out->samples.reserve(channels == 2 ? count : count * 2);
            for (size_t i = 0; i < count; i++) {
                const int16_t s = static_cast<int16_t>(u16(body + i * 2));
                out->samples.push_back(s);
                if (channels == 1) out->samples.push_back(s);
            }
            if (out->samples.size() & 1) out->samples.pop_back();
            return true;
        }
        pos = body + len + (len & 1);
    }
    return false;
}

static std::vector<double> mono(const Audio& a) {
    std::vector<double> m(a.samples.size() / 2);
    for (size_t i = 0; i < m.size(); i++) m[i] = (a.samples[2 * i] + a.samples[2 * i + 1]) * 0.5;
    return m;
}

// Fundamental period by normalised autocorrelation: the first lag after the correlation has
// dipped below zero whose peak reaches 0.8. Lags up to a third of the window.
static double window_period(const double* x, size_t n) {
    double energy = 0;
    for (size_t i = 0; i < n; i++) energy += x[i] * x[i];
    if (energy <= 0) return 0;
    const size_t max_lag = n / 3;
    std::vector<double> r(max_lag + 1, 0.0);
    for (size_t lag = 1; lag <= max_lag; lag++) {
        double s = 0, e1 = 0, e2 = 0;
        for (size_t i = 0; i + lag < n; i++) {
            s += x[i] * x[i + lag];
            e1 += x[i] * x[i];
            e2 += x[i + lag] * x[i + lag];
        }
        r[lag] = (e1 > 0 && e2 > 0) ? s / std::sqrt(e1 * e2) : 0;
    }
    size_t lag = 1;
    while (lag <= max_lag && r[lag] > 0) lag++;
    size_t best = 0;
    for (; lag <= max_lag; lag++) {
        if (r[lag] >= 0.8 && (best == 0 || r[lag] > r[best])) best = lag;
        if (best != 0 && r[lag] < r[best] - 0.2) break;  // past the first strong peak
    }
    if (best == 0) return 0;
    // Parabolic refinement of the peak position.
    if (best > 1 && best < max_lag) {
        const double a = r[best - 1], b = r[best], c = r[best + 1];
        const double den = a - 2 * b + c;
        if (den != 0) return best + 0.5 * (a - c) / den;
    }
    return static_cast<double>(best);
}

std::vector<AudioWindow> ref_audio_windows(const Audio& audio, long offset, double window_seconds) {
    std::vector<AudioWindow> out;
    const std::vector<double> m = mono(audio);
    const size_t n = static_cast<size_t>(std::lround(audio.rate * window_seconds));
    if (n == 0) return out;
    for (long start = offset; start >= 0 && static_cast<size_t>(start) + n <= m.size(); start += static_cast<long>(n)) {
        const double* x = &m[static_cast<size_t>(start)];
        double e = 0;
        for (size_t i = 0; i < n; i++) e += x[i] * x[i];
        AudioWindow w;
        w.rms = std::sqrt(e / static_cast<double>(n));
        w.period = window_period(x, n);
        out.push_back(w);
    }
    return out;
}

// Loudness in blocks of 32 samples, for the lag search.
static std::vector<double> contour(const Audio& a) {
    const std::vector<double> m = mono(a);
    std::vector<double> c(m.size() / 32);
    for (size_t b = 0; b < c.size(); b++) {
        double e = 0;
        for (size_t i = 0; i < 32; i++) e += std::fabs(m[b * 32 + i]);
        c[b] = e / 32;
    }
    return c;
}

long ref_audio_best_lag(const Audio& ours, const Audio& reference, long max_lag) {
    const std::vector<double> a = contour(ours);
    const std::vector<double> b = contour(reference);
    const long max_blocks = max_lag / 32;
    long best = 0;
    double best_score = -1;
    for (long lag = -max_blocks; lag <= max_blocks; lag++) {
        double s = 0;
        for (long i = 0; i < static_cast<long>(a.size()); i++) {
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(b.size())) continue;
            s -= std::fabs(a[static_cast<size_t>(i)] - b[static_cast<size_t>(j)]);
        }
        if (best_score == -1 || s > best_score) {
            best_score = s;
            best = lag;
        }
    }
    // Refine to the sample within the best block.
    const std::vector<double> ma = mono(ours);
    const std::vector<double> mb = mono(reference);
    long best_sample = best * 32;
    double best_err = -1;
    for (long lag = best * 32 - 32; lag <= best * 32 + 32; lag++) {
        double err = 0;
        for (long i = 0; i < static_cast<long>(ma.size()); i += 4) {
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(mb.size())) continue;
            err += std::fabs(ma[static_cast<size_t>(i)] - mb[static_cast<size_t>(j)]);
        }
        if (best_err < 0 || err < best_err) {
            best_err = err;
            best_sample = lag;
        }
    }
    return best_sample;
}

AudioDiff ref_compare_audio(const Audio& ours, const Audio& reference, double window_seconds, long max_lag,
                            const AudioTolerance& tol) {
    AudioDiff d;
    d.lag = ref_audio_best_lag(ours, reference, max_lag);
    const std::vector<AudioWindow> a = ref_audio_windows(ours, d.lag < 0 ? -d.lag : 0, window_seconds);
    const std::vector<AudioWindow> b = ref_audio_windows(reference, d.lag > 0 ? d.lag : 0, window_seconds);
    const size_t n = std::min(a.size(), b.size());
    d.windows = n;
    for (size_t i = 0; i < n; i++) {
        const AudioWindow& x = a[i];
        const AudioWindow& y = b[i];
        if (x.rms < tol.silence_rms && y.rms < tol.silence_rms) continue;
        d.loud_windows++;
        bool bad = std::fabs(x.rms - y.rms) > tol.relative_rms * std::max(x.rms, y.rms) + tol.absolute_rms;
        if (bad) d.envelope_failures++;
        if (x.period > 0 && y.period > 0) {
            d.pitch_compared++;
            if (std::fabs(x.period - y.period) > tol.relative_period * std::max(x.period, y.period)) {
                d.pitch_failures++;
                bad = true;
            }
        }
        // One side periodic and the other not is no failure: a window holding a note's start,
        // a key-off or noise can fall either way of the periodicity threshold.
        if (bad && d.first_failure < 0) {
            d.first_failure = static_cast<long>(i);
            d.first_ours = x;
            d.first_reference = y;
        }
    }
    return d;
}

std::string ref_describe(const AudioDiff& d) {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "%zu windows (%zu with sound), lag %ld samples; %zu loudness and %zu of %zu pitch "
                  "disagreements",
                  d.windows, d.loud_windows, d.lag, d.envelope_failures, d.pitch_failures, d.pitch_compared);
    std::string s = buf;
    if (d.first_failure >= 0) {
        std::snprintf(buf, sizeof buf, "; first in window %ld: ours rms %.0f period %.2f, reference rms %.0f period %.2f",
                      d.first_failure, d.first_ours.rms, d.first_ours.period, d.first_reference.rms,
                      d.first_reference.period);
        s += buf;
    }
    return s;
}
