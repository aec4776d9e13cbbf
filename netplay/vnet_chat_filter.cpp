#include "netplay/vnet_chat_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform_env.h"

// The built-in list, netplay/chat_filter_words.txt, compiled in by the build.
extern const char k_words_text[];

namespace {

constexpr int MAX_WORDS = 1024;
constexpr int WORD_CPS = 32;
// Code points held at once. A longer text is filtered in windows of this size that overlap by
// half: only the first half of a window (all of the last one) is scanned, and the next window
// starts where scanning stopped, so every match of up to OVERLAP code points is seen whole.
constexpr int WINDOW = 1024;
constexpr int OVERLAP = 512;
constexpr uint32_t NONE = 0xFFFFFFFFu;  // before the text's start, after its end
constexpr uint32_t REPLACEMENT = 0xFFFD;

struct Word {
    uint32_t cp[WORD_CPS];  // folded
    int count;
    bool substring;  // '~' in the list: matches inside longer words too
};

Word s_words[MAX_WORDS];
int s_word_count = 0;
// Word indices in two groups, substring words first, each ordered by first code point; for
// first code points below 128 the range of each group holding them. Inside a word only the
// substring words can match, and most positions of a text are inside a word.
struct Group {
    int begin, end;  // of s_order
    uint16_t ascii_first[128];
    uint16_t ascii_end[128];
};
uint16_t s_order[MAX_WORDS];
Group s_groups[2];  // 0: substring words, 1: whole words
bool s_loaded = false;
bool s_disabled = false;

uint32_t s_raw[WINDOW];
uint32_t s_folded[WINDOW];
size_t s_offset[WINDOW + 1];  // byte offset of each code point of the window, then its end
char s_copy[4096];            // the text being rewritten, when it fits

// Latin-1 U+00C0-U+00FF to the unaccented lower-case base letter; 0 keeps the code point.
constexpr char k_map[64] = {
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // C0-CF
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 't', 's',  // D0-DF
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0-EF
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 't', 'y',  // F0-FF
};

// Latin Extended-A U+0100-U+017F to its base letter.
struct BaseRange {
    uint16_t last;
    char base;
};
constexpr BaseRange k_base_ranges[] = {
    {0x105, 'a'}, {0x10D, 'c'}, {0x111, 'd'}, {0x11B, 'e'}, {0x123, 'g'}, {0x127, 'h'}, {0x131, 'i'},
    {0x135, 'j'}, {0x138, 'k'}, {0x142, 'l'}, {0x14B, 'n'}, {0x153, 'o'}, {0x159, 'r'}, {0x161, 's'},
    {0x167, 't'}, {0x173, 'u'}, {0x175, 'w'}, {0x178, 'y'}, {0x17E, 'z'}, {0x17F, 's'},
};

struct BaseTable {
    char letter[128];
};
constexpr BaseTable make_base() {
    BaseTable t{};
    int range = 0;
    for (int i = 0; i < 128; i++) {
        while (0x100 + i > k_base_ranges[range].last) range++;
        t.letter[i] = k_base_ranges[range].base;
    }
    return t;
}
constexpr BaseTable k_base = make_base();

uint32_t fold_ascii(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
        case '|': return 'l';
        case '!':
        case '1': return 'i';
        case '$':
        case '5': return 's';
        case '+':
        case '7': return 't';
        case '0': return 'o';
        case '3': return 'e';
        case '4':
        case '@': return 'a';
        default: return c;
    }
}

uint32_t fold(uint32_t c) {
    if (c < 0x80) return fold_ascii(c);
    if (c >= 0xC0 && c <= 0xFF) return k_map[c - 0xC0] ? static_cast<uint32_t>(k_map[c - 0xC0]) : c;
    if (c >= 0x100 && c <= 0x17F) return static_cast<uint32_t>(k_base.letter[c - 0x100]);
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    switch (c) {
        case 0x386:
        case 0x3AC: return 0x3B1;  // alpha
        case 0x388:
        case 0x3AD: return 0x3B5;  // epsilon
        case 0x389:
        case 0x3AE: return 0x3B7;  // eta
        case 0x38A:
        case 0x3AF: return 0x3B9;  // iota
        case 0x38C:
        case 0x3CC: return 0x3BF;  // omicron
        case 0x38E:
        case 0x3CD: return 0x3C5;  // upsilon
        case 0x38F:
        case 0x3CE: return 0x3C9;  // omega
        case 0x3C2: return 0x3C3;  // final sigma
        case 0x401:
        case 0x451: return 0x435;  // io to ie
        case 0x404: return 0x454;
        case 0x406: return 0x456;
        case 0x407: return 0x457;
        case 0x490: return 0x491;
        case 0x20AC: return 'e';
        default: break;
    }
    if (c >= 0xFF01 && c <= 0xFF20) return fold_ascii(c - 0xFEE0);
    if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
    if (c >= 0xFF3B && c <= 0xFF5E) return c - 0xFEE0 == '|' ? 'l' : c - 0xFEE0;
    return c;
}

// Judged on raw code points: ASCII capitals and digits are boundaries too.
bool is_boundary(uint32_t c) {
    if (c == NONE) return true;
    return c <= 96 || (c >= 123 && c <= 127) || c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// Folded characters skipped between the letters of words longer than three.
bool is_filler(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
           c == 0x2019;
}

// One UTF-8 character of at most `len` bytes: the bytes it takes (at least 1) and whether it is
// valid. An invalid or truncated sequence takes its lead byte and the continuation bytes that
// could still have completed it (one U+FFFD for the lot).
size_t decode(const unsigned char* s, size_t len, uint32_t* cp, bool* valid) {
    const unsigned char b0 = s[0];
    *valid = false;
    *cp = REPLACEMENT;
    if (b0 < 0x80) {
        *cp = b0;
        *valid = true;
        return 1;
    }
    int need;
    uint32_t value;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 1;
    }
    size_t k = 1;
    for (int i = 0; i < need; i++, k++) {
        if (k >= len) return k;
        const unsigned char b = s[k];
        const unsigned char min = i == 0 ? lo : 0x80;
        const unsigned char max = i == 0 ? hi : 0xBF;
        if (b < min || b > max) return k;
        value = (value << 6) | (b & 0x3F);
    }
    *cp = value;
    *valid = true;
    return k;
}

size_t encode(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void build_index(void) {
    for (int i = 0; i < s_word_count; i++) s_order[i] = static_cast<uint16_t>(i);
    std::stable_sort(s_order, s_order + s_word_count, [](uint16_t a, uint16_t b) {
        const Word& x = s_words[a];
        const Word& y = s_words[b];
        if (x.substring != y.substring) return x.substring;
        return x.cp[0] < y.cp[0];
    });
    int split = 0;
    while (split < s_word_count && s_words[s_order[split]].substring) split++;
    s_groups[0].begin = 0;
    s_groups[0].end = split;
    s_groups[1].begin = split;
    s_groups[1].end = s_word_count;
    for (Group& g : s_groups) {
        std::memset(g.ascii_first, 0, sizeof g.ascii_first);
        std::memset(g.ascii_end, 0, sizeof g.ascii_end);
        for (int i = g.end - 1; i >= g.begin; i--) {
            const uint32_t first = s_words[s_order[i]].cp[0];
            if (first >= 128) continue;
            if (g.ascii_end[first] == 0) g.ascii_end[first] = static_cast<uint16_t>(i + 1);
            g.ascii_first[first] = static_cast<uint16_t>(i);
        }
    }
}

void load_words(const char* list) {
    s_loaded = true;
    const char* env = platform_env_get("VNET_CHAT_FILTER");
    s_disabled = env && env[0] && std::strchr("0nNfF", env[0]);
    s_word_count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list ? list : k_words_text);
    while (*p && s_word_count < MAX_WORDS) {
        const unsigned char* end = p;
        while (*end && *end != '\n') end++;
        Word& w = s_words[s_word_count];
        w.count = 0;
        w.substring = false;
        const unsigned char* q = p;
        if (q < end && *q == '~') {
            w.substring = true;
            q++;
        }
        while (q < end) {
            if (*q == '\r' || *q == ' ') {
                q++;
                continue;
            }
            uint32_t cp;
            bool valid;
            const size_t n = decode(q, static_cast<size_t>(end - q), &cp, &valid);
            if (!valid) {
                q++;  // a byte that starts no character
                continue;
            }
            q += n;
            if (w.count < WORD_CPS) w.cp[w.count++] = fold(cp);
        }
        if (w.count > 0) s_word_count++;
        p = *end ? end + 1 : end;
    }
    build_index();
}

void ensure_loaded(void) {
    if (!s_loaded) load_words(nullptr);
}

// The range of s_order holding the group's words that begin with `first`.
void words_starting(const Group& g, uint32_t first, int* begin, int* end) {
    if (first < 128) {
        *begin = g.ascii_first[first];
        *end = g.ascii_end[first];
        return;
    }
    const uint16_t* lo = std::lower_bound(s_order + g.begin, s_order + g.end, first,
                                          [](uint16_t w, uint32_t c) { return s_words[w].cp[0] < c; });
    const uint16_t* hi = lo;
    while (hi < s_order + g.end && s_words[*hi].cp[0] == first) hi++;
    *begin = static_cast<int>(lo - s_order);
    *end = static_cast<int>(hi - s_order);
}

// Past the repeats of word letter k at p, unless the word's next letter is the same one.
int absorb(const Word& w, int k, int p, int n) {
    if (k + 1 < w.count && w.cp[k + 1] == w.cp[k]) return p;
    while (p < n && s_folded[p] == w.cp[k]) p++;
    return p;
}

// The end of word w matched at b of a window of n code points, or -1. `after` is the raw code
// point after the window (NONE at the text's end); `last` says whether the window reaches the
// text's end.
int match_word(const Word& w, int b, int n, uint32_t after, bool last) {
    int p = absorb(w, 0, b + 1, n);
    for (int k = 1; k < w.count; k++) {
        if (w.count > 3)
            while (p < n && is_filler(s_folded[p])) p++;
        if (p >= n || s_folded[p] != w.cp[k]) return -1;
        p = absorb(w, k, p + 1, n);
    }
    if (!w.substring) {
        const uint32_t next = p < n ? s_raw[p] : (last ? NONE : after);
        if (!is_boundary(next)) return -1;
    }
    return p;
}

// The end of the longest word matched at b (b when none); `before` is the raw code point
// before the window.
int longest_match(int b, int n, uint32_t before, uint32_t after, bool last) {
    const uint32_t raw_before = b > 0 ? s_raw[b - 1] : before;
    int best = b;
    // Whole words start only after a boundary.
    for (int g = 0; g < (is_boundary(raw_before) ? 2 : 1); g++) {
        int begin, end;
        words_starting(s_groups[g], s_folded[b], &begin, &end);
        for (int i = begin; i < end; i++) {
            const int e = match_word(s_words[s_order[i]], b, n, after, last);
            if (e > best) best = e;
        }
    }
    return best;
}

// Scans the text window by window, handing every code point in order to emit(raw, masked);
// the number of words matched.
template <typename Emit>
int scan(const unsigned char* text, size_t len, Emit&& emit) {
    int matches = 0;
    size_t pos = 0;
    uint32_t before = NONE;
    while (pos < len) {
        int n = 0;
        size_t at = pos;
        bool valid;
        while (n < WINDOW && at < len) {
            s_offset[n] = at;
            at += decode(text + at, len - at, &s_raw[n], &valid);
            s_folded[n] = fold(s_raw[n]);
            n++;
        }
        s_offset[n] = at;
        const bool last = at >= len;
        uint32_t after = NONE;
        if (!last) decode(text + at, len - at, &after, &valid);
        const int limit = last ? n : n - OVERLAP;
        int b = 0;
        while (b < limit) {
            if (is_boundary(s_folded[b])) {
                emit(s_raw[b], false);
                b++;
                continue;
            }
            const int e = longest_match(b, n, before, after, last);
            if (e > b) {
                for (int k = b; k < e; k++) emit(s_raw[k], true);
                matches++;
                b = e;
            } else {
                emit(s_raw[b], false);
                b++;
            }
        }
        before = s_raw[b - 1];
        pos = s_offset[b];
    }
    return matches;
}

}  // namespace

void vnet_chat_filter_load_list(const char* list) {
    load_words(list);
}

int vnet_chat_filter_enabled(void) {
    ensure_loaded();
    return !s_disabled && s_word_count > 0 ? 1 : 0;
}

int vnet_chat_filter_word_count(void) {
    ensure_loaded();
    return s_word_count;
}

int vnet_chat_filter_apply(char* text, size_t capacity) {
    if (!text || capacity == 0) return 0;
    ensure_loaded();
    if (s_disabled || s_word_count == 0) return 0;
    const size_t len = strnlen(text, capacity);
    if (len == 0) return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const int matches = scan(bytes, len, [](uint32_t, bool) {});
    if (matches == 0) return 0;

    // Rewrite from a copy: an invalid byte written back as U+FFFD takes three.
    std::string large;
    const unsigned char* source = reinterpret_cast<const unsigned char*>(s_copy);
    if (len < sizeof s_copy) {
        std::memcpy(s_copy, text, len);
    } else {
        large.assign(text, len);
        source = reinterpret_cast<const unsigned char*>(large.data());
    }
    size_t out = 0;
    bool full = false;
    scan(source, len, [&](uint32_t raw, bool masked) {
        if (full) return;
        char bytes_out[4];
        const size_t n = encode(masked ? '*' : raw, bytes_out);
        if (out + n + 1 > capacity) {
            full = true;
            return;
        }
        std::memcpy(text + out, bytes_out, n);
        out += n;
    });
    text[out] = 0;
    return matches;
}

int vnet_chat_filter_copy(const char* source, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    const size_t n = source ? strnlen(source, capacity - 1) : 0;
    if (n > 0) std::memcpy(out, source, n);
    out[n] = 0;
    return vnet_chat_filter_apply(out, capacity);
}
