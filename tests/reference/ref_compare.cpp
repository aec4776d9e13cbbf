/*
 * Turns two recordings of the same run into comparable forms and reports where they part. Each
 * kind of data takes the same path: it is loaded or converted, compared into a plain result struct
 * holding counts and the first difference, and turned into one line of text by the ref_describe
 * overload for that struct. Pictures are first cut to 15-bit pixels, memory is compared in place,
 * and audio is aligned in time before its windows are judged. The reference PNG check stands
 * apart: it works on 8-bit channels and writes its evidence to disk. No state is kept between
 * calls.
 */
#include "reference/ref_compare.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/platform_fs.h"

// ---- pictures ----------------------------------------------------------------------------

uint16_t ref_rgb8_to_15(uint32_t xrgb) {
    const uint32_t r = (xrgb >> 16) & 0xFF;
    const uint32_t g = (xrgb >> 8) & 0xFF;
    const uint32_t b = xrgb & 0xFF;
    // Red moves from the top of the input to the bottom of the result. For 0xFF8040 the channels
    // become 31, 16 and 8, giving 31 | 16 << 5 | 8 << 10 = 0x221F.
    return static_cast<uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

// Every rejected request returns the default Picture15 with no pixels, which ref_compare_pictures
// reports as a size mismatch when it stands on our side.
Picture15 ref_picture_from_xrgb(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                uint32_t keep_columns, uint32_t phase) {
    Picture15 out;
    if (pixels.size() < static_cast<size_t>(width) * height || keep_columns == 0) return out;
    // A step of 0 marks a width that is neither kept whole nor halved exactly. The phase must lie
    // below the step, so with every column kept only phase 0 is accepted.
    uint32_t step = 0;
    if (keep_columns == width) step = 1;
    if (keep_columns * 2 == width) step = 2;
    if (step == 0 || phase >= step) return out;
    out.width = keep_columns;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(keep_columns) * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < keep_columns; x++) {
            // With step 2 and phase 1, output column 3 reads input column 3 * 2 + 1 = 7.
            out.pixels[static_cast<size_t>(y) * keep_columns + x] =
                ref_rgb8_to_15(pixels[static_cast<size_t>(y) * width + x * step + phase]);
        }
    }
    return out;
}

// Reduces the lines first and leaves the columns to ref_picture_from_xrgb, so a width other than
// 256 or 512 yields an empty picture.
Picture15 ref_picture_normalised(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                 uint32_t phase, uint32_t field) {
    // A 256-column picture is converted with step 1, which would refuse phase 1; clearing it lets
    // a caller pass one phase for both widths.
    if (width != 512) phase = 0;
    // Passing the reduced height crops the picture, because rows lie one after another and the
    // converter reads only the first ones. A picture of fewer than 224 lines keeps its own height
    // and is not padded.
    if (height < 448 || pixels.size() < static_cast<size_t>(width) * 448)
        return ref_picture_from_xrgb(pixels, width, std::min<uint32_t>(height, 224), 256, phase);
    std::vector<uint32_t> lines;
    lines.reserve(static_cast<size_t>(width) * 224);
    // Only the lowest bit of `field` counts. Field 1 copies rows 1, 3, up to 447, which makes 224
    // rows, as field 0 does from row 0.
    for (uint32_t y = field & 1; y < 448; y += 2)
        lines.insert(lines.end(), pixels.begin() + static_cast<size_t>(y) * width,
                     pixels.begin() + static_cast<size_t>(y + 1) * width);
    return ref_picture_from_xrgb(lines, width, 224, 256, phase);
}

bool ref_read_png(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    int w = 0, h = 0, n = 0;
    // The final 3 makes stb_image deliver three bytes per pixel whatever the file holds, so the
    // loop below can step by 3; `n` receives the file's own channel count and is not used. On
    // failure the three outputs stay untouched.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    pixels->resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < pixels->size(); i++) {
        const unsigned char* p = data + i * 3;
        (*pixels)[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    // The buffer belongs to stb_image and must be released through it, after the last pixel has
    // been copied.
    stbi_image_free(data);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool ref_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
                   uint32_t height) {
    // A longer vector is accepted and its surplus ignored; a shorter one would be read past its
    // end below.
    if (pixels.size() < static_cast<size_t>(width) * height || width == 0 || height == 0) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size() / 3; i++) {
        // The narrowing casts keep the low eight bits, so the unused top byte of a pixel never
        // reaches the file.
        rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
    }
    // The last argument is the length of a row in bytes, three per pixel without padding.
    return stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                          static_cast<int>(width) * 3) != 0;
}

std::string ref_check_picture(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                              const std::string& reference_path, const std::string& shots_dir,
                              const std::string& name, int tolerance) {
    std::vector<uint32_t> reference;
    uint32_t rw = 0, rh = 0;
    const bool have = ref_read_png(reference_path, &reference, &rw, &rh);
    // The size test guards the loop below, which indexes both vectors by the reference's length.
    const bool same_size = have && rw == width && rh == height && pixels.size() >= reference.size();
    size_t differing = 0;
    int worst = 0;
    long first = -1;
    std::vector<uint32_t> diff;
    if (same_size) {
        diff.resize(reference.size());
        for (size_t i = 0; i < reference.size(); i++) {
            int delta = 0;
            // Shifts 0, 8 and 16 visit blue, green and red and leave the top byte out. A pixel is
            // judged by its worst channel: (10,20,30) against (11,23,30) has a delta of 3, so it
            // passes with tolerance 3 and fails with 2.
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>(pixels[i] >> shift & 0xFF);
                const int b = static_cast<int>(reference[i] >> shift & 0xFF);
                delta = std::max(delta, std::abs(a - b));
            }
            if (delta > tolerance) {
                if (first < 0) first = static_cast<long>(i);
                differing++;
                worst = std::max(worst, delta);
                diff[i] = 0xFF00FFu;
            } else {
                // The reference at a third of its brightness, so the magenta stands out.
                diff[i] = (reference[i] >> 2) & 0x3F3F3Fu;
            }
        }
        // A matching picture returns before the directory is made, so a passing check writes
        // nothing.
        if (differing == 0) return "";
    }
    platform_mkdir(shots_dir.c_str());
    const std::string candidate = shots_dir + "/" + name + ".png";
    // The outcome is kept so that the message can say whether there is a candidate to look at.
    const bool wrote = ref_write_png(candidate, pixels, width, height);
    std::ostringstream msg;
    if (!have) {
        msg << "no reference picture at " << reference_path;
    } else if (!same_size) {
        msg << "the picture is " << width << "x" << height << ", its reference " << reference_path << " "
            << rw << "x" << rh;
    } else {
        // A diff exists only in this branch, since the pixel loop ran only for equal sizes.
        const std::string diff_path = shots_dir + "/" + name + "_diff.png";
        ref_write_png(diff_path, diff, width, height);
        msg << differing << " pixels differ from " << reference_path << " by more than " << tolerance
            << " levels (at most " << worst << "; the first at " << first % width << "," << first / width
            << "); differing pixels are magenta in " << diff_path;
    }
    msg << "; the candidate is " << (wrote ? candidate : std::string("not written (") + candidate + ")")
        << ": look at it, and copy it to " << reference_path << " only if it is right";
    return msg.str();
}

PictureDiff ref_compare_pictures(const Picture15& ours, const Picture15& reference) {
    PictureDiff d;
    // An empty picture on our side counts as a mismatch, so two failed conversions cannot pass as
    // equal.
    if (ours.width != reference.width || ours.height != reference.height || ours.pixels.empty()) {
        d.size_mismatch = true;
        return d;
    }
    for (size_t i = 0; i < ours.pixels.size(); i++) {
        if (ours.pixels[i] == reference.pixels[i]) continue;
        // The post-increment is zero only at the first difference, so position and colours are
        // recorded once while the count goes on.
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
    // This must come first: after a mismatch `differing` is still 0 and would read as agreement.
    if (d.size_mismatch) return "pictures differ in size";
    if (d.differing == 0) return "pictures agree";
    char buf[160];
    // The strings from rgb15_text are temporaries that live until the end of this statement, long
    // enough for snprintf to read them.
    std::snprintf(buf, sizeof buf, "%zu pixels differ; first at column %d, row %d: ours %s, reference %s",
                  d.differing, d.first_x, d.first_y, rgb15_text(d.ours).c_str(),
                  rgb15_text(d.reference).c_str());
    return buf;
}

// ---- work RAM ----------------------------------------------------------------------------

MemoryDiff ref_compare_memory(const uint8_t* ours, size_t ours_size, const uint8_t* reference,
                              size_t ref_size, const std::vector<ByteRange>& excluded) {
    MemoryDiff d;
    if (!ours || !reference || ours_size != ref_size) {
        d.size_mismatch = true;
        return d;
    }
    for (size_t a = 0; a < ours_size; a++) {
        if (ours[a] == reference[a]) continue;
        // Ranges may overlap; their masks are joined, so a bit is ignored when at least one
        // matching range names it.
        uint8_t ignored = 0;
        for (const ByteRange& r : excluded) {
            // Both ends of a range are inclusive. A range with step 0 is skipped, which also keeps
            // the modulo below from dividing by zero.
            if (a < r.first || a > r.last || r.step == 0) continue;
            // With first 0x100, step 4 and span 2, address 0x105 has remainder 1 and is masked,
            // while 0x106 has remainder 2 and is compared in full.
            if ((a - r.first) % r.step < r.span) ignored |= r.mask;
        }
        // The XOR holds the bits that differ. For 0x13 against 0x11 it is 0x02: a mask of 0x0F
        // excuses the byte, a mask of 0xF0 does not.
        if (((ours[a] ^ reference[a]) & ~ignored) == 0) {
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
        std::snprintf(buf, sizeof buf, "memory agrees (%zu bytes differ inside known ranges)",
                      d.differing_excluded);
        return buf;
    }
    // The address is shown by its low 16 bits and then in full: offset 0x12345 prints as
    // $7E:2345/12345, so offsets above 0xFFFF remain distinguishable.
    std::snprintf(buf, sizeof buf, "%zu bytes differ; first at $7E:%04lX/%05lX: ours $%02X, reference $%02X",
                  d.differing, d.first & 0xFFFF, d.first, d.ours, d.reference);
    return buf;
}

// ---- audio -------------------------------------------------------------------------------

bool ref_read_wav(const std::string& path, Audio* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // WAV numbers are little-endian. Going through uint8_t stops bytes from 0x80 up from being
    // sign-extended where char is signed. Neither helper checks bounds; the callers do so first.
    auto u16 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o]) | static_cast<uint8_t>(bytes[o + 1])
                                                                          << 8);
    };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    uint32_t channels = 0, rate = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t len = u32(pos + 4);
        const size_t body = pos + 8;
        // The loop condition guarantees that `body` is within the file, so the subtraction cannot
        // wrap, and a chunk that claims more bytes than remain is refused.
        if (len > bytes.size() - body) return false;
        if (bytes.compare(pos, 4, "fmt ") == 0 && len >= 16) {
            if (u16(body) != 1) return false;  // PCM only
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (bytes.compare(pos, 4, "data") == 0) {
            // The format chunk has to come before the data: until it is read `bits` is 0 and the
            // file is refused. `out` is first written after this test, so a failed read leaves it
            // unchanged.
            if (bits != 16 || (channels != 1 && channels != 2) || rate == 0) return false;
            // Counts 16-bit values over both channels, not stereo frames.
            const size_t count = len / 2;
            out->rate = rate;
            out->samples.clear();
            out->samples.reserve(channels == 2 ? count : count * 2);
            for (size_t i = 0; i < count; i++) {
                const int16_t s = static_cast<int16_t>(u16(body + i * 2));
                out->samples.push_back(s);
                if (channels == 1) out->samples.push_back(s);
            }
            // Stereo data that ends on a left sample loses it, so that the vector holds whole
            // pairs.
            if (out->samples.size() & 1) out->samples.pop_back();
            return true;
        }
        // RIFF chunks are padded to an even length: a 5-byte body at offset 20 puts the next
        // header at 26.
        pos = body + len + (len & 1);
    }
    return false;
}

static std::vector<double> mono(const Audio& a) {
    std::vector<double> m(a.samples.size() / 2);
    // The two samples are added as int, so the sum cannot overflow 16 bits before it is halved.
    for (size_t i = 0; i < m.size(); i++) m[i] = (a.samples[2 * i] + a.samples[2 * i + 1]) * 0.5;
    return m;
}

// Fundamental period by normalised autocorrelation over lags up to a third of the window:
// past the first dip below zero, the strongest peak must reach 0.8 (else the window is not
// periodic), and the period is the first local peak that reaches 90 % of it, so that a
// waveform whose cycles differ a little (pitch modulation) is not read an octave low.
static double window_period(const double* x, size_t n) {
    double energy = 0;
    for (size_t i = 0; i < n; i++) energy += x[i] * x[i];
    if (energy <= 0) return 0;
    // Even at the longest lag two thirds of the window still overlap. The curve gets one entry
    // beyond that lag because the peak test and the refinement read the right-hand neighbour.
    const size_t max_lag = n / 3;
    std::vector<double> r(max_lag + 2, 0.0);
    for (size_t lag = 1; lag <= max_lag + 1; lag++) {
        double s = 0, e1 = 0, e2 = 0;
        for (size_t i = 0; i + lag < n; i++) {
            s += x[i] * x[i + lag];
            e1 += x[i] * x[i];
            e2 += x[i + lag] * x[i + lag];
        }
        // Dividing by the energy of the two overlapping parts keeps the value between -1 and 1, so
        // long lags do not score lower merely for having fewer samples.
        r[lag] = (e1 > 0 && e2 > 0) ? s / std::sqrt(e1 * e2) : 0;
    }
    // Near lag 0 a signal resembles itself whatever its pitch, so that slope is passed over. If
    // the curve never falls to zero, `start` ends beyond `max_lag`, `strongest` stays 0 and the
    // window counts as not periodic.
    size_t start = 1;
    while (start <= max_lag && r[start] > 0) start++;
    double strongest = 0;
    for (size_t lag = start; lag <= max_lag; lag++) strongest = std::max(strongest, r[lag]);
    if (strongest < 0.8) return 0;
    size_t best = 0;
    // Starts at 2 or later because the test reads r[lag - 1], and r[0] is never computed.
    for (size_t lag = std::max<size_t>(start, 2); lag <= max_lag; lag++) {
        // If the strongest peak is 0.98 at lag 80 and another reaches 0.93 at lag 40, the bar is
        // 0.882 and lag 40 is taken.
        if (r[lag] >= 0.9 * strongest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            best = lag;
            break;
        }
    }
    // No local peak is found, for instance, when the curve is still rising at the longest lag.
    if (best == 0) return 0;
    // Parabolic refinement of the peak position.
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    // The vertex of the parabola through the three points gives a fraction of a sample. Values
    // 0.90, 0.98 and 0.94 around lag 40 give den = -0.12 and a period of about 40.17; a flat top
    // has den 0 and keeps the whole lag.
    const double den = a - 2 * b + c;
    return den != 0 ? best + 0.5 * (a - c) / den : static_cast<double>(best);
}

// Normalised autocorrelation of n samples at one lag.
static double autocorr_at(const double* x, size_t n, size_t lag) {
    // Must stay the same formula as in window_period, since periods_agree relies on comparing the
    // curve the detector saw.
    double s = 0, e1 = 0, e2 = 0;
    for (size_t i = 0; i + lag < n; i++) {
        s += x[i] * x[i + lag];
        e1 += x[i] * x[i];
        e2 += x[i + lag] * x[i + lag];
    }
    return (e1 > 0 && e2 > 0) ? s / std::sqrt(e1 * e2) : 0;
}

// Two windows agree in pitch when their detected periods are within `relative` of each other,
// or when their normalised autocorrelations agree within 0.1 at every lag the detector
// searches: a sum of voices (or pitch modulation) can have several near-equal periodicities,
// and which peak is picked then depends on a sample or two, while the whole curve still shows
// any shift of pitch (1 % moves the third period of a square wave's curve by about 0.12).
static bool periods_agree(const double* a, const double* b, size_t n, double pa, double pb, double relative) {
    // With `relative` 0.01, periods 100 and 100.9 agree at once (0.9 against 1.009); 100 and 102
    // go on to the slower comparison of curves.
    if (std::fabs(pa - pb) <= relative * std::max(pa, pb)) return true;
    for (size_t lag = 1; lag <= n / 3; lag++) {
        if (std::fabs(autocorr_at(a, n, lag) - autocorr_at(b, n, lag)) > 0.1) return false;
    }
    return true;
}

std::vector<AudioWindow> ref_audio_windows(const Audio& audio, long offset, double window_seconds) {
    std::vector<AudioWindow> out;
    const std::vector<double> m = mono(audio);
    const size_t n = static_cast<size_t>(std::lround(audio.rate * window_seconds));
    // A zero length would never advance the loop below.
    if (n == 0) return out;
    // Only whole windows are taken, so a shorter tail is dropped, and a negative offset yields no
    // windows.
    for (long start = offset; start >= 0 && static_cast<size_t>(start) + n <= m.size();
         start += static_cast<long>(n)) {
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
    // The coarse search moves in whole blocks: a `max_lag` of 3204 gives 100 blocks, or 3200
    // samples either way, and the refinement then tries up to 32 samples more on both sides.
    const long max_blocks = max_lag / 32;
    long best = 0;
    double best_score = -1;
    for (long lag = -max_blocks; lag <= max_blocks; lag++) {
        double s = 0;
        for (long i = 0; i < static_cast<long>(a.size()); i++) {
            // Sets the sign of the result: a positive lag means that the same sound comes later in
            // the reference.
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(b.size())) continue;
            // The score is a negated sum of differences, so 0 is a perfect match and larger is
            // better.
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
        // Only every fourth sample is summed to save time, but the lag itself moves by one, so the
        // result is still exact to a sample.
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

// The offset within [-reach, reach] of `b_start` at which n samples of b best match n samples
// of a at `a_start` (normalised correlation), for event timing that drifts by a few samples.
static long local_lag(const std::vector<double>& a, size_t a_start, const std::vector<double>& b,
                      long b_start, size_t n, long reach) {
    long best = 0;
    // A correlation is never below -1, so the first offset that fits always replaces this start
    // value.
    double best_c = -2;
    for (long l = -reach; l <= reach; l++) {
        const long s = b_start + l;
        // Offsets that would leave `b` are skipped; if none fits, the result is 0. The range of
        // `a` is not tested here, so the caller must ensure that a_start + n fits.
        if (s < 0 || static_cast<size_t>(s) + n > b.size()) continue;
        double num = 0, ea = 0, eb = 0;
        for (size_t i = 0; i < n; i++) {
            const double x = a[a_start + i], y = b[static_cast<size_t>(s) + i];
            num += x * y;
            ea += x * x;
            eb += y * y;
        }
        const double c = (ea > 0 && eb > 0) ? num / std::sqrt(ea * eb) : 0;
        if (c > best_c) {
            best_c = c;
            best = l;
        }
    }
    return best;
}

AudioDiff ref_compare_audio(const Audio& ours, const Audio& reference, double window_seconds, long max_lag,
                            const AudioTolerance& tol) {
    AudioDiff d;
    d.lag = ref_audio_best_lag(ours, reference, max_lag);
    // Only the side whose sound comes later is advanced. For lag 40 window 0 starts at our sample
    // 0 and at reference sample 40; for lag -40 it is the other way round.
    const std::vector<AudioWindow> a = ref_audio_windows(ours, d.lag < 0 ? -d.lag : 0, window_seconds);
    const std::vector<AudioWindow> b = ref_audio_windows(reference, d.lag > 0 ? d.lag : 0, window_seconds);
    const std::vector<double> ma = mono(ours);
    const std::vector<double> mb = mono(reference);
    // Uses the same rounding as ref_audio_windows, so that i * len below is where window i begins
    // after the offset.
    const size_t len = static_cast<size_t>(std::lround(ours.rate * window_seconds));
    const size_t n = std::min(a.size(), b.size());
    d.windows = n;
    for (size_t i = 0; i < n; i++) {
        const AudioWindow& x = a[i];
        const AudioWindow& y = b[i];
        // A window silent on one side only is still compared, so missing sound shows up as a
        // loudness failure.
        if (x.rms < tol.silence_rms && y.rms < tol.silence_rms) continue;
        d.loud_windows++;
        // Loudness must lie within what the reference spans over this window and its two
        // neighbours: a key-on or key-off may land a few milliseconds apart in the two
        // emulators, which moves a transition into the next window but changes no level.
        double lo = y.rms, hi = y.rms;
        if (i > 0) lo = std::min(lo, b[i - 1].rms), hi = std::max(hi, b[i - 1].rms);
        if (i + 1 < n) lo = std::min(lo, b[i + 1].rms), hi = std::max(hi, b[i + 1].rms);
        // With tolerances 0.10 and 48 and a steady reference at 900, our 1000 has slack 148 and
        // passes below 1048, while 1100 has slack 158 and fails above 1058.
        const double slack = tol.relative_rms * std::max(x.rms, y.rms) + tol.absolute_rms;
        bool bad = x.rms < lo - slack || x.rms > hi + slack;
        if (bad) d.envelope_failures++;
        // Pitch: the reference's window is taken where it best matches ours within 2 ms, for
        // the same drift; a sum of voices can otherwise read an octave apart on either side.
        const size_t a_start = static_cast<size_t>(d.lag < 0 ? -d.lag : 0) + i * len;
        const long b_start = (d.lag > 0 ? d.lag : 0) + static_cast<long>(i * len);
        double ref_period = 0;
        const double* ref_window = nullptr;
        if (x.period > 0 && a_start + len <= ma.size()) {
            // A five-hundredth of the rate is the number of samples in 2 ms.
            const long l = local_lag(ma, a_start, mb, b_start, len, static_cast<long>(reference.rate / 500));
            const long s = b_start + l;
            if (s >= 0 && static_cast<size_t>(s) + len <= mb.size()) {
                ref_window = &mb[static_cast<size_t>(s)];
                ref_period = window_period(ref_window, len);
            }
        }
        // A positive `ref_period` also means that `ref_window` was set, so the pointer is valid in
        // the call below.
        if (x.period > 0 && ref_period > 0) {
            d.pitch_compared++;
            if (!periods_agree(&ma[a_start], ref_window, len, x.period, ref_period, tol.relative_period)) {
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
            // Reports the period of the shifted window that was actually judged; the loudness
            // remains that of the unshifted one.
            if (ref_period > 0) d.first_reference.period = ref_period;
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
        std::snprintf(buf, sizeof buf,
                      "; first in window %ld: ours rms %.0f period %.2f, reference rms %.0f period %.2f",
                      d.first_failure, d.first_ours.rms, d.first_ours.period, d.first_reference.rms,
                      d.first_reference.period);
        s += buf;
    }
    return s;
}

AudioDiff ref_compare_emulator_audio(const Audio& ours, const Audio& reference) {
    constexpr double window = 0.010;
    constexpr long max_lag = 3204;
    // In field order: silence level, relative and absolute loudness, relative period. The
    // initialiser is positional, so reordering the fields of AudioTolerance would silently change
    // their meaning here.
    constexpr AudioTolerance tolerance = {32.0, 0.10, 48.0, 0.01};
    return ref_compare_audio(ours, reference, window, max_lag, tolerance);
}

bool ref_audio_agrees(const AudioDiff& d) {
    // Two empty or silent recordings have no failures either; requiring a loud window keeps them
    // from passing.
    return d.envelope_failures == 0 && d.pitch_failures == 0 && d.loud_windows > 0;
}
