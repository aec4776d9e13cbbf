// The shader preset catalogue (every .glsl and .glslp file below assets/shaders beside the
// executable, with a readable label) and the display panel's shader row over it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace fs = std::filesystem;

// Rebuilt whole by refresh_shader_presets and sorted by label, so an index or reference into it
// holds only until the next refresh.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

// A root a test put in place; empty: asset("assets/shaders"), fixed by the first refresh.
std::string s_root_override;

// Worked out on first use and then kept, so asset() is not called during static initialisation.
const std::string& default_root() {
    static const std::string root = asset("assets/shaders");
    return root;
}

// True if any folder or the file itself starts with '_' or '.', as in "crt/_old/a.glsl". It is
// given the path below the root, so the names of folders above the root do not count.
bool left_out(const fs::path& relative) {
    for (const fs::path& component : relative) {
        const std::string name = component.string();
        if (!name.empty() && (name[0] == '_' || name[0] == '.')) return true;
    }
    return false;
}

bool preset_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".glsl" || ext == ".glslp";
}

}  // namespace

std::string shader_catalogue_root() {
    return s_root_override.empty() ? default_root() : s_root_override;
}

// Null or an empty string brings the default root back. The list itself changes only at the next
// refresh.
void shader_catalogue_set_root(const char* root) {
    s_root_override = root ? root : "";
}

// Drops the extension, turns separators into spaces and capitalises each word:
// "crt/crt-geom_flat.glslp" gives "Crt Crt Geom Flat". Labels need not be unique, since "a-b.glsl"
// and "a_b.glslp" both give "A B"; the path tells entries apart.
std::string shader_preset_label(const std::string& relative_path) {
    fs::path stem(relative_path);
    stem.replace_extension();
    std::string label = stem.generic_string();
    bool word_start = true;
    for (char& c : label) {
        if (c == '-' || c == '_' || c == '/') c = ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            word_start = true;
            continue;
        }
        if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        word_start = false;
    }
    return label;
}

void refresh_shader_presets() {
    // Emptied first, so a missing or unreadable root leaves an empty list and not the old one.
    g_shader_presets.clear();
    const fs::path root(shader_catalogue_root());
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    // Links to folders are not followed, so a link loop cannot trap the walk; an unreadable
    // folder ends it with what was found.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // Kept apart from `ec`, which ends the loop: a file that cannot be examined is skipped and
        // the walk goes on.
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec) || file_ec) continue;
        if (!preset_extension(entry.path())) continue;
        const fs::path relative = entry.path().lexically_relative(root);
        if (relative.empty() || left_out(relative)) continue;
        g_shader_presets.push_back(
            {shader_preset_label(relative.generic_string()), entry.path().generic_string()});
    }
    // The directory walk gives no fixed order.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

// Compares the files themselves, not the text, so different spellings of one path match. The
// stored path is tried as it stands, a relative one against the current directory, and then
// through asset(). A file that does not exist gives an error and so no match.
bool shader_path_matches(const std::string& entry_path, const char* stored) {
    if (!stored || !*stored) return false;
    std::error_code ec;
    if (fs::equivalent(entry_path, stored, ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(entry_path, asset(stored), ec) && !ec;
}

// Makes the path relative: to the catalogue root with "assets/shaders" put in front for the one
// console name tested, to the current directory otherwise. There, "crt/a.glsl" below the root is
// stored as "assets/shaders/crt/a.glsl". The path comes back unchanged if the current directory
// cannot be read or no relative path exists.
std::string shader_stored_form(const LauncherModel* model, const std::string& entry_path) {
    const bool snes = model && model->console_name && std::strcmp(model->console_name, "SUPER NINTENDO") == 0;
    std::error_code ec;
    fs::path base = snes ? fs::path(shader_catalogue_root()) : fs::current_path(ec);
    if (ec) return entry_path;
    const fs::path relative =
        fs::path(entry_path).lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty()) return entry_path;
    return snes ? (fs::path("assets/shaders") / relative).generic_string() : relative.generic_string();
}

// ---- the shader row ----------------------------------------------------------------------------

namespace {

// The catalogue is walked when the list opens and otherwise at most every this many seconds.
constexpr double kRefreshInterval = 0.5;

struct RowCache {
    // The context the last walk belonged to; another one has its own clock, so refreshed_at means
    // nothing there.
    ImGuiContext* context = nullptr;
    double refreshed_at = 0.0;
    bool refreshed = false;
    bool was_open = false;
    // Which entries name the stored file, valid for `stored` and the catalogue of the last walk.
    std::string stored;
    std::vector<bool> matches;
    bool matches_valid = false;
};
RowCache s_row;

void refresh_now() {
    refresh_shader_presets();
    s_row.refreshed_at = ImGui::GetTime();
    s_row.refreshed = true;
    // The flags in `matches` go by index, so they are void once the list is rebuilt.
    s_row.matches_valid = false;
}

void refresh_if_due() {
    const double now = ImGui::GetTime();
    // A time earlier than the last walk means the clock started again; without that test the list
    // could stay stale until it caught up.
    if (s_row.context != ImGui::GetCurrentContext() || !s_row.refreshed || now < s_row.refreshed_at ||
        now - s_row.refreshed_at >= kRefreshInterval) {
        s_row.context = ImGui::GetCurrentContext();
        refresh_now();
    }
}

// Each comparison goes to the file system, so the results are kept between frames. The returned
// reference is to the cache and changes with the next recomputation.
const std::vector<bool>& matches_for(const char* stored) {
    // The size test also catches a catalogue refreshed from elsewhere, and keeps indexing by
    // preset within bounds.
    if (!s_row.matches_valid || s_row.stored != stored || s_row.matches.size() != g_shader_presets.size()) {
        s_row.stored = stored;
        s_row.matches.assign(g_shader_presets.size(), false);
        if (*stored)
            for (size_t i = 0; i < g_shader_presets.size(); ++i)
                s_row.matches[i] = shader_path_matches(g_shader_presets[i].path, stored);
        s_row.matches_valid = true;
    }
    return s_row.matches;
}

}  // namespace

void shader_row_forget() {
    s_row = RowCache{};
}

// The preview shows the label of the first preset that is the stored file, "Custom" for a stored
// file outside the catalogue, or "None".
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme) {
    if (!model || !model->shader_offered) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme.text_muted, "%s", launcher_i18n_text("Shader"));
    ImGui::SameLine(0.0f, theme.space_md);
    const float avail = ImGui::GetContentRegionAvail().x;

    refresh_if_due();
    const char* stored = model->settings.shader_path;
    const bool custom_stored = stored[0] != 0;
    const char* preview = custom_stored ? launcher_i18n_text("Custom") : launcher_i18n_text("None");
    bool preview_is_custom = custom_stored;
    {
        const std::vector<bool>& matches = matches_for(stored);
        for (size_t i = 0; i < g_shader_presets.size(); ++i)
            if (matches[i]) {
                preview = g_shader_presets[i].label.c_str();
                preview_is_custom = false;
                break;
            }
    }

    // Leaves room for the three buttons and their gaps: 500 free with a gap of 8 gives 500 - 214 -
    // 24 = 262. The list keeps at least 120.
    ImGui::SetNextItemWidth(std::max(120.0f, avail - 78.0f - 72.0f - 64.0f - 3.0f * theme.space_sm));
    // The preview may be a file's label: drawn as it stands.
    const std::string preview_text = preview;
    const bool open = ImCompat::BeginComboVerbatim("##shader_preset", preview_text.c_str());
    if (open) {
        // Only in the frame the list opens. This replaces the labels, which is why the preview
        // text was copied beforehand, and the matches are asked for again below.
        if (!s_row.was_open) refresh_now();
        s_row.was_open = true;
        const std::vector<bool>& matches = matches_for(stored);
        if (ImGui::Selectable(launcher_i18n_text("None"), !custom_stored))
            launcher_model_clear_shader_path(model);
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            // Copied: choosing an entry changes the stored path, and a walk may follow.
            const ShaderPresetEntry entry = g_shader_presets[i];
            ImGui::PushID(static_cast<int>(i));
            const bool chosen = ImCompat::SelectableVerbatim("##preset", entry.label.c_str(), matches[i]);
            ImCompat::ItemTooltip(entry.path.c_str());
            ImGui::PopID();
            if (chosen) {
                const std::string form = shader_stored_form(model, entry.path);
                launcher_model_set_shader_path(model, form.c_str());
                break;
            }
        }
        // Reads the path again, since None may just have cleared it. The row is disabled because
        // it only reports the state.
        if (model->settings.shader_path[0] && preview_is_custom) {
            ImGui::BeginDisabled();
            ImGui::Selectable(launcher_i18n_text("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else {
        s_row.was_open = false;
    }
    if (model->settings.shader_path[0]) ImCompat::ItemTooltip(model->settings.shader_path);

    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78, 30)))
        ui_pick_file(model, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [model](const char* path) {
                         if (path) launcher_model_set_shader_path(model, path);
                     });

    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(launcher_i18n_text("Folder"), ImVec2(72, 30))) {
        const std::string folder = shader_catalogue_root();
        std::error_code ec;
        // The folder may not exist before the first press. A failure needs no handling here, as
        // the directory test below decides.
        fs::create_directories(folder, ec);
        // Only a folder goes to the desktop's opener: a file in its place would be opened (or run)
        // by whatever program the desktop has for it.
        if (fs::is_directory(folder, ec)) ImCompat::OpenFolder(folder.c_str());
    }
    ImCompat::ItemTooltip("Open assets/shaders to add presets.");

    ImGui::SameLine(0.0f, theme.space_sm);
    // Taken once before the button: Clear can empty the path in between, and testing it again
    // would call EndDisabled without its BeginDisabled.
    const bool nothing_stored = model->settings.shader_path[0] == 0;
    if (nothing_stored) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(model);
    if (nothing_stored) ImGui::EndDisabled();
}
