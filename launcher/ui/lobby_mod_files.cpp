// The raise rule keeps two process-wide values: the signature of the list last seen and whether
// the dialog is raised. They survive leaving and joining rooms, so the comparison simply goes on
// with the next room's list.
#include "launcher/ui/lobby_mod_files.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_packages_page.h"
#include "launcher/ui/mod_resources.h"
#include "launcher/ui/mod_search.h"

namespace {

// Finds the files that the lobby's mods require and this player has not validly selected, and
// raises a dialog for choosing them. Each draw rebuilds the list from the netplay rows and the mod
// provider, reduces it to a signature and compares that with the one last seen, so the dialog
// comes up when the list grows and not on every frame. The same provider queries also turn a
// pending-files text into readable labels. A separate helper opens the picker for the game copy
// itself.
constexpr char kTitle[] = "Mod files needed";
constexpr float kWrap = 520.0f;

// Empty means no missing files have been noted, so the next non-empty list counts as longer and
// raises the dialog.
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Callers check this before they use either resource slot; resource_at itself does not test them.
bool has_resource_ops(const VantrelLauncherCModProvider* p) {
    return p && p->feature_resource_count && p->feature_resource_get;
}

// The pieces of `text` between `separator`s, empty ones dropped.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    // The test is <= so that an empty tail gets one harmless pass before start moves past the end.
    // "a,,b," yields "a" and "b", and empty text yields nothing.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Resource `index` of the feature, zeroed first; false when the provider refuses it.
bool resource_at(const VantrelLauncherCModProvider* p, const std::string& package_id,
                 const std::string& feature_id, int index, VantrelLauncherCModResource* out) {
    std::memset(out, 0, sizeof *out);
    if (!p->feature_resource_get(p->user_data, package_id.c_str(), feature_id.c_str(), index, out))
        return false;
    // The provider filled these fields, and the strcmp on labels below relies on a terminator, so
    // each text goes through mod_terminate before a caller reads it.
    mod_terminate(out->id);
    mod_terminate(out->label);
    mod_terminate(out->description);
    mod_terminate(out->path);
    mod_terminate(out->status);
    return true;
}

void wrapped(const ImVec4& colour, std::string_view text) {
    // The wrap position is relative to the window, so the cursor's x is added to get a column 520
    // wide from where the text starts. The dialog sizes itself to its content, so the width has to
    // come from a constant and not from the window.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrap);
    mod_text_coloured(colour, text);
    ImGui::PopTextWrapPos();
}

void draw_file(LauncherModel* model, const LauncherTheme& theme, const LobbyMissingFile& file) {
    const VantrelLauncherCModResource& r = file.resource;
    const std::string id = file.package_id + "/" + file.feature_id + "/" + std::string(mod_text(r.id));
    // The buttons in different rows share the same label. The package, feature and resource ids
    // together give each row its own ImGui id, without which the buttons would clash.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::Separator();
    mod_text_coloured(theme.text, mod_text(r.label));
    ImGui::SameLine();
    mod_text_coloured(theme.text_muted, "(" + file.package_name + ")");
    if (r.description[0]) wrapped(theme.text_muted, mod_text(r.description));
    if (r.status[0])
        wrapped(theme.warn, mod_text(r.status));
    else
        mod_text_coloured(theme.warn, tr("Not selected"));
    // Entries in this list are not valid, so a path that is already set belongs to a file that did
    // not pass, and the button offers to change it.
    if (ImGui::Button(tr(r.path[0] ? "Change file" : "Select file")))
        pick_mod_feature_resource(model, file.package_id.c_str(), file.feature_id.c_str(), r, nullptr);
    ImGui::PopID();
}

}  // namespace

// Walks lobby rows, then the features planned for each row, then each feature's resources. Without
// a provider, its resource slots or the lobby mod slots the result is empty, which the dialog
// treats as nothing missing.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model,
                                                        const VantrelLauncherCNetplayCallbacks* cb) {
    std::vector<LobbyMissingFile> out;
    const VantrelLauncherCModProvider* p = model ? model->mod_provider : nullptr;
    if (!has_resource_ops(p) || !cb || !cb->lobby_mods_count || !cb->lobby_mods_get) return out;
    const int rows = cb->lobby_mods_count(cb->user_data);
    for (int i = 0; i < rows; ++i) {
        VantrelLauncherCNetplayLobbyMod row{};
        // Rows for packages not installed here are skipped, so their files are not listed.
        if (!cb->lobby_mods_get(cb->user_data, i, &row) || !row.installed) continue;
        const std::string package_id(mod_text(row.package_id));
        for (const std::string& feature_id : split(mod_text(row.plan_features), ',')) {
            const int n = p->feature_resource_count(p->user_data, package_id.c_str(), feature_id.c_str());
            for (int j = 0; j < n; ++j) {
                VantrelLauncherCModResource r;
                if (!resource_at(p, package_id, feature_id, j, &r) || !r.required || r.valid) continue;
                bool seen = false;
                // Two features that ask for a file under the same label give one entry, kept under
                // the first feature found. The comparison is by label alone, not by package or
                // resource id.
                for (const LobbyMissingFile& f : out)
                    seen = seen || std::strcmp(f.resource.label, r.label) == 0;
                if (seen) continue;
                out.push_back({package_id, feature_id, std::string(mod_text(row.name)), r});
            }
        }
    }
    return out;
}

// Entries follow the order of the list, so the same files in another order give a different
// signature. One file gives, for example, "pack/feat/disc;".
std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files) {
    std::string signature;
    for (const LobbyMissingFile& f : files)
        signature += f.package_id + "/" + f.feature_id + "/" + std::string(mod_text(f.resource.id)) + ";";
    return signature;
}

void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& theme,
                                const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host) {
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(model, cb);
    const std::string signature = lobby_missing_files_signature(files);
    // An empty list forgets the signature as well, so a file that goes missing again later raises
    // the dialog anew.
    if (files.empty()) {
        s_lobby_files_seen.clear();
        s_lobby_files_open = false;
    } else if (signature != s_lobby_files_seen) {
        // Length stands for growth: going from "a/f/x;" to "a/f/x;b/g/y;" is 6 to 12 characters
        // and raises the dialog, while the way back only updates the stored signature. Selecting
        // one of several files therefore does not bring back a dialog the player put off.
        if (signature.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
        s_lobby_files_seen = signature;
    }
    // OpenPopup is called only while the popup is not already open, and not while the file picker
    // is up.
    if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool keep = true;
    if (!ImGui::BeginPopupModal(kTitle, &keep,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // The title bar's close button clears keep. Dropping the raised flag as well stops the
        // next frame from opening the popup again. EndPopup must not be called when
        // BeginPopupModal returns false.
        if (!keep) s_lobby_files_open = false;
        return;
    }
    // Reached when the popup is still up but the flag was cleared, as when the last missing file
    // has been selected. CloseCurrentPopup works only between Begin and End, so the popup has to
    // be entered before it can be closed.
    if (!s_lobby_files_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    wrapped(theme.text,
            tr(local_is_host ? "Mods enabled for this lobby use files from your own copy of other "
                               "games. Select them before you start the match."
                             : "The host enabled mods that use files from your own copy of other "
                               "games. Select them so the match can start."));
    ImGui::Spacing();
    for (const LobbyMissingFile& file : files) draw_file(model, theme, file);
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) {
        // The seen signature is kept, so the unchanged list stays quiet and only a longer one
        // raises the dialog again.
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// After this the next draw with missing files raises the dialog, even for a list the player
// already put off.
void lobby_mod_files_reset(void) {
    s_lobby_files_seen.clear();
    s_lobby_files_open = false;
}

// Entries have the form "package/feature" and are separated by semicolons. If the first of
// "m1/f1;m2/f2" has required files A and B and the second has none known here, the result is "A,
// B, f2". Null gives an empty string.
std::string lobby_files_labels(const LauncherModel* model, const char* pending_files) {
    if (!pending_files) return "";
    const VantrelLauncherCModProvider* p = model ? model->mod_provider : nullptr;
    std::vector<std::string> labels;
    // Keeps the first occurrence and the order of arrival, and drops empty labels.
    const auto add = [&](std::string label) {
        if (label.empty()) return;
        for (const std::string& l : labels)
            if (l == label) return;
        labels.push_back(std::move(label));
    };
    for (const std::string& entry : split(pending_files, ';')) {
        // Only the first slash separates, so any further ones stay in the feature id; an entry
        // without a slash is skipped.
        const size_t slash = entry.find('/');
        if (slash == std::string::npos) continue;
        const std::string package_id = entry.substr(0, slash), feature_id = entry.substr(slash + 1);
        size_t named = 0;
        // A count of 0 without a provider keeps the loop from calling resource_at with a null
        // pointer.
        const int n = has_resource_ops(p)
                          ? p->feature_resource_count(p->user_data, package_id.c_str(), feature_id.c_str())
                          : 0;
        for (int j = 0; j < n; ++j) {
            VantrelLauncherCModResource r;
            // Validity on this machine is not looked at: an entry names a feature and not a file,
            // so all its required files are listed.
            if (!resource_at(p, package_id, feature_id, j, &r) || !r.required) continue;
            add(std::string(mod_text(r.label)));
            named++;
        }
        // Falls back to the feature id when no required file was found. A label dropped as a
        // duplicate still counts as named.
        if (named == 0) add(feature_id);
    }
    std::string out;
    for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
    return out;
}

void lobby_pick_game_rom(LauncherModel* model) {
    if (!model) return;
    // A missing or empty noun becomes "ROM", the same fallback the footer uses for its button
    // label.
    const char* kind = model->media_noun && model->media_noun[0] ? model->media_noun : "ROM";
    char title[64];
    std::snprintf(title, sizeof title, tr("Select %s"), kind);
    const GamePatterns patterns = game_file_patterns(model);
    request_rom_picker(model, title, patterns.patterns, patterns.count, patterns.filter_label, false);
}
