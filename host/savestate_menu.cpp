/*
 * Runs the save state menu: pad and key input moves a slot selection, saves or loads it, and the
 * result is drawn as a panel the host lays over the picture. snes_savestate_menu_poll_open watches
 * for the opening chord, snes_savestate_menu_poll_nav handles input while open, and both share
 * s_prev_inputs to tell new presses from held buttons. Changes set s_dirty, and
 * snes_savestate_menu_overlay_image redraws when it is set. Each slot can have a thumbnail file
 * beside it. Under netplay, saving, loading and closing go through the glue callbacks, and the
 * netplay functions apply the shared session's changes here.
 */
#include "host/savestate_menu.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/rtl_services.h"
#include "host/host_main.h"
#include "host/osd.h"
#include "host/present.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"
#include "shell/overlay.h"

namespace {

constexpr int32_t THUMB_PIXELS = SLOT_THUMB_W * SLOT_THUMB_H;
constexpr size_t STATUS_BYTES = 48;
constexpr size_t PATH_BYTES = 1024;

}  // namespace

static int32_t s_open = 0;
static int32_t s_selected = 0;
// Set when the menu is shown by a netplay host elsewhere. It changes the hint text; whether input
// acts is decided by may_act.
static int32_t s_mirror = 0;
static char s_status[STATUS_BYTES];
// Whatever changes what the panel shows has to set this, or the old picture stays on screen.
static int32_t s_dirty = 1;
static uint32_t s_prev_inputs = 0;
// Buttons still held when the menu closed. They are kept from the game until released.
static uint32_t s_input_guard = 0;
static int32_t s_repeat_dir = 0;
static uint32_t s_repeat_next = 0;
static SnesSavestateCompose s_compose = nullptr;
static uint32_t s_live_thumb[THUMB_PIXELS];
static int32_t s_have_live_thumb = 0;
// Cached thumbnails for all slots, each meaningful only where s_have_thumb is 1. Clearing
// s_thumbs_scanned makes the next panel draw read the files again.
static uint32_t s_thumbs[SAVESTATE_SLOTS][THUMB_PIXELS];
static int32_t s_have_thumb[SAVESTATE_SLOTS];
static int32_t s_thumbs_scanned = 0;
static uint32_t s_panel[SAVESTATE_PANEL_W * SAVESTATE_PANEL_H];
static uint32_t s_scratch[SAVESTATE_COMPOSE_PIXELS];
// Any callback in here may be null, so each use tests it first.
static SnesSavestateMenuNetplay s_glue = {};

// ---- thumbnails -------------------------------------------------------------------------------

static uint32_t read_u32(const uint8_t* p) {
    // Assembled byte by byte, so the file is little-endian on any machine: the bytes 78 56 34 12
    // read as 0x12345678.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static void write_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool snes_slot_thumbnail_parse(const uint8_t* data, size_t size, uint32_t* pixels) {
    // Checks size, magic and dimensions before writing a pixel, so on failure the caller's buffer
    // is unchanged. Extra bytes after the picture are ignored.
    if (!data || !pixels || size < SLOT_THUMB_FILE_BYTES) return false;
    if (read_u32(data) != SLOT_THUMB_MAGIC || read_u32(data + 4) != SLOT_THUMB_W ||
        read_u32(data + 8) != SLOT_THUMB_H)
        return false;
    const uint8_t* p = data + SLOT_THUMB_HEADER_BYTES;
    for (int32_t i = 0; i < THUMB_PIXELS; i++) pixels[i] = read_u32(p + 4 * i);
    return true;
}

bool snes_slot_thumbnail_read(const char* path, uint32_t* pixels) {
    if (!path || !pixels) return false;
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return false;
    // Static to keep a whole thumbnail off the stack, so this function is not reentrant. A short
    // read needs no check of its own, since the parser refuses too small a size.
    static uint8_t bytes[SLOT_THUMB_FILE_BYTES];
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return snes_slot_thumbnail_parse(bytes, got, pixels);
}

bool snes_slot_thumbnail_write(const char* path, const uint32_t* pixels) {
    if (!path || !pixels) return false;
    static uint8_t bytes[SLOT_THUMB_FILE_BYTES];
    write_u32(bytes, SLOT_THUMB_MAGIC);
    write_u32(bytes + 4, SLOT_THUMB_W);
    write_u32(bytes + 8, SLOT_THUMB_H);
    for (int32_t i = 0; i < THUMB_PIXELS; i++) write_u32(bytes + SLOT_THUMB_HEADER_BYTES + 4 * i, pixels[i]);
    // Replaced atomically, so a failed write does not leave a half-written thumbnail behind.
    return platform_write_file_atomic(path, bytes, sizeof bytes);
}

static bool slot_path(int32_t slot, char* out, size_t capacity) {
    // A negative result means no usable path.
    return RtlSaveSlotPath(slot, out, capacity) >= 0;
}

bool snes_slot_thumbnail_path(int32_t slot, char* out, size_t capacity) {
    char path[PATH_BYTES];
    if (!out || capacity == 0 || !slot_path(slot, path, sizeof path)) return false;
    const int n = std::snprintf(out, capacity, "%s.thumb", path);
    // snprintf returns the length it wanted, so a value of `capacity` or more means the name was
    // cut and must not be used.
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

// The slot file exists and holds something; its modification time to `mtime` when given.
static bool slot_saved(int32_t slot, int64_t* mtime) {
    char path[PATH_BYTES];
    uint64_t size = 0;
    // A file of zero bytes counts as an empty slot, so it is shown as new and is not offered to
    // the loader.
    return slot_path(slot, path, sizeof path) && platform_regular_file_stat(path, &size, mtime) && size > 0;
}

bool snes_savestate_slot_has_state(int32_t slot) {
    return slot_saved(slot, nullptr);
}

static void scan_thumbs(void) {
    for (int32_t i = 0; i < SAVESTATE_SLOTS; i++) {
        char path[PATH_BYTES];
        s_have_thumb[i] =
            snes_slot_thumbnail_path(i, path, sizeof path) && snes_slot_thumbnail_read(path, s_thumbs[i]) ? 1
                                                                                                          : 0;
    }
    // Set even if no slot had a picture; otherwise every redraw would go back to the disk.
    s_thumbs_scanned = 1;
}

// Nearest-neighbour to 128 × 112 with alpha forced opaque.
static void scale_to_live_thumb(const uint32_t* pixels, int32_t width, int32_t height) {
    for (int32_t y = 0; y < SLOT_THUMB_H; y++) {
        // The row offset is computed as size_t so that a large picture cannot overflow it. With a
        // height of 224, row 10 comes from source row 20.
        const uint32_t* row =
            pixels + static_cast<size_t>(y * height / SLOT_THUMB_H) * static_cast<size_t>(width);
        for (int32_t x = 0; x < SLOT_THUMB_W; x++)
            s_live_thumb[y * SLOT_THUMB_W + x] = row[x * width / SLOT_THUMB_W] | 0xFF000000u;
    }
    s_have_live_thumb = 1;
}

static void write_thumbnail(int32_t slot) {
    // A freshly composed picture is preferred. If there is no callback, or it fails or reports an
    // unusable size, the last frame given to snes_savestate_menu_note_frame is used.
    if (s_compose) {
        int32_t w = 0, h = 0;
        if (s_compose(s_scratch, SAVESTATE_COMPOSE_PIXELS, &w, &h) && w > 0 && h > 0 &&
            static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= SAVESTATE_COMPOSE_PIXELS)
            scale_to_live_thumb(s_scratch, w, h);
    }
    char path[PATH_BYTES];
    if (s_have_live_thumb && snes_slot_thumbnail_path(slot, path, sizeof path) &&
        !snes_slot_thumbnail_write(path, s_live_thumb)) {
        // The slot itself was saved, without its picture: an earlier save's picture would show
        // another moment, so it goes too.
        platform_diag(nullptr, "Thumbnail not written: %s (%s)\n", path, std::strerror(errno));
        platform_remove_file(path);
    }
    // Rescans all slots, whether or not a picture was written, so the cache matches the files
    // again.
    scan_thumbs();
}

void snes_savestate_menu_note_saved(int32_t slot) {
    write_thumbnail(slot);
}

// ---- the menu ---------------------------------------------------------------------------------

static bool netplay_on(void) {
    return rtl_netplay_active();
}

static int32_t glue_is_host(void) {
    return s_glue.is_host ? s_glue.is_host() : 0;
}

static int32_t glue_ready(void) {
    return s_glue.menu_ready ? s_glue.menu_ready() : 0;
}

static void glue_cursor(int32_t slot) {
    if (s_glue.menu_cursor) s_glue.menu_cursor(slot);
}

// Under netplay only the session's host with a ready shared menu acts.
static bool may_act(void) {
    return !netplay_on() || (glue_is_host() && glue_ready());
}

// Slots are numbered from 0 wherever the player meets them: here, in the hotkeys' toasts ("Slot 0
// saved" for F1), in the slot files' names and in input scripts.
static void set_status(const char* format, int32_t slot) {
    // `format` must hold exactly one conversion that takes an int: "SAVED SLOT %02d" with 3 gives
    // "SAVED SLOT 03". Longer text is cut at 47 characters.
    std::snprintf(s_status, sizeof s_status, format, slot);
    s_dirty = 1;
}

static void clear_status(void) {
    s_status[0] = '\0';
    s_dirty = 1;
}

static void local_close(void) {
    s_open = 0;
    s_mirror = 0;
    s_repeat_dir = 0;
    // The button that closed the menu is usually still down; without this the game would react to
    // it at once.
    s_input_guard = s_prev_inputs;
    clear_status();
}

static void close_menu(void) {
    // While the session is paused, the menu is not closed here: the glue's hide call comes back
    // through snes_savestate_menu_netplay_hide, so the peers close together.
    if (netplay_on() && s_glue.menu_paused && s_glue.menu_paused()) {
        // The glue hides the menu on every peer; a guest has nothing to close.
        if (glue_is_host() && s_glue.menu_close) s_glue.menu_close();
        return;
    }
    local_close();
}

void snes_savestate_menu_close(void) {
    close_menu();
}

void snes_savestate_menu_set_netplay(const SnesSavestateMenuNetplay* glue) {
    // The table is copied, so the caller's need not outlive this call; null clears every callback.
    s_glue = glue ? *glue : SnesSavestateMenuNetplay{};
}

static void select_slot(int32_t slot) {
    s_selected = slot;
    clear_status();
    // Passes the new slot on to the shared menu. The glue_cursor helper does nothing if no
    // callback is set.
    glue_cursor(slot);
}

static void save_selected(void) {
    const int32_t slot = s_selected;
    if (netplay_on()) {
        if (!may_act()) return;
        // The glue accepts or declines the request here; the slot file itself is not written by
        // this branch. A missing callback reads as busy.
        const bool accepted = s_glue.menu_save && s_glue.menu_save(static_cast<uint32_t>(slot));
        set_status(accepted ? "SAVING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
        return;
    }
    RtlEnsureSaveDir();
    char path[PATH_BYTES];
    if (!slot_path(slot, path, sizeof path) || !RtlSaveSnapshot(path)) {
        set_status("SAVE FAILED: SLOT %02d", slot);
        return;
    }
    // Comes after the state is on disk, so a failed save leaves the slot's earlier thumbnail
    // alone.
    write_thumbnail(slot);
    set_status("SAVED SLOT %02d", slot);
    snes_osd_push_slot_saved(slot);
}

static void load_selected(void) {
    const int32_t slot = s_selected;
    if (netplay_on()) {
        if (!may_act()) return;
        // Tested on the host before the glue is asked, so an empty slot does not start a load
        // across the session.
        if (!slot_saved(slot, nullptr)) {
            set_status("SLOT %02d IS EMPTY", slot);
            return;
        }
        const bool accepted = s_glue.menu_load && s_glue.menu_load(static_cast<uint32_t>(slot));
        set_status(accepted ? "LOADING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
        return;
    }
    char path[PATH_BYTES];
    if (!slot_saved(slot, nullptr) || !slot_path(slot, path, sizeof path)) {
        set_status("SLOT %02d IS EMPTY", slot);
        snes_osd_push_slot_empty(slot);
        return;
    }
    // The runtime restores its undo image when it refuses a file, so the game stays as it was.
    if (!RtlLoadSnapshot(path)) {
        set_status("LOAD FAILED: SLOT %02d", slot);
        return;
    }
    snes_osd_push_slot_loaded(slot);
    // A successful local load is the one outcome that closes the menu. The others leave it open
    // with a status line to read.
    local_close();
}

int32_t snes_savestate_menu_poll_open(uint32_t pad) {
    const uint32_t chord = SAVESTATE_PAD_SELECT | SAVESTATE_PAD_R;
    const bool was_held = (s_prev_inputs & chord) == chord;
    // Updated before any return, so holding the chord counts once however often this is polled.
    s_prev_inputs = pad;
    // Opens on the poll where the chord becomes complete, in either button order: Select already
    // held and R newly pressed is enough.
    if (s_open || (pad & chord) != chord || was_held) return 0;
    // Under netplay the session has to agree first. If it declines, nothing has changed and the
    // chord must be released before it is tried again.
    if (netplay_on() && !(s_glue.menu_open && s_glue.menu_open())) return 0;
    s_open = 1;
    s_mirror = 0;
    if (netplay_on()) {
        std::snprintf(s_status, sizeof s_status, "%s", "PAUSING EVERY PEER ON ONE FRAME...");
    } else {
        s_status[0] = '\0';
    }
    // Slot files may have changed while the menu was closed, so the first draw reads the
    // thumbnails anew.
    s_thumbs_scanned = 0;
    s_repeat_dir = 0;
    s_dirty = 1;
    return 1;
}

void snes_savestate_menu_poll_nav(uint32_t pad, uint32_t now_ms) {
    if (!s_open || !may_act()) {
        // Tracked even while input is ignored, so a button held through that time is not taken for
        // a new press afterwards.
        s_prev_inputs = pad;
        return;
    }
    const uint32_t pressed = pad & ~s_prev_inputs;
    s_prev_inputs = pad;
    const uint32_t chord = SAVESTATE_PAD_SELECT | SAVESTATE_PAD_R;
    // The chord closes the menu too, but at least one of its buttons must be newly pressed. The
    // press that opened the menu is still held on the next poll and therefore does not close it
    // again.
    if (((pressed & chord) && (pad & chord) == chord) || (pressed & SAVESTATE_PAD_B)) {
        close_menu();
        return;
    }
    if (pressed & SAVESTATE_PAD_A) {
        load_selected();
        return;
    }
    if (pressed & SAVESTATE_PAD_X) {
        save_selected();
        return;
    }
    int32_t dir;
    // Directions use the held state and not new presses, because holding one repeats. Down wins if
    // both are held.
    if (pad & SAVESTATE_PAD_DOWN) {
        dir = 1;
    } else if (pad & SAVESTATE_PAD_UP) {
        dir = -1;
    } else {
        // Releasing both directions forgets the repeat, so the next press moves at once.
        s_repeat_dir = 0;
        return;
    }
    if (dir == s_repeat_dir) {
        // Wrap-safe comparison of millisecond ticks.
        if (static_cast<int32_t>(now_ms - s_repeat_next) < 0) return;
        s_repeat_next = now_ms + SAVESTATE_REPEAT_NEXT_MS;
    } else {
        s_repeat_dir = dir;
        // The first press moves immediately and then waits the first delay; while the button stays
        // down, later steps use the next delay.
        s_repeat_next = now_ms + SAVESTATE_REPEAT_FIRST_MS;
    }
    // Adding SAVESTATE_SLOTS keeps the sum from going negative, so up from slot 0 lands on the
    // last slot and down from the last lands on 0.
    select_slot((s_selected + dir + SAVESTATE_SLOTS) % SAVESTATE_SLOTS);
}

void snes_savestate_menu_handle_key(int32_t key, int32_t is_repeat) {
    if (is_repeat || !s_open || !may_act()) return;
    // 8 is backspace and 27 is escape.
    if (key == 8 || key == 27) {
        close_menu();
        return;
    }
    int32_t slot = -1;
    // The number row continues past 9: '-' jumps to slot 10 and '=' to slot 11. Keys that match
    // nothing leave the selection alone.
    if (key >= '0' && key <= '9') slot = key - '0';
    if (key == '-') slot = 10;
    if (key == '=') slot = 11;
    if (slot >= 0) select_slot(slot);
}

uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad) {
    // Masks guarded buttons, then drops from the guard those no longer held. If two buttons were
    // held at closing and one is released, the next press of that one reaches the game while the
    // other stays masked.
    const uint32_t out = pad & ~s_input_guard;
    s_input_guard &= pad;
    return out;
}

int32_t snes_savestate_menu_is_open(void) {
    return s_open;
}

int32_t snes_savestate_menu_selected(void) {
    return s_selected;
}

const char* snes_savestate_menu_status(void) {
    return s_status;
}

void snes_savestate_menu_set_compose(SnesSavestateCompose compose) {
    s_compose = compose;
}

void snes_savestate_menu_note_frame(const uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width < 1 || height < 1) return;
    // While open, frames only arrive when the peers are still pausing for a shared menu.
    if (s_open && !(netplay_on() && !glue_ready())) return;
    scale_to_live_thumb(pixels, width, height);
}

// ---- the panel --------------------------------------------------------------------------------

static void draw_panel(void) {
    uint32_t* px = s_panel;
    const int32_t W = SAVESTATE_PANEL_W, H = SAVESTATE_PANEL_H;
    // The whole panel is repainted each time, so nothing from an earlier draw has to be erased.
    for (uint32_t& p : s_panel) p = 0xFF0F1118u;
    snes_ovl_fill_rect(px, W, H, 0, 0, 512, 40, 0xFF171B25u);
    snes_ovl_draw_text(px, W, H, 20, 12, "SAVE STATES", 0xFFFFD24Du, 2);
    snes_ovl_draw_text(px, W, H, 384, 16, "SELECT+R MENU", 0xFFB8BDC8u, 1);
    if (!s_thumbs_scanned) scan_thumbs();

    // Three slots are shown with the selection in the middle, except at the ends: slot 0 shows 0
    // to 2, slot 5 shows 4 to 6, and the last slot shows the last three.
    int32_t first = s_selected - 1;
    if (first < 0) first = 0;
    if (first > SAVESTATE_SLOTS - 3) first = SAVESTATE_SLOTS - 3;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first, first + 2, SAVESTATE_SLOTS);
    snes_ovl_draw_text(px, W, H, 20, 42, text, 0xFF7F8796u, 1);

    for (int32_t k = 0; k < 3; k++) {
        const int32_t i = first + k;
        // Rows are 106 pixels high at a pitch of 112, so they start at 52, 164 and 276.
        const int32_t y = 52 + 112 * k;
        const bool selected = i == s_selected;
        snes_ovl_fill_rect(px, W, H, 20, y, 472, 106, selected ? 0xFF2B2830u : 0xFF191D27u);
        snes_ovl_stroke_rect(px, W, H, 20, y, 472, 106, selected ? 0xFFFFD24Du : 0xFF303746u);
        std::snprintf(text, sizeof text, "SLOT %02d", i);
        snes_ovl_draw_text(px, W, H, 32, y + 14, text, selected ? 0xFFFFD24Du : 0xFFE2E5EBu, 1);

        int64_t mtime = 0;
        // Asked from the file system on each redraw, independently of the thumbnail, since a state
        // can exist without a picture.
        const bool saved = slot_saved(i, &mtime);
        if (s_have_thumb[i]) {
            for (int32_t ty = 0; ty < 100; ty++) {
                // Integer scaling to 116 × 100 stays inside the source, because ty is below 100
                // and tx below 116. These pixels are written straight into the panel without
                // clipping, so the cell has to lie within it.
                const uint32_t* row = s_thumbs[i] + (ty * SLOT_THUMB_H / 100) * SLOT_THUMB_W;
                for (int32_t tx = 0; tx < 116; tx++)
                    px[(y + 3 + ty) * W + 108 + tx] = row[tx * SLOT_THUMB_W / 116] | 0xFF000000u;
            }
        } else {
            snes_ovl_fill_rect(px, W, H, 108, y + 3, 116, 100, 0xFF242A35u);
            snes_ovl_draw_text(px, W, H, 142, y + 46, saved ? "SAVED" : "NEW",
                               saved ? 0xFF9AA3B2u : 0xFF707887u, 1);
        }
        snes_ovl_stroke_rect(px, W, H, 108, y + 3, 116, 100, 0xFF3A4352u);

        int fields[6];
        // If the time cannot be converted, a saved slot shows no date; "NEW SLOT" is kept for
        // slots without a state.
        if (saved && platform_local_time(mtime, fields)) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", fields[0], fields[1], fields[2],
                          fields[3], fields[4]);
        } else {
            std::snprintf(text, sizeof text, "%s", saved ? "" : "NEW SLOT");
        }
        snes_ovl_draw_text(px, W, H, 242, y + 42, text, selected ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
        if (selected) snes_ovl_draw_text(px, W, H, 420, y + 84, "SELECT", 0xFFFFD24Du, 1);
    }

    snes_ovl_fill_rect(px, W, H, 0, 388, 512, 60, 0xFF171B25u);
    snes_ovl_draw_button(px, W, H, 20, 398, 'A', 0xFF6BE06Bu);
    snes_ovl_draw_text(px, W, H, 44, 402, "LOAD", 0xFFE2E5EBu, 1);
    snes_ovl_draw_button(px, W, H, 116, 398, 'X', 0xFF5FA8FFu);
    snes_ovl_draw_text(px, W, H, 140, 402, "SAVE", 0xFFE2E5EBu, 1);
    snes_ovl_draw_button(px, W, H, 212, 398, 'B', 0xFFFF6B6Bu);
    snes_ovl_draw_text(px, W, H, 236, 402, "BACK", 0xFFE2E5EBu, 1);
    snes_ovl_draw_text(px, W, H, 316, 402, "UP DOWN SLOT", 0xFF7F8796u, 1);
    snes_ovl_draw_text(px, W, H, 20, 422,
                       s_mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU"
                                : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  0-9 JUMP",
                       0xFFB8BDC8u, 1);
    if (s_status[0]) snes_ovl_draw_text(px, W, H, 20, 436, s_status, 0xFFFFD24Du, 1);
    // Cleared last, once the panel matches the current state.
    s_dirty = 0;
}

int32_t snes_savestate_menu_overlay_image(uint32_t** pixels, int32_t* width, int32_t* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // The panel is static and is redrawn when something changed, so calling this on every
    // displayed frame is cheap. The pointer stays the same between calls.
    if (s_dirty) draw_panel();
    if (pixels) *pixels = s_panel;
    if (width) *width = SAVESTATE_PANEL_W;
    if (height) *height = SAVESTATE_PANEL_H;
    return 1;
}

// ---- netplay ----------------------------------------------------------------------------------

void snes_savestate_menu_netplay_show(void) {
    // May be called on a menu that is already open; its status line then stays, while the
    // thumbnails are read again either way.
    if (!s_open) {
        s_open = 1;
        s_repeat_dir = 0;
        s_status[0] = '\0';
    }
    s_thumbs_scanned = 0;
    s_dirty = 1;
    const int32_t host = glue_is_host();
    // A guest gets the mirror text. The host instead announces its current slot, so the peers
    // start on the same selection.
    s_mirror = host ? 0 : 1;
    if (host) glue_cursor(s_selected);
}

void snes_savestate_menu_netplay_hide(void) {
    // Closes directly. Going through close_menu while the session is paused would ask the glue to
    // close again.
    if (s_open) local_close();
}

void snes_savestate_menu_netplay_cursor(uint32_t slot) {
    if (slot >= SAVESTATE_SLOTS) return;
    // Sets the selection without calling glue_cursor, so a cursor received from the session is not
    // sent back to it.
    s_selected = static_cast<int32_t>(slot);
    clear_status();
}

void snes_savestate_menu_netplay_status(const char* format, uint32_t slot) {
    if (!format) return;
    // `format` follows the same rule as in set_status: one conversion taking an int.
    set_status(format, static_cast<int32_t>(slot));
    // The status may report a slot that was just written, so its picture is read again at the next
    // draw.
    s_thumbs_scanned = 0;
}

int32_t snes_savestate_menu_netplay_write_slot(uint32_t slot) {
    if (slot >= SAVESTATE_SLOTS) return 0;
    RtlEnsureSaveDir();
    char path[PATH_BYTES];
    if (!slot_path(static_cast<int32_t>(slot), path, sizeof path)) return 0;
    // A session save uses the ring-blanked variant, a local one the plain snapshot. Failure
    // returns 0 before the thumbnail is touched, and no status is set here.
    const bool saved = netplay_on() ? RtlSaveSnapshotRingBlanked(path) : RtlSaveSnapshot(path);
    if (!saved) return 0;
    write_thumbnail(static_cast<int32_t>(slot));
    return 1;
}

// ---- the host's compose callback --------------------------------------------------------------

int ComposeStateThumbnail(uint32_t* pixels, size_t capacity, int32_t* width, int32_t* height) {
    if (!pixels || !width || !height || !g_game || !g_game->draw || g_snes_width < 1 || g_snes_height < 1)
        return 0;
    // `capacity` counts pixels, not bytes, and the product is taken in size_t so it cannot
    // overflow an int32_t.
    if (capacity < static_cast<size_t>(g_snes_width) * static_cast<size_t>(g_snes_height)) return 0;
    // The pitch is in bytes, four for each pixel. The outputs are set after the draw succeeds, so
    // a failed call leaves them as they were.
    if (!g_game->draw(pixels, g_snes_width * 4, g_my_pixels, g_snes_width, g_snes_height, 1.0)) return 0;
    *width = g_snes_width;
    *height = g_snes_height;
    return 1;
}

void snes_savestate_menu_reset(void) {
    s_open = 0;
    s_selected = 0;
    s_mirror = 0;
    s_status[0] = '\0';
    s_dirty = 1;
    s_prev_inputs = 0;
    s_input_guard = 0;
    s_repeat_dir = 0;
    s_repeat_next = 0;
    s_compose = nullptr;
    // Clearing the flags is enough: the pixel buffers keep their old contents but are not read
    // until a new picture sets its flag.
    s_have_live_thumb = 0;
    for (int32_t& h : s_have_thumb) h = 0;
    s_thumbs_scanned = 0;
    s_glue = {};
}
