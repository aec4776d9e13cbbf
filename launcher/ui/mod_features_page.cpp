/*
 * Draws the features page as one immediate-mode frame: a top row, a grouped list and a detail pane
 * for the selected feature, fed by the mod provider's callbacks. draw_mod_features checks the
 * required callbacks once, and the drawing functions rely on that. The top row comes first so that
 * a typed search or "Disable all" is in force before build_list reads the provider. list_pane may
 * then move the selection or flip a switch, and detail_pane reads the feature again, so it shows
 * the outcome in the same frame. Between frames the model carries the selection (a provider
 * index), the search text and one status text, mod_error.
 */
#include "launcher/ui/mod_features_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_option_editors.h"
#include "launcher/ui/mod_packages_page.h"
#include "launcher/ui/mod_resources.h"
#include "launcher/ui/mod_search.h"
#include "platform/platform_open.h"

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Kept untranslated as the lookup text: badge and detail_pane pass it through tr when they draw,
// so the tooltip and the pane show the same wording.
constexpr char kExperimentalExplained[] =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks "
    "wrong.";
constexpr char kDeveloperExplained[] =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you "
    "are "
    "seeing it because this is a local build.";

// Replaces the page's one status text, cutting it to the field's size. Success messages and
// failures share the field, and top_row draws whatever it holds in the warning colour.
void put_status(LauncherModel* model, const std::string& text) {
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s", text.c_str());
}

// Terminates every text of a record a provider filled, so each can be read as a C string.
void terminate(VantrelLauncherCModFeature& f) {
    // Must run right after feature_get: ids, names and versions later go to PushID and "%s", which
    // read on until a zero byte. A new text field that is used that way needs its line here.
    mod_terminate(f.id);
    mod_terminate(f.package_id);
    mod_terminate(f.package_version);
    mod_terminate(f.package_name);
    mod_terminate(f.name);
    mod_terminate(f.author);
    mod_terminate(f.description);
    mod_terminate(f.source_label);
    mod_terminate(f.source_url);
    mod_terminate(f.group);
    mod_terminate(f.status);
}

// The callbacks the page cannot work without. The resource and diagnostic ones are left out
// because a provider may lack them; detail_pane tests those before it draws their sections.
bool has_feature_slots(const VantrelLauncherCModProvider* p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// The package's name, or its id when it has none.
std::string_view package_label(const VantrelLauncherCModFeature& f) {
    // The result points into `f`, so it must not outlive the record.
    return f.package_name[0] ? mod_text(f.package_name) : mod_text(f.package_id);
}

// Passes the new state to the provider and leaves the record `f` as it was; the list shows the
// change when the next frame reads the provider again. A refused switch therefore falls back by
// itself, with the reason in the status text.
void switch_feature(LauncherModel* model, const VantrelLauncherCModFeature& f, bool on) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) {
        mod_status_failure(model, p);
        return;
    }
    // Only after the provider accepted the switch, and only when turning on: a feature being
    // turned off needs no files.
    if (on) prompt_missing_mod_resources(model, f.package_id, f.id, 0);
}

void top_row(LauncherModel* model, const LauncherTheme& theme) {
    draw_mod_install_button(model);
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) mod_features_disable_all(model);
    ImCompat::ItemTooltip(tr("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    // Edits the model's search text in place, so it survives from frame to frame, and build_list,
    // which runs later in the frame, already filters by what was just typed.
    ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."), model->mod_search,
                             sizeof model->mod_search);
    if (model->mod_error[0]) mod_text_coloured(theme.warn, mod_text(model->mod_error), true);
    ImGui::Spacing();
}

// ---- the list ----

// The rows the search keeps, in the provider's order, and the list order as positions in them.
// Sorting positions moves four bytes per swap instead of a 4.4 KB record. Measured on 300
// features (Release): with a sorted copy of the records, a second 1.3 MB block each frame, a frame
// took about 20 ms, nearly all of it faulting freshly mapped pages in; with one block, 0.7 ms.
struct FeatureList {
    std::vector<ModFeatureListItem> found;
    std::vector<uint32_t> order;
    int listed = 0;  // features listed before the search
    // Rows left after the search, while `listed` counts them before it; list_pane compares the two
    // to choose its empty message.
    size_t size() const { return order.size(); }
    // `i` is a place in the sorted list, not a provider index. With order = {2, 0}, list[0] is
    // found[2]; the number to hand to the provider is that row's `index`.
    const ModFeatureListItem& operator[](size_t i) const { return found[order[i]]; }
};

// Builds the list and keeps the selection on a listed feature.
FeatureList build_list(LauncherModel* model) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    FeatureList list;
    const int count = p->feature_count(p->user_data);
    if (count <= 0) {
        // With no features the selection returns to 0, so an old index is not carried over to
        // packages installed later.
        model->mod_feature_selected = 0;
        return list;
    }
    // Features may have gone since the last frame: with 7 selected and 5 left, the selection
    // becomes 4. Whether that feature is listed is settled after the loop.
    if (model->mod_feature_selected >= count) model->mod_feature_selected = count - 1;
    std::vector<ModFeatureListItem>& found = list.found;
    // Room for every feature at once, so the vector never grows in the loop: no record is copied
    // to a larger block, and the reference `row` stays valid while it is filled.
    found.reserve(static_cast<size_t>(count));
    int first_listed = -1;
    bool selected_listed = false;
    for (int i = 0; i < count; i++) {
        found.emplace_back();
        ModFeatureListItem& row = found.back();
        // A field the provider leaves unset then reads as zero or as an empty text.
        std::memset(&row, 0, sizeof row);
        row.index = i;
        if (!p->feature_get(p->user_data, i, &row.feature)) {
            // The record was read straight into its final place, so dropping it means taking the
            // last element off again. The same holds for unlisted features and for those the
            // search rejects.
            found.pop_back();
            continue;
        }
        terminate(row.feature);
        if (!launcher_mod_feature_listed(p, &row.feature)) {
            found.pop_back();
            continue;
        }
        // Counted before the search is applied, so `listed`, first_listed and selected_listed
        // describe the whole list. A selected feature that the search hides therefore stays
        // selected and keeps its detail pane.
        list.listed++;
        if (first_listed < 0) first_listed = i;
        if (i == model->mod_feature_selected) selected_listed = true;
        if (!mod_feature_text_matches(model->mod_search, row.feature)) found.pop_back();
    }
    std::vector<uint32_t>& order = list.order;
    order.resize(found.size());
    // Starts as 0, 1, 2 and so on; the sort then rearranges these positions while the records stay
    // put. If found holds "Fog" then "Bloom" in one group, order ends as {1, 0}.
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return mod_feature_less(found[a].feature, found[b].feature);
    });
    // Runs after the sort, because list[0] goes through `order`. A selection that is no longer
    // listed moves to the top visible row, or, when the search leaves no rows, to the first listed
    // feature in the provider's order.
    if (list.listed > 0 && !selected_listed)
        model->mod_feature_selected = order.empty() ? first_listed : list[0].index;
    return list;
}

// Callers pass maturity 1 or 2; anything but 2 would be drawn as experimental.
void badge(const LauncherTheme& theme, int maturity) {
    const bool developer = maturity == 2;
    mod_text_coloured(developer ? mod_heading_colour(theme) : theme.warn, developer ? "DEV" : "EXP");
    const std::string tip = std::string(tr(developer ? "DEVELOPER" : "EXPERIMENTAL")) + "\n" +
                            tr(developer ? kDeveloperExplained : kExperimentalExplained);
    // A tooltip belongs to the item drawn just before it, so nothing may be drawn between the mark
    // and this call.
    ImCompat::ItemTooltip(tip.c_str(), false, kModTooltipWrap);
}

void feature_row(LauncherModel* model, const LauncherTheme& theme, const ModFeatureListItem& row) {
    const VantrelLauncherCModFeature& f = row.feature;
    // Both ids are pushed because two packages may use the same feature id, and each row uses the
    // same widget names, "##enabled" and "##row".
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // The checkbox flips this copy. The tooltip below still reads f.enabled, so in the frame of a
    // click it names the action that was just taken.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) switch_feature(model, f, on);
    const std::string tip = std::string(tr(f.enabled ? "Disable" : "Enable")) + " " + f.name;
    ImCompat::ItemTooltip(tip.c_str());
    if (f.needs_attention) {
        ImGui::SameLine();
        mod_text_coloured(theme.warn, "!");
        if (f.status[0]) ImCompat::ItemTooltip(f.status);
    }
    if (f.maturity == 1 || f.maturity == 2) {
        ImGui::SameLine();
        badge(theme, f.maturity);
    }
    char label[320];
    // package_label returns a view, which "%s" cannot take, so it is copied into a terminated
    // string that lives until the call ends. The label has two lines, such as "Fog" above "Weather
    // Pack  1.2"; an overlong one is cut.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, std::string(package_label(f)).c_str(),
                  f.package_version[0] ? "  " : "", f.package_version);
    // The row's text stands beside its switch and marks, reaching to the pane's right edge.
    ImGui::SameLine();
    if (ImCompat::SelectableVerbatim("##row", label, row.index == model->mod_feature_selected, 44.0f))
        model->mod_feature_selected = row.index;
    ImGui::PopID();
    ImGui::PopID();
}

void list_pane(LauncherModel* model, const LauncherTheme& theme, const FeatureList& list) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), true);
    const FeatureList& rows = list;
    // Each pass takes one run of rows with an equal group. This relies on mod_feature_less
    // comparing the group first: groups "", "A", "A", "B" give the runs 0..0, 1..2 and 3..3.
    // Unsorted rows would yield several headers with the same identity.
    for (size_t start = 0; start < rows.size();) {
        const std::string_view group = mod_text(rows[start].feature.group);
        size_t end = start + 1;
        while (end < rows.size() && mod_text(rows[end].feature.group) == group) end++;
        // The unnamed group gets an identity of its own, so it and a package's group called
        // "General" open and close separately.
        if (group.empty())
            ImGui::PushID("##general");
        else
            ImGui::PushID(group.data(), group.data() + group.size());
        // Set on each frame while a search is active, so a match cannot stay hidden inside a
        // collapsed group.
        if (model->mod_search[0]) ImGui::SetNextItemOpen(true);
        const std::string title(group.empty() ? std::string_view(tr("General")) : group);
        // The collapsing-header flag includes the one that pushes nothing when open, so no TreePop
        // follows. The title goes through "%s" because a package's text may contain percent signs.
        const bool open =
            ImGui::TreeNodeEx("##group", ImGuiTreeNodeFlags_CollapsingHeader | ImGuiTreeNodeFlags_DefaultOpen,
                              "%s", title.c_str());
        if (open)
            for (size_t i = start; i < end; i++) feature_row(model, theme, rows[i]);
        ImGui::PopID();
        start = end;
    }
    if (rows.size() == 0)
        mod_text_coloured(theme.text_muted,
                          tr(list.listed > 0 ? "No matching features." : "No mod features installed."));
    ImGui::EndChild();
}

// ---- the detail pane ----

void open_folder(LauncherModel* model, const VantrelLauncherCModResource& r) {
    // Either the address is produced or `error` says why not; a failed opener puts its own message
    // there too, so both failures are reported by the one block at the end.
    std::string url, error;
    if (launcher_directory_url(r.path, url, error)) {
        if (ImCompat::OpenFolder(url.c_str()) == PLATFORM_OPEN_STARTED) {
            char text[256];
            // The translated text serves as the format, so each translation has to keep exactly
            // one "%s".
            std::snprintf(text, sizeof text, tr("%s opened."), r.label);
            put_status(model, text);
        } else {
            error = tr("The system folder opener failed.");
        }
    }
    if (!error.empty()) {
        char text[256];
        std::snprintf(text, sizeof text, tr("Could not open folder: %s"), error.c_str());
        put_status(model, text);
    }
}

// Called only when all three resource callbacks exist and `count` is above zero. A resource that
// cannot be read is skipped and the others are still drawn.
void files_section(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCModFeature& f,
                   int count) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mod_text_coloured(mod_section_colour(theme), tr("Files"));
    for (int i = 0; i < count; i++) {
        VantrelLauncherCModResource r{};
        if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, &r)) continue;
        mod_terminate(r.id);
        mod_terminate(r.label);
        mod_terminate(r.description);
        mod_terminate(r.path);
        mod_terminate(r.status);
        mod_terminate(r.format);
        ImGui::PushID(r.id);
        if (r.required) {
            mod_text_coloured(theme.text, mod_text(r.label));
        } else {
            const std::string line = std::string(r.label) + " " + tr("(optional)");
            mod_text_coloured(theme.text, line);
        }
        if (r.description[0]) mod_text_coloured(theme.text, mod_text(r.description), true);
        const bool has_path = r.path[0] != '\0';
        // The marker colour when the file is valid. Otherwise a warning if it is required or
        // something was chosen, since a chosen path that is not valid needs attention; an optional
        // resource left empty is merely muted.
        const ImVec4 colour = r.valid                    ? mod_heading_colour(theme)
                              : (r.required || has_path) ? theme.warn
                                                         : theme.text_muted;
        mod_text_coloured(colour, r.status[0] ? mod_text(r.status) : std::string_view(tr("Not selected")));
        if (has_path) {
            const std::string_view path = mod_text(r.path);
            // Accepts both kinds of separator. For "C:\roms\game.bin" the last one is at 7, so
            // "game.bin" is shown, and the tooltip carries the full path.
            const size_t cut = path.find_last_of("/\\");
            mod_text_coloured(theme.text_muted, cut == std::string_view::npos ? path : path.substr(cut + 1));
            ImCompat::ItemTooltip(r.path);
        }
        const bool folder = mod_resource_is_folder(r);
        const char* pick = folder ? (has_path ? "Change folder" : "Select folder")
                                  : (has_path ? "Change file" : "Select file");
        if (ImGui::Button(tr(pick))) pick_mod_feature_resource(model, f.package_id, f.id, r, nullptr);
        // Only an optional resource can be cleared; a required one can only be exchanged for
        // another. `r` keeps its old path until the next frame reads the resource again.
        if (!r.required && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(tr("Clear selection"))) {
                if (p->feature_resource_set_path(p->user_data, f.package_id, f.id, r.id, "")) {
                    char text[256];
                    std::snprintf(text, sizeof text, tr("%s selection cleared. Changes apply on PLAY."),
                                  r.label);
                    put_status(model, text);
                } else {
                    mod_status_failure(model, p);
                }
            }
        }
        if (folder && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(tr("Open folder"))) open_folder(model, r);
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

void validation_section(const LauncherModel* model, const LauncherTheme& theme,
                        const VantrelLauncherCModFeature& f, int count) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::Spacing();
    mod_text_coloured(mod_section_colour(theme), tr("Validation"));
    ImGui::Separator();
    for (int i = 0; i < count; i++) {
        VantrelLauncherCModDiagnostic d{};
        if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
        mod_terminate(d.key);
        mod_terminate(d.other_package_id);
        mod_terminate(d.other_feature_id);
        // Findings are told apart by position, since several may carry the same key.
        ImGui::PushID(i);
        mod_text_coloured(d.severity == 2 ? theme.warn : theme.text_muted, mod_text(d.message), true);
        if (d.key[0]) {
            char line[256];
            std::snprintf(line, sizeof line, tr("Resource: %s"), d.key);
            mod_text_coloured(theme.text_muted, line, true);
        }
        if (d.other_feature_id[0]) {
            char line[256];
            // The separator appears only with a package id: "pack / fog" when both are given,
            // "fog" alone otherwise.
            std::snprintf(line, sizeof line, tr("Also involved: %s%s%s"), d.other_package_id,
                          d.other_package_id[0] ? " / " : "", d.other_feature_id);
            mod_text_coloured(theme.text_muted, line, true);
        }
        ImGui::PopID();
    }
}

void options_section(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCModFeature& f) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::Spacing();
    ImGui::Separator();
    // A copy, not a view: the group text lies in `option`, which is gone when the next pass
    // begins. Options keep the provider's order, so groups A, A, B give two headings, but A, B, A
    // gives three.
    std::string previous_group;
    for (int i = 0; i < f.option_count; i++) {
        VantrelLauncherCModOption option{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &option)) continue;
        const std::string_view group = mod_text(option.group);
        if (group != previous_group) {
            ImGui::Spacing();
            mod_text_coloured(mod_section_colour(theme),
                              group.empty() ? std::string_view(tr("Configuration")) : group);
            ImGui::Separator();
            previous_group = std::string(group);
        }
        draw_mod_feature_option(model, f, option);
    }
}

void detail_pane(LauncherModel* model, const LauncherTheme& theme, const FeatureList& list) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true);
    VantrelLauncherCModFeature f{};
    // Read again instead of taken from the list, because the search may have removed the row and a
    // click in list_pane may have changed the selection or the switch. The order matters: texts
    // are terminated only after a successful read and before the listed test looks at them.
    const bool shown = list.listed > 0 && p->feature_get(p->user_data, model->mod_feature_selected, &f) &&
                       (terminate(f), launcher_mod_feature_listed(p, &f));
    if (!shown) {
        mod_text_coloured(theme.text_muted, tr("Install or select a feature to configure it."));
        // EndChild must match BeginChild on this early way out as well.
        ImGui::EndChild();
        return;
    }
    // These ids enter the identity of every widget below, including the option editors, which keep
    // their edit state by widget id. Without them, equally named options of two features would
    // share one edit.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    mod_text_coloured(mod_heading_colour(theme), mod_text(f.name));
    const bool mature = f.maturity == 1 || f.maturity == 2;
    if (mature) {
        ImGui::SameLine();
        mod_text_coloured(f.maturity == 2 ? mod_heading_colour(theme) : theme.warn,
                          tr(f.maturity == 2 ? "DEVELOPER" : "EXPERIMENTAL"));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        mod_text_coloured(theme.text_muted, mod_text(f.group));
    }
    char from[320];
    std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"), std::string(package_label(f)).c_str(),
                  f.package_version[0] ? " " : "", f.package_version);
    mod_text_coloured(theme.text_muted, from);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, theme);
    draw_mod_source_line(mod_text(f.source_label), mod_text(f.source_url), theme);
    if (mature) {
        mod_text_coloured(f.maturity == 2 ? mod_heading_colour(theme) : theme.warn,
                          tr(f.maturity == 2 ? kDeveloperExplained : kExperimentalExplained), true);
        ImGui::Spacing();
    }
    if (f.description[0]) {
        mod_text_coloured(theme.text, mod_text(f.description), true);
        ImGui::Spacing();
    }
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        mod_text_coloured(mod_section_colour(theme), tr("3D camera controls"));
        if (f.enabled) {
            mod_text_coloured(
                theme.text,
                tr("This mod adds live camera input. Review the current right-stick and keyboard "
                   "bindings before playing."),
                true);
            if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(model, 0);
        } else {
            mod_text_coloured(theme.text,
                              tr("Enable this feature to expose its camera bindings on the Controller page."),
                              true);
        }
        ImGui::Spacing();
    }
    // All three are tested because files_section calls the last two without testing them. A count
    // of zero or less draws no section at all.
    if (p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path) {
        const int resources = p->feature_resource_count(p->user_data, f.package_id, f.id);
        if (resources > 0) files_section(model, theme, f, resources);
    }
    if (f.status[0]) {
        ImGui::Spacing();
        mod_text_coloured(f.needs_attention ? theme.warn : theme.text_muted, mod_text(f.status), true);
    }
    if (p->diagnostic_count && p->diagnostic_get) {
        const int findings = p->diagnostic_count(p->user_data, f.package_id, f.id);
        if (findings > 0) validation_section(model, theme, f, findings);
    }
    if (f.option_count > 0) options_section(model, theme, f);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::EndChild();
}

// Compares bytes as unsigned values, and a text that is a prefix of the other comes first.
// Capitals precede small letters, so "Zoo" sorts before "apple".
int compare_text(std::string_view a, std::string_view b) {
    return a.compare(b);
}

}  // namespace

bool mod_feature_less(const VantrelLauncherCModFeature& a, const VantrelLauncherCModFeature& b) {
    int c = compare_text(mod_text(a.group), mod_text(b.group));
    if (c == 0) c = compare_text(mod_text(a.name), mod_text(b.name));
    if (c == 0) c = compare_text(mod_text(a.package_id), mod_text(b.package_id));
    if (c == 0) c = compare_text(mod_text(a.id), mod_text(b.id));
    // False for two equal records, as the sort requires; stable_sort then leaves them in the
    // provider's order.
    return c < 0;
}

void mod_features_disable_all(LauncherModel* model) {
    const VantrelLauncherCModProvider* p = model ? model->mod_provider : nullptr;
    // Makes its own tests, as it can be called from outside the page, and asks only for the three
    // callbacks it uses.
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const std::string done = tr("All mod features disabled. Changes apply on PLAY.");
    const int count = p->feature_count(p->user_data);
    if (count <= 0) {
        put_status(model, done);
        return;
    }
    // All records are read before the first switch, so a failed read returns with nothing changed.
    // They are kept because undoing needs the ids and the earlier state.
    std::vector<VantrelLauncherCModFeature> features(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        std::memset(&features[i], 0, sizeof features[i]);
        if (!p->feature_get(p->user_data, i, &features[i])) {
            mod_status_failure(model, p);
            return;
        }
        terminate(features[i]);
    }
    // Positions of the features switched off so far, in order. If 0, 1 and 2 are enabled and 2
    // fails, this holds {0, 1}, and 1 then 0 are switched back on.
    std::vector<size_t> changed;
    for (size_t i = 0; i < features.size(); i++) {
        const VantrelLauncherCModFeature& f = features[i];
        // Skipped features never enter `changed`, so the undo touches only what this call switched
        // off.
        if (launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->user_data, f.package_id, f.id, 0)) {
            changed.push_back(i);
            continue;
        }
        // The failing call's reason, taken before the calls that undo the earlier ones.
        char reason[256] = {};
        const char* error = p->error ? p->error(p->user_data) : nullptr;
        if (error) std::snprintf(reason, sizeof reason, "%s", error);
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            const VantrelLauncherCModFeature& back = features[*it];
            p->feature_enable(p->user_data, back.package_id, back.id, back.enabled != 0);
        }
        // Without a reason from the provider, mod_status_failure supplies the general failure
        // text, so the status is not left blank.
        if (reason[0])
            put_status(model, reason);
        else
            mod_status_failure(model, p);
        return;
    }
    put_status(model, done);
}

void draw_mod_features(LauncherModel* model, const LauncherTheme& theme) {
    // Nothing is drawn when a required callback is absent; the functions called below use model
    // and provider without testing them again.
    if (!model || !model->mod_provider || !has_feature_slots(model->mod_provider)) return;
    top_row(model, theme);
    const FeatureList list = build_list(model);
    list_pane(model, theme, list);
    ImGui::SameLine();
    detail_pane(model, theme, list);
}
