// Guards the lobby's start rules and the match settings PLAY sends: a start allowed while a
// player is missing or unready, a delay or prediction off by one band, a manual choice
// overwritten, and a refused start reported as started.
#include "launcher/ui/lobby_footer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fake_netplay_table.h"

namespace {

// Checks the rules in two layers. The first tests call the single functions with tables of values:
// what blocks a start, the delay and prediction for a latency, and the largest latency among the
// peers. The LobbyStart tests then run lobby_start_match over a model and a scripted netplay
// table, where those values are worked out in turn and sent ahead of readiness and the start
// request. The table logs the calls, so the tests can check arguments, counts and order.
TEST(LobbyFooter, StartRule) {
    struct Case {
        const char* name;
        int seated;
        bool cannot_launch;
        // not_ready is looked at before files_pending: the row with both at 1 expects the message
        // about readiness.
        int local_missing, not_ready, files_pending;
        const char* blocker;  // null: PLAY enabled
    } const cases[] = {
        {"alone, spectators or not", 1, false, 0, 0, 0, "Waiting for another player to join"},
        {"nobody seated", 0, false, 0, 0, 0, "Waiting for another player to join"},
        {"host without a game copy", 2, true, 0, 0, 0, "Select your copy of the game first"},
        {"host with files to select", 2, false, 1, 0, 0, "Select the files this lobby's mods need first"},
        {"a guest not ready", 3, false, 0, 1, 1,
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"a ready guest with files pending", 2, false, 0, 0, 1,
         "Waiting for every player to select the files this lobby's mods need"},
        {"everyone ready", 2, false, 0, 0, 0, nullptr},
        {"a full room", 8, false, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* got =
            lobby_start_blocker(c.seated, c.cannot_launch, c.local_missing, c.not_ready, c.files_pending);
        if (c.blocker)
            EXPECT_STREQ(got, c.blocker);
        else
            EXPECT_EQ(got, nullptr);
    }
}

// The rows sit on both sides of each band's edge, such as 49 and 50. Without rollback the delay is
// (latency + 32) / 33 + 3 in whole numbers, kept between 4 and 20: 33 gives 1 + 3 = 4, 34 gives 2
// + 3 = 5, and 0 gives 3, raised to 4. INT_MAX must also give 20, so adding 32 may not overflow.
TEST(LobbyFooter, DelayAndPredictionFromTheLargestLatency) {
    struct Case {
        int latency;
        bool rollback;
        int delay, prediction;
    } const cases[] = {
        {0, true, 4, 8},     {49, true, 4, 8},    {50, true, 5, 9},      {79, true, 5, 9},
        {80, true, 7, 11},   {119, true, 7, 11},  {120, true, 8, 12},    {159, true, 8, 12},
        {160, true, 9, 13},  {199, true, 9, 13},  {200, true, 10, 14},   {99999, true, 10, 14},
        {0, false, 4, 0},    {1, false, 4, 0},    {33, false, 4, 0},     {34, false, 5, 0},
        {528, false, 19, 0}, {529, false, 20, 0}, {99999, false, 20, 0}, {INT_MAX, false, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.latency) + (c.rollback ? " rollback" : " delay-sync"));
        EXPECT_EQ(lobby_auto_delay(c.latency, c.rollback), c.delay);
        // Prediction belongs to rollback only, so the 0 in the other rows is not compared.
        if (c.rollback) {
            EXPECT_EQ(lobby_auto_prediction(c.delay), c.prediction);
        }
    }
    EXPECT_EQ(lobby_auto_prediction(1), 6) << "the delay counts as at least 2";
    EXPECT_EQ(lobby_auto_prediction(14), 16) << "18 is cut to 16";
}

// A latency of -1 means unknown. By default the member is a remote player who is seated.
VantrelLauncherCNetplayMember member(int latency, bool local = false, bool spectator = false) {
    VantrelLauncherCNetplayMember m{};
    std::snprintf(m.name, sizeof m.name, "m%d", latency);
    m.latency_ms = latency;
    m.is_local = local;
    m.spectator = spectator;
    return m;
}

TEST(LobbyFooter, LargestPeerLatency) {
    FakeNetplayTable np;
    // No slot is switched on yet, so the function has to cope with missing callbacks and return 0.
    EXPECT_EQ(lobby_max_peer_latency(np.table()), 0) << "without the member slots";
    np.on("member_count");
    np.on("member_get");
    EXPECT_EQ(lobby_max_peer_latency(np.table()), 0) << "without members";
    // The local player's 500 is the largest number here, so counting that entry by mistake would
    // show at once.
    np.members = {member(500, true), member(-1), member(70), member(120, false, true)};
    EXPECT_EQ(lobby_max_peer_latency(np.table()), 120) << "spectators count, the local player does not";
    np.members = {member(-1), member(-1)};
    EXPECT_EQ(lobby_max_peer_latency(np.table()), 0) << "unknown latencies never raise it";
}

// The start sequence over a real model record and a scripted table.
class LobbyStart : public ::testing::Test {
   protected:
    void SetUp() override {
        model.netplay_on = 1;
        model.netplay_callbacks = np.table();
        model.rollback_on = 1;
        // The model already has the table at this point, and tests switch slots on and off later,
        // so those changes must reach it through np.
        for (const char* slot : {"rollback_set", "input_delay_set", "input_prediction_set", "set_ready",
                                 "request_start", "member_count", "member_get"})
            np.on(slot);
        // The one remote latency, 130, lies in the rollback band from 120 to 159, which gives a
        // delay of 8 and a prediction of 8 + 4 = 12.
        np.members = {member(0, true), member(130)};
    }
    FakeNetplayTable np;
    LauncherModel model{};
};

TEST_F(LobbyStart, SendsDelayPredictionReadinessThenStart) {
    lobby_start_match(&model);
    EXPECT_EQ(np.args("rollback_set"), std::vector<std::string>{"1"});
    EXPECT_EQ(np.args("input_delay_set"), std::vector<std::string>{"8"});
    EXPECT_EQ(np.args("input_prediction_set"), std::vector<std::string>{"12"});
    EXPECT_EQ(np.args("set_ready"), std::vector<std::string>{"1"});
    EXPECT_EQ(np.args("request_start"), std::vector<std::string>{"caps"});
    std::vector<std::string> order;
    // Member queries may come any number of times while the latency is worked out, so they are
    // left out. Cutting at the colon drops the arguments and leaves the slot names in call order.
    for (const std::string& e : np.log())
        if (e.find("member_") != 0) order.push_back(e.substr(0, e.find(':')));
    EXPECT_EQ(order, (std::vector<std::string>{"rollback_set", "input_delay_set", "input_prediction_set",
                                               "set_ready", "request_start"}));
    // The values sent are also stored in the model, so it shows what the match was started with.
    EXPECT_EQ(model.input_delay, 8);
    EXPECT_EQ(model.prediction_setting, 12);
    EXPECT_STREQ(model.np_status, "Starting match…");
}

TEST_F(LobbyStart, ManualChoicesAreKept) {
    // This flag protects the delay alone. The prediction is still worked out, now from the
    // player's own 14.
    model.np_manual_delay = 1;
    model.input_delay = 14;
    lobby_start_match(&model);
    EXPECT_EQ(np.calls("input_delay_set"), 0);
    EXPECT_EQ(np.args("input_prediction_set"), std::vector<std::string>{"16"}) << "14 + 4 cut to 16";

    // The counts come from the log, so the first start's calls have to be cleared before the
    // second is checked.
    np.clear_log();
    model.np_manual_prediction = 1;
    model.prediction_setting = 9;
    lobby_start_match(&model);
    EXPECT_EQ(np.calls("input_prediction_set"), 0);
    // An automatic value would have been 16 here, so the 9 shows that the player's choice was not
    // overwritten.
    EXPECT_EQ(model.prediction_setting, 9);
}

TEST_F(LobbyStart, DelaySyncSendsNoPrediction) {
    model.rollback_on = 0;
    lobby_start_match(&model);
    EXPECT_EQ(np.args("rollback_set"), std::vector<std::string>{"0"});
    EXPECT_EQ(np.args("input_delay_set"), std::vector<std::string>{"7"}) << "(130 + 32) / 33 + 3";
    EXPECT_EQ(np.calls("input_prediction_set"), 0);
}

TEST_F(LobbyStart, MissingModsSendNotReady) {
    // Two mods are still missing on this machine, so the press must send "not ready" instead of
    // claiming readiness.
    np.on("lobby_mods_missing", {2});
    lobby_start_match(&model);
    EXPECT_EQ(np.args("set_ready"), std::vector<std::string>{"0"});
}

TEST_F(LobbyStart, RefusedOrMissingStartIsReported) {
    constexpr char kRefused[] =
        "Could not start lobby (need at least two players, or server rejected start).";
    // A negative answer counts as a refusal and has to replace the "Starting match…" status.
    np.on("request_start", {-1});
    lobby_start_match(&model);
    EXPECT_STREQ(model.np_status, kRefused);
    EXPECT_EQ(np.calls("input_delay_set"), 1) << "delay and prediction stay sent when the start fails";

    // Emptied so that the check after the second start cannot pass on the text left by the first.
    model.np_status[0] = '\0';
    // A table without this slot must end in the same message and not in a call through a missing
    // callback.
    np.off("request_start");
    lobby_start_match(&model);
    EXPECT_STREQ(model.np_status, kRefused);
}

TEST_F(LobbyStart, APendingLaunchIsTakenAtOnce) {
    np.on("launch_pending", {1});
    // The launch is pending, but filling it in answers 0, so no launch comes out of this press.
    np.on("fill_launch", {0});
    // Old text is put in first, so the empty status at the end shows that it was cleared.
    std::snprintf(model.np_status, sizeof model.np_status, "%s", "old");
    lobby_start_match(&model);
    EXPECT_GE(np.calls("fill_launch"), 1) << "the launch is asked for in the same press";
    EXPECT_STREQ(model.np_status, "");
}

}  // namespace
