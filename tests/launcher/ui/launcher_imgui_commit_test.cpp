// The launch-commit worker and the idle prefetch with fake mod providers: how a commit's outcome
// (success, failure with or without text, exceptions of both kinds, slowness, a thread that
// cannot start) reaches the model, and when the prefetch prepares. Also built under
// ThreadSanitizer, where the worker's hand-over is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_imgui.h"
#include "test_wait.h"

namespace {

// What a fake provider does; one instance is the provider's user data.
struct Fake {
    // How the commit ends. The three throwing values are separate because the worker reports them
    // differently: the exception's text, a general message for an empty text, and another message
    // for something that is not a std::exception.
    enum Commit { kOk, kFail, kThrowText, kThrowEmpty, kThrowOther, kSlow } commit = kOk;
    // kNoSlot leaves the provider without an error function; the others choose what fake_error
    // answers. provider_for reads this field, so it has to be set before that call.
    enum Error { kNoSlot, kNull, kEmpty, kText, kLong } error = kText;
    // 1 means that nothing is left to commit and 0 that the background commit should run; any
    // other value tested, such as 4 or -1, is a failure.
    int prepare_result = 0;
    enum Prepare { kReturn, kPrepThrowText, kPrepThrowOther } prepare = kReturn;
    bool token_throws = false;
    // The prefetch prepares again when this value changes, so a test raises it to simulate changed
    // mods.
    uint64_t token = 1;
    int prepares = 0;
    // Written on the worker thread without a lock, as is rom_seen. Tests read both only after the
    // worker was joined or the job finished.
    int commits = 0;
    std::string rom_seen;
    // Kept in the object because fake_error hands out a pointer into it. Its 5000 characters
    // exceed the error buffers.
    std::string long_text = std::string(5000, 'e');
    // Atomic because the test thread sets it while the worker polls it.
    std::atomic<bool> released{false};  // a slow commit ends once this is set
};

// Runs on the worker thread when the job was started normally. The call and its path are recorded
// before the outcome is chosen, so they are there even when the commit throws.
int fake_commit(void* user, const char* rom) {
    Fake* f = static_cast<Fake*>(user);
    f->commits++;
    f->rom_seen = rom;
    switch (f->commit) {
        case Fake::kOk: return 1;
        case Fake::kFail: return 0;
        case Fake::kThrowText: throw std::runtime_error("disk on fire");
        case Fake::kThrowEmpty: throw std::runtime_error("");
        // An int does not derive from std::exception, so only a catch-all handler stops it from
        // leaving the thread, where it would end the process.
        case Fake::kThrowOther: throw 42;
        // A wait that gives up before the release counts as a failed commit, so a mistake in the
        // test does not hang it.
        case Fake::kSlow: return pellory_test_wait_until([f] { return f->released.load(); }) ? 1 : 0;
    }
    return 0;
}

// kNoSlot reaches the default branch only in theory, since provider_for then installs no error
// function.
const char* fake_error(void* user) {
    Fake* f = static_cast<Fake*>(user);
    switch (f->error) {
        case Fake::kNull: return nullptr;
        case Fake::kEmpty: return "";
        case Fake::kText: return "plugin conflict";
        case Fake::kLong: return f->long_text.c_str();
        default: return nullptr;
    }
}

// Counts the call before it can throw, so attempts that raise show up in prepares too.
int fake_prepare(void* user, const char*) {
    Fake* f = static_cast<Fake*>(user);
    f->prepares++;
    if (f->prepare == Fake::kPrepThrowText) throw std::runtime_error("bad manifest");
    if (f->prepare == Fake::kPrepThrowOther) throw 7;
    return f->prepare_result;
}

// The exception has an empty text on purpose: the model must then show the general message. No
// call is counted, which lets a test tell a failed token read from a preparation.
uint64_t fake_token(void* user) {
    Fake* f = static_cast<Fake*>(user);
    if (f->token_throws) throw std::runtime_error("");
    return f->token;
}

// The functions look at the fake each time they are called, so its commit, prepare and token
// settings may change afterwards, but the choice of error slot is fixed here. The provider points
// at the fake, which must outlive it.
VantrelLauncherCModProvider provider_for(Fake* f) {
    VantrelLauncherCModProvider p{};
    p.user_data = f;
    p.commit = fake_commit;
    p.error = f->error == Fake::kNoSlot ? nullptr : fake_error;
    p.background_commit = 1;
    p.prepare = fake_prepare;
    p.prepare_token = fake_token;
    return p;
}

// A model whose ROM is verified and which offers a provider.
std::unique_ptr<LauncherModel> ready_model(const VantrelLauncherCModProvider* provider) {
    // Sets just what the prefetch asks for, so a test can spoil one condition at a time. The model
    // keeps the provider's address, so later edits to a provider are visible through the model.
    auto m = std::make_unique<LauncherModel>();
    m->rom_selected = 1;
    m->expected_crc32_known = 1;
    m->rom_crc_ok = 1;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/roms/game.sfc");
    m->mod_provider = provider;
    return m;
}

// The acquire load makes what the worker wrote before it published done visible to the caller. The
// result of the wait is dropped; callers that care check done themselves.
void wait_done(const LauncherModCommitJob& job) {
    pellory_test_wait_until([&job] { return job.done.load(std::memory_order_acquire); });
}

class LauncherModCommit : public ::testing::Test {
   protected:
    // The thread starter is global and would otherwise leak into the next test. The join covers a
    // test that stopped early on a failed ASSERT: destroying a std::thread that is still joinable
    // calls std::terminate.
    void TearDown() override {
        launcher_mod_commit_set_thread_starter(nullptr);
        if (prep.job.thread.joinable()) prep.job.thread.join();
    }
    // Requests a job for PLAY (or the prefetch), starts and finishes it as the loop does.
    bool run_job(LauncherModel* m, bool launch) {
        // A request only marks the job as wanted; the thread begins in launcher_mod_commit_start,
        // which also takes the start mark away.
        EXPECT_EQ(prep.request(m->mod_provider, m->rom_path, launch), LAUNCHER_PREPARE_STARTED);
        EXPECT_TRUE(prep.job.running);
        launcher_mod_commit_start(&prep);
        EXPECT_FALSE(prep.job.start_requested);
        wait_done(prep.job);
        EXPECT_TRUE(prep.job.done.load(std::memory_order_acquire));
        // Passes on the answer of finish, which is true when the launcher's run should end. The
        // last argument says that the window is not being closed.
        return launcher_mod_commit_finish(&prep, m, &platform, false);
    }
    // Shared by the helper and the tests. It holds the job as well as what the prefetch remembers,
    // so its state carries over from one call to the next within a test.
    LauncherModPreparation prep;
    LauncherPlatform platform{};
};

TEST_F(LauncherModCommit, WorkerOutcomes) {
    struct Row {
        const char* name;
        Fake::Commit commit;
        Fake::Error error;
        bool ok;
        std::string text;
    };
    // The long row expects 1023 of the 5000 characters, which is a 1024 byte buffer less its
    // terminator. Wherever the provider or the exception offers no text, a fixed message takes its
    // place.
    const Row rows[] = {
        {"success", Fake::kOk, Fake::kText, true, ""},
        {"fails with text", Fake::kFail, Fake::kText, false, "plugin conflict"},
        {"fails, error answers null", Fake::kFail, Fake::kNull, false, kLauncherModFailed},
        {"fails, error answers empty", Fake::kFail, Fake::kEmpty, false, kLauncherModFailed},
        {"fails, no error slot", Fake::kFail, Fake::kNoSlot, false, kLauncherModFailed},
        {"fails with a long text", Fake::kFail, Fake::kLong, false, std::string(1023, 'e')},
        {"throws with text", Fake::kThrowText, Fake::kText, false, "disk on fire"},
        {"throws without text", Fake::kThrowEmpty, Fake::kText, false, kLauncherModFailed},
        {"throws something else", Fake::kThrowOther, Fake::kText, false, kLauncherModRaised},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fake fake;
        fake.commit = r.commit;
        fake.error = r.error;
        const VantrelLauncherCModProvider provider = provider_for(&fake);
        // Filled by hand and not through a request, so that a row exercises the worker function
        // alone.
        LauncherModCommitJob job;
        job.commit = provider.commit;
        job.last_error = provider.error;
        job.user_data = &fake;
        job.rom_path = "/roms/x.sfc";
        // The old text and the inverted ok make sure that the worker writes its results: a field
        // it forgot would keep the wrong value and fail the row.
        std::snprintf(job.error, sizeof job.error, "stale");
        job.ok = !r.ok;
        // Runs on a real thread so that ThreadSanitizer can see the hand-over of the job.
        std::thread worker([&job] { launcher_mod_commit_work(&job); });
        worker.join();
        EXPECT_TRUE(job.done.load());
        EXPECT_EQ(job.ok, r.ok);
        // The error text has a meaning only after a failure, so a success does not check it.
        if (!r.ok) {
            EXPECT_EQ(std::string(job.error), r.text);
        }
        EXPECT_EQ(fake.rom_seen, "/roms/x.sfc");
    }
}

TEST_F(LauncherModCommit, SuccessAfterPlayLaunches) {
    Fake fake;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    // A message from an earlier attempt must disappear once a commit succeeds.
    std::snprintf(m->mod_error, sizeof m->mod_error, "old failure");
    EXPECT_TRUE(run_job(m.get(), true));
    EXPECT_EQ(m->action, LAUNCHER_ACTION_PLAY);
    EXPECT_STREQ(m->mod_error, "");
    // Finish has to clear the running mark and join the thread; otherwise the next request would
    // be refused.
    EXPECT_FALSE(prep.job.running);
    EXPECT_FALSE(prep.job.thread.joinable());
    EXPECT_EQ(fake.commits, 1);
}

TEST_F(LauncherModCommit, PrefetchSuccessDoesNotLaunch) {
    Fake fake;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    // Same commit and same success as above, but without the launch mark, so finish answers false
    // and leaves the action alone.
    EXPECT_FALSE(run_job(m.get(), false));
    EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
}

TEST_F(LauncherModCommit, FailureOpensTheModsViewWithItsText) {
    Fake fake;
    fake.commit = Fake::kFail;
    fake.error = Fake::kLong;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    EXPECT_FALSE(run_job(m.get(), true));
    EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
    // The text is cut twice, first to the job's buffer and then to the model's, and must fill the
    // model's buffer up to its terminator.
    EXPECT_EQ(std::string(m->mod_error), std::string(sizeof m->mod_error - 1, 'e'));
}

TEST_F(LauncherModCommit, SlowCommitKeepsTheJobRunningUntilDone) {
    Fake fake;
    fake.commit = Fake::kSlow;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    ASSERT_EQ(prep.request(&provider, m->rom_path, true), LAUNCHER_PREPARE_STARTED);
    launcher_mod_commit_start(&prep);
    // The worker cannot end before released is set, so this check does not depend on timing.
    EXPECT_FALSE(prep.job.done.load(std::memory_order_acquire));
    EXPECT_TRUE(prep.job.running);
    // A second request while it runs is refused.
    EXPECT_EQ(prep.request(&provider, m->rom_path, true), LAUNCHER_PREPARE_FAILED);
    // The refused request must leave the running job as it was, with done still false.
    EXPECT_FALSE(prep.job.done.load(std::memory_order_acquire));
    // Lets the worker go; from here on the job ends like an ordinary success.
    fake.released = true;
    wait_done(prep.job);
    EXPECT_TRUE(launcher_mod_commit_finish(&prep, m.get(), &platform, false));
    EXPECT_EQ(m->action, LAUNCHER_ACTION_PLAY);
}

TEST_F(LauncherModCommit, ClosingEndsTheRunWithoutLaunching) {
    Fake fake;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    ASSERT_EQ(prep.request(&provider, m->rom_path, true), LAUNCHER_PREPARE_STARTED);
    launcher_mod_commit_start(&prep);
    wait_done(prep.job);
    // The last argument reports that the window is closing. Finish answers true to end the run,
    // but it sets close_requested in place of the PLAY action although the commit succeeded.
    EXPECT_TRUE(launcher_mod_commit_finish(&prep, m.get(), &platform, true));
    EXPECT_EQ(platform.close_requested, 1);
    EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
}

TEST_F(LauncherModCommit, ThreadThatCannotStartReportsItsText) {
    struct Row {
        LauncherThreadStarter starter;
        // Null means that only a part of the message is compared: std::system_error appends the
        // description of its error code, and that wording varies by platform.
        const char* text;
    };
    const Row rows[] = {
        {[](LauncherModCommitJob*) -> std::thread {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                     "no more threads");
         },
         nullptr},
        {[](LauncherModCommitJob*) -> std::thread { throw 1; }, kLauncherModFailed},
    };
    // The same preparation serves both rows, so the second request succeeds only if finishing a
    // job that never had a thread leaves it reusable.
    for (const Row& r : rows) {
        Fake fake;
        const VantrelLauncherCModProvider provider = provider_for(&fake);
        auto m = ready_model(&provider);
        launcher_mod_commit_set_thread_starter(r.starter);
        ASSERT_EQ(prep.request(&provider, m->rom_path, true), LAUNCHER_PREPARE_STARTED);
        launcher_mod_commit_start(&prep);
        // No worker exists to set done, so start has to do it itself; otherwise the loop would
        // wait forever for a commit that never began.
        EXPECT_TRUE(prep.job.done.load());
        EXPECT_FALSE(launcher_mod_commit_finish(&prep, m.get(), &platform, false));
        EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
        EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
        if (r.text)
            EXPECT_STREQ(m->mod_error, r.text);
        else
            EXPECT_NE(std::strstr(m->mod_error, "no more threads"), nullptr) << m->mod_error;
        // A thread that did not start must not lead to a commit on the calling thread instead.
        EXPECT_EQ(fake.commits, 0);
    }
}

TEST_F(LauncherModCommit, RequestAnswers) {
    struct Row {
        const char* name;
        int prepare_result;
        Fake::Prepare prepare;
        Fake::Error error;
        bool commit_slot;
        int answer;
        const char* prep_error;
        bool raised;
    };
    // The prepare result decides first: 1 leaves nothing to do, 0 goes on to the background
    // commit, and 4 or -1 fails with the provider's text or the general one. Only a throw sets
    // raised. Without a commit slot a result of 0 also fails, this time with no text.
    const Row rows[] = {
        {"already committed", 1, Fake::kReturn, Fake::kText, true, LAUNCHER_PREPARE_NOTHING, "", false},
        {"background commit", 0, Fake::kReturn, Fake::kText, true, LAUNCHER_PREPARE_STARTED, "", false},
        {"failure with text", 4, Fake::kReturn, Fake::kText, true, LAUNCHER_PREPARE_FAILED, "plugin conflict",
         false},
        {"failure without text", -1, Fake::kReturn, Fake::kEmpty, true, LAUNCHER_PREPARE_FAILED,
         kLauncherModFailed, false},
        {"prepare throws text", 0, Fake::kPrepThrowText, Fake::kText, true, LAUNCHER_PREPARE_FAILED,
         "bad manifest", true},
        {"prepare throws other", 0, Fake::kPrepThrowOther, Fake::kText, true, LAUNCHER_PREPARE_FAILED,
         kLauncherModPrepRaised, true},
        {"no commit slot", 0, Fake::kReturn, Fake::kText, false, LAUNCHER_PREPARE_FAILED, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fake fake;
        fake.prepare_result = r.prepare_result;
        fake.prepare = r.prepare;
        fake.error = r.error;
        VantrelLauncherCModProvider provider = provider_for(&fake);
        if (!r.commit_slot) provider.commit = nullptr;
        // A new preparation for each row, since one that is running would refuse the next request.
        LauncherModPreparation p;
        EXPECT_EQ(p.request(&provider, nullptr, true), r.answer);
        EXPECT_STREQ(p.prep_error, r.prep_error);
        EXPECT_EQ(p.raised, r.raised);
        EXPECT_EQ(p.job.running, r.answer == LAUNCHER_PREPARE_STARTED);
        if (r.answer == LAUNCHER_PREPARE_STARTED) {
            // Only the request is checked and nothing is started, so there is no thread to join
            // when p goes out of scope.
            EXPECT_TRUE(p.job.start_requested);
            EXPECT_EQ(p.job.rom_path, "");  // a null path is the empty text
            EXPECT_TRUE(p.launch);
        }
    }
}

TEST_F(LauncherModCommit, PrefetchConditions) {
    struct Row {
        const char* name;
        // Gets all three objects, so a row can spoil whichever one holds its condition. The
        // lambdas capture nothing, which is what lets them convert to a plain function pointer.
        void (*change)(LauncherModel* m, VantrelLauncherCModProvider* p, LauncherModPreparation* prep);
        bool ui_busy;
        bool allowed;
    };
    // The first row meets all conditions, and most others break exactly one, so a wrong answer
    // points at its cause. Views 3, 7, 8 and 9 block the prefetch while 4 does not, which shows
    // that leaving the dashboard is not in itself a reason to hold back.
    const Row rows[] = {
        {"all met", [](LauncherModel*, VantrelLauncherCModProvider*, LauncherModPreparation*) {}, false,
         true},
        {"ui busy", [](LauncherModel*, VantrelLauncherCModProvider*, LauncherModPreparation*) {}, true,
         false},
        {"rom not verified",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->rom_crc_ok = 0; },
         false, false},
        {"setup job busy",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->job_running = 1; },
         false, false},
        {"netplay view",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->view = 3; }, false,
         false},
        {"lobby view",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->view = 7; }, false,
         false},
        {"netplay mode view",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->view = 8; }, false,
         false},
        {"sign-in view",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->view = 9; }, false,
         false},
        {"mods view",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->view = 4; }, false,
         true},
        {"job running",
         [](LauncherModel*, VantrelLauncherCModProvider*, LauncherModPreparation* p) {
             // Only the mark is set and no thread exists, so the preparation can be destroyed
             // without a join.
             p->job.running = true;
         },
         false, false},
        {"opened in game",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) { m->in_game = 1; },
         false, false},
        {"no provider",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) {
             m->mod_provider = nullptr;
         },
         false, false},
        {"no background commit",
         [](LauncherModel*, VantrelLauncherCModProvider* p, LauncherModPreparation*) {
             p->background_commit = 0;
         },
         false, false},
        {"no commit slot",
         [](LauncherModel*, VantrelLauncherCModProvider* p, LauncherModPreparation*) { p->commit = nullptr; },
         false, false},
        {"no prepare slot",
         [](LauncherModel*, VantrelLauncherCModProvider* p, LauncherModPreparation*) {
             p->prepare = nullptr;
         },
         false, false},
        {"no token slot",
         [](LauncherModel*, VantrelLauncherCModProvider* p, LauncherModPreparation*) {
             p->prepare_token = nullptr;
         },
         false, false},
        {"no rom path",
         [](LauncherModel* m, VantrelLauncherCModProvider*, LauncherModPreparation*) {
             m->rom_path[0] = '\0';
         },
         false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fake fake;
        VantrelLauncherCModProvider provider = provider_for(&fake);
        auto m = ready_model(&provider);
        LauncherModPreparation p;
        // Applied after the model was built. Changes to the provider still count because the model
        // points at this same object.
        r.change(m.get(), &provider, &p);
        // Checks the question and the action separately: prefetch must consult the same conditions
        // and call prepare exactly when they hold.
        EXPECT_EQ(launcher_mod_prefetch_allowed(&p, m.get(), r.ui_busy), r.allowed);
        launcher_mod_prefetch(&p, m.get(), r.ui_busy);
        EXPECT_EQ(fake.prepares, r.allowed ? 1 : 0);
    }
}

TEST_F(LauncherModCommit, PrefetchPreparesOncePerTokenAndNeverRetriesAFailure) {
    Fake fake;
    // This answer leaves no job running, so a later call cannot be held back by a busy job and the
    // counts depend on the token and the path alone.
    fake.prepare_result = 1;  // nothing to do
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    std::snprintf(m->mod_error, sizeof m->mod_error, "stale");
    launcher_mod_prefetch(&prep, m.get(), false);
    // Same token and path as the call before, so prepare is not called again and the count stays
    // at 1.
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 1);
    // A preparation without an error also clears an older message.
    EXPECT_STREQ(m->mod_error, "");
    fake.token = 2;
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 2);

    // A preparation that raises lands in the Mods view and is not tried again, even for a new
    // token, until the path changes.
    fake.prepare = Fake::kPrepThrowText;
    // A new token is needed to reach the throwing prepare at all; with token 2 the call would be
    // skipped as already done.
    fake.token = 3;
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 3);
    EXPECT_STREQ(m->mod_error, "bad manifest");
    EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
    fake.token = 4;
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 3);
    // The token is still 4, so the new path alone lifts the block and takes the count from 3 to 4.
    std::snprintf(m->rom_path, sizeof m->rom_path, "/roms/other.sfc");
    fake.prepare = Fake::kReturn;
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 4);

    // A token that cannot be read counts as a raised preparation.
    fake.token_throws = true;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/roms/third.sfc");
    // The earlier failure left the Mods view open. Going back to the dashboard makes the check
    // below prove that this failure opens it again.
    m->view = LAUNCHER_VIEW_DASHBOARD;
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_STREQ(m->mod_error, kLauncherModFailed);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
    EXPECT_TRUE(prep.raised);
    // The token is read before prepare is called, so a failing read leaves the count at 4.
    EXPECT_EQ(fake.prepares, 4);
    // A failed token read blocks further attempts for this path just as a raised preparation does.
    launcher_mod_prefetch(&prep, m.get(), false);
    EXPECT_EQ(fake.prepares, 4);
}

TEST_F(LauncherModCommit, PrefetchStartsABackgroundJob) {
    Fake fake;
    const VantrelLauncherCModProvider provider = provider_for(&fake);
    auto m = ready_model(&provider);
    launcher_mod_prefetch(&prep, m.get(), false);
    // The prefetch goes no further than a request; the thread starts only with the next call to
    // launcher_mod_commit_start.
    ASSERT_TRUE(prep.job.start_requested);
    // With launch false, the finish below answers false and leaves the action at NONE even though
    // the commit succeeded.
    EXPECT_FALSE(prep.launch);
    launcher_mod_commit_start(&prep);
    wait_done(prep.job);
    EXPECT_FALSE(launcher_mod_commit_finish(&prep, m.get(), &platform, false));
    EXPECT_EQ(fake.commits, 1);
    EXPECT_EQ(fake.rom_seen, "/roms/game.sfc");
    EXPECT_EQ(m->action, LAUNCHER_ACTION_NONE);
}

}  // namespace
