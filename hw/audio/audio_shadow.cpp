// Shadow mix verifier. The loudness envelopes are sampled once per 64-frame block; a window of
// 1,024 blocks is judged on its level ratio and on the best envelope correlation over lags of
// up to 56 blocks, which absorbs the shadow's different interpolation delay.
#include "hw/audio/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Envelope follower weight per frame: a time constant of about 133 frames (4 ms).
static const float LEVEL_EMA_WEIGHT = 0.0075f;
// Windows whose hardware level lies below this are silence and get no verdict.
static const double SILENT_LEVEL = 0.002;
static const double FLAT_VARIANCE = 1e-10;
static const double MIN_DEVIATION = 1e-12;
// The lag search skips the first 56 blocks so that every lag compares 968 blocks.
static const uint32_t LAG_MAX_BLOCKS = 56;
static const uint32_t LAG_STEP_BLOCKS = 2;
static const double RATIO_LOW = 0.55;
static const double RATIO_HIGH = 1.6;
static const double CORRELATION_CALIBRATE = 0.7;
static const double CORRELATION_GOOD = 0.5;
static const uint32_t MAX_STRIKES = 2;
static const uint32_t CALIB_MAX_RECORDS = 5;  // recorded while calib_count is at most this

void shadow_verifier_init(ShadowVerifier* v) {
    memset(v, 0, sizeof(*v));
    v->gain = 1.0f;
    v->needed_good = 1;
}

static void verdict_degrade(ShadowVerifier* v, double c, double ratio) {
    snprintf(v->message, sizeof(v->message),
             "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", c,
             ratio);
    v->needed_good =
        v->needed_good * 2 > SHADOW_MAX_NEEDED_GOOD ? SHADOW_MAX_NEEDED_GOOD : v->needed_good * 2;
    v->substituting = false;
    v->good_windows = 0;
    v->strikes = 0;
}

static void verdict_strike(ShadowVerifier* v, double c, double ratio) {
    v->strikes++;
    if (v->strikes > MAX_STRIKES) verdict_degrade(v, c, ratio);
}

static void verdict_good(ShadowVerifier* v) {
    if (v->substituting) {
        if (v->strikes) v->strikes--;
        return;
    }
    v->good_windows++;
    if (v->good_windows >= v->needed_good) {
        v->substituting = true;
        v->strikes = 0;
    }
}

static void verdict_bad(ShadowVerifier* v, double c, double ratio) {
    if (v->substituting)
        verdict_strike(v, c, ratio);
    else
        v->good_windows = 0;
}

// Offers a ratio for the one-time level calibration; three in a row within 10 % of their mean
// set the gain.
static void calibration_record(ShadowVerifier* v, double ratio) {
    v->calib_ratios[v->calib_count % 3] = static_cast<float>(ratio);
    v->calib_count++;
    if (v->calib_count < 3) return;
    double m = (static_cast<double>(v->calib_ratios[0]) + v->calib_ratios[1] + v->calib_ratios[2]) / 3.0;
    for (float r : v->calib_ratios)
        if (!(std::fabs(r / m - 1.0) < 0.1)) return;
    double g = v->gain / m;
    v->gain = static_cast<float>(g < 0.25 ? 0.25 : g > 4.0 ? 4.0 : g);
    v->calibrated = true;
    v->strikes = 0;
}

static void verdict_calibrate(ShadowVerifier* v, double c, double ratio) {
    if (ratio < 0.85) {
        if (ratio < 0.2)
            verdict_bad(v, c, ratio);
        else if (v->calib_count <= CALIB_MAX_RECORDS)
            calibration_record(v, ratio);
        else if (ratio >= RATIO_LOW)
            verdict_good(v);
        else
            verdict_bad(v, c, ratio);
    } else if (ratio <= 1.15) {
        verdict_good(v);
    } else if (ratio <= 5.0) {
        if (v->calib_count <= CALIB_MAX_RECORDS)
            calibration_record(v, ratio);
        else if (ratio <= RATIO_HIGH)
            verdict_good(v);
        else
            verdict_bad(v, c, ratio);
    } else {
        verdict_bad(v, c, ratio);
    }
}

static bool ratio_in_range(double ratio) {
    return ratio >= RATIO_LOW && ratio <= RATIO_HIGH;
}

// Pearson correlation of hardware blocks 56-1,023 with shadow blocks shifted back by `lag`;
// false when either side is flat.
static bool lag_correlation(const ShadowVerifier* v, uint32_t lag, int ch, double* r) {
    const uint32_t n = SHADOW_WINDOW_BLOCKS - LAG_MAX_BLOCKS;
    double mx = 0, my = 0;
    for (uint32_t i = 0; i < n; i++) {
        mx += v->hw_history[LAG_MAX_BLOCKS + i][ch];
        my += v->shadow_history[LAG_MAX_BLOCKS - lag + i][ch];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (uint32_t i = 0; i < n; i++) {
        double dx = v->hw_history[LAG_MAX_BLOCKS + i][ch] - mx;
        double dy = v->shadow_history[LAG_MAX_BLOCKS - lag + i][ch] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    if (!(sxx > MIN_DEVIATION && syy > MIN_DEVIATION)) return false;
    *r = sxy / std::sqrt(sxx * syy);
    return true;
}

static void judge_window(ShadowVerifier* v) {
    double mean[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < SHADOW_WINDOW_BLOCKS; i++) {
        mean[0] += v->hw_history[i][0];
        mean[1] += v->hw_history[i][1];
        mean[2] += v->shadow_history[i][0];
        mean[3] += v->shadow_history[i][1];
    }
    for (double& m : mean) m /= SHADOW_WINDOW_BLOCKS;
    double h = (mean[0] + mean[1]) / 2.0;
    if (h < SILENT_LEVEL) {
        v->history_count = 0;
        return;
    }
    double ratio = ((mean[2] + mean[3]) / 2.0) / h;

    double spread = 0;
    for (uint32_t i = 0; i < SHADOW_WINDOW_BLOCKS; i++) {
        double dl = v->hw_history[i][0] - mean[0];
        double dr = v->hw_history[i][1] - mean[1];
        spread += dl * dl + dr * dr;
    }
    v->history_count = 0;
    if (spread / SHADOW_WINDOW_BLOCKS <= FLAT_VARIANCE) {
        // A constant hardware envelope has nothing to correlate with: only the level counts.
        const double c = 1.0;
        if (!v->calibrated)
            verdict_calibrate(v, c, ratio);
        else if (ratio_in_range(ratio))
            verdict_good(v);
        else
            verdict_bad(v, c, ratio);
        return;
    }

    double c = 0.0;
    bool any_lag = false;
    for (uint32_t lag = 0; lag <= LAG_MAX_BLOCKS; lag += LAG_STEP_BLOCKS) {
        double sum = 0;
        int counted = 0;
        for (int ch = 0; ch < 2; ch++) {
            double r;
            if (lag_correlation(v, lag, ch, &r)) {
                sum += r;
                counted++;
            }
        }
        if (!counted) continue;
        double lag_c = sum / counted;
        if (!any_lag || lag_c > c) c = lag_c;
        any_lag = true;
    }

    if (!any_lag) {
        if (!ratio_in_range(ratio))
            verdict_bad(v, c, ratio);
        else if (!v->substituting)
            v->good_windows = 0;
        else
            verdict_strike(v, c, ratio);
        return;
    }
    if (!v->calibrated && c >= CORRELATION_CALIBRATE) {
        verdict_calibrate(v, c, ratio);
    } else if (!ratio_in_range(ratio)) {
        verdict_bad(v, c, ratio);
    } else if (c >= CORRELATION_GOOD) {
        verdict_good(v);
    } else if (!v->substituting) {
        v->good_windows = 0;
    } else {
        verdict_strike(v, c, ratio);
    }
}

void shadow_verifier_judge(ShadowVerifier* v, float hw_left, float hw_right, float shadow_left,
                           float shadow_right) {
    const float x[4] = {hw_left, hw_right, shadow_left, shadow_right};
    for (int i = 0; i < 4; i++) v->level_ema[i] += (std::fabs(x[i]) - v->level_ema[i]) * LEVEL_EMA_WEIGHT;
    if (++v->block_frames < SHADOW_BLOCK_FRAMES) return;
    v->block_frames = 0;
    v->hw_history[v->history_count][0] = v->level_ema[0];
    v->hw_history[v->history_count][1] = v->level_ema[1];
    v->shadow_history[v->history_count][0] = v->level_ema[2];
    v->shadow_history[v->history_count][1] = v->level_ema[3];
    if (++v->history_count < SHADOW_WINDOW_BLOCKS) return;
    judge_window(v);
}
