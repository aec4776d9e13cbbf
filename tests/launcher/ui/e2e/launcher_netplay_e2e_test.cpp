// A match the netplay host announces, on a real window system: the launcher's run ends with the
// play action and the launch record only when a verified game copy is chosen; without one the
// run goes on, the announcement is cleared and the player is told why. The per-frame launch
// check runs from the frame hook, as the netplay pages run it after drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/ui/netplay_errors.h"
#include "launcher_e2e_host.h"

namespace {

#define SKIP_WITHOUT_X11()                                                  \
    do {                                                                    \
        std::string why;                                                    \
        if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why); \
    } while (0)

// The host's side of one announced match.
struct Announcement {
    int pending = 1;
    int fills = 0;
    int clears = 0;
    VantrelLauncherCNetplayLaunch record{};
    VantrelLauncherCNetplayCallbacks table{};

    static Announcement& of(void* u) { return *static_cast<Announcement*>(u); }
    Announcement() {
        record.valid = 1;
        record.local_slot = 1;
        record.session_number = 0x5EED;
        std::snprintf(record.peer, sizeof record.peer, "%s", "198.51.100.4:7777");
        table.user_data = this;
        table.launch_pending = [](void* u) { return of(u).pending; };
        table.clear_launch_pending = [](void* u) {
            of(u).clears++;
            of(u).pending = 0;
            return 1;
        };
        table.fill_launch = [](void* u, VantrelLauncherCNetplayLaunch* out) {
            of(u).fills++;
            *out = of(u).record;
            return 1;
        };
    }
};

TEST(LauncherNetplayE2e, AnnouncedMatchEndsTheRunOnlyWithAVerifiedGameCopy) {
    SKIP_WITHOUT_X11();
    for (const bool verified : {true, false}) {
        SCOPED_TRACE(verified ? "verified" : "no game copy");
        Announcement host_side;
        LauncherE2eHost host;
        host.descriptor().netplay_enabled = 1;
        host.descriptor().netplay_callbacks = &host_side.table;
        ASSERT_TRUE(host.open()) << host.error();
        LauncherModel* model = host.model();
        ASSERT_TRUE(model->netplay_on);
        if (!verified) model->rom_selected = 0;
        model->view = LAUNCHER_VIEW_NETPLAY_MODE;
        const int action = host.run([&](LauncherE2eHost& h, int frame) {
            np_try_launch(h.model());
            if (frame == 30) h.push_close();
            if (frame > 300) h.model()->action = LAUNCHER_ACTION_QUIT;
        });
        if (verified) {
            EXPECT_EQ(action, LAUNCHER_ACTION_PLAY);
            EXPECT_EQ(host.presented(), 1);
            EXPECT_EQ(
                std::memcmp(&model->settings.netplay_launch, &host_side.record, sizeof host_side.record), 0);
        } else {
            EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);  // only the window's close ended it
            EXPECT_GT(host.presented(), 30);
            EXPECT_EQ(model->settings.netplay_launch.valid, 0);
            EXPECT_STREQ(model->np_status, "Cannot start: select your ROM first.");
            EXPECT_EQ(host_side.fills, 1);  // cleared, so not taken again
        }
        EXPECT_EQ(host_side.clears, 1);
    }
}

}  // namespace
