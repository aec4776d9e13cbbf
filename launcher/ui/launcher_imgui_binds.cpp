// The bindings block of the Controller view: the PlayStation pad and keyboard editors, and the
// grid editor every other console uses, with its automatic mapping that walks through every
// button. The editors never wait for input: a click starts a capture through the model and the
// frame loop delivers the next key or pad input to the bindings layer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

// Player whose automatic mapping runs, or -1; read together with s_automap_i, which holds the next
// step. There is one walk at a time, so starting it for another player replaces the first.
int s_automap_player = -1;

namespace {

constexpr int kSourceGamepad = 2;
constexpr char kMapAllSuffix[] = " \xE2\x80\x94 Map All";

// ImGui time at which the pad editor's saved note disappears; 0 keeps it hidden until the first
// save. The keyboard editor has its own below, so saving one does not announce the other.
double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;

bool profile_is(const LauncherModel* model, const char* id) {
    return model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

// Accepts any index, including a negative one or one past the profile's table, and answers "?";
// name_width relies on this when it asks for more buttons than the profile names.
const char* button_name(const LauncherModel* model, int button) {
    const LauncherSystemProfile* p = model->profile;
    if (!p || !p->buttons || button < 0 || button >= p->button_count || button >= LAUNCHER_PAD_BUTTONS)
        return "?";
    return p->buttons[button].label ? p->buttons[button].label : "?";
}

const char* or_unbound(const char* label) {
    return label[0] ? label : launcher_i18n_text("(unbound)");
}

// The name column's width: the widest of the first `count` button names plus 20, at least `least`.
float name_width(const LauncherModel* model, int count, float least) {
    float widest = 0.0f;
    for (int b = 0; b < count; ++b)
        widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(button_name(model, b))).x);
    // The 20 is added before the comparison: a widest name of 62 gives 82, so a `least` of 90
    // wins, while 75 gives 95.
    return std::max(widest + 20.0f, least);
}

// A button in capture look (its colour the accent) while `capturing`; its label as shown, its
// identity `id` in the current scope.
bool bind_button(const char* label, const char* id, float width, bool capturing, const LauncherTheme& theme,
                 const ImVec4* text_color = nullptr) {
    // ImGui takes the identity from the part beginning at "###" alone, so the button stays the
    // same one when its label turns into a prompt. Callers push an id per button or slot, because
    // they all pass "pad" or "key".
    const std::string text = std::string(label) + "###" + id;
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
    if (text_color) ImGui::PushStyleColor(ImGuiCol_Text, *text_color);
    const bool clicked = ImGui::Button(text.c_str(), ImVec2(width, 0));
    if (text_color) ImGui::PopStyleColor();
    if (capturing) ImGui::PopStyleColor();
    return clicked;
}

// capture_button is shared with the assist shortcuts, whose captures put a shortcut index in it.
// Without the second test, capturing shortcut 3 would light up button 3 here.
bool binding_capture(const LauncherModel* model) {
    return model->capture_active && !model->assist_capture;
}

// True while the player's assigned pad has some input away from rest; with no pad assigned it is
// false and the input layer is not asked.
bool pad_held(const LauncherModel* model, int player) {
    const int32_t pad = model->pad_id[player];
    return pad != LAUNCHER_NO_PAD && !launcher_input_gamepad_at_rest(static_cast<unsigned>(pad));
}

// "Save Profile", 120 wide, 120 pixels left of the content region's right edge.
bool save_profile_button() {
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Moves the cursor only to the right, so in a narrow window the button follows the previous
    // one instead of covering it.
    if (ImGui::GetCursorPosX() < right - 120.0f) ImGui::SetCursorPosX(right - 120.0f);
    return ImGui::Button(launcher_i18n_text("Save Profile"), ImVec2(120, 0));
}

void saved_note(double until, const LauncherTheme& theme) {
    if (ImGui::GetTime() < until)
        ImGui::TextColored(theme.accent_text, "%s", launcher_i18n_text("Input Profile Saved!"));
}

// ---- PlayStation pad editor ----------------------------------------------------------------------

void draw_vod_pad_editor(LauncherModel* model, const LauncherTheme& theme, int player) {
    ImGui::TextColored(theme.accent_text, launcher_i18n_text("GAMEPAD BINDINGS - PLAYER %d"), player + 1);
    ImGui::Spacing();
    const float w = name_width(model, LAUNCHER_PAD_BUTTONS, 90.0f);
    // Leaves out key captures, so one running for the same button does not show a prompt in this
    // editor.
    const bool pad_capture = binding_capture(model) && model->capture_pad;
    if (ImGui::BeginTable("vod_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w + 156.0f);
        for (int row = 0; row < 8; ++row) {
            for (int c = 0; c < 3; ++c) {
                // The table is filled across, but the order is stored down the columns, eight
                // entries to each: row 2 of column 1 is entry 2 + 8 = 10.
                const int b = kVodGamepadBindOrder[row + 8 * c];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                const float start = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text(button_name(model, b)));
                ImGui::SameLine();
                ImGui::SetCursorPosX(start + w);
                const bool capturing = pad_capture && model->capture_button == b;
                const char* label = capturing
                                        ? launcher_i18n_text(model->map_all_pad ? "[ release button... ]"
                                                                                : "[ press a button... ]")
                                        : or_unbound(model->pad_labels[player][b]);
                if (bind_button(label, "pad", 140.0f, capturing, theme)) {
                    // A click on one button ends a running Map All; clearing both flags before the
                    // capture starts keeps old state out of it.
                    model->map_all_active = 0;
                    model->map_all_pad = 0;
                    launcher_model_begin_pad_capture(model, b);
                    // If the player's pad is already held when the capture begins, map_all_pad
                    // switches the prompt to asking for a release. It is set after the start, and
                    // just when a capture is active.
                    if (model->capture_active && pad_held(model, player)) model->map_all_pad = 1;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) {
        launcher_model_begin_map_all(model);
        if (model->capture_active && pad_held(model, player)) model->map_all_pad = 1;
    }
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Reset to Defaults")))
        launcher_binds_reset_player(model, player + 1);
    if (save_profile_button()) {
        // The model's arrays count players from 0, while the launcher_binds calls that take a
        // player here count from 1.
        launcher_binds_save_vod_gamepad(model, player + 1);
        // Keeps the note up for 2.5 seconds: saved at time 10, it is drawn until 12.5.
        s_profile_saved_until = ImGui::GetTime() + 2.5;
    }
    // Uses the state read at the top of the editor, so a capture started by this frame's click
    // gets its prompt on the next frame.
    if (pad_capture) {
        const char* suffix = model->map_all_active ? kMapAllSuffix : "";
        if (model->map_all_pad) {
            ImGui::TextColored(
                theme.warn, launcher_i18n_text("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
        } else {
            const int b = model->capture_button;
            ImGui::TextColored(theme.warn,
                               launcher_i18n_text("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                               b > 23 ? "?" : launcher_i18n_text(button_name(model, b)), suffix);
        }
    }
    saved_note(s_profile_saved_until, theme);
}

// ---- PlayStation keyboard editor -----------------------------------------------------------------

const char* key_label(const LauncherModel* model, int player, int button, int slot) {
    return slot == 0 ? model->key_labels[player][button] : model->key2_labels[player][button];
}

// How many of the player's 48 key labels equal `label`.
int label_uses(const LauncherModel* model, int player, const char* label) {
    // Compares the displayed text, not key codes, and counts the asking slot itself, so a result
    // above 1 means the label is shared.
    int uses = 0;
    for (int b = 0; b < LAUNCHER_PAD_BUTTONS; ++b)
        for (int s = 0; s < 2; ++s)
            if (std::strcmp(key_label(model, player, b, s), label) == 0) ++uses;
    return uses;
}

// The names of the buttons, in button order, one of whose labels equals that of (button, slot),
// that slot itself left out, joined by ", " and ending with the first piece that does not fit.
void also_bound_to(const LauncherModel* model, int player, int button, int slot, char* out, size_t capacity) {
    const char* label = key_label(model, player, button, slot);
    size_t used = 0;
    out[0] = 0;
    // A button is named once even if both its slots match, and the asking button itself appears
    // when its other slot has the same label.
    for (int b = 0; b < LAUNCHER_PAD_BUTTONS; ++b) {
        bool match = false;
        for (int s = 0; s < 2; ++s)
            if (!(b == button && s == slot) && std::strcmp(key_label(model, player, b, s), label) == 0)
                match = true;
        if (!match) continue;
        const int wrote = std::snprintf(out + used, capacity - used, "%s%s", used ? ", " : "",
                                        launcher_i18n_text(button_name(model, b)));
        // snprintf returns the length it wanted to write. With 10 bytes left, 9 characters and the
        // terminator fit, while a length of 10 means the piece was cut. Stopping there keeps
        // `used` below `capacity`, so the space left cannot reach zero or wrap.
        if (wrote < 0 || static_cast<size_t>(wrote) >= capacity - used) break;
        used += static_cast<size_t>(wrote);
    }
}

// Two forms count as unbound: an empty label and the BINDING_UNBOUND text. Both are kept out of
// the duplicate marking.
bool bound(const char* label) {
    return label[0] && std::strcmp(label, BINDING_UNBOUND) != 0;
}

void draw_vod_key_editor(LauncherModel* model, const LauncherTheme& theme, int player) {
    ImGui::TextColored(theme.accent_text, launcher_i18n_text("KEYBOARD BINDINGS - PLAYER %d"), player + 1);
    ImGui::SameLine();
    ImGui::TextColored(
        theme.text_muted, "%s",
        launcher_i18n_text("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    ImGui::Spacing();
    const float w = name_width(model, LAUNCHER_PAD_BUTTONS, 90.0f);
    const bool key_capture = binding_capture(model) && !model->capture_pad;
    if (ImGui::BeginTable("vod_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // Two 112-wide buttons with a gap of 6 take 230; the remaining 16 is spare room.
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w + 246.0f);
        for (int row = 0; row < 8; ++row) {
            for (int c = 0; c < 3; ++c) {
                const int b = kVodGamepadBindOrder[row + 8 * c];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                const float start = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text(button_name(model, b)));
                ImGui::SameLine();
                ImGui::SetCursorPosX(start + w);
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot) ImGui::SameLine(0.0f, 6.0f);
                    ImGui::PushID(slot);
                    const char* label = key_label(model, player, b, slot);
                    const bool is_bound = bound(label);
                    const bool capturing =
                        key_capture && model->capture_button == b && model->capture_slot == slot;
                    // is_bound goes first, because unbound slots can carry the same label and
                    // would otherwise be marked as duplicates of one another.
                    const bool duplicated = is_bound && label_uses(model, player, label) > 1;
                    const char* shown = capturing   ? launcher_i18n_text("[ press... ]")
                                        : is_bound  ? label
                                        : slot == 0 ? launcher_i18n_text("(unbound)")
                                                    : "-";
                    // Null keeps the default text colour. The prompt outranks the duplicate
                    // warning, and the muted colour is for the dash of an empty alternate slot.
                    const ImVec4* color = capturing                  ? nullptr
                                          : duplicated               ? &theme.warn
                                          : (!is_bound && slot == 1) ? &theme.text_muted
                                                                     : nullptr;
                    if (bind_button(shown, "key", 112.0f, capturing, theme, color)) {
                        model->map_all_active = 0;
                        launcher_model_begin_capture_slot(model, b, slot);
                    }
                    // Clears the slot when the right button is released over it, by storing code
                    // 0. It is held back while any capture runs and for a slot that has nothing to
                    // clear.
                    if (is_bound && !model->capture_active && ImGui::IsItemHovered() &&
                        ImGui::IsMouseReleased(ImGuiMouseButton_Right))
                        launcher_binds_set_button_slot(model, player + 1, b, slot, 0);
                    if (!capturing && ImGui::IsItemHovered()) {
                        const char* which = launcher_i18n_text(slot == 0 ? "Primary" : "Alternate");
                        char tip[320];
                        if (duplicated) {
                            char others[160];
                            also_bound_to(model, player, b, slot, others, sizeof others);
                            std::snprintf(
                                tip, sizeof tip,
                                launcher_i18n_text("%s bind: %s\nAlso bound to: %s\nClick to rebind (key "
                                                   "or mouse button), right-click to clear"),
                                which, shown, others);
                        } else {
                            std::snprintf(
                                tip, sizeof tip,
                                launcher_i18n_text("%s bind: %s\nClick to rebind (key or mouse button), "
                                                   "right-click to clear"),
                                which, shown);
                        }
                        ImCompat::ItemTooltip(tip);
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) launcher_model_begin_map_all(model);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Reset to Defaults")))
        launcher_binds_reset_player(model, player + 1);
    if (save_profile_button()) {
        launcher_binds_save_vod_keyboard(model, player + 1);
        s_kb_profile_saved_until = ImGui::GetTime() + 2.5;
    }
    if (key_capture) {
        const int b = model->capture_button;
        ImGui::TextColored(
            theme.warn, launcher_i18n_text("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
            launcher_i18n_text(model->capture_slot == 1 ? "an alternate key / mouse button" : "a key"),
            b > 23 ? "?" : launcher_i18n_text(button_name(model, b)),
            model->map_all_active ? kMapAllSuffix : "");
    }
    saved_note(s_kb_profile_saved_until, theme);
}

// ---- grid editor ---------------------------------------------------------------------------------

struct GridLayout {
    // The cells edit pad bindings rather than keys; this needs both a pad column and a gamepad as
    // the player's source.
    bool pad_mode;
    int slots;  // key buttons per cell, 1 or 2
    bool host;  // labels from the settings block
    // Null unless the profile's order fits the active button count; without it the cell numbers
    // are the button numbers.
    const int32_t* order;
    int columns;
    int cells;
    // Set along with `order` and left 0 otherwise; grid_cell_button does not use it without an
    // order.
    int rows;
};

// The button table cell `cell` shows: the table fills row by row, the order runs column by column.
int grid_cell_button(const GridLayout& g, int cell) {
    if (!g.order) return cell;
    // With 3 columns and 4 rows, cell 4 is row 1 of column 1, so it shows order[1 + 1 * 4] =
    // order[5].
    return g.order[cell / g.columns + (cell % g.columns) * g.rows];
}

// The button step `step` of the automatic mapping asks for: the order's entries in turn, so the
// sequence runs down each column.
int automap_target(const GridLayout& g, int step) {
    return g.order ? g.order[step] : step;
}

void stop_automap() {
    // Both are reset together, since the editor decides whether the walk runs for a player by
    // testing the pair.
    s_automap_i = -1;
    s_automap_player = -1;
}

void grid_cell(LauncherModel* model, const LauncherTheme& theme, int player, const GridLayout& g, int b,
               float w) {
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text(button_name(model, b)));
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + w);
    const bool capture = binding_capture(model) && model->capture_button == b;
    char label[96];
    // With host bindings the label is built from the code in the settings block; otherwise it
    // comes from the model's label arrays.
    if (g.slots == 1 && g.pad_mode) {
        const bool capturing = capture && model->capture_pad;
        if (capturing)
            std::snprintf(label, sizeof label, "%s", launcher_i18n_text("[ press a button... ]"));
        else if (g.host)
            settings_pad_label(model->settings.pad_binds[player][b], label, sizeof label);
        else
            std::snprintf(label, sizeof label, "%s", or_unbound(model->pad_labels[player][b]));
        if (bind_button(label, "pad", 160.0f, capturing, theme)) launcher_model_begin_pad_capture(model, b);
        return;
    }
    if (g.slots == 1) {
        const bool capturing = capture && !model->capture_pad;
        if (capturing) {
            std::snprintf(label, sizeof label, "%s", launcher_i18n_text("[ press a key... ]"));
        } else if (g.host) {
            const int32_t code = model->settings.key_binds[player][b];
            char name[BINDING_LABEL_BYTES];
            // Zero and negative codes take the same path: both are labelled as code 0.
            binding_code_label(code > 0 ? code : 0, name);
            std::snprintf(label, sizeof label, "%s", name);
        } else {
            std::snprintf(label, sizeof label, "%s", or_unbound(model->key_labels[player][b]));
        }
        if (bind_button(label, "key", 160.0f, capturing, theme)) launcher_model_begin_capture(model, b);
        return;
    }
    // The slot is part of both the id scope and the capture test, so the primary and alternate
    // buttons of one cell do not light up together.
    for (int slot = 0; slot < g.slots; ++slot) {
        if (slot) ImGui::SameLine(0.0f, 6.0f);
        ImGui::PushID(slot);
        const bool capturing = capture && !model->capture_pad && model->capture_slot == slot;
        const char* text =
            capturing ? launcher_i18n_text("[ press a key... ]")
                      : or_unbound(slot == 0 ? model->key_labels[player][b] : model->key2_labels[player][b]);
        if (bind_button(text, "key", 118.0f, capturing, theme))
            launcher_model_begin_capture_slot(model, b, slot);
        ImGui::PopID();
    }
}

void draw_grid_editor(LauncherModel* model, const LauncherTheme& theme, int player) {
    const LauncherSystemProfile* p = model->profile;
    const bool gamepad = model->settings.player_source[player] == kSourceGamepad;
    GridLayout g{};
    g.host = model->bindings_in_settings != 0;
    const bool pad_column = g.host || (p && p->player_binding_heading);
    // Host bindings have one key per button; a profile's count is held to 1 or 2, as there are
    // label arrays for two slots.
    g.slots = g.host ? 1 : std::clamp(p ? p->key_slot_count : 1, 1, 2);
    g.pad_mode = pad_column && gamepad;
    launcher_binds_refresh(model);
    ImGui::TextColored(
        theme.accent_text,
        launcher_i18n_text(pad_column ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
        player + 1);
    ImGui::Spacing();

    // The clamp keeps plain cell numbers inside the per-player arrays, which the cells index by
    // button.
    const int n = std::clamp(launcher_model_active_button_count(model, player), 0, LAUNCHER_PAD_BUTTONS);
    const float w = name_width(model, n, 70.0f);
    // One 160-wide button plus 16 makes 176; two of 118 with a gap of 6, plus 16, make 258.
    const float column_width = w + (g.slots == 1 ? 176.0f : 258.0f);
    // The order is used only when its shape covers the active count exactly: 3 columns by 4 rows
    // fit 12 buttons, but with 10 active the table would have two cells too many, so plain
    // numbering takes over.
    if (p && p->bind_order && p->bind_columns > 0 && p->bind_rows > 0 &&
        p->bind_columns * p->bind_rows == n) {
        g.order = p->bind_order;
        g.columns = p->bind_columns;
        g.rows = p->bind_rows;
        g.cells = g.columns * g.rows;
    } else {
        // As many columns as fit, from 1 to 4: 700 available with 276-wide columns gives 2.
        g.columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / column_width), 1, 4);
        g.cells = n;
    }

    if (n > 0 && ImGui::BeginTable("binds", g.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < g.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
        for (int k = 0; k < g.cells; ++k) {
            const int b = grid_cell_button(g, k);
            ImGui::TableNextColumn();
            // Checked after moving to the next column, so an entry out of range leaves a blank
            // cell and the cells after it keep their places.
            if (b < 0 || b >= LAUNCHER_PAD_BUTTONS) continue;
            ImGui::PushID(b);
            grid_cell(model, theme, player, g, b, w);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();

    // The automatic mapping: one capture per cell in cell order, each started once no capture runs
    // and, on a pad, once the pad is at rest.
    const int32_t pad = model->pad_id[player];
    // Outside pad mode this is false, so a held controller does not stall the mapping of keys.
    const bool held =
        pad != LAUNCHER_NO_PAD && g.pad_mode && !launcher_input_gamepad_at_rest(static_cast<unsigned>(pad));
    // Takes at most one step per frame. Escape is tested first, so it ends the walk before another
    // capture can begin.
    if (s_automap_i >= 0 && s_automap_player == player) {
        if (ImCompat::KeyPressed(ImGuiKey_Escape, true)) {
            stop_automap();
        } else if (!model->capture_active && !held) {
            // Getting here means the previous capture has ended and the pad is released; without
            // that wait, a button still down from the last step could be taken as the answer to
            // the next.
            if (s_automap_i < g.cells) {
                const int target = automap_target(g, s_automap_i);
                // Advanced before the capture starts, so the counter holds the number of steps
                // begun. With 12 cells the walk starts steps 0 to 11, and a counter of 12 with no
                // capture running ends it.
                ++s_automap_i;
                if (g.pad_mode)
                    launcher_model_begin_pad_capture(model, target);
                else
                    launcher_model_begin_capture(model, target);
            } else {
                stop_automap();
            }
        }
    }
    // Host bindings live in the settings block and are reset through the model; the others go
    // through the bindings layer, which counts players from 1.
    const auto reset = [&] {
        if (g.host)
            launcher_model_reset_player_bindings(model, player);
        else
            launcher_binds_reset_player(model, player + 1);
    };
    if (s_automap_i >= 0 && s_automap_player == player) {
        if (ImGui::Button(launcher_i18n_text("Cancel Auto Map"))) stop_automap();
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) reset();
        // The Cancel button above can end the walk within this frame; the status line is then left
        // out.
        if (s_automap_i >= 0) {
            // The counter is already one past the running step: at 1 of 12 cells the text reads
            // "Auto Map 1/12" and names the button of step 0.
            const int step = s_automap_i - 1;
            const int shown = step >= 0 && step < g.cells ? automap_target(g, step) : 0;
            if (pad != 0 && g.pad_mode && !model->capture_active && held) {
                ImGui::TextColored(theme.warn, "%s",
                                   launcher_i18n_text("Auto Map - release the controller to continue"));
            } else {
                ImGui::TextColored(theme.accent, launcher_i18n_text("Auto Map %d/%d - press %s%s"),
                                   s_automap_i, g.cells, launcher_i18n_text(button_name(model, shown)),
                                   g.pad_mode ? launcher_i18n_text(" on the controller") : "");
            }
        }
    } else {
        if (ImGui::Button(launcher_i18n_text("Auto Map All"))) {
            // The stepping code has already run for this frame, so the first capture starts at the
            // next draw.
            s_automap_i = 0;
            s_automap_player = player;
        }
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) reset();
        if (model->capture_active)
            ImGui::TextColored(theme.warn, "%s",
                               launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
    }
}

}  // namespace

// Checks the player index before any per-player array is read. In the vod profile the pad editor
// needs both a gamepad source and a stored GUID; without the GUID the keyboard editor is shown
// even for a gamepad source. Other profiles use the grid.
void draw_binding_editors(LauncherModel* model, const LauncherTheme& theme, int player) {
    if (!model || player < 0 || player >= LAUNCHER_PLAYERS) return;
    if (profile_is(model, "vod")) {
        if (model->settings.player_source[player] == kSourceGamepad &&
            model->settings.gamepad_guid[player][0])
            draw_vod_pad_editor(model, theme, player);
        else
            draw_vod_key_editor(model, theme, player);
    } else {
        draw_grid_editor(model, theme, player);
    }
    // A binding the bindings layer could not store: without this line the failure would stay
    // invisible on this screen.
    if (model->binds_error[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.warn);
        ImGui::TextWrapped("%s", model->binds_error);
        ImGui::PopStyleColor();
    }
}
