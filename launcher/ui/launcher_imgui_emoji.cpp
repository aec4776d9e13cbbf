// Colour emoji in the launcher's texts: each emoji sequence becomes one glyph of the main font at
// a private code point (its sprite), and back.
#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Appends to `out` while it stays within `limit` bytes; `cut` turns true at the first piece that
// did not fit whole, and nothing is appended after it, so the text never skips a character.
struct Writer {
    std::string* out;
    size_t limit;
    bool cut = false;

    // Bytes that may be cut, though never inside a character.
    void bytes(const char* p, size_t n) {
        if (cut) return;
        const size_t room = limit - out->size();
        const size_t take = utf8_prefix_fit(p, n, room);
        out->append(p, take);
        if (take < n) cut = true;
    }
    // A piece that goes whole or not at all.
    void whole(const char* p, size_t n) {
        if (cut) return;
        if (n > limit - out->size()) {
            cut = true;
            return;
        }
        out->append(p, n);
    }
    bool full() const { return cut || out->size() >= limit; }
};

void emit_codepoint(Writer* w, uint32_t cp) {
    char utf8[5];
    ImTextCharToUtf8(utf8, cp);
    w->whole(utf8, std::strlen(utf8));
}

// The sprite standing for the sequence, made (and rendered) the first time while the cap and
// the budget allow; -1 when there is none.
int sprite_for(const char* sequence, size_t length) {
    std::string key(sequence, length);
    const auto found = g_emoji_lookup.find(key);
    if (found != g_emoji_lookup.end()) return found->second;
    if (g_emoji_sprites.size() >= kEmojiSpriteCap || g_emoji_sprite_bytes > kEmojiSpriteByteBudget) return -1;
    const int index = static_cast<int>(g_emoji_sprites.size());
    EmojiSprite& sprite = g_emoji_sprites.emplace_back();
    sprite.sequence = key;
    sprite.codepoint = kEmojiSpriteBase + static_cast<uint32_t>(index);
    if (emoji_render_sprite(&sprite, g_emoji_px)) g_emoji_atlas_dirty = true;
    g_emoji_lookup.emplace(std::move(key), index);
    return index;
}

void display_into(const char* text, size_t length, Writer* w) {
    size_t n = 0;
    while (n < length && !w->full()) {
        size_t s = 0, l = 0;
        if (!vantrel_emoji_scan(text, length, n, &s, &l) || s < n || l == 0 || s + l > length) {
            w->bytes(text + n, length - n);
            return;
        }
        w->bytes(text + n, s - n);
        const int index = g_emoji_px > 0 ? sprite_for(text + s, l) : -1;
        if (index >= 0 && g_emoji_sprites[static_cast<size_t>(index)].ready)
            emit_codepoint(w, g_emoji_sprites[static_cast<size_t>(index)].codepoint);
        else
            w->bytes(text + s, l);
        n = s + l;
    }
}

void restore_into(const char* text, size_t length, Writer* w) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length && !w->cut) {
        const unsigned char b = s[i];
        // A lead without its continuation bytes is a byte of its own.
        const size_t n = utf8_char_length(text + i, length - i);
        if (n == 4) {
            const uint32_t cp = (static_cast<uint32_t>(b & 0x07) << 18) |
                                (static_cast<uint32_t>(s[i + 1] & 0x3F) << 12) |
                                (static_cast<uint32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            if (cp >= kEmojiSpriteBase && cp - kEmojiSpriteBase < g_emoji_sprites.size()) {
                const std::string& seq = g_emoji_sprites[cp - kEmojiSpriteBase].sequence;
                w->whole(seq.data(), seq.size());
                i += 4;
                continue;
            }
        }
        w->whole(text + i, n);
        i += n;
    }
}

void finish(const std::string& result, char* out) {
    std::memcpy(out, result.data(), result.size());
    out[result.size()] = 0;
}

}  // namespace

bool emoji_render_sprite(EmojiSprite* sprite, int px) {
    sprite->pixels.clear();
    sprite->pixels.shrink_to_fit();
    sprite->width = sprite->height = 0;
    sprite->ready = false;
    if (px <= 0 || !g_emoji_rasterize) return false;
    VantrelEmojiBitmap bitmap{};
    const bool drawn = g_emoji_rasterize(sprite->sequence.data(), sprite->sequence.size(), px, &bitmap) == 1;
    // The renderer's pictures are at most VANTREL_EMOJI_MAX_SIDE on a side; anything else is not
    // trusted with the atlas.
    if (drawn && bitmap.pixels && bitmap.width > 0 && bitmap.height > 0 &&
        bitmap.width <= VANTREL_EMOJI_MAX_SIDE && bitmap.height <= VANTREL_EMOJI_MAX_SIDE) {
        const size_t bytes = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * 4;
        sprite->pixels.assign(bitmap.pixels, bitmap.pixels + bytes);
        sprite->width = bitmap.width;
        sprite->height = bitmap.height;
        sprite->ready = true;
        g_emoji_sprite_bytes += bytes;
    }
    vantrel_emoji_free(&bitmap);
    return sprite->ready;
}

void emoji_display(const char* text, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    static std::string result;  // UI thread only; kept to spare an allocation per call
    result.clear();
    Writer w{&result, capacity - 1};
    if (text) display_into(text, std::strlen(text), &w);
    finish(result, out);
}

void emoji_restore(const char* text, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    std::string result;
    Writer w{&result, capacity - 1};
    if (text) restore_into(text, std::strlen(text), &w);
    finish(result, out);
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf || data->BufSize <= 0)
        return 0;
    // The work buffers take the whole field whatever its size: a restored sequence can be longer
    // than its code point, and a cut would lose the field's end on every edit.
    const size_t text_length = static_cast<size_t>(std::max(0, data->BufTextLen));
    auto convert = [](const char* text, size_t length) {
        std::string plain, shown;
        Writer restore{&plain, SIZE_MAX};
        restore_into(text, length, &restore);
        Writer display{&shown, SIZE_MAX};
        display_into(plain.data(), plain.size(), &display);
        return shown;
    };
    const std::string shown = convert(data->Buf, text_length);
    if (shown.size() == text_length && std::memcmp(shown.data(), data->Buf, text_length) == 0) return 0;
    if (shown.size() >= static_cast<size_t>(data->BufSize)) return 0;
    const size_t cursor = std::min(static_cast<size_t>(std::max(0, data->CursorPos)), text_length);
    const int new_cursor = static_cast<int>(convert(data->Buf, cursor).size());
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown.data(), shown.data() + shown.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
    return 0;
}
