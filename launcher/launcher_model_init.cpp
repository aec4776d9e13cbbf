/*
 * Builds a launcher model from wiped memory: it takes over the host's descriptor, bounds the
 * stored settings by what the host and the console profile offer, picks a ROM and chooses the
 * opening page. launcher_model_init runs these stages in a fixed order, since each reads what
 * earlier ones left: clamps need the option counts, the player cap needs the profile, and the
 * setup decision needs the ROM and BIOS state. Host texts and lists are mostly kept as pointers,
 * so they must outlive the model. Descriptor, settings and ROM path may each be null.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_steps.h"

namespace {

using launcher_steps::copy_text;
using launcher_steps::find_in;

constexpr const char* kUnbound = "(unbound)";
constexpr const char* kDefaultRomCache = "rom.cfg";
// The first width is also the fallback for a stored width that is not listed.
constexpr int32_t kWindowWidths[] = {960, 1280, 1600, 1920};
// 0 is listed, so it passes the membership test, and it is also what an unlisted rate becomes.
constexpr int32_t kInterpRates[] = {0, 90, 120, 144, 165, 240};

// What the host's rewind accepts; a stored value outside it is reset to the launcher's default.
constexpr int32_t kRewindDepthMax = 600;
constexpr int32_t kRewindIntervalMax = 60;
constexpr int32_t kRewindDepthDefault = 50;
constexpr int32_t kRewindIntervalDefault = 15;

struct NamedProfile {
    const char* console_name;
    const LauncherSystemProfile* profile;
};

// Names are matched whole and the first match wins, so "NINTENDO" does not catch "NINTENDO DS".
// Several names may share one profile.
constexpr NamedProfile kProfilesByName[] = {
    {"PLAYSTATION", &kSystemProfileVod},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},
    {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfile_smsgg},
    {"VIRTUAL BOY", &kSystemProfile_vb},
};

// Reduces any nonzero value to 1 before it is narrowed. A plain cast to uint8_t would turn 256
// into 0.
uint8_t flag(int32_t value) {
    return value ? 1 : 0;
}

const char* text_or(const char* text, const char* fallback) {
    return text && *text ? text : fallback;
}

// A host list's count as the model keeps it: 0 unless the list is there and the count positive.
int32_t list_count(const void* list, int32_t count, int32_t most = INT32_MAX) {
    // With a limit of 16, a count of 20 becomes 16; a missing list or a count of -1 becomes 0.
    // Loops over the list can then trust the count.
    return list && count > 0 ? std::min(count, most) : 0;
}

// The leading disc entries with a default path, at most 8 and at most the host's count.
int32_t usable_discs(const LauncherDiscEntry* list, int32_t count) {
    if (!list) return 0;
    // Counting stops at the first gap, so a list whose second path is empty gives 1 even if a
    // third is filled in.
    int32_t n = 0;
    while (n < count && n < LAUNCHER_MAX_DISCS && list[n].path && list[n].path[0]) n++;
    return n;
}

// Fills the model from the descriptor, mostly by keeping the host's pointers. Counts are tied to
// their lists and numbers that index fixed arrays are clamped, so later stages can use them
// directly.
void copy_descriptor(LauncherModel* m, const LauncherSystemDescriptor* d) {
    // 1. Game and host.
    m->title = text_or(d->title, "Unknown Game");
    m->region_label = d->region_label ? d->region_label : "";
    m->console_name = d->console_name;
    m->rom_cache_name = d->rom_cache_name;
    m->widescreen_offered = flag(d->widescreen_offered);
    m->msu1_supported = flag(d->msu1_supported);
    m->msu1_note = d->msu1_note;
    m->msu1_patch_path = d->msu1_patch_path;
    // An empty save path counts as no SRAM, the same as a null one.
    m->has_sram = d->sram_path && d->sram_path[0];
    m->sram_path = d->sram_path;
    m->rom_save_file = d->rom_save_file;
    m->rom_sram_size_of = d->rom_sram_size;
    m->solar_offered = flag(d->solar_offered);
    m->in_game = flag(d->in_game);
    m->in_game_launcher_offered = flag(d->in_game_launcher_offered);
    m->integer_scale_offered = flag(d->integer_scale_offered);
    m->hdpack_offered = flag(d->hdpack_offered);
    m->password_text_path = d->password_text_path;
    m->option_text_a = d->option_text_a;
    m->password_record_path = d->password_record_path;
    m->save_note = d->save_note;
    m->password_record_size = d->password_record_size;
    m->password_record_offset = d->password_record_offset;
    m->zapper_offered = flag(d->zapper_offered);
    m->disc_id_probe = d->disc_id_probe;
    m->sbi_attach = d->sbi_attach;
    m->memcard_inspect = d->memcard_inspect;
    m->bios_check = d->bios_check;
    m->bios_check_ex = d->bios_check_ex;
    m->bios_check_user = d->bios_check_user;
    m->sidecars_by_host = flag(d->sidecars_by_host);
    m->media_changed = d->media_changed;
    m->disc_set_changed = d->disc_set_changed;
    m->disc_set_user = d->disc_set_user;
    m->setup_offered = flag(d->setup_offered);
    // Without setup these fields keep the zeros from the wipe, so tests such as bios_prepare or
    // toolchain_step read as not offered even if the host filled them in.
    if (m->setup_offered) {
        m->prepare_disc = d->prepare_disc;
        m->prepare_disc_progress = d->prepare_disc_progress;
        m->bios_prepare = d->bios_prepare;
        m->bios_prepare_title = d->bios_prepare_title;
        m->bios_prepare_note = d->bios_prepare_note;
        m->bios_prepare_button = d->bios_prepare_button;
        m->bios_prepare_status = d->bios_prepare_status;
        m->bios_ready_text = d->bios_ready_text;
        m->rebuild = d->rebuild;
        m->generate_button = d->generate_button;
        m->generate_help = d->generate_help;
        m->generate_title = d->generate_title;
        m->prepare_disc_status = d->prepare_disc_status;
        m->disc_ready_text = d->disc_ready_text;
        m->building_text = d->building_text;
        m->build_complete_text = d->build_complete_text;
        m->generate_step = flag(d->generate_step);
        m->rebuild_after_prepare = flag(d->rebuild_after_prepare);
        m->relaunch_after_build = flag(d->relaunch_after_build);
        m->setup_requires_build = flag(d->setup_requires_build);
        m->toolchain_step = flag(d->toolchain_step);
        m->toolchain_probe = d->toolchain_probe;
        m->toolchain_ensure = d->toolchain_ensure;
        m->toolchain_update = d->toolchain_update;
    }
    // The optimisation jobs are taken over whether or not setup is offered.
    m->pgo_optimize = d->pgo_optimize;
    m->fmv_timing_optimize = d->fmv_timing_optimize;
    m->pgo_status_text = d->pgo_status_text;
    m->pgo_complete_text = d->pgo_complete_text;
    m->fmv_timing_status_text = d->fmv_timing_status_text;
    m->fmv_timing_complete_text = d->fmv_timing_complete_text;

    // 2. Lists and options.
    m->boxart_image = text_or(d->boxart_image, "assets/img/boxart.tga");
    m->pak_port_count = std::clamp(d->pak_port_count, 0, LAUNCHER_TPAK_PORTS);
    m->tpak_inspect = d->tpak_inspect;
    m->audio_option_labels = d->audio_option_labels;
    m->audio_option_count = list_count(d->audio_option_labels, d->audio_option_count);
    m->renderer_labels = d->renderer_labels;
    m->renderer_ids = d->renderer_ids;
    // Either list is enough to keep the count, ids being looked at first. One of the two may
    // therefore be null while the count is positive, so each must be checked before it is indexed.
    // The cast gives both branches a common pointer type.
    m->renderer_count = list_count(
        d->renderer_ids ? static_cast<const void*>(d->renderer_ids) : d->renderer_labels, d->renderer_count);
    m->renderer_note = d->renderer_note;
    m->internal_resolution_values = d->internal_resolution_values;
    m->internal_resolution_labels = d->internal_resolution_labels;
    m->internal_resolution_count = list_count(d->internal_resolution_values, d->internal_resolution_count);
    m->internal_resolution_note = d->internal_resolution_note;
    m->dynamic_resolution_offered = flag(d->dynamic_resolution_offered);
    m->render_pipeline_offered = flag(d->render_pipeline_offered);
    m->quality_preset_mask = d->quality_preset_mask;
    m->quality_detected = d->quality_detected;
    m->quality_detect_note = d->quality_detect_note;
    m->quality_user = d->quality_user;
    m->quality_apply = d->quality_apply;
    m->quality_detect = d->quality_detect;

    // 3. Capabilities.
    m->bindings_hidden = flag(d->bindings_hidden);
    m->mouse_offered = flag(d->mouse_offered);
    m->gyro_offered = flag(d->gyro_offered);
    m->sharp_filter_offered = flag(d->sharp_filter_offered);
    m->affine_filter_offered = flag(d->affine_filter_offered);
    m->frame_blend_offered = flag(d->frame_blend_offered);
    m->run_ahead_offered = flag(d->run_ahead_offered);
    m->shader_offered = flag(d->shader_offered);
    m->netplay_callbacks = d->netplay_callbacks;
    // Netplay is on only with both the switch and the callbacks. The callbacks pointer is stored
    // regardless, so a non-null pointer alone does not mean netplay is enabled.
    m->netplay_on = d->netplay_enabled && d->netplay_callbacks;
    m->view_changed = d->view_changed;
    m->netplay_display_labels = d->netplay_display_labels;
    // At most 16 display labels are kept, and none while netplay is off. It must follow the line
    // that sets netplay_on.
    m->netplay_display_count =
        m->netplay_on ? list_count(d->netplay_display_labels, d->netplay_display_count, 16) : 0;
    m->mod_provider = d->mod_provider;

    // 4. ROM patch.
    m->rom_patches_allowed = flag(d->rom_patches_allowed);
    m->rom_patch_note = d->rom_patch_note;
    m->patch_cache_dir = d->patch_cache_dir;
    m->expected_patched_sha1 = d->expected_patched_sha1;

    // 5. Descriptor copies, second part.
    m->aspect_labels = d->aspect_labels;
    m->aspect_count = list_count(d->aspect_labels, d->aspect_count);
    m->aspect_experimental = flag(d->aspect_experimental);
    m->aspect_title = d->aspect_title;
    m->aspect_help = d->aspect_help;
    m->adaptive_view_offered = flag(d->adaptive_view_offered);
    m->display_layout_labels = d->display_layout_labels;
    m->display_layout_count = list_count(d->display_layout_labels, d->display_layout_count);
    m->assist_controls = flag(d->assist_controls);
    m->assist_text = d->assist_text;
    m->virtual_stylus_offered = flag(d->virtual_stylus_offered);
    m->bindings_in_settings = flag(d->bindings_in_settings);
    m->assist_action_labels = d->assist_action_labels;
    // Bounded by the size of the assist arrays, because the binding defaults are later filled by
    // this count.
    m->assist_action_count = std::clamp(d->assist_action_count, 0, LAUNCHER_ASSIST_ACTIONS);
    const int32_t capture = d->assist_pad_capture_action;
    // The host numbers actions from 1 and the model from 0, with -1 for none. With four actions, 3
    // becomes 2, while 0 and 5 become -1.
    m->assist_pad_capture_index = capture >= 1 && capture <= m->assist_action_count ? capture - 1 : -1;
    m->credits_text = d->credits_text;
    // A minimum below 1 becomes 2, and the maximum is lifted to at least the minimum: 4 and 3 give
    // 4 and 4. The later std::clamp on the speed needs that order.
    m->fast_forward_min = d->fast_forward_min < 1 ? 2 : d->fast_forward_min;
    m->fast_forward_max = std::max(m->fast_forward_min, d->fast_forward_max);
    // Defaults are used only when both arrays are given. The whole model array is copied, not just
    // the offered actions, so the host's arrays must be at least that long.
    if (d->assist_default_keys && d->assist_default_pads) {
        std::memcpy(m->assist_default_keys, d->assist_default_keys, sizeof m->assist_default_keys);
        std::memcpy(m->assist_default_pads, d->assist_default_pads, sizeof m->assist_default_pads);
    }
    // 0 means the host did not say and gives 2 players; other values are held to 1 through
    // LAUNCHER_PLAYERS, so -3 gives 1. The profile may lower the number later.
    m->player_count = d->max_players == 0 ? 2 : std::clamp(d->max_players, 1, LAUNCHER_PLAYERS);
    m->expected_crc32 = d->expected_crc32;
    m->expected_crc32_known = flag(d->expected_crc32_known);
    m->expected_sha256 = d->expected_sha256;
    // Without a hash list the count is zeroed, so a loop over it does not touch a null pointer.
    m->expected_sha256_count = d->expected_sha256 ? d->expected_sha256_count : 0;
    m->expected_sha1 = d->expected_sha1;
    m->expected_sha1_count = d->expected_sha1 ? d->expected_sha1_count : 0;
    m->pad_types_offered = flag(d->pad_types_offered);
    m->pad_type_per_player = flag(d->pad_type_per_player);
    m->default_pad_type = std::clamp(d->default_pad_type, 0, 2);
    m->tpak_offered = flag(d->tpak_offered);
    m->aspect_mask = d->aspect_mask;
    m->window_size_offered = flag(d->window_size_offered);
    m->renderer_offered = flag(d->renderer_offered);
    m->internal_resolution_offered = flag(d->internal_resolution_offered);
    m->anti_aliasing_offered = flag(d->anti_aliasing_offered);
    m->texture_filter_offered = flag(d->texture_filter_offered);
    m->fmv_filter_offered = flag(d->fmv_filter_offered);
    m->screen_kind_offered = flag(d->screen_kind_offered);
    m->scanlines_offered = flag(d->scanlines_offered);
    m->media_patterns = d->media_patterns;
    m->media_pattern_count = list_count(d->media_patterns, d->media_pattern_count);
    m->media_picker_label = d->media_picker_label;
    m->frame_interp_offered = flag(d->frame_interp_offered);
    m->spu_hq_offered = flag(d->spu_hq_offered);
    m->rewind_offered = flag(d->rewind_offered);
    m->vsync_offered = flag(d->vsync_offered);
    m->skip_fmv_offered = flag(d->skip_fmv_offered);
    m->bios_required_name = d->bios_required_name;
    m->option_flag_a = d->option_flag_a;
    m->perspective_texturing_offered = flag(d->perspective_texturing_offered);
    m->uses_bios = flag(d->uses_bios);
    m->bios_patterns = d->bios_patterns;
    m->bios_pattern_count = list_count(d->bios_patterns, d->bios_pattern_count);
    m->option_pointer_b = d->option_pointer_b;
    m->deadzone_snap = flag(d->deadzone_snap);
    m->identity_offered = flag(d->identity_offered);
    m->identity_note = d->identity_note;
    m->media_noun = text_or(d->media_noun, "ROM");
    m->language_labels = d->language_labels;
    m->language_count = list_count(d->language_labels, d->language_count);

    m->disc_count = usable_discs(d->disc_list, d->disc_count);
    // List and count agree: the pointer is null exactly when no disc is usable.
    m->disc_list = m->disc_count > 0 ? d->disc_list : nullptr;
}

// Step 4: the settings the host handed over, normalised against what the descriptor offers.
void normalise_settings(LauncherModel* m, const LauncherSystemDescriptor* d) {
    LauncherSettings& s = m->settings;
    // The host accepts any depth of 1..600 frames and interval of 1..60; the launcher's labels
    // and cycles show and step such values, so only a value the host would refuse is reset.
    if (s.rewind_depth < 1 || s.rewind_depth > kRewindDepthMax) s.rewind_depth = kRewindDepthDefault;
    if (s.rewind_interval < 1 || s.rewind_interval > kRewindIntervalMax)
        s.rewind_interval = kRewindIntervalDefault;

    // A patch can be enabled only with a path. If the host does not allow patches, the stored path
    // is erased as well as the switch.
    if (m->rom_patches_allowed) {
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // These three patch fields start blank on each init, whatever the stored settings held.
    std::memset(s.rom_patch_source, 0, sizeof s.rom_patch_source);
    std::memset(s.rom_patch_sha1, 0, sizeof s.rom_patch_sha1);
    std::memset(s.rom_patch_crc, 0, sizeof s.rom_patch_crc);

    if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
    // With a range of 2 to 8, a stored 0 ends as 2 and a stored 12 as 8.
    s.fast_forward_speed = std::clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);

    // Must match the condition under which copy_descriptor copied the host's arrays; otherwise the
    // model's defaults would still be zeros here.
    const bool host_defaults = d && d->assist_default_keys && d->assist_default_pads;
    if (host_defaults) {
        for (int i = 0; i < m->assist_action_count; i++) {
            // A zero binding counts as unset and takes the host's default, while a binding the
            // player chose is kept.
            if (!s.assist_key_binds[i]) s.assist_key_binds[i] = m->assist_default_keys[i];
            if (!s.assist_pad_binds[i]) s.assist_pad_binds[i] = m->assist_default_pads[i];
        }
    } else {
        // Without host defaults the direction is reversed: the stored bindings themselves become
        // the defaults.
        std::memcpy(m->assist_default_keys, s.assist_key_binds, sizeof m->assist_default_keys);
        std::memcpy(m->assist_default_pads, s.assist_pad_binds, sizeof m->assist_default_pads);
    }

    if (m->sharp_filter_offered) {
        s.linear_filtering = flag(s.linear_filtering);
        // The two filters exclude each other and linear filtering wins, so with both set
        // scaling_filter becomes 0.
        s.scaling_filter = s.scaling_filter && !s.linear_filtering ? 1 : 0;
    }
    if (m->frame_blend_offered) s.frame_blend = flag(s.frame_blend);
    if (m->run_ahead_offered) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    // Match launch data does not carry over from the settings passed in.
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
}

// Picks the profile by console name first and by offered features second. A result always exists,
// so m->profile can be used without a null check after this step.
const LauncherSystemProfile* profile_for(const LauncherSystemDescriptor* d) {
    if (!d) return &kSystemProfileSnes;
    for (const NamedProfile& p : kProfilesByName) {
        if (d->console_name && lps_streq_ci(d->console_name, p.console_name)) return p.profile;
    }
    // For a missing or unknown name, any one of these five features selects kSystemProfileVod;
    // with none of them the SNES profile is used.
    const bool console_like = d->pad_types_offered || d->window_size_offered || d->renderer_offered ||
                              d->internal_resolution_offered || d->uses_bios;
    return console_like ? &kSystemProfileVod : &kSystemProfileSnes;
}

// Steps 5 and 6: names, addresses and the match defaults of the netplay pages.
void netplay_defaults(LauncherModel* m) {
    LauncherSettings& s = m->settings;
    const VantrelLauncherCNetplayCallbacks* cb = m->netplay_callbacks;
    // The host's player name only fills an empty setting; a stored name wins.
    if (!s.netplay_name[0] && cb && cb->player_name)
        copy_text(s.netplay_name, cb->player_name(cb->user_data));
    // Copied after the step above, so the lobby sees the filled-in name.
    copy_text(m->lobby_player_name, s.netplay_name);
    if (cb && cb->default_url) copy_text(m->lobby_server_url, cb->default_url(cb->user_data));
    // The name "Player" gives "Player's Lobby", cut to the buffer if it is too long. With no name
    // the room name stays empty.
    if (s.netplay_name[0]) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", s.netplay_name);
    // Row 0 is a real row, so the wiped value would mean a selection; -1 means none.
    m->np_selected_row = -1;
    copy_text(m->host_port, "7777");
    copy_text(m->host_address, "Detecting...");
    copy_text(m->direct_address, "127.0.0.1");
    copy_text(m->direct_port, "7777");
    // These match values are starting points: room_defaults may replace the rollback choice, and
    // open_netplay_at_start may replace rollback and delay with those of a live lobby.
    m->input_delay = 6;
    m->prediction_setting = 10;
    m->rollback_on = 1;
}

// Step 10, after the profile has capped the players.
void room_defaults(LauncherModel* m) {
    // Passed to the host's callback below, so it has to be worked out from the player count
    // already capped by the profile.
    m->room_max_players = launcher_model_netplay_room_max_players(m, 0);
    const VantrelLauncherCNetplayCallbacks* cb = m->netplay_callbacks;
    if (cb && cb->create_default_rollback) {
        const int answer = cb->create_default_rollback(cb->user_data, m->room_max_players);
        // A negative answer means the host has no preference and leaves the default in place.
        if (answer >= 0) m->rollback_on = flag(answer);
    }
}

// Leaves each player with a pad type that can be shown: the host's default when types are not per
// player, a listed type when the profile has a list, or a simple rule based on the input source.
void normalise_pad_types(LauncherModel* m) {
    if (!m->pad_types_offered) return;
    LauncherSettings& s = m->settings;
    const LauncherSystemProfile* p = m->profile;
    const bool listed = p->pad_types && p->pad_type_count > 0;
    for (int i = 0; i < LAUNCHER_PLAYERS; i++) {
        int32_t& type = s.pad_type[i];
        if (!m->pad_type_per_player) {
            type = m->default_pad_type;
        } else if (listed) {
            bool known = false;
            for (int k = 0; k < p->pad_type_count && !known; k++) known = p->pad_types[k].id == type;
            // A type the profile does not list falls back to its first entry.
            if (!known) type = p->pad_types[0].id;
        } else {
            // Without a profile list, an unset type 0 becomes 1, and a player whose source is 1
            // gets type 2 whatever was stored.
            if (type == 0) type = 1;
            if (s.player_source[i] == 1) type = 2;
        }
    }
}

// Bit n of the mask tells whether aspect n is offered; aspect 0 needs no bit. With mask 2, a
// stored 5 is cut to 2, its bit is clear, and the result falls back to 1. With mask 4, a stored 1
// gives 0.
int32_t aspect_from_mask(int32_t value, int32_t mask) {
    if (value < 1) return 0;
    const int32_t s = std::min(value, 2);
    if ((mask >> s) & 1) return s;
    return (mask >> 1) & 1;
}

// Steps 13 to 25: what the host offers bounds the stored display, image and input settings.
void normalise_offers(LauncherModel* m) {
    LauncherSettings& s = m->settings;
    // A list of labels takes precedence over the mask. With neither, the stored aspect is left as
    // it is.
    if (m->aspect_count > 0) {
        s.display_aspect = std::clamp(s.display_aspect, 0, m->aspect_count - 1);
    } else if (m->aspect_mask) {
        s.display_aspect = aspect_from_mask(s.display_aspect, m->aspect_mask);
    }
    // With no layouts the index is forced to 0. Clamping against a count of 0 would give an upper
    // bound below the lower one, which std::clamp does not allow.
    s.display_layout =
        m->display_layout_count > 0 ? std::clamp(s.display_layout, 0, m->display_layout_count - 1) : 0;
    if (m->window_size_offered && find_in(kWindowWidths, s.window_width) < 0)
        s.window_width = kWindowWidths[0];
    if (m->internal_resolution_offered) {
        s.supersampling = std::clamp(s.supersampling, 1, 4);
        const int32_t n = m->internal_resolution_count;
        const int32_t* values = m->internal_resolution_values;
        // A resolution missing from the host's list is replaced by the first entry, so the setting
        // always names an offered value when there is a list.
        if (n > 0 && std::find(values, values + n, s.internal_resolution) == values + n)
            s.internal_resolution = values[0];
    }
    if (m->screen_kind_offered) {
        const LauncherSystemProfile* p = m->profile;
        // A profile without its own list is treated as having 4 screen kinds, so the index ends
        // between 0 and 3.
        const int32_t kinds = p->screen_kinds && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
        s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
    }
    if (m->texture_filter_offered) s.texture_filter = flag(s.texture_filter);
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    // Only listed rates survive: a stored 100 becomes 0, not the nearest rate.
    if (m->frame_interp_offered && find_in(kInterpRates, s.interp_fps) < 0) s.interp_fps = 0;
    if (m->vsync_offered && (s.vsync_mode < 1 || s.vsync_mode > 3)) s.vsync_mode = 1;
    if (m->language_count > 0) s.language_index = std::clamp(s.language_index, 0, m->language_count - 1);
    if (m->deadzone_snap) {
        // Rounds down to a step of 5 and then limits to 50: 23 gives 20 and 57 gives 50. Entry 0
        // decides, and both entries receive the result.
        const int32_t snapped = std::clamp(s.deadzone_pct[0] - s.deadzone_pct[0] % 5, 0, 50);
        s.deadzone_pct[0] = snapped;
        s.deadzone_pct[1] = snapped;
    }
    if (m->mouse_offered) {
        // A block of stray bytes may hold a NaN here; it counts as unset.
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.player_source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = std::min(std::max(s.mouse_sensitivity, 0.01f), 0.5f);
        }
    }
    if (m->gyro_offered) {
        // A value of zero, below zero or NaN becomes 1.0; others are held to 0.25 through 4.0, so
        // 0.1 gives 0.25.
        s.gyro_sensitivity =
            s.gyro_sensitivity > 0.0f ? std::min(std::max(s.gyro_sensitivity, 0.25f), 4.0f) : 1.0f;
    }
    // 0 means unset and gives 8, while other values are held to 1 through 16, so 40 gives 16.
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

// Step 26: the ROM named by the caller when it opens, else the first sidecar naming a file.
void choose_rom(LauncherModel* m, const char* rom_path) {
    if (rom_path && *rom_path && lm_file_readable(rom_path)) {
        // Copied so the path stays valid during launcher_model_set_rom even if the caller's
        // pointer leads into the model.
        const std::string chosen = rom_path;
        launcher_model_set_rom(m, chosen.c_str());
        return;
    }
    // The sidecars are tried in order: the host's name, then rom.cfg, then disc.cfg. Repeats are
    // skipped, so with no host name only two are tried. Three slots are enough for one name plus
    // two fallbacks.
    const char* names[3] = {text_or(m->rom_cache_name, kDefaultRomCache), nullptr, nullptr};
    int count = 1;
    for (const char* other : {kDefaultRomCache, "disc.cfg"}) {
        bool repeated = false;
        for (int i = 0; i < count; i++) repeated = repeated || lm_same_cache_name(names[i], other);
        if (!repeated) names[count++] = other;
    }
    char cached[LM_CACHED_ROM_BYTES];
    for (int i = 0; i < count; i++) {
        if (lm_try_cached_rom_name(names[i], cached)) {
            launcher_model_set_rom(m, cached);
            return;
        }
    }
    // Nothing could be opened, yet the caller's path is still handed on. Null stays null and is
    // not turned into an empty string.
    const std::string kept = rom_path ? rom_path : "";
    launcher_model_set_rom(m, rom_path ? kept.c_str() : nullptr);
}

// Step 31: a launcher opened while the player sits in a lobby starts on the Netplay page.
void open_netplay_at_start(LauncherModel* m, const LauncherSystemDescriptor* d) {
    const VantrelLauncherCNetplayCallbacks* cb = m->netplay_callbacks;
    // Having callbacks is not enough here; netplay must also be switched on and the host must ask
    // for the page.
    if (!d || !d->open_netplay_at_start || !m->netplay_on || !cb) return;
    m->view = LAUNCHER_VIEW_NETPLAY;
    m->netplay_opened_at_start = 1;
    // Marked as sent because the host is told directly on the next line.
    m->view_changed_sent = 1;
    if (m->view_changed) m->view_changed(1, LAUNCHER_VIEW_NETPLAY);
    // Back from a LAN match the page lists LAN rooms (and its room is a LAN room), where the
    // player can join the room again.
    if (d->netplay_lan_at_start) m->np_mode = 1;
    const bool in_lobby = cb->in_lobby && cb->in_lobby(cb->user_data);
    // The player counts as being in a LAN room only when actually in a lobby; the LAN request
    // alone just selects the listing mode.
    m->np_in_lan_room = in_lobby && d->netplay_lan_at_start ? 1 : 0;
    if (in_lobby) {
        copy_text(m->lobby_text, d->lobby_text);
        m->lobby_text_shown = m->lobby_text[0] ? 1 : 0;
        // The live lobby's settings replace the defaults set earlier, so this has to run after
        // netplay_defaults and room_defaults.
        if (cb->rollback_get) m->rollback_on = flag(cb->rollback_get(cb->user_data));
        if (cb->input_delay_get) {
            const int delay = cb->input_delay_get(cb->user_data);
            // A delay below 2 is replaced by 6, the same value netplay_defaults uses; 3 is kept.
            m->input_delay = delay < 2 ? 6 : delay;
        }
    } else {
        m->lobby_text[0] = '\0';
        m->lobby_text_shown = 0;
    }
}

// Steps 32 and 33: whether the first-run setup opens, and on which page.
void setup_state(LauncherModel* m, const LauncherSystemDescriptor* d) {
    if (m->setup_offered) {
        // Any one reason opens the setup: no ROM, no usable size, a missing BIOS or the host's
        // request. The BIOS status must have been refreshed before this is read.
        m->setup_open = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                        (m->uses_bios && launcher_model_bios_missing(m)) || (d && d->setup_required);
    }
    // With no toolchain step the toolchain counts as ready, so later tests of the flag do not hold
    // anything up.
    if (!m->toolchain_step) {
        m->toolchain_ready = 1;
        m->setup_step = 1;
        return;
    }
    // A step offered without a probe counts as not ready, since nothing can confirm the toolchain.
    if (!m->toolchain_probe || !m->toolchain_probe()) {
        m->toolchain_ready = 0;
        if (d && d->toolchain_missing_text) copy_text(m->job_status, d->toolchain_missing_text());
    } else {
        m->toolchain_ready = 1;
        if (m->toolchain_update) {
            // Both buffers start zeroed and get a forced terminator after the call, so the copies
            // below read proper strings whatever the host wrote.
            char installed[64] = {};
            char latest[64] = {};
            m->toolchain_update_available =
                flag(m->toolchain_update(installed, sizeof installed, latest, sizeof latest));
            installed[sizeof installed - 1] = '\0';
            latest[sizeof latest - 1] = '\0';
            copy_text(m->toolchain_installed_version, installed);
            copy_text(m->toolchain_latest_version, latest);
        }
    }
    if (!m->setup_open) {
        // Step 0 is the toolchain page. It is chosen only when the setup is open and the toolchain
        // is missing or has an update the player has not skipped.
        m->setup_step = 1;
    } else if (!m->toolchain_ready || (m->toolchain_update_available && !m->toolchain_update_skipped)) {
        m->setup_step = 0;
    } else {
        m->setup_step = 1;
    }
}

// Step 34: rows of the profile's buttons, every binding unbound until the bindings load.
void label_tables(LauncherModel* m) {
    // Without a profile 12 rows are filled. The clamp keeps a larger button count inside the label
    // arrays.
    const int rows = m->profile ? std::clamp(m->profile->button_count, 0, LAUNCHER_PAD_BUTTONS) : 12;
    for (int i = 0; i < rows; i++) {
        // Only the first 12 rows take their name from launcher_button_name; rows beyond that start
        // with the unbound text.
        copy_text(m->button_labels[i], i < 12 ? launcher_button_name(i) : kUnbound);
        // Rows are filled for every player slot, not just up to player_count, so raising the count
        // later shows no blank labels.
        for (int p = 0; p < LAUNCHER_PLAYERS; p++) {
            copy_text(m->key_labels[p][i], kUnbound);
            copy_text(m->key2_labels[p][i], kUnbound);
            copy_text(m->pad_labels[p][i], kUnbound);
        }
    }
}

}  // namespace

// Gives the profile init would choose for a descriptor, without needing a model; a null descriptor
// is accepted.
const LauncherSystemProfile* launcher_profile_for(const LauncherSystemDescriptor* descriptor) {
    return profile_for(descriptor);
}

void launcher_model_init(LauncherModel* model, const LauncherSettings* settings,
                         const LauncherSystemDescriptor* descriptor, const char* rom_path) {
    if (!model) return;
    // The bindings layer below assigns pads through the model's own operation.
    launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
    // The argument may point into a model being rebuilt in place.
    const std::string rom_argument = rom_path ? rom_path : "";
    // Null is kept apart from an empty string, because choose_rom hands that difference on.
    const char* rom = rom_path ? rom_argument.c_str() : nullptr;
    // Only the ROM path was copied out beforehand. Settings and descriptor are read after this
    // wipe, so they must not live inside the model. Wiping by bytes also requires the model to
    // hold plain data only.
    std::memset(model, 0, sizeof *model);
    LauncherModel* m = model;
    // The wipe leaves 0 in these slots, so each is set to the explicit no-pad value.
    for (int32_t& pad : m->pad_id) pad = LAUNCHER_NO_PAD;
    const LauncherSystemDescriptor* d = descriptor;

    if (d) {
        copy_descriptor(m, d);
    } else {
        // Without a descriptor these fields need more than the wiped zero: the texts would be
        // null, capture index 0 would name the first action, and the speed range would be empty.
        m->player_count = 2;
        m->assist_pad_capture_index = -1;
        m->media_noun = "ROM";
        m->region_label = "";
        m->title = "Unknown Game";
        m->fast_forward_min = 2;
        m->fast_forward_max = 2;
    }

    // -1 means no disc is selected; it stays that way without settings or without usable discs.
    m->disc_selected = -1;
    if (settings) {
        launcher_settings_copy(&m->settings, settings);
        // The stored disc number starts at 1 and the model's at 0: with three discs, 0 gives 0 and
        // 5 gives 2. Subtracting in 64 bits keeps the smallest int32 from overflowing, and the
        // count test keeps the clamp's upper bound at 0 or more.
        if (m->disc_count > 0)
            m->disc_selected = static_cast<int32_t>(
                std::clamp<int64_t>(int64_t{m->settings.disc_index} - 1, 0, m->disc_count - 1));
        // Runs after copy_descriptor, whose offers and ranges it applies.
        normalise_settings(m, d);
    }
    LauncherSettings& s = m->settings;
    // With no display labels the count is 0, so any stored index ends as 0.
    if (s.netplay_display_index < 0 || s.netplay_display_index >= m->netplay_display_count)
        s.netplay_display_index = 0;

    netplay_defaults(m);

    if (d && d->default_settings) {
        // The host's defaults are copied as given; they do not pass through the normalising
        // applied to the live settings.
        launcher_settings_copy(&m->default_settings, d->default_settings);
        m->has_default_settings = 1;
    }

    s.adaptive_view = m->adaptive_view_offered ? flag(s.adaptive_view) : 0;
    for (int32_t& enabled : s.memcard_enabled) enabled = enabled >= 0 ? 1 : 0;

    m->profile = profile_for(d);
    // The lower of the host's and the profile's limits wins, so 4 players on a profile for 2 gives
    // 2. This must come before room_defaults, which sizes the room.
    m->player_count = m->player_count > 0 ? std::min(m->player_count, m->profile->max_players) : 1;
    room_defaults(m);
    normalise_pad_types(m);
    const int ports = launcher_model_pak_ports(m);
    for (int port = 0; port < ports; port++) lm_inspect_tpak(m, port);
    // Needs the profile chosen above, because the screen kinds and the ws_cells offer come from
    // it.
    normalise_offers(m);

    choose_rom(m, rom);
    launcher_model_password_reload(m);
    for (int slot = 0; slot < LAUNCHER_MEMCARD_SLOTS; slot++) lm_inspect_memcard(m, slot);

    // The dashboard is set first, as open_netplay_at_start may switch the view afterwards.
    m->view = LAUNCHER_VIEW_DASHBOARD;
    m->action = LAUNCHER_ACTION_NONE;
    m->setup_step = 1;
    m->toolchain_auto_download = 1;
    m->job_progress = -1.0f;
    // Dropping the callbacks when the step is not offered keeps later code that tests only the
    // pointers from running them.
    if (!m->toolchain_step) {
        m->toolchain_probe = nullptr;
        m->toolchain_ensure = nullptr;
        m->toolchain_update = nullptr;
    }
    // Comes after choose_rom because the extended BIOS check receives the ROM path, and before
    // setup_state, which asks whether the BIOS is missing.
    launcher_model_refresh_bios_status(m);
    open_netplay_at_start(m, d);
    setup_state(m, d);
    label_tables(m);
}
