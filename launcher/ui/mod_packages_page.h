// The Installed packages page of the launcher's Mods view (list, detail, version choice, removal
// and, for a provider without feature operations, the package switch and options), and the
// pieces both mod pages share: the install button, the source link and the author line whose
// names of people become links. Every text from a package is drawn exactly as written, under
// identities of the page's own; only http and https addresses are ever opened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "mods/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

// One piece of an author line: plain text (`url` empty) or a link to `url`.
struct ModAuthorSegment {
    std::string text;
    std::string url;
    bool operator==(const ModAuthorSegment& other) const { return text == other.text && url == other.url; }
};

// ---- mod_packages_page.cpp -------------------------------------------------------------------
// The author text cut into plain runs and links: from the start, the link (of the first
// `link_count`, at most eight) whose name occurs earliest becomes a link, the earlier one in the
// table when two start at one place; the text between stays plain. Links without a name, or
// whose address is not an http or https one, are never used. Empty for an empty author.
std::vector<ModAuthorSegment> mod_author_segments(std::string_view author,
                                                  const VantrelLauncherCModAuthorLink* links, int link_count);
// "by: " and the segments on one line, plain ones in the muted colour. Nothing for an empty text.
void draw_linkified_mod_author(const char* author, const VantrelLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);

// The colours the mod pages draw with, by role.
ImVec4 mod_heading_colour(const LauncherTheme& theme);  // titles, badges, a verified file
ImVec4 mod_section_colour(const LauncherTheme& theme);  // section and group headings
// Outside text drawn as written in `colour`; wrapped at the content region's edge with `wrap`.
void mod_text_coloured(const ImVec4& colour, std::string_view text, bool wrap = false);
// "Install <extension>": a click asks for a package archive and hands it to the provider's
// install slot; the mod status tells the outcome.
void draw_mod_install_button(LauncherModel* model);
// The package archive extension and its filter label, the provider's or this system's defaults.
std::string mod_package_extension(const VantrelLauncherCModProvider* provider);
std::string mod_package_filter_label(const VantrelLauncherCModProvider* provider);
// "Source: " and a link labelled with `label` ("Project page" when empty); an address that is
// not http or https leaves the label as plain text. Nothing for an empty address.
void draw_mod_source_line(std::string_view label, std::string_view url, const LauncherTheme& theme);
