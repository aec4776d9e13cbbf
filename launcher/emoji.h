// Emoji in the launcher's texts (player names, chat lines, mod texts): the scanner finds each
// emoji sequence in UTF-8 text, the renderer turns one sequence into a colour picture that the
// screens draw as a sprite in its place. Country flags come from the launcher's own flag sheet
// when it has a picture for them, everything else from the system's colour emoji font
// (FreeType, found through fontconfig, shaped with HarfBuzz). Launcher thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// A rendered picture: width × height pixels of 4 bytes (red, green, blue, alpha), straight
// alpha, rows top to bottom. Owned by the caller; release with vantrel_emoji_free.
struct VantrelEmojiBitmap {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
};

// Pictures are at most this many pixels on either side.
constexpr int VANTREL_EMOJI_MAX_SIDE = 1024;

extern "C" {

// ---- emoji.cpp -------------------------------------------------------------------------------
// 1 when an emoji sequence begins at or after byte `start` of the `length` bytes of UTF-8 text
// (its byte offset and byte length written out; the bytes are never read past `length`); 0 when
// there is none or a pointer is null (the outputs then stay as they were).
int vantrel_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
// A picture of the sequence in exactly `length` bytes of text, `pixel_size` pixels high: 1, or 0
// for null or empty text, a size outside 1..VANTREL_EMOJI_MAX_SIDE, a null output, no renderer
// or a failed render. The output is zeroed first. A lone pair of regional indicators takes the
// flag sheet's picture when the sheet has one.
int vantrel_emoji_render(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out);
// Frees the pixels and zeroes the picture (null allowed).
void vantrel_emoji_free(VantrelEmojiBitmap* bitmap);
// 1 when the colour-font renderer works; "freetype" then, else "none". Both try it once, on
// first use, with one render.
int vantrel_emoji_backend_available(void);
const char* vantrel_emoji_backend_name(void);

// ---- emoji_freetype.cpp ----------------------------------------------------------------------
// The colour-font renderer: the best colour emoji font fontconfig knows, opened once per
// process (a failed open is not retried). Same contract as vantrel_emoji_render, without flags.
int vantrel_emoji_render_freetype(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out);
const char* vantrel_emoji_freetype_name(void);

// ---- emoji_flags.cpp -------------------------------------------------------------------------
// The flag sheet: one picture of 26 × 26 cells, the row chosen by a flag's first letter and the
// column by its second. Loading takes a picture whose sides are multiples of 26 (at least 26),
// replacing the earlier sheet; anything else answers 0 and keeps the earlier sheet.
int vantrel_emoji_flags_load(const char* path);
// Frees the loaded sheet, if any: every flag then comes from the colour font.
void vantrel_emoji_flags_unload(void);
int vantrel_emoji_flags_available(void);
// 1 when the text is exactly two regional indicators (8 bytes); their letters 'A'..'Z' are
// written out (either pointer may be null).
int vantrel_emoji_flags_code(const char* text, size_t length, char* first_out, char* second_out);
// 1 when both are letters (either case), a sheet is loaded and the cell holds a visible pixel.
int vantrel_emoji_flags_has(char first, char second);
// The cell scaled to `pixel_size` pixels high with its width in proportion (alpha-weighted box
// filter). 0 for a null output, letters outside A..Z, no sheet, an empty cell, a size not above
// 0, a picture side outside 1..VANTREL_EMOJI_MAX_SIDE or a failed allocation; the output is
// zeroed first.
int vantrel_emoji_flags_render(char first, char second, int pixel_size, VantrelEmojiBitmap* out);

}  // extern "C"
