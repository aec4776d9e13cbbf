/*
 * Lets the player browse the variants in the active variant's group on one particular game screen,
 * using the pad, and pick one with a profile from 1 to 3. The input filter runs the state machine:
 * it rebuilds the group, decides from a work-RAM byte whether the selector shows, moves the
 * highlight and returns the pad word less the buttons it took. A confirmed choice is only parked
 * in the shared state until the take call collects it; nothing here performs the switch. Drawing
 * reads what the last filter call left, so its visibility and arrow blinking depend on that call
 * being made regularly.
 */
#include "content/variant_select.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "shell/overlay.h"

namespace {

constexpr uint32_t PAD_LEFT = 0x040;
constexpr uint32_t PAD_RIGHT = 0x080;
constexpr uint32_t PAD_PROFILE_DOWN = 0x010;
constexpr uint32_t PAD_PROFILE_UP = 0x020;
constexpr uint32_t PAD_CONFIRM = 0x108;
constexpr uint32_t PAD_BACK = 0x203;
// The union of the six masks above: 0x0F0 | 0x108 | 0x203 = 0x3FB. Bits 0x004, 0x400 and 0x800
// stay outside it and still reach the game while browsing.
constexpr uint32_t PAD_TAKEN_BROWSING = 0x3FB;

struct SelectorState {
    SnesVariant* group[SNES_VARIANT_CAPACITY];
    int group_count;
    int highlight;
    int profile;
    int visible;
    // Last call's low 12 pad bits, kept so that only a fresh press acts and a held button does not
    // repeat.
    uint32_t prev;
    // Buttons the selector has consumed, hidden from the game until they are released.
    uint32_t guard;
    int frame;
    int switch_pending;
    SnesVariant* switch_variant;
    int switch_profile;
};

SelectorState s_selector = {{}, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, 0};

// The active variant's group sorted by selector order; equal orders keep registration order.
void build_group() {
    s_selector.group_count = 0;
    const SnesVariant* active = snes_variant_active();
    if (!active) return;
    for (uint32_t i = 0;
         i < snes_variant_count() && s_selector.group_count < static_cast<int>(SNES_VARIANT_CAPACITY); i++) {
        SnesVariant* v = snes_variant_at(i);
        if (std::strcmp(v->selector_group, active->selector_group) != 0) continue;
        int at = s_selector.group_count;
        // Insertion step. The strict comparison stops at an equal order, which keeps ties in
        // registration order: orders 2, 1, 2 become 1, first 2, second 2.
        while (at > 0 && s_selector.group[at - 1]->selector_order > v->selector_order) {
            s_selector.group[at] = s_selector.group[at - 1];
            at--;
        }
        s_selector.group[at] = v;
        s_selector.group_count++;
    }
}

// Gives -1 when there is no active variant or the capacity limit kept it out of the group, so
// callers must test before indexing.
int active_index() {
    const SnesVariant* active = snes_variant_active();
    for (int i = 0; i < s_selector.group_count; i++) {
        if (s_selector.group[i] == active) return i;
    }
    return -1;
}

void upper(char* text) {
    // The cast matters: toupper is undefined for negative values other than EOF, which a signed
    // char above 0x7F would give.
    for (; *text; text++) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

}  // namespace

// Puts the highlight and profile back on the active variant and discards an uncollected switch.
// The previous pad bits are kept, so a button held across the call is not taken as a new press.
int snes_variant_selector_sync(void) {
    build_group();
    const int a = active_index();
    s_selector.highlight = a < 0 ? 0 : a;
    s_selector.profile = snes_variant_active_profile();
    s_selector.switch_pending = 0;
    s_selector.switch_variant = nullptr;
    s_selector.switch_profile = 0;
    s_selector.guard = 0;
    return s_selector.profile;
}

int snes_variant_selector_visible(void) {
    return s_selector.visible;
}

int snes_variant_selector_highlight_index(void) {
    return s_selector.highlight;
}

int snes_variant_selector_highlight_profile(void) {
    return s_selector.profile;
}

void snes_variant_selector_reset(void) {
    // Also clears the previous pad bits, unlike the sync call, so a button already held counts as
    // newly pressed at the next filter call.
    s_selector = SelectorState{{}, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, 0};
}

uint32_t snes_variant_selector_filter_input(uint32_t pad, const uint8_t* wram) {
    s_selector.frame++;
    build_group();
    const uint32_t cur = pad & 0xFFF;
    // A guarded bit survives only while its button stays down. With 0x040 taken, the game misses
    // that press until release, and the next press is judged afresh.
    s_selector.guard &= cur;
    const uint32_t pressed = cur & ~s_selector.prev;
    s_selector.prev = cur;

    const SnesVariant* active = snes_variant_active();
    const int a = active_index();
    // The order of the tests matters: the null and range checks must pass before the work-RAM
    // read, whose last valid offset is 0x1FFFF.
    if (s_selector.group_count < 2 || !active || !active->selector_on || !wram ||
        active->selector_wram_offset > 0x1FFFF ||
        wram[active->selector_wram_offset] != active->selector_wram_value) {
        s_selector.visible = 0;
        if (a >= 0) s_selector.highlight = a;
        // Guarded buttons stay hidden even after the selector disappears, so the tail of a
        // consumed press does not leak into the game.
        return pad & ~s_selector.guard;
    }
    s_selector.visible = 1;
    // The highlight is an index kept between calls while the group is rebuilt each time, so it may
    // lie past the end of a smaller group.
    if (s_selector.highlight >= s_selector.group_count) s_selector.highlight = 0;
    const int n = s_selector.group_count;
    if (pressed & (PAD_LEFT | PAD_RIGHT)) {
        const uint32_t bit = (pressed & PAD_LEFT) ? PAD_LEFT : PAD_RIGHT;
        const bool was_active = s_selector.highlight == a;
        // Adding n - 1 steps left without going negative: with three variants, 0 becomes (0 + 2) %
        // 3 = 2. Left wins if both directions are newly pressed.
        s_selector.highlight = (s_selector.highlight + (bit == PAD_LEFT ? n - 1 : 1)) % n;
        s_selector.guard |= bit;
        if (s_selector.highlight == a) {
            s_selector.profile = snes_variant_active_profile();
        } else if (was_active) {
            // Only leaving the active variant restarts at profile 1; moving between two other
            // variants keeps the chosen profile.
            s_selector.profile = 1;
        }
    } else if (s_selector.highlight == a) {
        // On the active variant the remaining buttons belong to the game, so confirm, back and the
        // profile keys are neither acted on nor masked here.
        return pad & ~s_selector.guard;
    } else if (pressed & PAD_PROFILE_DOWN) {
        s_selector.profile = s_selector.profile <= 1 ? 3 : s_selector.profile - 1;
        s_selector.guard |= PAD_PROFILE_DOWN;
    } else if (pressed & PAD_PROFILE_UP) {
        s_selector.profile = s_selector.profile >= 3 ? 1 : s_selector.profile + 1;
        s_selector.guard |= PAD_PROFILE_UP;
    } else if (pressed & PAD_CONFIRM) {
        SnesVariant* v = s_selector.group[s_selector.highlight];
        // Confirming a variant that is not ready queues nothing, but the press is still swallowed
        // below.
        if (v->ready) {
            s_selector.switch_pending = 1;
            s_selector.switch_variant = v;
            s_selector.switch_profile = s_selector.profile;
        }
        s_selector.guard |= pressed & PAD_CONFIRM;
    } else if (pressed & PAD_BACK) {
        if (a >= 0) s_selector.highlight = a;
        s_selector.profile = snes_variant_active_profile();
        s_selector.guard |= pressed & PAD_BACK;
    }
    // A back press or a step onto the active variant ends browsing within this call; the guard
    // alone then hides the button that did it.
    if (s_selector.highlight == a) return pad & ~s_selector.guard;
    return pad & ~(s_selector.guard | PAD_TAKEN_BROWSING);
}

// Hands a request over once: the pending flag is cleared, so the next call returns 0 until another
// confirm. Either output may be null.
int snes_variant_selector_take_switch(SnesVariant** out_variant, int* out_profile) {
    if (!s_selector.switch_pending) return 0;
    if (out_variant) *out_variant = s_selector.switch_variant;
    if (out_profile) *out_profile = s_selector.switch_profile;
    s_selector.switch_pending = 0;
    s_selector.switch_variant = nullptr;
    return 1;
}

void snes_variant_selector_draw(uint32_t* pixels, int32_t pitch_bytes, int32_t width, int32_t height) {
    if (!s_selector.visible || !pixels || width <= 0 || height <= 0 || s_selector.highlight < 0 ||
        s_selector.highlight >= s_selector.group_count)
        return;
    const int32_t sc = width < 512 ? 1 : 2;
    // The pitch comes in bytes and the overlay calls get it in 4-byte pixels.
    const int32_t row = pitch_bytes / 4;
    const SnesVariant* v = s_selector.group[s_selector.highlight];
    const bool on_active = v == snes_variant_active();

    snes_ovl_fill_rect(pixels, row, height, 0, 4 * sc, width, 26 * sc, 0xC0101018u);

    char title[96];
    std::snprintf(title, sizeof title, "%s", v->display_name);
    upper(title);
    const int32_t title_len = static_cast<int32_t>(std::strlen(title));
    // Centres on 8 * sc pixels per character: at width 256, ten characters start at (256 - 80) / 2
    // = 88, with the arrows at 72 and 176.
    const int32_t title_x = (width - 8 * sc * title_len) / 2;
    snes_ovl_draw_text(pixels, row, height, title_x, 7 * sc, title, on_active ? 0xFF6BE06Bu : 0xFFF0F0F0u,
                       sc);
    // Arrows are steady while browsing; on the active variant they alternate 16 filter calls
    // hidden, 16 shown.
    if (s_selector.group_count > 1 && (!on_active || (s_selector.frame / 16) % 2 == 1)) {
        snes_ovl_draw_text(pixels, row, height, title_x - 16 * sc, 7 * sc, "<", 0xFFFFD24Du, sc);
        snes_ovl_draw_text(pixels, row, height, title_x + 8 * sc * title_len + 8 * sc, 7 * sc, ">",
                           0xFFFFD24Du, sc);
    }

    char line[192];
    uint32_t colour;
    if (on_active) {
        std::snprintf(line, sizeof line, "PLAYING  PROFILE %d", snes_variant_active_profile());
        colour = 0xFF8A8A96u;
    } else if (v->ready) {
        std::snprintf(line, sizeof line, "PROFILE %d/%d  A: PLAY  B: BACK", s_selector.profile, 3);
        colour = 0xFFF0F0F0u;
    } else {
        std::snprintf(line, sizeof line, "%s", v->status);
        colour = 0xFFFF8A6Bu;
    }
    upper(line);
    const int32_t line_x = (width - 8 * sc * static_cast<int32_t>(std::strlen(line))) / 2;
    snes_ovl_draw_text(pixels, row, height, line_x > 0 ? line_x : 0, 17 * sc, line, colour, sc);

    // Each marker takes 6 * sc pixels, 4 filled and 2 of gap; three at width 256 start at 119, 125
    // and 131.
    const int32_t dots_x = (width - 6 * sc * s_selector.group_count) / 2;
    for (int i = 0; i < s_selector.group_count; i++) {
        snes_ovl_fill_rect(pixels, row, height, dots_x + 6 * sc * i, 27 * sc, 4 * sc, 2 * sc,
                           i == s_selector.highlight ? 0xFFFFD24Du : 0xFF8A8A96u);
    }
}
