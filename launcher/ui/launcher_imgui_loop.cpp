/*
 * Runs the launcher's window from set-up to teardown and returns the action the model ends with.
 * Each pass handles events, refreshes metrics and fonts, polls pads, builds an ImGui frame,
 * renders it and presents it. When a launch commit is requested, a job runs beside the loop: the
 * passes then draw a waiting page, and the loop does not end until that job has been finished. The
 * texture, pad and theme globals are filled here for the drawing code. The clock must be set
 * before a run begins, while the frame hook is looked up on each pass.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imgui_impl_opengl3.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/emoji.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/imgui_sdl2_backend.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/ui_probe.h"
#include "netplay/vantrel_moderation.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"

// Points at s_record while launcher_backend_run is running and is null again once it returns.
LauncherModPreparation* s_launch_commit = nullptr;
// The first g_pad_count entries hold the last poll. They stay unchanged while a commit job runs,
// and are read once more after the loop to prepare the launch.
LauncherGamepadInfo g_pads[8] = {};
int g_pad_count = 0;
// Zero or above keeps gamepad navigation off, see pad_nav_blocked; -1 leaves it alone.
int s_automap_i = -1;
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_memcard;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_tpak;
LauncherTexture g_cart[5];

namespace {

// The longest a pass waits for an event, so that animation, pads and job checks go on at roughly
// 60 passes a second without input.
constexpr int kEventWaitMs = 16;
constexpr int kColorKeyTolerance = 24;
constexpr float kPrepareWidth = 420.0f;
constexpr float kPrepareBarHeight = 12.0f;
constexpr const char* kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                       "cart_green.tga"};
// Video drivers whose global mouse position can be trusted.
constexpr const char* kWhitelist[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};

LauncherFrameHook s_frame_hook = nullptr;
void* s_frame_hook_user = nullptr;
uint64_t (*s_clock)(void) = nullptr;

// The launch-commit record lives for the whole process, so a second run finds it as the first
// left it (a joined, idle job).
LauncherModPreparation s_record;

// The automation script's "item:" commands: of the enabled items so labelled (or choice boxes
// showing that value) in the frame drawn last, the one drawn last, which lies on top (a popup's
// button over the page's of the same name, an open list's row over its box).
bool find_script_item(LauncherPlatform* platform, const char* label, float* x, float* y) {
    // On failure x and y are left untouched, so the caller must test the result first.
    if (!label || !ui_probe_enabled()) return false;
    const UiProbeItem* found = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (!item.disabled && (item.label == label || item.shown() == label || item.value == label))
            found = &item;
    if (!found) return false;
    // Item centres are in logical units and the result is in window units, the reverse of the
    // mouse conversion in the loop: with a ratio of 2, a centre at 100 becomes 200. A missing or
    // non-positive ratio counts as 1.
    const float ratio = platform && platform->window_to_logical > 0.0f ? platform->window_to_logical : 1.0f;
    *x = found->center().x * ratio;
    *y = found->center().y * ratio;
    return true;
}

std::string img(const char* name) {
    return asset((std::string("assets/img/") + name).c_str());
}

// A pad picture with 32 bits per pixel carries its own transparency; any other (or one whose
// header cannot be read) gets its top-left colour keyed out.
LauncherTexture load_pad_picture(const std::string& path) {
    unsigned char header[18] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    // Byte 16 of the 18-byte TGA header is the pixel depth. A short read fails the size test and
    // falls through to colour keying.
    if (got == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
    return launcher_texture_load_colorkey(path.c_str(), kColorKeyTolerance);
}

// Optional pictures that the profile does not name are not loaded and keep their empty texture
// from free_textures or from start-up.
void load_textures(LauncherModel* model) {
    const LauncherSystemProfile* profile = model->profile;
    const char* boxart = model->boxart_image;
    g_boxart = launcher_texture_load(asset(boxart && boxart[0] ? boxart : "assets/img/boxart.tga").c_str());
    g_pad = load_pad_picture(img(profile && profile->pad_image ? profile->pad_image : "pad.tga"));
    if (profile && profile->pad_image_analog && profile->pad_image_analog[0])
        g_pad_analog = launcher_texture_load(img(profile->pad_image_analog).c_str());
    if (profile && profile->pad_image_digital && profile->pad_image_digital[0])
        g_pad_digital = launcher_texture_load(img(profile->pad_image_digital).c_str());
    // Null and empty differ here: a null name takes the stock mark, an empty name means no brand
    // picture at all.
    if (!profile || !profile->brand_image)
        g_brand = launcher_texture_load(img("brand_mark.tga").c_str());
    else if (profile->brand_image[0])
        g_brand = launcher_texture_load(img(profile->brand_image).c_str());
    if (profile && profile->wordmark_image && profile->wordmark_image[0])
        g_wordmark = launcher_texture_load(img(profile->wordmark_image).c_str());
    // The cartridge and pak pictures are loaded only for a console with pak ports.
    if (launcher_model_pak_ports(model) > 0) {
        for (int i = 0; i < 5; i++) g_cart[i] = launcher_texture_load(img(kCartFiles[i]).c_str());
        g_tpak = launcher_texture_load(img("tpak_empty.tga").c_str());
    }
    g_verdict_ok = launcher_texture_load(img("verdict_ok.tga").c_str());
    g_verdict_warn = launcher_texture_load(img("verdict_warn.tga").c_str());
    g_verdict_bad = launcher_texture_load(img("verdict_bad.tga").c_str());
    g_verdict_none = launcher_texture_load(img("verdict_none.tga").c_str());
    g_memcard = launcher_texture_load(img("memcard.tga").c_str());
    if (!vantrel_emoji_flags_load(img("flags.png").c_str()))
        platform_diag("vui",
                      "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider");
}

// Every texture global must be in this list. Since load_textures skips pictures a profile does not
// name, one left over from an earlier run would otherwise show up under the next profile.
void free_textures(void) {
    LauncherTexture* all[] = {&g_boxart,     &g_pad,          &g_pad_analog,  &g_pad_digital,  &g_brand,
                              &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard,
                              &g_wordmark,   &g_cart[0],      &g_cart[1],     &g_cart[2],      &g_cart[3],
                              &g_cart[4],    &g_tpak};
    for (LauncherTexture* t : all) {
        launcher_texture_free(t);
        *t = LauncherTexture{};
    }
    vantrel_emoji_flags_unload();
}

// Compares by prefix, so a driver name that merely begins with a listed one also counts. With no
// current driver the answer is false, and the loop leaves the mouse position alone.
bool sdl_has_global_mouse(void) {
    const char* driver = platform_sdl_current_video_driver();
    if (!driver) return false;
    for (const char* name : kWhitelist)
        if (std::strncmp(driver, name, std::strlen(name)) == 0) return true;
    return false;
}

void draw_preparing(const LauncherTheme& theme, bool closing) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    // The pivot of 0.5 puts the window's middle, not its corner, on the viewport's centre. The
    // height of 0 set next makes it fit its content.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kPrepareWidth, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.bg);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Preparing game##launch_commit", nullptr, flags)) {
        ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
        ImCompat::SweepBar(ImVec2(-1.0f, kPrepareBarHeight));  // indeterminate: no end is known
        const char* text = closing ? "Closing when preparation finishes."
                                   : "Checking and preparing your selected content. Please wait.";
        ImGui::TextWrapped("%s", launcher_i18n_text(text));
    }
    // ImGui wants End after each Begin, even one that returned false, so it stands outside the if.
    ImGui::End();
    ImGui::PopStyleColor();
}

// True while a widget is held or edited, or a popup is open at any level. The loop hands it to the
// prefetch.
bool ui_busy(void) {
    return ImGui::IsAnyItemActive() ||
           ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// While a capture waits for a press, the same press must not also move the focus in the menus.
bool pad_nav_blocked(const LauncherModel* model, bool job) {
    return job || model->capture_active || model->hotkey_capture || model->camera_capture || s_automap_i >= 0;
}

// The in-game close: the game resumes whatever the commit says; a failure is kept for the Mods
// view and told on standard error.
void resume_commit(LauncherModel* model) {
    const VantrelLauncherCModProvider* p = model->mod_provider;
    if (!p || !p->commit) return;
    std::string error;
    try {
        // A result of 0 is failure. The provider's own message is used when it has one, else a
        // general text, so the error is never empty after a failure.
        if (p->commit(p->user_data, launcher_model_effective_rom_path(model)) == 0) {
            const char* text = p->error ? p->error(p->user_data) : nullptr;
            error = text && text[0] ? text : kLauncherModFailed;
        }
    } catch (const std::exception& e) {
        // Exceptions end here as text, of whatever type, so that closing the menu still resumes
        // the game.
        error = e.what() && e.what()[0] ? e.what() : kLauncherModFailed;
    } catch (...) {
        error = kLauncherModRaised;
    }
    if (error.empty()) return;
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s", error.c_str());
    platform_diag("vui", "[vui] mod commit failed: %s", model->mod_error);
}

}  // namespace

// Reads a leading decimal count: "12abc" gives 12, while null, "abc", "0" and "-5" give 0, which
// means no limit. Larger values are capped at kLauncherSmokeFramesMax.
int launcher_smoke_frames(const char* text) {
    if (!text) return 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for one of its own.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    // Tested before the range, so a hugely negative number, which also sets ERANGE, gives 0 and
    // not the cap.
    if (end == text || n <= 0) return 0;
    if (errno == ERANGE || n > kLauncherSmokeFramesMax) return kLauncherSmokeFramesMax;
    return static_cast<int>(n);
}

// A null hook turns the call off. A change during a run takes effect on the next pass.
void launcher_backend_set_frame_hook(LauncherFrameHook hook, void* user) {
    s_frame_hook = hook;
    s_frame_hook_user = user;
}

// Handed to the back-end once at the start of launcher_backend_run, so a change during a run waits
// for the next one.
void launcher_backend_set_clock(uint64_t (*clock)(void)) {
    s_clock = clock;
}

// The theme lives in this stack frame. That is long enough, because the run sets g_th back to null
// before it returns.
int launcher_backend_frame_loop(LauncherPlatform* platform, LauncherModel* model, const char* theme_name) {
    LauncherTheme theme;
    launcher_theme_by_name(&theme, theme_name);
    return launcher_backend_run(platform, model, theme);
}

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme) {
    // 1. The launch-commit record of this run.
    LauncherModPreparation& prep = s_record;
    // Starting a new thread on a joinable std::thread would end the process, so any earlier worker
    // is joined before the record is reset. After the join no other thread touches the fields,
    // hence the relaxed store.
    if (prep.job.thread.joinable()) prep.job.thread.join();
    prep.job.done.store(false, std::memory_order_relaxed);
    prep.job.running = prep.job.start_requested = prep.job.ok = false;
    prep.job.commit = nullptr;
    prep.job.last_error = nullptr;
    prep.job.user_data = nullptr;
    prep.job.rom_path.clear();
    prep.job.error[0] = '\0';
    prep.provider = nullptr;
    prep.observed_path.clear();
    prep.token = 0;
    prep.observed = prep.launch = prep.raised = prep.close_requested = false;
    prep.prep_error[0] = '\0';
    s_launch_commit = &prep;
    launcher_boot_timing_mark("vui:backend_run:begin");

    // 2. The ImGui context, its own font atlas, keyboard navigation, no settings file.
    if (!ImCompat::VersionMatches())
        platform_diag("vui", "[vui] the ImGui library does not match the launcher's build");
    // An atlas passed to CreateContext stays the caller's property, so the teardown deletes it
    // itself, after the context.
    ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
    ImGuiContext* context = ImGui::CreateContext(atlas);
    // CreateContext does not make the new context current when another one already is, hence the
    // explicit call.
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    launcher_pad_nav_reset();
    ImCompat::SetNavCursorAlwaysVisible(ImCompat::NavCursorAlwaysRequested());

    // 3. Theme and back-ends.
    g_th = &theme;
    ImGuiSdl2Backend* backend = new ImGuiSdl2Backend(platform);
    backend->set_clock(s_clock);
    // A failed start does not end the run: events, scripts and jobs go on, and each later renderer
    // call is guarded by this flag.
    const bool renderer = ImGui_ImplOpenGL3_Init("#version 330");
    if (!renderer) platform_diag("vui", "[vui] the OpenGL 3 renderer did not start");
    launcher_boot_timing_mark("vui:imgui_gl_ready");

    // 4.-6. Pictures, fonts, script, moderation list.
    load_textures(model);
    launcher_boot_timing_mark("vui:textures_loaded");
    const std::string font_main = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string font_jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
    const std::string font_symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    const std::string font_emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");
    launcher_debug_init();
    // A script finds items by their labels, so the frames record them while one runs.
    const bool probed = launcher_debug_active() && !ui_probe_enabled();
    if (probed) ui_probe_enable(true);
    launcher_debug_set_item_finder(find_script_item);
    vantrel_moderation_load(asset("").c_str());

    // 7. Smoke count, item probe file and counters.
    const int smoke = launcher_smoke_frames(platform_env_get("ZID_SMOKE_FRAMES"));
    const char* probe_file = platform_env_get("ZID_PROBE_FILE");
    const std::string probe_path = probe_file ? probe_file : "";
    std::string probe_written;
    if (!probe_path.empty()) ui_probe_enable(true);
    int frames = 0;
    bool presented = false;
    bool fonts_built = false;
    // Differs from a real display scale, so the first pass builds the fonts.
    float applied_scale = 0.0f;

    LauncherModCommitJob& job = prep.job;
    for (;;) {
        // Top of the pass: a finished job first, then whether the run goes on.
        if (model->action != LAUNCHER_ACTION_NONE || platform->close_requested) {
            if (!job.running) break;
            // The acquire load keeps the reads of the job's results from moving ahead of the check
            // of the flag.
            if (job.done.load(std::memory_order_acquire)) {
                const bool closing = prep.close_requested || platform->close_requested;
                if (launcher_mod_commit_finish(&prep, model, platform, closing)) break;
            }
        } else if (job.running && job.done.load(std::memory_order_acquire)) {
            if (launcher_mod_commit_finish(&prep, model, platform, prep.close_requested)) break;
        }

        // 1. Smoke limit: exactly N frames are drawn.
        if (smoke > 0 && ++frames > smoke) {
            if (!job.running) {
                platform->close_requested = 1;
                break;
            }
            prep.close_requested = true;
        }

        // 2. Events.
        PlatformSdlEvent event;
        // Waits for the first event, then empties the queue, so a burst of input is handled in one
        // pass and not one event per frame. ImGui sees only the events that launcher_handle_event
        // forwards.
        if (platform_sdl_wait_event_timeout(&event, kEventWaitMs)) {
            do {
                if (launcher_handle_event(platform, model, event) == LAUNCHER_EVENT_FORWARD)
                    backend->process_event(event);
            } while (platform_sdl_poll_event(&event));
        }

        // 3. Metrics and fonts.
        launcher_platform_refresh_metrics(platform);
        // Must come before NewFrame, because ImGui locks the font atlas while a frame is being
        // built.
        if (platform->display_scale != applied_scale || g_emoji_atlas_dirty) {
            apply_scale(theme, platform->display_scale, font_main.c_str(), font_jp.c_str(),
                        font_symbols.c_str(), font_emoji.c_str());
            applied_scale = platform->display_scale;
            if (!fonts_built) launcher_boot_timing_mark("vui:fonts_built");
            fonts_built = true;
        }

        // 4. Pads (not while preparing).
        if (!job.running) {
            g_pad_count = launcher_input_poll(g_pads, 8, model->gyro_offered);
            launcher_binds_sync_vod_pad_sources(model, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
            launcher_poll_pad_capture(model);
        }

        // 5.-7. The frame.
        if (renderer) ImGui_ImplOpenGL3_NewFrame();
        // Decided afresh on each pass and before ImGui::NewFrame, which reads the flag for the
        // frame.
        if (pad_nav_blocked(model, job.running) || !launcher_pad_nav_armed())
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        int32_t pad_ids[8];
        for (int i = 0; i < g_pad_count && i < 8; i++) pad_ids[i] = static_cast<int32_t>(g_pads[i].id);
        backend->new_frame(pad_ids, g_pad_count);
        const float ratio = platform->window_to_logical;
        // Needed only where window units and logical units differ. It stands after the back-end's
        // new_frame and before ImGui::NewFrame so that these values are the ones the frame uses.
        if (platform->window && ratio != 1.0f && ratio > 0.0f && platform->logical_width > 0) {
            const bool minimised =
                platform_sdl_get_window_flags(platform->window) & PLATFORM_SDL_WINDOW_MINIMIZED;
            // A zero display size makes ImGui's renderer skip drawing while the window is
            // minimised.
            io.DisplaySize = minimised ? ImVec2(0.0f, 0.0f)
                                       : ImVec2(static_cast<float>(platform->logical_width),
                                                static_cast<float>(platform->logical_height));
            io.DisplayFramebufferScale = ImVec2(platform->display_scale, platform->display_scale);
            float gx = 0.0f, gy = 0.0f;
            if (sdl_has_global_mouse() &&
                (platform_sdl_get_window_flags(platform->window) & PLATFORM_SDL_WINDOW_INPUT_FOCUS) &&
                platform_sdl_get_global_mouse_state(&gx, &gy)) {
                int wx = 0, wy = 0;
                platform_sdl_get_window_position(platform->window, &wx, &wy);
                // Global position less the window's corner gives window units, and the ratio turns
                // them into logical ones: a mouse at 900, a window at 100 and a ratio of 2 give
                // 400.
                io.MousePos =
                    ImVec2((gx - static_cast<float>(wx)) / ratio, (gy - static_cast<float>(wy)) / ratio);
            }
        }
        ImGui::NewFrame();

        // 8.-9. Draw and render.
        if (job.running)
            draw_preparing(theme, prep.close_requested);
        else
            draw_ui(model, theme, platform->logical_width);
        // Taken after drawing, so a popup opened or a field activated in this frame already
        // counts.
        const bool busy = ui_busy();
        ImGui::Render();

        // 10. The idle prefetch, then a job requested during this frame starts.
        if (!job.running && model->action == LAUNCHER_ACTION_NONE && !platform->close_requested)
            launcher_mod_prefetch(&prep, model, busy);
        // Started only once the frame is complete, so a frame begun with the normal view also ends
        // with it; the waiting page appears on the next pass.
        if (job.start_requested) {
            // A close that arrived in the same pass is carried into the record, so the waiting
            // page says so and the finish is told.
            if (platform->close_requested) prep.close_requested = true;
            launcher_mod_commit_start(&prep);
        }

        // 11. Clear and draw.
        if (g_gl.Viewport) {
            // The viewport is in real pixels, while the layout above works in logical units.
            g_gl.Viewport(0, 0, platform->pixel_width, platform->pixel_height);
            g_gl.ClearColor(theme.bg.x, theme.bg.y, theme.bg.z, theme.bg.w);
            g_gl.Clear(GL_COLOR_BUFFER_BIT);
        }
        if (renderer) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // 12. The test script and the test hook.
        if (job.running) {
            // The script cannot act on the views during a job, so a step that is due is taken as a
            // request to close.
            if (launcher_debug_step_pending(platform)) prep.close_requested = true;
        } else {
            launcher_debug_step(platform, model);
        }
        if (s_frame_hook) s_frame_hook(platform, model, s_frame_hook_user);
        if (!probe_path.empty()) {
            std::string probe = ui_probe_text(platform->window_to_logical);
            // The file is replaced only when the text changed. probe_written is updated only after
            // a successful write, so a failed one is tried again on the next pass.
            if (probe != probe_written &&
                platform_replace_file(probe_path.c_str(), probe.data(), probe.size(), 0644, false))
                probe_written = std::move(probe);
        }

        // 13. Present.
        launcher_platform_present(platform);
        if (!presented) launcher_boot_timing_mark("vui:first_swap");
        presented = true;
    }

    // Teardown.
    launcher_boot_timing_mark("vui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("vui:input_closed");
    free_textures();
    // The renderer and the back-end go before the context they were started on, and the atlas goes
    // last, since the context still refers to it.
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    delete backend;
    launcher_debug_set_item_finder(nullptr);
    if (probed || !probe_path.empty()) ui_probe_enable(false);
    ImGui::DestroyContext(context);
    IM_DELETE(atlas);
    g_th = nullptr;
    launcher_boot_timing_mark("vui:backend_closed");

    // Closing the window without choosing anything resumes a running game and otherwise quits. An
    // action already chosen is kept.
    if (platform->close_requested && model->action == LAUNCHER_ACTION_NONE) {
        if (model->in_game) {
            resume_commit(model);
            model->action = LAUNCHER_ACTION_PLAY;
        } else {
            model->action = LAUNCHER_ACTION_QUIT;
        }
    }
    // Uses the pads from the last poll, as input is already shut down by now.
    if (model->action == LAUNCHER_ACTION_PLAY || model->action == LAUNCHER_ACTION_RELAUNCH)
        launcher_binds_prepare_vod_launch(model, g_pads, g_pad_count);
    s_launch_commit = nullptr;
    // No worker outlives the run, so the record is idle when the next one resets it.
    if (job.thread.joinable()) job.thread.join();
    return model->action;
}
