/*
 * Gathers SDL events between frames and turns them into ImGui 1.86 input once per frame.
 * process_event records keys, buttons, pointer and wheel in members, while typed characters and
 * focus changes go straight to io. new_frame then publishes the recorded state, drops the
 * one-frame latches and updates pads and cursor, so it has to run after the events and before
 * ImGui::NewFrame. The clipboard text and the mask of pressed pad buttons are file-wide, so
 * backend instances share them.
 */
#include "launcher/ui/imgui_sdl2_backend.h"

#include <cmath>
#include <string>

#include "imgui_internal.h"
#include "launcher/launcher_platform.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_time.h"

namespace {

// Scancodes (the USB usage numbers SDL uses) of the keys ImGui 1.86 asks for by name.
enum : int {
    kScA = 4,
    kScC = 6,
    kScV = 25,
    kScX = 27,
    kScY = 28,
    kScZ = 29,
    kScReturn = 40,
    kScEscape = 41,
    kScBackspace = 42,
    kScTab = 43,
    kScSpace = 44,
    kScInsert = 73,
    kScHome = 74,
    kScPageUp = 75,
    kScDelete = 76,
    kScEnd = 77,
    kScPageDown = 78,
    kScRight = 79,
    kScLeft = 80,
    kScDown = 81,
    kScUp = 82,
    kScKpEnter = 88,
    kScLCtrl = 224,
    kScLShift = 225,
    kScLAlt = 226,
    kScLGui = 227,
    kScRCtrl = 228,
    kScRShift = 229,
    kScRAlt = 230,
    kScRGui = 231,
};

// A stick counts as pushed beyond this much of its travel, fully at the end.
constexpr float kStickDeadZone = 8000.0f;

// Owns the text behind the pointer get_clipboard returns, which stays valid until the next read or
// the backend's destruction.
std::string s_clipboard;

const char* get_clipboard(void*) {
    s_clipboard = platform_sdl_get_clipboard_text();
    return s_clipboard.c_str();
}

void set_clipboard(void*, const char* text) {
    platform_sdl_set_clipboard_text(text);
}

uint64_t default_clock(void) {
    return pellory_host_now_ns();
}

}  // namespace

// Takes the length and first bits from the lead byte, then adds six bits per continuation byte.
// For E2 82 AC: 0x2, then 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC. A null text
// gives 0, and output that reaches capacity ends the decoding quietly.
int imgui_sdl2_decode_utf8(const char* text, unsigned int* out, int capacity) {
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (p && *p && n < capacity) {
        const unsigned c0 = *p;
        int len = 0;
        // min is the smallest value that needs this many bytes: C0 80 decodes to 0, below 0x80,
        // and is refused as overlong.
        unsigned cp = 0, min = 0;
        if (c0 < 0x80) {
            len = 1, cp = c0;
        } else if ((c0 & 0xE0) == 0xC0) {
            len = 2, cp = c0 & 0x1F, min = 0x80;
        } else if ((c0 & 0xF0) == 0xE0) {
            len = 3, cp = c0 & 0x0F, min = 0x800;
        } else if ((c0 & 0xF8) == 0xF0) {
            len = 4, cp = c0 & 0x07, min = 0x10000;
        }
        // len is still 0 for a stray continuation byte or a lead of 0xF8 and above.
        bool ok = len > 0;
        for (int i = 1; ok && i < len; i++) {
            // The terminator fails this test too, so a sequence cut short at the end of the text
            // is not read past it.
            if ((p[i] & 0xC0) != 0x80)
                ok = false;
            else
                cp = cp << 6 | (p[i] & 0x3F);
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out[n++] = cp;
            p += len;
        } else {
            out[n++] = 0xFFFD;
            // Advancing one byte rather than len keeps the character after a broken lead: C3 41
            // gives U+FFFD and then 'A'.
            p += 1;
        }
    }
    return n;
}

// Needs a current ImGui context, since GetIO is used at once.
ImGuiSdl2Backend::ImGuiSdl2Backend(LauncherPlatform* platform) : m_platform(platform) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "pellory_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // KeyMap entries are indexes into io.KeysDown, which is what lets new_frame store key states
    // under their raw scancodes.
    io.KeyMap[ImGuiKey_Tab] = kScTab;
    io.KeyMap[ImGuiKey_LeftArrow] = kScLeft;
    io.KeyMap[ImGuiKey_RightArrow] = kScRight;
    io.KeyMap[ImGuiKey_UpArrow] = kScUp;
    io.KeyMap[ImGuiKey_DownArrow] = kScDown;
    io.KeyMap[ImGuiKey_PageUp] = kScPageUp;
    io.KeyMap[ImGuiKey_PageDown] = kScPageDown;
    io.KeyMap[ImGuiKey_Home] = kScHome;
    io.KeyMap[ImGuiKey_End] = kScEnd;
    io.KeyMap[ImGuiKey_Insert] = kScInsert;
    io.KeyMap[ImGuiKey_Delete] = kScDelete;
    io.KeyMap[ImGuiKey_Backspace] = kScBackspace;
    io.KeyMap[ImGuiKey_Space] = kScSpace;
    io.KeyMap[ImGuiKey_Enter] = kScReturn;
    io.KeyMap[ImGuiKey_Escape] = kScEscape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kScKpEnter;
    io.KeyMap[ImGuiKey_A] = kScA;
    io.KeyMap[ImGuiKey_C] = kScC;
    io.KeyMap[ImGuiKey_V] = kScV;
    io.KeyMap[ImGuiKey_X] = kScX;
    io.KeyMap[ImGuiKey_Y] = kScY;
    io.KeyMap[ImGuiKey_Z] = kScZ;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    io.ClipboardUserData = nullptr;
}

ImGuiSdl2Backend::~ImGuiSdl2Backend() {
    // The context may have been destroyed first; then there is no io left to detach from.
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.BackendPlatformName = nullptr;
        io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasGamepad);
        io.GetClipboardTextFn = nullptr;
        io.SetClipboardTextFn = nullptr;
    }
    // m_cursor leaves its initial COUNT once update_cursor has chosen a shape, so without one
    // there are no cursors to release.
    if (m_cursor != ImGuiMouseCursor_COUNT) platform_sdl_release_cursors();
    s_clipboard.clear();
    s_clipboard.shrink_to_fit();
}

void ImGuiSdl2Backend::set_clock(Clock clock) {
    m_clock = clock;
    // Times of two clocks can't be subtracted from each other; 0 makes the next frame use the
    // fixed 1/60 s step.
    m_last_ns = 0;
}

// Scancodes outside 1..kKeys-1 are ignored. A release clears the held state but leaves the pressed
// latch, which new_frame consumes.
void ImGuiSdl2Backend::set_key(int scancode, bool down) {
    if (scancode <= 0 || scancode >= kKeys) return;
    m_key_down[scancode] = down;
    if (down) m_key_pressed[scancode] = true;
}

// Clears the latches as well as the held states, so a press just before focus loss does not show
// up in the next frame. Pad latches are not touched.
void ImGuiSdl2Backend::release_all() {
    for (int i = 0; i < kKeys; i++) m_key_down[i] = m_key_pressed[i] = false;
    for (int i = 0; i < kButtons; i++) m_button_down[i] = m_button_pressed[i] = false;
}

// Without a platform or window no event matches. Pad events skip this test because they belong to
// no window.
bool ImGuiSdl2Backend::for_this_window(const PlatformSdlEvent& event) const {
    if (!m_platform || !m_platform->window) return false;
    return event.window_id == platform_sdl_get_window_id(m_platform->window);
}

bool ImGuiSdl2Backend::process_event(const PlatformSdlEvent& event) {
    ImGuiIO& io = ImGui::GetIO();
    // Divides window coordinates by window_to_logical: with a factor of 2, x = 300 becomes 150. A
    // missing platform or a factor not above 0 leaves them unscaled.
    const float to_logical =
        m_platform && m_platform->window_to_logical > 0.0f ? 1.0f / m_platform->window_to_logical : 1.0f;
    switch (event.type) {
        case PLATFORM_SDL_EVENT_KEY_DOWN:
        case PLATFORM_SDL_EVENT_KEY_UP:
            if (!for_this_window(event)) return false;
            set_key(event.key.scancode, event.type == PLATFORM_SDL_EVENT_KEY_DOWN);
            return true;
        case PLATFORM_SDL_EVENT_TEXT_INPUT: {
            if (!for_this_window(event)) return false;
            // The event's text is terminated within its field; read no further than that.
            char text[PLATFORM_SDL_TEXT_INPUT_BYTES + 1];
            for (int i = 0; i < PLATFORM_SDL_TEXT_INPUT_BYTES; i++) text[i] = event.text.text[i];
            text[PLATFORM_SDL_TEXT_INPUT_BYTES] = '\0';
            unsigned int chars[PLATFORM_SDL_TEXT_INPUT_BYTES];
            // Each decoded character uses up at least one byte, so the output array can't run out
            // before the text does.
            const int n = imgui_sdl2_decode_utf8(text, chars, PLATFORM_SDL_TEXT_INPUT_BYTES);
            for (int i = 0; i < n; i++) io.AddInputCharacter(chars[i]);
            return true;
        }
        case PLATFORM_SDL_EVENT_MOUSE_MOTION:
            if (!for_this_window(event)) return false;
            m_mouse = ImVec2(event.motion.x * to_logical, event.motion.y * to_logical);
            return true;
        case PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP: {
            if (!for_this_window(event)) return false;
            // Takes the position from the click itself, so it lands in the right place even
            // without a motion event before it.
            m_mouse = ImVec2(event.button.x * to_logical, event.button.y * to_logical);
            // SDL numbers left, middle, right, then the side buttons; ImGui left, right, middle.
            static constexpr int kOrder[] = {-1, 0, 2, 1, 3, 4};
            // Guards the kOrder index. Other buttons still count as used, but only their position
            // is kept.
            if (event.button.button < 1 || event.button.button > 5) return true;
            const int b = kOrder[event.button.button];
            const bool down = event.type == PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN;
            m_button_down[b] = down;
            if (down) m_button_pressed[b] = true;
            return true;
        }
        case PLATFORM_SDL_EVENT_MOUSE_WHEEL: {
            if (!for_this_window(event)) return false;
            float x = event.wheel.x, y = event.wheel.y;
            if (event.wheel.flipped) x = -x, y = -y;
            // One NaN or infinity would stay in the sum, so such a value is skipped for its axis
            // alone. The clamp acts on the running sum: 15 + 3 gives 16, and a following -2 gives
            // 14.
            if (std::isfinite(x)) m_wheel_x = ImClamp(m_wheel_x + x, -kMaxWheel, kMaxWheel);
            if (std::isfinite(y)) m_wheel_y = ImClamp(m_wheel_y + y, -kMaxWheel, kMaxWheel);
            return true;
        }
        case PLATFORM_SDL_EVENT_WINDOW_MOUSE_LEAVE:
            if (!for_this_window(event)) return false;
            // ImGui reads -FLT_MAX as no mouse present, so nothing stays hovered after the pointer
            // leaves.
            m_mouse = ImVec2(-FLT_MAX, -FLT_MAX);
            return true;
        case PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED:
        case PLATFORM_SDL_EVENT_WINDOW_FOCUS_LOST: {
            if (!for_this_window(event)) return false;
            const bool focused = event.type == PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED;
            // Keys held while focus leaves never see their release: let go of everything.
            if (!focused) release_all();
            io.AddFocusEvent(focused);
            return true;
        }
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
            // Also keeps the shifts below inside the 32-bit mask.
            if (event.device.button >= kPadButtons) return false;
            PadLatch* free_slot = nullptr;
            // Looks for the pad's own entry first and remembers the first free one (negative id)
            // on the way, so a pad gets a single entry. With all eight taken by other pads the
            // press is refused.
            for (PadLatch& latch : m_pad_latches) {
                if (latch.id == event.device.which) {
                    latch.buttons |= 1u << event.device.button;
                    return true;
                }
                if (!free_slot && latch.id < 0) free_slot = &latch;
            }
            if (!free_slot) return false;
            free_slot->id = event.device.which;
            free_slot->buttons = 1u << event.device.button;
            return true;
        }
        default: return false;
    }
}

namespace {
// Union over the pads named in the last update; which pad was pressed can't be told from it.
uint32_t s_pad_pressed = 0;
}  // namespace

bool imgui_sdl2_pad_pressed(int button) {
    return button >= 0 && button < 32 && (s_pad_pressed >> button & 1u);
}

// Merges the pads into one set of navigation inputs. For each pad, the buttons held now and those
// latched since the last frame are compared with the previous frame's to find new presses.
void ImGuiSdl2Backend::update_gamepads(const int32_t* pad_ids, int pad_count) {
    ImGuiIO& io = ImGui::GetIO();
    bool any = false;
    PadHeld held[kPadLatches];
    int held_count = 0;
    s_pad_pressed = 0;
    for (int p = 0; pad_ids && p < pad_count; p++) {
        PlatformGamepad* pad = platform_gamepad_from_id(pad_ids[p]);
        if (!pad) continue;
        // Counts an open pad even while navigation is off, so HasGamepad reports presence rather
        // than use.
        any = true;
        uint32_t latched = 0;
        for (const PadLatch& latch : m_pad_latches)
            if (latch.id == pad_ids[p]) latched = latch.buttons;
        uint32_t down = latched;
        for (int b = 0; b < kPadButtons; b++)
            if (platform_gamepad_button(pad, b)) down |= 1u << b;
        // Stays 0 for a pad without a record from the last frame, so buttons it already holds
        // count as new presses. With before = 0b01 and down = 0b11, the new press is 0b10.
        uint32_t before = 0;
        for (const PadHeld& h : m_pad_held)
            if (h.id == pad_ids[p]) before = h.buttons;
        // A latched button went down since the last frame even when it also was held then.
        s_pad_pressed |= (down & ~before) | latched;
        if (held_count < kPadLatches) held[held_count++] = PadHeld{pad_ids[p], down};
        // Pad navigation is off (a capture or an automatic mapping listens to the pad): ImGui
        // would still activate and move by these inputs, so they stay empty.
        const bool nav_on = (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0;
        auto button = [&](int nav, int b) {
            if (nav_on && (platform_gamepad_button(pad, b) || (latched >> b & 1u))) io.NavInputs[nav] = 1.0f;
        };
        // Maps the travel between from and to onto 0..1. For the left direction, -20384 gives
        // (-20384 + 8000) / (-32768 + 8000) = 0.5; a push the other way comes out negative and is
        // clamped to 0.
        auto stick = [&](int nav, int axis, float from, float to) {
            if (!nav_on) return;
            float v = (static_cast<float>(platform_gamepad_axis(pad, axis)) - from) / (to - from);
            v = ImClamp(v, 0.0f, 1.0f);
            // The strongest push among the pads wins. ImGui 1.86 zeroes NavInputs at the end of
            // each frame, so raising values is enough here.
            if (v > io.NavInputs[nav]) io.NavInputs[nav] = v;
        };
        button(ImGuiNavInput_Activate, PLATFORM_GAMEPAD_BUTTON_SOUTH);
        button(ImGuiNavInput_Cancel, PLATFORM_GAMEPAD_BUTTON_EAST);
        button(ImGuiNavInput_Menu, PLATFORM_GAMEPAD_BUTTON_WEST);
        button(ImGuiNavInput_Input, PLATFORM_GAMEPAD_BUTTON_NORTH);
        button(ImGuiNavInput_DpadLeft, PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT);
        button(ImGuiNavInput_DpadRight, PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT);
        button(ImGuiNavInput_DpadUp, PLATFORM_GAMEPAD_BUTTON_DPAD_UP);
        button(ImGuiNavInput_DpadDown, PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN);
        // The shoulders feed both the focus pair and the tweak pair; ImGui picks the one that fits
        // what the user is doing.
        button(ImGuiNavInput_FocusPrev, PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER);
        button(ImGuiNavInput_FocusNext, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER);
        button(ImGuiNavInput_TweakSlow, PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER);
        button(ImGuiNavInput_TweakFast, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER);
        stick(ImGuiNavInput_LStickLeft, PLATFORM_GAMEPAD_AXIS_LEFTX, -kStickDeadZone, -32768.0f);
        stick(ImGuiNavInput_LStickRight, PLATFORM_GAMEPAD_AXIS_LEFTX, kStickDeadZone, 32767.0f);
        stick(ImGuiNavInput_LStickUp, PLATFORM_GAMEPAD_AXIS_LEFTY, -kStickDeadZone, -32768.0f);
        stick(ImGuiNavInput_LStickDown, PLATFORM_GAMEPAD_AXIS_LEFTY, kStickDeadZone, 32767.0f);
    }
    // Cleared after the loop, including entries of pads that were not named, so an old press can't
    // surface in a later frame.
    for (PadLatch& latch : m_pad_latches) latch = PadLatch{};
    // Rewrites the whole array, so a pad that drops out of the list loses its record.
    for (int i = 0; i < kPadLatches; i++) m_pad_held[i] = i < held_count ? held[i] : PadHeld{};
    if (any)
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    else
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
}

void ImGuiSdl2Backend::update_cursor() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
    const ImGuiMouseCursor want = ImGui::GetMouseCursor();
    // m_cursor is kept while hidden, so showing the same shape again needs no new set call.
    if (io.MouseDrawCursor || want == ImGuiMouseCursor_None) {
        platform_sdl_show_cursor(false);
        return;
    }
    platform_sdl_show_cursor(true);
    if (want == m_cursor) return;
    // Indexed by ImGuiMouseCursor, so the order must follow that enum, starting at Arrow.
    static constexpr PlatformSdlSystemCursor kShapes[ImGuiMouseCursor_COUNT] = {
        PLATFORM_SDL_CURSOR_DEFAULT,     PLATFORM_SDL_CURSOR_TEXT,      PLATFORM_SDL_CURSOR_MOVE,
        PLATFORM_SDL_CURSOR_NS_RESIZE,   PLATFORM_SDL_CURSOR_EW_RESIZE, PLATFORM_SDL_CURSOR_NESW_RESIZE,
        PLATFORM_SDL_CURSOR_NWSE_RESIZE, PLATFORM_SDL_CURSOR_POINTER,   PLATFORM_SDL_CURSOR_NOT_ALLOWED,
    };
    if (want >= 0 && want < ImGuiMouseCursor_COUNT) platform_sdl_set_system_cursor(kShapes[want]);
    m_cursor = want;
}

void ImGuiSdl2Backend::new_frame(const int32_t* pad_ids, int pad_count) {
    ImGuiIO& io = ImGui::GetIO();
    if (m_platform) {
        io.DisplaySize = ImVec2(static_cast<float>(m_platform->logical_width),
                                static_cast<float>(m_platform->logical_height));
        // A window without area would divide by zero, so the previous scale stays. 2560 pixels
        // over 1280 logical units give 2.
        if (m_platform->logical_width > 0 && m_platform->logical_height > 0)
            io.DisplayFramebufferScale =
                ImVec2(static_cast<float>(m_platform->pixel_width) / m_platform->logical_width,
                       static_cast<float>(m_platform->pixel_height) / m_platform->logical_height);
    }

    const uint64_t now = (m_clock ? m_clock : default_clock)();
    // ImGui asserts a DeltaTime above 0 after its first frame, so a first call or a clock that has
    // not advanced gives 1/60 s. A 16,000,000 ns step gives 0.016.
    io.DeltaTime = m_last_ns && now > m_last_ns ? static_cast<float>(now - m_last_ns) / 1e9f : 1.0f / 60.0f;
    m_last_ns = now;

    for (int i = 0; i < kKeys; i++) {
        // After a down and up between two frames only the latch is set: the key reads as held now
        // and as released in the next frame.
        io.KeysDown[i] = m_key_down[i] || m_key_pressed[i];
        m_key_pressed[i] = false;
    }
    // Read from the published KeysDown, so a modifier that was only tapped counts for this frame
    // too.
    io.KeyCtrl = io.KeysDown[kScLCtrl] || io.KeysDown[kScRCtrl];
    io.KeyShift = io.KeysDown[kScLShift] || io.KeysDown[kScRShift];
    io.KeyAlt = io.KeysDown[kScLAlt] || io.KeysDown[kScRAlt];
    io.KeySuper = io.KeysDown[kScLGui] || io.KeysDown[kScRGui];
    for (int i = 0; i < kButtons; i++) {
        io.MouseDown[i] = m_button_down[i] || m_button_pressed[i];
        m_button_pressed[i] = false;
    }
    io.MousePos = m_mouse;
    io.MouseWheel = m_wheel_y;
    io.MouseWheelH = m_wheel_x;
    // Emptied once handed over, so a notch scrolls in one frame only.
    m_wheel_x = m_wheel_y = 0.0f;

    update_gamepads(pad_ids, pad_count);
    // Must run before ImGui::NewFrame, which resets the requested shape to the arrow; here it is
    // still what the previous frame's widgets asked for.
    update_cursor();
}
