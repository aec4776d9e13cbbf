// Inside the emoji module: one colour font opened with FreeType and shaped with HarfBuzz, and
// the font lookup through fontconfig. vantrel_emoji_render_freetype holds one of these for the
// life of the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "launcher/emoji.h"

class EmojiColorFont final {
   public:
    // The face at `index` of the font file, or null when the file cannot be read as a font or
    // the face has no colour glyphs.
    static std::unique_ptr<EmojiColorFont> open(const char* path, int index);
    ~EmojiColorFont();
    EmojiColorFont(const EmojiColorFont&) = delete;
    EmojiColorFont& operator=(const EmojiColorFont&) = delete;

    // The text shaped into the font's glyphs and laid out on one line whose height (ascender to
    // descender) is `pixel_size`. False, with a zeroed picture, for a size or width outside
    // 1..VANTREL_EMOJI_MAX_SIDE, text the font has no glyph for, or a glyph it cannot draw.
    bool render(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out);

   private:
    struct Handles;
    explicit EmojiColorFont(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> m_handles;
};

// The file and face index of the colour emoji font fontconfig prefers; false when it knows no
// colour font that covers U+1F600.
bool emoji_font_find(std::string* path, int* index);
