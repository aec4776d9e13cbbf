// The shadow mix verifier: compares the loudness envelope of the float shadow mix with that of
// the S-DSP's own mix over 65,536-frame windows, calibrates the shadow's level once, and
// decides when the shadow may replace the hardware mix and when it must stop.
#pragma once

#include <cstdint>

constexpr uint32_t SHADOW_BLOCK_FRAMES = 64;
constexpr uint32_t SHADOW_WINDOW_BLOCKS = 1024;  // 65,536 frames, about two seconds
constexpr uint32_t SHADOW_MAX_NEEDED_GOOD = 16;

struct ShadowVerifier {
    float level_ema[4];  // hardware left, hardware right, shadow left, shadow right
    float hw_history[SHADOW_WINDOW_BLOCKS][2];
    float shadow_history[SHADOW_WINDOW_BLOCKS][2];
    uint32_t history_count;  // blocks in the current window
    uint32_t block_frames;   // frames in the current block, 0-63
    uint32_t strikes;        // bad windows while substituting
    float gain;              // level correction applied to the shadow mix
    bool calibrated;
    float calib_ratios[3];  // the last three level ratios offered for calibration
    uint32_t calib_count;
    bool substituting;     // the shadow mix replaces the hardware mix
    uint32_t needed_good;  // good windows needed before substituting, 1 doubling up to 16
    uint32_t good_windows;
    char message[160];  // pending degrade message, empty when none
};

// ---- audio_shadow.cpp ---------------------------------------------------------------------
void shadow_verifier_init(ShadowVerifier* v);
// One frame: the hardware pair and the shadow pair, each scaled to -1..1.
void shadow_verifier_judge(ShadowVerifier* v, float hw_left, float hw_right, float shadow_left,
                           float shadow_right);
