// The N64 game runtime's bindings in input.cfg: for each of its 18 inputs two bindings on the
// keyboard and two on the pad device shared by every gamepad. One process-wide copy, loaded on
// first use; every change rewrites the whole file. One thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int VUI_N64_DEVICES = 2;  // 0 keyboard ("kb"), 1 pad ("pad")
inline constexpr int VUI_N64_INPUTS = 18;
inline constexpr int VUI_N64_SLOTS = 2;

// Kinds of a binding, with the value each carries.
enum VuiN64BindKind {
    VUI_N64_NONE = 0,       // value -1
    VUI_N64_KEY = 1,        // SDL scancode
    VUI_N64_BUTTON = 2,     // SDL gamepad button
    VUI_N64_AXIS_PLUS = 3,  // SDL gamepad axis
    VUI_N64_AXIS_MINUS = 4,
    VUI_N64_JOY_BUTTON = 5,     // raw joystick button
    VUI_N64_JOY_AXIS_PLUS = 6,  // raw joystick axis
    VUI_N64_JOY_AXIS_MINUS = 7,
};

extern "C" {

// ---- n64_binds.cpp ---------------------------------------------------------------------------
// A null or empty path means "input.cfg" in the working folder. Inputs: A, B, Z, START, the
// d-pad's UP, DOWN, LEFT, RIGHT, L, R, the C buttons' UP, DOWN, LEFT, RIGHT, the stick's UP,
// DOWN, LEFT, RIGHT. Operations that write answer 1, or 0 when the file could not be written:
// memory then holds what the file holds.

// Loads the file over the defaults; a missing file is not created.
void vui_n64_binds_init(const char* path);
// Kind 0 and value -1 out of range (each output may be null).
void vui_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value);
int vui_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value);
// All 36 bindings of device 0 or 1 back to its defaults.
int vui_n64_binds_reset_device(const char* path, int device);
// "Return", "D-Pad Down", "L-Stick Up", "Btn 3", "—" for none ...; no file access.
void vui_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size);

}  // extern "C"
