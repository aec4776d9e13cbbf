// The save, memory-card and transfer-pak panels: thin fronts over the model, where every change
// is a model operation or a picker whose completion calls one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// The password row's edit mode, shared by every place that shows the save row, and its buffer.
bool s_pw_editing = false;
// Edit copies the model's password in here before the field is shown, so text left by a cancelled
// edit does not come back. It holds 127 bytes and a terminator; a longer password is cut when
// copied in.
char s_pw_buf[128] = {};

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A null theme means the shared g_th, which is dereferenced here, so g_th must be set before a
// panel is drawn without a theme of its own.
const LauncherTheme& theme_of(const LauncherTheme* theme) {
    return theme ? *theme : *g_th;
}

// The text after the last slash or backslash.
const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The later separator wins, so a path that mixes both kinds works: "C:\cards/one.mcd" gives
    // "one.mcd". A path that ends in a separator gives an empty name, which draw_memcard_slot
    // checks for.
    const char* cut = slash > backslash ? slash : backslash;
    return cut ? cut + 1 : path;
}

// The transfer-pak inspection record as the host fills it: the cartridge title (96 bytes), the
// save text (32), the save id (20), then the cartridge kind as a 32-bit little-endian integer.
struct PakInspection {
    // Each text field is one byte longer than in the record, so a field the host filled to its
    // last byte still ends in a zero here.
    char title[97];
    char save_text[33];
    char save_id[21];
    // May hold a value outside the known kinds; pak_body_transfer checks the range before using it
    // as an index.
    int32_t kind;
};
// Reads the record by byte offset, not by member, so the offsets below must follow the layout
// given above. The fields mean something only while the model marks the player's inspection valid.
PakInspection read_inspection(const LauncherTpakInfo& info) {
    // 152 bytes in all. A change of the record's size stops the build here before the offsets can
    // read the wrong bytes.
    static_assert(sizeof(LauncherTpakInfo) == 96 + 32 + 20 + 4, "the inspection record's layout");
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    PakInspection out{};
    std::memcpy(out.title, bytes, 96);
    std::memcpy(out.save_text, bytes + 96, 32);
    std::memcpy(out.save_id, bytes + 128, 20);
    const uint8_t* k = bytes + 148;
    // Built from the lowest byte up, so the result does not depend on the machine's byte order: 02
    // 00 00 00 gives 2. Widening to unsigned first keeps the shift by 24 out of the sign bit of an
    // int.
    out.kind = static_cast<int32_t>(static_cast<uint32_t>(k[0]) | static_cast<uint32_t>(k[1]) << 8 |
                                    static_cast<uint32_t>(k[2]) << 16 | static_cast<uint32_t>(k[3]) << 24);
    return out;
}

// `text`, or its longest prefix (by bytes, ending on a character boundary) that fits `width`
// with "…" after it, or "…" alone.
std::string cut_right(const char* text, float width) {
    if (ImGui::CalcTextSize(text).x <= width) return text;
    const char* ellipsis = "\xE2\x80\xA6";
    // Negative when even the ellipsis is wider than `width`. No prefix passes the test then, lo
    // stays 0 and the ellipsis is returned alone.
    const float room = width - ImGui::CalcTextSize(ellipsis).x;
    size_t lo = 0, hi = std::strlen(text);
    while (lo < hi) {
        // Rounded up so that `lo = mid` always moves forward. With lo 3 and hi 4, rounding down
        // would try 3 again and again without end.
        const size_t mid = (lo + hi + 1) / 2;
        const size_t n = utf8_prefix_fit(text, std::strlen(text), mid);
        if (ImGui::CalcTextSize(text, text + n).x <= room) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    // lo is a byte count that can fall inside a character, so it is taken back to the boundary
    // once more before the cut.
    const size_t n = utf8_prefix_fit(text, std::strlen(text), lo);
    return std::string(text, n) + ellipsis;
}

// Counts the set bits among bits 0 to 14, one for each of a card's 15 blocks: a mask of 0x0007
// gives 3. Higher bits are ignored.
int used_blocks(int mask) {
    int used = 0;
    for (int b = 0; b < 15; b++) used += (mask >> b) & 1;
    return used;
}

// Set by panel_save_draw while it draws its cards and read by draw_memcard_slot for the picture
// size and the space above the buttons. It is reset afterwards, so a slot drawn from elsewhere
// gets the fixed sizes.
bool fill_mode_active = false;

// The shortened text goes through "%s", since a file name or cartridge title may hold a percent
// sign.
void elided_text(const char* text, float width, const ImVec4& color) {
    char out[1024];
    elide_left(text, width, out, sizeof out);
    ImGui::TextColored(color, "%s", out);
}

// The table below calls a body with a theme pointer, while pak_body_transfer takes a reference;
// this bridges the two and lets the pointer be null.
void pak_body_adapter(LauncherModel* model, const LauncherTheme* theme, int player) {
    pak_body_transfer(model, theme_of(theme), player);
}

}  // namespace

// Code here picks an entry with 1 for an enabled transfer pak and 0 otherwise, so the order is
// fixed. A null body marks a kind with nothing to show, and panel_tpak_draw gives such a player no
// card.
const PakKind kPakKinds[2] = {
    {"None", nullptr},
    {"Transfer Pak", pak_body_adapter},
};

// Draws up to two rows: the password row when the model has either password path, then the save
// file row. The has_sram test sits inside the password branch, so a game without a password gets
// the save row whatever has_sram says.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const bool has_password = model->password_text_path || model->password_record_path;
    if (has_password) {
        // The first non-empty text wins: option_text_a, then save_note, then the plain word. The
        // choice is translated when drawn.
        const char* label = model->option_text_a && *model->option_text_a ? model->option_text_a
                            : model->save_note && *model->save_note       ? model->save_note
                                                                          : "Password";
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme.text_muted, "%s", tr(label));
        ImGui::SameLine(0.0f, theme.space_lg);
        const float right = ImGui::GetWindowContentRegionMax().x;
        if (!s_pw_editing) {
            if (model->password_text[0]) {
                ImGui::TextUnformatted(model->password_text);
            } else {
                ImGui::TextColored(theme.text_muted, "%s", tr("(Not set)"));
            }
            ImGui::SameLine(std::max(0.0f, right - 84.0f));
            if (ImGui::Button(tr("Edit"), ImVec2(84.0f, 30.0f))) {
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", model->password_text);
                s_pw_editing = true;
            }
        } else {
            const float room = ImGui::GetContentRegionAvail().x;
            // Leaves room for the two 84-pixel buttons and the gap before each. With 400 pixels
            // free and a gap of 8 the field gets 400 - 168 - 16 = 216; it does not go below 80.
            ImGui::SetNextItemWidth(std::max(80.0f, room - 168.0f - 2.0f * theme.space_sm));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0.0f, theme.space_sm);
            if (ImGui::Button(tr("Save"), ImVec2(84.0f, 30.0f))) {
                // The one place where the typed text reaches the model. Typing changes just the
                // buffer, so Cancel has nothing to undo.
                launcher_model_password_commit(model, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0.0f, theme.space_sm);
            if (ImGui::Button(tr("Cancel"), ImVec2(84.0f, 30.0f))) s_pw_editing = false;
        }
        if (!model->has_sram) return;
        ImGui::Dummy(ImVec2(0.0f, 4.0f - style.ItemSpacing.y));
    }

    // Where the host keeps each ROM's saves apart, there is no save file to import over or clear
    // until a ROM it can read is chosen. The file shown is the one the next run loads: the backup
    // where the save file is gone.
    const char* save = launcher_model_sram_path(model);
    char loaded[LAUNCHER_PATH_BYTES + 8];
    // `present` decides both whether a name is shown and whether Clear can be pressed, so the two
    // agree within a frame.
    const bool present = launcher_model_sram_to_load(model, loaded, sizeof loaded);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", tr("Save"));
    ImGui::SameLine(76.0f);
    if (present) {
        // 168 is the width of Import and Clear together. The name is cut to end before them, with
        // one gap between the buttons and another ahead of them.
        const float room = ImGui::GetContentRegionAvail().x - theme.space_sm - 168.0f - theme.space_md;
        ImGui::TextUnformatted(cut_right(file_name_of(loaded), room).c_str());
    } else {
        ImGui::TextColored(theme.text_muted, "%s", tr("no save yet"));
    }
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Sets the pair against the right edge: with the edge at 600 and a gap of 8, Import starts at
    // 424. The floor of 0 holds in a window too narrow for both.
    ImGui::SameLine(std::max(0.0f, right - 168.0f - theme.space_sm));
    ImGui::BeginDisabled(model->rom_save_file && !save[0]);
    // The click is kept so that the disabled block is closed before the picker is started.
    const bool import = ImGui::Button(tr("Import"), ImVec2(84.0f, 30.0f));
    ImGui::EndDisabled();
    if (import) {
        // The completion holds the bare model pointer, so the model must outlive the picker. A
        // null path leaves the save alone.
        ui_pick_file(model, tr("Import SRAM save"), {"*.srm", "*.sav"}, tr("Battery save (.srm .sav)"),
                     [model](const char* path) {
                         if (path) launcher_model_import_sram(model, path);
                     });
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    ImGui::BeginDisabled(!present);
    if (ImGui::Button(tr("Clear"), ImVec2(84.0f, 30.0f))) launcher_model_clear_sram(model);
    ImGui::EndDisabled();
    // Where the cleared save went, so that the player can take it back with Import; or why the
    // Clear failed or the Import was refused, the save then being as it was. The line wraps
    // rather than cut a name off.
    char line[640];
    line[0] = '\0';
    const bool failed = model->sram_clear_error[0] || model->sram_import_error[0];
    // Errors come before the notes on a cleared save, so a name left from an earlier Clear cannot
    // hide a failure. A refused import is shown ahead of a failed clear when both are set.
    if (model->sram_import_error[0]) {
        // The translated text is itself the format string here and below, so a translation must
        // keep the same number of %s marks in a fitting order.
        std::snprintf(line, sizeof line, tr("Not imported: %s."), model->sram_import_error);
    } else if (model->sram_clear_error[0]) {
        std::snprintf(line, sizeof line, tr("Clear failed: %s"), model->sram_clear_error);
    } else if (model->sram_cleared_also[0]) {
        std::snprintf(line, sizeof line, tr("Cleared save kept as %s and %s"), model->sram_cleared_name,
                      model->sram_cleared_also);
    } else if (model->sram_cleared_name[0]) {
        std::snprintf(line, sizeof line, tr("Cleared save kept as %s"), model->sram_cleared_name);
    }
    if (line[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, failed ? theme.warn : theme.text_muted);
        ImGui::TextWrapped("%s", line);
        ImGui::PopStyleColor();
    }
}

// Places everything from the cursor position at entry: picture on the left, switch, name and block
// count beside it, then the block strip and the two buttons underneath. The buttons share the
// width left in the window, so the caller wraps each slot in a child window of the card's width.
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot) {
    // Both slots use the same widget labels; the slot number keeps their ids apart.
    ImGui::PushID(slot);
    const ImVec2 origin = ImGui::GetCursorPos();
    const int mask = launcher_model_memcard_blocks_used(model, slot);
    const int used = used_blocks(mask);
    const bool enabled = model->settings.memcard_enabled[slot] != 0;

    float height = 108.0f;
    float width = 97.46f;
    if (fill_mode_active) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // The picture may take half the width, turned into a height by the 37:41 shape, and must
        // leave 110 pixels of height below it. With 300 by 400 free the choice is between 166.2
        // and 290, so it becomes 166.2 high and 150 wide.
        const float t = std::min(0.5f * avail.x * 41.0f / 37.0f, avail.y - 110.0f);
        // The height is held between 92 and 200. 83.02 is 92 times the 0.902439 used below, which
        // is 37/41.
        if (t < 92.0f) {
            height = 92.0f;
            width = 83.02f;
        } else {
            height = std::min(t, 200.0f);
            width = 0.902439f * height;
        }
    }
    if (g_memcard.id && g_memcard.height > 0) {
        // A loaded picture keeps its own proportions at the chosen height, replacing the width
        // worked out above. Without one, an empty box of the same height holds the layout.
        width = height * static_cast<float>(g_memcard.width) / static_cast<float>(g_memcard.height);
        ImGui::Image(ImCompat::TextureId(g_memcard.id), ImVec2(width, height));
    } else {
        ImGui::Dummy(ImVec2(width, height));
    }

    const float x1 = origin.x + width + 14.0f;
    ImGui::SetCursorPos(ImVec2(x1, origin.y));
    bool on = enabled;
    // `on` is a throwaway copy: the model does the switching, and the colours in this frame still
    // follow the state read at the top.
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(model, slot);
    ImGui::SetCursorPos(ImVec2(x1, origin.y + ImGui::GetFrameHeight() + 10.0f));
    const char* path = model->settings.memcard_path[slot];
    char name[64];
    const char* file = file_name_of(path);
    // Covers both an unset path and one that ends in a separator. The first slot then reads
    // "Memory Card 1".
    if (!path[0] || !file[0]) {
        std::snprintf(name, sizeof name, "%s %d", tr("Memory Card"), slot + 1);
    } else {
        // Just 40 of the 64 bytes are offered to a file name, which keeps it short beside the
        // picture; the cut falls between characters.
        utf8_copy(name, 40, file);
    }
    ImGui::TextColored(enabled ? theme.accent : theme.text_muted, "%s", name);
    ImGui::SetCursorPos(
        ImVec2(x1, origin.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
    ImGui::TextColored(theme.text_muted, "%d / 15", used);

    // Multiplied into the current alpha, so fading from outside still counts. It lasts until the
    // pop at the end and so covers the buttons too, which look faded on a disabled card but can
    // still be pressed.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + height + 14.0f));
    // 15 squares with 14 gaps of 4 pixels need 15 * b + 56. A width of 266 gives squares of 14;
    // from 326 up they stay at 18, and below 56 they shrink to 0.
    const float b = std::max(0.0f, std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f));
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float alpha = ImGui::GetStyle().Alpha;
    for (int i = 0; i < 15; i++) {
        const ImVec2 lo(strip.x + static_cast<float>(i) * (b + 4.0f), strip.y);
        const ImVec2 hi(lo.x + b, lo.y + b);
        ImVec4 fill = (mask >> i) & 1 ? theme.accent : theme.control;
        ImVec4 edge = theme.border;
        // Colours given straight to the draw list do not pick up the style's alpha, so it is
        // multiplied in by hand.
        fill.w *= alpha;
        edge.w *= alpha;
        draw->AddRectFilled(lo, hi, ImGui::ColorConvertFloat4ToU32(fill), 3.0f);
        draw->AddRect(lo, hi, ImGui::ColorConvertFloat4ToU32(edge), 3.0f, 0, 1.0f);
    }
    // Draw list shapes do not move the cursor. This reserves the strip's area so that the buttons
    // land below it.
    ImGui::Dummy(ImVec2(15.0f * b + 56.0f, std::max(b, 1.0f)));
    const float rest = ImGui::GetContentRegionAvail().y;
    // In fill mode the spacer takes what is left after the 32-pixel buttons and two item gaps,
    // which pushes them to the bottom: with 200 left and a spacing of 8 it is 152. It does not go
    // below 16.
    ImGui::Dummy(ImVec2(0.0f, fill_mode_active
                                  ? std::max(16.0f, rest - 32.0f - ImGui::GetStyle().ItemSpacing.y * 2.0f)
                                  : 16.0f - ImGui::GetStyle().ItemSpacing.y));
    const float bw = (ImGui::GetContentRegionAvail().x - theme.space_sm) / 2.0f;
    if (ImGui::Button(tr("Browse"), ImVec2(bw, 32.0f))) {
        ui_pick_file(model, tr("Select memory card image"), {"*.mcd", "*.mcr", "*.mc"},
                     tr("PS1 memory card (.mcd .mcr .mc)"), [model, slot](const char* picked) {
                         if (picked) launcher_model_set_memcard_path(model, slot, picked);
                     });
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(tr("New"), ImVec2(bw, 32.0f))) {
        // This asks for a path to save to, hence the full request with PICK_SAVE in place of the
        // ui_pick_file helper used for Browse.
        PickRequest request;
        request.kind = PICK_SAVE;
        request.title = tr("Create new memory card");
        request.patterns = {"*.mcd", "*.mcr", "*.mc"};
        request.filter_label = tr("PS1 memory card (.mcd)");
        request.on_done = [model, slot](const char* picked) {
            if (picked) launcher_model_new_memcard(model, slot, picked);
        };
        ui_pick(model, std::move(request));
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Without a profile, or with a save_kind other than 2, this draws the single save row; otherwise
// one or two memory cards. g_save_fill_h is a request for one draw: both ways out clear it, so it
// has to be set again before each draw that should fill the height.
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
    const LauncherTheme& theme = theme_of(theme_ptr);
    const LauncherSystemProfile* profile = model->profile;
    if (!profile || profile->save_kind != 2) {
        ImCompat::BeginGrowingChild("save");
        eyebrow_tracked(tr("SAVES"));
        draw_save_row(model, theme);
        ImCompat::EndGrowingChild();
        g_save_fill_h = false;
        return;
    }
    // Just the value 1 gives a single card; any other column count gives two.
    const int n = profile->memcard_columns == 1 ? 1 : 2;
    const float gap = theme.space_sm;
    const float w = ImGui::GetContentRegionAvail().x;
    // Two cards share a row when two widths of 300 and the gap fit. With a gap of 8 that starts at
    // 608, where 616 / 308 is 2; at 607 they are stacked.
    const bool one_row = n == 2 && std::floor((w + gap) / (gap + 300.0f)) >= 2.0f;
    const float card_w = one_row ? 300.0f : std::min(w, 300.0f);
    // With 180 pixels or less left the request is ignored and the cards grow with their content.
    fill_mode_active = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    for (int slot = 0; slot < n; slot++) {
        if (slot > 0) {
            if (one_row) {
                ImGui::SameLine(0.0f, gap);
            } else {
                ImGui::Dummy(ImVec2(0.0f, gap - ImGui::GetStyle().ItemSpacing.y));
            }
        }
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", slot);
        std::snprintf(inner, sizeof inner, "mcp%d", slot);
        // The outer child is just a transparent holder for the size. The colour is popped once it
        // has begun, so the inner child gets the normal background.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (fill_mode_active) {
            ImGui::BeginChild(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y), false);
            ImGui::PopStyleColor();
            ImGui::BeginChild(inner, ImVec2(0.0f, 0.0f), true, ImGuiWindowFlags_NoScrollbar);
            draw_memcard_slot(model, theme, slot);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            // Removed for the outer child alone; popping it before the inner child begins leaves
            // the card its border.
            ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
            ImCompat::BeginGrowingChild(outer, card_w);
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
            ImCompat::BeginGrowingChild(inner);
            draw_memcard_slot(model, theme, slot);
            ImCompat::EndGrowingChild();
            ImCompat::EndGrowingChild();
        }
    }
    fill_mode_active = false;
    g_save_fill_h = false;
}

// Draws one player's pak at fixed offsets from the cursor position at entry. Without a cartridge
// it stops after the insert button; with one it goes on to Remove and the battery save controls.
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int player) {
    const ImVec2 origin = ImGui::GetCursorPos();
    const float r = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    // 100 pixels go to the picture column and 32 more to the cartridge icon: a width of 300 gives
    // buttons of 200 and text of 168.
    const float bw = std::max(80.0f, r - 100.0f);
    const float tw = bw - 32.0f;
    const char* rom = model->settings.tpak_rom_path[player];
    const char* save = model->settings.tpak_save_path[player];
    const bool has_cart = rom[0] != '\0';
    // The inspection fields are used below only where this holds. Otherwise the cartridge goes by
    // its file name and icon 0.
    const bool valid = has_cart && model->tpak_info_valid[player];
    const PakInspection info = read_inspection(model->tpak_info[player]);

    if (g_tpak.id && g_tpak.width > 0 && g_tpak.height > 0) {
        // The smaller ratio fits the picture into 88 by 112 without distorting it: 176 by 112
        // gives 0.5 and is drawn at 88 by 56.
        const float s =
            std::min(88.0f / static_cast<float>(g_tpak.width), 112.0f / static_cast<float>(g_tpak.height));
        ImGui::Image(ImCompat::TextureId(g_tpak.id),
                     ImVec2(static_cast<float>(g_tpak.width) * s, static_cast<float>(g_tpak.height) * s));
    } else {
        ImGui::Dummy(ImVec2(88.0f, 112.0f));
    }
    const float x1 = origin.x + 100.0f;
    ImGui::SetCursorPos(ImVec2(x1, origin.y));
    // A kind outside 1 to 4 falls back to entry 0, which keeps the index within the range g_cart
    // is expected to cover.
    const int icon = valid && info.kind >= 1 && info.kind <= 4 ? info.kind : 0;
    image_fit(g_cart[icon], 28.0f, 28.0f);

    ImGui::SetCursorPos(ImVec2(x1 + 32.0f, origin.y + 2.0f));
    if (has_cart) {
        elided_text(valid && info.title[0] ? info.title : file_name_of(rom), tw, theme.text);
    } else {
        elided_text(tr("Empty"), tw, theme.text_muted);
    }
    ImGui::SetCursorPos(ImVec2(x1 + 32.0f, origin.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    char line[96];
    if (valid && info.save_text[0]) {
        if (info.save_id[0]) {
            std::snprintf(line, sizeof line, "%s  \xC2\xB7  ID %s", info.save_text, info.save_id);
        } else {
            std::snprintf(line, sizeof line, "%s", info.save_text);
        }
    } else {
        std::snprintf(line, sizeof line, "%s", tr(has_cart ? "No save data" : "No cartridge"));
    }
    elided_text(line, tw, theme.text_muted);

    ImGui::SetCursorPos(ImVec2(x1, origin.y + 48.0f));
    if (ImGui::Button(tr(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(bw, 28.0f))) {
        ui_pick_file(model, tr("Select Game Boy cartridge"), {"*.gb", "*.gbc"},
                     tr("Game Boy cartridge (.gb .gbc)"), [model, player](const char* path) {
                         if (path) launcher_model_set_tpak_rom(model, player, path);
                     });
    }
    if (!has_cart) {
        ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122.0f));
        return;
    }
    ImGui::SetCursorPos(ImVec2(x1, origin.y + 80.0f));
    if (ImGui::Button(tr("Remove"), ImVec2(bw, 26.0f))) {
        // The next call flips the state, so it is made only if the clear left the pak off;
        // flipping regardless would switch off one that had stayed on.
        launcher_model_clear_tpak(model, player);
        // The player keeps an empty Transfer Pak.
        if (!launcher_model_tpak_enabled(model, player)) launcher_model_toggle_tpak(model, player);
    }
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122.0f));
    ImGui::TextColored(theme.text_muted, "%s", tr("Battery save"));
    elided_text(save[0] ? file_name_of(save) : tr("Default (runtime chooses)"), r, theme.text);
    const float half = (r - theme.space_sm) / 2.0f;
    if (ImGui::Button(tr("Browse save..."), ImVec2(half, 26.0f))) {
        ui_pick_file(model, tr("Select battery save"), {"*.srm"}, tr("Game Boy battery save (.srm)"),
                     [model, player](const char* path) {
                         if (path) launcher_model_set_tpak_save(model, player, path);
                     });
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    // An empty path is how the default is stored, and the line above shows it as such.
    if (ImGui::Button(tr("Use default"), ImVec2(half, 26.0f)))
        launcher_model_set_tpak_save(model, player, "");
}

void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int player, float width) {
    const int kind = launcher_model_tpak_enabled(model, player) ? 1 : 0;
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", player);
    std::snprintf(inner, sizeof inner, "pak%d", player);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImCompat::BeginGrowingChild(outer, width);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImCompat::BeginGrowingChild(inner);
    ImGui::PushID(player);
    char heading[96];
    std::snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), player + 1, tr(kPakKinds[kind].label));
    // Changes plain ASCII letters only. The bytes of a multi-byte UTF-8 character all lie above
    // that range, so translated text stays intact.
    for (char* c = heading; *c; c++)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    eyebrow_tracked(heading);
    if (kPakKinds[kind].body) kPakKinds[kind].body(model, &theme, player);
    ImGui::PopID();
    ImCompat::EndGrowingChild();
    ImCompat::EndGrowingChild();
}

void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
    const LauncherTheme& theme = theme_of(theme_ptr);
    const int ports = launcher_model_pak_ports(model);
    if (ports <= 0) return;
    int players[4];
    int count = 0;
    // Collects the players whose kind has a body, at most four to match the array. The cards are
    // laid out over this list, so a player without a pak leaves no hole.
    for (int p = 0; p < ports && count < 4; p++) {
        const int kind = launcher_model_tpak_enabled(model, p) ? 1 : 0;
        if (kPakKinds[kind].body) players[count++] = p;
    }
    if (count == 0) return;
    const float avail = ImGui::GetContentRegionAvail().x;
    // As many cards of at least 300 as fit with their gaps. With 620 free and a gap of 12, 632 /
    // 312 gives 2 columns, each (620 - 12) / 2 = 304 wide.
    int columns = static_cast<int>(std::floor((avail + theme.space_md) / (300.0f + theme.space_md)));
    // count is at least 1 here, so the bounds are in order. The lower one prevents a division by
    // zero in a narrow window; the upper one lets a few cards share the whole width.
    columns = std::clamp(columns, 1, count);
    float card = (avail - static_cast<float>(columns - 1) * theme.space_md) / static_cast<float>(columns);
    if (card < 1.0f) card = avail;
    for (int i = 0; i < count; i++) {
        if (i % columns != 0) {
            ImGui::SameLine(0.0f, theme.space_md);
        } else if (i > 0) {
            ImGui::Dummy(ImVec2(0.0f, theme.space_md - ImGui::GetStyle().ItemSpacing.y));
        }
        draw_pak_card(model, theme, players[i], card);
    }
}

void pak_kind_picker(LauncherModel* model, int player, float width) {
    ImGui::PushID("pak");
    const int current = launcher_model_tpak_enabled(model, player) ? 1 : 0;
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", tr(kPakKinds[current].label))) {
        for (int k = 0; k < 2; k++) {
            // With two kinds, choosing the other one is a toggle. Choosing the current one must do
            // nothing, or it would switch the pak; a third kind would need more than this call.
            if (ImGui::Selectable(tr(kPakKinds[k].label), k == current) && k != current)
                launcher_model_toggle_tpak(model, player);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}
