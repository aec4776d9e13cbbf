// The game panel of the dashboard: box art or a drawn cartridge, the verdict on the chosen media,
// its facts, the Browse buttons, the BIOS note, the media error, the MSU-1 offer and the save row.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool given(const char* s) {
    return s && *s;
}

// ImGui adds its item spacing around the empty item, so the visible distance is larger than h.
void gap(float h) {
    ImGui::Dummy(ImVec2(0.0f, h));
}

void wrapped(const char* text, const ImVec4& color, float width) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    // The wrap position is measured in window coordinates, not from the cursor, so the cursor's x
    // has to be added to the width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    // Drawn without formatting, so a percent sign in a host's note or an error text appears as it
    // stands.
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Beyond a missing texture this rules out zero sizes, which draw_art would otherwise divide by.
bool texture_usable(const LauncherTexture& t) {
    return t.id != 0 && t.width > 0 && t.height > 0;
}

// The drawn cartridge in `area` colours of the active theme: body, label, grips and window.
void draw_cartridge(ImDrawList* dl, ImVec2 pos, float w, float h, const LauncherTheme& th) {
    dl->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), ImGui::GetColorU32(th.panel_raised), 6.0f);
    dl->AddRect(pos, ImVec2(pos.x + w, pos.y + h), ImGui::GetColorU32(th.border), 6.0f, 0, 1.0f);
    // The sizes all derive from the width: w = 200 gives a label 104 wide and about 108 high,
    // centred in the body.
    const float lw = 0.52f * w;
    const float lh = 1.04f * lw;
    const ImVec2 l0(pos.x + (w - lw) * 0.5f, pos.y + (h - lh) * 0.5f);
    const ImVec2 l1(l0.x + lw, l0.y + lh);
    dl->AddRectFilled(l0, l1, ImGui::GetColorU32(th.accent_dark), 0.1f * lw);
    for (int i = 0; i < 3; i++) {
        // The grips start at 0.2, 0.44 and 0.68 of the label's width and are 0.12 wide, so the
        // last ends at 0.8 and the row is symmetric. They begin slightly above the label's top
        // edge.
        const float x = l0.x + (0.2f + 0.24f * static_cast<float>(i)) * lw;
        dl->AddRectFilled(ImVec2(x, l0.y - 0.05f * lh), ImVec2(x + 0.12f * lw, l0.y + 0.1f * lh),
                          ImGui::GetColorU32(th.accent), 0.03f * lw);
    }
    dl->AddRectFilled(ImVec2(l0.x + 0.16f * lw, l0.y + 0.3f * lh),
                      ImVec2(l1.x - 0.16f * lw, l1.y - 0.16f * lh), ImGui::GetColorU32(th.panel), 0.04f * lw);
}

// Tries the full height first and falls back to the full width when that is too wide, keeping the
// proportions. With 300 by 368 available, a 512 by 368 picture would be 512 wide, so it becomes
// 300 by about 216.
void draw_art(const LauncherTheme& theme, float width, float height) {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float w, h = height;
    if (texture_usable(g_boxart)) {
        w = h * static_cast<float>(g_boxart.width) / static_cast<float>(g_boxart.height);
        if (w > width) {
            w = width;
            h = width * static_cast<float>(g_boxart.height) / static_cast<float>(g_boxart.width);
        }
        const ImVec2 p0(cursor.x + (width - w) * 0.5f, cursor.y);
        const ImVec2 p1(p0.x + w, p0.y + h);
        dl->AddImageRounded(ImCompat::TextureId(g_boxart.id), p0, p1, ImVec2(0, 0), ImVec2(1, 1),
                            IM_COL32_WHITE, 4.0f);
        dl->AddRect(p0, p1, ImGui::GetColorU32(theme.border), 4.0f, 0, 1.0f);
    } else {
        // The cartridge may be at most 0.72 times as wide as it is high. In a narrow panel just
        // the width shrinks; the height stays as asked.
        w = std::min(width, 0.72f * h);
        draw_cartridge(dl, ImVec2(cursor.x + (width - w) * 0.5f, cursor.y), w, h, g_th ? *g_th : theme);
    }
    // Draw list calls take no room in the layout, so this item reserves it. It uses the reduced
    // height, so what follows sits directly under the picture.
    ImGui::Dummy(ImVec2(std::max(w, 1.0f), h));
}

// The verdict line of a cartridge console: mark and text centred together. A chosen ROM gets
// none when the host declared nothing to check it against (a build that names no game): false.
bool draw_headline(LauncherModel* model, const LauncherTheme& theme, const char* noun, float width) {
    const bool verified = launcher_model_rom_verified(model) != 0;
    char line[64];
    // The missing ROM is tested first, so the other texts speak of a file that was really chosen.
    // Returning false happens before anything is drawn, which lets draw_contents leave out the gap
    // as well.
    if (!model->rom_selected) {
        std::snprintf(line, sizeof line, tr("No %s loaded"), noun);
    } else if (verified) {
        std::snprintf(line, sizeof line, tr("%s verified"), noun);
    } else if (!launcher_model_rom_identity_declared(model)) {
        return false;
    } else {
        std::snprintf(line, sizeof line, tr("%s not recognized"), noun);
    }
    const float h = ImGui::GetTextLineHeight();
    // The mark is counted as a square of one line height plus the 6 pixels passed to SameLine
    // below; the two must agree or the line drifts off centre. A line height of 16 and a text of
    // 100 make 122, so a width of 300 gives an indent of 89.
    const float total = h + 6.0f + ImGui::CalcTextSize(line).x;
    const float indent = std::max(0.0f, (width - total) * 0.5f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    state_mark(verified, theme);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(verified ? theme.ok : theme.warn, "%s", line);
    return true;
}

void draw_facts(LauncherModel* model, const LauncherTheme& theme, bool region_row) {
    // When BeginTable returns false nothing may be added, and EndTable must not be called.
    if (!ImGui::BeginTable("meta", 2)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // Keys are translated and values are shown as they are; a null value leaves an empty cell
    // instead of reaching ImGui.
    auto row = [&](const char* key, const char* value) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(theme.text_muted, "%s", tr(key));
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(value ? value : "");
    };
    // The region is the one of the game the host was built for: only a ROM verified as that game
    // is known to have it.
    if (region_row && given(model->region_label) && launcher_model_rom_verified(model))
        row("Region", model->region_label);
    row("File", model->rom_display_name);
    ImGui::EndTable();
}

void draw_browse(LauncherModel* model, const char* noun) {
    const int discs = launcher_model_disc_count(model);
    const int selected = launcher_model_disc_selected(model);
    // The number appears only with two or more discs and a valid selection; 0 means "no number"
    // for both the label and the picker title.
    const int number = discs >= 2 && selected >= 0 ? launcher_model_disc_number(model, selected) : 0;
    const char* sbi = model->sbi_attach ? " / SBI" : "";
    char label[48];
    if (number > 0) {
        // Disc 2 with SBI support reads "Browse For Disc 2 / SBI" when the noun is "Disc". ImGui
        // also derives the button's identity from this text.
        std::snprintf(label, sizeof label, "%s %s %d%s", tr("Browse For"), tr(noun), number, sbi);
    } else {
        std::snprintf(label, sizeof label, "%s %s%s", tr("Browse For"), tr(noun), sbi);
    }
    if (!ImGui::Button(label, ImVec2(-1.0f, 34.0f))) return;
    char title[64];
    if (number > 0) {
        std::snprintf(title, sizeof title, "Select %s %d", noun, number);
    } else {
        std::snprintf(title, sizeof title, "Select %s%s", noun, sbi);
    }
    const GamePatterns p = game_file_patterns(model);
    request_rom_picker(model, title, p.patterns, p.count, p.filter_label, false);
}

// Draws nothing while the desktop picker is present and has not failed. A failed run is tested
// first, so the player reads that reason even though a picker is installed.
void draw_builtin_fallback(LauncherModel* model, const LauncherTheme& theme, const char* noun, float width) {
    const char* why = g_native_picker_failed ? "The desktop file picker could not run."
                      : !launcher_native_file_picker_available()
                          ? "No desktop file picker (zenity/kdialog) found."
                          : nullptr;
    if (!why) return;
    wrapped(tr(why), theme.text_muted, width);
    char label[64];
    // The suffix also gives this button a different ImGui identity from the Browse button above
    // it.
    std::snprintf(label, sizeof label, "%s %s (built-in)", tr("Browse For"), tr(noun));
    if (!ImGui::Button(label, ImVec2(-1.0f, 28.0f))) return;
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", noun);
    const GamePatterns p = game_file_patterns(model);
    PickRequest request = rom_pick_request(model, title, p.patterns, p.count, p.filter_label, false);
    // The callback keeps the model's pointer and runs after this function has returned, so the
    // model must outlive the picker. A null path leaves the current ROM alone.
    request.on_done = [model](const char* path) {
        if (path) launcher_model_set_rom(model, path);
    };
    open_builtin_picker(model, std::move(request));
}

void draw_msu1_offer(LauncherModel* model, const LauncherTheme& theme) {
    gap(10.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.panel_raised);
    ImGui::PushStyleColor(ImGuiCol_Border, theme.warn);
    const bool open = ImCompat::BeginGrowingChild(
        "msu1_patch_block", 0.0f, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Popped before the contents are drawn, so the raised background and warning border stay with
    // this block and do not reach children opened inside it.
    ImGui::PopStyleColor(2);
    if (open) {
        const float w = ImGui::GetContentRegionAvail().x;
        ImGui::TextColored(theme.warn, "%s", tr("MSU-1 patch available"));
        // A note from the host replaces the built-in question completely.
        wrapped(given(model->msu1_note)
                    ? model->msu1_note
                    : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                         "(the original is never modified)?"),
                theme.text_muted, w);
        gap(8.0f);
        if (ImGui::Button(tr("Patch ROM"), ImVec2(-1.0f, 32.0f))) launcher_model_apply_msu1_patch(model);
        gap(theme.space_xs);
        if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1.0f, 32.0f)))
            launcher_model_skip_msu1_patch(model);
    }
    // Called even when the block is not open, to pair with its begin call.
    ImCompat::EndGrowingChild();
}

void draw_contents(LauncherModel* model, const LauncherTheme& theme) {
    const bool disc_verdict = model->profile && model->profile->disc_media == 1;
    const bool bios_note = given(model->bios_required_name) && launcher_model_bios_missing(model);
    const bool password = given(model->password_text_path) || given(model->password_record_path);
    // Estimates the height of everything below the art, so the picture gets what is left. The sums
    // follow the blocks drawn further down: a block that is added or grows there needs its share
    // here too.
    float reserved = disc_verdict ? 318.0f : 198.0f;
    if (launcher_model_disc_count(model) > 1) reserved += 62.0f;
    if (model->has_sram) reserved += 96.0f;
    if (given(model->password_text_path)) reserved += 96.0f;
    if (bios_note) reserved += 110.0f;
    if (model->msu1_patch_offer) reserved += 198.0f;
    // A cartridge with SRAM and a BIOS note reserves 198 + 96 + 110 = 404. With 700 available the
    // art gets 296; with 600 it would get 196 and is held at 248, so the content runs past the
    // available height.
    const float art_h = std::clamp(ImGui::GetContentRegionAvail().y - reserved, 248.0f, 368.0f);
    const float width = ImGui::GetContentRegionAvail().x;

    draw_art(theme, width, art_h);
    gap(10.0f);

    const char* noun = given(model->media_noun) ? model->media_noun : "ROM";
    // Disc media get the verdict block and lose the region row; other media get the headline, and
    // its gap only if a headline was drawn.
    if (disc_verdict) {
        draw_verdict_block(model, theme, width);
        gap(10.0f);
    } else if (draw_headline(model, theme, noun, width)) {
        gap(10.0f);
    }
    draw_facts(model, theme, !disc_verdict);

    gap(12.0f);
    draw_browse(model, noun);
    draw_builtin_fallback(model, theme, noun, width);

    if (bios_note) {
        gap(10.0f);
        char line[192];
        std::snprintf(line, sizeof line, "%s %s", model->bios_required_name, tr("required"));
        wrapped(line, theme.warn, width);
        if (model->bios_status_text[0]) wrapped(model->bios_status_text, theme.text_muted, width);
        wrapped(tr("Select it in Settings > System."), theme.text_muted, width);
    }
    if (model->job_error[0]) wrapped(model->job_error, theme.warn, width);
    if (model->msu1_patch_offer) draw_msu1_offer(model, theme);
    // A password path is enough for the save row, even when the game has no SRAM.
    if (model->has_sram || password) {
        gap(8.0f);
        ImGui::PushStyleColor(ImGuiCol_Separator, theme.border);
        ImGui::Separator();
        ImGui::PopStyleColor();
        gap(6.0f);
        draw_save_row(model, theme);
    }
}

}  // namespace

// Chooses between a child that fills the space left and one that grows with its content. A null
// model still gives an empty panel, so the layout around it holds.
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill_height) {
    const bool open = fill_height ? ImGui::BeginChild("game", ImVec2(0.0f, 0.0f), true)
                                  : ImCompat::BeginGrowingChild("game");
    if (open && model) draw_contents(model, theme);
    // The end call must match the begin call that was chosen and runs even when the child is not
    // open.
    if (fill_height) {
        ImGui::EndChild();
    } else {
        ImCompat::EndGrowingChild();
    }
}

// A null theme means the active one; when that is not set either, nothing is drawn.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme) {
    const LauncherTheme* th = theme ? theme : g_th;
    if (!th) return;
    draw_game_panel(model, *th, g_game_fill_h);
}
