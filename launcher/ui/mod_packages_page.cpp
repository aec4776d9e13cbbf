/*
 * Draws the installed packages page from the provider's slots, read anew on each frame.
 * draw_mod_packages draws the install button, the search box and the status text, then the list,
 * then the detail pane; the list comes first because it repairs a selection that is no longer
 * listed before the detail pane reads it. Both panes share the selected provider index and the
 * search text, kept in the model. Edits go straight to the provider, and a refusal becomes text in
 * the model's mod status. A provider with the full set of feature slots gets no package switch and
 * no options here.
 */
#include "launcher/ui/mod_packages_page.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_option_editors.h"
#include "launcher/ui/mod_search.h"

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// This system's package archives, when the provider names none.
constexpr char kDefaultExtension[] = ".snesmod";
constexpr char kDefaultFilterLabel[] = "Mod package (.snesmod)";

// Cut to the size of the model's buffer. The text goes through "%s" so that percent signs in it
// are not read as formats.
void put_status(LauncherModel* model, const char* text) {
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s", text);
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view.
std::string_view view(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// The remove popup's title, which is also its identity.
constexpr char kRemoveTitle[] = "Remove mod package?";

// All five slots must be set. A provider that lacks one, say feature_set_option, counts as having
// no features, so its packages keep the Enabled box and their options on this page.
bool feature_mode(const VantrelLauncherCModProvider* p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// Rows go by provider index, not by position among the drawn rows: unlisted and filtered packages
// leave gaps, and the selection in the model is such an index. The package_count and package_get
// slots are called untested, as draw_mod_packages has checked them.
void list_pane(LauncherModel* model, const LauncherTheme& theme, bool features) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), true);
    const int count = p->package_count(p->user_data);
    if (count <= 0) {
        mod_text_coloured(theme.text_muted, tr("No matching packages."));
        // ImGui wants an EndChild for each BeginChild, so the early way out needs its own.
        ImGui::EndChild();
        return;
    }
    int first_listed = -1;
    bool selected_listed = false;
    int drawn = 0;
    for (int i = 0; i < count; i++) {
        VantrelLauncherCModPackage package{};
        if (!p->package_get(p->user_data, i, &package)) continue;
        mod_terminate(package.id);
        if (!launcher_mod_package_listed(p, package.id)) continue;
        // Both marks are taken before the search filter, so a search that hides the selected row
        // does not move the selection, and the detail pane goes on showing that package.
        if (first_listed < 0) first_listed = i;
        if (i == model->mod_package_selected) selected_listed = true;
        if (!mod_text_matches(model->mod_search, package)) continue;
        drawn++;
        // The index scopes the fixed "##package" identity, so two packages with the same name and
        // version remain separate rows.
        ImGui::PushID(i);
        const std::string name(mod_text(package.name));
        const std::string version(mod_text(package.version));
        char label[196];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", name.c_str(), version.c_str());
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", name.c_str(), version.c_str(),
                          tr(package.enabled ? "[enabled]" : "[disabled]"));
        if (ImCompat::SelectableVerbatim("##package", label, i == model->mod_package_selected, 52.0f))
            model->mod_package_selected = i;
        if (package.needs_attention) mod_text_coloured(theme.warn, mod_text(package.status));
        ImGui::PopID();
    }
    if (drawn == 0) mod_text_coloured(theme.text_muted, tr("No matching packages."));
    // Repairs a selection that points at nothing listed. With package 0 unlisted, 1 and 2 listed
    // and 0 selected, the selection becomes 1, and the detail pane drawn later in the same frame
    // already uses it. When nothing is listed the index stays as it is.
    if (first_listed >= 0 && !selected_listed) model->mod_package_selected = first_listed;
    ImGui::EndChild();
}

// The caller has checked the version slots. The preview comes from the package record, while the
// mark in the open list comes from the selected flag of the version records.
void version_box(LauncherModel* model, const VantrelLauncherCModPackage& package) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    const int count = p->version_count(p->user_data, package.id);
    ImGui::SetNextItemWidth(170.0f);
    const std::string current(mod_text(package.version));
    if (ImCompat::BeginComboVerbatim("##mod_version", current.c_str())) {
        for (int i = 0; i < count; i++) {
            VantrelLauncherCModVersion version{};
            if (!p->version_get(p->user_data, package.id, i, &version)) continue;
            const std::string text(mod_text(version.version));
            ImGui::PushID(i);
            if (ImCompat::SelectableVerbatim("##version", text.c_str(), version.selected != 0)) {
                if (!p->select || !p->select(p->user_data, package.id, text.c_str()))
                    mod_status_failure(model, p);
            }
            // Lets the list open with the selected version focused instead of the first one.
            if (version.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImCompat::ItemTooltip(tr("Select an installed version (rollback)"));
}

// Called on each frame on which the detail pane shows a removable package; BeginPopupModal returns
// false while the popup is closed, and nothing is drawn then. OpenPopup has to be called under the
// same id scope, since ImGui derives the popup's identity from the title and that scope.
void remove_popup(LauncherModel* model, const VantrelLauncherCModPackage& package) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!ImGui::BeginPopupModal(kRemoveTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const std::string name(mod_text(package.name));
    const std::string version(mod_text(package.version));
    char question[512];
    // The translated text serves as the format, so a translation must keep two %s, the name first
    // and the version second.
    std::snprintf(question, sizeof question, tr("Remove %s %s from this installation?"), name.c_str(),
                  version.c_str());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
    ImGui::TextUnformatted(question);
    ImGui::PopTextWrapPos();
    if (ImGui::Button(tr("Cancel"), ImVec2(110.0f, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(tr("Remove"), ImVec2(110.0f, 0.0f))) {
        if (p->remove && p->remove(p->user_data, package.id, version.c_str())) {
            // Steps back by one so that the index stays in range when the last package goes: after
            // removing index 2 of three packages, 1 is selected. An index of 0 stays, and
            // list_pane moves it on the next frame if nothing listed is there.
            if (model->mod_package_selected > 0) model->mod_package_selected--;
        } else {
            mod_status_failure(model, p);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void package_options(LauncherModel* model, const LauncherTheme& theme,
                     const VantrelLauncherCModPackage& package) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!p->option_get) return;
    const int count = package.option_count;
    std::string previous_group;
    for (int i = 0; i < count; i++) {
        VantrelLauncherCModOption option{};
        if (!p->option_get(p->user_data, package.id, i, &option)) continue;
        mod_terminate(option.id);
        mod_terminate(option.label);
        mod_terminate(option.description);
        mod_terminate(option.group);
        mod_terminate(option.value);
        if (model->mod_search[0]) {
            // An option is found by its label, description or group, and by the package's id
            // and author.
            VantrelLauncherCModPackage dressed = package;
            // The package matcher is reused by putting the option's words into a copy of the
            // package. The package's own name and description are overwritten in that copy, so
            // they do not make its options match.
            std::snprintf(dressed.name, sizeof dressed.name, "%s", option.label);
            const std::string found_by = std::string(option.description) + " " + option.group;
            std::snprintf(dressed.description, sizeof dressed.description, "%s", found_by.c_str());
            if (!mod_text_matches(model->mod_search, dressed)) continue;
        }
        const std::string_view group = mod_text(option.group);
        // A heading is drawn when the group differs from that of the option drawn before, so the
        // provider's order matters: groups A, A, B, A give three headings, A, B and A again.
        // Options dropped by the search do not take part.
        if (group != previous_group) {
            ImGui::Spacing();
            mod_text_coloured(mod_section_colour(theme), group.empty() ? tr("General") : group);
            ImGui::Separator();
            // A copy is needed because the view points into option, which ends with this turn of
            // the loop.
            previous_group = std::string(group);
        }
        // The editors use fixed identities such as "##text", so the option's id is what keeps
        // their fields apart.
        ImGui::PushID(option.id);
        // Package options are always editable, whatever the package says of locking.
        option.locked = 0;
        const std::string package_id(mod_text(package.id));
        const std::string option_id(mod_text(option.id));
        // Refers to strings of this turn of the loop, so it may be called while the editor draws
        // but must not be kept for later. Without a choice_get slot it reports no choices.
        const ModChoiceSource choices = [p, &package_id, &option_id](int index,
                                                                     VantrelLauncherCModChoice* out) {
            return p->choice_get &&
                   p->choice_get(p->user_data, package_id.c_str(), option_id.c_str(), index, out);
        };
        char value[128];
        std::snprintf(value, sizeof value, "%s", option.value);
        // True just on the frame an edit is finished, so the provider is not called for each
        // character typed.
        if (draw_mod_option_editor(option, choices, value, sizeof value)) {
            if (!p->set_option || !p->set_option(p->user_data, package_id.c_str(), option_id.c_str(), value))
                mod_status_failure(model, p);
        }
        ImGui::PopID();
    }
}

void detail_pane(LauncherModel* model, const LauncherTheme& theme, bool features) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true);
    VantrelLauncherCModPackage package{};
    // The record starts zeroed, so the id is still a valid empty text when the provider refuses
    // the index. A refused index and a package that is not listed both end in the hint below.
    const bool got = p->package_get(p->user_data, model->mod_package_selected, &package) != 0;
    mod_terminate(package.id);
    if (!got || !launcher_mod_package_listed(p, package.id)) {
        mod_text_coloured(theme.text_muted, tr("Install or select a package to configure it."));
        ImGui::EndChild();
        return;
    }
    mod_terminate(package.author);
    mod_text_coloured(mod_heading_colour(theme), mod_text(package.name));
    ImGui::SameLine();
    mod_text_coloured(theme.text_muted, mod_text(package.version));
    if (package.author[0])
        draw_linkified_mod_author(package.author, package.author_links, package.author_link_count, theme);
    if (package.description[0]) mod_text_coloured(theme.text, mod_text(package.description), true);
    draw_mod_source_line(mod_text(package.source_label), mod_text(package.source_url), theme);
    if (package.license[0]) {
        const std::string license(mod_text(package.license));
        char line[128];
        std::snprintf(line, sizeof line, tr("License: %s"), license.c_str());
        mod_text_coloured(theme.text_muted, line);
    }
    ImGui::Spacing();
    // Whether something stands on the current line that the next controls follow.
    bool on_line = false;
    if (!features) {
        // A copy for ImGui to flip. The record is read again on the next frame, so after a refused
        // change the box shows whatever the provider then reports.
        bool on = package.enabled != 0;
        if (ImGui::Checkbox(tr("Enabled"), &on)) {
            if (!p->enable || !p->enable(p->user_data, package.id, on ? 1 : 0)) mod_status_failure(model, p);
        }
        on_line = true;
    }
    // With one version there is nothing to choose, so the box appears from two versions up.
    if (p->version_count && p->version_get && p->select && p->version_count(p->user_data, package.id) > 1) {
        if (on_line) ImGui::SameLine();
        version_box(model, package);
        on_line = true;
    }
    if (package.removable) {
        if (on_line) ImGui::SameLine();
        if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup(kRemoveTitle);
        // Stands outside the button's condition because the popup must also be drawn on the frames
        // after the click.
        remove_popup(model, package);
    }
    ImGui::Separator();
    if (!features && package.option_count > 0) package_options(model, theme, package);
    ImGui::EndChild();
}

}  // namespace

ImVec4 mod_heading_colour(const LauncherTheme& theme) {
    return theme.text;
}

ImVec4 mod_section_colour(const LauncherTheme& theme) {
    return theme.accent_text;
}

void mod_text_coloured(const ImVec4& colour, std::string_view text, bool wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    // Passing the end of the text means the view needs no terminator, and TextUnformatted leaves
    // percent signs alone.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A null provider, a null text and an empty text all lead to the default.
std::string mod_package_extension(const VantrelLauncherCModProvider* provider) {
    return provider && provider->extension && provider->extension[0] ? provider->extension
                                                                     : kDefaultExtension;
}

std::string mod_package_filter_label(const VantrelLauncherCModProvider* provider) {
    return provider && provider->filter_label && provider->filter_label[0] ? provider->filter_label
                                                                           : kDefaultFilterLabel;
}

// The caller makes sure that the model and its provider are set; the answer to the picker uses
// both without a test.
void draw_mod_install_button(LauncherModel* model) {
    const VantrelLauncherCModProvider* provider = model->mod_provider;
    const std::string extension = mod_package_extension(provider);
    // ImGui takes the identity from "###" on, so the button remains the same one when the language
    // or the extension changes. In English the default reads "Install .snesmod".
    const std::string label = std::string(tr("Install")) + " " + extension + "###mod_install";
    if (!ImGui::Button(label.c_str())) return;
    const std::string filter = mod_package_filter_label(provider);
    // The default extension becomes the pattern "*.snesmod". The model and provider are captured
    // as plain pointers, so both must outlive an open picker.
    ui_pick_file(model, tr("Install Mod Package"), {"*" + extension}, filter.c_str(),
                 [model, provider](const char* path) {
                     // A null path means nothing was picked, and the earlier status text stays.
                     if (!path) return;
                     if (provider->install && provider->install(provider->user_data, path))
                         put_status(model, tr("Package installed. Changes apply when you press PLAY."));
                     else
                         mod_status_failure(model, provider);
                 });
}

void draw_mod_source_line(std::string_view label, std::string_view url, const LauncherTheme& theme) {
    if (url.empty()) return;
    mod_text_coloured(theme.text_muted, tr("Source: "));
    ImGui::SameLine(0.0f, 0.0f);
    // The views need not be terminated while the link calls take C strings, hence the two copies.
    const std::string text(label.empty() ? view(tr("Project page")) : label);
    const std::string address(url);
    if (ImCompat::IsOpenableUrl(address.c_str()))
        ImCompat::TextLinkVerbatim("##source", text.c_str(), address.c_str());
    else
        mod_text_coloured(theme.text_muted, text);
}

// Scans from left to right, taking the nearest name each time. For "Red, Blue" with links named
// Blue and Red, Red is found at 0 and Blue at 5, so Red comes first; from position 3 Blue is next,
// which gives the link Red, the plain run ", " and the link Blue.
std::vector<ModAuthorSegment> mod_author_segments(std::string_view author,
                                                  const VantrelLauncherCModAuthorLink* links,
                                                  int link_count) {
    std::vector<ModAuthorSegment> out;
    if (author.empty()) return out;
    if (!links || link_count < 0) link_count = 0;
    // The table has room for this many entries, so a larger count from the provider must not be
    // followed.
    if (link_count > VANTREL_MOD_AUTHOR_LINKS) link_count = VANTREL_MOD_AUTHOR_LINKS;
    struct Usable {
        std::string_view name;
        std::string url;
    };
    std::vector<Usable> usable;
    for (int i = 0; i < link_count; i++) {
        const std::string_view name = mod_text(links[i].name);
        std::string url(mod_text(links[i].url));
        // Dropping empty names also keeps the scan moving: an empty name is found at every
        // position and would never advance pos.
        if (name.empty() || !ImCompat::IsOpenableUrl(url.c_str())) continue;
        usable.push_back({name, std::move(url)});
    }
    size_t pos = 0;
    while (pos < author.size()) {
        size_t best_at = std::string_view::npos;
        const Usable* best = nullptr;
        for (const Usable& link : usable) {
            const size_t at = author.find(link.name, pos);
            // npos is the largest size_t, so a name that is not found never passes this test. The
            // strict comparison keeps the earlier link in the table when two names start at one
            // place.
            if (at < best_at) {
                best_at = at;
                best = &link;
            }
        }
        if (!best) {
            out.push_back({std::string(author.substr(pos)), ""});
            break;
        }
        // Skipped when the link starts right at pos, so no empty plain run is made.
        if (best_at > pos) out.push_back({std::string(author.substr(pos, best_at - pos)), ""});
        out.push_back({std::string(best->name), best->url});
        pos = best_at + best->name.size();
    }
    return out;
}

void draw_linkified_mod_author(const char* author, const VantrelLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme) {
    if (!author || !author[0]) return;
    mod_text_coloured(theme.text_muted, tr("by: "));
    const std::vector<ModAuthorSegment> segments = mod_author_segments(author, links, link_count);
    ImGui::PushID("##author");
    for (size_t i = 0; i < segments.size(); i++) {
        // No spacing is added, since the spaces around names are already part of the plain runs.
        ImGui::SameLine(0.0f, 0.0f);
        // The position in the line is the identity, so a name that occurs twice makes two separate
        // links.
        ImGui::PushID(static_cast<int>(i));
        if (segments[i].url.empty())
            mod_text_coloured(theme.text_muted, segments[i].text);
        else
            ImCompat::TextLinkVerbatim("##link", segments[i].text.c_str(), segments[i].url.c_str());
        ImGui::PopID();
    }
    ImGui::PopID();
}

void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme) {
    if (!model || !model->mod_provider) return;
    const VantrelLauncherCModProvider* p = model->mod_provider;
    // The panes call these two slots without a test, so nothing is drawn when either is absent.
    if (!p->package_count || !p->package_get) return;
    const bool features = feature_mode(p);
    draw_mod_install_button(model);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), model->mod_search,
                             sizeof model->mod_search);
    if (model->mod_error[0]) {
        ImGui::SameLine();
        mod_text_coloured(theme.warn, mod_text(model->mod_error));
    }
    ImGui::Spacing();
    list_pane(model, theme, features);
    ImGui::SameLine();
    detail_pane(model, theme, features);
}
