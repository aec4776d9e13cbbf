/*
 * Changes the launcher's page and its window, view, sound, input and rewind settings, and supplies
 * the texts that show them. Everything works on the one LauncherModel passed in, and many
 * operations do nothing unless the host offers the feature. Cycles first clamp or look up the
 * stored value, so an odd value still leads to a listed one. View mode is spread over three
 * settings, with adaptive view taking precedence over aspect and widescreen in both the cycle and
 * the label. Labels built from numbers live in a static buffer per function and last until that
 * function is called again.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"

namespace {

using namespace launcher_steps;

// Indexed by display_aspect; entries 1 and 2 also correspond to bits 1 and 2 of the host's aspect
// mask.
constexpr const char* kBuiltinAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr int32_t kWindowWidths[] = {960, 1280, 1600, 1920};
// The order is the cycle order, not a sorted one: 48000 is followed by 32040, which wraps to
// 32000.
constexpr int32_t kAudioRates[] = {32000, 44100, 48000, 32040};
// Depths and intervals must stay in rising order, because an unlisted value steps to the first
// entry found above it.
constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr const char* kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};

// What the host's rewind accepts (lo..hi); the cycles offer only some of it. A value outside the
// host's range is shown as `fallback` and cycles to `other`.
struct RewindRange {
    int32_t lo, hi, fallback, other;
};
// In both ranges `other` is the entry after `fallback` in the cycle. A depth of 0 is therefore
// shown as 50 and steps to 100, as if 50 had been stored.
constexpr RewindRange kDepthRange{1, 600, 50, 100};
constexpr RewindRange kIntervalRange{1, 60, 15, 30};

bool is_netplay_view(int view) {
    return view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY ||
           view == LAUNCHER_VIEW_NETPLAY_MODE || view == LAUNCHER_VIEW_SIGN_IN;
}

// Steps a value the host accepts but the cycle does not offer to the next offered value above
// it, wrapping past the last.
template <size_t N>
int32_t next_offered(const int32_t (&order)[N], int32_t value, const RewindRange& range) {
    // With the depth list, 100 goes to 150 by position, 120 goes to 150 as the next higher entry,
    // 400 wraps to 50, and 700 is out of range and gives 100.
    if (find_in(order, value) >= 0) return next_in(order, value, range.other);
    if (value < range.lo || value > range.hi) return range.other;
    for (int32_t offered : order)
        if (offered > value) return offered;
    return order[0];
}

// Writes into the caller's array and returns it, so the array must outlive the call; the callers
// pass static ones. A null model shows the fallback.
const char* rewind_label(char (&text)[16], const LauncherModel* m, int32_t value, const RewindRange& range) {
    if (!m || value < range.lo || value > range.hi) value = range.fallback;
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

bool host_aspects(const LauncherModel* m) {
    return m->aspect_labels && m->aspect_count > 0;
}
// A stored adaptive setting counts only while the host offers it, so a leftover 1 has no effect on
// labels or cycles here.
bool adaptive_on(const LauncherModel* m) {
    return m->adaptive_view_offered && m->settings.adaptive_view;
}

// Index into a host list of `count` > 0 entries, limited to the list.
int32_t list_index(int32_t index, int32_t count) {
    return std::clamp(index, 0, count - 1);
}

const char* list_text(const char* const* list, int32_t index) {
    return text_or_empty(list[index]);
}

bool aspect_offered(const LauncherModel* m, int choice) {
    // Native needs no mask bit. For the others the choice is the bit number: a mask of 4 offers
    // 21:9 but not 16:9.
    if (choice == 0) return true;
    if (choice == 1 || choice == 2) return (m->aspect_mask >> choice) & 1;
    return false;
}

}  // namespace

// ---- page and defaults ------------------------------------------------------------------------

void launcher_model_set_view(LauncherModel* model, int view) {
    if (!model || view < 0 || view > LAUNCHER_VIEW_SIGN_IN) return;
    // The host is told once on entering the group of netplay pages; moving from one to another
    // finds the flag set and stays silent.
    if (is_netplay_view(view) && model->netplay_on && !model->view_changed_sent) {
        // The flag is set before the callback, so a nested page change does not announce again.
        // During the callback model->view still holds the old page, and the assignment at the end
        // has the last word.
        model->view_changed_sent = 1;
        if (model->view_changed) model->view_changed(1, view);
    } else if (view == LAUNCHER_VIEW_DASHBOARD && model->view_changed_sent) {
        model->view_changed_sent = 0;
        if (model->view_changed) model->view_changed(0, 0);
    }
    // Must run before the new page is stored, since it compares the old page with the new one.
    if (model->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY)
        model->netplay_opened_at_start = 0;
    model->view = view;
}

void launcher_model_open_config(LauncherModel* model, int player) {
    if (!model) return;
    // The page is assigned directly, so the view_changed callback is not involved.
    model->view = LAUNCHER_VIEW_CONTROLLER;
    model->config_player = std::clamp(player, 0, LAUNCHER_PLAYERS - 1);
}

bool launcher_model_can_restore_defaults(const LauncherModel* model) {
    return model && model->has_default_settings;
}

// First step of a two-step restore: this raises the confirmation flag, and either cancelling or
// restoring lowers it. The restore itself does not test the flag.
void launcher_model_request_restore_defaults(LauncherModel* model) {
    if (model && model->has_default_settings) model->restore_defaults_confirm = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* model) {
    if (model) model->restore_defaults_confirm = 0;
}

void launcher_model_restore_defaults(LauncherModel* model) {
    if (!model || !model->has_default_settings) return;
    LauncherSettings& s = model->settings;
    launcher_settings_copy(&s, &model->default_settings);
    // Whatever the cycles offer stays, so the value restored is the one the labels show.
    if (find_in(kRewindDepths, s.rewind_depth) < 0) s.rewind_depth = kDepthRange.fallback;
    // Stricter than the cycle, which steps an accepted but unlisted value upwards: a default
    // interval of 10 becomes 15 here because it is not in the list.
    if (find_in(kRewindIntervals, s.rewind_interval) < 0) s.rewind_interval = kIntervalRange.fallback;
    // The same limits as the run-ahead setter, applied because the copy bypasses that setter.
    s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    model->restore_defaults_confirm = 0;
}

// ---- window and filters ------------------------------------------------------------------------

void launcher_model_set_scale(LauncherModel* model, int scale) {
    if (model) model->settings.window_scale = std::clamp(scale, 1, 6);
}

void launcher_model_cycle_scale(LauncherModel* model) {
    if (!model) return;
    int32_t& scale = model->settings.window_scale;
    // Testing for 6 or more first keeps scale + 1 from overflowing on a huge stored value.
    // Negative values go to 1, and so does 0 through the ordinary step.
    scale = (scale >= 6 || scale + 1 <= 0) ? 1 : scale + 1;
}

void launcher_model_toggle_filter(LauncherModel* model) {
    if (!model) return;
    LauncherSettings& s = model->settings;
    s.linear_filtering = flip(s.linear_filtering);
    // Sharp takes precedence in the label, so it is cleared here; otherwise switching linear on
    // would still read "Sharp fractional".
    if (s.linear_filtering && model->sharp_filter_offered) s.scaling_filter = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* model) {
    if (!model || !model->sharp_filter_offered) return;
    LauncherSettings& s = model->settings;
    // Two settings form one three-way choice: Nearest (both 0), Linear, Sharp, then Nearest again.
    // Each branch leaves at most one of them set.
    if (s.scaling_filter) {
        s.scaling_filter = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {
        s.scaling_filter = 1;
        s.linear_filtering = 0;
    } else {
        s.linear_filtering = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* model) {
    if (!model) return "Nearest";
    if (model->settings.scaling_filter) return "Sharp fractional";
    return model->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* model) {
    if (model && model->affine_filter_offered)
        model->settings.affine_filter = flip(model->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* model) {
    if (model && model->frame_blend_offered) model->settings.frame_blend = flip(model->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* model, int frames) {
    if (model && model->run_ahead_offered) model->settings.run_ahead = std::clamp(frames, 0, 4);
}

// ---- view mode, aspect and layout -------------------------------------------------------------

void launcher_model_toggle_widescreen(LauncherModel* model) {
    if (model && model->widescreen_offered) model->settings.widescreen = flip(model->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* model) {
    if (model && model->adaptive_view_offered)
        model->settings.adaptive_view = flip(model->settings.adaptive_view);
}

// Walks through the offered aspects, then Adaptive if offered, then back to the first. It differs
// from the aspect cycle, which never switches adaptive view.
void launcher_model_cycle_view_mode(LauncherModel* model) {
    if (!model) return;
    LauncherSettings& s = model->settings;
    const bool adaptive = model->adaptive_view_offered;
    if (host_aspects(model) || model->aspect_mask) {
        if (adaptive_on(model)) {
            s.adaptive_view = 0;
            // display_aspect kept its last value while Adaptive was on, so it is reset here to
            // start the round again at the first entry.
            s.display_aspect = 0;
            return;
        }
        // -1 means no further aspect is left. The search does not wrap, because Adaptive comes
        // between the last aspect and the first.
        int next = -1;
        if (host_aspects(model)) {
            int32_t i = list_index(s.display_aspect, model->aspect_count) + 1;
            if (i < model->aspect_count) next = i;
        } else {
            // With a mask of 4 and aspect 0, choice 1 is skipped and 2 is taken; the next call
            // finds nothing higher and moves on to Adaptive or back to 0.
            for (int c = std::clamp(s.display_aspect, 0, 2) + 1; c <= 2 && next < 0; c++)
                if (aspect_offered(model, c)) next = c;
        }
        if (next >= 0)
            s.display_aspect = next;
        else if (adaptive)
            s.adaptive_view = 1;
        else
            s.display_aspect = 0;
        return;
    }
    // Without aspects: Native, "16:9 fixed", Adaptive, each only where offered.
    if (adaptive_on(model)) {
        s.adaptive_view = 0;
        s.widescreen = 0;
    } else if (s.widescreen) {
        s.widescreen = 0;
        if (adaptive) s.adaptive_view = 1;
    } else if (model->widescreen_offered) {
        s.widescreen = 1;
    } else if (adaptive) {
        s.adaptive_view = 1;
    }
}

// Tests in the same order as the view mode cycle, so the label names the state the next step
// starts from.
const char* launcher_model_view_mode_label(const LauncherModel* model) {
    if (!model) return "Native";
    if (adaptive_on(model)) return "Adaptive";
    if (host_aspects(model) || model->aspect_mask) return launcher_model_aspect_label(model);
    return model->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel* model) {
    if (!model) return;
    LauncherSettings& s = model->settings;
    // In fullscreen with adaptive view on, the aspect stays fixed; in a window it can still be
    // changed.
    if (adaptive_on(model) && s.fullscreen != 0) return;
    if (host_aspects(model)) {
        s.display_aspect = (list_index(s.display_aspect, model->aspect_count) + 1) % model->aspect_count;
    } else if (model->aspect_mask) {
        int next = (std::clamp(s.display_aspect, 0, 2) + 1) % 3;
        // The order of these two tests matters: skipping 16:9 lands on 2, which must then be
        // checked itself. With a mask of 2, stepping from 1 gives 2, which is not offered and
        // becomes 0.
        if (next == 1 && !aspect_offered(model, 1)) next = 2;
        if (next == 2 && !aspect_offered(model, 2)) next = 0;
        s.display_aspect = next;
    }
}

const char* launcher_model_aspect_label(const LauncherModel* model) {
    if (!model) return "";
    if (host_aspects(model))
        return list_text(model->aspect_labels,
                         list_index(model->settings.display_aspect, model->aspect_count));
    return kBuiltinAspects[std::clamp(model->settings.display_aspect, 0, 2)];
}

int launcher_model_aspect_offered(const LauncherModel* model, int choice) {
    return model && aspect_offered(model, choice) ? 1 : 0;
}

void launcher_model_cycle_display_layout(LauncherModel* model) {
    // The count must be positive before the modulo below; without a layout list the setting is
    // left alone.
    if (!model || !model->display_layout_labels || model->display_layout_count <= 0) return;
    int32_t& layout = model->settings.display_layout;
    layout = (list_index(layout, model->display_layout_count) + 1) % model->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* model) {
    if (!model || !model->display_layout_labels || model->display_layout_count <= 0) return "Default";
    return list_text(model->display_layout_labels,
                     list_index(model->settings.display_layout, model->display_layout_count));
}

void launcher_model_ws_cells_delta(LauncherModel* model, int delta) {
    if (!model || !model->profile || !model->profile->ws_cells_offered) return;
    int32_t& cells = model->settings.ws_cells;
    // A stored 0 stands for 8, so a delta of 1 gives 9. Results stay within 1 to 16, and a large
    // delta cannot overflow because the sum is formed in 64 bits.
    cells = clamp_add(cells == 0 ? 8 : cells, delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* model) {
    static char s_text[16];
    if (!model) return "";
    int32_t cells = model->settings.ws_cells;
    // Shows 0 as 8, the same starting point the delta step uses.
    std::snprintf(s_text, sizeof s_text, "%d cells", cells == 0 ? 8 : std::clamp(cells, 1, 16));
    return s_text;
}

void launcher_model_cycle_window_size(LauncherModel* model) {
    // 1920 wraps to 960, and a width outside the list goes to 1280.
    if (model) model->settings.window_width = next_in(kWindowWidths, model->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* model) {
    static char s_text[32];
    if (!model) return "";
    int64_t width = model->settings.window_width > 0 ? model->settings.window_width : 960;
    int32_t aspect = model->settings.display_aspect;
    // Heights are rounded down: a width of 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9. The
    // 64-bit width keeps the multiplication by 9 from overflowing.
    int64_t height = aspect == 1 ? width * 9 / 16 : aspect >= 2 ? width * 9 / 21 : width * 3 / 4;
    // The two escaped bytes are the UTF-8 multiplication sign. The casts match %lld on platforms
    // where int64_t is a different type.
    std::snprintf(s_text, sizeof s_text, "%lld \xC3\x97 %lld", static_cast<long long>(width),
                  static_cast<long long>(height));
    return s_text;
}

void launcher_model_cycle_fullscreen(LauncherModel* model) {
    if (model) model->settings.fullscreen = (std::clamp(model->settings.fullscreen, 0, 2) + 1) % 3;
}

void launcher_model_set_fullscreen(LauncherModel* model, int mode) {
    if (model) model->settings.fullscreen = std::clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* model) {
    // Switches between off and borderless only; exclusive goes to off, and this toggle cannot
    // bring it back.
    if (model) model->settings.fullscreen = model->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* model) {
    if (!model) return "";
    return kFullscreenNames[std::clamp(model->settings.fullscreen, 0, 2)];
}

// ---- vsync -----------------------------------------------------------------------------------

void launcher_model_cycle_vsync(LauncherModel* model) {
    if (!model || !model->vsync_offered) return;
    int32_t& mode = model->settings.vsync_mode;
    // Modes run 1 (On), 2 (Off), 3 (Adaptive), then 1, since 3 % 3 + 1 is 1. A value outside that
    // range is shown as "On" and so moves to Off, just as 1 does.
    mode = (mode >= 1 && mode <= 3) ? mode % 3 + 1 : 2;
}

void launcher_model_toggle_vsync(LauncherModel* model) {
    if (!model || !model->vsync_offered) return;
    // Adaptive counts as on here: mode 3 goes to 2, and the next toggle gives 1.
    model->settings.vsync_mode = model->settings.vsync_mode == 2 ? 1 : 2;
}

void launcher_model_set_vsync(LauncherModel* model, int mode) {
    // An unknown mode is ignored, not clamped, so the stored one stays.
    if (model && model->vsync_offered && mode >= 1 && mode <= 3) model->settings.vsync_mode = mode;
}

const char* launcher_model_vsync_label(const LauncherModel* model) {
    if (!model) return "On";
    switch (model->settings.vsync_mode) {
        case 2: return "Off";
        case 3: return "Adaptive";
        default: return "On";
    }
}

// ---- audio, language and input ---------------------------------------------------------------

void launcher_model_cycle_freq(LauncherModel* model) {
    if (model) model->settings.audio_freq = next_in(kAudioRates, model->settings.audio_freq, 32000);
}

void launcher_model_volume_delta(LauncherModel* model, int delta) {
    // Stays within 0 to 100 whatever the delta: 95 plus 10 gives 100.
    if (model) model->settings.volume = clamp_add(model->settings.volume, delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel* model) {
    if (model) model->settings.spu_hq = flip(model->settings.spu_hq);
}

void launcher_model_cycle_language(LauncherModel* model) {
    if (!model || !model->language_labels || model->language_count <= 0) return;
    int32_t& index = model->settings.language_index;
    index = (list_index(index, model->language_count) + 1) % model->language_count;
}

const char* launcher_model_language_label(const LauncherModel* model) {
    if (!model || !model->language_labels || model->language_count <= 0) return "";
    return list_text(model->language_labels,
                     list_index(model->settings.language_index, model->language_count));
}

void launcher_model_cycle_deadzone_pct(LauncherModel* model) {
    if (!model) return;
    int32_t pct = std::clamp(model->settings.deadzone_pct[0], 0, 50);
    // Rounds down to a multiple of 5, then adds 5: 12 becomes 15 and 47 becomes 50. From 50 the
    // result is 55, which the next line wraps to 0.
    pct = pct - pct % 5 + 5;
    if (pct >= 55) pct = 0;
    model->settings.deadzone_pct[0] = pct;
    // Both entries receive the value computed from the first, so a differing second one is brought
    // into line.
    model->settings.deadzone_pct[1] = pct;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* model) {
    static char s_text[16];
    if (!model) return "";
    std::snprintf(s_text, sizeof s_text, "%d%%", std::clamp(model->settings.deadzone_pct[0], 0, 50));
    return s_text;
}

// ---- rewind ----------------------------------------------------------------------------------

void launcher_model_toggle_rewind_enabled(LauncherModel* model) {
    if (model && model->rewind_offered) model->settings.rewind_enabled = flip(model->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* model) {
    if (!model || !model->rewind_offered) return;
    model->settings.rewind_depth = next_offered(kRewindDepths, model->settings.rewind_depth, kDepthRange);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* model) {
    static char s_text[16];
    // The 0 passed for a null model is never shown as such; the helper replaces it with the
    // fallback, 50.
    return rewind_label(s_text, model, model ? model->settings.rewind_depth : 0, kDepthRange);
}

void launcher_model_cycle_rewind_interval(LauncherModel* model) {
    if (!model || !model->rewind_offered) return;
    model->settings.rewind_interval =
        next_offered(kRewindIntervals, model->settings.rewind_interval, kIntervalRange);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* model) {
    static char s_text[16];
    // Works like the depth label, but with its own buffer, so both texts can be held at once. The
    // fallback here is 15.
    return rewind_label(s_text, model, model ? model->settings.rewind_interval : 0, kIntervalRange);
}

// ---- system ----------------------------------------------------------------------------------

void launcher_model_toggle_skip_fmv(LauncherModel* model) {
    // No offer flag is consulted here, and any non-zero stored value counts as on and becomes 0.
    if (model) model->settings.skip_fmv = flip(model->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* model) {
    if (model) model->settings.turbo_loads = flip(model->settings.turbo_loads);
}
