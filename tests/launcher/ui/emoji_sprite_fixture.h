// The emoji sprite state emptied for one test and a fake rasteriser in place of the system's
// colour font: a solid picture per sequence whose size and success the test chooses.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"

struct FakeRasterizer {
    static inline int calls = 0;
    static inline int side = 0;                 // 0: pictures as high and wide as asked
    static inline std::set<std::string> fails;  // sequences that do not render

    static int render(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out) {
        calls++;
        *out = VantrelEmojiBitmap{};
        const std::string sequence(text, length);
        if (fails.count(sequence)) return 0;
        const int s = side ? side : pixel_size;
        const size_t bytes = static_cast<size_t>(s) * s * 4;
        out->pixels = static_cast<uint8_t*>(std::malloc(bytes));
        if (!out->pixels) return 0;
        // Each sequence its own colour, fully opaque.
        uint8_t shade = 0;
        for (char c : sequence) shade = static_cast<uint8_t>(shade * 31 + static_cast<uint8_t>(c));
        for (size_t i = 0; i < bytes; i += 4) {
            out->pixels[i] = shade;
            out->pixels[i + 1] = static_cast<uint8_t>(255 - shade);
            out->pixels[i + 2] = static_cast<uint8_t>(i / 4 % 251);
            out->pixels[i + 3] = 255;
        }
        out->width = out->height = s;
        return 1;
    }
};

// Empties the sprite state and installs the fake; puts the process's state back afterwards.
class EmojiSpriteScope {
   public:
    explicit EmojiSpriteScope(int px) {
        m_sprites.swap(g_emoji_sprites);
        m_lookup.swap(g_emoji_lookup);
        m_px = g_emoji_px;
        m_bytes = g_emoji_sprite_bytes;
        m_dirty = g_emoji_atlas_dirty;
        m_rasterize = g_emoji_rasterize;
        g_emoji_px = px;
        g_emoji_sprite_bytes = 0;
        g_emoji_atlas_dirty = false;
        g_emoji_rasterize = FakeRasterizer::render;
        FakeRasterizer::calls = 0;
        FakeRasterizer::side = 0;
        FakeRasterizer::fails.clear();
    }
    ~EmojiSpriteScope() {
        m_sprites.swap(g_emoji_sprites);
        m_lookup.swap(g_emoji_lookup);
        g_emoji_px = m_px;
        g_emoji_sprite_bytes = m_bytes;
        g_emoji_atlas_dirty = m_dirty;
        g_emoji_rasterize = m_rasterize;
    }
    EmojiSpriteScope(const EmojiSpriteScope&) = delete;
    EmojiSpriteScope& operator=(const EmojiSpriteScope&) = delete;

   private:
    std::vector<EmojiSprite> m_sprites;
    std::unordered_map<std::string, int> m_lookup;
    int m_px = 0;
    size_t m_bytes = 0;
    bool m_dirty = false;
    EmojiRasterizer m_rasterize = nullptr;
};

// The UTF-8 of one code point.
inline std::string utf8_of(uint32_t cp) {
    char buf[5] = {};
    return ImTextCharToUtf8(buf, cp);
}
