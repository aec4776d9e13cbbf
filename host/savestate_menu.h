// The save-state menu: twelve slots saved and loaded from the pad without a keyboard. Select+R
// opens a full-screen panel listing the slots three at a time, each with a 128 × 112 picture of
// the moment it was saved and the file's date; A loads, X saves, B closes. The host freezes the
// game while it is open and shows the panel in place of the picture. In a netplay session the
// menu is shared: the session's host drives it, every peer shows it, and saves and loads happen
// on every peer through the netplay glue. Main thread only.
//
// Beside each slot file lies its picture, "<slot file>.thumb" ("STHB"): all fields little-endian,
//   0  u32 magic "STHB"    4  u32 width, 128    8  u32 height, 112
//   12 128 × 112 u32 pixels 0xAARRGGBB, row-major, top row first, alpha 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t SAVESTATE_SLOTS = 12;
constexpr int32_t SLOT_THUMB_W = 128;
constexpr int32_t SLOT_THUMB_H = 112;
constexpr uint32_t SLOT_THUMB_MAGIC = 0x42485453u;  // "STHB"
constexpr size_t SLOT_THUMB_HEADER_BYTES = 12;
constexpr size_t SLOT_THUMB_FILE_BYTES = SLOT_THUMB_HEADER_BYTES + 4u * SLOT_THUMB_W * SLOT_THUMB_H;
constexpr int32_t SAVESTATE_PANEL_W = 512;
constexpr int32_t SAVESTATE_PANEL_H = 448;
// The compose scratch buffer, in pixels.
constexpr size_t SAVESTATE_COMPOSE_PIXELS = 262144;

// Pad word bits the menu reads.
constexpr uint32_t SAVESTATE_PAD_B = 0x001, SAVESTATE_PAD_SELECT = 0x004, SAVESTATE_PAD_UP = 0x010,
                   SAVESTATE_PAD_DOWN = 0x020, SAVESTATE_PAD_A = 0x100, SAVESTATE_PAD_X = 0x200,
                   SAVESTATE_PAD_R = 0x800;
// Key repeat of a held direction.
constexpr uint32_t SAVESTATE_REPEAT_FIRST_MS = 350;
constexpr uint32_t SAVESTATE_REPEAT_NEXT_MS = 90;

// Draws the thumbnail candidate into `pixels` (room for `capacity` pixels); non-zero with the
// size when it did.
typedef int (*SnesSavestateCompose)(uint32_t* pixels, size_t capacity, int32_t* width, int32_t* height);

// The netplay glue the shared menu drives; installed by the program (the host library stands
// below netplay). Without it, or with a null entry, that operation refuses (0). Whether a
// session is active is the core's netplay query.
struct SnesSavestateMenuNetplay {
    int32_t (*is_host)(void);
    int32_t (*menu_open)(void);
    int32_t (*menu_paused)(void);
    int32_t (*menu_ready)(void);
    void (*menu_cursor)(int32_t slot);
    int32_t (*menu_save)(uint32_t slot);
    int32_t (*menu_load)(uint32_t slot);
    int32_t (*menu_close)(void);
};

// ---- savestate_menu.cpp: slot thumbnails ----------------------------------------------------
// Reads a thumbnail image from bytes; false (and `pixels` untouched) unless the header words all
// match and every pixel is there. Bytes past the pixels are not read.
bool snes_slot_thumbnail_parse(const uint8_t* data, size_t size, uint32_t* pixels);
// The file at `path`, read no further than the image; false for anything else.
bool snes_slot_thumbnail_read(const char* path, uint32_t* pixels);
// Writes to a temporary beside `path` and renames it into place.
bool snes_slot_thumbnail_write(const char* path, const uint32_t* pixels);
// "<slot path>.thumb" of slot 0..11; false when it does not fit.
bool snes_slot_thumbnail_path(int32_t slot, char* out, size_t capacity);
// Whether the slot's file exists and holds something.
bool snes_savestate_slot_has_state(int32_t slot);

// ---- savestate_menu.cpp: the menu -----------------------------------------------------------
void snes_savestate_menu_set_netplay(const SnesSavestateMenuNetplay* glue);
// 1 when the Select+R chord opened the menu.
int32_t snes_savestate_menu_poll_open(uint32_t pad);
void snes_savestate_menu_poll_nav(uint32_t pad, uint32_t now_ms);
void snes_savestate_menu_handle_key(int32_t sdl_keycode, int32_t is_repeat);
// The pad word without the buttons that were held when the menu closed, until released.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad);
int32_t snes_savestate_menu_is_open(void);
int32_t snes_savestate_menu_selected(void);
void snes_savestate_menu_close(void);
void snes_savestate_menu_set_compose(SnesSavestateCompose compose);
// The PPU's picture after each simulated frame, as thumbnail candidate.
void snes_savestate_menu_note_frame(const uint32_t* pixels, int32_t width, int32_t height);
// A slot saved outside the menu (a hotkey): its thumbnail is written as after a save in the menu.
void snes_savestate_menu_note_saved(int32_t slot);
// The 512 × 448 panel while open (1), else null, 0, 0 (0). Any output may be null.
int32_t snes_savestate_menu_overlay_image(uint32_t** pixels, int32_t* width, int32_t* height);
// The status line shown under the panel's help line.
const char* snes_savestate_menu_status(void);

// ---- savestate_menu.cpp: driven by the netplay glue -------------------------------------------
void snes_savestate_menu_netplay_show(void);
void snes_savestate_menu_netplay_hide(void);
void snes_savestate_menu_netplay_cursor(uint32_t slot);
void snes_savestate_menu_netplay_status(const char* format, uint32_t slot);
int32_t snes_savestate_menu_netplay_write_slot(uint32_t slot);

// ---- savestate_menu.cpp: the host's compose callback ------------------------------------------
// The descriptor's draw hook over the PPU's picture at the game's frame size; 0 when it has none
// or the room is short (the last offered frame serves then).
int ComposeStateThumbnail(uint32_t* pixels, size_t capacity, int32_t* width, int32_t* height);

// ---- savestate_menu.cpp: test seam ----------------------------------------------------------
// Back to the state at process start (closed, slot 0, no thumbnails, no compose, no glue).
void snes_savestate_menu_reset(void);
