// The first-run setup wizard: the toolchain page and the media page (BIOS, disc set or single
// media, generation), every action a model operation; while a model job runs, the progress
// dialog takes its place.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/codegen_host.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Draws the setup popup anew each frame from the model, which holds all lasting state; Page is a
// per-frame bundle of borrowed pointers. draw_setup_wizard_modal polls the running job first, then
// shows progress, the embedded file picker or one of the two pages. A page that starts a job or
// finishes setup sets closed, and the popup is closed at the end of that frame. Picks finish
// through callbacks that write to the model or start a job, and both pages show the shared
// job_status and job_error texts. This string is both the popup's title and its ImGui ID.
constexpr const char* kPopup = "First-run setup";
// The toolchain page spells the same name out in its text, its zip hint and its picker title, so a
// change here has to be repeated there.
constexpr const char* kPack = "cmake-clang-v1";
constexpr const char* kToolchainRepository = "tavrik-toolchains";
constexpr const char* kDumpToolUrl = "https://github.com/superg/redumper";
// disc_set_section passes the number of these patterns as a literal 6, and kDiscFilter lists the
// same extensions for the user; all three have to change together.
constexpr const char* kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
constexpr const char* kDiscFilter = "Disc image (.cue .bin .img .iso .car .chd)";

bool given(const char* s) {
    return s && *s;
}

void gap(float h) {
    ImGui::Dummy(ImVec2(0.0f, h));
}

// A wrap position of 0 wraps at the right edge of the window. The text is not used as a format, so
// a percent sign in a job message is printed as it is.
void wrapped(const char* text, const ImVec4& color) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A button that can be disabled; its hover text shows also while it is.
bool button(const char* label, ImVec2 size, bool enabled, const char* hover = nullptr) {
    // Called with a flag instead of under a condition, so the EndDisabled below has its partner in
    // both cases.
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    // The tooltip belongs to the last submitted item; EndDisabled adds none, so that is still the
    // button.
    if (given(hover)) ImCompat::ItemTooltip(hover, true);
    return pressed && enabled;
}

// `text` shortened from the left to `width` pixels, in `color`.
void elided(const char* text, float width, const ImVec4& color) {
    char out[1100];
    elide_left(text, width, out, sizeof out);
    ImGui::TextColored(color, "%s", out);
}

// A link to `url` labelled `label`; the address shows on hover.
void link(const char* label, const char* url) {
    ImCompat::TextLink(label, url);
    ImCompat::ItemTooltip(url, true);
}

// An empty result means that no download location is configured; toolchain_page then shows a note
// in place of the links.
std::string toolchain_repository_url() {
    const codegen_host::ReleaseService& s = codegen_host::release_service();
    if (s.web_base.empty() || s.owner.empty()) return "";
    return s.web_base + "/" + s.owner + "/" + kToolchainRepository;
}

// Tries each start position and compares until the needle ends or a character differs. In "My GBA
// game" the needle "gba" matches from position 3. A null or empty text contains nothing, and the
// casts keep bytes above 127 valid for tolower.
bool contains_nocase(const char* hay, const char* needle) {
    if (!hay) return false;
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            i++;
        if (i == n) return true;
    }
    return false;
}

// Built by position in draw_setup_wizard_modal, so the field order must match the initializer
// there. Title and noun have defaults and are not null; they are borrowed and valid for the
// current frame, which is why pick callbacks capture the model and not the page.
struct Page {
    LauncherModel* m;
    const LauncherTheme& th;
    SetupConsole console;
    const char* title;    // the game's name
    const char* noun;     // the media noun
    bool bios;            // the console needs a BIOS
    bool closed = false;  // the popup was closed for a job or a finished setup
};

// An update is offered only on top of a working toolchain. Skipping hides it until the flag is
// cleared, which the Back button of the media page does.
bool update_mode(const LauncherModel* m) {
    return m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
}

// ---- the toolchain page ---------------------------------------------------------------------------
void toolchain_page(Page& p) {
    LauncherModel* m = p.m;
    // Read once, so the wording and buttons of this frame stay consistent even if Skip changes the
    // flag further down.
    const bool update = update_mode(m);
    char text[512];
    ImGui::TextColored(p.th.accent, "%s", update ? "Toolchain update" : "Build tools");
    if (update) {
        std::snprintf(
            text, sizeof text,
            "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
            "install for this session, or install from an offline zip.",
            p.title);
    } else {
        std::snprintf(text, sizeof text,
                      "%s builds game sources on your machine. Install the portable cmake/clang pack "
                      "(cmake-clang-v1), or provide a matching zip for offline setup.",
                      p.title);
    }
    wrapped(text, p.th.text_muted);
    gap(12.0f);

    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped(setup_toolchain_download_note(), p.th.text_muted);
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        gap(4.0f);
        const char* dash = "\xE2\x80\x94";
        std::snprintf(text, sizeof text, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : dash,
                      m->toolchain_latest_version[0] ? m->toolchain_latest_version : dash);
        ImGui::TextColored(update ? p.th.warn : p.th.ok, "%s", text);
    }
    gap(4.0f);
    const std::string repo = toolchain_repository_url();
    const codegen_host::ReleaseService& service = codegen_host::release_service();
    ImGui::TextColored(p.th.text_muted, "%s", "Source / manual download:");
    ImGui::SameLine();
    if (!repo.empty()) {
        const std::string label = service.owner + "/" + kToolchainRepository;
        link(label.c_str(), repo.c_str());
    } else {
        ImGui::TextColored(p.th.text_muted, "%s", "(no download location in this build)");
    }
    gap(6.0f);
    // The checkbox edits a local bool, and the model gets 0 or 1 back only when the user changes
    // it.
    bool download = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &download)) {
        m->toolchain_auto_download = download ? 1 : 0;
        // Switching the download on drops the last error. Switching it off keeps the error, and a
        // zip chosen earlier is then listed as not installed.
        if (download) m->job_error[0] = '\0';
    }
    if (!m->toolchain_auto_download) {
        gap(8.0f);
        ImGui::TextUnformatted("Toolchain zip");
        wrapped("Choose a cmake-clang-v1-*.zip downloaded from the repository's releases.", p.th.text_muted);
        if (!repo.empty()) link("Open tavrik-toolchains releases", (repo + "/releases").c_str());
        gap(4.0f);
        const bool chosen = m->toolchain_zip_path[0] != 0;
        // A pick's error stays until another zip is chosen: the chosen one did not install.
        const bool failed = chosen && m->job_error[0] != 0;
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(chosen && !failed ? p.th.ok : p.th.warn, "%s",
                           !chosen  ? "Needed"
                           : failed ? "Not installed"
                                    : "OK");
        ImGui::SameLine();
        if (chosen) {
            elided(m->toolchain_zip_path, 320.0f, p.th.text);
        } else {
            ImGui::TextColored(p.th.text_muted, "%s", "(none selected)");
        }
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        if (ImGui::Button("Browse zip\xE2\x80\xA6##tc", ImVec2(128.0f, 32.0f))) {
            PickRequest r;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.filter_label = "Toolchain zip archives";
            r.start_path = m->toolchain_zip_path;
            r.embedded = true;
            // The pick can end in a later frame, so the callback holds the model pointer, which
            // must outlive the pick. A null path keeps the zip chosen before.
            r.on_done = [m](const char* path) {
                if (!path) return;
                std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
                // The error belonged to the previous attempt; left in place it would mark the new
                // zip as not installed.
                m->job_error[0] = '\0';
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    if (m->job_status[0]) {
        gap(8.0f);
        wrapped(m->job_status, p.th.ok);
    }
    if (m->job_error[0]) {
        gap(6.0f);
        wrapped(m->job_error, p.th.warn);
    }
    gap(14.0f);
    if (button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140.0f, 34.0f),
               launcher_model_can_advance_toolchain(m) != 0,
               launcher_model_can_advance_toolchain(m)
                   ? nullptr
                   : "Enable automatic download or select a toolchain zip")) {
        launcher_model_start_ensure_toolchain(m);
        // The popup closes only if a job is really running. Otherwise the page stays, and an error
        // written by the call shows in the next frame, since that text is drawn above the button.
        if (m->job_running) p.closed = true;
    }
    if (update) {
        ImGui::SameLine();
        if (button("Skip for now##tc_skip", ImVec2(140.0f, 34.0f), true,
                   "Keep the installed toolchain for this session."))
            launcher_model_skip_toolchain_update(m);
    }
    // Keeps the cursor on this row for the Quit button, which draw_setup_wizard_modal adds after
    // the page.
    ImGui::SameLine();
}

// ---- the media page -------------------------------------------------------------------------------
bool regen_mode(const LauncherModel* m) {
    const bool c = launcher_model_setup_media_confirm_only(m) != 0;
    const bool r = launcher_model_setup_needs_bios_regen(m);
    const bool hooks = m->prepare_disc || m->prepare_disc_progress;
    return r && (c || !hooks);
}

void media_heading(Page& p) {
    LauncherModel* m = p.m;
    const bool c = launcher_model_setup_media_confirm_only(m) != 0;
    const bool r = launcher_model_setup_needs_bios_regen(m);
    char heading[96], text[512];
    // The cases are ranked: a BIOS that needs a rebuild comes before confirming media for a
    // finished build, and first setup is what remains. A build that is confirm-only and also needs
    // the rebuild gets the rebuild text.
    if (r) {
        if (launcher_model_bios_prepare_available(m)) {
            std::snprintf(heading, sizeof heading, "%s", launcher_model_bios_prepare_title(m));
            std::snprintf(text, sizeof text, "%s", launcher_model_bios_prepare_note(m));
        } else {
            std::snprintf(heading, sizeof heading, "%s", "Rebuild required for this BIOS");
            std::snprintf(
                text, sizeof text,
                "%s was built against a different BIOS. Keep your selection below and choose Generate "
                "& rebuild to compile this one in (you need a disc image for that), or switch back to "
                "OpenBIOS to play now.",
                p.title);
        }
    } else if (c) {
        if (p.bios) {
            std::snprintf(heading, sizeof heading, "Confirm BIOS and %s", p.noun);
        } else {
            std::snprintf(heading, sizeof heading, "Confirm %s", p.noun);
        }
        if (p.bios && p.console == SetupConsole::PlayStation) {
            std::snprintf(
                text, sizeof text,
                "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                "picks were cleared from settings.",
                p.title);
        } else if (p.bios) {
            std::snprintf(
                text, sizeof text,
                "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                "previous picks were cleared from settings.",
                p.noun);
        } else {
            std::snprintf(
                text, sizeof text,
                "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick "
                "was cleared from settings.",
                p.noun);
        }
    } else {
        std::snprintf(heading, sizeof heading, "%s", "Setup required");
        if (p.console == SetupConsole::SuperNintendo) {
            std::snprintf(
                text, sizeof text,
                "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you "
                "must legally own this dump).",
                p.title, p.noun);
        } else if (!p.bios) {
            // Catches every remaining console without a BIOS, so the branches below can speak of
            // one.
            std::snprintf(
                text, sizeof text,
                "%s needs a playable %s before you can launch. Pick your file below (you must legally "
                "own this dump).",
                p.title, p.noun);
        } else if (p.console == SetupConsole::PlayStation) {
            std::snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.",
                          p.title, p.noun);
        } else if (p.console == SetupConsole::GameBoyAdvance) {
            std::snprintf(
                text, sizeof text,
                "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick "
                "both below (you must legally own these dumps).",
                p.title, p.noun);
        } else {
            std::snprintf(
                text, sizeof text,
                "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you "
                "must legally own these dumps).",
                p.title, p.noun);
        }
    }
    ImGui::TextColored(p.th.accent, "%s", heading);
    wrapped(text, p.th.text_muted);
    gap(10.0f);
}

// The console picks heading, note, picker title and empty-path text as one group. The last differs
// in meaning: for PlayStation an empty path stands for OpenBIOS, for the others it means nothing
// was chosen.
void bios_section(Page& p) {
    LauncherModel* m = p.m;
    const char *heading, *note, *picker, *empty;
    if (p.console == SetupConsole::GameBoyAdvance) {
        heading = "1. GBA BIOS (required)";
        note =
            "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a "
            "Game "
            "Boy Advance). Setup packages do not ship a redistributable GBA BIOS.";
        picker = "Select GBA BIOS (gba_bios.bin)";
        empty = "(none selected)";
    } else if (p.console == SetupConsole::PlayStation) {
        heading = "1. PlayStation BIOS (optional)";
        note = "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        picker = "Select PlayStation BIOS (SCPH1001.BIN)";
        empty = "OpenBIOS";
    } else {
        heading = "1. BIOS";
        note = "Browse for a BIOS image required by this console.";
        picker = "Select BIOS file";
        empty = "(none selected)";
    }
    ImGui::TextUnformatted(heading);
    wrapped(note, p.th.text_muted);
    ImGui::AlignTextToFramePadding();
    // The state comes from bios_ok and not from the path, so a row without a path can still read
    // OK.
    ImGui::TextColored(m->bios_ok ? p.th.ok : p.th.warn, "%s", m->bios_ok ? "OK" : "Needed");
    ImGui::SameLine();
    const char* path = m->settings.bios_path;
    if (path[0]) {
        elided(path, 300.0f, p.th.text);
    } else {
        ImGui::TextColored(p.th.text_muted, "%s", empty);
    }
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120.0f, 32.0f))) request_bios_picker(m, picker, true);
    if (p.console == SetupConsole::PlayStation) {
        ImGui::SameLine();
        const bool on = path[0] != 0;
        if (button("Use OpenBIOS##setup", ImVec2(128.0f, 32.0f), on,
                   on ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."))
            launcher_model_request_bios_path(m, "");
    }
    ImGui::PopStyleVar();
    // The message takes the warning colour if the BIOS was rejected or needs a build, and is muted
    // otherwise.
    if (m->bios_status_text[0])
        wrapped(m->bios_status_text, m->bios_rejected || m->bios_needs_build ? p.th.warn : p.th.text_muted);
    gap(12.0f);
}

void disc_set_section(Page& p, int section) {
    LauncherModel* m = p.m;
    const int count = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    char text[160];
    std::snprintf(text, sizeof text, "%d. Disc images (%d)", section, count);
    ImGui::TextUnformatted(text);
    std::snprintf(text, sizeof text, "%d of %d located", ready, count);
    ImGui::TextColored(ready < count ? p.th.warn : p.th.ok, "%s", text);
    ImGui::SameLine();
    ImGui::TextColored(p.th.text_muted, "%s", "- all discs are required.");
    ImGui::SameLine();
    ImGui::TextColored(p.th.text_muted, "%s", "(?)");
    ImCompat::ItemTooltip(
        "These games need a .cue + .bin dump, a .chd compressed dump or an official re-release image (.car). "
        "A "
        "single-track .bin or .iso cannot be turned into a multitrack disc. Redump-style dumps are the usual "
        "source; you can make one from your own disc with redumper. Always point Generate at the .cue when "
        "one "
        "exists.",
        true, ImGui::GetFontSize() * 32.0f);
    const ImGuiStyle& st = ImGui::GetStyle();
    // Gives the list one framed row per disc plus the padding above and below, as it has no
    // scrollbar. Four discs with 27-pixel rows and 8 pixels of padding need 16 + 108 = 124.
    const float h =
        2.0f * st.WindowPadding.y + static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("##setup_discs", ImVec2(0.0f, h), true, ImGuiWindowFlags_NoScrollbar)) {
        for (int i = 0; i < count; i++) {
            // Every row has a button called "Browse"; the slot index in the ID keeps them apart.
            ImGui::PushID(i);
            const char* label = launcher_model_disc_label(m, i);
            const float row_x = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(p.th.text, "%s", label ? label : "");
            ImGui::SameLine(row_x + 72.0f);
            // Leaves 100 pixels for the 88-pixel button and the space before it: 400 available
            // pixels give the path 300. In a very narrow window the width can turn negative, and
            // elide_left then draws just the ellipsis.
            const float w = ImGui::GetContentRegionAvail().x - 100.0f;
            const char* path = launcher_model_disc_path(m, i);
            const char* suggested = launcher_model_disc_suggested_name(m, i);
            // The path is shown only for a ready slot. A slot that has a path but is not ready
            // falls through to the suggested file name, or to "(not selected)" if there is none.
            if (launcher_model_disc_ready(m, i) && given(path)) {
                elided(path, w, p.th.text);
                ImCompat::ItemTooltip(path, true);
            } else if (given(suggested)) {
                elided(suggested, w, p.th.text_muted);
                char hint[600];
                std::snprintf(hint, sizeof hint, "Look for a file named:\n%s", suggested);
                ImCompat::ItemTooltip(hint, true);
            } else {
                ImGui::TextColored(p.th.text_muted, "%s", "(not selected)");
            }
            ImGui::SameLine();
            const float rest = ImGui::GetContentRegionAvail().x;
            // Moves the button to the right edge: with 120 pixels left it shifts by 32. With 88 or
            // less it stays where it is.
            if (rest > 88.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + rest - 88.0f);
            if (ImGui::Button("Browse", ImVec2(88.0f, 0.0f))) {
                char title[96];
                std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label ? label : "");
                request_disc_slot_picker(m, i, title, kDiscPatterns, 6, kDiscFilter, true);
            }
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, unlike combos, tables and popups, so this
    // stands outside the if.
    ImGui::EndChild();
    // The search needs one located disc to start from and at least one still missing. With 1 of 3
    // ready it is enabled; with 0 or 3 of 3 it is not.
    const bool can_find = ready >= 1 && ready < count;
    if (button("Find other discs", ImVec2(150.0f, 28.0f), can_find,
               ready == 0 ? "Pick one disc first, then this looks for the rest." : nullptr)) {
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0) {
            // The result goes into job_status, which media_page draws below the sections.
            std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
        } else {
            std::snprintf(m->job_status, sizeof m->job_status, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
        }
    }
}

// Used when the model lists at most one disc. It shows the hint for the console, the state of the
// selected file and the browse button, and adds the verdict block only for profiles with disc
// media.
void single_media_section(Page& p, int section) {
    LauncherModel* m = p.m;
    // A missing profile counts as not being a disc, so the verdict is then ignored.
    const bool disc = m->profile && m->profile->disc_media == 1;
    const bool ps = p.console == SetupConsole::PlayStation;
    char text[160];
    std::snprintf(text, sizeof text, "%d. %s image", section, p.noun);
    ImGui::TextUnformatted(text);
    switch (p.console) {
        case SetupConsole::PlayStation:
            wrapped(
                "These games need a .cue + .bin dump, a .chd compressed dump or an official re-release image "
                "(.car). The number of tracks the project expects matters: multitrack discs usually come as "
                "Redump-style dumps, which you can make from your own disc with redumper. A single-track "
                ".bin "
                "or .iso cannot be turned into a multitrack disc.",
                p.th.text_muted);
            link("Open redumper", kDumpToolUrl);
            break;
        case SetupConsole::GameBoyAdvance:
            wrapped("Select your verified Game Boy Advance ROM (.gba).", p.th.text_muted);
            break;
        case SetupConsole::SuperNintendo:
            wrapped("Select your Super Nintendo ROM (.sfc / .smc).", p.th.text_muted);
            break;
        default: wrapped("Select your game ROM file.", p.th.text_muted); break;
    }
    const int verdict = m->disc_identity.verdict;
    // A file counts as accepted when it is selected, has a size text other than "--" and, for
    // discs, has a verdict other than 0 and 3. Verdict 2, verified with warnings, therefore reads
    // OK, while a failed disc reads Needed.
    const bool needed = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                        (disc && (verdict == 0 || verdict == 3));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(needed ? p.th.warn : p.th.ok, "%s", needed ? "Needed" : "OK");
    ImGui::SameLine();
    if (m->rom_path[0]) {
        elided(m->rom_path, 360.0f, p.th.text);
    } else {
        ImGui::TextColored(p.th.text, "%s", "(none selected)");
    }
    ImGui::SameLine();
    char label[96];
    std::snprintf(label, sizeof label, "Browse %s##setup", p.noun);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    if (ImGui::Button(label, ImVec2(128.0f, 32.0f))) {
        char title[96];
        // Both formats take exactly one string, the noun, so the argument list fits either.
        std::snprintf(title, sizeof title, ps ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s", p.noun);
        const GamePatterns pat = game_file_patterns(m);
        request_rom_picker(m, title, pat.patterns, pat.count, pat.filter_label, true);
    }
    ImGui::PopStyleVar();
    if (disc) draw_verdict_block(m, p.th, ImGui::GetContentRegionAvail().x);
    if (ps && m->rom_selected) {
        // The result points into rom_path and keeps the user's spelling, so the warning shows
        // ".BIN" if the file is named that way. It is advice only and does not change the
        // selection.
        const char* ext = setup_track_image_extension(m->rom_path);
        if (ext) {
            char warn[256];
            std::snprintf(
                warn, sizeof warn,
                "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                "discs are handled correctly.",
                ext);
            wrapped(warn, p.th.warn);
        }
    }
}

// Offers to prepare a disc in one of two ways: with generate_step set the button uses the media
// selected above, otherwise it first asks for a file. Title, help and button text from the host
// take precedence over the built-in ones.
void generation_section(Page& p, int section) {
    LauncherModel* m = p.m;
    const bool ps = p.console == SetupConsole::PlayStation;
    gap(12.0f);
    char text[192];
    if (given(m->generate_title)) {
        // A host title that already begins with a number keeps it as its own.
        if (std::isdigit(static_cast<unsigned char>(m->generate_title[0]))) {
            std::snprintf(text, sizeof text, "%s", m->generate_title);
        } else {
            // With section 3 the title "Build" becomes "3. Build", while a title that is already
            // "3. Build" is not numbered twice.
            std::snprintf(text, sizeof text, "%d. %s", section, m->generate_title);
        }
    } else {
        std::snprintf(text, sizeof text, ps ? "%d. Generate from disc" : "%d. Convert raw dump (optional)",
                      section);
    }
    ImGui::TextUnformatted(text);
    if (given(m->generate_help)) {
        wrapped(m->generate_help, p.th.text_muted);
    } else if (ps) {
        wrapped(
            "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the "
            "local "
            "SDK, then verifies digests against the game identity. Always point Generate at the .cue when "
            "one "
            "exists.",
            p.th.text_muted);
    } else {
        wrapped(
            "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output "
            "is "
            "written next to the game.",
            p.th.text_muted);
    }
    // The first match wins: the host's own label, then the rebuild label if a rebuild hook exists
    // and is to follow, then the wording for the console.
    const char* label = given(m->generate_button)                ? m->generate_button
                        : m->rebuild_after_prepare && m->rebuild ? "Generate & rebuild\xE2\x80\xA6"
                        : ps                                     ? "Prepare disc\xE2\x80\xA6"
                                                                 : "Convert raw dump\xE2\x80\xA6";
    char id_label[160];
    std::snprintf(id_label, sizeof id_label, "%s##setup_generate", label);
    if (m->generate_step) {
        const bool on = m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
        char hover[96];
        std::snprintf(hover, sizeof hover, "Select a verified %s first", p.noun);
        if (button(id_label, ImVec2(240.0f, 32.0f), on, on ? nullptr : hover)) {
            // Passes a copy, so the argument stays intact if starting the job rewrites rom_path.
            const std::string path = m->rom_path;
            launcher_model_start_prepare_disc(m, path.c_str());
        }
    } else if (ImGui::Button(id_label, ImVec2(240.0f, 32.0f))) {
        PickRequest r;
        if (ps) {
            r.title = "Select disc (.cue/.bin/.car)";
            r.patterns = {"*.cue", "*.bin", "*.car"};
            r.filter_label = "PlayStation disc (.cue/.bin/.car)";
        } else {
            r.title = "Select raw disc dump to convert";
            r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.filter_label = "Disc dump";
        }
        r.embedded = true;
        // A cancelled pick gives a null path and starts nothing. The callback cannot reach the
        // page, so a job it starts in a later frame is noticed by draw_setup_wizard_modal through
        // job_running.
        r.on_done = [m](const char* path) {
            if (path) launcher_model_start_prepare_disc(m, path);
        };
        ui_pick(m, std::move(r));
    }
    // Placed after both branches so that it sees a job from either; a start that left no job
    // running keeps the page open.
    if (m->job_running) p.closed = true;
}

// Draws the optional Back button and then the first matching form: rebuild for the chosen BIOS,
// automatic finish after a required build, or the confirm button. The order matters because a
// pending BIOS rebuild has to be offered before setup can be finished here.
void media_buttons(Page& p) {
    LauncherModel* m = p.m;
    const bool c = launcher_model_setup_media_confirm_only(m) != 0;
    if (m->toolchain_step) {
        if (ImGui::Button("Back", ImVec2(100.0f, 34.0f))) {
            m->setup_step = 0;
            // Forgets the skip so the toolchain page can offer the update again, and clears both
            // messages so that texts from this page do not appear there.
            m->toolchain_update_skipped = 0;
            m->job_error[0] = '\0';
            m->job_status[0] = '\0';
        }
        ImGui::SameLine();
    }
    if (regen_mode(m)) {
        const char* label = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                     : "Generate & rebuild";
        // One string serves both purposes: null enables the button, anything else disables it and
        // is its hover text.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        if (button(label, ImVec2(220.0f, 34.0f), blocker == nullptr, blocker)) {
            launcher_model_setup_start_bios_regen(m);
            if (m->job_running) p.closed = true;
        }
        ImGui::SameLine();
        if (button("Use OpenBIOS", ImVec2(130.0f, 34.0f), true,
                   "Play now with the bundled OpenBIOS (no rebuild)."))
            launcher_model_request_bios_path(m, "");
        ImGui::SameLine();
        return;
    }
    if (m->setup_requires_build) {
        // This form has no finish button: setup completes by itself in the first frame the model
        // allows it. A relaunch that is already requested is left alone, since finishing would
        // come on top of it.
        if (launcher_model_can_finish_setup(m) && m->action != LAUNCHER_ACTION_RELAUNCH) {
            launcher_model_finish_setup(m);
            p.closed = true;
        }
        return;
    }
    char label[64];
    if (c) {
        std::snprintf(label, sizeof label, p.bios ? "Confirm BIOS and %s" : "Confirm %s", p.noun);
    } else {
        std::snprintf(label, sizeof label, "%s", "Continue to launcher");
    }
    char id_label[96];
    std::snprintf(id_label, sizeof id_label, "%s##setup_finish", label);
    const bool on = launcher_model_can_finish_setup(m) != 0;
    // The hover text may point into this buffer, so it has to live until the button below is
    // drawn.
    char reason[128];
    const char* hover = on ? nullptr : setup_finish_blocked_reason(m, reason, sizeof reason);
    if (button(id_label, ImVec2(220.0f, 34.0f), on, hover)) {
        launcher_model_finish_setup(m);
        p.closed = true;
    }
    ImGui::SameLine();
}

void media_page(Page& p) {
    LauncherModel* m = p.m;
    media_heading(p);
    if (p.bios) bios_section(p);
    // Sections are numbered without gaps: with a BIOS they are 1 BIOS, 2 media, 3 generation;
    // without one, 1 media and 2 generation.
    const int media_no = p.bios ? 2 : 1;
    if (launcher_model_disc_count(m) > 1) {
        disc_set_section(p, media_no);
    } else {
        single_media_section(p, media_no);
    }
    const bool c = launcher_model_setup_media_confirm_only(m) != 0;
    if (!c && (m->prepare_disc || m->prepare_disc_progress)) generation_section(p, media_no + 1);
    // A job was started, so the popup is about to close; the messages and the buttons that could
    // start or finish something else are left out.
    if (p.closed) return;
    if (m->job_status[0]) {
        gap(8.0f);
        wrapped(m->job_status, p.th.ok);
    }
    if (m->job_error[0]) {
        gap(6.0f);
        wrapped(m->job_error, p.th.warn);
    }
    gap(14.0f);
    media_buttons(p);
}

}  // namespace

// The tests run in order and the first hit decides, so a name that mentions several consoles gets
// the earliest one here. Case does not matter, and a null or unknown name gives Generic.
SetupConsole setup_console_of(const char* name) {
    if (contains_nocase(name, "PLAYSTATION") || contains_nocase(name, "vod") || contains_nocase(name, "ps1"))
        return SetupConsole::PlayStation;
    if (contains_nocase(name, "GAME BOY ADVANCE") || contains_nocase(name, "gba"))
        return SetupConsole::GameBoyAdvance;
    if (contains_nocase(name, "SUPER NINTENDO") || contains_nocase(name, "snes"))
        return SetupConsole::SuperNintendo;
    return SetupConsole::Generic;
}

// Returns a pointer into the given path, not a copy, so it is valid as long as the path is.
// "games/Disc.BIN" gives ".BIN"; "Disc.cue" gives null.
const char* setup_track_image_extension(const char* path) {
    if (!path) return nullptr;
    const char* base = path;
    // Looks past the last slash of either kind, so a dot in a folder name is not taken for an
    // extension: "set.bin/disc" gives null.
    for (const char* s = path; *s; s++)
        if (*s == '/' || *s == '\\') base = s + 1;
    const char* dot = std::strrchr(base, '.');
    if (!dot) return nullptr;
    char lower[5] = {};
    // A dot and three characters are required; this also keeps the loop inside the string and
    // leaves the fifth byte of the buffer as terminator.
    if (std::strlen(dot) != 4) return nullptr;
    for (int i = 0; i < 4; i++)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[i])));
    return std::strcmp(lower, ".bin") == 0 || std::strcmp(lower, ".img") == 0 ? dot : nullptr;
}

// The text lives in one static buffer that each call rewrites, so a caller has to use it before
// the next call and from the same thread. The wording depends on whether a digest is pinned, of
// which only the first 12 characters are printed.
const char* setup_toolchain_download_note() {
    static char note[512];
    const codegen_host::ReleaseService& s = codegen_host::release_service();
    if (!s.asset_sha256.empty()) {
        std::snprintf(
            note, sizeof note,
            "Automatic download fetches the %s release pinned by this build (SHA-256 %.12s\xE2\x80\xA6), "
            "refuses a pack whose digest differs and caches it for reuse across titles. Uncheck to browse "
            "a local zip instead (for offline machines, grab a release asset from the repo below).",
            kPack, s.asset_sha256.c_str());
    } else {
        std::snprintf(
            note, sizeof note,
            "Automatic download fetches the latest %s release, refuses it unless it matches the SHA-256 "
            "digest published beside it, and caches it for reuse across titles. Uncheck to browse a local "
            "zip instead (for offline machines, grab a release asset from the repo below).",
            kPack);
    }
    return note;
}

// Returns the first obstacle found, in the order media, running job, BIOS, track layout, or null
// if none of these applies. The result is either a literal or buf, so the caller must keep buf
// alive while using it.
const char* setup_finish_blocked_reason(const LauncherModel* m, char* buf, size_t size) {
    if (!m || !buf || size == 0) return nullptr;
    const char* noun = given(m->media_noun) ? m->media_noun : "ROM";
    if (!m->rom_selected || !m->rom_path[0]) {
        std::snprintf(buf, size, "Select a %s first", noun);
        return buf;
    }
    if (m->job_running) return "Wait for the current job to finish";
    // The layout matters only for disc media with netplay on; in all other cases tracks_ok is not
    // considered.
    const bool layout_refused =
        m->profile && m->profile->disc_media == 1 && m->netplay_on && !m->disc_identity.tracks_ok;
    if (!m->uses_bios) return layout_refused ? "Disc mount / track layout not accepted" : nullptr;
    // Tested before bios_ok, so the user is told how to make this BIOS usable instead of getting
    // the general message.
    if (m->bios_needs_build)
        return launcher_model_bios_prepare_available(m)
                   ? "Prepare this BIOS first, or switch to OpenBIOS"
                   : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    if (!m->bios_ok) return "BIOS check required";
    return layout_refused ? "Disc mount / track layout not accepted" : nullptr;
}

// Called once per frame. A running job keeps it active even when setup_open is off, so progress
// stays visible, and setup that was not offered draws nothing.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model || !model->setup_offered) return;
    if (!model->setup_open && !model->job_running) return;
    // Polling can end the job and change the model, so job_running and setup_open are read again
    // after it.
    launcher_model_poll_prepare_disc(model);
    if (model->job_running) {
        draw_setup_progress_modal(model, theme);
        return;
    }
    if (!model->setup_open) return;

    const bool browsing = g_picker.open && g_picker.embedded;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Opens the popup only if it is not open yet; after it was closed for a job, this brings it
    // back once the job is over and setup is still open.
    if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0.0f));
    // These settings apply to the next window begun, so nothing may be begun between them and
    // BeginPopupModal. The height fits the content up to 92 percent of the work area: 920 pixels
    // of 1000.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    if (!ImGui::BeginPopupModal(kPopup, nullptr, flags)) return;
    if (browsing) {
        // The picker takes the place of the page inside the same popup, so the page and its
        // buttons cannot be used until it closes.
        draw_builtin_rom_picker_contents(model, theme, false);
        ImGui::EndPopup();
        return;
    }
    Page page{model,
              theme,
              setup_console_of(model->console_name),
              given(model->title) ? model->title : "this game",
              given(model->media_noun) ? model->media_noun : "ROM",
              model->uses_bios != 0};
    // A model without a toolchain step goes straight to the media page, whatever setup_step holds.
    if (model->toolchain_step && model->setup_step == 0) {
        toolchain_page(page);
    } else {
        media_page(page);
    }
    if (!page.closed) {
        // Only records the wish to quit in the model; the popup is not closed here.
        if (ImGui::Button("Quit", ImVec2(100.0f, 34.0f))) model->action = LAUNCHER_ACTION_QUIT;
    }
    // Has to run before EndPopup, because it closes the popup currently being drawn. The test of
    // job_running also covers a job started without the page setting closed.
    if (page.closed || model->job_running) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // A job started this frame shows its progress at once.
    if (model->job_running) draw_setup_progress_modal(model, theme);
}
