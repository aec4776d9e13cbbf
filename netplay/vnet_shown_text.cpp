#include "netplay/vnet_shown_text.h"

size_t vnet_shown_control_length(const char* s, size_t length, size_t i) {
    if (!s || i >= length) return 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x20 || c == 0x7F) return 1;
    if (i + 1 >= length) return 0;
    const unsigned char d = byte(i + 1);
    if (c == 0xC2 && d >= 0x80 && d <= 0x9F) return 2;  // C1
    if (c == 0xD8 && d == 0x9C) return 2;               // U+061C arabic letter mark
    if (c != 0xE2 || i + 2 >= length) return 0;
    const unsigned char e = byte(i + 2);
    if (d == 0x80 && (e == 0x8E || e == 0x8F)) return 3;  // U+200E, U+200F
    if (d == 0x80 && e >= 0xAA && e <= 0xAE) return 3;    // U+202A-U+202E
    if (d == 0x81 && e >= 0xA6 && e <= 0xA9) return 3;    // U+2066-U+2069
    return 0;
}

namespace {

// The characters of `text` that may be shown, until `limit` bytes are kept. A left-out character
// can leave bytes side by side that spell one that may not be shown (C2 0F 8D: dropping the 0F
// joins C2 8D, a C1 control); such a character is taken back off the end as soon as it is
// whole, so what comes out has none left and passes through again unchanged.
std::string shown_text(const char* text, size_t length, size_t limit, bool breaks_as_blanks) {
    std::string shown;
    for (size_t i = 0; text && i < length && shown.size() < limit;) {
        const size_t control = vnet_shown_control_length(text, length, i);
        if (control) {
            if (breaks_as_blanks && (text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
                shown.push_back(' ');
            i += control;
            continue;
        }
        shown.push_back(text[i++]);
        for (size_t k = 2; k <= 3 && k <= shown.size(); k++) {
            if (vnet_shown_control_length(shown.data(), shown.size(), shown.size() - k) == k) {
                shown.resize(shown.size() - k);
                break;
            }
        }
    }
    return shown;
}

}  // namespace

std::string vnet_shown_line(const char* text, size_t length, size_t limit) {
    return shown_text(text, length, limit, true);
}

std::string vnet_shown_kept(const char* text, size_t length, size_t limit) {
    return shown_text(text, length, limit, false);
}
