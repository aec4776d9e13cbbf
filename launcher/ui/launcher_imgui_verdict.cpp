// The verdict on a chosen disc image: headline with its icon, the disc chooser of a multi-disc
// set and the checklist of single checks; and the tick-or-cross mark they share with the game
// panel's one-line headline.
#include <algorithm>
#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Draws the verdict column from fields already in the model; the chooser is the one part that asks
// the model to change. draw_verdict_block runs headline, chooser and checklist in that order, each
// leaving the ImGui cursor where the next begins, and ends with the identity's detail text when
// netplay does not accept the tracks. Because the chooser comes before the checklist, a disc
// picked there is handed to the model before the checklist reads it. With no disc selected the
// checklist keeps its rows and shows dashes without marks.
const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

constexpr const char* kDash = "\xE2\x80\x94";
const ImVec4 kFailedRed(0.945f, 0.322f, 0.322f, 1.0f);

struct Headline {
    const char* text;
    const LauncherTexture* icon;
    ImVec4 color;
};

// The selection is tested before the verdict, so a verdict left in the model is not shown without
// a disc. The text comes back untranslated, and the icon points at a global texture, so it is not
// null even when that texture has id 0.
Headline headline_of(const LauncherModel* model, const LauncherTheme& theme) {
    if (!model->rom_selected) return {"No disc selected", &g_verdict_none, theme.text_muted};
    switch (model->disc_identity.verdict) {
        case 1: return {"Disc verified", &g_verdict_ok, theme.ok};
        case 2: return {"Disc verified (warnings)", &g_verdict_warn, theme.warn};
        case 3: return {"Disc verification failed", &g_verdict_bad, kFailedRed};
        default: return {"Disc not recognized", &g_verdict_none, theme.warn};
    }
}

void draw_headline(const LauncherModel* model, const LauncherTheme& theme, float width) {
    const Headline h = headline_of(model, theme);
    const char* text = tr(h.text);
    const float g = 1.35f * ImGui::GetTextLineHeight();
    const bool icon = h.icon->id != 0 && h.icon->height > 0;
    // The icon keeps its proportions at 1.35 text lines high: with 20-pixel lines a 64x32 texture
    // is drawn 54 by 27. The height test above keeps this division from dividing by zero.
    const float box_w = icon ? g * static_cast<float>(h.icon->width) / static_cast<float>(h.icon->height) : g;
    const float total = box_w + 6.0f + ImGui::CalcTextSize(text).x;
    // Centres icon, gap and text in the column; a headline wider than the column starts at its
    // left edge instead of moving out of it. Width 300 and total 200 give a shift of 50.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - total) * 0.5f));
    if (icon) {
        ImGui::Image(ImCompat::TextureId(h.icon->id), ImVec2(box_w, g));
    } else if (model->rom_selected) {
        state_mark(model->disc_identity.verdict == 1, theme);
    } else {
        ImGui::Dummy(ImVec2(box_w, g));
    }
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(h.color, "%s", text);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
}

void draw_chooser(LauncherModel* model, const LauncherTheme& theme, float width) {
    const int count = launcher_model_disc_count(model);
    if (count <= 1) return;
    ImGui::TextColored(theme.text_muted, "%s", tr("Disc Selection"));
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    const int selected = launcher_model_disc_selected(model);
    ImGui::SetNextItemWidth(width);
    // A negative index means no disc is selected, so no label is asked for; a null label is shown
    // as empty text.
    const char* shown = selected >= 0 ? launcher_model_disc_label(model, selected) : "";
    if (ImGui::BeginCombo("##disc_selection", shown ? shown : "")) {
        for (int i = 0; i < count; i++) {
            // The row index goes into the ImGui ID, so two discs with the same label remain
            // separate entries.
            ImGui::PushID(i);
            const char* label = launcher_model_disc_label(model, i);
            const bool is_selected = i == selected;
            if (ImGui::Selectable(label ? label : "", is_selected)) launcher_model_select_disc(model, i);
            if (is_selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
}

// 1 tick, 0 cross, -1 no mark.
void checklist_row(const LauncherTheme& theme, const char* key, const char* value, int mark) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(theme.text_muted, "%s", tr(key));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
    ImGui::TableSetColumnIndex(2);
    if (mark >= 0) state_mark(mark == 1, theme);
}

void draw_checklist(LauncherModel* model, const LauncherTheme& theme) {
    // The key column is sized by one translated key with a floor of 96: a 90-pixel text gives 108,
    // a 60-pixel text gives 96.
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
    if (!ImGui::BeginTable("verdict_checklist", 3)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    const LauncherDiscIdentity& id = model->disc_identity;
    const bool sel = model->rom_selected != 0;
    // Without a selection the mark is -1 whatever the identity fields hold, so leftovers of an
    // earlier disc get no tick or cross.
    auto mark = [sel](bool ok) { return sel ? (ok ? 1 : 0) : -1; };
    checklist_row(theme, "Serial", sel && id.serial[0] ? id.serial : kDash, mark(id.serial[0] != 0));
    checklist_row(theme, "Region", sel && id.region[0] ? id.region : kDash, mark(id.region[0] != 0));
    checklist_row(theme, "ISO header", sel ? (id.header_ok ? "OK" : "Mismatch") : kDash,
                  mark(id.header_ok != 0));
    const char* sbi = !sel ? kDash : id.sbi_state == 2 ? "OK" : id.sbi_state == 1 ? "Missing" : "N/A";
    const int sbi_mark = !sel ? -1 : id.sbi_state == 2 ? 1 : id.sbi_state == 1 ? 0 : -1;
    checklist_row(theme, "SBI File", sbi, sbi_mark);
    if (model->netplay_on && sel) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", id.track_count);
        // A known count is shown as a number. Without one, the row appears with a dash if there is
        // a detail text, and is left out otherwise.
        if (id.track_count > 0) {
            checklist_row(theme, "Tracks", tracks, id.tracks_ok ? 1 : 0);
        } else if (id.detail[0]) {
            checklist_row(theme, "Tracks", kDash, id.tracks_ok ? 1 : 0);
        }
    }
    ImGui::EndTable();
}

}  // namespace

// Draw-list shapes take no room in the layout, so the Dummy at the end reserves a square one text
// line high. Points are fractions of that height: at 20 pixels the tick runs from (3.2, 10)
// through (8, 15.2) to (16.8, 4.8).
void state_mark(bool ok, const LauncherTheme& theme) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, p.y + 0.5f * h),
                               ImVec2(p.x + 0.4f * h, p.y + 0.76f * h),
                               ImVec2(p.x + 0.84f * h, p.y + 0.24f * h)};
        dl->AddPolyline(pts, 3, ImGui::GetColorU32(theme.ok), 0, 2.0f);
    } else {
        const ImU32 c = ImGui::GetColorU32(theme.warn);
        dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), c,
                    2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), c,
                    2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width) {
    if (!model) return;
    draw_headline(model, theme, width);
    draw_chooser(model, theme, width);
    draw_checklist(model, theme);
    const LauncherDiscIdentity& id = model->disc_identity;
    if (model->netplay_on && model->rom_selected && id.detail[0] && !id.tracks_ok) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme.warn);
        // The wrap position is counted from the window's left edge, not from the cursor, so the
        // cursor's X is added to the width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(id.detail);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}
