// The program of a named game (the test game "Test Quest") on a real window system, driven as a
// player drives it: faults in the wiring between the host, the launcher's mod pages, the mod
// runtime and the content extensions that no test of the parts alone would see. A first start
// that does not recognise the game's ROM, a package that does not install from the Mods view, a
// feature or option that does not reach the running game, a package that stays after its
// removal; a translation that does not show on the screen or is lost after a state load; a
// variant that cannot be chosen in the game or does not start, or that the ROM cannot play and
// nothing says so; a mod voice that is not heard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quest_program.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QuestProgramE2e : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!m_quest.unavailable().empty()) PELLORY_TEST_NEEDS(m_quest.unavailable());
    }
    // The host's switches for the game's picture of frame `frame` written to `file`, and for a run
    // that ends by itself after `frames` frames (0: the input script ends it).
    static std::vector<std::string> picture_env(int frame, const std::string& file, int frames = 0) {
        std::vector<std::string> env = {"PELLORY_SCREENSHOT=" + file,
                                        "PELLORY_SCREENSHOT_FRAME=" + std::to_string(frame)};
        if (frames > 0) env.push_back("PELLORY_RUN_FRAMES=" + std::to_string(frames));
        return env;
    }
    std::string path(const char* name) const { return m_quest.dir() + "/" + name; }
    // The launcher driven by `script`, which ends with PLAY: the game then runs 60 frames, its
    // picture of frame 50 written to `picture`.
    QuestProgram::Run play_from_launcher(const std::string& script, const std::string& picture) const {
        std::vector<std::string> env = picture_env(50, picture, 60);
        env.push_back("ZID_SCRIPT=" + script + "item:PLAY;wait:600");
        return m_quest.run({"--launcher"}, env);
    }
    QuestProgram m_quest;
};

TEST_F(QuestProgramE2e, APackageIsInstalledEnabledPlayedAndRemovedThroughTheLaunchersModsView) {
    const std::string archive = m_quest.archive(quest_translation_package());
    ASSERT_FALSE(archive.empty()) << "zip could not make the package";
    {
        SCOPED_TRACE("install, enable, choose French and play");
        const std::string script = "wait:5;" + quest_shot_command(path("first_start.png")) +
                                   "item:Mods;item:Install .snesmod;wait:5;text:" + archive +
                                   ";item:Use selected file;item:Translated text\nQuest Extras  1.0.0;"
                                   "item:##enabled;item:English;item:French;" +
                                   quest_shot_command(path("mod_enabled.png"));
        const QuestProgram::Run r = play_from_launcher(script, path("translated.ppm"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "[quest] translation 'fr' from quest-extras")) << r.output;
        EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 60 frames")) << r.output;
        quest_expect_picture(path("first_start.png"), "quest_first_start");
        quest_expect_picture(path("mod_enabled.png"), "quest_mod_enabled");
        quest_expect_picture(path("translated.ppm"), "quest_game_translated");
    }
    {
        SCOPED_TRACE("disable, remove and play");
        // A package whose features are on is not removed: they are switched off first.
        const std::string script =
            "wait:5;item:Mods;item:Disable all;item:Installed packages;item:Remove;item:Remove;" +
            quest_shot_command(path("removed.png"));
        const QuestProgram::Run r = play_from_launcher(script, path("plain.ppm"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(has(r.output, "[quest] translation")) << r.output;
        EXPECT_FALSE(fs::exists(m_quest.mods_root() + "/packages/quest-extras/1.0.0"))
            << "the package stayed";
        quest_expect_picture(path("removed.png"), "quest_mod_removed");
        quest_expect_picture(path("plain.ppm"), "quest_game");
    }
}

TEST_F(QuestProgramE2e, TranslatedTextStaysAfterAStateLoad) {
    m_quest.install_by_hand(quest_translation_package(), {"translation:language=fr"});
    // The slot written when the first run ends is loaded when the second starts, and once more
    // by its input script.
    std::ofstream(m_quest.install() + "/config.ini") << "[General]\nAutosave = 1\n";
    {
        const QuestProgram::Run r = m_quest.run({"--no-launcher"}, picture_env(30, path("before.ppm"), 40));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "[quest] translation 'fr' from quest-extras")) << r.output;
        EXPECT_TRUE(has(r.output, "savestate save: saves/save0.sav")) << r.output;
        quest_expect_picture(path("before.ppm"), "quest_game_translated");
    }
    const std::string script = path("load.txt");
    std::ofstream(script) << "wait 20\nloadstate 0\nwait 30\nquit\n";
    const QuestProgram::Run r = m_quest.run({"--script", script}, picture_env(45, path("after.ppm")));
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t first = r.output.find("savestate load: saves/save0.sav");
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("savestate load: saves/save0.sav", first + 1), std::string::npos) << r.output;
    quest_expect_picture(path("after.ppm"), "quest_game_translated");
}

// The game's code took the pad and switched variants, but nobody drew the selector, so the player
// chose blind: it is painted over the game's picture while it shows, on the variant that runs
// (its name in green) and on the one the player moved to (with the profile and the buttons).
TEST_F(QuestProgramE2e, AVariantChosenInTheGameStartsOnTheGenericFrameDriver) {
    m_quest.install_by_hand(quest_variant_package(), {"alt"});
    // The title's selector shows while the ROM's byte is 1: Right moves to the package's variant,
    // A starts it. The picture of frame 35 is the selector on the package's variant.
    const std::string script = path("choose.txt");
    std::ofstream(script) << "wait 30\npress right 2\nwait 4\npress a 2\nwait 60\nquit\n";
    std::vector<std::string> env = picture_env(90, path("variant.ppm"));
    fs::create_directories(path("browsing"));
    env.insert(env.end(), {"PELLORY_SCREENSHOT_DIR=" + path("browsing"), "PELLORY_SCREENSHOT_FROM=35",
                           "PELLORY_SCREENSHOT_TO=35"});
    const QuestProgram::Run r = m_quest.run({"--script", script}, env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[variant] active 'alt-quest' (module quest-alt) profile 1")) << r.output;
    EXPECT_TRUE(has(r.output, "[quest] variant 'alt-quest' runs on the generic frame driver")) << r.output;
    EXPECT_FALSE(has(r.output, "cannot be played")) << r.output;
    quest_expect_picture(path("browsing/present_000000.ppm"), "quest_variant_selector");
    quest_expect_picture(path("variant.ppm"), "quest_game_variant");
}

// The package's variant is the second form of the game, and nothing turns the first, which the
// player chose, into it: the game started without it, and nothing was said. The plan is rejected
// with a line naming the feature, the variant and why (the launcher's PLAY shows the finding on
// the Mods view).
TEST_F(QuestProgramE2e, AVariantTheChosenRomCannotPlayRejectsThePlanWithALine) {
    QuestProgram::Package package = quest_variant_package();
    const std::string patch_line = "patch = \"alt\"\n";
    const size_t at = package.manifest.find(patch_line);
    ASSERT_NE(at, std::string::npos) << package.manifest;
    package.manifest.erase(at, patch_line.size());
    m_quest.install_by_hand(package, {"alt"});
    const QuestProgram::Run r = m_quest.run({"--no-launcher"}, {"PELLORY_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output,
                    "mods: quest-alt/alt: its variant 'alt-quest' cannot be played: image does not match "
                    "module 'quest-alt'\nmods: plan rejected: Resolve the highlighted mod conflicts before "
                    "Play.\n"))
        << r.output;
}

// Peak level and the length of the wave's typical half period (in samples) of the left channel of
// the last second of a raw 16-bit stereo recording. The sound device takes samples at its own
// pace: when the game could not keep up (a loaded machine), the device played silence between
// its blocks, so the period is read from the runs of one sign between two crossings (the median
// of them), not from the count of crossings in the second.
struct Heard {
    int peak = 0;
    int half_period = 0;  // 0: no whole run of one sign
};
Heard listen(const std::string& raw, int rate) {
    Heard h;
    const size_t frames = raw.size() / 4;
    if (frames < static_cast<size_t>(rate) + 1) return h;
    const int16_t* pcm = reinterpret_cast<const int16_t*>(raw.data());
    std::vector<int> runs;
    int sign = 0;        // of the run being read; 0 in silence
    int run = 0;         // its length so far
    bool whole = false;  // it began at a crossing (not at the second's start or after silence)
    int zeros = 0;       // zero samples in a row: one or two are a crossing, more are silence
    for (size_t f = frames - rate; f < frames; f++) {
        const int v = pcm[2 * f];
        h.peak = std::max(h.peak, std::abs(v));
        if (v == 0) {
            run++;
            if (++zeros > 2) {
                sign = 0;
                whole = false;
            }
            continue;
        }
        zeros = 0;
        const int s = v > 0 ? 1 : -1;
        if (s == sign) {
            run++;
            continue;
        }
        if (sign != 0 && whole) runs.push_back(run);  // a crossing ends a whole run
        whole = sign != 0;
        sign = s;
        run = 1;
    }
    if (!runs.empty()) {
        std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
        h.half_period = runs[runs.size() / 2];
    }
    return h;
}

int device_rate(const std::string& output) {
    const size_t at = output.find("audio device opened: freq=");
    return at == std::string::npos
               ? 0
               : std::atoi(output.c_str() + at + std::strlen("audio device opened: freq="));
}

TEST_F(QuestProgramE2e, AModVoiceIsHeardWhereTheGameIsSilent) {
    struct Case {
        const char* what;
        bool voice;
    };
    for (const Case& c : {Case{"the game alone", false}, Case{"with the narrator", true}}) {
        SCOPED_TRACE(c.what);
        if (c.voice) m_quest.install_by_hand(quest_voice_package(), {"narrator"});
        const std::string recording = path(c.voice ? "voice.raw" : "silence.raw");
        const QuestProgram::Run r =
            m_quest.run({"--no-launcher"},
                        {"PELLORY_RUN_FRAMES=150", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + recording});
        ASSERT_EQ(r.status, 0) << r.output;
        const int rate = device_rate(r.output);
        ASSERT_GT(rate, 0) << r.output;
        const Heard heard = listen(pellory_test_read_file(recording), rate);
        if (!c.voice) {
            EXPECT_EQ(heard.peak, 0) << "the game makes no sound";
            continue;
        }
        EXPECT_TRUE(has(r.output, "[quest] voice from quest-voice at 100%")) << r.output;
        EXPECT_GT(heard.peak, 4000);
        // The narrator's 500 Hz square wave changes sign every millisecond.
        ASSERT_GT(heard.half_period, 0) << "no whole half period of a wave";
        EXPECT_NEAR(rate / (2.0 * heard.half_period), 500.0, 25.0)
            << heard.half_period << " samples at " << rate;
    }
}

}  // namespace
