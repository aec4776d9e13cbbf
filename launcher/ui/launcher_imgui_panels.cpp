// The panel registry and the Dashboard and Settings compositions. Lookups walk at most twelve
// rows and a profile's short lists byte for byte every frame; nothing is cached.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

// draw_dashboard sets this before it draws the game panel: true in a child of full height, false
// where the height follows the content.
bool g_game_fill_h = false;
// True only during the one draw call in the dashboard's fixed-height column, and false again right
// after.
bool g_save_fill_h = false;
// Written by draw_settings on each frame before any panel is drawn, so panels can read the current
// layout.
bool g_settings_two_col = true;

// A null predicate means the panel is available on each console. The row with a null id ends the
// table, and the lookup relies on it to stop.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// ---- predicates ----------------------------------------------------------------------------------

bool avail_save(const LauncherModel* model) {
    if (!model || !model->profile) return false;
    // Kind 2 always has saves, kind 1 only when the game has SRAM, and other values have none.
    switch (model->profile->save_kind) {
        case 2: return true;
        case 1: return model->has_sram != 0;
        default: return false;
    }
}

bool avail_solar(const LauncherModel* model) {
    return model && model->solar_offered;
}

bool avail_identity(const LauncherModel* model) {
    return model && model->identity_offered;
}

// One port with a pak whose kind has a body is enough. A console that offers paks but has none of
// those plugged in hides the panel.
bool avail_tpak(const LauncherModel* model) {
    if (!model || !model->tpak_offered) return false;
    const int ports = launcher_model_pak_ports(model);
    for (int i = 0; i < ports; i++) {
        // The kind is checked against both ends of kPakKinds before it is used as an index.
        const int kind = launcher_model_tpak_enabled(model, i);
        if (kind >= 0 && kind < static_cast<int>(std::size(kPakKinds)) && kPakKinds[kind].body) return true;
    }
    return false;
}

bool avail_system(const LauncherModel* model) {
    return launcher_model_bios_applies(model);
}

// These are the conditions of the rows in panel_input_draw. A row added there needs its condition
// here too, or the panel stays hidden when that row is the only one.
bool avail_input(const LauncherModel* model) {
    return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
           launcher_model_virtual_stylus_available(model);
}

// ---- lookups -------------------------------------------------------------------------------------

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* row = kPanelRegistry; row->id; row++)
        if (std::strcmp(row->id, id) == 0) return row;
    return nullptr;
}

// A null panel counts as unavailable, so find_composed can pass a failed lookup straight in.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
    if (!panel) return 0;
    return !panel->available || panel->available(model) ? 1 : 0;
}

const LauncherPanel* launcher_panels_all(void) {
    return kPanelRegistry;
}

const char* launcher_backend_name(void) {
    return "Dear ImGui";
}

// A panel is returned only if the profile lists it, the registry knows it and its predicate
// agrees. Otherwise the result is null, which the compositions treat as nothing to draw.
const LauncherPanel* find_composed(const char* const* ids, const char* id, LauncherModel* model) {
    if (!ids || !id) return nullptr;
    bool listed = false;
    for (const char* const* entry = ids; *entry && !listed; entry++) listed = std::strcmp(*entry, id) == 0;
    if (!listed) return nullptr;
    const LauncherPanel* row = launcher_panel_find(id);
    return launcher_panel_available(row, model) ? row : nullptr;
}

// ---- compositions --------------------------------------------------------------------------------

namespace {

// Every child of the compositions: no border, a transparent background, popped right after.
bool begin_plain_child(const char* name, ImVec2 size, ImGuiWindowFlags flags = 0) {
    // The colour stays pushed until end_plain_child, so each begin needs its end even when
    // BeginChild returns false.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    return ImGui::BeginChild(name, size, false, flags);
}
void end_plain_child() {
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// A child as wide as `width` (0: the rest of the row) whose height follows its content: ImGui
// 1.86 has no auto-resizing child, so it takes the height its content had on the last frame.
bool begin_growing_plain_child(const char* name, float width) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The border size matters only while the child is being opened, so it is popped here, whereas
    // the colour is left for end_growing_plain_child.
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    const bool open = ImCompat::BeginGrowingChild(name, width);
    ImGui::PopStyleVar();
    return open;
}
void end_growing_plain_child() {
    ImCompat::EndGrowingChild();
    ImGui::PopStyleColor();
}

void draw_panel(const LauncherPanel* panel, LauncherModel* model, const LauncherTheme& theme) {
    if (panel && panel->draw) panel->draw(model, &theme);
}

void spacer(float gap) {
    ImGui::Dummy(ImVec2(0.0f, gap));
}

// The member pointer selects the dashboard or the settings list. Without a model or profile the
// list is null, and find_composed then finds no panel.
const char* const* profile_list(const LauncherModel* model, const char* const* LauncherSystemProfile::*list) {
    return model && model->profile ? model->profile->*list : nullptr;
}

}  // namespace

// Chooses between three layouts: one stacked column up to a width of 819, two columns with saves
// at the lower right, and two full-height columns when there is no save panel. The panels are
// looked up first, so each layout only tests for null.
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    const char* const* list = profile_list(model, &LauncherSystemProfile::dashboard_panels);
    const float gap = theme.space_md;
    const LauncherPanel* game = find_composed(list, "game", model);
    const LauncherPanel* controller = find_composed(list, "controller", model);
    const LauncherPanel* save = find_composed(list, "save", model);
    const LauncherPanel* tpak = find_composed(list, "tpak", model);
    const LauncherPanel* identity = find_composed(list, "identity", model);

    if (window_width <= 819) {
        bool drawn = false;
        if (game) {
            g_game_fill_h = false;
            draw_panel(game, model, theme);
            drawn = true;
        }
        if (controller) {
            if (drawn) ImGui::Spacing();
            draw_panel(controller, model, theme);
            drawn = true;
        }
        // The order differs from the wide layout only in form: tpak, identity, then save, with
        // absent panels taking no space.
        for (const LauncherPanel* panel : {tpak, identity, save}) {
            if (!panel) continue;
            if (drawn) ImGui::Spacing();
            draw_panel(panel, model, theme);
            drawn = true;
        }
        return;
    }

    // Beside the game panel: tpak and identity, each after a spacer of one gap.
    auto draw_extras = [&] {
        for (const LauncherPanel* panel : {tpak, identity}) {
            if (!panel) continue;
            spacer(gap);
            draw_panel(panel, model, theme);
        }
    };

    if (save) {
        // Measured before the left child is drawn, so it is the height left for the whole row.
        const float avail_h = ImGui::GetContentRegionAvail().y;
        const int players = launcher_model_visible_player_count(model);
        if (game) {
            g_game_fill_h = false;
            begin_growing_plain_child("dash_l", 400.0f);
            draw_panel(game, model, theme);
            end_growing_plain_child();
            // The right column is built around the controller panel, and the other right-hand
            // panels are drawn only along with it.
            if (!controller) return;
            ImGui::SameLine(0.0f, gap);
        } else if (!controller) {
            return;
        }
        // With one or two players the column takes the height of its content. With more, it is
        // fixed to the available height and the controller part scrolls inside its own child.
        if (players <= 2) {
            begin_growing_plain_child("dash_r", 0.0f);
            draw_panel(controller, model, theme);
            draw_extras();
            spacer(gap);
            draw_panel(save, model, theme);
            end_growing_plain_child();
            return;
        }
        begin_plain_child("dash_r", ImVec2(0.0f, std::max(80.0f, avail_h)), ImGuiWindowFlags_NoScrollbar);
        const float inner_h = ImGui::GetContentRegionAvail().y;
        // Keeps 300 units and one gap for what follows: an inner height of 800 with a gap of 12
        // leaves 488 for the controllers. At 350 the 38 left over is raised to 100.
        begin_plain_child("dash_ctrl", ImVec2(0.0f, std::max(100.0f, inner_h - 300.0f - gap)));
        draw_panel(controller, model, theme);
        end_plain_child();
        draw_extras();
        spacer(gap);
        // Set just around this call, so that the save panel fills the rest of the column here and
        // keeps its natural height in the other layouts.
        g_save_fill_h = true;
        draw_panel(save, model, theme);
        g_save_fill_h = false;
        end_plain_child();
        return;
    }

    if (game) {
        // Without a save panel both children take the rest of the height, and the game panel is
        // told to fill its own.
        g_game_fill_h = true;
        begin_plain_child("dash_l", ImVec2(400.0f, 0.0f));
        draw_panel(game, model, theme);
        end_plain_child();
        if (!controller) return;
        ImGui::SameLine(0.0f, gap);
    } else if (!controller) {
        return;
    }
    begin_plain_child("dash_r", ImVec2(0.0f, 0.0f));
    draw_panel(controller, model, theme);
    draw_extras();
    end_plain_child();
}

namespace {

// One offered option is enough to give the video panel a child that grows with its content in
// place of the fixed 240 units. A new display option belongs in this list as well.
bool display_tall(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->internal_resolution_offered ||
           m->anti_aliasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
           m->scanlines_offered || m->fmv_filter_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_texturing_offered || m->rewind_offered ||
           (m->aspect_labels && m->aspect_count > 0) || m->aspect_mask != 0 || m->shader_offered ||
           m->sharp_filter_offered || m->affine_filter_offered || m->frame_blend_offered ||
           m->vsync_offered || m->run_ahead_offered || m->display_layout_count > 0 ||
           m->integer_scale_offered || m->hdpack_offered;
}

bool audio_tall(const LauncherModel* m) {
    return m->spu_hq_offered || m->language_count > 0 || m->audio_option_count > 0;
}

}  // namespace

void draw_settings(LauncherModel* model, const LauncherTheme& theme) {
    const char* const* list = profile_list(model, &LauncherSystemProfile::settings_panels);
    const float gap = theme.space_md;
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    const float avail_w = ImGui::GetContentRegionAvail().x;
    // The least width a column needs. With a label of 180 and a gap of 12 it is 180 + 150 + 36 =
    // 366, so 744 available units give two halves of exactly 366, and 743 fall back to one column.
    const float needed = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * gap;
    const float half = (avail_w - gap) / 2.0f;
    const bool two_col = half >= needed;
    g_settings_two_col = two_col;
    const float column_w = two_col ? half : avail_w;

    // The helper reads the model without a check of its own, so null is ruled out first.
    const bool tall_display = model && display_tall(model);
    const bool tall_audio = model && audio_tall(model);
    const LauncherPanel* video = find_composed(list, "video", model);
    const LauncherPanel* audio = find_composed(list, "audio", model);
    const LauncherPanel* hotkeys = find_composed(list, "hotkeys", model);
    const bool vod =
        model && model->profile && model->profile->id && std::strcmp(model->profile->id, "vod") == 0;

    float left_bottom = 0.0f;
    if (video) {
        if (two_col && !tall_display) {
            begin_plain_child("set_l", ImVec2(column_w, 240.0f));
            draw_panel(video, model, theme);
            end_plain_child();
        } else {
            begin_growing_plain_child("set_l", column_w);
            draw_panel(video, model, theme);
            end_growing_plain_child();
        }
        // After the child has ended it is the last item, so this is its lower edge in screen
        // coordinates.
        left_bottom = ImGui::GetItemRectMax().y;
    }

    float right_x = 0.0f, right_bottom = 0.0f;
    if (audio) {
        if (video && two_col)
            ImGui::SameLine(0.0f, gap);
        else if (video)
            ImGui::SetCursorScreenPos(ImVec2(origin.x, left_bottom + gap));
        // Remembered so that the further panels stack under the audio panel, be it in the right
        // column or, with one column, at the left edge.
        right_x = ImGui::GetCursorScreenPos().x;
        if (two_col && !tall_audio) {
            begin_plain_child("set_r", ImVec2(column_w, 240.0f));
            draw_panel(audio, model, theme);
            end_plain_child();
        } else {
            begin_growing_plain_child("set_r", column_w);
            draw_panel(audio, model, theme);
            end_growing_plain_child();
        }
        right_bottom = ImGui::GetItemRectMax().y;
    }

    bool hotkeys_drawn = false;
    bool further = false;
    // Walks the profile's list in its own order and adds the remaining panels below audio. Video
    // and audio are already drawn, and empty ids are skipped.
    for (const char* const* entry = list; entry && *entry; entry++) {
        const char* id = *entry;
        if (!id[0] || std::strcmp(id, "video") == 0 || std::strcmp(id, "audio") == 0) continue;
        const bool is_hotkeys = std::strcmp(id, "hotkeys") == 0;
        // Only the "vod" profile stacks its hotkeys among these panels. For the others they are
        // drawn at the end, outside the columns.
        if (is_hotkeys && !vod) continue;
        const LauncherPanel* panel = find_composed(list, id, model);
        if (!panel || (panel->column != 1 && !(vod && is_hotkeys))) continue;
        further = true;
        if (is_hotkeys) hotkeys_drawn = true;
        if (audio) {
            // Each panel starts one gap below the one before it: if audio ends at 340 and the gap
            // is 12, the next begins at 352, and right_bottom then moves to its lower edge.
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
            char name[48];
            // A name of its own per panel keeps the children apart, so each remembers its own
            // content height from the last frame.
            std::snprintf(name, sizeof name, "set_r_%s", id);
            begin_growing_plain_child(name, column_w);
            draw_panel(panel, model, theme);
            end_growing_plain_child();
            right_bottom = ImGui::GetItemRectMax().y;
        } else {
            draw_panel(panel, model, theme);
        }
    }
    // Back to the left edge, below whichever column reaches further down, so that the hotkeys do
    // not overlap either of them.
    if (audio && further)
        ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + gap));
    if (hotkeys && !hotkeys_drawn) draw_panel(hotkeys, model, theme);
}
