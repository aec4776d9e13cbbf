// The launcher's screens: fonts, display scale and assets, emoji text and the drawing widgets;
// the frame loop with its captures and the launch-commit worker; the frame composition, views,
// footer and panel registry. One header, several sources named launcher_imgui_<area>.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/launcher_image.h"
#include "launcher/ui/runtime_ui_imgui.h"

struct LauncherPlatform;
struct LauncherModel;

// ---- fonts, display scale, assets, emoji text, drawing widgets --------------------------------

// ---- launcher_imgui_widgets.cpp: drawing widgets
// The theme the widgets without a theme argument draw with; the frame loop points it at the
// launcher's theme before the first frame.
extern const LauncherTheme* g_th;
// The glowing call-to-action button at the cursor, `size` large, with an optional play triangle
// before the label; true on the frame it is pressed while enabled.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);
// A small heading in tracked capitals behind an accent bar; advances by one line and spacing.
void eyebrow_tracked(const char* caption);
// The launcher's background over the viewport rectangle: gradient, accent glow, and the CRT
// scanlines on the foreground layer when the theme asks for them.
void draw_crt_background(ImVec2 pos, ImVec2 size);
// `text`, or "…" and its longest tail that fits `max_width` in the current font (the tail starts
// on a character boundary), cut to `out_size` bytes on a character boundary and terminated.
void elide_left(const char* text, float max_width, char* out, size_t out_size);
// Draws the texture at the cursor scaled to fit the box (enlarged or reduced, not centred), or
// reserves the empty box when there is nothing to draw.
void image_fit(const LauncherTexture& texture, float max_width, float max_height);
// How many of the `length` bytes at `text` fit in `limit` bytes without ending inside a
// well-formed UTF-8 character (stray bytes may be cut anywhere).
size_t utf8_prefix_fit(const char* text, size_t length, size_t limit);

// ---- launcher_imgui_fonts.cpp: fonts, display scale, assets
// One colour emoji as a glyph of the main font at a private code point.
struct EmojiSprite {
    std::string sequence;    // the emoji sequence's UTF-8 bytes
    uint32_t codepoint = 0;  // kEmojiSpriteBase + the sprite's index
    int32_t width = 0;       // pixels; 0 until rendered
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width × height RGBA, rows top to bottom
    bool ready = false;           // pixels hold a rendered image
    int32_t rect_id = -1;         // the custom glyph rectangle in the current atlas, -1 none
};
constexpr uint32_t kEmojiSpriteBase = 0xF0000;
constexpr size_t kEmojiSpriteCap = 1024;
// Sprites are created and rendered only while the pixels held stay at most this many bytes.
constexpr size_t kEmojiSpriteByteBudget = 8388607;

// Sprite state (UI thread only), kept for the life of the process.
extern std::vector<EmojiSprite> g_emoji_sprites;             // indexed by code point - kEmojiSpriteBase
extern std::unordered_map<std::string, int> g_emoji_lookup;  // sequence -> sprite index
extern int g_emoji_px;                                       // sprite pixel size; 0 before the first build
extern size_t g_emoji_sprite_bytes;                          // pixel bytes held by the sprites
extern bool g_emoji_atlas_dirty;                             // a sprite was rendered since the last build

// What renders an emoji sequence into a bitmap released with vantrel_emoji_free (the launcher's
// renderer, vantrel_emoji_render, unless a test puts its own in place).
using EmojiRasterizer = int (*)(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out);
extern EmojiRasterizer g_emoji_rasterize;

// Rebuilds the font atlas for the display scale (not above 0: 1) from the main font (missing or
// broken: ImGui's built-in font) with the Japanese, symbol and emoji fonts merged in (each may be
// null, empty or missing) and the ready emoji sprites as glyphs, re-creates the renderer's font
// texture when a renderer is up, and replaces the style with one made from the theme. Between
// frames only (the atlas is locked inside one).
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font);
// Whether the bytes hold a font the atlas's rasteriser can read safely: every table, glyph,
// character map lookup and metric it follows lies inside the file, and no composite glyph
// contains itself. Font files that fail count as missing.
bool launcher_font_usable(const uint8_t* data, size_t size);
// The full path of a launcher data file: absolute names (backslashes read as slashes) as they
// stand, others under the executable's folder; "" gives the folder itself.
std::string asset(const char* relative);

// ---- launcher_imgui_emoji.cpp: emoji text
// Renders the sprite's sequence at `px` pixels through g_emoji_rasterize, replacing its pixels
// (none and not ready on failure) and adding what it keeps to g_emoji_sprite_bytes. True when
// ready.
bool emoji_render_sprite(EmojiSprite* sprite, int px);
// The display form of `text` in `out` (capacity bytes with the terminator): each emoji sequence
// with a ready sprite becomes that sprite's code point, others keep their bytes. New sequences
// get sprites while the cap and the pixel budget allow.
void emoji_display(const char* text, char* out, size_t capacity);
// The plain form of a display-form text: sprite code points back to their sequences.
void emoji_restore(const char* text, char* out, size_t capacity);
// An input-text callback (with ImGuiInputTextFlags_CallbackEdit) keeping the field in display form
// while it is edited; the cursor stays after the same character. Always 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// ---- frame loop, captures, pad polling, launch-commit worker ----------------------------------

// ---- frame composition, views, footer, panel registry -----------------------------------------
// Draws one launcher frame inside the ImGui frame the frame loop opened; window_width is the
// window width in launcher units.
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_width);
