// Guards the host's view of a runtime that is not initialised against answers that would switch
// mods on (a provider table, a commit that rejects), a failure reported without its reason, a
// mod set that reads as something other than "no mods", peer sets compared or adopted as if
// packages were installed, and texts written past their buffers.
#include "mods/mod_runtime_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_state.h"

namespace {

TEST(ModRuntimeNotInBuild, TheHostSeesARuntimeWithNoMods) {
    // Before a successful initialisation there is no provider table, and commit has nothing to
    // reject.
    EXPECT_EQ(snes_mod_runtime_initialize_c("mods/preloaded", "game", ""), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(snes_mod_runtime_commit_c("game.sfc"), 1);

    // Nothing enabled: the set every peer without mods publishes. The length is the whole
    // text's, so a short buffer shows that it did not fit.
    char set[64];
    std::memset(set, '#', sizeof set);
    EXPECT_EQ(snes_mod_runtime_effective_set_c(set, sizeof set), 7u);
    EXPECT_STREQ(set, "(none)\n");
    char small[4];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(snes_mod_runtime_effective_set_c(small, sizeof small), 7u);
    EXPECT_STREQ(small, "(no");
    EXPECT_EQ(snes_mod_runtime_effective_set_c(nullptr, 0), 7u);
    Pellory::state() = Pellory::Runtime{};
}

TEST(ModRuntimeNotInBuild, PeerSetsCompareAsAgainstAnEmptyCatalog) {
    struct Case {
        const char* peer;
        int check;
        const char* check_message;
        int adopt;
        const char* adopt_message;
    };
    const Case cases[] = {
        {nullptr, 3, "no set supplied", 3, "no set supplied"},
        {"(none)\n", 0, "", 0, ""},
        {"demo.hud@1.0.0/font scale=2 style=bold\n", 1, "missing mod: demo.hud", 1, "missing mod: demo.hud"},
        // Lines that name no package are passed over, the first one that does decides.
        {"(none)\n\nno-at-sign/x\nid@1.0\nsecond@2.0/feature\n", 1, "missing mod: second", 1,
         "missing mod: second"},
        {"last@1/feature", 1, "missing mod: last", 1, "missing mod: last"},
        // Different text that names nothing still differs, and there is nothing to save it to.
        {"(none)", 3, "your selection differs; match the host's", 3, "could not save the adopted settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer ? c.peer : "(null)");
        char message[128];
        std::memset(message, '#', sizeof message);
        EXPECT_EQ(snes_mod_runtime_check_set_c(c.peer, message, sizeof message), c.check);
        EXPECT_STREQ(message, c.check_message);
        std::memset(message, '#', sizeof message);
        EXPECT_EQ(snes_mod_runtime_adopt_set_c(c.peer, message, sizeof message), c.adopt);
        EXPECT_STREQ(message, c.adopt_message);
    }

    // A long package id is cut to the caller's buffer, never written past it.
    const std::string peer = std::string(200, 'p') + "@1/f\n";
    char message[32];
    std::memset(message, '#', sizeof message);
    EXPECT_EQ(snes_mod_runtime_check_set_c(peer.c_str(), message, sizeof message), 1);
    EXPECT_EQ(std::strlen(message), sizeof message - 1);
    EXPECT_EQ(snes_mod_runtime_check_set_c(peer.c_str(), nullptr, 0), 1);
}

}  // namespace
