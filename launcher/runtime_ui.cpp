/*
 * Keeps the state of the runtime menu and turns abstract inputs into navigation, setting changes
 * and host callbacks. Creation derives a section list from the items, and input then moves between
 * that list and the rows of one section. A change reads the current value from the host, computes
 * the next one and hands it back, and an accepted change shows a short status and calls the host's
 * saved callback. The status line doubles as the timer of two-press confirmations, so code that
 * replaces its text also has to settle the pending confirmation.
 */
#include "launcher/runtime_ui.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

namespace {

// Also the time window of a confirmation, as the second press counts only while the prompt's
// frames have not run out.
constexpr uint32_t STATUS_FRAMES = 180;
constexpr uint32_t STORED_FRAMES = 90;  // "Saved" and "Done"
constexpr const char* DEFAULT_SECTION = "Settings";

// The capacity must be at least 1, since one byte is kept for the terminator. Longer text is cut:
// a 48-byte field keeps 47 bytes. A null source gives an empty string.
void copy_text(char* dst, size_t capacity, const char* src) {
    const size_t n = src ? strnlen(src, capacity - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

// Leaves pending_confirm alone, so callers clear or set it themselves. An unrelated message over a
// pending item would otherwise keep its confirmation alive with the prompt no longer on screen.
void show_status(VantrelRuntimeUi* ui, const char* text, uint32_t frames) {
    copy_text(ui->status_text, sizeof ui->status_text, text);
    ui->status_frames = ui->status_text[0] ? frames : 0;
}

// Compares keys rather than addresses, so a host may pass its own copy of an item that the menu
// holds elsewhere. Two items without a key count as the same one, so items that need confirmation
// need distinct keys.
bool same_key(const VantrelRuntimeUiItem* a, const VantrelRuntimeUiItem* b) {
    return std::strcmp(a->key ? a->key : "", b->key ? b->key : "") == 0;
}

// The item's confirmation still waits for its second press.
bool confirmation_pending(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item) {
    return ui->pending_confirm && ui->status_frames > 0 && same_key(ui->pending_confirm, item);
}

// Prompts are stored by position, so the item's index comes from its address within config.items.
// An item outside that array, or a menu without prompts, has no prompt and its action runs on the
// first press.
const char* confirmation_prompt(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item) {
    const VantrelRuntimeUiItem* items = ui->config.items;
    if (!ui->owned_prompts || item < items || item >= items + ui->config.item_count) return nullptr;
    return ui->owned_prompts[item - items];
}

// The host is called last, so a status it sets from inside saved replaces "Saved" instead of being
// overwritten by it.
void stored(VantrelRuntimeUi* ui) {
    show_status(ui, "Saved", STORED_FRAMES);
    ui->pending_confirm = nullptr;
    if (ui->config.saved) ui->config.saved(ui->config.user);
}

const VantrelRuntimeUiItem* selected_item(const VantrelRuntimeUi* ui) {
    return vantrel_runtime_ui_section_item(ui, ui->section, ui->item);
}

// Index of `value` in the item's values array, or n when it is not among the first n.
uint64_t value_position(const VantrelRuntimeUiItem* item, uint64_t n, int32_t value) {
    // The first match wins, so a duplicated value resolves to its earliest position.
    for (uint64_t i = 0; i < n; i++) {
        if (item->values[i] == value) return i;
    }
    return n;
}

// The next choice value, wrapping within the n choices. Values outside min..min + n - 1 are
// first brought into that range, so the host is never handed a value no choice has.
int32_t next_choice(const VantrelRuntimeUiItem* item, int32_t value, int direction) {
    const uint64_t n = vantrel_runtime_ui_choice_count(item);
    if (n < 1) return value;
    uint64_t pos = 0;
    if (item->values) {
        pos = value_position(item, n, value);
        // An unknown value counts as the first choice: a step right then gives the second choice
        // and a step left the last one.
        if (pos == n) pos = 0;
    } else {
        // 64-bit because value - min can exceed the 32-bit range. With min 2 and 3 choices, value
        // 7 has offset 5 and lands on position 2, while value 0 has offset -2 and lands on (3 - 2)
        // % 3 = 1.
        const int64_t offset = static_cast<int64_t>(value) - item->min;
        pos = offset >= 0 ? static_cast<uint64_t>(offset) % n : (n - static_cast<uint64_t>(-offset) % n) % n;
    }
    const uint64_t next = direction > 0 ? (pos + 1) % n : (pos == 0 ? n - 1 : pos - 1);
    if (item->values) return item->values[next];
    return static_cast<int32_t>(static_cast<int64_t>(item->min) + static_cast<int64_t>(next));
}

// Reads, computes and writes back one value. Without get_value the step starts from 0, but a
// get_value that fails stops it, so nothing is written on top of an unknown value.
void adjust_value(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, int direction, bool repeat) {
    const VantrelRuntimeUiConfig& c = ui->config;
    if (!c.set_value) return;
    int32_t value = 0;
    if (c.get_value && !c.get_value(c.user, item, &value)) return;
    int32_t next = value;
    switch (item->kind) {
        case VANTREL_RUNTIME_UI_TOGGLE:
            if (repeat) return;
            // Any nonzero value counts as on and is switched to 0.
            next = value == 0 ? 1 : 0;
            break;
        case VANTREL_RUNTIME_UI_RANGE: {
            // A step of 0 or less counts as 1, so the direction keeps its meaning. The sum is
            // 64-bit and cannot overflow near the 32-bit limits before it is clamped: in 0..100
            // with step 10, 95 goes to 105 and then to 100.
            const int64_t step = std::max(item->step, 1);
            int64_t v = direction > 0 ? int64_t{value} + step : int64_t{value} - step;
            // min wins over a max below it
            v = std::max<int64_t>(std::min<int64_t>(v, item->max), item->min);
            next = static_cast<int32_t>(v);
            break;
        }
        case VANTREL_RUNTIME_UI_CHOICE: next = next_choice(item, value, direction); break;
        default: return;
    }
    // At the end of a range the clamped value equals the old one, so a held key there causes no
    // further writes or saved calls. A value the host refuses leaves the status line as it was.
    if (next != value && c.set_value(c.user, item, next)) stored(ui);
}

// Tells the host about real changes only, so closing a closed menu is silent. The flag is stored
// before the call, so a callback that asks whether the menu is open gets the new state.
void set_open(VantrelRuntimeUi* ui, uint32_t open) {
    if (ui->open == open) return;
    ui->open = open;
    if (ui->config.open_changed) ui->config.open_changed(ui->config.user, static_cast<int>(open));
}

// Moves `index` by one within `count` entries, wrapping at both ends.
uint64_t wrap_step(uint64_t index, uint64_t count, bool down) {
    if (count == 0) return 0;
    index %= count;
    // Adding count - 1 steps back without going below zero in unsigned arithmetic: with 5 entries,
    // up from 0 gives (0 + 4) % 5 = 4.
    return down ? (index + 1) % count : (index + count - 1) % count;
}

}  // namespace

const char* vantrel_runtime_ui_item_section(const VantrelRuntimeUiItem* item) {
    return item->section && item->section[0] ? item->section : DEFAULT_SECTION;
}

uint64_t vantrel_runtime_ui_choice_count(const VantrelRuntimeUiItem* item) {
    if (item->value_count) return item->value_count;
    // Computed in 64 bits, as the full 32-bit range has 4294967296 choices, one more than 32 bits
    // can hold.
    const int64_t span = static_cast<int64_t>(item->max) - item->min + 1;
    return span > 0 ? static_cast<uint64_t>(span) : 0;
}

const char* vantrel_runtime_ui_choice_label(const VantrelRuntimeUiItem* item, int32_t value) {
    if (!item->value_labels || value < item->min) return nullptr;
    const uint64_t n = vantrel_runtime_ui_choice_count(item);
    // The check against min above keeps this difference from going negative: with min 1, value 3
    // reads label 2. The label array must hold as many entries as there are choices.
    const uint64_t pos = item->values ? value_position(item, n, value)
                                      : static_cast<uint64_t>(static_cast<int64_t>(value) - item->min);
    return pos < n ? item->value_labels[pos] : nullptr;
}

VantrelRuntimeUi* vantrel_runtime_ui_create(const VantrelRuntimeUiConfig* config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    // Keeps the byte size of the section array from wrapping where size_t is narrower than the
    // 64-bit count.
    if (config->item_count > SIZE_MAX / sizeof(const char*)) return nullptr;
    VantrelRuntimeUi* ui = new (std::nothrow) VantrelRuntimeUi{};
    if (!ui) return nullptr;
    ui->sections = new (std::nothrow) const char*[config->item_count];
    if (!ui->sections) {
        delete ui;
        return nullptr;
    }
    // Copies the struct but not what it points to, so the host's strings have to outlive the menu
    // just as the items do.
    ui->config = *config;
    try {
        // A set keeps this linear when every item names a section of its own.
        std::unordered_set<std::string_view> seen;
        for (uint64_t i = 0; i < config->item_count; i++) {
            const char* name = vantrel_runtime_ui_item_section(&config->items[i]);
            // Only the first appearance of a name is stored, which fixes the display order. There
            // are never more names than items, so the array cannot overflow. The stored pointers
            // refer to the items' own section strings or to the default name.
            if (seen.insert(name).second) ui->sections[ui->section_count++] = name;
        }
    } catch (const std::bad_alloc&) {
        delete[] ui->sections;
        delete ui;
        return nullptr;
    }
    ui->backdrop_dim = 0.5882353f;
    ui->opacity = 1.0f;
    return ui;
}

void vantrel_runtime_ui_destroy(VantrelRuntimeUi* ui) {
    if (!ui) return;
    // Comes before any delete, so the open_changed callback still finds a complete menu.
    set_open(ui, 0);
    delete[] ui->sections;
    delete[] ui->owned_items;
    delete[] ui->owned_view_labels;
    delete[] ui->owned_view_values;
    delete[] ui->owned_prompts;
    delete ui;
}

// Starts at the section list with the previously selected section still marked, since section is
// not reset.
void vantrel_runtime_ui_open(VantrelRuntimeUi* ui) {
    if (!ui) return;
    ui->item = 0;
    ui->in_section = 0;
    set_open(ui, 1);
}

void vantrel_runtime_ui_close(VantrelRuntimeUi* ui) {
    if (!ui) return;
    ui->editing_text = 0;
    // Removes the prompt together with its confirmation, so neither is there when the menu opens
    // again. Other status texts keep their remaining frames.
    if (ui->pending_confirm) {
        ui->pending_confirm = nullptr;
        ui->status_frames = 0;
    }
    if (ui->open) ui->in_section = 0;
    set_open(ui, 0);
}

int vantrel_runtime_ui_is_open(const VantrelRuntimeUi* ui) {
    return ui && ui->open ? 1 : 0;
}

uint64_t vantrel_runtime_ui_section_item_count(const VantrelRuntimeUi* ui, uint64_t section) {
    if (!ui || section >= ui->section_count) return 0;
    const char* name = ui->sections[section];
    uint64_t count = 0;
    for (uint64_t i = 0; i < ui->config.item_count; i++) {
        // Compared by content, as items of one section may each point to their own copy of the
        // name.
        if (std::strcmp(vantrel_runtime_ui_item_section(&ui->config.items[i]), name) == 0) count++;
    }
    return count;
}

const VantrelRuntimeUiItem* vantrel_runtime_ui_section_item(const VantrelRuntimeUi* ui, uint64_t section,
                                                            uint64_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    const char* name = ui->sections[section];
    for (uint64_t i = 0; i < ui->config.item_count; i++) {
        const VantrelRuntimeUiItem* item = &ui->config.items[i];
        if (std::strcmp(vantrel_runtime_ui_item_section(item), name) != 0) continue;
        // Counts down on matching items only, so n is a position within the section and not in the
        // items array: n = 1 skips one match and returns the second.
        if (n-- == 0) return item;
    }
    return nullptr;
}

void vantrel_runtime_ui_enter_section(VantrelRuntimeUi* ui, uint64_t section) {
    if (!ui || section >= ui->section_count) return;
    ui->in_section = 1;
    ui->section = section;
    ui->item = 0;
}

void vantrel_runtime_ui_leave_section(VantrelRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->item = 0;
}

bool vantrel_runtime_ui_item_enabled(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item) {
    if (!ui || !item) return false;
    return !ui->config.is_enabled || ui->config.is_enabled(ui->config.user, item);
}

bool vantrel_runtime_ui_current_value(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item,
                                      int32_t* out) {
    if (!ui || !item || !out || !ui->config.get_value) return false;
    return ui->config.get_value(ui->config.user, item, out);
}

// Works on the row that section and item select, and does nothing when there is none or the host
// reports it disabled. Actions and text rows react to accept alone, while toggles, ranges and
// choices treat accept as a step in the given direction.
void vantrel_runtime_ui_adjust_current(VantrelRuntimeUi* ui, int direction, bool accept, bool repeat) {
    if (!ui) return;
    const VantrelRuntimeUiItem* item = selected_item(ui);
    if (!item || !vantrel_runtime_ui_item_enabled(ui, item)) return;
    const VantrelRuntimeUiConfig& c = ui->config;
    switch (item->kind) {
        case VANTREL_RUNTIME_UI_ACTION: {
            if (!accept || repeat || !c.run_action) return;
            const char* prompt = confirmation_prompt(ui, item);
            // The first press shows the prompt and arms the item, and the second one, while the
            // prompt still has frames left, goes on to run the action. After the frames run out, a
            // press shows the prompt again.
            if (prompt && !confirmation_pending(ui, item)) {
                show_status(ui, prompt, STATUS_FRAMES);
                ui->pending_confirm = item;
                return;
            }
            ui->pending_confirm = nullptr;
            if (c.run_action(c.user, item)) show_status(ui, "Done", STORED_FRAMES);
            return;
        }
        case VANTREL_RUNTIME_UI_TEXT:
            if (!accept || repeat) return;
            // Editing starts even when the host has no text to give, because a failed read leaves
            // the buffer empty and terminated.
            vantrel_runtime_ui_current_text(ui, item, ui->edit_buffer, sizeof ui->edit_buffer);
            ui->editing_text = 1;
            return;
        default: adjust_value(ui, item, direction, repeat); return;
    }
}

bool vantrel_runtime_ui_current_text(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item,
                                     char* buffer, size_t capacity) {
    if (!ui || !buffer || capacity == 0) return false;
    buffer[0] = 0;
    bool ok = item && ui->config.get_text && ui->config.get_text(ui->config.user, item, buffer, capacity);
    // Drops whatever a failing callback wrote. The terminator set next covers a callback that
    // filled the buffer to its last byte.
    if (!ok) buffer[0] = 0;
    buffer[capacity - 1] = 0;
    return ok;
}

int vantrel_runtime_ui_commit_text(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->config.set_text) return 0;
    // A refused text changes neither the status line nor a pending confirmation, and saved is not
    // called.
    if (!ui->config.set_text(ui->config.user, item, text)) return 0;
    stored(ui);
    return 1;
}

bool vantrel_runtime_ui_wants_text_input(const VantrelRuntimeUi* ui) {
    return ui && ui->open && ui->editing_text;
}

void vantrel_runtime_ui_set_backdrop(VantrelRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    // written so that NaN lands on 0 as well
    auto unit = [](float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; };
    ui->backdrop_dim = unit(dim);
    ui->opacity = unit(opacity);
}

void vantrel_runtime_ui_set_status(VantrelRuntimeUi* ui, const char* text) {
    if (!ui) return;
    // The new text replaces the prompt on screen, so a later press must not count as an answer to
    // it.
    ui->pending_confirm = nullptr;
    show_status(ui, text, STATUS_FRAMES);
}

int vantrel_runtime_ui_confirm(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    // A successful second press disarms the item, so the next call asks again.
    if (confirmation_pending(ui, item)) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", STATUS_FRAMES);
    ui->pending_confirm = item;
    return 0;
}

// Unlike the status line, a toast has no frame count and stays until both texts are set empty.
void vantrel_runtime_ui_set_toast(VantrelRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

bool vantrel_runtime_ui_toast_visible(const VantrelRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

// While closed, only a fresh menu press is taken and the rest is left to the game. While open,
// releases, held keys and unknown codes are consumed too, so they do not reach the game behind the
// menu.
int vantrel_runtime_ui_handle_input(VantrelRuntimeUi* ui, int code, bool pressed, bool repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (code != VANTREL_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        vantrel_runtime_ui_open(ui);
        return 1;
    }
    if (!pressed || code < 0 || code > VANTREL_RUNTIME_UI_INPUT_ACCEPT) return 1;
    switch (code) {
        case VANTREL_RUNTIME_UI_INPUT_MENU:
            if (!repeat) vantrel_runtime_ui_close(ui);
            break;
        case VANTREL_RUNTIME_UI_INPUT_BACK:
            // A held key is ignored here, or one long press would leave the section and then close
            // the menu as well.
            if (repeat) break;
            if (ui->in_section) {
                vantrel_runtime_ui_leave_section(ui);
            } else {
                vantrel_runtime_ui_close(ui);
            }
            break;
        case VANTREL_RUNTIME_UI_INPUT_UP:
        case VANTREL_RUNTIME_UI_INPUT_DOWN: {
            const bool down = code == VANTREL_RUNTIME_UI_INPUT_DOWN;
            if (ui->in_section) {
                ui->item = wrap_step(ui->item, vantrel_runtime_ui_section_item_count(ui, ui->section), down);
            } else {
                ui->section = wrap_step(ui->section, ui->section_count, down);
            }
            break;
        }
        case VANTREL_RUNTIME_UI_INPUT_LEFT:
        case VANTREL_RUNTIME_UI_INPUT_RIGHT:
            if (ui->in_section) {
                vantrel_runtime_ui_adjust_current(ui, code == VANTREL_RUNTIME_UI_INPUT_RIGHT ? 1 : -1, false,
                                                  repeat);
            }
            break;
        case VANTREL_RUNTIME_UI_INPUT_ACCEPT:
            if (ui->in_section) {
                vantrel_runtime_ui_adjust_current(ui, 1, true, repeat);
            } else if (!repeat && ui->section < ui->section_count) {
                vantrel_runtime_ui_enter_section(ui, ui->section);
            }
            break;
    }
    return 1;
}
