// The two mod pages in the launcher's own window on a real window system, with the shipped fonts,
// over a catalogue of groups, badges, files, findings and options: a page that draws outside its
// panes, overlaps its list and detail, or loses its texts in the real renderer, compared with
// pictures a person checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_e2e_host.h"
#include "mod_catalogue.h"
#include "ui_gl_harness.h"

namespace {

constexpr int kFrameLimit = 600;

// The page `page` (0 Features, 1 Installed packages) as the tenth frame after the Mods view opened.
void expect_mods_page(int page, const char* reference) {
    std::string why;
    if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why);
    std::vector<uint32_t> picture;
    int width = 0, height = 0;
    {
        LauncherE2eHost host;
        FakeModProvider mods;
        mod_catalogue_fill(mods);
        VantrelLauncherCModProvider provider = mods.table();
        // No idle preparation of the selection: these pictures show the pages alone.
        provider.prepare = nullptr;
        provider.prepare_token = nullptr;
        host.descriptor().mod_provider = &provider;
        ASSERT_TRUE(host.open(900, 640)) << host.error();
        host.run([&](LauncherE2eHost& h, int frame) {
            LauncherModel* m = h.model();
            if (frame >= kFrameLimit) {
                ADD_FAILURE() << "the run did not end";
                m->action = LAUNCHER_ACTION_QUIT;
            }
            if (frame == 0) {
                launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
                m->mods_page = static_cast<uint8_t>(page);
                m->mod_feature_selected = 1;
                m->mod_package_selected = 0;
            }
            if (frame == 10) {
                picture = h.pixels();
                m->action = LAUNCHER_ACTION_QUIT;
            }
        });
        width = host.platform()->pixel_width;
        height = host.platform()->pixel_height;
    }
    ASSERT_FALSE(picture.empty());
    expect_reference(reference, picture, width, height);
}

TEST(LauncherModsE2e, FeaturesPageInTheLauncherWindow) {
    expect_mods_page(0, "launcher_mod_features_e2e");
}

TEST(LauncherModsE2e, InstalledPackagesPageInTheLauncherWindow) {
    expect_mods_page(1, "launcher_mod_packages_e2e");
}

}  // namespace
