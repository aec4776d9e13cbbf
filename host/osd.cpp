#include "host/osd.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hw/cart/dsp1.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "shell/overlay.h"
#include "shell/util.h"

namespace {

constexpr int kTextBytes = 64;
constexpr int kMaxChars = 64;
constexpr int kNoticeBytes = OSD_NOTICE_CHARS + 1;
// The notice after the status line's own parts ("%d FPS  TURBO  Paused  "), never cut by them.
constexpr int kStatusBytes = kNoticeBytes + 32;
// A line's rows at most. A row ends short only where the next word does not fit in it, and that
// word fills the next row at least as far: two rows after another hold a row's room or more.
constexpr int max_rows(int chars) {
    return 2 * (chars / OSD_ROW_CHARS + 1);
}
constexpr int kMaxRows = max_rows(kStatusBytes - 1) + max_rows(kTextBytes - 1);
constexpr int kImgW = OSD_ROW_CHARS * 16 + 8;
constexpr int kImgH = 6 + 18 * kMaxRows;
constexpr int kHistory = 64;
constexpr uint64_t kCounterHz = 1000000000ull;  // the counter counts nanoseconds

uint32_t system_ticks() {
    return static_cast<uint32_t>(platform_ticks_ms());
}
uint32_t (*s_ticks)() = system_ticks;
uint64_t (*s_counter)() = pellory_host_now_ns;

int32_t s_fps_visible, s_turbo, s_paused;
char s_notice[kNoticeBytes];
char s_status[kStatusBytes];
int32_t s_status_active;

// The counter at each of the last kHistory + 1 frames: the meter is the frames between the
// oldest and the newest over the time between them. (A mean of each frame's own rate weighed a
// frame of 1 ms as much as one of 17 ms and showed turbo at about twice its rate.)
uint64_t s_fps_ticks[kHistory + 1];
int32_t s_fps_pos;         // where the next frame's counter goes
int32_t s_fps_count;       // counters held, up to kHistory + 1
uint64_t s_fps_paused_at;  // the counter when the game last stood still

char s_msg[kTextBytes];
int32_t s_msg_active;
uint32_t s_expire_ms;

int32_t s_vol_percent = -1;
int32_t s_vol_dirty, s_vol_active;
int32_t s_vol_unseen;  // shown since the image was last handed out
uint32_t s_vol_expire_ms;
uint32_t s_vol_img[OSD_VOLUME_W * OSD_VOLUME_H];

uint32_t s_img[kImgW * kImgH];
int32_t s_img_w, s_img_h;
int32_t s_img_dirty = 1;

int32_t s_needs_clear;

SDL_Renderer* s_ren;
SDL_Texture* s_tex;
int32_t s_texture_width, s_texture_height;

bool expired(uint32_t deadline) {
    return static_cast<int32_t>(s_ticks() - deadline) >= 0;
}

// The 2× font: every set bit a 2 × 2 white block; positions in 2-pixel cells. `count` characters
// at most; a character outside the font (a byte outside 32..126, or a whole UTF-8 sequence) is
// one '?'.
void draw_text_2x(uint32_t* img, int32_t w, int32_t h, int32_t cell_x, int32_t cell_y, const char* text,
                  int count = kMaxChars) {
    size_t left = std::strlen(text);
    for (int i = 0; left > 0 && i < count && i < kMaxChars; i++) {
        const size_t bytes = utf8_char_length(text, left);
        int ch = static_cast<unsigned char>(text[0]);
        text += bytes;
        left -= bytes;
        if (bytes > 1 || ch < OVL_FONT_FIRST || ch > OVL_FONT_LAST) ch = '?';
        const uint8_t* glyph = FONT8X8[ch - OVL_FONT_FIRST];
        for (int row = 0; row < 8; row++) {
            for (int col = 0; col < 8; col++) {
                if (glyph[row] & (1u << col))
                    snes_ovl_fill_rect(img, w, h, (cell_x + i * 8 + col) * 2, (cell_y + row) * 2, 2, 2,
                                       0xFFFFFFFFu);
            }
        }
    }
}

// The parts shown, two blanks apart: "%d FPS", "TURBO", "Paused", the notice.
void refresh_status() {
    char text[kStatusBytes] = "";
    const int fps = static_cast<int>(snes_osd_fps() + 0.5f);
    if (s_fps_visible) std::snprintf(text, sizeof text, "%d FPS", fps);
    const char* notice = s_notice[0] ? s_notice : nullptr;
    for (const char* part : {s_turbo ? "TURBO" : nullptr, s_paused ? "Paused" : nullptr, notice}) {
        if (!part) continue;
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%s%s", used ? "  " : "", part);
    }
    if (std::strcmp(text, s_status) == 0) return;
    const int32_t was_active = s_status_active;
    utf8_copy(s_status, sizeof s_status, text);
    s_status_active = s_status[0] != 0;
    if (was_active && !s_status_active) s_needs_clear = 1;
    s_img_dirty = 1;
}

// A switch of the status line; the text follows a change. Its state after the call.
int32_t set_status_flag(int32_t* flag, int32_t on) {
    const int32_t v = on != 0;
    if (v != *flag) {
        *flag = v;
        refresh_status();
    }
    return *flag;
}

void clear_meter() {
    std::memset(s_fps_ticks, 0, sizeof s_fps_ticks);
    s_fps_pos = 0;
    s_fps_count = 0;
}

void expire_toast() {
    if (s_msg_active && expired(s_expire_ms)) {
        s_msg_active = 0;
        s_msg[0] = 0;
        s_needs_clear = 1;
        s_img_dirty = 1;
    }
}

// The volume bar's expiry; true while it stays.
bool volume_alive() {
    if (!s_vol_active) return false;
    if (expired(s_vol_expire_ms)) {
        s_vol_active = 0;
        s_needs_clear = 1;
        return false;
    }
    return true;
}

void draw_volume() {
    uint32_t* img = s_vol_img;
    const int w = OSD_VOLUME_W, h = OSD_VOLUME_H;
    snes_ovl_fill_rect(img, w, h, 0, 0, w, h, 0xC0202020u);
    snes_ovl_fill_rect(img, w, h, 22, 4, 16, 128, 0xFF505050u);
    const int p = s_vol_percent;
    if (p > 0) {
        const int q = (p * 64 + 50) / 100;
        snes_ovl_fill_rect(img, w, h, 22, 132 - 2 * q, 16, 2 * q, 0xFFFFFFFFu);
    }
    for (int row : {36, 68, 100}) {
        snes_ovl_fill_rect(img, w, h, 20, row, 2, 2, 0xFFC0C0C0u);
        snes_ovl_fill_rect(img, w, h, 38, row, 2, 2, 0xFFC0C0C0u);
    }
    char label[16];
    const int n = std::snprintf(label, sizeof label, "%d%%", p);
    draw_text_2x(img, w, h, (30 - 8 * n) >> 1, 69, label);
}

struct Row {
    const char* text;
    int count;
};

// Appends the rows of `text` to `rows` (holding `n`, up to kMaxRows). Rows are counted in
// characters, each one glyph wide, and end between characters.
void add_rows(const char* text, Row* rows, int* n) {
    const char* p = text;
    while (*p && *n < kMaxRows) {
        const size_t left = std::strlen(p);
        // The row's room: `taken` bytes after `shown` characters, and the last blank after the
        // first character that leaves the row no longer.
        size_t taken = 0, blank = 0;
        int shown = 0, before_blank = 0;
        while (taken < left && shown < OSD_ROW_CHARS) {
            taken += utf8_char_length(p + taken, left - taken);
            shown++;
            if (p[taken] == ' ') {
                blank = taken;
                before_blank = shown;
            }
        }
        if (taken < left && blank > 0) {
            taken = blank;
            shown = before_blank;
            for (size_t end = blank; end > 0 && p[end - 1] == ' '; end--) shown--;
        } else if (taken < left && p[taken] == '.' && p[taken - 1] == '.') {
            // Inside a word the row never ends between two dots, so a "..." that marks a cut
            // stays whole: the dots go on in the next row, unless they began this one.
            size_t dots = taken;
            while (dots > 0 && p[dots - 1] == '.') dots--;
            if (dots > 0) {
                shown -= static_cast<int>(taken - dots);
                taken = dots;
            }
        }
        rows[(*n)++] = Row{p, shown};
        p += taken;
        while (*p == ' ') p++;
    }
}

void draw_text_box() {
    Row rows[kMaxRows];
    int n = 0;
    if (s_status_active) add_rows(s_status, rows, &n);
    if (s_msg_active) add_rows(s_msg, rows, &n);
    int c = 0;
    for (int i = 0; i < n; i++) c = std::max(c, rows[i].count);
    s_img_w = c * 16 + 8;
    s_img_h = 6 + 18 * n;
    snes_ovl_fill_rect(s_img, s_img_w, s_img_h, 0, 0, s_img_w, s_img_h, 0xFF202020u);
    for (int i = 0; i < n; i++)
        draw_text_2x(s_img, s_img_w, s_img_h, 2, 2 + 9 * i, rows[i].text, rows[i].count);
    s_img_dirty = 0;
}

void set_outputs(uint32_t** pixels, int32_t* width, int32_t* height, uint32_t* p, int32_t w, int32_t h) {
    if (pixels) *pixels = p;
    if (width) *width = w;
    if (height) *height = h;
}

}  // namespace

int32_t snes_osd_set_fps_visible(int32_t visible) {
    const int32_t on = visible != 0;
    if (on != s_fps_visible) {
        s_fps_visible = on;
        if (on) clear_meter();
        refresh_status();
    }
    return s_fps_visible;
}

int32_t snes_osd_toggle_fps(void) {
    return snes_osd_set_fps_visible(!s_fps_visible);
}

int32_t snes_osd_fps_visible(void) {
    return s_fps_visible;
}

int32_t snes_osd_set_turbo(int32_t on) {
    return set_status_flag(&s_turbo, on);
}

int32_t snes_osd_turbo(void) {
    return s_turbo;
}

int32_t snes_osd_set_paused(int32_t on) {
    const int32_t was = s_paused;
    set_status_flag(&s_paused, on);
    // The time the game stands still is no frame time: the frames before it are moved up by it,
    // so the readout after a pause is the rate the game ran at, not one that climbs back slowly.
    if (!was && s_paused) s_fps_paused_at = s_counter();
    if (was && !s_paused) {
        const uint64_t still = s_counter() - s_fps_paused_at;
        for (uint64_t& tick : s_fps_ticks) tick += still;
    }
    return s_paused;
}

void snes_osd_set_notice(const char* text) {
    const char* shown = text ? text : "";
    if (std::strncmp(shown, s_notice, sizeof s_notice - 1) == 0) return;
    utf8_copy(s_notice, sizeof s_notice, shown);
    refresh_status();
}

void snes_osd_note_frame(void) {
    s_fps_ticks[s_fps_pos] = s_counter();
    s_fps_pos = (s_fps_pos + 1) % (kHistory + 1);
    if (s_fps_count < kHistory + 1) s_fps_count++;
    if (s_fps_visible && s_fps_count >= 2) refresh_status();
}

float snes_osd_fps(void) {
    if (s_fps_count < 2) return 0.0f;
    const uint64_t newest = s_fps_ticks[(s_fps_pos + kHistory) % (kHistory + 1)];
    const uint64_t oldest = s_fps_ticks[(s_fps_pos + kHistory + 1 - s_fps_count) % (kHistory + 1)];
    if (newest <= oldest) return 0.0f;
    return static_cast<float>(static_cast<double>(s_fps_count - 1) * kCounterHz / (newest - oldest));
}

void snes_osd_push(const char* text, int32_t duration_ms) {
    if (!text || !text[0]) return;
    utf8_copy(s_msg, sizeof s_msg, text);
    s_msg_active = 1;
    s_needs_clear = 0;
    s_expire_ms = s_ticks() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 2000);
    s_img_dirty = 1;
}

void snes_osd_show_chip_message(const char* message) {
    if (!message || !message[0]) return;
    char text[kTextBytes];
    utf8_copy(text, sizeof text, message);
    // The first sentence ends at a full stop followed by a blank.
    const char* stop = std::strstr(message, ". ");
    if (stop && stop - message + 1 < static_cast<std::ptrdiff_t>(sizeof text))
        text[stop - message + 1] = '\0';
    snes_osd_push(text, 8000);
}

void snes_osd_install_dsp1_message_hook(void) {
    dsp1_set_message_hook(snes_osd_show_chip_message);
}

static void push_slot(const char* format, int32_t slot) {
    char text[kTextBytes];
    std::snprintf(text, sizeof text, format, slot);
    snes_osd_push(text, 2000);
}

void snes_osd_push_slot_saved(int32_t slot) {
    push_slot("Slot %d saved", slot);
}
void snes_osd_push_slot_loaded(int32_t slot) {
    push_slot("Slot %d loaded", slot);
}
void snes_osd_push_slot_empty(int32_t slot) {
    push_slot("Slot %d empty", slot);
}
void snes_osd_push_slot_save_failed(int32_t slot) {
    push_slot("Slot %d save failed", slot);
}
void snes_osd_push_slot_load_failed(int32_t slot) {
    push_slot("Slot %d load failed", slot);
}

void snes_osd_note_volume(int32_t percent) {
    const int32_t p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (p != s_vol_percent) s_vol_dirty = 1;
    s_vol_percent = p;
    if (!s_vol_active) s_vol_unseen = 1;
    s_vol_active = 1;
    s_vol_expire_ms = s_ticks() + 1500;
}

int32_t snes_osd_volume_image(uint32_t** pixels, int32_t* width, int32_t* height) {
    if (!volume_alive()) {
        set_outputs(pixels, width, height, nullptr, 0, 0);
        return 0;
    }
    if (s_vol_dirty) {
        draw_volume();
        s_vol_dirty = 0;
    }
    s_vol_unseen = 0;
    set_outputs(pixels, width, height, s_vol_img, OSD_VOLUME_W, OSD_VOLUME_H);
    return 1;
}

int32_t snes_osd_image(uint32_t** pixels, int32_t* width, int32_t* height) {
    expire_toast();
    if (!s_msg_active && !s_status_active) {
        set_outputs(pixels, width, height, nullptr, 0, 0);
        return 0;
    }
    if (s_img_dirty) draw_text_box();
    set_outputs(pixels, width, height, s_img, s_img_w, s_img_h);
    return 1;
}

int32_t snes_osd_needs_present(void) {
    expire_toast();
    if (s_msg_active) return 1;
    if (s_status_active) return 1;
    if (volume_alive()) return 1;
    return s_needs_clear;
}

int32_t snes_osd_changed(void) {
    expire_toast();
    const bool volume = volume_alive() && (s_vol_dirty || s_vol_unseen);
    const bool text = s_img_dirty && (s_msg_active || s_status_active);
    return s_needs_clear || volume || text ? 1 : 0;
}

void snes_osd_present_done(void) {
    s_needs_clear = 0;
}

void snes_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!snes_osd_image(&pixels, &w, &h)) {
        s_needs_clear = 0;
        return;
    }
    if (!s_tex || s_ren != renderer || s_texture_width != w || s_texture_height != h) {
        // A texture of another renderer may already be gone with it; only our own is released.
        if (s_tex && s_ren == renderer) platform_sdl_destroy_texture(s_tex);
        s_tex = platform_sdl_create_streaming_texture(renderer, w, h);
        s_ren = renderer;
        s_texture_width = s_tex ? w : 0;
        s_texture_height = s_tex ? h : 0;
        if (s_tex) platform_sdl_set_texture_blend_mode(s_tex, PLATFORM_SDL_BLENDMODE_BLEND);
    }
    if (s_tex && platform_sdl_update_texture(s_tex, pixels, w * 4)) {
        const PlatformSdlFRect dst = {8.0f, 8.0f, static_cast<float>(w), static_cast<float>(h)};
        platform_sdl_render_texture(renderer, s_tex, nullptr, &dst);
    }
    s_needs_clear = 0;
}

void snes_osd_set_time_source(uint32_t (*ticks_ms)(void), uint64_t (*counter_ns)(void)) {
    s_ticks = ticks_ms ? ticks_ms : system_ticks;
    s_counter = counter_ns ? counter_ns : pellory_host_now_ns;
}

const char* snes_osd_message(void) {
    return s_msg_active ? s_msg : "";
}

const char* snes_osd_status(void) {
    return s_status_active ? s_status : "";
}

void snes_osd_reset(void) {
    if (s_tex) platform_sdl_destroy_texture(s_tex);
    s_tex = nullptr;
    s_ren = nullptr;
    s_texture_width = s_texture_height = 0;
    s_fps_visible = s_turbo = s_paused = 0;
    s_notice[0] = 0;
    s_status[0] = 0;
    s_status_active = 0;
    clear_meter();
    s_msg[0] = 0;
    s_msg_active = 0;
    s_expire_ms = 0;
    s_vol_percent = -1;
    s_vol_dirty = s_vol_active = s_vol_unseen = 0;
    s_vol_expire_ms = 0;
    s_img_w = s_img_h = 0;
    s_img_dirty = 1;
    s_needs_clear = 0;
}
