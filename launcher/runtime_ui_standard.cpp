// The standard item set that game hosts share, each item switched on by one feature bit. The
// host keeps the values and tells the items apart by their keys.
#include <bit>
#include <memory>
#include <new>

#include "launcher/runtime_ui.h"

namespace {

constexpr const char* FULLSCREEN_LABELS[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* TEXTURE_FILTER_LABELS[] = {"Nearest", "Linear"};
constexpr const char* FMV_FILTER_LABELS[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Where an item's maximum comes from when the host chooses it.
enum class Limit { FIXED, WINDOW_SCALE, RESOLUTION_SCALE, STATE_SLOT, VIEW_MODE };

struct StandardItem {
    int bit;
    const char* section;
    const char* key;
    const char* label;
    int32_t kind;
    int32_t min, max, step;
    Limit limit;
    const char* const* labels;
    uint64_t label_count;
    const char* help;
    const char* prompt;  // second-press confirmation
};

constexpr int32_t TOGGLE = VANTREL_RUNTIME_UI_TOGGLE, RANGE = VANTREL_RUNTIME_UI_RANGE,
                  CHOICE = VANTREL_RUNTIME_UI_CHOICE, ACTION = VANTREL_RUNTIME_UI_ACTION;
constexpr int MENU_LOOK_BIT = 19;  // the one bit with two items

// In menu order.
constexpr StandardItem STANDARD_ITEMS[] = {
    {0, "Display", "display.fullscreen", "Fullscreen", CHOICE, 0, 2, 1, Limit::FIXED, FULLSCREEN_LABELS, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "Display", "display.window_scale", "Window scale", RANGE, 1, 8, 1, Limit::WINDOW_SCALE, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {2, "Display", "display.view_mode", "View mode", CHOICE, 0, 2, 1, Limit::VIEW_MODE, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "Display", "display.widescreen_hud", "Edge HUD", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "Display", "display.menu_dim", "Game dimming", RANGE, 0, 100, 10, Limit::FIXED, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "Display", "display.menu_opacity", "Menu opacity", RANGE, 0, 100, 10, Limit::FIXED, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "Graphics", "graphics.integer_scale", "Integer scaling", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "Graphics", "graphics.linear_filter", "Linear filter", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "Graphics", "graphics.texture_filter", "Texture filtering", CHOICE, 0, 1, 1, Limit::FIXED,
     TEXTURE_FILTER_LABELS, 2, "Choose nearest or linear sampling.", nullptr},
    {16, "Graphics", "graphics.fmv_filter", "FMV filtering", CHOICE, 0, 3, 1, Limit::FIXED, FMV_FILTER_LABELS,
     4, "Choose how full-motion video is scaled up.", nullptr},
    {7, "Graphics", "graphics.resolution_scale", "Resolution scale", RANGE, 1, 8, 1, Limit::RESOLUTION_SCALE,
     nullptr, 0, "Set the internal rendering resolution.", nullptr},
    {8, "Graphics", "graphics.color_correction", "Color correction", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr,
     0, "Use display-aware handheld color correction.", nullptr},
    {9, "Graphics", "graphics.lcd_ghosting", "LCD ghosting", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "Audio", "audio.enabled", "Audio", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Enable or mute game audio output.", nullptr},
    {11, "Audio", "audio.volume", "Volume", RANGE, 0, 100, 5, Limit::FIXED, nullptr, 0,
     "Set the in-game mixer volume.", nullptr},
    {12, "System", "system.resume", "Resume game", ACTION, 0, 0, 0, Limit::FIXED, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "System", "system.state_slot", "State slot", RANGE, 1, 10, 1, Limit::STATE_SLOT, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "System", "system.save_state", "Save state", ACTION, 0, 0, 0, Limit::FIXED, nullptr, 0,
     "Save the current state.", nullptr},
    {14, "System", "system.load_state", "Load state", ACTION, 0, 0, 0, Limit::FIXED, nullptr, 0,
     "Load the current state slot.", nullptr},
    {20, "System", "system.pause_in_menu", "Pause in menu", TOGGLE, 0, 1, 1, Limit::FIXED, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "System", "system.reset", "Reset game", ACTION, 0, 0, 0, Limit::FIXED, nullptr, 0,
     "Reset the emulated machine.", nullptr},
    {17, "System", "system.return_to_launcher", "Return to launcher", ACTION, 0, 0, 0, Limit::FIXED, nullptr,
     0, "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "System", "system.quit", "Quit game", ACTION, 0, 0, 0, Limit::FIXED, nullptr, 0,
     "Close the game. Press twice.", "Press again to quit"},
};

constexpr uint64_t CONFIRMED_FEATURES =
    VANTREL_RUNTIME_UI_FEATURE_RETURN_TO_LAUNCHER | VANTREL_RUNTIME_UI_FEATURE_QUIT;

int32_t limit_or(int32_t requested, int32_t fallback) {
    return requested > 0 ? requested : fallback;
}

}  // namespace

VantrelRuntimeUi* vantrel_runtime_ui_create_standard(const VantrelRuntimeUiStandardConfig* config) {
    if (!config) return nullptr;
    if (config->host_item_count && !config->host_items) return nullptr;
    const uint64_t features = config->features;
    const uint64_t standard =
        static_cast<uint64_t>(std::popcount(features)) + (features >> MENU_LOOK_BIT & 1);
    if (config->host_item_count > SIZE_MAX / sizeof(VantrelRuntimeUiItem) - standard) return nullptr;
    const uint64_t capacity = standard + config->host_item_count;
    if (capacity == 0) return nullptr;

    // Owned here until the menu takes them over.
    std::unique_ptr<VantrelRuntimeUiItem[]> items(new (std::nothrow) VantrelRuntimeUiItem[capacity]());
    std::unique_ptr<const char*[]> prompts;
    std::unique_ptr<const char*[]> view_labels;
    std::unique_ptr<int32_t[]> view_values;
    if (!items) return nullptr;
    if (features & CONFIRMED_FEATURES) {
        prompts.reset(new (std::nothrow) const char*[capacity]());
        if (!prompts) return nullptr;
    }
    uint64_t view_count = 0;
    if (features & VANTREL_RUNTIME_UI_FEATURE_VIEW_MODE) {
        view_labels.reset(new (std::nothrow) const char*[3]());
        view_values.reset(new (std::nothrow) int32_t[3]());
        if (!view_labels || !view_values) return nullptr;
        auto offer = [&](const char* custom, const char* label, int32_t value) {
            view_labels[view_count] = custom ? custom : label;
            view_values[view_count++] = value;
        };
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
        if (s.prompt) prompts[count] = s.prompt;
        VantrelRuntimeUiItem& it = items[count++];
        it.key = s.key;
        it.section = s.section;
        it.label = s.label;
        it.help = s.help;
        it.kind = s.kind;
        it.min = s.min;
        it.max = s.max;
        it.step = s.step;
        it.value_labels = s.labels;
        it.value_count = s.label_count;
        switch (s.limit) {
            case Limit::FIXED: break;
            case Limit::WINDOW_SCALE: it.max = limit_or(config->window_scale_max, 8); break;
            case Limit::RESOLUTION_SCALE: it.max = limit_or(config->resolution_scale_max, 8); break;
            case Limit::STATE_SLOT: it.max = limit_or(config->state_slot_max, 10); break;
            case Limit::VIEW_MODE:
                it.value_labels = view_labels.get();
                it.values = view_values.get();
                it.value_count = view_count;
                break;
        }
    }
    for (uint64_t i = 0; i < config->host_item_count; i++) items[count++] = config->host_items[i];

    VantrelRuntimeUiConfig menu = config->menu;
    menu.items = items.get();
    menu.item_count = count;
    VantrelRuntimeUi* ui = vantrel_runtime_ui_create(&menu);
    if (!ui) return nullptr;
    ui->owned_items = items.release();
    ui->owned_prompts = prompts.release();
    ui->owned_view_labels = view_labels.release();
    ui->owned_view_values = view_values.release();
    return ui;
}
