// Guards the launcher window's ImGui backend: window events that miss ImGui's input state or reach
// it from another window, presses that come and go between two frames and are lost, typed text
// that loses characters above U+FFFF or lets malformed UTF-8 through, wheel floods, and pads that
// are opened and never closed (the stock backend's leak).
#include "launcher/ui/imgui_sdl2_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "imgui_internal.h"
#include "launcher/launcher_window_fixture.h"
#include "launcher/ui/ui_probe.h"
#include "platform/platform_gamepad.h"

namespace {

// Feeds an ImGui backend with synthetic SDL events and virtual gamepads, and checks what ImGui's
// input state holds inside the frames that follow. The fixture opens a 640 by 480 window, creates
// an ImGui context, and attaches the backend with a clock that advances by a set step per reading.
// Test events go through SDL's own queue, and a frame drains that queue, runs the backend, and
// then runs ImGui with the test's drawing or checks in between. Pad tests also name the pads the
// backend may read, and the fixture keeps track of what has to be closed and detached afterwards.
// The UTF-8 decoder is tested on its own, without a window.
uint64_t s_now_ns = 0;
// Advances on every reading and carries on across tests, so only the difference between two
// readings means anything.
uint64_t fixed_clock(void) {
    return s_now_ns += 16666667;  // 60 frames a second
}

class ImGuiSdl2BackendTest : public LauncherWindowTest {
   protected:
    void SetUp() override {
        ASSERT_TRUE(open(640, 480));
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file, no window layout is loaded from or saved to disk, so one test's
        // windows cannot affect another's.
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // ImGui::NewFrame needs a built font atlas. No renderer runs here to build it, so asking
        // for the pixels does that, and the pixels themselves go unused.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        m_backend = std::make_unique<ImGuiSdl2Backend>(&m_platform);
        m_backend->set_clock(fixed_clock);
        ui_probe_enable(true);
        m_window_id = platform_sdl_get_window_id(m_platform.window);
        // Takes the events that opening the window queued, so that the first frame of a test
        // starts from the test's own input.
        drain();
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion, hence the check on the
    // context. The backend goes while its context still exists, pads are closed before their
    // virtual devices are detached, and the window goes last.
    void TearDown() override {
        ui_probe_enable(false);
        m_backend.reset();
        if (m_context) ImGui::DestroyContext(m_context);
        for (int32_t id : m_open) platform_gamepad_close(platform_gamepad_from_id(id));
        for (int32_t id : m_attached) platform_gamepad_detach_virtual(id);
        platform_sdl_set_hint(PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
        LauncherWindowTest::TearDown();
    }

    // Every pending event into the backend.
    void drain() {
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) m_backend->process_event(e);
    }
    void push(PlatformSdlEvent e) {
        // An event without a window is addressed to the launcher's window, so the builders below
        // can leave the id at zero. Types from 0x600 to 0x6FF keep their zero, and an id that is
        // already set, as by elsewhere(), stays.
        if (e.window_id == 0 && !(e.type >= 0x600 && e.type < 0x700)) e.window_id = m_window_id;
        ASSERT_TRUE(platform_sdl_push_event(&e)) << platform_sdl_get_error();
    }
    // One frame: events, the backend's frame, ImGui's.
    void frame(const std::function<void()>& draw = nullptr) {
        // The order matters: events must reach the backend before its new_frame, and that must
        // fill ImGui's io before ImGui::NewFrame reads it. The draw callback runs between NewFrame
        // and Render, where widgets and per-frame input are valid.
        drain();
        m_backend->new_frame(m_pads.data(), static_cast<int>(m_pads.size()));
        ImGui::NewFrame();
        if (draw) draw();
        ImGui::Render();
    }

    // Returns a value, so it can use only EXPECT checks; callers assert on the id themselves. The
    // pad is attached and opened but not added to m_pads, so the backend is not told of it until
    // the test does that.
    int32_t attach_pad(const char* name) {
        // The offscreen window never has the focus, without which SDL drops pad input.
        platform_sdl_set_hint(PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        const int32_t id = platform_gamepad_attach_virtual(name, 6, 15, true, HOST_SELFTEST_PAD_VENDOR,
                                                           HOST_SELFTEST_PAD_PRODUCT);
        EXPECT_GE(id, 0) << platform_sdl_get_error();
        m_attached.push_back(id);
        // The frame loop opens the pads it names; the backend only reads them.
        EXPECT_NE(platform_gamepad_open(id), nullptr) << platform_sdl_get_error();
        m_open.push_back(id);
        drain();
        return id;
    }

    ImGuiContext* m_context = nullptr;
    std::unique_ptr<ImGuiSdl2Backend> m_backend;
    uint32_t m_window_id = 0;
    // The pads handed to the backend in every frame. A test may leave in it an id that has been
    // detached or closed.
    std::vector<int32_t> m_pads;
    // Virtual devices that TearDown must detach; a test that detaches one itself has to remove it
    // here.
    std::vector<int32_t> m_attached;
    // Pads that TearDown must close, one entry for each open; a test that closes them itself
    // clears the list.
    std::vector<int32_t> m_open;
};

// Sets no modifier state on the event, so Ctrl, Shift and Alt in ImGui's io can come only from the
// modifier keys' own events.
PlatformSdlEvent key(bool down, int scancode) {
    PlatformSdlEvent e{};
    e.type = down ? PLATFORM_SDL_EVENT_KEY_DOWN : PLATFORM_SDL_EVENT_KEY_UP;
    e.key.scancode = scancode;
    e.key.down = down;
    return e;
}
// Carries its own position, so a click can land at a place that no motion event announced first.
PlatformSdlEvent button(bool down, uint8_t b, float x = 10, float y = 20) {
    PlatformSdlEvent e{};
    e.type = down ? PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN : PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = b;
    e.button.down = down;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
}
PlatformSdlEvent motion(float x, float y) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_MOUSE_MOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
PlatformSdlEvent wheel(float x, float y, bool flipped = false) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_MOUSE_WHEEL;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.flipped = flipped;
    return e;
}
PlatformSdlEvent window_event(uint32_t type) {
    PlatformSdlEvent e{};
    e.type = type;
    return e;
}
PlatformSdlEvent text(const char* utf8) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
    // The event starts zeroed and its last byte is never written, so the text stays terminated. A
    // longer text is cut by bytes, possibly inside a character.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
}
PlatformSdlEvent elsewhere(PlatformSdlEvent e) {
    e.window_id = 0x7FFF;  // no window of ours
    return e;
}

// SDL scancodes, which follow the USB HID keyboard usages. They also index io.KeysDown in the
// checks.
constexpr int kScA = 4, kScLCtrl = 224, kScRShift = 229, kScLAlt = 226;

// The steps share one context and one backend, and state carries over: "released" needs the key
// held by the step before it. Reordering or removing a step can change what a later one proves.
TEST_F(ImGuiSdl2BackendTest, EventsReachImGuisInputState) {
    // Each step: the events of one frame, then what ImGui's io shows in that frame and the next.
    struct Step {
        const char* what;
        std::vector<PlatformSdlEvent> events;
        std::function<void(const ImGuiIO&)> check;       // in the frame
        // May be null; the second frame still runs, so each step ends two frames after its events.
        std::function<void(const ImGuiIO&)> check_next;  // one frame later, no new events
    };
    const std::vector<Step> steps = {
        {"a key held",
         {key(true, kScA)},
         [](const ImGuiIO& io) { EXPECT_TRUE(io.KeysDown[kScA]); },
         [](const ImGuiIO& io) { EXPECT_TRUE(io.KeysDown[kScA]); }},
        {"released", {key(false, kScA)}, [](const ImGuiIO& io) { EXPECT_FALSE(io.KeysDown[kScA]); }, nullptr},
        {"a key down and up between two frames is held for one",
         {key(true, kScA), key(false, kScA)},
         [](const ImGuiIO& io) { EXPECT_TRUE(io.KeysDown[kScA]); },
         [](const ImGuiIO& io) { EXPECT_FALSE(io.KeysDown[kScA]); }},
        {"modifiers from the modifier keys",
         {key(true, kScLCtrl), key(true, kScRShift)},
         [](const ImGuiIO& io) { EXPECT_TRUE(io.KeyCtrl && io.KeyShift && !io.KeyAlt && !io.KeySuper); },
         nullptr},
        {"modifiers let go",
         {key(false, kScLCtrl), key(false, kScRShift), key(true, kScLAlt), key(false, kScLAlt)},
         [](const ImGuiIO& io) { EXPECT_TRUE(!io.KeyCtrl && !io.KeyShift && io.KeyAlt); },
         [](const ImGuiIO& io) { EXPECT_FALSE(io.KeyAlt); }},
        {"the pointer",
         {motion(100, 50)},
         [](const ImGuiIO& io) { EXPECT_TRUE(io.MousePos.x == 100 && io.MousePos.y == 50); },
         nullptr},
        {"a click within one frame: left held for one frame, at the click's place",
         {button(true, PLATFORM_SDL_BUTTON_LEFT, 30, 40), button(false, PLATFORM_SDL_BUTTON_LEFT, 30, 40)},
         [](const ImGuiIO& io) {
             // Both events are drained before the frame starts, so a backend that kept only the
             // latest state would show the button up. The press has to be kept for this frame and
             // the release shown in the next.
             EXPECT_TRUE(io.MouseDown[0]);
             EXPECT_TRUE(io.MousePos.x == 30 && io.MousePos.y == 40);
         },
         [](const ImGuiIO& io) { EXPECT_FALSE(io.MouseDown[0]); }},
        {"right and middle in ImGui's order",
         {button(true, PLATFORM_SDL_BUTTON_RIGHT), button(true, PLATFORM_SDL_BUTTON_MIDDLE)},
         [](const ImGuiIO& io) { EXPECT_TRUE(!io.MouseDown[0] && io.MouseDown[1] && io.MouseDown[2]); },
         [](const ImGuiIO& io) { EXPECT_TRUE(io.MouseDown[1] && io.MouseDown[2]); }},
        {"released",
         {button(false, PLATFORM_SDL_BUTTON_RIGHT), button(false, PLATFORM_SDL_BUTTON_MIDDLE)},
         [](const ImGuiIO& io) { EXPECT_TRUE(!io.MouseDown[1] && !io.MouseDown[2]); },
         nullptr},
        {"wheel, for one frame",
         {wheel(0, 1), wheel(-0.5f, 1)},
         [](const ImGuiIO& io) { EXPECT_TRUE(io.MouseWheel == 2 && io.MouseWheelH == -0.5f); },
         [](const ImGuiIO& io) { EXPECT_TRUE(io.MouseWheel == 0 && io.MouseWheelH == 0); }},
        {"a flipped wheel turns back",
         {wheel(0, 1, true)},
         [](const ImGuiIO& io) { EXPECT_EQ(io.MouseWheel, -1); },
         nullptr},
        {"a huge wheel delta is bounded",
         {wheel(0, 1e9f), wheel(-1e9f, 0)},
         [](const ImGuiIO& io) {
             // The two deltas lie on different axes, so each limit is checked separately, and the
             // negative one must keep its sign.
             EXPECT_EQ(io.MouseWheel, ImGuiSdl2Backend::kMaxWheel);
             EXPECT_EQ(io.MouseWheelH, -ImGuiSdl2Backend::kMaxWheel);
         },
         nullptr},
        {"the pointer leaves",
         {window_event(PLATFORM_SDL_EVENT_WINDOW_MOUSE_LEAVE)},
         [](const ImGuiIO& io) { EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos)); },
         nullptr},
        {"events of other windows are left alone",
         {elsewhere(key(true, kScA)), elsewhere(motion(5, 5)),
          elsewhere(button(true, PLATFORM_SDL_BUTTON_LEFT)), elsewhere(wheel(0, 3)), elsewhere(text("x"))},
         [](const ImGuiIO& io) {
             EXPECT_FALSE(io.KeysDown[kScA]);
             // The step before moved the pointer out of the window, so a valid position here could
             // come only from the other window's motion event.
             EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));
             EXPECT_FALSE(io.MouseDown[0]);
             EXPECT_EQ(io.MouseWheel, 0);
             EXPECT_EQ(io.InputQueueCharacters.Size, 0);
         },
         nullptr},
        {"focus lost lets go of held keys and buttons",
         {key(true, kScA), button(true, PLATFORM_SDL_BUTTON_LEFT), key(true, kScLCtrl),
          window_event(PLATFORM_SDL_EVENT_WINDOW_FOCUS_LOST)},
         [](const ImGuiIO& io) { EXPECT_TRUE(!io.KeysDown[kScA] && !io.MouseDown[0] && !io.KeyCtrl); },
         nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Goes through SDL's queue, and nothing is processed until the frame below drains it, so
        // all events of a step arrive between two frames.
        for (const PlatformSdlEvent& e : step.events) push(e);
        // Inside the frame: ImGui clears the wheel and the typed text when the frame ends.
        frame([&] { step.check(ImGui::GetIO()); });
        frame([&] {
            if (step.check_next) step.check_next(ImGui::GetIO());
        });
    }
}

TEST_F(ImGuiSdl2BackendTest, SizesTimeAndClipboard) {
    frame();
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.DisplaySize.x, static_cast<float>(m_platform.logical_width));
    EXPECT_EQ(io.DisplaySize.y, static_cast<float>(m_platform.logical_height));
    // Layout is in logical units while the framebuffer counts pixels; the scale is their ratio,
    // for example 2 when 1280 pixels cover 640 units.
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, static_cast<float>(m_platform.pixel_width) /
                                                      static_cast<float>(m_platform.logical_width));
    // The delta now spans two clock readings: 16666667 ns is 0.016666667 s, well within 1e-6 of
    // 1/60. The io reference stays valid across frames, so it shows the new value.
    frame();
    EXPECT_NEAR(io.DeltaTime, 1.0f / 60.0f, 1e-6f);
    // Copy and paste go through the system's clipboard.
    io.SetClipboardTextFn(io.ClipboardUserData, "copied \xF0\x9F\x98\x80 text");
    EXPECT_EQ(platform_sdl_get_clipboard_text(), "copied \xF0\x9F\x98\x80 text");
    platform_sdl_set_clipboard_text("from elsewhere");
    // The text was placed there without ImGui, so a backend that answered with its own last copy
    // would return the earlier string.
    EXPECT_STREQ(io.GetClipboardTextFn(io.ClipboardUserData), "from elsewhere");
}

TEST_F(ImGuiSdl2BackendTest, TypedTextKeepsCharactersAboveTheBasicPlane) {
    char buffer[64] = "";
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Form");
        // Asks for the focus once, in the first frame. The request takes effect a frame later,
        // which is why two frames pass before any text is pushed.
        if (ImGui::GetFrameCount() == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("Name", buffer, sizeof buffer);
        ImGui::End();
    };
    frame(draw);
    frame(draw);
    push(text("A\xF0\x9F\x98\x80"));  // SDL2 may split a text over several events
    push(text("B"));
    frame(draw);
    frame(draw);
    // The emoji is U+1F600, so a 16-bit character type anywhere on the way would lose it. The
    // literal is split because a hex escape takes in every hex digit that follows, and B is one.
    EXPECT_STREQ(buffer,
                 "A\xF0\x9F\x98\x80"
                 "B");
}

// After a malformed sequence the decoder moves on by one byte, so each bad byte gives its own
// U+FFFD. ED A0 80 would decode to the surrogate U+D800: the lead is rejected, then both
// continuation bytes stand alone, which makes three.
TEST(ImGuiSdl2BackendUtf8, MalformedBytesBecomeReplacementCharacters) {
    const struct {
        const char* what;
        const char* text;
        std::vector<unsigned> want;
    } cases[] = {
        {"plain", "Ab", {'A', 'b'}},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"overlong slash",
         "A\xC0\xAF"
         "B",
         {'A', 0xFFFD, 0xFFFD, 'B'}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut short at the end", "x\xF0\x9F", {'x', 0xFFFD, 0xFFFD}},
        {"lone continuation and a stray lead",
         "\x80\xFF"
         "z",
         {0xFFFD, 0xFFFD, 'z'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than any case needs, so the count returned is the length of the decoded text and
        // not the limit.
        unsigned out[32] = {};
        const int n = imgui_sdl2_decode_utf8(c.text, out, 32);
        EXPECT_EQ(std::vector<unsigned>(out, out + n), c.want);
    }
    unsigned small[2] = {};
    // The capacity counts code points: six characters into room for two returns the two written.
    EXPECT_EQ(imgui_sdl2_decode_utf8("abcdef", small, 2), 2);
    EXPECT_EQ(imgui_sdl2_decode_utf8(nullptr, small, 2), 0);
}

// The pads take turns, so a backend that read just the first one would leave the cursor still on
// every second press. The second half checks the ownership of the open pads.
TEST_F(ImGuiSdl2BackendTest, TwoControllersBothNavigateAndNoneIsLeftOpen) {
    const int32_t a = attach_pad("pad one");
    const int32_t b = attach_pad("pad two");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    m_pads = {a, b};
    auto draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // Keeps the list the focused window, so navigation input applies to it in every frame.
        ImGui::SetNextWindowFocus();
        ImGui::Begin("List");
        ImGui::Button("One");
        ImGui::Button("Two");
        ImGui::Button("Three");
        ImGui::Button("Four");
        ImGui::End();
    };
    frame(draw);
    frame(draw);
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
    // A press and release between two frames, as a script sends it, by one pad or the other.
    auto tap = [&](int32_t pad, int b_) {
        // Press and release are drained separately before any frame, so the pad's state is already
        // up when the frame starts. The tap can be seen only if the backend remembers the press
        // from its event.
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b_, true)) << platform_sdl_get_error();
        drain();
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b_, false));
        drain();
        frame(draw);
        // ImGui scores a move during one frame and applies it at the start of the next. This frame
        // also shows the button up, so the next tap counts as a new press.
        frame(draw);
    };
    std::vector<ImGuiID> cursor;
    for (int32_t pad : {a, b, a, b}) {
        tap(pad, PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN);
        cursor.push_back(GImGui->NavId);
    }
    const ImGuiID one = ui_probe_find("One")->id, two = ui_probe_find("Two")->id;
    const ImGuiID three = ui_probe_find("Three")->id, four = ui_probe_find("Four")->id;
    // The first press puts the cursor on the list, each later one moves it on.
    EXPECT_TRUE(cursor[0] == one || cursor[0] == two);
    const ImGuiID order[] = {one, two, three, four};
    // Starting on One, the four presses give One, Two, Three, Four. Starting on Two they give Two,
    // Three, Four, Four, since the cursor stops at the last button; the minimum with 3 covers
    // that.
    const int start = cursor[0] == one ? 0 : 1;
    for (size_t i = 1; i < cursor.size(); i++)
        EXPECT_EQ(cursor[i], order[ImMin<int>(start + static_cast<int>(i), 3)]) << "press " << i;

    // A pad that goes away while still named is passed over.
    ASSERT_TRUE(platform_gamepad_detach_virtual(b));
    // Pad b was attached last, so this removes its entry and TearDown does not detach it a second
    // time.
    m_attached.pop_back();
    // Both ids are still named, one of them detached. A backend that opened pads in each frame
    // would pile up a thousand opens here.
    for (int i = 0; i < 1000; i++) frame(draw);
    // SDL counts opens per device, so one close is enough only if nothing else opened the pad.
    platform_gamepad_close(platform_gamepad_from_id(a));
    platform_gamepad_close(platform_gamepad_from_id(b));
    m_open.clear();
    drain();
    // The backend opened none of its own: with the frame loop's closed, none is open.
    EXPECT_EQ(platform_gamepad_from_id(a), nullptr);
    EXPECT_EQ(platform_gamepad_from_id(b), nullptr);
    // The pad is still attached but no longer open. The backend must not open it to read it, so it
    // has to report no gamepad.
    m_pads = {a};
    frame(draw);
    EXPECT_FALSE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
}

TEST_F(ImGuiSdl2BackendTest, PadLeavesTheCursorAloneWhilePadNavigationIsOff) {
    const int32_t pad = attach_pad("capture pad");
    ASSERT_GE(pad, 0);
    m_pads = {pad};
    int pressed = 0;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowFocus();
        ImGui::Begin("List");
        if (ImGui::Button("One")) pressed++;
        if (ImGui::Button("Two")) pressed++;
        ImGui::End();
    };
    // Holds the button across two frames, unlike the tap in the test above, and leaves the
    // draining to frame().
    auto tap = [&](int b) {
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b, true)) << platform_sdl_get_error();
        frame(draw);
        frame(draw);
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b, false));
        frame(draw);
        frame(draw);
    };
    frame(draw);
    tap(PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN);  // navigation on: the cursor comes onto the list
    const ImGuiID before = GImGui->NavId;
    // Without a cursor on the list, the later check that it did not move would prove nothing.
    ASSERT_NE(before, 0u);
    // Off, as while a capture listens to the pad: no move, no activation, empty inputs.
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    for (int b : {PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN, PLATFORM_GAMEPAD_BUTTON_SOUTH}) {
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b, true));
        frame(draw);
        // Checked while the button is still down, when a leaked press would show as a value other
        // than zero.
        for (float v : ImGui::GetIO().NavInputs) EXPECT_EQ(v, 0.0f) << b;
        frame(draw);
        ASSERT_TRUE(platform_gamepad_set_virtual_button(pad, b, false));
        frame(draw);
    }
    EXPECT_EQ(GImGui->NavId, before);
    EXPECT_EQ(pressed, 0);
    // On again, the same presses move and activate.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // Shows that the same pad still works, so the stillness above came from the flag and not from
    // input that failed to arrive.
    tap(PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_NE(GImGui->NavId, before);
    tap(PLATFORM_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(pressed, 1);
}

}  // namespace
