/*
 * Turns the PPU's finished picture into what the window shows and times each stage.
 * DrawPpuFrameWithPerf runs the path: PreparePpuFrame fixes the frame size and binds the PPU, the
 * backend's BeginDraw supplies a surface, the picture is composed in g_frame_stage, blended,
 * copied to g_frozen_frame, given its on-screen display, handed to the diagnostics and copied to
 * the surface before EndDraw. g_snes_width and g_snes_height carry the size between these steps.
 * The diagnostics keep their settings, open log and counters in s_diag, which is filled once and
 * stays until PresentResetDiagnostics.
 */
#include "host/present.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/framedump.h"
#include "host/host_main.h"
#include "host/host_outputs.h"
#include "host/host_profile.h"
#include "host/osd.h"
#include "host/renderer.h"
#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_widescreen.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/widescreen.h"
#include "shell/overlay.h"

namespace {

// These limits keep a frame inside the fixed buffers: 1,024 × 240 pixels × 4 bytes is exactly
// PRESENT_MAX_FRAME_BYTES, and 800 × 240 × 4 is exactly PRESENT_MAX_BLEND_BYTES. Raise a limit
// only together with its buffer.
constexpr int kMaxWidth = 1024;
constexpr int kMaxWidescreenWidth = 800;
constexpr int kMaxHeight = 240;
constexpr int kNarrowPitch = 1024;  // the PPU's 256 columns

uint32_t s_ppu_pixels[PRESENT_MAX_FRAME_BYTES / 4];

// The diagnostic settings, read at the first presentation.
struct PresentDiagnostics {
    // Set before the settings are looked up, so the environment is consulted once and not at every
    // presentation.
    bool read = false;
    const char* screenshot = nullptr;
    int64_t screenshot_frame = 1;
    bool screenshot_taken = false;
    const char* dir = nullptr;
    const char* log_path = nullptr;
    int64_t from = 0;
    int64_t to = 2147483647;
    bool log_on = false;     // PRESENT_LOG or SCREENSHOT_DIR given and no failure yet
    FILE* log = nullptr;     // opened at the first logged presentation, unbuffered
    uint64_t log_bytes = 0;  // the whole lines written to it
    // Goes up only after the line and its picture are both written, so the first column of the log
    // is also the number in present_%06u.ppm.
    uint32_t index = 0;      // logged presentations so far
};
PresentDiagnostics s_diag;

// A whole number with any base prefix ("16", "0x10", "020") that is at least 0; otherwise (text
// that is no number, a negative one, or too large) the fallback.
int64_t read_count(const char* name, int64_t fallback) {
    const char* text = HostGetenv(name);
    if (!text) return fallback;
    // strtoll reports overflow only through errno and does not clear it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // `end == text` catches text without digits, and `*end` catches trailing characters: "12x" is
    // refused as a whole, not read as 12.
    if (errno || end == text || *end || v < 0) {
        platform_diag("present", "[present] %s=%s is not a frame number; using %lld\n", name, text,
                      static_cast<long long>(fallback));
        return fallback;
    }
    return v;
}

void read_diagnostics() {
    if (s_diag.read) return;
    s_diag.read = true;
    s_diag.screenshot = HostGetenv("SCREENSHOT");
    s_diag.screenshot_frame = read_count("SCREENSHOT_FRAME", 1);
    s_diag.dir = HostGetenv("SCREENSHOT_DIR");
    s_diag.log_path = HostGetenv("PRESENT_LOG");
    s_diag.from = read_count("SCREENSHOT_FROM", 0);
    s_diag.to = read_count("SCREENSHOT_TO", 2147483647);
    s_diag.log_on = s_diag.dir || s_diag.log_path;
}

// The log stops at its first failure, with one report: a full disk or a removed folder would
// otherwise fail (and be reported) at every presentation.
void stop_log(const char* path) {
    // errno is turned into text first, because the reports and fclose below may change it. Callers
    // that find a fault of their own set errno before coming here.
    const char* reason = std::strerror(errno);
    platform_diag("present", "[present] cannot write %s (%s); the present log stops\n", path, reason);
    host_report_breadcrumb("present log stopped: cannot write %s", path);
    host_output_failed("present log %.180s (%s)", path, reason);
    if (s_diag.log) std::fclose(s_diag.log);
    s_diag.log = nullptr;
    // log_presentation tests this flag first, so later presentations return at once and the file
    // is not opened again.
    s_diag.log_on = false;
}

// The usual CRC-32 start value and final inversion, with the state carried from row to row. Only
// width × 4 bytes of a row are fed in, so padding at the end of a row does not change the result;
// the unused top byte of each pixel does count.
uint32_t frame_crc(const uint32_t* pixels, int pitch, int width, int height) {
    uint32_t state = 0xFFFFFFFFu;
    for (int y = 0; y < height; y++)
        state =
            crc32_update(state, reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch,
                         static_cast<size_t>(width) * 4);
    return ~state;
}

// The plain mean of all red, green and blue values, without weights, from 0 to 255. A frame of
// pure red 0x00FF0000 gives 255 / 3 = 85.
double frame_luma(const uint32_t* pixels, int pitch, int width, int height) {
    uint64_t sum = 0;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                                static_cast<ptrdiff_t>(y) * pitch);
        for (int x = 0; x < width; x++) {
            const uint32_t p = row[x];
            sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        }
    }
    const uint64_t n = static_cast<uint64_t>(width) * height * 3;
    return n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

// One whole line of the log, or none: a line the disk took only part of is cut off again.
bool log_line(const char* line) {
    return host_output_append(s_diag.log, line, std::strlen(line), &s_diag.log_bytes);
}

void log_presentation(const uint32_t* pixels, int pitch, int width, int height, uint32_t frame) {
    // Both ends of the range are included. Presentations outside it do not advance the index, so
    // numbering starts at 0 with the first one logged.
    if (!s_diag.log_on || g_present_frame < s_diag.from || g_present_frame > s_diag.to) return;
    char path[1024];
    // The log is created at the first presentation in range, so a range never reached leaves no
    // file. PRESENT_LOG names the file itself; with only SCREENSHOT_DIR given, it becomes
    // presents.csv in that folder.
    if (!s_diag.log) {
        const int n = s_diag.log_path ? std::snprintf(path, sizeof path, "%s", s_diag.log_path)
                                      : std::snprintf(path, sizeof path, "%s/presents.csv", s_diag.dir);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            // snprintf does not set errno for a cut-off path, and stop_log takes its reason from
            // there.
            errno = ENAMETOOLONG;
            return stop_log(s_diag.log_path ? s_diag.log_path : s_diag.dir);
        }
        s_diag.log = std::fopen(path, "w");
        // Unbuffered: a failed write is seen at the line it hit, and nothing is held back.
        if (s_diag.log) std::setvbuf(s_diag.log, nullptr, _IONBF, 0);
        if (!s_diag.log || !log_line("present,frame,alpha,crc32,luma\n")) return stop_log(path);
    }
    char line[96];
    std::snprintf(line, sizeof line, "%u,%u,%.4f,%08x,%.3f\n", s_diag.index, g_present_frame, g_present_alpha,
                  frame_crc(pixels, pitch, width, height), frame_luma(pixels, pitch, width, height));
    if (!log_line(line)) return stop_log(s_diag.log_path ? s_diag.log_path : "presents.csv");
    // Pictures need SCREENSHOT_DIR; PRESENT_LOG alone gives only the lines. The line is written
    // first, so a failed picture leaves its line in the log.
    if (s_diag.dir) {
        const int n = std::snprintf(path, sizeof path, "%s/present_%06u.ppm", s_diag.dir, s_diag.index);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            errno = ENAMETOOLONG;
            return stop_log(s_diag.dir);
        }
        if (!WritePpm(path, pixels, pitch, width, height, frame, 0)) return stop_log(path);
    }
    s_diag.index++;
}

// Copies row by row because the two pitches may differ. Padding in the destination is left as it
// was, and the two areas must not overlap, since memcpy does not allow it.
void copy_rows(uint32_t* dst, int dst_pitch, const uint32_t* src, int src_pitch, int width, int height) {
    for (int y = 0; y < height; y++)
        std::memcpy(reinterpret_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(y) * dst_pitch,
                    reinterpret_cast<const uint8_t*>(src) + static_cast<ptrdiff_t>(y) * src_pitch,
                    static_cast<size_t>(width) * 4);
}

bool game_is_widescreen() {
    return g_game && g_game->widescreen;
}

}  // namespace

uint32_t* g_my_pixels = s_ppu_pixels;
// The last size that was positive in both directions. It stands in while neither the backend nor
// the window gives one; before the first such size it is 0 × 0, and the game's choose_frame_size
// hook must cope with that.
int g_last_drawable_width = 0;
int g_last_drawable_height = 0;
uint32_t g_frame_stage[PRESENT_MAX_FRAME_BYTES / 4];
uint32_t g_frozen_frame[PRESENT_MAX_FRAME_BYTES / 4];
int g_frozen_w = 0;
int g_frozen_h = 0;

void PreparePpuFrame(void) {
    int32_t dw = 0, dh = 0;
    if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&dw, &dh);
    if (dw <= 0 || dh <= 0) platform_sdl_get_window_size(g_window, &dw, &dh);
    if (dw > 0 && dh > 0) {
        g_last_drawable_width = dw;
        g_last_drawable_height = dh;
    } else {
        dw = g_last_drawable_width;
        dh = g_last_drawable_height;
    }

    int32_t w = g_game && g_game->frame_width > 0 ? g_game->frame_width : HOST_DEFAULT_FRAME_WIDTH;
    int32_t h = g_game && g_game->frame_height > 0 ? g_game->frame_height : HOST_DEFAULT_FRAME_HEIGHT;
    if (g_game && g_game->choose_frame_size) g_game->choose_frame_size(dw, dh, &w, &h);
    const bool wide = game_is_widescreen();
    // A size out of range is replaced by the default, not cut to the limit, and width and height
    // are judged separately. This comes after the hook because the hook may return anything, and
    // the buffers depend on the result.
    if (w < 1 || w > (wide ? kMaxWidescreenWidth : kMaxWidth)) w = HOST_DEFAULT_FRAME_WIDTH;
    if (h < 1 || h > kMaxHeight) h = HOST_DEFAULT_FRAME_HEIGHT;
    g_snes_width = w;
    g_snes_height = h;

    // A widescreen frame narrower than the console's 256 columns has no extra area (a negative
    // count would reach the PPU as its 272-column maximum).
    const int extra = wide && w > 256 ? (w - 256) / 2 : 0;
    g_ws_extra = extra;
    g_ws_active = extra != 0;

    g_new_ppu = g_ppu_render_flags & 1;
    // Bit 8 is set or cleared from the configuration at each call, so a changed setting takes
    // effect with the next frame; the other flags are kept.
    g_ppu_render_flags = g_config.no_sprite_limits ? (g_ppu_render_flags | 8u) : (g_ppu_render_flags & ~8u);
    if (g_ppu) {
        // The extra columns exist only in the optimised renderer.
        PpuBeginDrawing(g_ppu, g_my_pixels, wide ? static_cast<uint32_t>(w) * 4 : kNarrowPitch,
                        g_ppu_render_flags | (g_ws_active ? 1u : 0u));
        PpuSetExtraSpace(g_ppu, extra);
    }
}

void RtlDrawPpuFrame(uint32_t* destination, int pitch) {
    if (!destination) return;
    // A draw hook that returns false has declined the frame, and the widescreen presenter draws it
    // instead.
    if (g_game && g_game->draw &&
        g_game->draw(destination, pitch, g_my_pixels, g_snes_width, g_snes_height, g_present_alpha))
        return;
    RtlWidescreenPresent(destination, pitch, g_my_pixels, g_snes_width, g_snes_height);
}

void ComposeOsd(uint32_t* destination, int pitch, int width, int height, int divisor) {
    // Guards the divisions below against zero.
    if (divisor < 1) divisor = 1;
    uint32_t* img = nullptr;
    int32_t iw = 0, ih = 0;
    if (snes_osd_image(&img, &iw, &ih) && img && iw > 0 && ih > 0) {
        snes_ovl_blit_panel_rect(destination, pitch, width, height, img, iw, ih, 4 / divisor, 4 / divisor,
                                 iw / divisor, ih / divisor);
    }
    if (snes_osd_volume_image(&img, &iw, &ih) && img && iw > 0 && ih > 0) {
        // Placed from the right edge: at width 256, divisor 2 and an image 40 wide, x is 256 - 2 -
        // 20 = 234. At height 224 an image 100 high starts at (224 - 50) / 2 = 87.
        snes_ovl_blit_panel_rect(destination, pitch, width, height, img, iw, ih,
                                 width - 4 / divisor - iw / divisor, (height - ih / divisor) / 2,
                                 iw / divisor, ih / divisor);
    }
    // Called even when neither image was drawn, so the display hears of each composed frame.
    snes_osd_present_done();
}

bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
              int log) {
    // The pitch must cover a whole row, or the loop below would read into the next one. errno is
    // set after the breadcrumb so that the caller sees EINVAL.
    if (!path || !pixels || width < 1 || height < 1 || pitch < width * 4) {
        host_report_breadcrumb("screenshot: cannot open %s", path ? path : "(null)");
        errno = EINVAL;
        return false;
    }
    char header[64];
    const int hn = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    // The whole file is built in memory so it can be replaced in one step. For 256 × 224 the
    // header takes 15 bytes and the pixels 172,032.
    std::vector<uint8_t> data(static_cast<size_t>(hn) + static_cast<size_t>(width) * height * 3);
    std::memcpy(data.data(), header, static_cast<size_t>(hn));
    uint8_t* out = data.data() + hn;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                                static_cast<ptrdiff_t>(y) * pitch);
        for (int x = 0; x < width; x++) {
            *out++ = static_cast<uint8_t>(row[x] >> 16);
            *out++ = static_cast<uint8_t>(row[x] >> 8);
            *out++ = static_cast<uint8_t>(row[x]);
        }
    }
    // A diagnostic picture need not wait for the disk; it must only never be seen half written.
    if (!platform_replace_file(path, data.data(), data.size(), 0644, false)) {
        // Kept across the breadcrumb, which may change errno; callers put it into their report.
        const int error = errno;
        host_report_breadcrumb("screenshot: cannot open %s", path);
        errno = error;
        return false;
    }
    if (log) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
    return true;
}

void DrawPpuFrameWithPerf(void) {
    const double t0 = host_profile_now();
    // Runs before the backend is checked, so the PPU is bound and the size set even when there is
    // nothing to present to.
    PreparePpuFrame();
    if (!g_renderer_funcs.BeginDraw || !g_renderer_funcs.EndDraw) return;
    const int w = g_snes_width, h = g_snes_height;
    uint8_t* surface = nullptr;
    int32_t surface_pitch = 0;
    g_renderer_funcs.BeginDraw(w, h, &surface, &surface_pitch);
    const double t1 = host_profile_now();
    host_profile_add(HOST_STAGE_SURFACE_ACQUIRE, t1 - t0, g_present_frame);
    if (!surface) {
        // BeginDraw is still matched by EndDraw when it gave no surface; the frame is then neither
        // composed nor logged.
        g_renderer_funcs.EndDraw();
        return;
    }

    const size_t bytes = static_cast<size_t>(w) * h * 4;
    // The stage is ordinary memory with tightly packed rows, which matters because blending, the
    // frozen copy and the diagnostics read the picture back. Blending implies staging, since its
    // size limit is the smaller one.
    const bool blending = g_config.frame_blend && g_blend && bytes <= PRESENT_MAX_BLEND_BYTES;
    const bool staged = blending || bytes <= PRESENT_MAX_FRAME_BYTES;
    uint32_t* target = staged ? g_frame_stage : reinterpret_cast<uint32_t*>(surface);
    const int pitch = staged ? w * 4 : surface_pitch;

    if (!(g_game && g_game->draw && g_game->draw(target, pitch, g_my_pixels, w, h, g_present_alpha)))
        RtlWidescreenPresent(target, pitch, g_my_pixels, w, h);

    if (blending) {
        // The same frame may be presented more than once. g_blend_frame remembers the one blended
        // last, so a repeat takes the holding variant and only a new frame goes through the normal
        // blend.
        if (g_present_frame == static_cast<uint32_t>(g_blend_frame)) {
            vantrel_frame_blend_apply_holding(g_blend, target, w, h, static_cast<size_t>(pitch));
        } else {
            vantrel_frame_blend_apply(g_blend, target, w, h, static_cast<size_t>(pitch));
            g_blend_frame = static_cast<int32_t>(g_present_frame);
        }
    }

    // Must stay between blending and ComposeOsd: earlier it would miss the blend, later the
    // display's text would be baked into the copy.
    if (w > 0 && h > 0 && bytes <= PRESENT_MAX_FRAME_BYTES) {
        copy_rows(g_frozen_frame, w * 4, target, pitch, w, h);
        g_frozen_w = w;
        g_frozen_h = h;
    }

    ComposeOsd(target, pitch, w, h, 2);

    // Held at 0 while the counter is 0, as subtracting would wrap to 4294967295.
    const uint32_t frame = snes_frame_counter > 0 ? static_cast<uint32_t>(snes_frame_counter - 1) : 0;
    FrameDump_Present(frame, target, static_cast<uint32_t>(pitch), static_cast<uint32_t>(w),
                      static_cast<uint32_t>(h));
    FrameDump_Ppu(frame, g_ppu);
    read_diagnostics();
    // Uses >= so that the picture is still taken if the exact frame number is never presented. The
    // taken flag is set before writing, so a failure is reported once and not retried at each
    // frame.
    if (s_diag.screenshot && !s_diag.screenshot_taken && g_present_frame >= s_diag.screenshot_frame) {
        s_diag.screenshot_taken = true;
        // Said in the count the setting uses: SCREENSHOT_FRAME=20 is the picture of frame 20.
        if (!WritePpm(s_diag.screenshot, target, pitch, w, h, g_present_frame, 1)) {
            host_output_failed("screenshot %.180s (%s)", s_diag.screenshot, std::strerror(errno));
        }
    }
    log_presentation(target, pitch, w, h, frame);

    // The copy to the surface comes last, so the dumps, the screenshot and the log describe the
    // same pixels the backend receives.
    if (staged) copy_rows(reinterpret_cast<uint32_t*>(surface), surface_pitch, target, pitch, w, h);
    const double t2 = host_profile_now();
    // This stage also includes the time spent on frame dumps, the screenshot and the log, so
    // timings taken with them on are higher.
    host_profile_add(HOST_STAGE_COMPOSE, t2 - t1, g_present_frame);

    g_renderer_funcs.EndDraw();
    const double t3 = host_profile_now();
    host_profile_add(HOST_STAGE_UPLOAD_PRESENT, t3 - t2, g_present_frame);
    if (g_profile) host_profile_record_present(g_present_frame, t3, RtlLastFramePeriods());
}

void PresentResetDiagnostics(void) {
    // The file must be closed before the assignment below, which drops the only pointer to it.
    if (s_diag.log) std::fclose(s_diag.log);
    s_diag = PresentDiagnostics{};
}
