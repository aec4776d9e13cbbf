// One launcher frame: header, accent line, the current view's body, the footer and the global
// dialogs. Every decision is taken from the model each frame; the lobby follow is the one place
// besides the screens' buttons that switches the view by itself.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"

namespace {

// The dialog tables below hold the untranslated text; it passes through here when it is drawn, so
// the tables can stay constant.
const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool nonempty(const char* text) {
    return text && text[0];
}

// Scales the alpha the colour already has instead of replacing it: 0.8 with factor 0.5 gives 0.4.
// The colour is a copy, so the theme keeps its own.
ImVec4 with_alpha(ImVec4 colour, float factor) {
    colour.w *= factor;
    return colour;
}

void text_coloured(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// ImGui takes the wrap limit as an x position in the window, not as a width, so the cursor's x is
// added to make `wrap` count from where the text starts.
void text_wrapped_at(float wrap, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// ImGui adds its usual ItemSpacing.y after the Dummy, so the next item starts lower than `height`
// alone would put it.
void gap(float height) {
    ImGui::Dummy(ImVec2(0.0f, height));
}

// ---- lobby follow ------------------------------------------------------------------------------

void follow_lobby(LauncherModel* model) {
    if (!model->netplay_on) return;
    const VantrelLauncherCNetplayCallbacks* cb = model->netplay_callbacks;
    bool in_lobby = false;
    // The provider's own answer comes first, and the LAN room flag counts only when there is no
    // in_lobby callback. Without any callbacks in_lobby stays false, so an open lobby view is left
    // again below.
    if (cb) in_lobby = cb->in_lobby ? cb->in_lobby(cb->user_data) != 0 : model->np_in_lan_room != 0;
    if (in_lobby && model->view != LAUNCHER_VIEW_LOBBY) {
        launcher_model_set_view(model, LAUNCHER_VIEW_LOBBY);
        // Cleared on entering and on leaving, so settings synced for one lobby are not taken as
        // synced for the next.
        g_lobby_settings_synced = false;
    } else if (!in_lobby && model->view == LAUNCHER_VIEW_LOBBY) {
        // The room flag and both lobby panels are reset along with the view, so that a later lobby
        // does not open with the panels of this one.
        model->np_in_lan_room = 0;
        model->np_lobby_settings_open = 0;
        model->np_lobby_mods_open = 0;
        g_lobby_settings_synced = false;
        launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY);
        model->np_list_started = 0;
    }
}

// ---- header ------------------------------------------------------------------------------------

constexpr float kNavW = 110.0f, kNavH = 34.0f, kNavGap = 6.0f, kNameW = 170.0f;

// "Mods: vanilla match", "Mods: %s" or "Mods: %s +%d more" over the features that count.
void lobby_mods_caption(const VantrelLauncherCModProvider* p, char* out, size_t size) {
    int counted = 0;
    // As large as the feature's name field, so the copy below cannot cut a name.
    char first[sizeof(VantrelLauncherCModFeature::name)] = "";
    // A provider lacking either callback counts as having no features, which gives the vanilla
    // caption.
    const int count = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
    for (int i = 0; i < count; i++) {
        VantrelLauncherCModFeature feature{};
        if (!p->feature_get(p->user_data, i, &feature) || !feature.enabled) continue;
        if (!launcher_mod_feature_listed(p, &feature)) continue;
        // The provider filled this buffer, so the terminator is put in here before the name is
        // used as a string.
        feature.name[sizeof feature.name - 1] = '\0';
        if (counted++ == 0) std::snprintf(first, sizeof first, "%s", feature.name);
    }
    // Three counted features A, B and C give "Mods: A +2 more". The translated text serves as the
    // format string, so a translation has to keep the %s and %d in this order.
    if (counted == 0)
        std::snprintf(out, size, "%s", tr("Mods: vanilla match"));
    else if (counted == 1)
        std::snprintf(out, size, tr("Mods: %s"), first);
    else
        std::snprintf(out, size, tr("Mods: %s +%d more"), first, counted - 1);
}

// Placed by absolute window position, so the buttons do not depend on where the title block left
// the cursor.
bool nav_button(const char* label, float x, float y, float width = kNavW) {
    ImGui::SetCursorPos(ImVec2(x, y));
    return ImGui::Button(tr(label), ImVec2(width, kNavH));
}

// The view's buttons at the right of the header; returns the bottom of what it drew (window
// coordinates).
float draw_navigation(LauncherModel* model, const LauncherTheme& theme, float top) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float y = top + 6.0f;
    const int view = model->view;
    if (view == LAUNCHER_VIEW_DASHBOARD) {
        // Sized for exactly the four entries that can be added below; a fifth needs a larger
        // array.
        struct Entry {
            const char* label;
            int view;
        } entries[4];
        int n = 0;
        entries[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
        if (model->mod_provider) entries[n++] = {"Mods", LAUNCHER_VIEW_MODS};
        if (model->assist_action_count > 0) entries[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
        if (nonempty(model->credits_text)) entries[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
        // Works out the left end so that the row finishes at the right edge. Three entries take 3
        // * 110 + 2 * 6 = 342 pixels.
        float x = right - (n * kNavW + (n - 1) * kNavGap);
        for (int i = 0; i < n; i++, x += kNavW + kNavGap)
            if (nav_button(entries[i].label, x, y)) launcher_model_set_view(model, entries[i].view);
        return y + kNavH;
    }
    if (view == LAUNCHER_VIEW_LOBBY) {
        // The extra 48 bytes are for the words and the number around the feature name; snprintf
        // cuts a caption that is still longer.
        char caption[sizeof(VantrelLauncherCModFeature::name) + 48];
        if (model->mod_provider)
            lobby_mods_caption(model->mod_provider, caption, sizeof caption);
        else
            std::snprintf(caption, sizeof caption, "%s", tr("LOBBY"));
        const ImVec2 size = ImGui::CalcTextSize(caption);
        // Right-aligned, and centred on the height a button would have: text 14 pixels high starts
        // 10 pixels down in the 34.
        ImGui::SetCursorPos(ImVec2(right - size.x, y + (kNavH - size.y) * 0.5f));
        text_coloured(theme.accent_text, caption);
        return y + kNavH;
    }
    if ((view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_NETPLAY_MODE) && model->netplay_on) {
        const char* name = np_effective_name(model);
        char shown[96];
        emoji_display(name, shown, sizeof shown);
        // Leaves room for the Back button: 110 + 170 + 6 puts the name button 286 pixels from the
        // right edge.
        ImGui::SetCursorPos(ImVec2(right - (kNavW + kNameW + kNavGap), y));
        if (np_verbatim_button("##np_name", shown[0] ? shown : tr("Set player name"),
                               ImVec2(kNameW, kNavH))) {
            // Editing starts from the name itself, not from `shown`, which was converted for
            // display. The old error is cleared so the dialog does not open with it.
            utf8_copy(model->np_name_edit, sizeof model->np_name_edit, name);
            model->np_name_error[0] = '\0';
            model->np_name_dialog_open = 1;
        }
    }
    if (nav_button("< Back", right - kNavW, y)) {
        // The lobby browser and the sign-in page go back one step to the mode page; the other
        // views that reach this button, the mode page included, go back to the dashboard.
        const bool to_mode_page = view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_SIGN_IN;
        launcher_model_set_view(model, to_mode_page ? LAUNCHER_VIEW_NETPLAY_MODE : LAUNCHER_VIEW_DASHBOARD);
    }
    return y + kNavH;
}

void draw_header(LauncherModel* model, const LauncherTheme& theme) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    // The expected height of the text block: a title line at 1.55 scale, the spacing and one
    // normal line. With a 14 pixel line and 4 pixels of spacing that is 39.7. It is needed before
    // the text is drawn, because the brand image to its left is centred on it.
    const float block = 1.55f * line + style.ItemSpacing.y + line;
    float bottom = top;

    if (g_brand.id && g_brand.width > 0) {
        const bool named = model->profile && nonempty(model->profile->brand_image);
        float box_w = 44.0f, box_h = 33.0f;
        // A profile's own image gets a box that follows its proportions at 32 pixels high, up to
        // 130 wide: 400x100 gives 128x32, while 800x100 would need 256 and is held at 130.
        if (named && g_brand.height > 0) {
            box_w = std::min(130.0f, 32.0f * g_brand.width / g_brand.height);
            box_h = 32.0f;
        }
        // The size the image will have inside the box, needed here for centring. An 800x100 image
        // in 130x32 is scaled by 0.1625 and comes out 16.25 high. The max keeps a height of zero
        // from dividing.
        const float scale = std::min(box_w / g_brand.width, box_h / std::max(1, g_brand.height));
        const float fitted = scale * g_brand.height;
        ImGui::SetCursorPosY(top + (block - fitted) * 0.5f);
        image_fit(g_brand, box_w, box_h);
        // Item rectangles are in screen coordinates while the layout here uses window coordinates,
        // so the window position is subtracted.
        bottom = std::max(bottom, ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y);
        ImGui::SameLine(0.0f, 12.0f);
        // SameLine returns to the height of the image, which was moved for centring; the title has
        // to start at the top again.
        ImGui::SetCursorPosY(top);
    }

    // The group makes title and wordmark one item, so the rectangle read after EndGroup covers
    // both.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(model->title ? model->title : "(null)");
    // The font scale belongs to the window and lasts until it is changed, so it has to be put back
    // before anything else is drawn.
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id) {
        gap(2.0f);
        image_fit(g_wordmark, 240.0f, 20.0f);
    } else if (nonempty(model->console_name)) {
        text_coloured(theme.text_muted, model->console_name);
    }
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y);

    bottom = std::max(bottom, draw_navigation(model, theme, top));
    // The navigation moved the cursor to positions of its own. The page continues 8 pixels below
    // the lowest of image, text block and buttons, back at the left padding.
    ImGui::SetCursorPos(ImVec2(style.WindowPadding.x, bottom + 8.0f));
}

void draw_accent_line(const LauncherTheme& theme) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec4 c = theme.accent_text;
    const ImU32 left = ImGui::ColorConvertFloat4ToU32(with_alpha(c, 0.9f));
    const ImU32 right = ImGui::ColorConvertFloat4ToU32(with_alpha(c, 0.15f));
    const float glow_alpha[3] = {0.05f / 3.0f, 0.1f / 3.0f, 0.15f / 3.0f};
    const float grow[3] = {6.0f, 4.0f, 2.0f};
    // Draws the glow from the widest rectangle to the narrowest. They overlap, so it gets stronger
    // towards the line: the alphas are about 0.017, 0.033 and 0.05, near 0.1 together in the
    // middle. The glow spans the left half of the line, where the line itself is brightest.
    for (int i = 0; i < 3; i++) {
        const float g = grow[i];
        dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w * 0.5f + g, p.y + 2.0f + g),
                          ImGui::ColorConvertFloat4ToU32(with_alpha(c, glow_alpha[i])), g);
    }
    // The colours go clockwise from the upper left corner, so this order makes a fade from left to
    // right with no change from top to bottom.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), left, right, right, left);
    // Draw list calls do not move the cursor, so this reserves the space the line covers.
    ImGui::Dummy(ImVec2(w, 2.0f));
    // ImGui has already added one ItemSpacing.y below the line. With a spacing of 4 the gap is 8,
    // which makes 12 together.
    gap(12.0f - ImGui::GetStyle().ItemSpacing.y);
}

// ---- views -------------------------------------------------------------------------------------

void draw_rom_patch_block(LauncherModel* model, const LauncherTheme& theme) {
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, 170.0f), true);
    eyebrow_tracked(tr("ROM PATCH"));
    // Checkbox needs a bool to write to, so it gets a copy; the setting itself changes through the
    // model's toggle function.
    bool enabled = model->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &enabled)) launcher_model_toggle_rom_patch(model);
    // Reserves 95 + 70 + 8 = 173 pixels at the right for the two buttons: a right edge at 600 puts
    // Browse at 427. In a very narrow child the result is 0, which SameLine reads as directly
    // after the checkbox.
    ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - 95.0f - 70.0f - 8.0f));
    if (ImGui::Button(tr("Browse..."), ImVec2(95.0f, 28.0f))) {
        ui_pick_file(model, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"),
                     [model](const char* path) {
                         // A null path leaves the present patch as it is.
                         if (path) launcher_model_set_rom_patch(model, path);
                     });
    }
    ImGui::SameLine(0.0f, 8.0f);
    const char* path = model->settings.rom_patch_path;
    ImGui::BeginDisabled(!path[0]);
    if (ImGui::Button(tr("Clear"), ImVec2(70.0f, 28.0f))) launcher_model_clear_rom_patch(model);
    ImGui::EndDisabled();
    char shown[384];
    // The path is shortened on the left to fit the line, which keeps the file name visible; the
    // tooltip below has it in full.
    elide_left(path[0] ? path : tr("No patch selected"), ImGui::GetContentRegionAvail().x, shown,
               sizeof shown);
    text_coloured(theme.text_muted, shown);
    // IsItemHovered asks about the last item drawn, so this has to stay directly after the text.
    if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    if (nonempty(model->rom_patch_note)) ImGui::TextWrapped("%s", model->rom_patch_note);
    if (model->rom_patch_status[0]) text_coloured(theme.accent, model->rom_patch_status);
    ImGui::EndChild();
}

void draw_load_failures(LauncherModel* model, const LauncherTheme& theme) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    // The provider is not checked for null here: draw_mods_view returns before this call when
    // there is none.
    if (!p->load_failure_count || !p->load_failure_get) return;
    const int count = p->load_failure_count(p->user_data);
    if (count <= 0) return;
    char heading[96];
    std::snprintf(
        heading, sizeof heading,
        count == 1 ? tr("%d mod package could not be loaded") : tr("%d mod packages could not be loaded"),
        count);
    if (ImGui::CollapsingHeader(heading, ImGuiTreeNodeFlags_DefaultOpen)) {
        text_coloured(
            theme.text_muted,
            tr("These are not installed. Fix each manifest as its message below says, then restart the "
               "launcher."));
        for (int i = 0; i < count; i++) {
            VantrelLauncherCModDiagnostic failure{};
            // An entry the provider cannot deliver is skipped, so the heading may count more
            // packages than are listed.
            if (!p->load_failure_get(p->user_data, i, &failure)) continue;
            // Both texts were filled by the provider and are terminated here before they are
            // drawn.
            failure.key[sizeof failure.key - 1] = '\0';
            failure.message[sizeof failure.message - 1] = '\0';
            text_coloured(theme.warn, failure.key);
            if (failure.message[0]) ImGui::TextWrapped("%s", failure.message);
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// What the start found wrong with the player's saved choices, which the pages below show as far
// as they could be read.
void draw_mod_notice(const VantrelLauncherCModProvider* p, const LauncherTheme& theme) {
    const char* text = p->notice ? p->notice(p->user_data) : nullptr;
    if (!text || !text[0]) return;
    ImGui::PushStyleColor(ImGuiCol_Text, theme.warn);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::Spacing();
}

void draw_mods_view(LauncherModel* model, const LauncherTheme& theme) {
    // Comes before the provider check because ROM patches do not need one: without a provider the
    // page consists of this block alone.
    if (model->rom_patches_allowed) draw_rom_patch_block(model, theme);
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!p) return;
    if (model->rom_patches_allowed) gap(8.0f);
    // The features page needs all five callbacks. If one is absent, the page choice is not offered
    // and the packages are shown.
    const bool tabs = p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
                      p->feature_set_option;
    // Why the last mod operation or commit failed (PLAY switched here instead of launching); the
    // pages show it in their top row, so only a provider without pages has it shown here.
    if (model->mod_error[0] && !tabs && !(p->package_count && p->package_get)) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.warn);
        ImGui::TextWrapped("%s", model->mod_error);
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    draw_mod_notice(p, theme);
    draw_load_failures(model, theme);
    if (!tabs) {
        // Records the page that is really shown, so the model does not go on naming the features
        // page for a provider that has none.
        model->mods_page = 1;
        draw_mod_packages(model, theme);
        return;
    }
    if (ImGui::RadioButton(tr("Features"), model->mods_page == 0)) model->mods_page = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), model->mods_page == 1)) model->mods_page = 1;
    ImGui::Spacing();
    if (model->mods_page == 0)
        draw_mod_features(model, theme);
    else
        draw_mod_packages(model, theme);
}

void draw_credits(LauncherModel* model, const LauncherTheme& theme) {
    ImCompat::BeginGrowingChild("credits_page");
    eyebrow_tracked(tr("CREDITS"));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    // The text goes through "%s" so that a percent sign in the credits is printed and not read as
    // a format.
    ImGui::TextWrapped("%s", nonempty(model->credits_text)
                                 ? model->credits_text
                                 : tr("Credits have not been supplied for this title."));
    ImGui::PopStyleColor();
    ImCompat::EndGrowingChild();
}

void draw_controller_view(LauncherModel* model, const LauncherTheme& theme) {
    // The controller page comes from the profile's own panel list. With no matching panel, or one
    // without a draw function, the body stays empty.
    const char* const* list = model->profile ? model->profile->controller_panels : nullptr;
    const LauncherPanel* panel = find_composed(list, "controller_config", model);
    if (panel && panel->draw) panel->draw(model, &theme);
}

void draw_body(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    switch (model->view) {
        case LAUNCHER_VIEW_SETTINGS: draw_settings(model, theme); break;
        case LAUNCHER_VIEW_CONTROLLER: draw_controller_view(model, theme); break;
        case LAUNCHER_VIEW_NETPLAY: draw_netplay(model, theme); break;
        case LAUNCHER_VIEW_MODS: draw_mods_view(model, theme); break;
        case LAUNCHER_VIEW_ASSIST: draw_assist_tools(model, theme); break;
        case LAUNCHER_VIEW_CREDITS: draw_credits(model, theme); break;
        case LAUNCHER_VIEW_LOBBY: draw_lobby(model, theme); break;
        case LAUNCHER_VIEW_NETPLAY_MODE: draw_netplay_mode_page(model, theme); break;
        case LAUNCHER_VIEW_SIGN_IN: draw_signin_page(model, theme); break;
        // Takes the dashboard and also any view value without a case, so the body is not left
        // blank.
        default: draw_dashboard(model, theme, window_width); break;
    }
}

// ---- global dialogs ----------------------------------------------------------------------------

// Opens the popup while `flag` is set, centred on the frame it first shows and sized to its
// content; true while it is drawn (EndPopup follows).
bool begin_model_dialog(const char* name, bool flag) {
    // The name is also the popup's ID and must be the same in all three calls. Opening only when
    // it is closed keeps the popup from being opened anew each frame. A clear flag does not close
    // it: the callers do that.
    if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The null pointer leaves out the title bar's close button, so the player leaves through the
    // buttons inside the dialog.
    return ImGui::BeginPopupModal(name, nullptr,
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

// A dialog shown while its flag is set: true with the popup open for drawing; once the flag is
// cleared elsewhere the open popup is closed here and false returned.
bool begin_flagged_dialog(const char* name, bool flag) {
    if (!begin_model_dialog(name, flag)) return false;
    if (flag) return true;
    // Closing works only between begin and end of the popup. EndPopup has to follow here because
    // the caller, given false, returns without calling it.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
}

// The generate action of the two BIOS dialogs: the host's prepare button, else "Generate &
// rebuild…" when something can be generated, else that button disabled with the reason.
void bios_generate_button(LauncherModel* model, void (*accept)(LauncherModel*)) {
    // When the host can prepare the BIOS itself, its button replaces the generate one and is not
    // subject to the disc and callback checks below.
    if (launcher_model_bios_prepare_available(model)) {
        if (ImGui::Button(launcher_model_bios_prepare_button(model), ImVec2(200.0f, 32.0f))) accept(model);
        return;
    }
    const bool has_callback = model->prepare_disc || model->prepare_disc_progress || model->rebuild;
    // All three are required: a verified ROM, its path, and at least one callback that can prepare
    // or rebuild.
    const bool can = launcher_model_rom_verified(model) && model->rom_path[0] && has_callback;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200.0f, 32.0f))) accept(model);
    ImGui::EndDisabled();
    // Explains the disabled button by what is absent. The callback is checked first, because
    // choosing a disc would not help without one.
    if (!can)
        ImCompat::ItemTooltip(has_callback
                                  ? tr("Select a disc image first")
                                  : tr("Generate is unavailable (project/SDK not found).\nLaunch from Velmo "
                                       "Launcher, or run the game from its source tree (src/current)."));
}

// The text and actions of one BIOS dialog; draw_bios_dialog draws both from such a table. The
// entries are filled by position and the three functions share one type, so swapping two of them
// still compiles but gives the buttons the wrong actions.
struct BiosDialog {
    const char* name;
    // A pointer to member, so a constant table can name the flag and the model is supplied only
    // when drawing.
    uint8_t LauncherModel::*flag;
    float wrap;
    // Shown when the host has no prepare step with a note of its own.
    const char* fallback;
    const char* label;        // before the path
    const char* label_empty;  // no path
    void (*accept)(LauncherModel*);
    void (*use_openbios)(LauncherModel*);
    void (*cancel)(LauncherModel*);
};

// Drops the pending switch before asking for the new path. In the reverse order the cancel would
// come after the new request and could undo it.
void bios_switch_openbios(LauncherModel* model) {
    launcher_model_bios_confirm_cancel(model);
    launcher_model_request_bios_path(model, "");
}

// Asks about a switch that is still pending, so cancel and OpenBIOS both have to deal with that
// pending choice first.
const BiosDialog kBiosSwitch = {
    "Switch BIOS?",
    &LauncherModel::bios_confirm_open,
    420.0f,
    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C "
    "and "
    "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this "
    "\xE2\x80\x94 "
    "use Use OpenBIOS instead.",
    "Selected:",
    "Selected: OpenBIOS",
    launcher_model_bios_confirm_accept,
    bios_switch_openbios,
    launcher_model_bios_confirm_cancel,
};

// Asks about the BIOS already selected, at the moment of PLAY. Its OpenBIOS action is a model
// function of its own, since no switch is pending here.
const BiosDialog kBiosPlay = {
    "BIOS not ready to Play",
    &LauncherModel::bios_play_prompt_open,
    440.0f,
    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
    "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
    "Current selection:",
    "Current selection: OpenBIOS",
    launcher_model_bios_play_generate,
    launcher_model_bios_play_use_openbios,
    launcher_model_bios_play_cancel,
};

void draw_bios_dialog(LauncherModel* model, const LauncherTheme& theme, const BiosDialog& d) {
    if (!begin_flagged_dialog(d.name, model->*d.flag != 0)) return;
    text_wrapped_at(d.wrap, launcher_model_bios_prepare_available(model)
                                ? launcher_model_bios_prepare_note(model)
                                : tr(d.fallback));
    gap(8.0f);
    // Which flag the table names tells the two dialogs apart: the switch dialog shows the path
    // waiting for confirmation, the other one the path in the settings.
    const char* path =
        d.flag == &LauncherModel::bios_confirm_open ? model->bios_pending_path : model->settings.bios_path;
    if (path[0]) {
        text_coloured(theme.text_muted, tr(d.label));
        ImGui::SameLine();
        ImGui::TextUnformatted(path);
    } else {
        text_coloured(theme.text_muted, tr(d.label_empty));
    }
    if (model->bios_status_text[0]) {
        gap(6.0f);
        // The wrap is pushed by hand because text_wrapped_at has no colour parameter.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + d.wrap);
        text_coloured(theme.warn, model->bios_status_text);
        ImGui::PopTextWrapPos();
    }
    gap(12.0f);
    // None of the three buttons closes the popup directly. Their actions work on the model, and
    // begin_flagged_dialog closes the popup on the next frame that finds the flag clear.
    bios_generate_button(model, d.accept);
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130.0f, 32.0f))) d.use_openbios(model);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) d.cancel(model);
    ImGui::EndPopup();
}

// One confirmation for a long rebuild, drawn by draw_optimise_dialog as body, warning and note.
// accept comes before cancel here; the Confirmation table further down has them the other way
// round.
struct OptimiseDialog {
    const char* name;
    uint8_t LauncherModel::*flag;
    const char* body;
    const char* warning;
    const char* note;
    const char* accept_label;
    float accept_width;
    void (*accept)(LauncherModel*);
    void (*cancel)(LauncherModel*);
};

const OptimiseDialog kPgoDialog = {
    "Optimize FMV Playback?",
    &LauncherModel::pgo_confirm_open,
    "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
    "\xE2\x80\x94 "
    "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is "
    "reused; "
    "the setup wizard is not run.",
    "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
    "relaunches.",
    "Each peer may run this independently for rollback netplay. Digests must still match.",
    "Start training",
    160.0f,
    launcher_model_pgo_confirm_accept,
    launcher_model_pgo_confirm_cancel,
};

const OptimiseDialog kFmvTimingDialog = {
    "Apply FMV Timing Opt?",
    &LauncherModel::fmv_timing_confirm_open,
    "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
    "does not "
    "disable load-delay and does not run PGO training.",
    "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
    "Both peers need the same load_charge_batch setting for matching rollback digests.",
    "Generate & rebuild",
    180.0f,
    launcher_model_fmv_timing_confirm_accept,
    launcher_model_fmv_timing_confirm_cancel,
};

void draw_optimise_dialog(LauncherModel* model, const LauncherTheme& theme, const OptimiseDialog& d) {
    if (!begin_flagged_dialog(d.name, model->*d.flag != 0)) return;
    // One wrap position serves all three texts, which start at the same x; it is popped before the
    // buttons.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(tr(d.body));
    gap(8.0f);
    text_coloured(theme.warn, tr(d.warning));
    gap(6.0f);
    text_coloured(theme.text_muted, tr(d.note));
    ImGui::PopTextWrapPos();
    gap(12.0f);
    if (ImGui::Button(tr(d.accept_label), ImVec2(d.accept_width, 32.0f))) d.accept(model);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) d.cancel(model);
    ImGui::EndPopup();
}

void draw_builtin_browser(LauncherModel* model, const LauncherTheme& theme) {
    // An embedded picker does not get this modal.
    if (!g_picker.open || g_picker.embedded) return;
    const char* name = "##builtin_picker_modal";
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Position and size are set every frame, not just on appearing: the width stays 720, the
    // height of 0 follows the content, and the window stays centred when the listing grows or
    // shrinks.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f), ImGuiCond_Always);
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_builtin_rom_picker_contents(model, theme, true);
        ImGui::EndPopup();
    }
}

// A confirmation that closes when one of its two buttons is pressed.
struct Confirmation {
    // Both buttons are described in drawing order, cancel first. The two functions have the same
    // type, so the compiler does not notice if they are swapped.
    const char* name;
    uint8_t LauncherModel::*flag;
    const char* text;
    const char* cancel_label;
    float cancel_width;
    void (*cancel)(LauncherModel*);
    const char* accept_label;
    float accept_width;
    void (*accept)(LauncherModel*);
};

const Confirmation kSkipConfirmation = {
    "Skip the launcher on boot?",
    &LauncherModel::skip_confirm_open,
    "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
    "\"SkipLauncher = 0\" in config.ini to bring it back.",
    "Cancel",
    120.0f,
    launcher_model_skip_cancel,
    "Skip on Boot",
    140.0f,
    launcher_model_skip_confirm,
};

const Confirmation kRestoreConfirmation = {
    "Restore default settings?",
    &LauncherModel::restore_defaults_confirm,
    "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
    "are not "
    "changed.",
    "Cancel",
    120.0f,
    launcher_model_cancel_restore_defaults,
    "Restore Defaults",
    150.0f,
    launcher_model_restore_defaults,
};

void draw_confirmation(LauncherModel* model, const Confirmation& c) {
    // Uses the plain begin, not the flagged one: this popup closes through its buttons and not
    // because the flag was cleared elsewhere.
    if (!begin_model_dialog(c.name, model->*c.flag != 0)) return;
    // The limit follows the font, so larger text gets a wider dialog: a size of 13 wraps at 364
    // pixels from the window's left edge.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ImGui::TextUnformatted(tr(c.text));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(tr(c.cancel_label), ImVec2(c.cancel_width, 0.0f))) {
        // The action has to clear the flag. If it stayed set, begin_model_dialog would open the
        // popup again on the next frame.
        c.cancel(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr(c.accept_label), ImVec2(c.accept_width, 0.0f))) {
        c.accept(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A netplay dialog whose frame sits here and whose content belongs to the netplay screens; it
// closes on the first frame its flag is clear.
void draw_inline_netplay_dialog(LauncherModel* model, const LauncherTheme& theme, const char* name,
                                uint8_t LauncherModel::*flag,
                                void (*contents)(LauncherModel*, const LauncherTheme&)) {
    if (!begin_model_dialog(name, model->*flag != 0)) return;
    if (model->*flag) contents(model, theme);
    // The flag is read again because the contents may have cleared it just now; the popup then
    // closes in this same frame.
    if (!(model->*flag)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool commit_job_running() {
    // The pointer can be null, which counts as no job running.
    return s_launch_commit && s_launch_commit->job.running;
}

// Called on every frame without a running commit. The dialogs defined here return at once when
// their flag is clear and their popup is closed, so the list needs no conditions.
void draw_global_dialogs(LauncherModel* model, const LauncherTheme& theme) {
    draw_setup_wizard_modal(model, theme);
    draw_bios_dialog(model, theme, kBiosSwitch);
    draw_bios_dialog(model, theme, kBiosPlay);
    draw_optimise_dialog(model, theme, kPgoDialog);
    draw_optimise_dialog(model, theme, kFmvTimingDialog);
    draw_builtin_browser(model, theme);
    draw_confirmation(model, kSkipConfirmation);
    draw_netplay_player_modal(model, theme);
    draw_inline_netplay_dialog(model, theme, "Network Settings", &LauncherModel::np_settings_dialog_open,
                               draw_network_settings_contents);
    draw_netplay_host_modal(model, theme);
    draw_inline_netplay_dialog(model, theme, "Join Lobby", &LauncherModel::np_join_lobby_open,
                               draw_join_lobby_contents);
    draw_inline_netplay_dialog(model, theme, "Join Direct", &LauncherModel::np_join_direct_open,
                               draw_join_direct_contents);
    draw_netplay_automatch_modal(model, theme);
    draw_inline_netplay_dialog(model, theme, "Ignored & Blocked", &LauncherModel::np_moderation_open,
                               draw_ignored_blocked_contents);
    draw_netplay_report_modal(model, theme);
    draw_confirmation(model, kRestoreConfirmation);
}

}  // namespace

void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    if (!model) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Set each frame without a condition, so the window keeps filling the viewport when the player
    // resizes it.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // The launcher window has no background of its own, so what is drawn here remains visible
    // behind it.
    draw_crt_background(vp->Pos, vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##launcher", nullptr, flags);

    // Has to run before the header and the body, so that both already show the new view in the
    // frame where the lobby is entered or left.
    follow_lobby(model);
    draw_header(model, theme);
    draw_accent_line(theme);

    // Stays pushed while the body is drawn, so child windows inside a page are transparent too
    // unless they set their own colour.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Keeps 92 pixels free below for the footer: 600 available gives a body of 508. The body does
    // not go under 80, so with 150 left it takes 80.
    ImGui::BeginChild("body", ImVec2(0.0f, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f)), false);
    draw_body(model, theme, window_width);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    draw_footer(model, theme);

    // No dialog is drawn while the commit job runs. Nothing here clears their flags, so one that
    // was open can appear again afterwards.
    if (!commit_job_running()) draw_global_dialogs(model, theme);
    ImGui::End();
}
