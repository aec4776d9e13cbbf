// Guards the shared save-state menu against acting for a peer that does not control it: with
// this build's netplay glue (which refuses every request) during a session, the chord must not
// open the menu, and a menu the glue shows must take no pad, key, save, load or close from a
// guest until the glue hides it.
#include <gtest/gtest.h>

#include <string>

#include "core/rtl_services.h"
#include "host/savestate_menu.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "platform/platform_fs.h"
#include "shell/overlay.h"
#include "test_support.h"

namespace {

class SharedMenu : public ::testing::Test {
   protected:
    void SetUp() override {
        snes_savestate_menu_reset();
        static const SnesSavestateMenuNetplay glue = {snes_netplay_is_host,     snes_netplay_menu_open,
                                                      snes_netplay_menu_paused, snes_netplay_menu_ready,
                                                      snes_netplay_menu_cursor, snes_netplay_menu_save,
                                                      snes_netplay_menu_load,   snes_netplay_menu_close};
        snes_savestate_menu_set_netplay(&glue);
        rtl_services_set_netplay([] { return true; });  // as during a session
        // A slot write makes the save folder in the working folder first: the test's own here.
        ASSERT_TRUE(platform_get_cwd(old_cwd_, sizeof old_cwd_));
        ASSERT_TRUE(platform_set_cwd(pellory_test_temp_dir("shared-menu").c_str()));
    }
    void TearDown() override {
        rtl_services_set_netplay(nullptr);
        snes_savestate_menu_reset();
        platform_set_cwd(old_cwd_);
    }
    // Whether the panel's help line reads `text`.
    static bool help_line(const char* text) {
        uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        if (!snes_savestate_menu_overlay_image(&px, &w, &h)) return false;
        const int tw = 8 * static_cast<int>(std::string(text).size());
        std::vector<uint32_t> want(static_cast<size_t>(tw) * 8, 0xFF171B25u);
        snes_ovl_draw_text(want.data(), tw, 8, 0, 0, text, 0xFFB8BDC8u, 1);
        for (int j = 0; j < 8; j++)
            for (int i = 0; i < tw; i++)
                if (px[(422 + j) * w + 20 + i] != want[static_cast<size_t>(j) * tw + i]) return false;
        return true;
    }
    char old_cwd_[1024] = {};
};

TEST_F(SharedMenu, AGuestNeitherOpensNorDrivesTheMenu) {
    snes_savestate_menu_poll_open(0);
    EXPECT_EQ(snes_savestate_menu_poll_open(SAVESTATE_PAD_SELECT | SAVESTATE_PAD_R), 0) << "the glue refuses";
    EXPECT_EQ(snes_savestate_menu_is_open(), 0);

    snes_savestate_menu_netplay_show();
    ASSERT_EQ(snes_savestate_menu_is_open(), 1);
    EXPECT_TRUE(help_line("NETPLAY: THE HOST CONTROLS THIS MENU"));
    snes_savestate_menu_netplay_status("SAVING SLOT %02d ON EVERY PEER", 6);
    EXPECT_STREQ(snes_savestate_menu_status(), "SAVING SLOT 06 ON EVERY PEER");

    struct Input {
        const char* what;
        uint32_t pad;
        int32_t key;
    };
    const Input inputs[] = {
        {"Down", SAVESTATE_PAD_DOWN, 0}, {"A", SAVESTATE_PAD_A, 0}, {"X", SAVESTATE_PAD_X, 0},
        {"B", SAVESTATE_PAD_B, 0},       {"key 4", 0, '4'},         {"Escape", 0, 27},
    };
    for (const Input& in : inputs) {
        if (in.key) {
            snes_savestate_menu_handle_key(in.key, 0);
        } else {
            snes_savestate_menu_poll_nav(in.pad, 1000);
            snes_savestate_menu_poll_nav(0, 1100);
        }
        EXPECT_EQ(snes_savestate_menu_is_open(), 1) << in.what;
        EXPECT_EQ(snes_savestate_menu_selected(), 0) << in.what;
        EXPECT_STREQ(snes_savestate_menu_status(), "SAVING SLOT 06 ON EVERY PEER") << in.what;
    }
    // The glue's hide, and the host's cursor, reach every peer.
    snes_savestate_menu_netplay_cursor(9);
    EXPECT_EQ(snes_savestate_menu_selected(), 9);
    EXPECT_EQ(snes_savestate_menu_netplay_write_slot(12), 0);
    EXPECT_EQ(snes_savestate_menu_netplay_write_slot(0), 0) << "no machine to save";
    snes_savestate_menu_netplay_hide();
    EXPECT_EQ(snes_savestate_menu_is_open(), 0);
    EXPECT_EQ(snes_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);
}

}  // namespace
