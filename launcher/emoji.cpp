/*
 * Locates emoji sequences in UTF-8 text and picks a renderer for one sequence. vantrel_emoji_scan
 * walks the text by code points, asks element_at for one emoji with its modifiers, and extends the
 * match over zero-width joiners. vantrel_emoji_render tries the flag sheet first and otherwise the
 * FreeType renderer, provided the one-time probe found it working. The scanner keeps no state; the
 * probe result is shared in two unlocked globals, so the rendering and backend calls belong on a
 * single thread.
 */
#include "launcher/emoji.h"

#include <cstdlib>

namespace {

// Both ends are inclusive; a single code point has lo equal to hi.
struct Range {
    uint32_t lo;
    uint32_t hi;
};

// Code points that stand alone as emoji (regional indicators have a rule of their own).
constexpr Range kByDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are emoji only with U+FE0F directly after them.
constexpr Range kWithSelector[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE}, {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199}, {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2}, {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0}, {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618}, {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A}, {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660}, {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E}, {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0}, {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1}, {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9}, {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712}, {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734}, {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935}, {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299}, {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// Evaluated at compile time for both tables. Neighbours must not even share an end: {5, 9}
// followed by {9, 12} fails, because 9 >= 9.
template <size_t N>
constexpr bool ascending(const Range (&ranges)[N]) {
    for (size_t i = 0; i < N; i++) {
        if (ranges[i].lo > ranges[i].hi) return false;
        if (i > 0 && ranges[i - 1].hi >= ranges[i].lo) return false;
    }
    return true;
}
static_assert(ascending(kByDefault) && ascending(kWithSelector),
              "the lookups search sorted, disjoint ranges");

// Binary search for the first range whose hi is not below cp; cp is in the table only if that
// range also starts at or before it. In kByDefault, 0x23EA lands on 0x23E9..0x23EC and matches,
// while 0x23ED lands on 0x23F0..0x23F0 and does not.
template <size_t N>
bool in_ranges(const Range (&ranges)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (ranges[mid].hi < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < N && ranges[lo].lo <= cp;
}

constexpr uint32_t kReplacement = 0xFFFD;
// Variation selector 16, which asks for the emoji form of the character before it.
constexpr uint32_t kSelector = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
constexpr uint32_t kJoiner = 0x200D;
constexpr uint32_t kTagEnd = 0xE007F;

bool is_regional(uint32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}
bool is_skin_tone(uint32_t cp) {
    return cp >= 0x1F3FB && cp <= 0x1F3FF;
}
// Leaves out kTagEnd, so a loop over tags stops at the terminator and can check for it.
bool is_tag(uint32_t cp) {
    return cp >= 0xE0020 && cp <= 0xE007E;
}
bool is_keycap_base(uint32_t cp) {
    return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9');
}

// One code point of the `avail` (at least 1) bytes at p: its length, 1..4. A stray continuation
// byte, a lead without all its continuation bytes within `avail`, or a lead 11111xxx gives
// U+FFFD and 1. Overlong forms and surrogates pass as they decode.
size_t decode(const uint8_t* p, size_t avail, uint32_t* cp) {
    // Malformed input has length 1, so a caller always moves forward and can pick up again at the
    // very next byte.
    const uint8_t lead = p[0];
    size_t n;
    uint32_t value;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        value = lead & 0x07u;
    } else {
        *cp = kReplacement;
        return 1;
    }
    if (n > avail) {
        *cp = kReplacement;
        return 1;
    }
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            *cp = kReplacement;
            return 1;
        }
        // Each continuation byte adds six bits. F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
        value = value << 6 | (p[i] & 0x3Fu);
    }
    *cp = value;
    return n;
}

// The code point `at` bytes into the `avail` bytes at p: its length, or 0 past the end.
size_t peek(const uint8_t* p, size_t avail, size_t at, uint32_t* cp) {
    return at < avail ? decode(p + at, avail - at, cp) : 0;
}

// The byte length of the emoji element that begins at p (without joiners), 0 for none.
size_t element_at(const uint8_t* p, size_t avail) {
    // peek leaves next unset when it returns 0, so every test of next below is guarded by m.
    uint32_t cp, next;
    const size_t n = decode(p, avail, &cp);
    // Indicators pair up from the left, so four in a row make two flags. One without a partner is
    // still an element of its own, 4 bytes long.
    if (is_regional(cp)) {
        const size_t m = peek(p, avail, n, &next);
        return m && is_regional(next) ? n + m : n;
    }
    // A digit, '#' or '*' counts only when U+20E3 follows, with or without the selector between
    // them. "1" U+FE0F U+20E3 is 1 + 3 + 3 = 7 bytes; a bare "1" gives 0 and stays text.
    if (is_keycap_base(cp)) {
        size_t at = n;
        size_t m = peek(p, avail, at, &next);
        if (m && next == kSelector) {
            at += m;
            m = peek(p, avail, at, &next);
        }
        return m && next == kKeycap ? at + m : 0;
    }
    // The optional parts are taken in a fixed order: selector, skin tone, tag run. Whatever does
    // not fit that order is left for the next element.
    if (in_ranges(kByDefault, cp)) {
        size_t at = n;
        size_t m = peek(p, avail, at, &next);
        if (m && next == kSelector) {
            at += m;
            m = peek(p, avail, at, &next);
        }
        // Skin tones lie in kByDefault themselves; a tone standing alone must not swallow a second
        // one.
        if (m && !is_skin_tone(cp) && is_skin_tone(next)) {
            at += m;
            m = peek(p, avail, at, &next);
        }
        // A tag run counts only with its closing U+E007F.
        size_t tags = at;
        bool any = false;
        // tags runs ahead while at stays put, so an unterminated run leaves the element ending
        // before its first tag. A black flag with five tags and the terminator is 4 + 20 + 4 = 28
        // bytes.
        while (m && is_tag(next)) {
            tags += m;
            any = true;
            m = peek(p, avail, tags, &next);
        }
        if (any && m && next == kTagEnd) at = tags + m;
        return at;
    }
    if (in_ranges(kWithSelector, cp)) {
        size_t m = peek(p, avail, n, &next);
        // Without the selector these characters are ordinary text: U+2764 alone gives 0, with
        // U+FE0F it gives 6.
        if (!m || next != kSelector) return 0;
        size_t at = n + m;
        m = peek(p, avail, at, &next);
        if (m && is_skin_tone(next)) at += m;
        return at;
    }
    return 0;
}

// The platform renderer, tried once on first use.
bool g_probed = false;
bool g_backend = false;

// g_probed is set before the attempt, so a failure is remembered too and the renderer is not tried
// again.
void probe_backend() {
    if (g_probed) return;
    g_probed = true;
    VantrelEmojiBitmap probe{};
    static const char kGrinning[] = "\xF0\x9F\x98\x80";  // U+1F600
    // sizeof counts the closing NUL, hence the - 1. The picture itself is thrown away; only the
    // result matters.
    g_backend = vantrel_emoji_render_freetype(kGrinning, sizeof kGrinning - 1, 16, &probe) != 0;
    vantrel_emoji_free(&probe);
}

}  // namespace

int vantrel_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset,
                       size_t* out_length) {
    if (!text || !out_offset || !out_length) return 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    size_t pos = start;
    while (pos < length) {
        const uint8_t b = s[pos];
        if (b < 0x80 && !is_keycap_base(b)) {  // plain ASCII starts nothing
            pos++;
            continue;
        }
        const size_t first = element_at(s + pos, length - pos);
        if (first == 0) {
            uint32_t cp;
            // Steps over the whole code point, so the scan does not look for an emoji inside a
            // valid character.
            pos += decode(s + pos, length - pos, &cp);
            continue;
        }
        size_t end = pos + first;
        // A joiner is taken only together with a complete element after it; a trailing joiner, or
        // one before plain text, stays outside the match. U+1F468 U+200D U+1F4BB is 4 + 3 + 4 = 11
        // bytes.
        while (end < length) {
            uint32_t cp;
            const size_t j = decode(s + end, length - end, &cp);
            if (cp != kJoiner || end + j >= length) break;
            const size_t more = element_at(s + end + j, length - end - j);
            if (more == 0) break;
            end += j + more;
        }
        *out_offset = pos;
        *out_length = end - pos;
        return 1;
    }
    return 0;
}

int vantrel_emoji_render(const char* text, size_t length, int pixel_size, VantrelEmojiBitmap* out) {
    if (!out) return 0;
    *out = VantrelEmojiBitmap{};
    if (!text || length == 0 || pixel_size < 1 || pixel_size > VANTREL_EMOJI_MAX_SIDE) return 0;
    char first, second;
    // Asking for the cell first lets flags missing from the sheet fall through to the font. When
    // the cell exists, the sheet's result is final, even a 0. This path needs no probe, so sheet
    // flags work without a font renderer.
    if (vantrel_emoji_flags_code(text, length, &first, &second) && vantrel_emoji_flags_has(first, second))
        return vantrel_emoji_flags_render(first, second, pixel_size, out);
    probe_backend();
    if (!g_backend) return 0;
    return vantrel_emoji_render_freetype(text, length, pixel_size, out);
}

// Pixels must come from malloc, as they are released with std::free. Zeroing the struct makes a
// repeated call free only a null pointer.
void vantrel_emoji_free(VantrelEmojiBitmap* bitmap) {
    if (!bitmap) return;
    std::free(bitmap->pixels);
    *bitmap = VantrelEmojiBitmap{};
}

int vantrel_emoji_backend_available(void) {
    probe_backend();
    return g_backend ? 1 : 0;
}

const char* vantrel_emoji_backend_name(void) {
    probe_backend();
    return g_backend ? vantrel_emoji_freetype_name() : "none";
}
