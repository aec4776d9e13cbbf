// The player and controller panel of the dashboard: player tabs and the card of one player, the
// input-source list its combo and the configuration view share, and the labels of the settings
// block's pad codes shared by the controller screens.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "netplay/launcher_netplay_callbacks.h"
#include "platform/platform_sdl.h"

// The panel is rebuilt every frame: panel_controller_draw chooses the player, draw_player_panel
// lays out that player's card, and draw_source_selectables fills its combo. The source list is not
// kept between calls but gathered afresh from the pad table, the known pads and the settings.
// Choices are written back through the model calls, and some profiles then need their binds
// refreshed. The variable below is the selected tab, counted from 0, and survives between frames.
// settings_pad_label stands apart and only turns a stored pad code into text.
int s_player_tab = 0;

namespace {

// These numbers are compared with settings.player_source and passed to launcher_model_set_source,
// so they must stay equal to what the model stores.
constexpr int kSourceNone = 0;
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;

// A missing profile or id gives false, so callers need no check of their own.
bool profile_is(const LauncherModel* model, const char* id) {
    return model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

// The seat of the local player in a netplay session, 1-based; 1 when nothing tells.
int netplay_seat(const LauncherModel* model) {
    // Tries the launch data first, then the member list by name. Both count from 0 while the
    // result counts from 1, so local slot 0 becomes seat 1.
    const VantrelLauncherCNetplayCallbacks* cb = model->netplay_callbacks;
    if (!cb) return 1;
    if (cb->fill_launch) {
        VantrelLauncherCNetplayLaunch launch{};
        if (cb->fill_launch(cb->user_data, &launch) && launch.valid && launch.local_slot >= 0)
            return launch.local_slot + 1;
    }
    // The name in the settings wins; the callback is asked only when that is empty.
    const char* name = model->settings.netplay_name[0] ? model->settings.netplay_name : nullptr;
    if (!name && cb->player_name) name = cb->player_name(cb->user_data);
    if (cb->member_count && cb->member_get && name && name[0]) {
        const int count = cb->member_count(cb->user_data);
        for (int i = 0; i < count; ++i) {
            VantrelLauncherCNetplayMember member{};
            if (!cb->member_get(cb->user_data, i, &member)) continue;
            // The callback filled this fixed array, so a terminator is forced before strcmp reads
            // it.
            member.name[sizeof member.name - 1] = 0;
            // The first member with the local name decides. A negative seat falls back to the list
            // position: index 2 with seat -1 gives 3.
            if (member.name[0] && std::strcmp(member.name, name) == 0)
                return member.seat >= 0 ? member.seat + 1 : i + 1;
        }
    }
    return 1;
}

// One row of the source list. It holds copies of the texts, so it does not depend on the pad table
// after it is built. For a disconnected pad the id is LAUNCHER_NO_PAD or the one the model
// remembers.
struct SourceEntry {
    char guid[40];
    char name[64];
    int id;
    bool connected;
};

// Rows are unique by GUID and limited to 32. The first row added for a GUID stays, so the order in
// which sources are added decides which name and id are shown.
struct SourceList {
    SourceEntry entries[32];
    int count = 0;
    bool has(const char* guid) const {
        for (int i = 0; i < count; ++i)
            if (std::strcmp(entries[i].guid, guid) == 0) return true;
        return false;
    }
    // Returns null when the GUID is empty, already listed or the list is full, and the list is
    // then unchanged. Longer texts are cut to 39 and 63 characters plus the terminator.
    SourceEntry* add(const char* guid, const char* name, int id, bool connected) {
        if (!guid || !guid[0] || has(guid) || count >= 32) return nullptr;
        SourceEntry& e = entries[count++];
        std::snprintf(e.guid, sizeof e.guid, "%s", guid);
        std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
        e.id = id;
        e.connected = connected;
        return &e;
    }
};

// Returns a pointer into g_pads, not a copy. When two connected pads share a GUID, the first one
// is returned.
const LauncherGamepadInfo* connected_pad(const char* guid) {
    if (!guid || !guid[0]) return nullptr;
    // The clamp keeps the loop inside the first 8 pads whatever the counter holds.
    const int n = std::clamp(g_pad_count, 0, 8);
    for (int i = 0; i < n; ++i)
        if (std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid) == 0) return &g_pads[i];
    return nullptr;
}

void build_source_list(const LauncherModel* model, int player, SourceList* list) {
    const LauncherSettings& s = model->settings;
    // Only this profile lists pads that are not plugged in. They are added before the connected
    // ones, so a known pad keeps its known name when the later loop offers it again.
    if (profile_is(model, "vod")) {
        const int known = launcher_binds_vod_known_count();
        for (int i = 0; i < known; ++i) {
            char guid[40] = {};
            char name[64] = {};
            if (!launcher_binds_vod_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherGamepadInfo* pad = connected_pad(guid);
            SourceEntry* e =
                list->add(guid, name, pad ? static_cast<int>(pad->id) : LAUNCHER_NO_PAD, pad != nullptr);
            // A connected pad's own name replaces the known one unless the user chose a custom
            // name, or the pad reports nothing better than the generic "Gamepad".
            if (e && pad && !launcher_binds_vod_name_is_custom(guid) && pad->name[0] &&
                std::strcmp(pad->name, "Gamepad") != 0)
                std::snprintf(e->name, sizeof e->name, "%s", pad->name);
        }
        // Keeps the player's assigned pad selectable when it is unplugged and absent from the
        // known pads; otherwise the current choice would have no row.
        if (s.player_source[player] == kSourceGamepad && s.gamepad_guid[player][0]) {
            const LauncherGamepadInfo* pad = connected_pad(s.gamepad_guid[player]);
            list->add(s.gamepad_guid[player], model->pad_name[player],
                      pad ? static_cast<int>(pad->id) : model->pad_id[player], pad != nullptr);
        }
    }
    // Pads listed above are rejected here by their GUID. Two identical pads with the same GUID
    // therefore share one row.
    const int n = std::clamp(g_pad_count, 0, 8);
    for (int i = 0; i < n; ++i)
        list->add(g_pads[i].guid, g_pads[i].name, static_cast<int>(g_pads[i].id), true);
    // Runs last so that rows from every source follow the same rule: an empty or generic name is
    // shown as "Controller".
    for (int i = 0; i < list->count; ++i) {
        SourceEntry& e = list->entries[i];
        if (!e.name[0] || std::strcmp(e.name, "Gamepad") == 0)
            std::snprintf(e.name, sizeof e.name, "Controller");
    }
}

// Whether the player's input can reach the game now: the keyboard always, a gamepad only while the
// pad (by its GUID, else by its instance id) is among the connected ones.
bool source_connected(const LauncherModel* model, int player) {
    const LauncherSettings& s = model->settings;
    if (s.player_source[player] == kSourceNone) return false;
    if (s.player_source[player] != kSourceGamepad) return true;
    if (connected_pad(s.gamepad_guid[player])) return true;
    // Reached when the stored GUID is empty or matches no connected pad. LAUNCHER_NO_PAD must not
    // match, since it marks the absence of an id.
    const int n = std::clamp(g_pad_count, 0, 8);
    for (int i = 0; i < n; ++i)
        if (model->pad_id[player] != LAUNCHER_NO_PAD &&
            static_cast<int32_t>(g_pads[i].id) == model->pad_id[player])
            return true;
    return false;
}

// Whether another visible player has this pad as its gamepad source.
bool pad_taken_by_other(const LauncherModel* model, int player, const char* guid) {
    // Players beyond the visible count are ignored, so a source left over in a hidden slot does
    // not block a pad.
    const int visible = std::clamp(launcher_model_visible_player_count(model), 1, LAUNCHER_PLAYERS);
    for (int p = 0; p < visible; ++p)
        if (p != player && model->settings.player_source[p] == kSourceGamepad &&
            std::strcmp(model->settings.gamepad_guid[p], guid) == 0)
            return true;
    return false;
}

// Pushes four colours; each caller must pop exactly four after its button.
void push_button_colours(const ImVec4& button, const ImVec4& hovered, const ImVec4& active,
                         const ImVec4& text) {
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
}

}  // namespace

// Emits only the rows, so the caller must already have a combo or another container open. A click
// changes the model at once, while the highlighting of this pass still uses the source read at the
// top.
void draw_source_selectables(LauncherModel* model, int player) {
    if (!model || player < 0 || player >= LAUNCHER_PLAYERS) return;
    const LauncherSettings& s = model->settings;
    const int source = s.player_source[player];
    const bool vod = profile_is(model, "vod");
    if (ImGui::Selectable(launcher_i18n_text("None"), source == kSourceNone)) {
        launcher_model_set_source(model, player, kSourceNone, 0, nullptr, nullptr);
        if (vod) launcher_binds_refresh(model);
    }
    // Only the first player can have the mouse. Both keyboard rows then go through the mouse call,
    // which receives 1 or 0, and the mouse setting tells which row is highlighted.
    if (model->mouse_offered && player == 0) {
        const bool keyboard = source == kSourceKeyboard;
        if (ImGui::Selectable(launcher_i18n_text("Keyboard + Mouse"), keyboard && s.mouse_enabled))
            launcher_model_set_mouse_source(model, 1);
        if (ImGui::Selectable(launcher_i18n_text("Keyboard"), keyboard && !s.mouse_enabled))
            launcher_model_set_mouse_source(model, 0);
    } else if (ImGui::Selectable(launcher_i18n_text("Keyboard"), source == kSourceKeyboard)) {
        launcher_model_set_source(model, player, kSourceKeyboard, 0, nullptr, nullptr);
        if (vod) launcher_binds_refresh(model);
    }
    if (profile_is(model, "nes")) {
        // Every connected pad by its name; the stored pad number (instance id + 1) picks the
        // selected one, else the GUID.
        const int n = std::clamp(g_pad_count, 0, 8);
        // Zero means no stored number, which is why ids are kept one higher: pad id 0 is stored as
        // 1. The comparison is made in 64 bits so that adding 1 cannot overflow.
        const int stored = s.gamepad_instance[player];
        for (int i = 0; i < n; ++i) {
            const LauncherGamepadInfo& pad = g_pads[i];
            bool selected = false;
            if (source == kSourceGamepad)
                selected = stored != 0 ? static_cast<int64_t>(stored) == static_cast<int64_t>(pad.id) + 1
                                       : s.gamepad_guid[player][0] &&
                                             std::strcmp(s.gamepad_guid[player], pad.guid) == 0;
            // Two pads may have the same name, and ImGui derives a row's identity from its label,
            // so the index is pushed to keep them apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(pad.name, selected))
                launcher_model_set_source(model, player, kSourceGamepad, static_cast<int>(pad.id), pad.name,
                                          pad.guid);
            ImGui::PopID();
        }
        if (n == 0) {
            ImGui::BeginDisabled();
            ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false);
            ImGui::EndDisabled();
        }
        return;
    }
    SourceList list;
    build_source_list(model, player, &list);
    for (int i = 0; i < list.count; ++i) {
        const SourceEntry& e = list.entries[i];
        // ImGui hides the part after "##" but includes it in the identity, so rows with equal
        // names stay distinct.
        char text[160];
        if (e.connected)
            std::snprintf(text, sizeof text, "%s##src%d", e.name, i);
        else
            std::snprintf(text, sizeof text, "%s %s##src%d", e.name, launcher_i18n_text("(disconnected)"), i);
        const bool selected = source == kSourceGamepad && std::strcmp(s.gamepad_guid[player], e.guid) == 0;
        // A pad used by another visible player is shown greyed out, not hidden. The check is by
        // GUID, so it also covers a disconnected pad that is still assigned.
        const bool taken = pad_taken_by_other(model, player, e.guid);
        ImGui::BeginDisabled(taken);
        const bool clicked = ImGui::Selectable(text, selected);
        ImGui::EndDisabled();
        if (!clicked || taken) continue;
        const SourceEntry chosen = e;  // the model call may rebuild nothing, but keep a copy
        launcher_model_set_source(model, player, kSourceGamepad, chosen.id, chosen.name, chosen.guid);
        // The source must be set first, because the pad profile is applied for the player's new
        // pad; the refresh comes last to pick up the result.
        if (vod) {
            launcher_binds_apply_vod_pad_profile(model, player);
            launcher_binds_refresh(model);
        } else if (profile_is(model, "snes")) {
            // This call numbers players from 1, unlike the vod one above, which takes the index
            // from 0.
            launcher_binds_apply_snes_pad_profile(model, player + 1);
            launcher_binds_refresh(model);
        } else if (profile_is(model, "n64")) {
            launcher_binds_refresh(model);
        }
    }
    if (list.count == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}

void draw_player_panel(LauncherModel* model, const LauncherTheme& theme, int player, float width) {
    if (!model || player < 0 || player >= LAUNCHER_PLAYERS) return;
    const LauncherSettings& s = model->settings;
    const char* heading = launcher_i18n_text("PLAYER");
    char label[128];
    // In netplay the first card shows the session seat instead of the local number: with seat 3 it
    // reads "PLAYER 3 / NETPLAY".
    if (player == 0 && model->netplay_on)
        std::snprintf(label, sizeof label, "%s %d / %s", heading, netplay_seat(model),
                      launcher_i18n_text("NETPLAY"));
    else
        std::snprintf(label, sizeof label, "%s %d", heading, player + 1);

    // The child name and the pushed id both carry the player index, so fixed labels such as
    // "##src" do not clash between players.
    char child[32];
    std::snprintf(child, sizeof child, "player%d", player);
    ImCompat::BeginGrowingChild(child, width);
    ImGui::PushID(player);
    eyebrow_tracked(label);

    // The controller picture, fitted into 120 x 78 and centred.
    const LauncherSystemProfile* profile = model->profile;
    const int source = s.player_source[player];
    // Only the first two players have a pad mode; for the others it is 0, which matches neither
    // fallback mode below.
    const int mode = player < 2 ? s.pad_type[player] : 0;
    const LauncherTexture* picture = &g_pad;
    // A profile with an analog picture switches between two images. The digital one is used for
    // mode 2, and for a keyboard player when the profile lists no pad types.
    if (profile && profile->pad_image_analog && profile->pad_image_analog[0]) {
        const bool keyboard_no_modes = source == kSourceKeyboard && profile->pad_type_count <= 0;
        picture = (keyboard_no_modes || mode == 2) ? &g_pad_digital : &g_pad_analog;
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    float w = 120.0f, h = 78.0f;
    const bool has_picture = picture->id != 0 && picture->width > 0 && picture->height > 0;
    if (has_picture) {
        // The smaller ratio keeps the proportions: 240 x 240 gives min(0.5, 0.325), so 78 x 78 is
        // drawn. Smaller pictures are enlarged by the same rule. The size check above prevents a
        // division by zero.
        const float scale = std::min(120.0f / picture->width, 78.0f / picture->height);
        w = picture->width * scale;
        h = picture->height * scale;
    }
    // The lower bound of 0 stops a column narrower than the picture from pushing it off to the
    // left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
    if (has_picture)
        ImGui::Image(ImCompat::TextureId(picture->id), ImVec2(w, h));
    else
        ImGui::Dummy(ImVec2(w, h));
    ImGui::Dummy(ImVec2(0, 6));

    // Pad modes, when each player picks one.
    if (model->pad_types_offered && model->pad_type_per_player && player < 2) {
        struct Mode {
            int value;
            const char* label;
        };
        Mode modes[8];
        int count = 0;
        if (profile && profile->pad_types && profile->pad_type_count > 0) {
            // Only the first 8 types get a button, as that is the size of the array.
            count = std::min(profile->pad_type_count, 8);
            for (int i = 0; i < count; ++i)
                modes[i] = {profile->pad_types[i].id, profile->pad_types[i].label};
        } else {
            // The fallback for a profile without pad types; value 2 is the same number the picture
            // choice tests for the digital image.
            modes[0] = {1, "Analog"};
            modes[1] = {2, "D-Pad"};
            count = 2;
        }
        // A keyboard player without profile pad types cannot choose mode 1, so that button is
        // drawn disabled below.
        const bool lock = source == kSourceKeyboard && !(profile && profile->pad_type_count > 0);
        // The gaps are taken off first: a width of 204 with two modes gives (204 - 4) / 2 = 100
        // each. The count is at least 1 in both branches, so the division is defined.
        const float bw = (ImGui::GetContentRegionAvail().x - 4.0f * (count - 1)) / count;
        for (int i = 0; i < count; ++i) {
            if (i) ImGui::SameLine(0, 4);
            ImGui::PushID(i);
            const char* text = launcher_i18n_text(modes[i].label ? modes[i].label : "");
            if (lock && modes[i].value == 1) {
                push_button_colours(theme.control, theme.control, theme.control, theme.text_muted);
                ImGui::BeginDisabled();
                ImGui::Button(text, ImVec2(bw, 28));
                ImGui::EndDisabled();
            } else {
                const bool on = modes[i].value == mode;
                push_button_colours(on ? theme.accent : theme.control,
                                    on ? theme.accent : theme.control_hover, theme.accent,
                                    on ? theme.on_accent : theme.text);
                if (ImGui::Button(text, ImVec2(bw, 28)))
                    launcher_model_set_pad_mode(model, player, modes[i].value);
            }
            // Both branches pushed four colours, so one pop serves either.
            ImGui::PopStyleColor(4);
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 6));
    }

    // The input source.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##src", launcher_model_player_src_label(model, player))) {
        draw_source_selectables(model, player);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    // Configure and the connection status.
    const float half = (ImGui::GetContentRegionAvail().x - theme.space_sm) / 2.0f;
    if (ImGui::Button(launcher_i18n_text("Configure"), ImVec2(half, 32)))
        launcher_model_open_config(model, player);
    ImGui::SameLine(0, theme.space_sm);
    // A gamepad player whose pad is unplugged is not connected, however it was assigned.
    const bool assigned = source_connected(model, player);
    const char* status = launcher_i18n_text(assigned                ? "connected"
                                            : source == kSourceNone ? "not assigned"
                                                                    : "not connected");
    const float text_w = ImGui::CalcTextSize(status).x;
    // The parts are the dot's diameter, two spacings and the text. With half at 200 and text 72
    // wide the block is 100, so it starts 50 in from the left.
    const float block = 10.0f + 10.0f + 8.0f + text_w;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float x0 = row.x + std::max(0.0f, (half - block) * 0.5f);
    const float line = ImGui::GetTextLineHeight();
    const float text_y = row.y + (32.0f - line) * 0.5f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 dot(x0 + 5.0f, text_y + line * 0.5f);
    const ImVec4 colour = assigned ? theme.ok : theme.text_muted;
    if (assigned)
        draw->AddCircleFilled(dot, 5.0f, ImGui::GetColorU32(colour));
    else
        draw->AddCircle(dot, 5.0f, ImGui::GetColorU32(colour), 0, 1.5f);
    // Drawn directly: a text item on this line would take the button's frame padding as its
    // baseline and sit lower than the dot.
    draw->AddText(ImVec2(x0 + 10.0f + 10.0f + 8.0f, text_y), ImGui::GetColorU32(colour), status);
    // Draw-list calls do not advance the layout, so this reserves the space the status occupies
    // beside the button.
    ImGui::Dummy(ImVec2(half, 32.0f));

    if (player < launcher_model_pak_ports(model)) {
        ImGui::Dummy(ImVec2(0, 6));
        pak_kind_picker(model, player, ImGui::GetContentRegionAvail().x);
    }
    // Popped while the child is still open, because the id was pushed inside it.
    ImGui::PopID();
    ImCompat::EndGrowingChild();
}

// Codes 1 to 99 are single buttons, 100 to 999 axis directions, and 1000 upwards button
// combinations. Zero and negative codes keep the unbound text. The output is cut to the capacity
// and terminated.
void settings_pad_label(int code, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    char text[96] = "(unbound)";
    // Button codes are stored one higher than the index, so code 1 is button 0.
    if (code >= 1 && code <= 99) {
        std::snprintf(text, sizeof text, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Two codes share an axis, and the lowest bit gives the direction: 100 is axis 0 minus,
        // 101 axis 0 plus, 102 axis 1 minus.
        const char* axis = platform_sdl_gamepad_axis_name(code / 2 - 50);
        if (!axis || !axis[0]) axis = "axis";
        std::snprintf(text, sizeof text, "%s%c", axis, (code & 1) ? '+' : '-');
    } else if (code >= 1000) {
        // The mask is read unsigned so that every one of the 32 bits is tested without a signed
        // shift into the sign bit.
        const uint32_t mask = static_cast<uint32_t>(code) - 1000u;
        // Counts the characters written so far; it also tells whether a separator is needed. Code
        // 1003 gives mask 3, so the labels of buttons 0 and 1 are joined with " + ".
        size_t used = 0;
        for (int b = 0; b < 32; ++b) {
            if (((mask >> b) & 1u) == 0) continue;
            const char* part = settings_pad_button_label(b);
            const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "", part);
            if (n < 0) break;
            used += static_cast<size_t>(n);
            // snprintf returns the length it wanted, not what fitted, so the count can run past
            // the buffer. Stopping here keeps the next write position and remaining size valid; a
            // long combination is simply cut.
            if (used >= sizeof text - 1) {
                used = sizeof text - 1;
                break;
            }
        }
        // Code 1000 gives an empty mask and ends up here.
        if (used == 0) std::snprintf(text, sizeof text, "(unbound)");
    }
    std::snprintf(out, capacity, "%s", text);
}

void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
    if (!model || !theme_ptr) return;
    const LauncherTheme& theme = *theme_ptr;
    const int n = std::clamp(launcher_model_visible_player_count(model), 1, LAUNCHER_PLAYERS);
    // The unsigned comparison catches a negative tab as well as one beyond the count. A tab left
    // over from a larger player count falls back to the first player.
    if (static_cast<unsigned>(s_player_tab) >= static_cast<unsigned>(n)) s_player_tab = 0;
    // Taken before the tabs are drawn, so a click changes the card on the next frame and one frame
    // never mixes two players.
    const int shown = s_player_tab;

    if (n > 1) {
        // Tabs shrink to fit but do not grow past 120: four tabs in 452 give (452 - 12) / 4 = 110.
        const float tab_w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - 4.0f * (n - 1)) / n);
        for (int i = 0; i < n; ++i) {
            if (i) ImGui::SameLine(0, 4);
            char text[64];
            // After "###" only that last part forms the ImGui identity, so a tab keeps it when the
            // translated text changes.
            std::snprintf(text, sizeof text, "%s %d###ptab%d", launcher_i18n_text("PLAYER"), i + 1, i);
            if (i == shown)
                push_button_colours(theme.accent, theme.accent, theme.accent, theme.on_accent);
            else
                push_button_colours(
                    theme.control, theme.control_hover, theme.accent,
                    model->settings.player_source[i] != kSourceNone ? theme.text : theme.text_muted);
            if (ImGui::Button(text, ImVec2(tab_w, 30))) s_player_tab = i;
            ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(0, theme.space_sm));
    }

    const float avail = ImGui::GetContentRegionAvail().x;
    float width = avail;
    bool pak_body = false;
    bool side_by_side = false;
    if (shown < launcher_model_pak_ports(model)) {
        const int kind = launcher_model_tpak_enabled(model, shown) ? 1 : 0;
        // A pak kind without a body gets no second card.
        pak_body = kPakKinds[kind].body != nullptr;
        // Two columns need 600 plus the gap. The width is halved even when the pak has no body, so
        // the player card does not change size when the pak kind does.
        if (avail >= 600.0f + theme.space_md) {
            width = (avail - theme.space_md) / 2.0f;
            side_by_side = true;
        }
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImCompat::BeginGrowingChild("pc", width);
    // The styles are popped as soon as the child has begun, so the cards drawn inside it do not
    // inherit the transparent background and zero padding.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    draw_player_panel(model, theme, shown, ImGui::GetContentRegionAvail().x);
    ImCompat::EndGrowingChild();
    if (pak_body) {
        if (side_by_side)
            ImGui::SameLine(0, theme.space_md);
        else
            ImGui::Dummy(ImVec2(0, theme.space_md));
        // Receives the same width as the player card: half the row when side by side, the full row
        // when stacked below.
        draw_pak_card(model, theme, shown, width);
    }
}
