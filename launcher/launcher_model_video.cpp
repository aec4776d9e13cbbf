/*
 * Keeps the picture settings in model->settings within what the host offers and supplies the texts
 * that show them. The renderer functions look for a host id list first, then a label list, then
 * fall back to two built-in entries, and the label, count and selection functions follow that same
 * order. The two apply functions bring a stored renderer or internal resolution back onto the
 * host's lists. Quality presets run through a host callback and leave a snapshot of the settings
 * behind. The tracking step compares later settings with that snapshot to decide whether the
 * preset has become Custom.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"

namespace {

using namespace launcher_steps;

constexpr const char* kBuiltinScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// Kept in cycle order. The 0 entry is shown as "Display refresh" instead of a number.
constexpr int32_t kInterpRates[] = {0, 90, 120, 144, 165, 240};
// Indexed by preset number, so the empty entry 0 keeps Low at 1 and Custom at 5.
constexpr const char* kQualityNames[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
constexpr int32_t kQualityCustom = 5;
constexpr int kRendererPipeline = 1;  // the renderer entry that has the render pipeline
constexpr int kRendererShaders = 1;   // the renderer entry that runs shader presets

// ---- the host's renderer lists ----
// An id list counts whenever the host gives one, even an empty one; a label list only with
// entries (an empty one is read as "no list": two built-in renderers).
bool renderer_ids(const LauncherModel* m) {
    return m->renderer_ids != nullptr;
}
int32_t renderer_id_count(const LauncherModel* m) {
    // A negative count reads as an empty list, so callers need to test only for 0.
    return std::max(m->renderer_count, 0);
}
bool renderer_labels(const LauncherModel* m) {
    return m->renderer_labels && m->renderer_count > 0;
}

// Index and id are written together so that both name the same entry. The caller must already have
// checked that the id list exists and that the index lies inside it; a null id is stored as empty
// text.
void select_renderer(LauncherModel* m, int32_t index) {
    m->settings.renderer_index = index;
    copy_text(m->settings.renderer_id, m->renderer_ids[index]);
}

// Whether the host's id is the one stored: the stored text holds at most 63 characters, so a
// longer id is compared as it would have been stored.
bool stored_id_matches(const char* listed, const char* stored) {
    if (!listed) return false;
    constexpr size_t kKept = sizeof(LauncherSettings::renderer_id) - 1;
    // An empty stored id matches nothing. The comparison still ends at a terminator, so a stored
    // "gl" does not match a listed "glx"; only ids that agree in all of the kept characters count
    // as equal beyond that length.
    return stored[0] && std::strncmp(listed, stored, kKept) == 0;
}

// The clamp_labels switch affects only the host's label list. With an id list, an index outside it
// gives empty text either way.
const char* renderer_label_for(const LauncherModel* m, int index, bool clamp_labels) {
    if (renderer_ids(m)) {
        if (index < 0 || index >= renderer_id_count(m)) return "";
        const char* label = m->renderer_labels ? m->renderer_labels[index] : nullptr;
        // A missing or empty label falls back to the id, so an entry with an id still has a text
        // to show.
        if (label && *label) return label;
        return text_or_empty(m->renderer_ids[index]);
    }
    if (renderer_labels(m)) {
        // For the current setting, an index of 7 with three labels shows entry 2; without clamping
        // the next test would return empty text.
        if (clamp_labels) index = std::clamp(index, 0, m->renderer_count - 1);
        if (index < 0 || index >= m->renderer_count) return "";
        return text_or_empty(m->renderer_labels[index]);
    }
    const char* const* pair = m->profile ? m->profile->renderer_labels : nullptr;
    // Without host lists, every index other than 0 means the second entry, matching how the stored
    // index is normalised to 0 or 1.
    if (pair) return text_or_empty(pair[index == 0 ? 0 : 1]);
    return index == 0 ? "Software" : "OpenGL";
}

// ---- screen kinds ----
const char* const* screen_kinds(const LauncherModel* m, int32_t* count) {
    const LauncherSystemProfile* p = m->profile;
    // A profile list is used only when it has entries, so the count handed back is at least 1. The
    // callers rely on that for their clamp and modulo.
    if (p && p->screen_kinds && p->screen_kind_count > 0) {
        *count = p->screen_kind_count;
        return p->screen_kinds;
    }
    *count = 4;
    return kBuiltinScreenKinds;
}

// ---- quality presets ----
bool preset_offered(const LauncherModel* m, int preset) {
    // Presets 1 to 4 map to mask bits 0 to 3: a mask of 5 (binary 0101) offers presets 1 and 3.
    // Custom is outside the range and so is refused.
    return preset >= 1 && preset <= 4 && ((m->quality_preset_mask >> (preset - 1)) & 1);
}

// The host callback fills in the values first, then the preset numbers are written over whatever
// it left there. The snapshot comes last so that it holds the finished state; taken earlier, the
// tracking step could see a change nobody made. Callers must have checked that quality_apply is
// set.
void apply_preset(LauncherModel* m, int preset) {
    m->quality_apply(preset, &m->settings);
    m->settings.quality_preset = preset;
    m->settings.quality_preset_base = preset;
    launcher_settings_copy(&m->settings_preset_snapshot, &m->settings);
    m->preset_snapshot_valid = 1;
}

// The values a preset sets; any of them changed by hand turns the preset into Custom.
bool preset_values_differ(const LauncherSettings& a, const LauncherSettings& b) {
    return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
           a.dynamic_resolution != b.dynamic_resolution ||
           std::memcmp(a.quality_values, b.quality_values, sizeof a.quality_values) != 0 ||
           a.anti_aliasing != b.anti_aliasing || a.texture_filter != b.texture_filter ||
           a.fmv_filter != b.fmv_filter || a.geometry_correction != b.geometry_correction ||
           a.perspective_texturing != b.perspective_texturing || a.frame_interp != b.frame_interp ||
           a.interp_fps != b.interp_fps;
}

}  // namespace

// ---- renderer ----------------------------------------------------------------------------------

void launcher_model_apply_renderer_settings(LauncherModel* model) {
    // Run on stored settings to bring the renderer back onto the host's list. With ids the stored
    // id decides and the index follows it; with labels or the built-in pair only the index counts.
    if (!model || !model->renderer_offered) return;
    LauncherSettings& s = model->settings;
    if (renderer_ids(model)) {
        int32_t count = renderer_id_count(model);
        // An empty id list has nothing to select, so both fields are reset instead of reading
        // entry 0.
        if (count == 0) {
            s.renderer_index = 0;
            s.renderer_id[0] = 0;
            return;
        }
        // Entry 0 stands if no id matches, and the first match wins if ids repeat. A stored index
        // of 0 with an id found at position 2 ends as index 2.
        int32_t chosen = 0;
        for (int32_t i = 0; i < count; i++) {
            if (stored_id_matches(model->renderer_ids[i], s.renderer_id)) {
                chosen = i;
                break;
            }
        }
        select_renderer(model, chosen);
    } else if (renderer_labels(model)) {
        // An index inside the label list is kept as it is. Otherwise the first label containing
        // "OpenGL" is taken, or entry 0 if there is none.
        if (s.renderer_index >= 0 && s.renderer_index < model->renderer_count) return;
        s.renderer_index = 0;
        for (int32_t i = 0; i < model->renderer_count; i++) {
            const char* label = model->renderer_labels[i];
            if (label && std::strstr(label, "OpenGL")) {
                s.renderer_index = i;
                break;
            }
        }
    } else {
        s.renderer_index = s.renderer_index != 0 ? 1 : 0;
    }
}

void launcher_model_set_renderer(LauncherModel* model, int index) {
    if (!model || !model->renderer_offered) return;
    LauncherSettings& s = model->settings;
    if (renderer_ids(model)) {
        int32_t count = renderer_id_count(model);
        // An out-of-range request goes to the nearest entry, while an empty id list leaves the
        // setting as it was.
        if (count > 0) select_renderer(model, std::clamp(index, 0, count - 1));
        return;
    }
    int32_t last = renderer_labels(model) ? model->renderer_count - 1 : 1;
    s.renderer_index = std::clamp(index, 0, last);
    // Labels and the built-in pair have no ids, so an id left from an earlier choice is cleared.
    s.renderer_id[0] = 0;
}

void launcher_model_toggle_renderer(LauncherModel* model) {
    if (!model) return;
    LauncherSettings& s = model->settings;
    if (renderer_ids(model)) {
        int32_t count = renderer_id_count(model);
        // The count test keeps the modulo from dividing by zero. Clamping comes before the step: a
        // stored 9 with three entries becomes 2, then wraps to 0.
        if (count > 0) select_renderer(model, (std::clamp(s.renderer_index, 0, count - 1) + 1) % count);
    } else if (renderer_labels(model)) {
        s.renderer_index =
            (std::clamp(s.renderer_index, 0, model->renderer_count - 1) + 1) % model->renderer_count;
    } else {
        s.renderer_index = s.renderer_index == 0 ? 1 : 0;
    }
}

// Compares the full id, unlike the match against stored text, which stops at the stored length. An
// unknown id changes nothing.
void launcher_model_set_renderer_id(LauncherModel* model, const char* id) {
    if (!model || !model->renderer_offered || !renderer_ids(model) || !id || !*id) return;
    for (int32_t i = 0; i < renderer_id_count(model); i++) {
        const char* listed = model->renderer_ids[i];
        if (listed && std::strcmp(listed, id) == 0) {
            select_renderer(model, i);
            return;
        }
    }
}

// The pointer leads into the model's own settings, so its text changes with the next selection.
const char* launcher_model_renderer_id(const LauncherModel* model) {
    return model ? model->settings.renderer_id : "";
}

int launcher_model_renderer_count(const LauncherModel* model) {
    if (!model) return 0;
    if (renderer_ids(model)) return renderer_id_count(model);
    return renderer_labels(model) ? model->renderer_count : 2;
}

bool launcher_model_renderer_offered(const LauncherModel* model) {
    // With an id list there must be at least one entry. Without one, the labels or the built-in
    // pair are enough.
    return model && model->renderer_offered && (!renderer_ids(model) || model->renderer_count > 0);
}

// An index past the host's list gives empty text here, whereas the label of the current setting is
// clamped when only labels exist.
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index) {
    return model ? renderer_label_for(model, index, false) : "";
}

const char* launcher_model_renderer_label(const LauncherModel* model) {
    return model ? renderer_label_for(model, model->settings.renderer_index, true) : "";
}

const char* launcher_model_renderer_note(const LauncherModel* model) {
    return model ? model->renderer_note : nullptr;
}

bool launcher_model_render_pipeline_offered(const LauncherModel* model) {
    return model && model->render_pipeline_offered && model->settings.renderer_index == kRendererPipeline;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model) {
    return launcher_model_render_pipeline_offered(model) && model->settings.quality_values[1] != 0;
}

// ---- resolution, anti-aliasing and filters ---------------------------------------------------

void launcher_model_cycle_supersampling(LauncherModel* model) {
    if (!model) return;
    int32_t& factor = model->settings.supersampling;
    // Steps 1, 2, 3, 4 and back to 1. A value of 0 or less counts as 1 and so goes to 2, in line
    // with the label, which shows it as "1x".
    factor = factor <= 0 ? 2 : factor >= 4 ? 1 : factor + 1;
}

// The text sits in a static buffer, so a caller that needs it beyond the next call must copy it.
const char* launcher_model_supersampling_label(const LauncherModel* model) {
    static char s_text[8];
    if (!model) return "";
    int32_t factor = model->settings.supersampling;
    std::snprintf(s_text, sizeof s_text, "%dx", factor >= 2 ? std::min(factor, 4) : 1);
    return s_text;
}

void launcher_model_cycle_aa(LauncherModel* model) {
    if (!model) return;
    int32_t& samples = model->settings.anti_aliasing;
    switch (samples) {
        case 0: samples = 2; break;
        case 2: samples = 4; break;
        case 4: samples = 8; break;
        // Both 8 and a value outside the cycle return to 0.
        default: samples = 0; break;
    }
}

const char* launcher_model_aa_label(const LauncherModel* model) {
    if (!model) return "";
    switch (model->settings.anti_aliasing) {
        case 0: return "Off";
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        // A value outside the cycle, such as 1, is shown as "On"; the next cycle step turns it to
        // 0.
        default: return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* model) {
    if (model) model->settings.texture_filter = flip(model->settings.texture_filter);
}

const char* launcher_model_texture_filter_label(const LauncherModel* model) {
    if (!model) return "";
    return model->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* model) {
    if (!model || !model->fmv_filter_offered) return;
    int32_t& filter = model->settings.fmv_filter;
    // Runs 1, 2, 3, 4 and back to 1. Both 0 and 4 are labelled "Bicubic", so a setting of 0 moves
    // to "Nearest" on the first step, as 4 does.
    filter = (filter >= 1 && filter <= 3) ? filter + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* model) {
    switch (model ? model->settings.fmv_filter : 0) {
        case 1: return "Nearest";
        case 2: return "Bilinear";
        case 3: return "Sharp";
        default: return "Bicubic";
    }
}

// ---- shader preset and picture corrections ---------------------------------------------------

void launcher_model_set_shader_path(LauncherModel* model, const char* path) {
    if (!model || !model->shader_offered) return;
    LauncherSettings& s = model->settings;
    copy_text(s.shader_path, path);
    // An empty or null path only clears the preset; the output method and renderer stay as they
    // are.
    if (!s.shader_path[0]) return;
    // Shader presets run only on the OpenGL output.
    s.output_method = 2;
    s.renderer_index = kRendererShaders;
    // The id is copied only if the list reaches that entry. Otherwise it is emptied, so no id of a
    // previously chosen renderer remains beside the new index.
    if (renderer_ids(model) && model->renderer_count > kRendererShaders)
        copy_text(s.renderer_id, model->renderer_ids[kRendererShaders]);
    else
        s.renderer_id[0] = 0;
}

void launcher_model_clear_shader_path(LauncherModel* model) {
    if (model && model->shader_offered) model->settings.shader_path[0] = 0;
}

void launcher_model_toggle_geometry_correction(LauncherModel* model) {
    if (model) model->settings.geometry_correction = flip(model->settings.geometry_correction);
}

void launcher_model_toggle_perspective_texturing(LauncherModel* model) {
    if (model) model->settings.perspective_texturing = flip(model->settings.perspective_texturing);
}

// Reports that the correction is switched on while the picture is still at factor 1. Where
// internal resolution is offered it alone decides: a value of 1 gives true even with supersampling
// at 4.
bool launcher_model_geometry_correction_inert(const LauncherModel* model) {
    if (!model || !model->settings.geometry_correction) return false;
    if (launcher_model_internal_resolution_offered(model)) return model->settings.internal_resolution == 1;
    return model->settings.supersampling <= 1;
}

void launcher_model_cycle_screen_kind(LauncherModel* model) {
    if (!model) return;
    int32_t count = 0;
    screen_kinds(model, &count);
    int32_t& kind = model->settings.screen_kind;
    // Clamping first means a stored kind from a longer list still steps to a valid entry: 6 with
    // four kinds becomes 3, then 0.
    kind = (std::clamp(kind, 0, count - 1) + 1) % count;
}

const char* launcher_model_screen_kind_label(const LauncherModel* model) {
    if (!model) return "";
    int32_t count = 0;
    const char* const* kinds = screen_kinds(model, &count);
    return text_or_empty(kinds[std::clamp(model->settings.screen_kind, 0, count - 1)]);
}

void launcher_model_toggle_scanlines(LauncherModel* model) {
    if (!model || !model->scanlines_offered) return;
    LauncherSettings& s = model->settings;
    s.scanlines = flip(s.scanlines);
    // Switching on with a strength of 0 stores 50, the same value the strength getter reports for
    // 0.
    if (s.scanlines && s.scanline_strength_pct == 0) s.scanline_strength_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct) {
    if (model && model->scanlines_offered) model->settings.scanline_strength_pct = std::clamp(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* model) {
    int32_t pct = model ? model->settings.scanline_strength_pct : 0;
    // An out-of-range strength reads as 50 and is not clamped, so 150 gives 50, not 100.
    return pct >= 1 && pct <= 100 ? pct : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* model) {
    if (model) model->settings.frame_interp = flip(model->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel* model) {
    if (!model) return;
    // 240 wraps to 0, and a rate not in the list goes to 90.
    model->settings.interp_fps = next_in(kInterpRates, model->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* model) {
    static char s_text[24];
    if (!model) return "";
    if (model->settings.interp_fps == 0) return "Display refresh";
    std::snprintf(s_text, sizeof s_text, "%d fps", model->settings.interp_fps);
    return s_text;
}

// ---- internal resolution ---------------------------------------------------------------------

bool launcher_model_internal_resolution_offered(const LauncherModel* model) {
    return model && model->internal_resolution_offered && model->internal_resolution_labels &&
           model->internal_resolution_values && model->internal_resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* model) {
    return launcher_model_internal_resolution_offered(model) ? model->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index) {
    // The count is 0 for a null model, so this test also returns before the model is read.
    if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return "";
    return text_or_empty(model->internal_resolution_labels[index]);
}

// The setting holds a value, not a position, so the position is searched for; -1 means the stored
// value is not listed.
int launcher_model_internal_resolution_index(const LauncherModel* model) {
    int count = launcher_model_internal_resolution_count(model);
    for (int i = 0; i < count; i++)
        if (model->internal_resolution_values[i] == model->settings.internal_resolution) return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* model) {
    // An unlisted value passes -1 on, which the label function turns into empty text.
    return launcher_model_internal_resolution_label_at(model,
                                                       launcher_model_internal_resolution_index(model));
}

void launcher_model_set_internal_resolution(LauncherModel* model, int index) {
    if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return;
    // Stores the listed value: with values 1, 2, 4, index 2 stores 4.
    model->settings.internal_resolution = model->internal_resolution_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* model) {
    return launcher_model_internal_resolution_offered(model) ? model->internal_resolution_note : nullptr;
}

// A stored value the host no longer lists is replaced by the first one; a listed value is kept.
void launcher_model_apply_internal_resolution_settings(LauncherModel* model) {
    if (launcher_model_internal_resolution_offered(model) &&
        launcher_model_internal_resolution_index(model) < 0)
        model->settings.internal_resolution = model->internal_resolution_values[0];
}

// ---- quality presets -------------------------------------------------------------------------

bool launcher_model_quality_offered(const LauncherModel* model) {
    // Only the low four mask bits stand for presets. This check also ensures that the callback
    // used when applying a preset is set.
    return model && (model->quality_preset_mask & 0xF) && model->quality_apply;
}

const char* launcher_model_quality_label(int preset) {
    return preset >= 1 && preset <= kQualityCustom ? kQualityNames[preset] : "";
}

void launcher_model_quality_select(LauncherModel* model, int preset) {
    if (launcher_model_quality_offered(model) && preset_offered(model, preset)) apply_preset(model, preset);
}

void launcher_model_quality_redetect(LauncherModel* model) {
    if (!launcher_model_quality_offered(model) || !model->quality_detect) return;
    int detected = model->quality_detect();
    if (detected < 1 || detected > 4) return;
    // The detected preset is remembered even if the host does not offer it; only applying it
    // depends on the offer.
    model->quality_detected = detected;
    if (preset_offered(model, detected)) apply_preset(model, detected);
}

// Call it after settings may have changed by hand. It never writes the picture values, only the
// preset numbers and, when needed, the snapshot.
void launcher_model_quality_track(LauncherModel* model) {
    if (!launcher_model_quality_offered(model)) return;
    LauncherSettings& s = model->settings;
    // Custom is not watched, so putting the old values back by hand does not bring the preset name
    // back; selecting or redetecting does.
    if (s.quality_preset < 1 || s.quality_preset > 4) return;
    // Without a snapshot there is nothing to compare with, so the present values become the
    // baseline and the preset is kept for now.
    if (!model->preset_snapshot_valid) {
        launcher_settings_copy(&model->settings_preset_snapshot, &s);
        model->preset_snapshot_valid = 1;
        return;
    }
    if (preset_values_differ(s, model->settings_preset_snapshot)) {
        // The base must be saved before the preset number is overwritten: High edited by hand ends
        // with base 3 and preset 5.
        s.quality_preset_base = s.quality_preset;
        s.quality_preset = kQualityCustom;
    }
}
