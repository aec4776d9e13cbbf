// The standard item set that game hosts share, each item switched on by one feature bit. The
// host keeps the values and tells the items apart by their keys.
#include <bit>
#include <memory>
#include <new>

#include "launcher/runtime_ui.h"

namespace {

// The position of a label is the item's value, so 0 shows Windowed and 2 shows Exclusive. The
// table row repeats this length as its label count, 3, and its maximum, 2; adding a label means
// changing both there.
constexpr const char* FULLSCREEN_LABELS[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* TEXTURE_FILTER_LABELS[] = {"Nearest", "Linear"};
constexpr const char* FMV_FILTER_LABELS[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Where an item's maximum comes from when the host chooses it.
enum class Limit { FIXED, WINDOW_SCALE, RESOLUTION_SCALE, STATE_SLOT, VIEW_MODE };

// One row of the table: a template that is copied into the new menu when its feature bit is set,
// then adjusted where the host has a say.
struct StandardItem {
    // A bit index from 0 to 63, not a mask: the feature word is shifted right by it.
    int bit;
    // For the three numeric limits the maximum written in the row is replaced at creation; for
    // FIXED it stands.
    Limit limit;
    // Null for items that act on the first press. A row with a prompt must have its feature in
    // CONFIRMED_FEATURES, since the prompt array is allocated only for those and is written
    // without a check.
    const char* prompt;  // second-press confirmation
    VantrelRuntimeUiItem item;
};

constexpr int32_t TOGGLE = VANTREL_RUNTIME_UI_TOGGLE, RANGE = VANTREL_RUNTIME_UI_RANGE,
                  CHOICE = VANTREL_RUNTIME_UI_CHOICE, ACTION = VANTREL_RUNTIME_UI_ACTION;
// The size calculation adds one for this bit. A second row under some other bit would need the
// same allowance, or the item array could be overrun.
constexpr int MENU_LOOK_BIT = 19;  // the one bit with two items

// In menu order.
// clang-format off
constexpr StandardItem STANDARD_ITEMS[] = {
    {0, Limit::FIXED, nullptr,
     {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
      CHOICE, 0, 2, 1, FULLSCREEN_LABELS, 3, nullptr}},
    {1, Limit::WINDOW_SCALE, nullptr,
     {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
      RANGE, 1, 8, 1, nullptr, 0, nullptr}},
    {2, Limit::VIEW_MODE, nullptr,
     {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
      CHOICE, 0, 2, 1, nullptr, 0, nullptr}},
    {3, Limit::FIXED, nullptr,
     {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {19, Limit::FIXED, nullptr,
     {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.",
      RANGE, 0, 100, 10, nullptr, 0, nullptr}},
    {19, Limit::FIXED, nullptr,
     {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.",
      RANGE, 0, 100, 10, nullptr, 0, nullptr}},
    {4, Limit::FIXED, nullptr,
     {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {5, Limit::FIXED, nullptr,
     {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {6, Limit::FIXED, nullptr,
     {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
      CHOICE, 0, 1, 1, TEXTURE_FILTER_LABELS, 2, nullptr}},
    {16, Limit::FIXED, nullptr,
     {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
      CHOICE, 0, 3, 1, FMV_FILTER_LABELS, 4, nullptr}},
    {7, Limit::RESOLUTION_SCALE, nullptr,
     {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
      RANGE, 1, 8, 1, nullptr, 0, nullptr}},
    {8, Limit::FIXED, nullptr,
     {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {9, Limit::FIXED, nullptr,
     {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {10, Limit::FIXED, nullptr,
     {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {11, Limit::FIXED, nullptr,
     {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.",
      RANGE, 0, 100, 5, nullptr, 0, nullptr}},
    {12, Limit::FIXED, nullptr,
     {"system.resume", "System", "Resume game", "Close settings and return to the game.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
    {21, Limit::STATE_SLOT, nullptr,
     {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.",
      RANGE, 1, 10, 1, nullptr, 0, nullptr}},
    {13, Limit::FIXED, nullptr,
     {"system.save_state", "System", "Save state", "Save the current state.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
    {14, Limit::FIXED, nullptr,
     {"system.load_state", "System", "Load state", "Load the current state slot.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
    {20, Limit::FIXED, nullptr,
     {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
    {15, Limit::FIXED, nullptr,
     {"system.reset", "System", "Reset game", "Reset the emulated machine.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
    {17, Limit::FIXED, "Press again for the launcher",
     {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
    {18, Limit::FIXED, "Press again to quit",
     {"system.quit", "System", "Quit game", "Close the game. Press twice.",
      ACTION, 0, 0, 0, nullptr, 0, nullptr}},
};
// clang-format on

constexpr uint64_t CONFIRMED_FEATURES =
    VANTREL_RUNTIME_UI_FEATURE_RETURN_TO_LAUNCHER | VANTREL_RUNTIME_UI_FEATURE_QUIT;

// Zero and negative requests both mean that the host left the limit open: a window scale maximum
// of 6 stays 6, while 0 or -1 gives 8.
int32_t limit_or(int32_t requested, int32_t fallback) {
    return requested > 0 ? requested : fallback;
}

}  // namespace

// Builds one item array, the enabled standard rows first and the host's own items after them, and
// creates the menu from it. Returns null for a null config, a host item count without an array,
// nothing to show, a size overflow, a failed allocation or a failed menu creation. Items are
// copied as plain structs, so pointers inside the host's items and its custom view labels still
// lead to the host's memory.
VantrelRuntimeUi* vantrel_runtime_ui_create_standard(const VantrelRuntimeUiStandardConfig* config) {
    if (!config) return nullptr;
    if (config->host_item_count && !config->host_items) return nullptr;
    const uint64_t features = config->features;
    // An upper bound on the standard rows: one for each set bit and one more for the menu look.
    // Bits 0 and 19 together give 2 + 1 = 3. Bits that have no row merely leave spare entries at
    // the end.
    const uint64_t standard =
        static_cast<uint64_t>(std::popcount(features)) + (features >> MENU_LOOK_BIT & 1);
    // Dividing instead of multiplying keeps the test itself from overflowing. The subtraction
    // cannot wrap, since the standard count is at most 65.
    if (config->host_item_count > SIZE_MAX / sizeof(VantrelRuntimeUiItem) - standard) return nullptr;
    const uint64_t capacity = standard + config->host_item_count;
    if (capacity == 0) return nullptr;

    // Owned here until the menu takes them over.
    std::unique_ptr<VantrelRuntimeUiItem[]> items(new (std::nothrow) VantrelRuntimeUiItem[capacity]());
    // These three stay null when their feature is off, and null is then what the menu receives.
    std::unique_ptr<const char*[]> prompts;
    std::unique_ptr<const char*[]> view_labels;
    std::unique_ptr<int32_t[]> view_values;
    if (!items) return nullptr;
    // Runs parallel to the items, with the same index for an item and its prompt. It is
    // zero-filled, so items without a confirmation, the host's included, hold null.
    if (features & CONFIRMED_FEATURES) {
        prompts.reset(new (std::nothrow) const char*[capacity]());
        if (!prompts) return nullptr;
    }
    uint64_t view_count = 0;
    if (features & VANTREL_RUNTIME_UI_FEATURE_VIEW_MODE) {
        view_labels.reset(new (std::nothrow) const char*[3]());
        view_values.reset(new (std::nothrow) int32_t[3]());
        if (!view_labels || !view_values) return nullptr;
        // Appends a choice, packing labels and values without gaps. If the host allows only the
        // adaptive view, the labels are Native and Adaptive, the values 0 and 2, and the count 2,
        // so a position in the list is not the value itself.
        auto offer = [&](const char* custom, const char* label, int32_t value) {
            view_labels[view_count] = custom ? custom : label;
            view_values[view_count++] = value;
        };
        // Offered without a condition, so the choice has at least one entry whenever the feature
        // is on.
        offer(config->native_label, "Native", 0);
        if (config->view_mode_options & VANTREL_RUNTIME_UI_VIEW_FIXED_WIDE) {
            offer(config->fixed_wide_label, "16:9 fixed", 1);
        }
        if (config->view_mode_options & VANTREL_RUNTIME_UI_VIEW_ADAPTIVE) {
            offer(config->adaptive_label, "Adaptive", 2);
        }
    }

    uint64_t count = 0;
    for (const StandardItem& s : STANDARD_ITEMS) {
        if (!(features >> s.bit & 1)) continue;
        // Must come before the count moves on in the next statement, or the prompt would land on
        // the following item.
        if (s.prompt) prompts[count] = s.prompt;
        VantrelRuntimeUiItem& it = items[count++];
        it = s.item;
        switch (s.limit) {
            case Limit::FIXED: break;
            case Limit::WINDOW_SCALE: it.max = limit_or(config->window_scale_max, 8); break;
            case Limit::RESOLUTION_SCALE: it.max = limit_or(config->resolution_scale_max, 8); break;
            case Limit::STATE_SLOT: it.max = limit_or(config->state_slot_max, 10); break;
            // The maximum stays 2, the highest view value, even when fewer than three choices are
            // offered. The arrays keep their addresses when ownership passes on below, so these
            // pointers remain valid.
            case Limit::VIEW_MODE:
                it.value_labels = view_labels.get();
                it.values = view_values.get();
                it.value_count = view_count;
                break;
        }
    }
    for (uint64_t i = 0; i < config->host_item_count; i++) items[count++] = config->host_items[i];

    // A copy, because the config is const; any item list the host put in its menu settings is
    // replaced.
    VantrelRuntimeUiConfig menu = config->menu;
    menu.items = items.get();
    menu.item_count = count;
    VantrelRuntimeUi* ui = vantrel_runtime_ui_create(&menu);
    if (!ui) return nullptr;
    // Ownership moves only once the menu exists. On the failure return above, the unique pointers
    // still hold the arrays and free them.
    ui->owned_items = items.release();
    ui->owned_prompts = prompts.release();
    ui->owned_view_labels = view_labels.release();
    ui->owned_view_values = view_values.release();
    return ui;
}
