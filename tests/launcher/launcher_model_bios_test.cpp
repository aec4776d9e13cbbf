// Guards BIOS selection against taking the wrong verdict from the host's check, applying a pick
// that the build cannot run, losing the previous BIOS when a change is given up, blocking or
// allowing PLAY in the wrong states, and reading an unterminated check text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// What the fake check answers and what it was asked.
struct BiosHost {
    // The fake check's return value. The cases use 0 for a check that could not reach a verdict;
    // the model then reports "BIOS verification failed." whatever the info record says.
    int ran = 1;
    LauncherBiosInfo info{};
    std::vector<std::string> calls;  // "bios|rom" (rom only for the extended check)
    // Counts the calls to media_changed. A pick that settles raises it by one, while a staged or
    // refused pick leaves it alone, so the tests read it as proof that the host was told.
    int media_notices = 0;
};
// File-scope because check_plain and media_changed get no usable user pointer. SetUp resets it
// before a test, and the table-driven tests reset it again per case, so calls and notices do not
// leak from one row into the next.
BiosHost s_host;

int check_plain(const char* bios, LauncherBiosInfo* out) {
    s_host.calls.push_back(bios);
    // The callee may fill in just some fields, so the model has to hand over a cleared record. The
    // fields are OR-ed together with the first text byte, so a single leftover bit from an earlier
    // check makes the sum non-zero and fails here.
    EXPECT_EQ(out->usable | out->needs_build | out->embedded | out->warning | out->text[0], 0);
    *out = s_host.info;
    return s_host.ran;
}

int check_ex(void* user, const char* bios, const char* rom, LauncherBiosInfo* out) {
    EXPECT_EQ(user, &s_host);
    // The separator is written even when rom is empty. An entry with a bar therefore came from
    // this check and one without came from check_plain, which lets a test tell which of the two
    // the model called.
    s_host.calls.push_back(std::string(bios) + "|" + rom);
    EXPECT_EQ(out->usable | out->needs_build | out->embedded | out->warning | out->text[0], 0);
    *out = s_host.info;
    return s_host.ran;
}

void media_changed(void*, const char*, const char*) {
    s_host.media_notices++;
}

// Builds an answer with the two deciding flags first, since the tables vary those most. A text
// passed here is cut to the field and terminated by snprintf, so a test that needs an unterminated
// text has to overwrite the bytes afterwards.
LauncherBiosInfo info(int usable, int needs_build, const char* text = "", int embedded = 0, int warning = 0) {
    LauncherBiosInfo i{};
    i.usable = usable;
    i.needs_build = needs_build;
    i.embedded = embedded;
    i.warning = warning;
    std::snprintf(i.text, sizeof i.text, "%s", text);
    return i;
}

// make_unique value-initialises the model, so a field not set here is zero: no media chosen, no
// setup offered, no job running. With with_check false neither check is installed, and the model
// judges a BIOS path by whether the file exists.
std::unique_ptr<LauncherModel> bios_model(bool with_check = true) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileVod;
    m->uses_bios = 1;
    m->sidecars_by_host = 1;  // the sidecars only reach the host's notice
    m->media_changed = media_changed;
    if (with_check) m->bios_check = check_plain;
    // "--" is the size text of media that could not be read. Tests that need readable media must
    // replace it and also set rom_selected, otherwise the model treats the disc as absent.
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "--");
    return m;
}

// Writes the setting directly, without a request, a check or a notice to the host. The derived
// fields such as bios_ok and bios_needs_build stay as they were until a refresh, so tests that
// skip the refresh set those by hand.
void set_bios(LauncherModel* m, const std::string& path) {
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", path.c_str());
}

class LauncherBios : public ::testing::Test {
   protected:
    void SetUp() override {
        // Must come first: a test that sets s_host fields relies on starting from ran 1, an empty
        // answer and no recorded calls.
        s_host = BiosHost{};
        m_dir = pellory_test_temp_dir("bios");
        m_retail = m_dir + "/scph1001.bin";
        m_other = m_dir + "/scph5501.bin";
        // Both files have to exist, since the model without a check looks for the file. Their
        // content does not matter, because the verdict comes from the fake check and not from the
        // bytes.
        for (const std::string& f : {m_retail, m_other}) {
            FILE* file = std::fopen(f.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fputs("bios", file);
            std::fclose(file);
        }
    }
    // GoogleTest runs this also when an ASSERT ended the test body early, so the shutdown happens
    // between tests even after a failure.
    void TearDown() override { launcher_prep_shutdown(); }

    std::string m_dir, m_retail, m_other;
};

TEST_F(LauncherBios, RefreshTakesTheCheckAnswer) {
    enum Check { kNone, kPlain, kEx };
    struct Case {
        const char* name;
        int uses_bios;
        Check check;
        int ran;
        LauncherBiosInfo answer;
        // Selects the path under test. The open BIOS is expressed as an empty path, not as a file
        // name, which is why the value 0 leads to "" further down.
        int bios;  // 0 open BIOS, 1 the retail file, 2 a missing file
        const char* required;
        // The expected fields after the refresh. ok is 1 for an embedded BIOS although the check
        // said it is not usable, and needs_build stays 0 for the open BIOS although the check set
        // it.
        int ok, warning, needs_build, embedded;
        const char* text;
    } const cases[] = {
        {"no BIOS system", 0, kPlain, 1, info(0, 1), 1, nullptr, 1, 0, 0, 0, ""},
        {"no check, open BIOS", 1, kNone, 1, {}, 0, nullptr, 1, 0, 0, 0, "Using OpenBIOS."},
        {"no check, missing file", 1, kNone, 1, {}, 2, nullptr, 0, 0, 0, 0, "BIOS file not found."},
        {"no check, present file", 1, kNone, 1, {}, 1, nullptr, 1, 0, 0, 0, ""},
        {"check answers 0", 1, kPlain, 0, info(1, 0, "ignored"), 1, nullptr, 0, 0, 0, 0,
         "BIOS verification failed."},
        {"retail needing the build", 1, kPlain, 1, info(1, 1, "not built"), 1, nullptr, 1, 0, 1, 0,
         "not built"},
        {"embedded, not usable", 1, kEx, 1, info(0, 0, "", 1), 1, nullptr, 1, 0, 0, 1, ""},
        {"warning", 1, kEx, 1, info(1, 0, "old dump", 0, 1), 1, nullptr, 1, 1, 0, 0, "old dump"},
        {"open BIOS never needs the build", 1, kPlain, 1, info(1, 1), 0, nullptr, 1, 0, 0, 0,
         "Using OpenBIOS."},
        {"open BIOS, host text", 1, kPlain, 1, info(1, 0, "host says"), 0, nullptr, 1, 0, 0, 0, "host says"},
        {"open BIOS, a named BIOS required", 1, kPlain, 1, info(1, 0), 0, "SCPH-1001", 1, 0, 0, 0, ""},
        {"open BIOS unusable", 1, kPlain, 1, info(0, 0), 0, nullptr, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Fills the members in declaration order: ran, info, calls, media_notices. A member added
        // to BiosHost in the middle would shift these values.
        s_host = BiosHost{c.ran, c.answer, {}, 0};
        auto m = bios_model(false);
        m->uses_bios = static_cast<uint8_t>(c.uses_bios);
        m->bios_check = c.check == kPlain ? check_plain : nullptr;
        m->bios_check_ex = c.check == kEx ? check_ex : nullptr;
        // Set for the plain check as well, where it has no effect; check_ex compares it with the
        // address of s_host to prove that the model passes the pointer through unchanged.
        m->bios_check_user = &s_host;
        m->bios_required_name = c.required;
        set_bios(m.get(), c.bios == 0 ? "" : c.bios == 1 ? m_retail : m_dir + "/gone.bin");
        // Starts from a rejected pick, so that the 0 expected below shows the refresh clearing the
        // flag and not merely a field that was zero from the start.
        m->bios_rejected = 1;
        launcher_model_refresh_bios_status(m.get());
        EXPECT_EQ(m->bios_ok, c.ok) << c.name;
        EXPECT_EQ(m->bios_warning, c.warning) << c.name;
        EXPECT_EQ(m->bios_needs_build, c.needs_build) << c.name;
        EXPECT_EQ(m->bios_embedded, c.embedded) << c.name;
        EXPECT_EQ(m->bios_rejected, 0) << c.name;
        EXPECT_STREQ(m->bios_status_text, c.text) << c.name;
        // A BIOS is missing when the system uses one and it is neither embedded nor ok. For "check
        // answers 0" that is 1 && !0 && !0, so true; for "no BIOS system" the first term is 0 and
        // the result is false.
        EXPECT_EQ(launcher_model_bios_missing(m.get()), c.uses_bios && !c.embedded && !c.ok) << c.name;
    }
}

TEST_F(LauncherBios, ExtendedCheckGetsTheMediaAndAnUnterminatedTextIsCut) {
    s_host.info = info(1, 0);
    // Overwrites the whole array including its last byte, so no terminator is left. A model that
    // copied this with a plain string function would read on past the record; the expected result
    // is a text cut to 159 characters.
    std::memset(s_host.info.text, 'T', sizeof s_host.info.text);
    auto m = bios_model(false);
    // Both checks are installed at once. Had the plain one been called, the call list at the end
    // would hold an entry without the bar.
    m->bios_check = check_plain;  // the extended check is preferred
    m->bios_check_ex = check_ex;
    m->bios_check_user = &s_host;
    set_bios(m.get(), m_retail);
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(std::string(m->bios_status_text), std::string(159, 'T'));
    m->rom_selected = 1;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/games/disc.cue");
    launcher_model_refresh_bios_status(m.get());
    // The first refresh runs with no media chosen and sends an empty rom, the second sends the
    // chosen path. A host whose verdict depends on the game needs the refresh repeated after the
    // media changes.
    EXPECT_EQ(s_host.calls, (std::vector<std::string>{m_retail + "|", m_retail + "|/games/disc.cue"}));
}

TEST_F(LauncherBios, PicksAreAppliedRefusedOrStaged) {
    const char* kNotBuilt =
        "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
        "OpenBIOS).";
    struct Case {
        const char* name;
        bool check;  // without one, the pick is a missing file
        int ran;
        LauncherBiosInfo answer;
        bool wizard;
        bool applied;  // the pick became bios_path
        const char* text_after;
        // The expected flags. confirm_open means the pick waits for the user's answer,
        // change_pending means it is already stored but the build still lacks it; no row has both
        // set.
        int rejected, confirm_open, change_pending, notices;
    } const cases[] = {
        {"usable and built in", true, 1, info(1, 0, "fine"), false, true, "fine", 0, 0, 0, 1},
        {"no check: a missing file is stored", false, 1, {}, false, true, "BIOS file not found.", 0, 0, 0, 1},
        {"unusable", true, 1, info(0, 0), false, false, "That file is not a usable BIOS.", 1, 0, 0, 0},
        {"unusable, host text", true, 1, info(0, 0, "bad dump"), false, false, "bad dump", 1, 0, 0, 0},
        {"needs the build, outside the wizard", true, 1, info(1, 1), false, false, kNotBuilt, 0, 1, 0, 0},
        {"check fails: staged", true, 0, info(1, 0), false, false, "BIOS verification failed.", 0, 1, 0, 0},
        {"needs the build, in the wizard", true, 1, info(1, 1, "build me"), true, true, "build me", 0, 0, 1,
         0},
        {"unusable, needs the build, in the wizard", true, 1, info(0, 1), true, true, kNotBuilt, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        s_host = BiosHost{c.ran, c.answer, {}, 0};
        auto m = bios_model(c.check);
        // The wizard decides what happens to a pick that needs the build. With it open the pick is
        // stored at once and marked as pending, with it closed the confirmation opens and the old
        // BIOS stays in the settings.
        m->setup_open = c.wizard;
        // The BIOS in use before the pick. It differs from both picks, so the path comparison
        // below can tell an applied pick from a refused one.
        set_bios(m.get(), m_other);
        const std::string pick = c.check ? m_retail : m_dir + "/gone.bin";
        launcher_model_request_bios_path(m.get(), pick.c_str());
        EXPECT_STREQ(m->settings.bios_path, c.applied ? pick.c_str() : m_other.c_str()) << c.name;
        EXPECT_STREQ(m->bios_status_text, c.text_after) << c.name;
        EXPECT_EQ(m->bios_rejected, c.rejected) << c.name;
        EXPECT_EQ(m->bios_confirm_open, c.confirm_open) << c.name;
        EXPECT_EQ(m->bios_change_pending, c.change_pending) << c.name;
        // The previous path is kept just for a change that is stored but not built, as that is the
        // case that may have to be undone. A settled or refused pick leaves it empty.
        EXPECT_STREQ(m->bios_previous_path, c.change_pending ? m_other.c_str() : "") << c.name;
        // The picked path is remembered in both unfinished states, staged behind the confirmation
        // and pending in the wizard. In the "unusable" rows it stays empty, so nothing is left
        // over to accept later.
        EXPECT_STREQ(m->bios_pending_path, c.confirm_open || c.change_pending ? pick.c_str() : "") << c.name;
        // The host is told when a pick settles. A pending change in the wizard expects 0 notices,
        // though bios_path has already changed.
        EXPECT_EQ(s_host.media_notices, c.notices) << c.name;
    }
}

TEST_F(LauncherBios, RequestsThatChangeNothingAndTheOpenBios) {
    s_host.info = info(1, 0);
    auto m = bios_model();
    set_bios(m.get(), m_retail);
    std::string upper = m_retail;
    // The same path in capitals counts as the BIOS already in use, so the request ends before the
    // check. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::snprintf(m->bios_status_text, sizeof m->bios_status_text, "before");
    launcher_model_request_bios_path(m.get(), upper.c_str());
    EXPECT_TRUE(s_host.calls.empty());
    EXPECT_STREQ(m->bios_status_text, "before");

    // The open BIOS replaces a retail one whatever the check would say.
    s_host.ran = 0;
    // Neither a failing check nor a needs_build verdict may hold up the way back to the open BIOS,
    // which is what the empty request asks for.
    s_host.info = info(0, 1);
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_EQ(s_host.media_notices, 1);
    // A null path means the open BIOS too. It is already chosen at this point, so the request
    // changes nothing and the notice count stays at 1.
    launcher_model_request_bios_path(m.get(), nullptr);
    EXPECT_EQ(s_host.media_notices, 1);

    // A relative name is stored as its full path; one that cannot be held whole is ignored.
    s_host = BiosHost{1, info(1, 0), {}, 0};
    launcher_model_request_bios_path(m.get(), "rel/bios.bin");
    char full[512];
    ASSERT_TRUE(platform_abspath("rel/bios.bin", full, sizeof full));
    EXPECT_STREQ(m->settings.bios_path, full);
    // The path is 601 characters long. Storing a shortened one would point at a different file, so
    // the setting must still hold the earlier full path afterwards.
    launcher_model_set_bios_path(m.get(), ("/" + std::string(600, 'b')).c_str());
    EXPECT_STREQ(m->settings.bios_path, full);
}

TEST_F(LauncherBios, ConfirmationAcceptAndCancel) {
    s_host.info = info(1, 1, "needs build");
    auto m = bios_model();
    set_bios(m.get(), m_other);
    launcher_model_request_bios_path(m.get(), m_retail.c_str());
    // The accept and cancel steps below are meaningless without an open confirmation, so the test
    // stops here if the pick was not staged.
    ASSERT_EQ(m->bios_confirm_open, 1);

    // Cancel drops only the staged pick; from the wizard it goes back there.
    m->setup_return_pending = 1;
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->bios_confirm_open, 0);
    EXPECT_STREQ(m->bios_pending_path, "");
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());
    // Cancelling turns setup_return_pending into an open wizard and clears the flag, so a later
    // confirmation that did not start in the wizard does not reopen it.
    EXPECT_EQ(m->setup_open, 1);
    EXPECT_EQ(m->setup_return_pending, 0);
    EXPECT_STREQ(m->bios_status_text, "needs build");  // the refreshed status of the kept BIOS

    // Accepting with nothing staged keeps the BIOS.
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());

    // A host without setup cannot build the change: the previous BIOS stays.
    m->setup_open = 0;
    // The pick is staged again from outside the wizard. This model has setup_offered at 0, so
    // accepting finds no way to build the BIOS in and has to put m_other back, with no pending
    // change or previous path left behind.
    launcher_model_request_bios_path(m.get(), m_retail.c_str());
    m->setup_return_pending = 1;
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_EQ(m->bios_confirm_open, 0);
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());
    EXPECT_EQ(m->bios_change_pending, 0);
    EXPECT_STREQ(m->bios_previous_path, "");
    EXPECT_EQ(m->setup_return_pending, 0);

    // Ignored while a job runs.
    launcher_model_request_bios_path(m.get(), m_retail.c_str());
    m->job_running = 1;
    launcher_model_bios_confirm_accept(m.get());
    // The confirmation stays open, so the user's answer is not lost: the staged pick is still
    // there to accept once the job has ended.
    EXPECT_EQ(m->bios_confirm_open, 1);
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());
}

TEST_F(LauncherBios, WizardPicksKeepTheFirstPreviousBios) {
    s_host.info = info(1, 1);
    auto m = bios_model();
    m->setup_open = 1;
    set_bios(m.get(), "");
    launcher_model_request_bios_path(m.get(), m_retail.c_str());
    launcher_model_request_bios_path(m.get(), m_other.c_str());
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());
    // The previous BIOS here is the open one, stored as an empty path. A second pick that saved
    // its predecessor again would put m_retail here, and giving up would return to a BIOS the
    // build lacks. As an empty path is a valid previous BIOS, bios_change_pending is what marks
    // the change.
    EXPECT_STREQ(m->bios_previous_path, "");
    EXPECT_EQ(m->bios_change_pending, 1);

    // PLAY's generate without a setup gives the change up; set_bios_path settles directly.
    launcher_model_bios_play_prompt(m.get());
    // setup_offered is 0, so there is nothing to generate with. The call closes the prompt and
    // restores the first previous BIOS, the empty path, not the m_retail pick in between.
    launcher_model_bios_play_generate(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_EQ(m->bios_change_pending, 0);

    launcher_model_request_bios_path(m.get(), m_retail.c_str());
    // Setting the path directly skips the staging although the check still says the build is
    // needed. It also has to clear what the request before it left behind, or a later undo would
    // bring back an outdated BIOS.
    launcher_model_set_bios_path(m.get(), m_other.c_str());
    EXPECT_STREQ(m->settings.bios_path, m_other.c_str());
    EXPECT_EQ(m->bios_change_pending, 0);
    EXPECT_STREQ(m->bios_pending_path, "");
}

TEST_F(LauncherBios, PlayPromptOperations) {
    s_host.info = info(1, 0);
    auto m = bios_model();
    set_bios(m.get(), m_retail);
    launcher_model_bios_play_prompt(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 1);
    launcher_model_bios_play_cancel(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
    launcher_model_bios_play_prompt(m.get());
    // Closes the prompt and switches to the open BIOS in one step, which empties bios_path.
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
    EXPECT_STREQ(m->settings.bios_path, "");
}

TEST_F(LauncherBios, ApplyingWithoutAJobReturnsToTheWizard) {
    struct Case {
        const char* name;
        bool toolchain_step;
        int probe;
        bool requires_build;
        int wizard_open, wizard_step;
        bool restored;
    } const cases[] = {
        {"no toolchain yet, setup needs a build", true, 0, true, 1, 0, false},
        {"no toolchain yet, nothing to return to", true, 0, false, 0, -1, true},
        {"toolchain there, no media to generate from", true, 1, false, 1, 1, true},
        {"no toolchain step, no media", false, 0, false, 1, 1, true},
    };
    // Static so that the lambda below can read it without a capture; a capturing lambda would not
    // convert to the plain function pointer of toolchain_probe.
    static int s_probe;
    s_probe = 0;
    for (const Case& c : cases) {
        s_host = BiosHost{1, info(1, 1), {}, 0};
        s_probe = c.probe;
        auto m = bios_model();
        m->setup_offered = 1;
        m->setup_open = 1;
        // A value that is no wizard step. The second row expects it unchanged, which proves that a
        // wizard that closes is not moved to a step.
        m->setup_step = -1;
        m->toolchain_step = c.toolchain_step;
        m->toolchain_probe = [] { return s_probe; };
        m->setup_requires_build = c.requires_build;
        // Generating is possible in principle, but no media is chosen, so no job may start. The
        // row then decides between step 0 for the toolchain and step 1 for the media.
        m->prepare_disc = [](const char*, char*, int, char*, int) { return 1; };
        set_bios(m.get(), m_other);
        launcher_model_request_bios_path(m.get(), m_retail.c_str());
        ASSERT_EQ(m->bios_change_pending, 1) << c.name;
        m->bios_play_prompt_open = 1;
        launcher_model_bios_play_generate(m.get());
        EXPECT_EQ(m->job_running, 0) << c.name;
        EXPECT_EQ(m->bios_play_prompt_open, 0) << c.name;
        EXPECT_EQ(m->setup_open, c.wizard_open) << c.name;
        EXPECT_EQ(m->setup_step, c.wizard_step) << c.name;
        EXPECT_EQ(m->toolchain_ready, c.probe) << c.name;
        // The pick survives just in the first row, where setup needs a build anyway and the wizard
        // stays open at the toolchain step. In the other rows the change is given up and m_other
        // returns, even where the wizard stays open.
        EXPECT_STREQ(m->settings.bios_path, c.restored ? m_other.c_str() : m_retail.c_str()) << c.name;
        EXPECT_EQ(m->bios_change_pending, c.restored ? 0 : 1) << c.name;
    }
}

TEST_F(LauncherBios, PlayIsBlockedOnlyByABiosTheBuildLacks) {
    struct Case {
        const char* name;
        void (*setup)(LauncherModel*);
        bool blocks;
    } const cases[] = {
        {"retail needing the build", [](LauncherModel*) {}, true},
        {"no BIOS system", [](LauncherModel* m) { m->uses_bios = 0; }, false},
        {"job running", [](LauncherModel* m) { m->job_running = 1; }, false},
        {"no media", [](LauncherModel* m) { m->rom_selected = 0; }, false},
        {"unreadable media", [](LauncherModel* m) { std::snprintf(m->rom_size_text, 8, "--"); }, false},
        {"disc not recognised", [](LauncherModel* m) { m->disc_identity.verdict = 0; }, false},
        {"disc failed", [](LauncherModel* m) { m->disc_identity.verdict = 3; }, false},
        {"disc with warnings", [](LauncherModel* m) { m->disc_identity.verdict = 2; }, true},
        {"cartridge ignores the disc verdict",
         [](LauncherModel* m) {
             // The disc verdict applies to the disc profile. With this cartridge profile a verdict
             // of 0 is no reason to leave the block to another message, so the BIOS still blocks.
             m->profile = &kSystemProfileGba;
             m->disc_identity.verdict = 0;
         },
         true},
        {"open BIOS", [](LauncherModel* m) { m->settings.bios_path[0] = '\0'; }, false},
        {"built in, unusable", [](LauncherModel* m) { m->bios_needs_build = 0; }, true},
        {"built in, usable",
         [](LauncherModel* m) {
             m->bios_needs_build = 0;
             m->bios_ok = 1;
         },
         false},
        {"built in, unusable, named BIOS required",
         [](LauncherModel* m) {
             m->bios_needs_build = 0;
             m->bios_required_name = "SCPH-1001";
         },
         false},
    };
    // The base model has readable, accepted media and a BIOS the build lacks, which blocks PLAY.
    // The setup of a row then changes what it is about, so a result of false can be traced to that
    // change.
    for (const Case& c : cases) {
        auto m = bios_model();
        m->rom_selected = 1;
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "1.00 MB (8 Mbit)");
        m->disc_identity.verdict = 1;
        set_bios(m.get(), m_retail);
        // Set by hand because no refresh runs here. bios_ok stays 0, so clearing this flag alone
        // gives a built-in but unusable BIOS, which still blocks.
        m->bios_needs_build = 1;
        c.setup(m.get());
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks) << c.name;
    }
    EXPECT_FALSE(launcher_model_bios_blocks_play(nullptr));
}

TEST_F(LauncherBios, RegenBlockers) {
    const std::string disc1 = m_dir + "/d1.cue";
    FILE* f = std::fopen(disc1.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The first disc exists and the second does not, so the set is incomplete. The entries hold
    // the pointer from disc1, which therefore has to outlive the model that uses them.
    const LauncherDiscEntry two_discs[] = {{0, nullptr, disc1.c_str()}, {0, nullptr, "/nowhere/d2.cue"}};
    struct Case {
        const char* name;
        void (*setup)(LauncherModel*);
        // Null means that nothing stands in the way. That alone does not allow a start: the "no
        // setup" row has no blocker, but nothing to generate either.
        const char* blocker;
        bool needs_regen;
    } const cases[] = {
        {"ready", [](LauncherModel*) {}, nullptr, true},
        {"no setup", [](LauncherModel* m) { m->setup_offered = 0; }, nullptr, false},
        {"open BIOS", [](LauncherModel* m) { m->settings.bios_path[0] = '\0'; }, nullptr, false},
        {"built in", [](LauncherModel* m) { m->bios_needs_build = 0; }, nullptr, false},
        {"job running", [](LauncherModel* m) { m->job_running = 1; }, "Wait for the current job to finish",
         true},
        {"BIOS prepare needs no disc",
         [](LauncherModel* m) {
             // A host that can prepare the BIOS by itself needs no disc, so clearing rom_selected
             // in the same row must not bring up the disc message.
             m->bios_prepare = [](const char*, char*, int, LauncherProgressFn, void*) { return 1; };
             m->rom_selected = 0;
         },
         nullptr, true},
        {"no generate", [](LauncherModel* m) { m->prepare_disc_progress = nullptr; },
         "Generate is unavailable (project/SDK not found)", true},
        {"no media", [](LauncherModel* m) { m->rom_selected = 0; }, "Select a disc image first", true},
        {"unreadable media", [](LauncherModel* m) { std::snprintf(m->rom_size_text, 8, "--"); },
         "Select a disc image first", true},
        {"disc refused", [](LauncherModel* m) { m->disc_identity.verdict = 3; }, "Disc image not accepted",
         true},
    };
    // A disc setup whose chosen BIOS needs the build and that can generate it in.
    auto ready_model = [&] {
        auto m = bios_model();
        m->setup_offered = 1;
        m->prepare_disc_progress = [](const char*, char*, int, char*, int, LauncherProgressFn, void*) {
            return 1;
        };
        m->rom_selected = 1;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", disc1.c_str());
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "0.00 MB (0 Mbit)");
        m->disc_identity.verdict = 1;
        set_bios(m.get(), m_retail);
        m->bios_needs_build = 1;
        return m;
    };
    for (const Case& c : cases) {
        auto m = ready_model();
        c.setup(m.get());
        const char* blocker = launcher_model_setup_bios_regen_blocker(m.get());
        EXPECT_STREQ(blocker ? blocker : "(none)", c.blocker ? c.blocker : "(none)") << c.name;
        EXPECT_EQ(launcher_model_setup_needs_bios_regen(m.get()), c.needs_regen) << c.name;
        // Starting takes both answers: the BIOS needs the build and nothing blocks it. "built in"
        // fails the first condition, "job running" the second.
        EXPECT_EQ(launcher_model_can_start_bios_regen(m.get()), c.needs_regen && !c.blocker) << c.name;
    }
    auto set = ready_model();
    set->disc_list = two_discs;
    set->disc_count = 2;
    // The same model without a disc list has no blocker, so the message comes from the list alone:
    // the second entry's file cannot be found although the selected disc is fine.
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(set.get()), "Locate every disc of the set first");
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(nullptr), nullptr);
}

TEST_F(LauncherBios, PrepareTextsAndAvailability) {
    EXPECT_STREQ(launcher_model_bios_prepare_title(nullptr), "Prepare this BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
    EXPECT_STREQ(
        launcher_model_bios_prepare_note(nullptr),
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
        "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
    auto m = bios_model();
    m->bios_prepare_title = "T";
    // An empty note counts as not given. The comparison below is with the text for a null model,
    // so both fall back to the same default and no blank paragraph appears.
    m->bios_prepare_note = "";
    m->bios_prepare_button = "B";
    EXPECT_STREQ(launcher_model_bios_prepare_title(m.get()), "T");
    EXPECT_STREQ(launcher_model_bios_prepare_note(m.get()), launcher_model_bios_prepare_note(nullptr));
    EXPECT_STREQ(launcher_model_bios_prepare_button(m.get()), "B");

    EXPECT_FALSE(launcher_model_bios_prepare_available(m.get()));
    m->bios_prepare = [](const char*, char*, int, LauncherProgressFn, void*) { return 1; };
    // The host's hook alone is not enough; setup must be offered as well. The two are switched on
    // one after the other to show that each is required.
    EXPECT_FALSE(launcher_model_bios_prepare_available(m.get()));
    m->setup_offered = 1;
    EXPECT_TRUE(launcher_model_bios_prepare_available(m.get()));
    EXPECT_TRUE(launcher_model_bios_applies(m.get()));
    m->bios_embedded = 1;
    EXPECT_FALSE(launcher_model_bios_applies(m.get()));
    // bios_ok is still 0 here, so it is the embedded flag alone that keeps the BIOS from counting
    // as missing.
    EXPECT_FALSE(launcher_model_bios_missing(m.get()));
}

}  // namespace
