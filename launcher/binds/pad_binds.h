// The gamepad mapping store: for one console's game runtime, which gamepad source drives each
// input, as a shared [mapping] and one [mapping.<guid>] per known pad in input.ini. A source is
// SDL's mapping name of a button ("a", "dpup") or of an axis direction ("lefty-"). The store is a
// cache of the file: loaded once per path, every change rewrites the file at once. One thread.
#pragma once

#include <cstdint>

inline constexpr int VUI_PAD_MAX_INPUTS = 24;
inline constexpr int VUI_PAD_MAX_DEVICES = 16;
inline constexpr int VUI_PAD_MAX_STORES = 4;
inline constexpr int VUI_PAD_GUID_BYTES = 40;
inline constexpr int VUI_PAD_NAME_BYTES = 64;
inline constexpr int VUI_PAD_SOURCE_BYTES = 48;
inline constexpr int VUI_PAD_PATH_BYTES = 1024;

// What differs between consoles; one constant record each.
struct PadBindsSpec {
    const char* const* keys;           // ini key of each input, lower case, in input order
    const char* const* defaults;       // default source of each input; an entry may be null
    int32_t count;                     // inputs; loops run to min(count, 24), negative = none
    int32_t cardinal_count;            // directional inputs that healing looks at
    int32_t default_deadzone;          // percent, for new pads and unknown pads
    int32_t key_width;                 // key column width; <= 0: max(11, longest key)
    const char* seed;                  // head of a new file; may be null
    const char* const* legacy_probes;  // null-terminated line prefixes an up-to-date file holds
    int32_t first_cardinal;            // input index of the first directional input
};

struct PadDeviceMap {
    char guid[VUI_PAD_GUID_BYTES];                           // SDL joystick GUID text, compared exactly
    char name[VUI_PAD_NAME_BYTES];                           // empty: none
    int32_t name_custom;                                     // 1 when the user chose the name
    int32_t deadzone;                                        // percent, 0..100
    char sources[VUI_PAD_MAX_INPUTS][VUI_PAD_SOURCE_BYTES];  // empty: unbound
    int32_t in_use;
};

struct PadBindsStore {
    const PadBindsSpec* spec;  // null: free
    char base_map[VUI_PAD_MAX_INPUTS][VUI_PAD_SOURCE_BYTES];
    PadDeviceMap devices[VUI_PAD_MAX_DEVICES];
    int32_t initialised;  // holds the contents of the file at `path`
    char path[VUI_PAD_PATH_BYTES];
};

extern "C" {

// ---- pad_binds.cpp ---------------------------------------------------------------------------
// Every operation takes the spec and the file (null = "input.ini" in the working folder). The
// ones that change a pad rewrite the file and answer 1, or 0 when the file could not be written:
// the store then holds what the file holds again, so no binding shows that a runtime would not
// read. Without a store (null spec, all four stores taken) or with a null or empty GUID they do
// nothing and answer 1.

// Forgets the store's contents and loads the file again.
void vui_pad_binds_init(const PadBindsSpec* spec, const char* path);
// Records a pad; a name other than "" and "Gamepad" replaces a name the user did not choose (or
// fills an empty one); a deadzone of 0 or more is stored, cut to 100.
int vui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                           int deadzone);
// A non-empty name replaces the stored one; the custom flag is set from `custom`; a negative
// deadzone stores the spec's default.
int vui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                               int custom, int deadzone);
// Needs a non-empty name; it becomes the pad's custom name.
int vui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name);
// Forgets a known pad and its map; an unknown GUID changes and writes nothing.
int vui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* guid);
// Binds input `input` to gamepad button `code` (type 1) or to one direction of axis `code`
// (type 2, `sign` < 0 the minus direction); any other type unbinds it.
int vui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* guid, int input, int type,
                      int code, int sign);
// The pad's inputs back to the spec's defaults (not to the [mapping] sources).
int vui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* guid);

// The pad's source of the input, else the [mapping] source, else the spec's default, else
// "(unbound)"; cut to `capacity` - 1 characters.
void vui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* guid, int input, char* out,
                         int capacity);
int vui_pad_binds_known_count(const PadBindsSpec* spec, const char* path);
// The index-th known pad in slot order: its GUID, and its name or "Controller …" with the GUID's
// last eight characters. 1 when it exists; otherwise 0 with the outputs untouched.
int vui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* guid_out,
                           int guid_cap, char* name_out, int name_cap);
void vui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out,
                        int capacity);
int vui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* guid);
// 0..100; the spec's default for an unknown pad, 0 for a null spec.
int vui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid);
// `name` placed in the folder of `base` (up to its last '/' or '\'), cut to `capacity` - 1.
void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, int capacity);

}  // extern "C"

// The console-named entry points: the operations above with the spec fixed. Each console header
// declares them; its source defines them with this macro.
#define VUI_PAD_BINDS_ENTRY_POINTS(console, label_name, spec)                                             \
    void vui_##console##_pad_binds_init(const char* path) {                                               \
        vui_pad_binds_init(&spec, path);                                                                  \
    }                                                                                                     \
    void vui_##console##_pad_binds_##label_name(const char* path, const char* guid, int input, char* out, \
                                                int capacity) {                                           \
        vui_pad_binds_label(&spec, path, guid, input, out, capacity);                                     \
    }                                                                                                     \
    int vui_##console##_pad_binds_set(const char* path, const char* guid, int input, int type, int code,  \
                                      int sign) {                                                         \
        return vui_pad_binds_set(&spec, path, guid, input, type, code, sign);                             \
    }                                                                                                     \
    int vui_##console##_pad_binds_reset(const char* path, const char* guid) {                             \
        return vui_pad_binds_reset(&spec, path, guid);                                                    \
    }                                                                                                     \
    int vui_##console##_pad_binds_remember(const char* path, const char* guid, const char* name,          \
                                           int deadzone) {                                                \
        return vui_pad_binds_remember(&spec, path, guid, name, deadzone);                                 \
    }                                                                                                     \
    int vui_##console##_pad_binds_save_profile(const char* path, const char* guid, const char* name,      \
                                               int custom, int deadzone) {                                \
        return vui_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                     \
    }                                                                                                     \
    int vui_##console##_pad_binds_rename(const char* path, const char* guid, const char* name) {          \
        return vui_pad_binds_rename(&spec, path, guid, name);                                             \
    }                                                                                                     \
    int vui_##console##_pad_binds_delete(const char* path, const char* guid) {                            \
        return vui_pad_binds_delete(&spec, path, guid);                                                   \
    }                                                                                                     \
    int vui_##console##_pad_binds_known_count(const char* path) {                                         \
        return vui_pad_binds_known_count(&spec, path);                                                    \
    }                                                                                                     \
    int vui_##console##_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_cap,     \
                                           char* name_out, int name_cap) {                                \
        return vui_pad_binds_known_at(&spec, path, index, guid_out, guid_cap, name_out, name_cap);        \
    }                                                                                                     \
    void vui_##console##_pad_binds_name(const char* path, const char* guid, char* out, int capacity) {    \
        vui_pad_binds_name(&spec, path, guid, out, capacity);                                             \
    }                                                                                                     \
    int vui_##console##_pad_binds_name_is_custom(const char* path, const char* guid) {                    \
        return vui_pad_binds_name_is_custom(&spec, path, guid);                                           \
    }                                                                                                     \
    int vui_##console##_pad_binds_deadzone(const char* path, const char* guid) {                          \
        return vui_pad_binds_deadzone(&spec, path, guid);                                                 \
    }

#define VUI_PAD_BINDS_DECLARE_ENTRY_POINTS(console, label_name)                                           \
    void vui_##console##_pad_binds_init(const char* path);                                                \
    void vui_##console##_pad_binds_##label_name(const char* path, const char* guid, int input, char* out, \
                                                int capacity);                                            \
    int vui_##console##_pad_binds_set(const char* path, const char* guid, int input, int type, int code,  \
                                      int sign);                                                          \
    int vui_##console##_pad_binds_reset(const char* path, const char* guid);                              \
    int vui_##console##_pad_binds_remember(const char* path, const char* guid, const char* name,          \
                                           int deadzone);                                                 \
    int vui_##console##_pad_binds_save_profile(const char* path, const char* guid, const char* name,      \
                                               int custom, int deadzone);                                 \
    int vui_##console##_pad_binds_rename(const char* path, const char* guid, const char* name);           \
    int vui_##console##_pad_binds_delete(const char* path, const char* guid);                             \
    int vui_##console##_pad_binds_known_count(const char* path);                                          \
    int vui_##console##_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_cap,     \
                                           char* name_out, int name_cap);                                 \
    void vui_##console##_pad_binds_name(const char* path, const char* guid, char* out, int capacity);     \
    int vui_##console##_pad_binds_name_is_custom(const char* path, const char* guid);                     \
    int vui_##console##_pad_binds_deadzone(const char* path, const char* guid);
