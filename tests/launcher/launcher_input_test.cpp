// Guards the launcher's set of open gamepads against a ninth pad taking a slot or a record, a
// pad that stays open after it was unplugged or keeps its slot from the next one, records left
// with an earlier poll's contents, buttons reaching the wrong mask bit, the rest threshold off by
// one, and questions about a closed pad answered from a stale handle. The pads are SDL's virtual
// controllers under a headless video driver.
#include "launcher/launcher_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"

namespace {

constexpr uint32_t kSubsystems =
    PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD | PLATFORM_SDL_INIT_SENSOR;

class LauncherGamepads : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(platform_sdl_init(kSubsystems)) << platform_sdl_get_error();
        pump();
    }
    void TearDown() override {
        launcher_input_shutdown();
        for (int32_t id : attached_) platform_gamepad_detach_virtual(id);
        pump();
        platform_sdl_quit_subsystem(kSubsystems);
    }

    // Attaches a virtual controller of 21 buttons (SDL2 maps 0..19 of them) and six axes, with a
    // vendor and product SDL maps as a gamepad; its id.
    int32_t attach(const char* name) {
        const int32_t id = platform_gamepad_attach_virtual(name, 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                           HOST_SELFTEST_PAD_PRODUCT);
        EXPECT_GE(id, 0) << platform_sdl_get_error();
        if (id >= 0) attached_.push_back(id);
        return id;
    }
    void detach(int32_t id) {
        EXPECT_TRUE(platform_gamepad_detach_virtual(id)) << platform_sdl_get_error();
        for (size_t i = 0; i < attached_.size(); i++)
            if (attached_[i] == id) attached_.erase(attached_.begin() + static_cast<long>(i));
        pump();
    }
    // What SDL sends for the virtual devices lands in their state, as in the frame loop.
    static void pump() {
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) {
        }
    }
    // The virtual inputs can be set only while someone holds the device open (the poll does).
    static void press(int32_t id, int button, bool down) {
        ASSERT_TRUE(platform_gamepad_set_virtual_button(id, button, down)) << platform_sdl_get_error();
        pump();
    }
    static void axis(int32_t id, int axis, int16_t value) {
        ASSERT_TRUE(platform_gamepad_set_virtual_axis(id, axis, value)) << platform_sdl_get_error();
        pump();
    }
    // The ids named by "gamepad opened" lines.
    static std::vector<uint32_t> opened_ids(const PlatformDiagCapture& capture) {
        std::vector<uint32_t> ids;
        for (const std::string& line : capture.texts("launcher")) {
            unsigned id = 0;
            if (std::sscanf(line.c_str(), "[launcher] gamepad opened: id=%u", &id) == 1) ids.push_back(id);
        }
        return ids;
    }

    std::vector<int32_t> attached_;
};

TEST_F(LauncherGamepads, NinePadsGiveEightRecordsAndEightSlotsAndAnUnpluggedSlotIsReused) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 9; i++) ids.push_back(attach(("pad " + std::to_string(i)).c_str()));

    LauncherGamepadInfo out[12];
    PlatformDiagCapture capture;
    // A max above 8 is capped: the ninth pad is neither listed nor opened.
    ASSERT_EQ(launcher_input_poll(out, 12, 0), 8);
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].id, static_cast<uint32_t>(ids[i]));
        EXPECT_STREQ(out[i].name, ("pad " + std::to_string(i)).c_str());
        EXPECT_EQ(std::strlen(out[i].guid), 32u) << out[i].guid;
        EXPECT_NE(platform_gamepad_from_id(ids[i]), nullptr);
    }
    EXPECT_EQ(platform_gamepad_from_id(ids[8]), nullptr);
    EXPECT_EQ(opened_ids(capture), std::vector<uint32_t>(ids.begin(), ids.begin() + 8));
    const std::vector<std::string> lines = capture.texts("launcher");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("mapping=\"" + std::string(out[0].guid) + ",pad 0,a:b0,"), std::string::npos)
        << lines[0];

    // A second poll keeps the pads it holds: nothing is opened again.
    capture.clear();
    ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
    EXPECT_TRUE(opened_ids(capture).empty());

    // Pad 3 unplugged: the next poll lists the ninth pad and closes pad 3 (after the pads were
    // given slots, so the ninth is still without one); the poll after opens it in the freed slot.
    detach(ids[3]);
    ASSERT_NE(platform_gamepad_from_id(ids[3]), nullptr);  // SDL keeps it until it is closed
    ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
    EXPECT_EQ(platform_gamepad_from_id(ids[3]), nullptr);
    EXPECT_EQ(out[7].id, static_cast<uint32_t>(ids[8]));
    EXPECT_EQ(platform_gamepad_from_id(ids[8]), nullptr);
    ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
    EXPECT_EQ(opened_ids(capture), std::vector<uint32_t>{static_cast<uint32_t>(ids[8])});
    EXPECT_NE(platform_gamepad_from_id(ids[8]), nullptr);
    // A tenth pad now finds every slot taken.
    const int32_t tenth = attach("pad 9");
    ASSERT_EQ(launcher_input_poll(out, 12, 0), 8);
    EXPECT_EQ(platform_gamepad_from_id(tenth), nullptr);

    // A smaller max lists the first pads only and closes the others.
    ASSERT_EQ(launcher_input_poll(out, 2, 0), 2);
    EXPECT_NE(platform_gamepad_from_id(ids[1]), nullptr);
    EXPECT_EQ(platform_gamepad_from_id(ids[2]), nullptr);

    launcher_input_shutdown();
    for (int32_t id : ids) EXPECT_EQ(platform_gamepad_from_id(id), nullptr) << id;
}

TEST_F(LauncherGamepads, EveryPollRewritesItsRecordsAndLeavesTheRestOfTheArray) {
    // A device without a gamepad mapping is no gamepad: it is not listed.
    const int32_t stick = platform_gamepad_attach_virtual("plain stick", 6, 15, false, 0x1234, 0x0001);
    ASSERT_GE(stick, 0) << platform_sdl_get_error();
    attached_.push_back(stick);
    const std::string long_name(80, 'n');
    const int32_t id = attach(long_name.c_str());
    LauncherGamepadInfo out[4];
    std::memset(out, 0xAB, sizeof out);

    // With motion asked for: a virtual pad has no gyro, so no reading is claimed.
    ASSERT_EQ(launcher_input_poll(out, 3, 1), 1);
    EXPECT_EQ(out[0].id, static_cast<uint32_t>(id));
    EXPECT_EQ(std::string(out[0].name), long_name.substr(0, 63));
    EXPECT_EQ(out[0].motion_valid, 0);
    EXPECT_EQ(out[0].motion, 0.0f);
    const LauncherGamepadInfo zero{};
    for (int i = 1; i < 3; i++) EXPECT_EQ(std::memcmp(&out[i], &zero, sizeof zero), 0) << i;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&out[3])[0], 0xAB);  // beyond max: untouched

    // Unplugged: the next poll lists nothing and zeroes the record it wrote before.
    detach(id);
    ASSERT_EQ(launcher_input_poll(out, 3, 1), 0);
    EXPECT_EQ(std::memcmp(&out[0], &zero, sizeof zero), 0);
}

TEST_F(LauncherGamepads, ABadArrayListsNothingAndKeepsThePadsOpen) {
    const int32_t id = attach("kept pad");
    LauncherGamepadInfo out[1];
    ASSERT_EQ(launcher_input_poll(out, 1, 0), 1);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(out, 0, 0), 0);
    EXPECT_EQ(launcher_input_poll(out, -1, 0), 0);
    EXPECT_NE(platform_gamepad_from_id(id), nullptr);
}

TEST_F(LauncherGamepads, ButtonMaskAndRestFollowTheHeldInputs) {
    const int32_t id = attach("test pad");
    LauncherGamepadInfo out[1];
    ASSERT_EQ(launcher_input_poll(out, 1, 0), 1);
    const unsigned uid = static_cast<unsigned>(id);
    axis(id, PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);  // a released trigger reads 0
    axis(id, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uid), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(uid), 1);

    // Each held button sets its own bit, and only while held.
    const int buttons[] = {PLATFORM_GAMEPAD_BUTTON_SOUTH, PLATFORM_GAMEPAD_BUTTON_START,
                           PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT, 15 /* misc */, 19 /* last paddle */};
    for (int b : buttons) {
        SCOPED_TRACE(b);
        press(id, b, true);
        EXPECT_EQ(launcher_input_gamepad_button_mask(uid), 1u << b);
        EXPECT_EQ(launcher_input_gamepad_at_rest(uid), 0);
        press(id, b, false);
        EXPECT_EQ(launcher_input_gamepad_button_mask(uid), 0u);
    }
    press(id, 1, true);
    press(id, 12, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uid), (1u << 1) | (1u << 12));
    press(id, 1, false);
    press(id, 12, false);

    struct Case {
        int axis;
        int16_t raw;  // the virtual device's value; a trigger reads about (raw + 32768) / 2
        int at_rest;
    };
    const Case cases[] = {
        {PLATFORM_GAMEPAD_AXIS_LEFTX, 8000, 0},           {PLATFORM_GAMEPAD_AXIS_LEFTX, 7999, 1},
        {PLATFORM_GAMEPAD_AXIS_LEFTX, -7999, 1},          {PLATFORM_GAMEPAD_AXIS_LEFTX, -8000, 0},
        {PLATFORM_GAMEPAD_AXIS_RIGHTY, -32768, 0},        {PLATFORM_GAMEPAD_AXIS_RIGHTY, 32767, 0},
        {PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, -16766, 0},  // reads 8000
        {PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, -16768, 1},  // reads 7999
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " raw " << c.raw);
        axis(id, c.axis, c.raw);
        EXPECT_EQ(launcher_input_gamepad_at_rest(uid), c.at_rest);
        axis(id, c.axis, c.axis >= PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER ? -32768 : 0);
        EXPECT_EQ(launcher_input_gamepad_at_rest(uid), 1);
    }

    // Held, then unplugged: once closed its id answers "no buttons" and "at rest".
    press(id, 0, true);
    axis(id, PLATFORM_GAMEPAD_AXIS_LEFTY, 20000);
    detach(id);
    ASSERT_EQ(launcher_input_poll(out, 1, 0), 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uid), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(uid), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uid + 100), 0u);  // never seen
    EXPECT_EQ(launcher_input_gamepad_at_rest(uid + 100), 1);
}

}  // namespace
