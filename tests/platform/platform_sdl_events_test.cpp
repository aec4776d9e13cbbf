// Guards the translation of the window system's events into ours: SDL2's events, pushed as the
// window system would deliver them, must come out with SDL3's kinds and every field the host
// reads (key repeat, modifiers, click count, wheel amounts, the window's sub-kind and data),
// kinds we do not hand out must not surface, and our own pushed events must survive the trip.
// Also the window hit test, which only a real window system runs.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

// Each test runs between its own start and stop of the video subsystem and begins with an empty
// queue, so what it polls is what it pushed. The tests push through SDL2 or through the platform
// layer and read back through the platform layer.
class PlatformSdlEvents : public ::testing::Test {
   protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test goes on without a
        // video driver.
        ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
        drain();
    }
    void TearDown() override { platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO); }

    // Whatever the video driver queued by itself.
    static void drain() {
        // Pumping comes first: a flush removes only what is already in the queue, and events the
        // driver still holds would otherwise turn up in the middle of a test.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Empties the queue in order until a poll says there is nothing left. The same `e` is used for
    // every poll, so if the last, empty one left it alone, it would still hold the kind of the
    // event before; the check after the loop catches that.
    static std::vector<PlatformSdlEvent> poll_all() {
        std::vector<PlatformSdlEvent> out;
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) out.push_back(e);
        EXPECT_EQ(e.type, PLATFORM_SDL_EVENT_NONE) << "an empty poll leaves no stale kind";
        return out;
    }
};

// SDL2 has one event type for all window changes and tells them apart by the sub-kind in
// `window.event`. The id 7 is only a number to be carried through; no window has to exist for it.
SDL_Event window_event(uint8_t sub, int32_t data1, int32_t data2) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 7;
    e.window.event = sub;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// Every case is pushed alone and the queue is emptied after it, so both a lost event and an extra
// one show up in the count for that sub-kind.
TEST_F(PlatformSdlEvents, WindowSubKindsBecomeTheirOwnKinds) {
    struct Case {
        uint8_t sub;
        uint32_t want;  // NONE: not handed out
    } cases[] = {
        {SDL_WINDOWEVENT_SHOWN, PLATFORM_SDL_EVENT_WINDOW_SHOWN},
        {SDL_WINDOWEVENT_HIDDEN, PLATFORM_SDL_EVENT_WINDOW_HIDDEN},
        {SDL_WINDOWEVENT_EXPOSED, PLATFORM_SDL_EVENT_WINDOW_EXPOSED},
        {SDL_WINDOWEVENT_MOVED, PLATFORM_SDL_EVENT_WINDOW_MOVED},
        // SDL2 tells a size change twice; only the first one, which comes for every change.
        {SDL_WINDOWEVENT_SIZE_CHANGED, PLATFORM_SDL_EVENT_WINDOW_RESIZED},
        {SDL_WINDOWEVENT_RESIZED, PLATFORM_SDL_EVENT_NONE},
        {SDL_WINDOWEVENT_MINIMIZED, PLATFORM_SDL_EVENT_WINDOW_MINIMIZED},
        {SDL_WINDOWEVENT_MAXIMIZED, PLATFORM_SDL_EVENT_WINDOW_MAXIMIZED},
        {SDL_WINDOWEVENT_RESTORED, PLATFORM_SDL_EVENT_WINDOW_RESTORED},
        {SDL_WINDOWEVENT_ENTER, PLATFORM_SDL_EVENT_WINDOW_MOUSE_ENTER},
        {SDL_WINDOWEVENT_LEAVE, PLATFORM_SDL_EVENT_WINDOW_MOUSE_LEAVE},
        {SDL_WINDOWEVENT_FOCUS_GAINED, PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED},
        {SDL_WINDOWEVENT_FOCUS_LOST, PLATFORM_SDL_EVENT_WINDOW_FOCUS_LOST},
        {SDL_WINDOWEVENT_CLOSE, PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED},
        {SDL_WINDOWEVENT_TAKE_FOCUS, PLATFORM_SDL_EVENT_NONE},
        {SDL_WINDOWEVENT_HIT_TEST, PLATFORM_SDL_EVENT_WINDOW_HIT_TEST},
        {SDL_WINDOWEVENT_ICCPROF_CHANGED, PLATFORM_SDL_EVENT_WINDOW_ICCPROF_CHANGED},
        {SDL_WINDOWEVENT_DISPLAY_CHANGED, PLATFORM_SDL_EVENT_WINDOW_DISPLAY_CHANGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sub));
        // data1 differs from case to case, so a value left over from the one before cannot pass:
        // SHOWN is sub-kind 1 and gives 641. The negative data2 shows that the sign survives.
        SDL_Event e = window_event(c.sub, 640 + c.sub, -3);
        // SDL_PushEvent answers 1 when the event was queued, 0 when a filter dropped it and a
        // negative number on an error, so only 1 will do.
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        const std::vector<PlatformSdlEvent> got = poll_all();
        // For these sub-kinds the poll has to pass over the event and report an empty queue; an
        // event of kind NONE handed to the caller would fail here too.
        if (c.want == PLATFORM_SDL_EVENT_NONE) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, c.want);
        EXPECT_TRUE(platform_sdl_is_window_event(got[0].type));
        EXPECT_EQ(got[0].window_id, 7u);
        EXPECT_EQ(got[0].window.data1, 640 + c.sub);
        EXPECT_EQ(got[0].window.data2, -3);
    }
}

// Queues eight events at once and expects six back in the same order, since two are of kinds that
// are not handed out. Each is then checked by its place in the result.
TEST_F(PlatformSdlEvents, InputEventsKeepTheFieldsTheHostReads) {
    std::vector<SDL_Event> pushed;
    SDL_Event e{};
    e.type = SDL_QUIT;
    e.common.timestamp = 1234;
    pushed.push_back(e);

    e = SDL_Event{};  // an auto-repeated Ctrl+Shift+F11, then its release
    e.type = SDL_KEYDOWN;
    e.key.windowID = 3;
    e.key.state = SDL_PRESSED;
    e.key.repeat = 1;
    e.key.keysym.scancode = SDL_SCANCODE_F11;
    e.key.keysym.sym = SDLK_F11;
    // Num Lock is set beside the two held keys, so the test also sees that a lock state travels
    // with the modifiers and that left and right stay apart.
    e.key.keysym.mod = KMOD_LCTRL | KMOD_RSHIFT | KMOD_NUM;
    pushed.push_back(e);
    // The release reuses the press: window, scancode and key stay as they were, and only the kind,
    // state, repeat and modifiers change.
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.repeat = 0;
    e.key.keysym.mod = 0;
    pushed.push_back(e);

    e = SDL_Event{};  // a double click with the left button, then its release
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = 3;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 2;
    e.button.x = 17;
    e.button.y = 240;
    pushed.push_back(e);
    e.type = SDL_MOUSEBUTTONUP;
    // This second button event names the right button, so it differs from the press in kind,
    // button, state and clicks, while the window and position are kept.
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = SDL_RELEASED;
    e.button.clicks = 1;
    pushed.push_back(e);

    e = SDL_Event{};  // half a step down on a natural-scrolling touchpad
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = 3;
    // The whole steps are zero while the precise amounts are not, as with a touchpad that has
    // moved less than one step. A translation reading the whole steps would give 0 instead of 0.25
    // and -0.5.
    e.wheel.x = 0;
    e.wheel.y = 0;
    e.wheel.preciseX = 0.25f;
    e.wheel.preciseY = -0.5f;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    e.wheel.mouseX = 100;
    e.wheel.mouseY = 50;
    pushed.push_back(e);

    e = SDL_Event{};  // kinds we do not hand out are skipped, not returned empty
    e.type = SDL_CLIPBOARDUPDATE;
    // Placed between the quit and the key press: a poll that took an unknown kind for the end of
    // the queue would stop after one event. The other unknown kind goes last, where the poll must
    // skip it and then report an empty queue.
    pushed.insert(pushed.begin() + 1, e);
    e.type = SDL_KEYMAPCHANGED;
    pushed.push_back(e);

    for (SDL_Event& p : pushed) ASSERT_EQ(SDL_PushEvent(&p), 1) << SDL_GetError();
    const std::vector<PlatformSdlEvent> got = poll_all();
    // This has to be fatal, because the checks below index up to got[5].
    ASSERT_EQ(got.size(), 6u);

    EXPECT_EQ(got[0].type, PLATFORM_SDL_EVENT_QUIT);
    // A quit belongs to no window, so its window id is 0.
    EXPECT_EQ(got[0].window_id, 0u);

    EXPECT_EQ(got[1].type, PLATFORM_SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(got[1].window_id, 3u);
    EXPECT_EQ(got[1].key.scancode, SDL_SCANCODE_F11);
    EXPECT_EQ(got[1].key.key, static_cast<uint32_t>(SDLK_F11));
    // SDL builds the code of a key without a character from its scancode plus this bit: F11 has
    // scancode 0x44, which gives 0x40000044.
    EXPECT_EQ(got[1].key.key & 0x40000000u, 0x40000000u) << "a scancode key keeps its flag";
    EXPECT_EQ(got[1].key.mod, PLATFORM_SDL_KMOD_LCTRL | PLATFORM_SDL_KMOD_RSHIFT | PLATFORM_SDL_KMOD_NUM);
    EXPECT_TRUE(got[1].key.down);
    EXPECT_TRUE(got[1].key.repeat);
    EXPECT_EQ(got[2].type, PLATFORM_SDL_EVENT_KEY_UP);
    EXPECT_FALSE(got[2].key.down);
    EXPECT_FALSE(got[2].key.repeat);
    EXPECT_EQ(got[2].key.mod, 0);

    EXPECT_EQ(got[3].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(got[3].button.button, PLATFORM_SDL_BUTTON_LEFT);
    EXPECT_TRUE(got[3].button.down);
    EXPECT_EQ(got[3].button.clicks, 2);
    EXPECT_EQ(got[3].button.x, 17.0f);
    EXPECT_EQ(got[3].button.y, 240.0f);
    EXPECT_EQ(got[4].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP);
    EXPECT_EQ(got[4].button.button, PLATFORM_SDL_BUTTON_RIGHT);
    EXPECT_FALSE(got[4].button.down);
    EXPECT_EQ(got[4].button.clicks, 1);

    EXPECT_EQ(got[5].type, PLATFORM_SDL_EVENT_MOUSE_WHEEL);
    // Exact comparison is fine for these floats, as 0.25 and -0.5 have exact binary forms.
    EXPECT_EQ(got[5].wheel.x, 0.25f) << "the fractional amount, not SDL2's whole steps";
    EXPECT_EQ(got[5].wheel.y, -0.5f);
    // The reversed direction is passed on as a flag and the amounts are not negated: y is still
    // -0.5 above.
    EXPECT_TRUE(got[5].wheel.flipped);
    EXPECT_EQ(got[5].wheel.mouse_x, 100.0f);
    EXPECT_EQ(got[5].wheel.mouse_y, 50.0f);
    // The records of other kinds stay zero.
    EXPECT_EQ(got[5].key.key, 0u);
    EXPECT_EQ(got[5].button.clicks, 0);
}

// Sends our own events through the platform's push and poll, one at a time, and compares them with
// what went in. Records that a kind does not use are zero in the pushed event and must come back
// as zero.
TEST_F(PlatformSdlEvents, PushedEventsComeBackAsPushed) {
    std::vector<PlatformSdlEvent> cases;
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_QUIT;
    cases.push_back(e);
    e = PlatformSdlEvent{};
    e.type = PLATFORM_SDL_EVENT_KEY_DOWN;
    e.window_id = 9;
    e.key = {SDL_SCANCODE_R, 'r', PLATFORM_SDL_KMOD_LSHIFT, true, true};
    cases.push_back(e);
    // The window id 9 is kept from the press above, since `e` is not reset here; only the kind and
    // the key record are replaced.
    e.type = PLATFORM_SDL_EVENT_KEY_UP;
    e.key = {SDL_SCANCODE_ESCAPE, 27, 0, false, false};
    cases.push_back(e);
    e = PlatformSdlEvent{};
    e.type = PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.window_id = 9;
    e.button = {PLATFORM_SDL_BUTTON_LEFT, true, 2, 12.0f, 34.0f};
    cases.push_back(e);
    e = PlatformSdlEvent{};
    // The reset leaves the window id at 0, so this case also covers an event that names no window.
    e.type = PLATFORM_SDL_EVENT_MOUSE_WHEEL;
    e.wheel = {0.0f, -2.0f, false, 5.0f, 6.0f};
    cases.push_back(e);
    e = PlatformSdlEvent{};
    e.type = PLATFORM_SDL_EVENT_WINDOW_RESIZED;
    e.window_id = 9;
    e.window = {800, 600};
    cases.push_back(e);
    e.type = PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    // `e` still holds the 800 by 600 of the resize, so the data is cleared by hand before it is
    // used for the close request.
    e.window = {0, 0};
    cases.push_back(e);
    e = PlatformSdlEvent{};
    e.type = PLATFORM_SDL_EVENT_MOUSE_MOTION;
    e.window_id = 9;
    e.motion = {320.0f, 17.0f};
    cases.push_back(e);
    e = PlatformSdlEvent{};
    e.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
    e.window_id = 9;
    // The most one event holds: 31 bytes of UTF-8 (two-byte letters and a final ASCII one).
    std::snprintf(e.text.text, sizeof e.text.text, "%s",
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9z");
    // Fifteen two-byte letters and the z make 31 bytes, and the terminator is the 32nd. snprintf
    // would quietly cut the text if the field were smaller, and the case would then no longer test
    // the full length.
    ASSERT_EQ(std::strlen(e.text.text), 31u);
    cases.push_back(e);

    for (const PlatformSdlEvent& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(platform_sdl_push_event(&c)) << platform_sdl_get_error();
        const std::vector<PlatformSdlEvent> got = poll_all();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, c.type);
        EXPECT_EQ(got[0].window_id, c.window_id);
        EXPECT_EQ(got[0].key.scancode, c.key.scancode);
        EXPECT_EQ(got[0].key.key, c.key.key);
        EXPECT_EQ(got[0].key.mod, c.key.mod);
        EXPECT_EQ(got[0].key.down, c.key.down);
        EXPECT_EQ(got[0].key.repeat, c.key.repeat);
        EXPECT_EQ(got[0].button.button, c.button.button);
        EXPECT_EQ(got[0].button.down, c.button.down);
        EXPECT_EQ(got[0].button.clicks, c.button.clicks);
        EXPECT_EQ(got[0].button.x, c.button.x);
        EXPECT_EQ(got[0].button.y, c.button.y);
        EXPECT_EQ(got[0].wheel.y, c.wheel.y);
        EXPECT_EQ(got[0].wheel.mouse_x, c.wheel.mouse_x);
        EXPECT_EQ(got[0].window.data1, c.window.data1);
        EXPECT_EQ(got[0].window.data2, c.window.data2);
        EXPECT_EQ(got[0].motion.x, c.motion.x);
        EXPECT_EQ(got[0].motion.y, c.motion.y);
        EXPECT_STREQ(got[0].text.text, c.text.text);
    }

    // A kind we do not know is refused, and nothing is queued.
    for (uint32_t type : {static_cast<uint32_t>(PLATFORM_SDL_EVENT_NONE), 0x207u, 0x600u}) {
        // `e` still carries the text input from the last case; the reset makes the kind the only
        // thing that is set, so the refusal can only come from it.
        e = PlatformSdlEvent{};
        e.type = type;
        EXPECT_FALSE(platform_sdl_push_event(&e)) << type;
    }
    EXPECT_FALSE(platform_sdl_push_event(nullptr));
    // Nothing has been polled since the refusals above, so an empty queue here covers all of them,
    // the null event included.
    EXPECT_TRUE(poll_all().empty());
}

// Each case pairs an SDL2 event with the device record it must become. Only the added events need
// a real device, for looking up its id; the others already carry an id, which is passed through,
// so 7, 9, 41 and 42 need no device behind them.
TEST_F(PlatformSdlEvents, DeviceEventsCarryTheDevicesIdButtonAxisAndValue) {
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_GAMEPAD)) << platform_sdl_get_error();
    // A device attached now is found at its place in SDL2's list; the added events name it by
    // that place, ours by its id.
    SDL_VirtualJoystickDesc desc;
    // SDL reads the whole description, including its callback pointers, so every field that is not
    // set below has to be zero and not whatever was on the stack.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.naxes = 2;
    desc.nbuttons = 2;
    desc.name = "listed";
    // The result is a place in SDL's device list, not an id. The place is what the added events
    // carry, and the id is asked for separately below.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    // Attaching the device makes SDL queue added events of its own, which would be counted
    // together with the pushed ones.
    drain();

    struct Case {
        SDL_Event sdl2;
        PlatformSdlEvent want;
    };
    std::vector<Case> cases;
    // Takes the expected values by hand and not from the SDL2 event, so a field that a kind does
    // not use is expected to be 0 or false.
    auto add = [&](const SDL_Event& e, uint32_t type, int32_t which, uint8_t button, uint8_t axis,
                   int16_t value, bool down) {
        PlatformSdlEvent w{};
        w.type = type;
        w.device = {which, button, axis, value, down};
        cases.push_back({e, w});
    };
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEADDED;
    // The event goes in with the list place and must come out with the id. A removed event already
    // carries the id, as the device has left the list by then.
    e.cdevice.which = index;
    add(e, PLATFORM_SDL_EVENT_GAMEPAD_ADDED, id, 0, 0, 0, false);
    e = SDL_Event{};
    e.type = SDL_JOYDEVICEADDED;
    e.jdevice.which = index;
    add(e, PLATFORM_SDL_EVENT_JOYSTICK_ADDED, id, 0, 0, 0, false);
    e = SDL_Event{};
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = 41;
    add(e, PLATFORM_SDL_EVENT_GAMEPAD_REMOVED, 41, 0, 0, 0, false);
    e = SDL_Event{};
    e.type = SDL_JOYDEVICEREMOVED;
    e.jdevice.which = 42;
    add(e, PLATFORM_SDL_EVENT_JOYSTICK_REMOVED, 42, 0, 0, 0, false);
    e = SDL_Event{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton = {SDL_CONTROLLERBUTTONDOWN, 0, 7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_PRESSED, 0, 0};
    // 14 is SDL's number for the right direction of the D-pad, written out so that the value
    // handed to the host is pinned down.
    add(e, PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN, 7, 14, 0, 0, true);
    e.type = e.cbutton.type = SDL_CONTROLLERBUTTONUP;
    e.cbutton.state = SDL_RELEASED;
    add(e, PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP, 7, 14, 0, 0, false);
    e = SDL_Event{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 7;
    e.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    e.caxis.value = 32767;
    // Axis 5 is the right trigger in SDL's numbering, and 32767 is the top of the 16-bit range.
    // The joystick axis below uses the bottom, -32768, so both ends must pass unchanged.
    add(e, PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION, 7, 0, 5, 32767, false);
    e = SDL_Event{};
    e.type = SDL_JOYBUTTONDOWN;
    e.jbutton.which = 9;
    e.jbutton.button = 12;
    e.jbutton.state = SDL_PRESSED;
    add(e, PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN, 9, 12, 0, 0, true);
    e = SDL_Event{};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.which = 9;
    e.jaxis.axis = 1;
    e.jaxis.value = -32768;
    add(e, PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION, 9, 0, 1, -32768, false);

    for (Case& c : cases) {
        SCOPED_TRACE(c.want.type);
        ASSERT_EQ(SDL_PushEvent(&c.sdl2), 1) << SDL_GetError();
        // SDL2 itself follows a joystick's removal with a gamepad removal of the same id.
        std::vector<PlatformSdlEvent> got;
        // Events of other kinds are dropped here, but the wanted kind must still come exactly
        // once.
        for (const PlatformSdlEvent& g : poll_all())
            if (g.type == c.want.type) got.push_back(g);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].device.which, c.want.device.which);
        EXPECT_EQ(got[0].device.button, c.want.device.button);
        EXPECT_EQ(got[0].device.axis, c.want.device.axis);
        EXPECT_EQ(got[0].device.value, c.want.device.value);
        EXPECT_EQ(got[0].device.down, c.want.device.down);
        EXPECT_EQ(got[0].key.key, 0u);
    }
    // The detach needs the list place again and the joystick subsystem still running. The drain
    // comes last to clear the removal events this queues; the event queue is still there, as the
    // fixture holds the video subsystem until TearDown.
    SDL_JoystickDetachVirtual(index);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_GAMEPAD);
    drain();
}

TEST(PlatformSdlHints, JoystickBackgroundEventsReachSdl) {
    ASSERT_TRUE(platform_sdl_set_hint(PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1"));
    EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"), "1");
    // The default given is false, so a true answer can only come from the hint that was set.
    // Reading it once by its text and once by SDL's constant shows that the platform's name is the
    // one SDL looks up.
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, SDL_FALSE));
    EXPECT_TRUE(platform_sdl_set_hint(PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr));
}

// What a test hit test answers: the point it was asked about is kept, the answer set ahead.
struct HitProbe {
    // No point inside a window is negative, so -1 still standing here means the hit test was never
    // asked.
    PlatformSdlPoint seen{-1, -1};
    PlatformSdlHitTestResult answer = PLATFORM_SDL_HITTEST_NORMAL;
};
// `data` is the HitProbe given at installation, so the probe has to live as long as it is
// installed.
PlatformSdlHitTestResult probe_hit_test(SDL_Window*, const PlatformSdlPoint* area, void* data) {
    HitProbe* probe = static_cast<HitProbe*>(data);
    probe->seen = *area;
    return probe->answer;
}

// Expects a video driver without hit tests, such as SDL's dummy driver. With the x11 driver the
// first installation would succeed and this test would fail.
TEST(PlatformSdlHitTest, RefusedHonestlyWhereTheDriverHasNone) {
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    SDL_Window* window = platform_sdl_create_window("hit test", 0, 0, 64, 48, PLATFORM_SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << platform_sdl_get_error();
    HitProbe probe;
    // The answer differs from NORMAL, so the NORMAL expected below cannot have come from the
    // probe.
    probe.answer = PLATFORM_SDL_HITTEST_DRAGGABLE;
    EXPECT_FALSE(platform_sdl_set_window_hit_test(window, probe_hit_test, &probe));
    EXPECT_STRNE(platform_sdl_get_error(), "");
    const PlatformSdlPoint p{1, 1};
    EXPECT_EQ(platform_sdl_window_hit_test(window, &p), PLATFORM_SDL_HITTEST_NORMAL) << "nothing installed";
    EXPECT_EQ(probe.seen.x, -1);
    EXPECT_TRUE(platform_sdl_set_window_hit_test(window, nullptr, nullptr)) << "removing none is no failure";
    EXPECT_FALSE(platform_sdl_set_window_hit_test(nullptr, probe_hit_test, &probe));
    platform_sdl_destroy_window(window);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

// Under a real X server the hit test is installed, asked with the point, replaced and removed;
// a window destroyed with one installed leaves nothing behind (the leak checker sees to that).
TEST(PlatformSdlHitTest, InstalledReplacedAndRemovedUnderX) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    // SDL reads both variables when the video subsystem starts, so they have to be set before the
    // init below.
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "x11");
    PelloryScopedEnv display("DISPLAY", x.display().c_str());
    SDL_Window* window = nullptr;
    {
        // The scope ends before the first hit test is installed, so it covers only SDL's start and
        // the creation of the window.
        PelloryForeignAllocations foreign;
        ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
        window = platform_sdl_create_window("hit test", 0, 0, 64, 48, PLATFORM_SDL_WINDOW_RESIZABLE);
    }
    ASSERT_NE(window, nullptr) << platform_sdl_get_error();

    HitProbe first, second;
    first.answer = PLATFORM_SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    second.answer = PLATFORM_SDL_HITTEST_DRAGGABLE;
    ASSERT_TRUE(platform_sdl_set_window_hit_test(window, probe_hit_test, &first)) << platform_sdl_get_error();
    // The last pixel of a 64 by 48 window, as its coordinates run from 0 to 63 and from 0 to 47.
    const PlatformSdlPoint corner{63, 47};
    EXPECT_EQ(platform_sdl_window_hit_test(window, &corner), PLATFORM_SDL_HITTEST_RESIZE_BOTTOMRIGHT);
    EXPECT_EQ(first.seen.x, 63);
    EXPECT_EQ(first.seen.y, 47);

    // The second probe is installed without removing the first. The two give different answers, so
    // the result shows which one was asked.
    ASSERT_TRUE(platform_sdl_set_window_hit_test(window, probe_hit_test, &second));
    const PlatformSdlPoint middle{30, 20};
    EXPECT_EQ(platform_sdl_window_hit_test(window, &middle), PLATFORM_SDL_HITTEST_DRAGGABLE);
    EXPECT_EQ(second.seen.x, 30);
    EXPECT_EQ(first.seen.x, 63) << "the replaced one is no longer asked";

    ASSERT_TRUE(platform_sdl_set_window_hit_test(window, nullptr, nullptr));
    // The probe still holds 30 from the question above; without this reset the check for -1 could
    // not show that it is left alone after the removal.
    second.seen = {-1, -1};
    EXPECT_EQ(platform_sdl_window_hit_test(window, &middle), PLATFORM_SDL_HITTEST_NORMAL);
    EXPECT_EQ(second.seen.x, -1);

    ASSERT_TRUE(platform_sdl_set_window_hit_test(window, probe_hit_test, &first));
    {
        PelloryForeignAllocations foreign;
        // The window goes before the subsystem, because SDL destroys the windows still open when
        // video is shut down and the pointer would then be stale.
        platform_sdl_destroy_window(window);
        platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
    }
}

}  // namespace

namespace {

// Takes events until one of `type` comes or `timeout_ms` pass; NONE when none came.
PlatformSdlEvent wait_for(uint32_t type, int timeout_ms, std::vector<PlatformSdlEvent>* seen = nullptr) {
    // The time is counted in sleeps of 10 ms and not read from a clock, so the real wait is
    // somewhat longer. A timeout of 0 still looks at the queue once.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) {
            // Events of other kinds are taken off the queue and are gone unless the caller passes
            // `seen`, so waits must be made in the order the events arrive.
            if (seen) seen->push_back(e);
            // Returns at once and leaves later events queued, which lets a second wait for the
            // same kind find the next one.
            if (e.type == type) return e;
        }
        SDL_Delay(10);
    }
    return PlatformSdlEvent{};
}

// A person's keys, pressed with xdotool on a private X server, reach the window as our events:
// the key and its scancode, the modifiers held, the automatic repeats of a held key marked as
// such; and what the window drew is what the screen shows.
TEST(PlatformSdlEventsUnderX, KeysPressedAsAPersonDoesArriveWithModifiersAndRepeats) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    // Asking for the version touches no window and only shows whether the tool can be run.
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "x11");
    PelloryScopedEnv display("DISPLAY", x.display().c_str());
    // The X libraries SDL loads allocate while events are taken (input method, keyboard maps)
    // and keep some of it after they are unloaded; nothing of ours is allocated in this test.
    PelloryForeignAllocations foreign;
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    SDL_Window* window = platform_sdl_create_window("keys", 0, 0, 160, 120, 0);
    // The renderer is only asked for when there is a window, so a failed window is reported by the
    // first check below.
    SDL_Renderer* renderer = window ? platform_sdl_create_renderer(window, "software") : nullptr;
    ASSERT_NE(window, nullptr) << platform_sdl_get_error();
    ASSERT_NE(renderer, nullptr) << platform_sdl_get_error();
    platform_sdl_set_render_draw_color(renderer, 0x20, 0xC0, 0x40, 0xFF);
    platform_sdl_render_clear(renderer);
    platform_sdl_render_present(renderer);

    // This is the X server's id for the window, which xdotool needs. It is not the id in our
    // events, which is compared with platform_sdl_get_window_id further down.
    const uint64_t id = x.find_window(platform_process_id(), PELLORY_TEST_PATIENCE_MS);
    ASSERT_NE(id, 0u) << "the window is not on the screen";
    // X delivers key presses to the window that has the focus, so the keys below depend on this
    // step.
    ASSERT_EQ(x.xdotool({"windowfocus", "--sync", std::to_string(id)}), 0);
    wait_for(PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED, PELLORY_TEST_PATIENCE_MS);

    // Press and release.
    ASSERT_EQ(x.xdotool({"keydown", "x"}), 0);
    PlatformSdlEvent down = wait_for(PLATFORM_SDL_EVENT_KEY_DOWN, PELLORY_TEST_PATIENCE_MS);
    ASSERT_EQ(down.type, PLATFORM_SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(down.key.key, static_cast<uint32_t>('x'));
    EXPECT_EQ(down.key.scancode, SDL_SCANCODE_X);
    EXPECT_TRUE(down.key.down);
    EXPECT_FALSE(down.key.repeat);
    // Only Ctrl and Shift are looked at, as a lock such as Num Lock may be on at the server and
    // set bits of its own.
    EXPECT_EQ(down.key.mod & (PLATFORM_SDL_KMOD_CTRL | PLATFORM_SDL_KMOD_SHIFT), 0);
    EXPECT_EQ(down.window_id, platform_sdl_get_window_id(window));
    ASSERT_EQ(x.xdotool({"keyup", "x"}), 0);
    // Repeats that came in while the key was down are passed over here, since only a release ends
    // the wait.
    PlatformSdlEvent up = wait_for(PLATFORM_SDL_EVENT_KEY_UP, PELLORY_TEST_PATIENCE_MS);
    ASSERT_EQ(up.type, PLATFORM_SDL_EVENT_KEY_UP);
    EXPECT_EQ(up.key.key, static_cast<uint32_t>('x'));
    EXPECT_FALSE(up.key.down);

    // With Ctrl held: the modifier is carried, and held long enough the key repeats.
    ASSERT_EQ(x.xdotool({"keydown", "ctrl+x"}), 0);
    down = wait_for(PLATFORM_SDL_EVENT_KEY_DOWN, PELLORY_TEST_PATIENCE_MS);
    // A wait that times out returns kind NONE, which also ends this loop; the check after it then
    // fails instead of the test waiting forever.
    while (down.type == PLATFORM_SDL_EVENT_KEY_DOWN && down.key.key != static_cast<uint32_t>('x'))
        down =
            wait_for(PLATFORM_SDL_EVENT_KEY_DOWN, PELLORY_TEST_PATIENCE_MS);  // Ctrl's own press comes first
    ASSERT_EQ(down.key.key, static_cast<uint32_t>('x'));
    EXPECT_NE(down.key.mod & PLATFORM_SDL_KMOD_CTRL, 0);
    EXPECT_FALSE(down.key.repeat);
    // No release has been sent yet, so the next key down can only be the server repeating the held
    // x.
    const PlatformSdlEvent repeat = wait_for(PLATFORM_SDL_EVENT_KEY_DOWN, PELLORY_TEST_PATIENCE_MS);
    ASSERT_EQ(repeat.type, PLATFORM_SDL_EVENT_KEY_DOWN) << "the server repeats a held key";
    EXPECT_EQ(repeat.key.key, static_cast<uint32_t>('x'));
    EXPECT_TRUE(repeat.key.repeat);
    ASSERT_EQ(x.xdotool({"keyup", "ctrl+x"}), 0);
    // Ctrl and x are both released and either may come first, so only the kind is checked.
    EXPECT_EQ(wait_for(PLATFORM_SDL_EVENT_KEY_UP, PELLORY_TEST_PATIENCE_MS).type, PLATFORM_SDL_EVENT_KEY_UP);

    // The screen shows the window's colour.
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(x.window_geometry(id, &wx, &wy, &ww, &wh));
    EXPECT_EQ(ww, 160);
    EXPECT_EQ(wh, 120);
    // The draw colour set at the start still holds, so the clear fills the window with it again
    // just before the screenshot.
    platform_sdl_render_clear(renderer);
    platform_sdl_render_present(renderer);
    std::vector<uint32_t> shot;
    ASSERT_TRUE(x.screenshot(wx, wy, ww, wh, &shot));
    // Pixels are compared as red, green and blue from the high byte down, so 0x20, 0xC0, 0x40
    // reads 0x20C040. The first, middle and last pixel are checked; for 160 by 120 the middle is
    // 60 * 160 + 80 = 9680.
    EXPECT_EQ(shot[0], 0x20C040u);
    EXPECT_EQ(shot[static_cast<size_t>(wh / 2) * ww + ww / 2], 0x20C040u);
    EXPECT_EQ(shot.back(), 0x20C040u);

    // Taken down in the reverse order of creation, as the renderer draws into the window and the
    // window needs the video subsystem.
    platform_sdl_destroy_renderer(renderer);
    platform_sdl_destroy_window(window);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

}  // namespace
