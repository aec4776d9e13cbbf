// ImGui's platform side for the launcher's window, over the SDL layer of platform/: window events
// into ImGui's input state (keys in the 1.86 KeyMap/KeysDown form, modifiers, typed UTF-8 text,
// mouse, wheel, focus), the clipboard, mouse cursors, sizes from LauncherPlatform, frame time
// from a clock that tests replace, and gamepad navigation from the pads the caller names. It
// never opens or closes a controller: the frame loop owns them.
//
// A key, mouse button or pad button pressed and released between two frames still reads as held
// for the next frame, so a press that comes and goes at once (an automation script's same-frame
// down and up) still clicks.
#pragma once

#include <cstdint>

#include "imgui.h"
#include "platform/platform_sdl.h"

struct LauncherPlatform;

class ImGuiSdl2Backend final {
   public:
    // Nanoseconds from any fixed start, rising.
    using Clock = uint64_t (*)(void);

    // Installs itself into the current ImGui context's io (key map, clipboard, backend flags) for
    // the window of `platform`, which must outlive it.
    explicit ImGuiSdl2Backend(LauncherPlatform* platform);
    ~ImGuiSdl2Backend();
    ImGuiSdl2Backend(const ImGuiSdl2Backend&) = delete;
    ImGuiSdl2Backend& operator=(const ImGuiSdl2Backend&) = delete;

    // null: the platform's monotonic clock.
    void set_clock(Clock clock);

    // Takes in one event; true when it was meant for this window (or for the pads) and used.
    // Events of other windows are left alone.
    bool process_event(const PlatformSdlEvent& event);

    // Before ImGui::NewFrame: display size and scale, frame time, held keys and buttons,
    // modifiers, cursor; navigation from the open gamepads among `pad_ids` (ids of pads the caller
    // has open; detached or unopened ones are passed over).
    void new_frame(const int32_t* pad_ids, int pad_count);

    // Largest wheel movement taken from one frame's events, in notches.
    static constexpr float kMaxWheel = 16.0f;

   private:
    static constexpr int kKeys = 512;
    static constexpr int kButtons = 5;
    static constexpr int kPadButtons = 26;
    static constexpr int kPadLatches = 8;

    struct PadLatch {
        int32_t id = -1;
        uint32_t buttons = 0;  // went down since the last frame
    };
    struct PadHeld {
        int32_t id = -1;
        uint32_t buttons = 0;  // held (or latched) in the last frame
    };

    void set_key(int scancode, bool down);
    void release_all();
    bool for_this_window(const PlatformSdlEvent& event) const;
    void update_gamepads(const int32_t* pad_ids, int pad_count);
    void update_cursor();

    LauncherPlatform* m_platform;
    Clock m_clock = nullptr;
    uint64_t m_last_ns = 0;
    bool m_key_down[kKeys] = {};
    bool m_key_pressed[kKeys] = {};
    bool m_button_down[kButtons] = {};
    bool m_button_pressed[kButtons] = {};
    ImVec2 m_mouse{-FLT_MAX, -FLT_MAX};
    float m_wheel_x = 0.0f;
    float m_wheel_y = 0.0f;
    PadLatch m_pad_latches[kPadLatches];
    PadHeld m_pad_held[kPadLatches];
    ImGuiMouseCursor m_cursor = ImGuiMouseCursor_COUNT;
};

// Whether pad button `button` (PLATFORM_GAMEPAD_BUTTON_*) went down on one of the named pads
// for the frame the last new_frame prepared; screens read buttons that ImGui's navigation does
// not map (Start) through it. False before any frame and for buttons out of range.
bool imgui_sdl2_pad_pressed(int button);

// Decodes UTF-8 strictly: each well-formed character (no overlong forms, surrogates or values
// above U+10FFFF) goes to `out`; each byte that starts no well-formed character gives one
// U+FFFD. Returns the number written (at most `capacity`).
int imgui_sdl2_decode_utf8(const char* text, unsigned int* out, int capacity);
