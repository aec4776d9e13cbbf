// The in-game runtime menu: a small settings and actions menu that a game host opens over the
// running game. Items are grouped into sections (Display, Graphics, Audio, System ...); the
// model keeps only navigation, the status line, the toast and text entry, and reads and writes
// every setting through the host's callbacks. Two drawings read it: the software renderer in
// runtime_ui_render.cpp and the launcher's own ImGui drawing.
//
// Every operation takes a null menu and then does nothing and answers 0 or false.
#pragma once

#include <cstddef>
#include <cstdint>

enum VantrelRuntimeUiKind : int32_t {
    VANTREL_RUNTIME_UI_TOGGLE = 0,
    VANTREL_RUNTIME_UI_RANGE = 1,
    VANTREL_RUNTIME_UI_CHOICE = 2,
    VANTREL_RUNTIME_UI_ACTION = 3,
    VANTREL_RUNTIME_UI_TEXT = 4,
};

// Abstract inputs of vantrel_runtime_ui_handle_input.
enum VantrelRuntimeUiInput : int {
    VANTREL_RUNTIME_UI_INPUT_MENU = 0,
    VANTREL_RUNTIME_UI_INPUT_BACK = 1,
    VANTREL_RUNTIME_UI_INPUT_UP = 2,
    VANTREL_RUNTIME_UI_INPUT_DOWN = 3,
    VANTREL_RUNTIME_UI_INPUT_LEFT = 4,
    VANTREL_RUNTIME_UI_INPUT_RIGHT = 5,
    VANTREL_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// One row, supplied by the host and not copied: the array must outlive the menu.
struct VantrelRuntimeUiItem {
    const char* key;      // stable identifier ("audio.volume"); tells items apart
    const char* section;  // null or empty: listed under "Settings"
    const char* label;
    const char* help;  // footer text while selected; empty: the default help line
    int32_t kind;      // VantrelRuntimeUiKind
    int32_t min, max, step;
    const char* const* value_labels;  // choice labels
    uint64_t value_count;             // number of choices; 0: max - min + 1
    const int32_t* values;            // the value of each choice; null: min, min + 1, ...
};
static_assert(sizeof(VantrelRuntimeUiItem) == 72);

// Callbacks get the config's user data first. An absent is_enabled means enabled.
struct VantrelRuntimeUiConfig {
    const char* title;  // null shows "Settings"
    const char* subtitle;
    const VantrelRuntimeUiItem* items;
    uint64_t item_count;
    void* user;
    bool (*get_value)(void* user, const VantrelRuntimeUiItem* item, int32_t* out);
    bool (*set_value)(void* user, const VantrelRuntimeUiItem* item, int32_t value);
    bool (*run_action)(void* user, const VantrelRuntimeUiItem* item);
    bool (*is_enabled)(void* user, const VantrelRuntimeUiItem* item);
    void (*saved)(void* user);                   // after every stored change
    void (*open_changed)(void* user, int open);  // 1 opened, 0 closed
    bool (*get_text)(void* user, const VantrelRuntimeUiItem* item, char* buffer, size_t capacity);
    bool (*set_text)(void* user, const VantrelRuntimeUiItem* item, const char* text);
    const char* system_name;  // picks the colours ("PS", "GBA", "N64" ...; others: SNES)
    // Carried for the launcher's drawing, unused by the model and the software renderer.
    const char* select_label;  // the host's select button in the footer hint
    const char* back_label;    // the host's back button
    uint64_t flags;            // bit 0: touch-friendly layout
};
static_assert(sizeof(VantrelRuntimeUiConfig) == 136);

struct VantrelRuntimeUi {
    VantrelRuntimeUiConfig config;
    const char** sections;   // distinct section names in order of first appearance
    uint64_t section_count;  // (the array holds config.item_count entries)
    uint64_t section;        // selected section
    uint64_t item;           // selected item, counted within the selected section
    uint32_t open;
    uint32_t in_section;
    uint32_t status_frames;  // frames the status line still shows
    char status_text[48];
    // Freed with the menu; a menu built from a plain config has none. `owned_prompts` holds
    // one confirmation prompt (or null) per position in config.items.
    VantrelRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int32_t* owned_view_values;
    const char** owned_prompts;
    const VantrelRuntimeUiItem* pending_confirm;  // action waiting for its second press
    uint32_t editing_text;
    char edit_buffer[128];
    float backdrop_dim;  // 0..1
    float opacity;       // 0..1
    char toast_title[96];
    char toast_body[320];  // lines separated by '\n'
};
static_assert(sizeof(VantrelRuntimeUi) == 832);

// ---- runtime_ui.cpp -------------------------------------------------------------------------
// A closed menu over the config's items, or null when the config, its items or its count is
// missing or memory runs out.
VantrelRuntimeUi* vantrel_runtime_ui_create(const VantrelRuntimeUiConfig* config);
// Reports a close to the host when open, then frees the menu and every array it owns.
void vantrel_runtime_ui_destroy(VantrelRuntimeUi* ui);
void vantrel_runtime_ui_open(VantrelRuntimeUi* ui);
void vantrel_runtime_ui_close(VantrelRuntimeUi* ui);
int vantrel_runtime_ui_is_open(const VantrelRuntimeUi* ui);

// The items listed under section `section` (0 for a bad index), and the n-th of them or null.
uint64_t vantrel_runtime_ui_section_item_count(const VantrelRuntimeUi* ui, uint64_t section);
const VantrelRuntimeUiItem* vantrel_runtime_ui_section_item(const VantrelRuntimeUi* ui, uint64_t section,
                                                            uint64_t n);
void vantrel_runtime_ui_enter_section(VantrelRuntimeUi* ui, uint64_t section);
void vantrel_runtime_ui_leave_section(VantrelRuntimeUi* ui);

bool vantrel_runtime_ui_item_enabled(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item);
// True when `out` was filled by the host's get_value.
bool vantrel_runtime_ui_current_value(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item,
                                      int32_t* out);
// Steps the selected item: direction +1 or -1; `accept` runs actions and starts text entry;
// `repeat` marks a held input (toggles, actions and text entry ignore it).
void vantrel_runtime_ui_adjust_current(VantrelRuntimeUi* ui, int direction, bool accept, bool repeat);
// The item's text from get_text into `buffer`, always terminated; empty when it fails.
bool vantrel_runtime_ui_current_text(const VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item,
                                     char* buffer, size_t capacity);
// Stores an edited text through set_text; 1 when stored.
int vantrel_runtime_ui_commit_text(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, const char* text);
bool vantrel_runtime_ui_wants_text_input(const VantrelRuntimeUi* ui);

void vantrel_runtime_ui_set_backdrop(VantrelRuntimeUi* ui, float dim, float opacity);
// Shows `text` (47 characters kept) for 180 frames; an empty or null text hides the line.
void vantrel_runtime_ui_set_status(VantrelRuntimeUi* ui, const char* text);
// Two-press confirmation: 1 when `item` was armed and its prompt still shows; otherwise arms
// it with `prompt` (null: "Press again to confirm") and answers 0.
int vantrel_runtime_ui_confirm(VantrelRuntimeUi* ui, const VantrelRuntimeUiItem* item, const char* prompt);
// Title (95 characters kept) and body (319 kept); both empty hide the toast.
void vantrel_runtime_ui_set_toast(VantrelRuntimeUi* ui, const char* title, const char* body);
bool vantrel_runtime_ui_toast_visible(const VantrelRuntimeUi* ui);

// Applies one input (VantrelRuntimeUiInput). 1 when consumed: every input while open, only a
// menu press while closed.
int vantrel_runtime_ui_handle_input(VantrelRuntimeUi* ui, int code, bool pressed, bool repeat);

// Shared by the model and the drawings of the menu.
// The section name an item is listed under: its own, or "Settings" when null or empty.
const char* vantrel_runtime_ui_item_section(const VantrelRuntimeUiItem* item);
// Number of choices: the value count, or max - min + 1 (0 when min is above max).
uint64_t vantrel_runtime_ui_choice_count(const VantrelRuntimeUiItem* item);
// The label of a choice value: at the value's position in the values array, or at value - min
// without one; null without labels, below min, past the labels or not among the values.
const char* vantrel_runtime_ui_choice_label(const VantrelRuntimeUiItem* item, int32_t value);

// ---- runtime_ui_render.cpp -------------------------------------------------------------------
// Draws the open menu and then the toast (only the toast while closed) over a 0xAARRGGBB
// buffer; every written pixel gets alpha 0xFF. Counts the status line down by one frame per
// call while open. Draws nothing unless the size is positive and `stride` (bytes) is at least
// 4 * width.
void vantrel_runtime_ui_render_argb8888(VantrelRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                        int stride);

// ---- runtime_ui_standard.cpp -----------------------------------------------------------------
// Feature bits of VantrelRuntimeUiStandardConfig::features, one per standard item.
enum : uint64_t {
    VANTREL_RUNTIME_UI_FEATURE_FULLSCREEN = 1ull << 0,
    VANTREL_RUNTIME_UI_FEATURE_WINDOW_SCALE = 1ull << 1,
    VANTREL_RUNTIME_UI_FEATURE_VIEW_MODE = 1ull << 2,
    VANTREL_RUNTIME_UI_FEATURE_WIDESCREEN_HUD = 1ull << 3,
    VANTREL_RUNTIME_UI_FEATURE_INTEGER_SCALE = 1ull << 4,
    VANTREL_RUNTIME_UI_FEATURE_LINEAR_FILTER = 1ull << 5,
    VANTREL_RUNTIME_UI_FEATURE_TEXTURE_FILTER = 1ull << 6,
    VANTREL_RUNTIME_UI_FEATURE_RESOLUTION_SCALE = 1ull << 7,
    VANTREL_RUNTIME_UI_FEATURE_COLOR_CORRECTION = 1ull << 8,
    VANTREL_RUNTIME_UI_FEATURE_LCD_GHOSTING = 1ull << 9,
    VANTREL_RUNTIME_UI_FEATURE_AUDIO_ENABLED = 1ull << 10,
    VANTREL_RUNTIME_UI_FEATURE_VOLUME = 1ull << 11,
    VANTREL_RUNTIME_UI_FEATURE_RESUME = 1ull << 12,
    VANTREL_RUNTIME_UI_FEATURE_SAVE_STATE = 1ull << 13,
    VANTREL_RUNTIME_UI_FEATURE_LOAD_STATE = 1ull << 14,
    VANTREL_RUNTIME_UI_FEATURE_RESET = 1ull << 15,
    VANTREL_RUNTIME_UI_FEATURE_FMV_FILTER = 1ull << 16,
    VANTREL_RUNTIME_UI_FEATURE_RETURN_TO_LAUNCHER = 1ull << 17,
    VANTREL_RUNTIME_UI_FEATURE_QUIT = 1ull << 18,
    VANTREL_RUNTIME_UI_FEATURE_MENU_LOOK = 1ull << 19,  // game dimming and menu opacity
    VANTREL_RUNTIME_UI_FEATURE_PAUSE_IN_MENU = 1ull << 20,
    VANTREL_RUNTIME_UI_FEATURE_STATE_SLOT = 1ull << 21,
};

// View-mode options: which choices besides "Native" the view-mode item offers.
enum : uint32_t {
    VANTREL_RUNTIME_UI_VIEW_FIXED_WIDE = 1u << 1,  // "16:9 fixed", value 1
    VANTREL_RUNTIME_UI_VIEW_ADAPTIVE = 1u << 2,    // "Adaptive", value 2
};

struct VantrelRuntimeUiStandardConfig {
    VantrelRuntimeUiConfig menu;  // its items and item count are ignored
    uint64_t features;
    uint32_t view_mode_options;
    const char* native_label;  // each replaces its default label when not null
    const char* fixed_wide_label;
    const char* adaptive_label;
    int32_t window_scale_max;                // 0 or less: 8
    int32_t resolution_scale_max;            // 0 or less: 8
    const VantrelRuntimeUiItem* host_items;  // copied after the standard items
    uint64_t host_item_count;
    int32_t state_slot_max;  // 0 or less: 10
};

// A menu of the standard items the feature bits switch on, then the host's items. The menu
// owns its item array, the view-mode arrays and the confirmation prompts. Null for a null
// config, when no item results, or when memory runs out (nothing is left allocated).
VantrelRuntimeUi* vantrel_runtime_ui_create_standard(const VantrelRuntimeUiStandardConfig* config);
