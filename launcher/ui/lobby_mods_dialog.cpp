// The dialog keeps no state of its own: the host's choices live in the mod provider, the guest's
// downloads in the netplay host, and both are read afresh every frame, so a refused change shows
// its old value on the next frame.
#include "launcher/ui/lobby_mods_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_option_editors.h"
#include "launcher/ui/mod_packages_page.h"
#include "launcher/ui/mod_resources.h"
#include "launcher/ui/mod_search.h"

namespace {

// Draws the modal for a lobby's mod set, with one body for the host and another for guests. On the
// host's side, each listed feature of the mod provider becomes a row whose checkbox goes through
// toggle_feature, which asks the provider first and then announces the change to the room. On the
// guest's side, the netplay table's plan rows become lines with a download square, followed by a
// summary with a button for everything missing. Rows copied from the provider or the table pass
// through terminate before their texts are read. Failures from either side land in the model's
// mod_error, which the dialog prints under the body.
constexpr char kTitle[] = "Lobby Mods";
constexpr float kWrap = 520.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Writes the one message line that draw_lobby_mods_dialog shows above "Close". The text goes
// through "%s", so a percent sign inside a mod's name is printed and not read as a format, and a
// text longer than mod_error is cut to fit.
void status(LauncherModel* model, const std::string& text) {
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s", text.c_str());
}

// Takes string views, which printf's "%s" cannot, since a view need not end in a zero byte. With
// the pattern "Download %s %s from the host" and the texts "Arena" and "1.2" the result is
// "Download Arena 1.2 from the host". Percent signs within the inserted texts are not scanned
// again.
std::string format(const char* pattern, std::string_view a, std::string_view b = {}) {
    // Each "%s" of the pattern takes the next text as written.
    std::string out;
    // The first placeholder takes a and any later one takes b, so a translation may drop the
    // second one but cannot swap the order of the two.
    int used = 0;
    for (const char* c = pattern; *c; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            out += used++ == 0 ? a : b;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

// ---- host --------------------------------------------------------------------------------------

void terminate(VantrelLauncherCModFeature* f) {
    // These texts come filled in by the provider and are used as C strings further on, for example
    // the status as a tooltip, so this has to run right after feature_get and before the row is
    // tested or drawn.
    mod_terminate(f->id);
    mod_terminate(f->package_id);
    mod_terminate(f->package_version);
    mod_terminate(f->package_name);
    mod_terminate(f->name);
    mod_terminate(f->status);
}

// Asks the provider to switch the feature, and goes on only if it agrees. A provider without the
// enable slot is treated like a refusal: the failure is reported and neither the room nor the file
// prompt hears of the change.
void toggle_feature(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb,
                    const VantrelLauncherCModFeature& f, bool on) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    const std::string package_id(mod_text(f.package_id)), feature_id(mod_text(f.id));
    if (!p->feature_enable ||
        !p->feature_enable(p->user_data, package_id.c_str(), feature_id.c_str(), on ? 1 : 0)) {
        mod_status_failure(model, p);
        return;
    }
    // Published after the provider has accepted, so that the room is not told of a choice that was
    // refused. This comes before the file prompt because the change already holds while the host
    // is still selecting files.
    if (cb && cb->push_match_caps) cb->push_match_caps(cb->user_data);
    if (on) prompt_missing_mod_resources(model, package_id, feature_id, 0);
}

// One feature: checkbox, attention mark, name, package label, and the options indented below. The
// row is drawn from the copy f fetched this frame, so a click changes the provider now and the
// option list on the next frame.
void feature_row(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
                 const VantrelLauncherCModFeature& f) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    const std::string_view package_id = mod_text(f.package_id), feature_id = mod_text(f.id);
    // The identity is the package id and then the feature id, so two packages may use the same
    // feature id, or show the same name, without their checkboxes clashing. Both scopes are closed
    // at the end of the row.
    ImGui::PushID(package_id.data(), package_id.data() + package_id.size());
    ImGui::PushID(feature_id.data(), feature_id.data() + feature_id.size());
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) toggle_feature(model, cb, f, on);
    if (f.needs_attention) {
        ImGui::SameLine();
        mod_text_coloured(theme.warn, "!");
        if (f.status[0]) ImCompat::ItemTooltip(f.status);
    }
    ImGui::SameLine();
    mod_text_coloured(theme.text, mod_text(f.name));
    if (f.package_name[0] || f.package_version[0]) {
        ImGui::SameLine();
        // The package id stands in for a missing display name, so a package that gives just a
        // version can still be told apart.
        const std::string_view name = f.package_name[0] ? mod_text(f.package_name) : package_id;
        std::string label = "(";
        label.append(name).append(" ").append(mod_text(f.package_version)).append(")");
        mod_text_coloured(theme.text_muted, label);
    }
    // Options are offered for enabled features alone, and an option the provider fails to return
    // is skipped without ending the list.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
        ImGui::Indent(24.0f);
        for (int j = 0; j < f.option_count; ++j) {
            VantrelLauncherCModOption option{};
            if (!p->feature_option_get(p->user_data, f.package_id, f.id, j, &option)) continue;
            draw_mod_feature_option(model, f, option);
        }
        ImGui::Unindent(24.0f);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
}

// Reads the provider without a null test, because draw_lobby_mods_dialog returns early when there
// is none.
void host_part(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    mod_text_coloured(theme.text_muted, tr("Everyone in this lobby runs the mods you pick here."));
    ImGui::BeginChild("##lobby_mod_list", ImVec2(kWrap, 300.0f), true);
    int drawn = 0;
    // Both slots are needed to list anything; if either is missing the count is 0 and the loop
    // does not run.
    const int count = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
    for (int i = 0; i < count; ++i) {
        // A fresh zeroed struct per pass keeps one feature's texts and flags from showing up in
        // the next when the provider fills in just part of it.
        VantrelLauncherCModFeature f{};
        if (!p->feature_get(p->user_data, i, &f)) continue;
        terminate(&f);
        if (!launcher_mod_feature_listed(p, &f)) continue;
        feature_row(model, theme, cb, f);
        ++drawn;
    }
    if (drawn == 0)
        mod_text_coloured(theme.text_muted, tr(launcher_mod_listed_feature_count(p) > 0
                                                   ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                   : "No mod features installed."));
    ImGui::EndChild();
}

// ---- guest -------------------------------------------------------------------------------------

void terminate(VantrelLauncherCNetplayLobbyMod* row) {
    // The guest's counterpart for plan rows. guest_part searches the status with strstr and passes
    // the package id on as a C string, so the row must come through here first.
    mod_terminate(row->package_id);
    mod_terminate(row->version);
    mod_terminate(row->name);
    mod_terminate(row->status);
    mod_terminate(row->host_features);
    mod_terminate(row->plan_features);
}

// A downward arrow onto a tray, filling the square at `at`.
void download_arrow(ImDrawList* draw, ImVec2 at, float side, ImU32 colour) {
    // Stroke width grows with the square but stays at one pixel or more: a side of 20 gives 1.8, a
    // side of 10 would give 0.9 and is raised to 1.
    const float t = std::max(1.0f, 0.09f * side);
    const float cx = at.x + side * 0.5f;
    draw->AddLine(ImVec2(cx, at.y + side * 0.15f), ImVec2(cx, at.y + side * 0.62f), colour, t);
    draw->AddLine(ImVec2(cx - side * 0.22f, at.y + side * 0.42f), ImVec2(cx, at.y + side * 0.64f), colour, t);
    draw->AddLine(ImVec2(cx + side * 0.22f, at.y + side * 0.42f), ImVec2(cx, at.y + side * 0.64f), colour, t);
    draw->AddLine(ImVec2(at.x + side * 0.18f, at.y + side * 0.82f),
                  ImVec2(at.x + side * 0.82f, at.y + side * 0.82f), colour, t);
}

// Draws one of three states at the right edge of the row: a filling bar during a transfer, a
// clickable arrow when the host can send mods, or a faded arrow with an explanation. The click is
// handled after the drawing, and the host is asked by plan index.
void download_square(LauncherModel* model, const LauncherTheme& theme,
                     const VantrelLauncherCNetplayCallbacks* cb, int index,
                     const VantrelLauncherCNetplayLobbyMod& row, int progress, bool can_download) {
    const float side = ImGui::GetTextLineHeight() + 4.0f;
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x - side;
    // Aligns the square to the right edge unless the row's text already reaches further. With the
    // content ending at 500 and a side of 20 it sits at 480, but after text ending at 490 it stays
    // at 490 and does not cover the text.
    ImGui::SetCursorPosX(std::max(right, ImGui::GetCursorPosX()));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view name = mod_text(row.name), version = mod_text(row.version);
    bool clicked = false, hovered = false;
    if (can_download) {
        clicked = ImGui::InvisibleButton("##get", ImVec2(side, side));
        hovered = ImGui::IsItemHovered();
    } else {
        // Takes up the same space as the button, so the layout does not shift and the tooltip
        // below still has an item to belong to.
        ImGui::Dummy(ImVec2(side, side));
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Values outside 0 to 99, such as -1 or -2, fall through to the arrow. At 40 percent a square
    // of side 20 is filled for 8 pixels.
    if (progress >= 0 && progress <= 99) {
        draw->AddRectFilled(at, ImVec2(at.x + side, at.y + side), ImGui::GetColorU32(ImGuiCol_FrameBg));
        draw->AddRectFilled(at, ImVec2(at.x + side * static_cast<float>(progress) / 100.0f, at.y + side),
                            ImGui::GetColorU32(ImGuiCol_PlotHistogram));
        char tip[48];
        std::snprintf(tip, sizeof tip, tr("Downloading\xE2\x80\xA6 %d%%"), progress);
        ImCompat::ItemTooltip(tip);
    } else if (can_download) {
        ImVec4 colour = theme.text;
        if (hovered) {
            ImVec4 plate = theme.accent;
            plate.w *= 0.14f;
            draw->AddRectFilled(at, ImVec2(at.x + side, at.y + side), ImGui::ColorConvertFloat4ToU32(plate),
                                0.2f * side);
            colour = theme.accent;
        }
        download_arrow(draw, at, side, ImGui::ColorConvertFloat4ToU32(colour));
        // An installed mod keeps its arrow as well, with a text saying that the local copy will be
        // replaced.
        const char* pattern = row.installed
                                  ? "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this "
                                    "if the mod is not working)"
                                  : "Download %s %s from the host";
        ImCompat::ItemTooltip(format(tr(pattern), name, version).c_str());
    } else {
        ImVec4 colour = theme.text_muted;
        colour.w *= 0.45f;
        download_arrow(draw, at, side, ImGui::ColorConvertFloat4ToU32(colour));
        ImCompat::ItemTooltip(
            format(tr("%s %s cannot be downloaded from the host in this build"), name, version).c_str());
    }
    if (!clicked) return;
    // A missing slot yields -1 and so ends in the general failure message. -2 gets its own wording
    // because the square stays clickable while a transfer runs, and 0 clears whatever message was
    // left from before.
    const int result =
        cb && cb->lobby_mods_download_one ? cb->lobby_mods_download_one(cb->user_data, index) : -1;
    if (result == -2)
        status(model, format(tr("Already downloading \xE2\x80\x94 let it finish, then get %s."), name));
    else if (result != 0)
        status(model, format(tr("Could not start the download for %s."), name));
    else
        model->mod_error[0] = '\0';
}

// Here index is the row's place in the host's plan, not its place on screen, since guest_part may
// skip rows. It serves as the ImGui identity and as the key for the progress and download slots.
// cb must not be null, which guest_part's loop condition ensures.
void plan_row(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
              int index, const VantrelLauncherCNetplayLobbyMod& row, bool can_download) {
    ImGui::PushID(index);
    const int progress = cb->lobby_mods_progress_one ? cb->lobby_mods_progress_one(cb->user_data, index) : -1;
    if (row.installed)
        mod_text_coloured(theme.ok, "OK");
    else
        mod_text_coloured(theme.warn, "--");
    ImGui::SameLine();
    mod_text_coloured(theme.text, mod_text(row.name));
    std::string detail(mod_text(row.version));
    constexpr char kDash[] = "  \xE2\x80\x94 ";
    // One reason is shown at most: a failed transfer comes before the row's own status, and that
    // comes before the plain "not installed". The built-in mark is added independently of these.
    if (progress == -2)
        detail += kDash + std::string(tr("download failed"));
    else if (row.status[0])
        detail += kDash + std::string(mod_text(row.status));
    else if (!row.installed)
        detail += kDash + std::string(tr("not installed"));
    if (row.builtin) detail += tr("  [built-in]");
    ImGui::SameLine();
    mod_text_coloured(theme.text_muted, detail);
    download_square(model, theme, cb, index, row, progress, can_download);

    const std::string_view lines = mod_text(row.host_features);
    if (!lines.empty()) {
        ImGui::Indent(24.0f);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
        size_t start = 0;
        // Splits the host's feature text at line breaks. For "a\nb" it draws "a" from 0 to 1,
        // moves start to 2, draws "b" up to the end at 3, and stops with start at 4. A break at
        // the very end adds no blank line.
        while (start < lines.size()) {
            size_t end = lines.find('\n', start);
            if (end == std::string_view::npos) end = lines.size();
            mod_text_coloured(theme.text_muted,
                              tr("host runs: ") + std::string(lines.substr(start, end - start)));
            start = end + 1;
        }
        ImGui::PopTextWrapPos();
        ImGui::Unindent(24.0f);
    }
    ImGui::Separator();
    ImGui::PopID();
}

void guest_part(LauncherModel* model, const LauncherTheme& theme,
                const VantrelLauncherCNetplayCallbacks* cb) {
    mod_text_coloured(theme.text_muted,
                      tr("The host picks this lobby's mods. You will run this set when the match starts."));
    const VantrelLauncherCModProvider* p = model->mod_provider;
    // Without a table or the slot, the counts read as 0 and the progress as -1, which means no
    // transfer. The download ability is the other way round: an absent slot counts as able, and a
    // present one that returns 0 switches downloads off.
    const int count = cb && cb->lobby_mods_count ? cb->lobby_mods_count(cb->user_data) : 0;
    const int missing = cb && cb->lobby_mods_missing ? cb->lobby_mods_missing(cb->user_data) : 0;
    const int progress = cb && cb->mod_xfer_progress ? cb->mod_xfer_progress(cb->user_data) : -1;
    const bool can_download =
        !cb || !cb->lobby_mods_can_download || cb->lobby_mods_can_download(cb->user_data) != 0;

    ImGui::BeginChild("##lobby_plan_list", ImVec2(kWrap, 260.0f), true);
    int rows = 0;
    bool mismatch = false;
    for (int i = 0; cb && cb->lobby_mods_get && i < count; ++i) {
        VantrelLauncherCNetplayLobbyMod row{};
        if (!cb->lobby_mods_get(cb->user_data, i, &row)) continue;
        terminate(&row);
        // Counted before the filter below, so a plan made up of installed packages that are not
        // listed still counts as having mods: the vanilla message stays away and the closing "You
        // have every mod" line can appear.
        ++rows;
        // The hint about a different dump depends on the word "image" in the status text of a row
        // that is not installed. Changing that wording at its source would silence the hint.
        if (!row.installed && std::strstr(row.status, "image")) mismatch = true;
        // Packages the launcher does not list are hidden only once installed. A missing one is
        // shown whatever its listing, because it holds up the match.
        if (row.installed && !launcher_mod_package_listed(p, row.package_id)) continue;
        plan_row(model, theme, cb, i, row, can_download);
    }
    if (rows == 0)
        mod_text_coloured(theme.text_muted,
                          tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    ImGui::EndChild();

    if (missing > 0) {
        char line[160];
        std::snprintf(line, sizeof line, tr("%d mod(s) unavailable. The match cannot start until they are."),
                      missing);
        mod_text_coloured(theme.warn, line);
        if (mismatch)
            mod_text_coloured(
                theme.warn,
                tr("One or more mods target a different dump of this game than yours. Downloading will "
                   "not help \xE2\x80\x94 the host and you need the same disc image."));
        if (can_download) {
            char hint[320];
            std::snprintf(
                hint, sizeof hint,
                tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                   "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                   "only accept mods from a host you trust."),
                missing);
            mod_text_coloured(theme.text_muted, hint);
            // While a transfer runs, the bar and Cancel take the place of the download button. A
            // value in this range can only have come from the table, so cb is not tested again for
            // Cancel.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(320.0f, 0.0f));
                ImGui::SameLine();
                if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 0.0f)) && cb->mod_xfer_cancel)
                    cb->mod_xfer_cancel(cb->user_data);
            } else if (ImGui::Button(tr(missing == 1 ? "Download" : "Download All"), ImVec2(200.0f, 0.0f))) {
                const int result =
                    cb && cb->lobby_mods_download ? cb->lobby_mods_download(cb->user_data) : -1;
                if (result != 0)
                    status(model,
                           tr("The download did not start. Leave and re-join to be offered these mods, or "
                              "install them yourself."));
                else
                    model->mod_error[0] = '\0';
            }
        } else {
            mod_text_coloured(
                theme.text_muted,
                tr("This build cannot download mods from the host yet. Install them yourself to play. "
                   "You can stay in the lobby \xE2\x80\x94 the match simply will not start until every "
                   "player has them."));
        }
        char failed[256] = "";
        if (cb && cb->mod_xfer_failed)
            cb->mod_xfer_failed(cb->user_data, failed, static_cast<int>(sizeof failed));
        // Ends the text even if the slot filled the whole buffer. An empty result means there is
        // no failure to show.
        failed[sizeof failed - 1] = '\0';
        if (failed[0]) mod_text_coloured(theme.warn, tr("Transfer failed: ") + std::string(failed));
    } else if (rows > 0) {
        mod_text_coloured(theme.ok, tr("You have every mod this lobby needs."));
    }
}

}  // namespace

void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme,
                            const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host) {
    if (!model || !model->mod_provider) return;
    // The model's flag is the request and the popup follows it. If ImGui has closed the popup
    // while the flag is still set, it is opened again on the first frame without a file picker.
    if (model->np_lobby_mods_open && !g_picker.open && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool keep = true;
    if (!ImGui::BeginPopupModal(kTitle, &keep,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // BeginPopupModal also returns false on the frame the close box is clicked, having ended
        // the popup itself, so EndPopup must not be called here. Clearing the flag keeps the line
        // above from reopening the dialog on the next frame.
        if (!keep) model->np_lobby_mods_open = 0;
        return;
    }
    // The flag may be cleared by other code while the popup is up; the popup is then closed from
    // within, where CloseCurrentPopup applies to it.
    if (!model->np_lobby_mods_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrap);
    if (local_is_host)
        host_part(model, theme, cb);
    else
        guest_part(model, theme, cb);
    if (model->mod_error[0]) mod_text_coloured(theme.warn, mod_text(model->mod_error));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
        // Both steps are needed: closing the popup alone would leave the flag set, and the dialog
        // would come back.
        model->np_lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
