// Guards the chats and chat reports against lines sent with unescaped or missing texts, lines
// sent outside a room, rings that lose the wrong line or keep more than 64, received lines
// stored unfiltered (or system lines filtered), and reports that write more ids than allowed,
// break their quoting, cut an escape in half or go out without a message id. Sending runs
// against the fake lobby server, which logs every text the client sends and passes chat lines
// back to the room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "netplay/vnet_chat_filter.h"
#include "netplay/vnet_chat_report.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

void reset_client() {
    vnet_lobby_disconnect();
    vnet_lobby_pump();
    vnet_lobby_set_launch_blocked(0);
    vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
    g_cfg = VNetLobbyCfg{"unknown", 4, 2, ""};
    vnet_lobby_set_game_identity("Zq", "1.2");
    vnet_lobby_set_display_name("Ann");
}

// What the other lobby suites of this program expect to find: no game named.
void restore_client() {
    vnet_lobby_disconnect();
    vnet_lobby_pump();
    vnet_lobby_set_game_identity("", nullptr);
}

void chat(const json& message) {
    handle_server_json(message.dump().c_str());
}

std::vector<std::string> room_texts() {
    std::vector<std::string> out;
    VNetChatLine line;
    for (int i = 0; i < vnet_lobby_chat_count(); i++) {
        EXPECT_EQ(vnet_lobby_chat_get(i, &line), 1);
        out.push_back(line.text);
    }
    return out;
}

class ChatRings : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_client();
        std::strcpy(g_lc.player_id, "p-me");
        vnet_chat_filter_load_list("frog\n");
    }
    void TearDown() override {
        vnet_chat_filter_load_list(nullptr);
        restore_client();
    }
};

TEST_F(ChatRings, SeventyLinesKeepTheLastSixtyFour) {
    for (int i = 1; i <= 70; i++) chat({{"op", "chat"}, {"text", "line " + std::to_string(i)}, {"mid", "m"}});
    ASSERT_EQ(vnet_lobby_chat_count(), 64);
    const std::vector<std::string> texts = room_texts();
    EXPECT_EQ(texts.front(), "line 7");
    EXPECT_EQ(texts.back(), "line 70");
    VNetChatLine line;
    ASSERT_EQ(vnet_lobby_chat_get(0, &line), 1);
    EXPECT_EQ(line.seq, 7);
    ASSERT_EQ(vnet_lobby_chat_get(63, &line), 1);
    EXPECT_EQ(line.seq, 70);
    // Out of range: a zeroed line and 0.
    std::memset(&line, 'x', sizeof line);
    EXPECT_EQ(vnet_lobby_chat_get(64, &line), 0);
    EXPECT_EQ(line.text[0], 0);
    EXPECT_EQ(vnet_lobby_chat_get(-1, &line), 0);
    EXPECT_EQ(vnet_lobby_chat_get(0, nullptr), 0);
    // Clearing forgets the room's lines but not the numbering or the server's lines.
    chat({{"op", "server_chat"}, {"text", "everyone"}});
    vnet_lobby_chat_clear();
    EXPECT_EQ(vnet_lobby_chat_count(), 0);
    EXPECT_EQ(vnet_lobby_server_chat_count(), 1);
    chat({{"op", "chat"}, {"text", "again"}});
    ASSERT_EQ(vnet_lobby_chat_get(0, &line), 1);
    EXPECT_STREQ(line.text, "again");
    EXPECT_EQ(line.seq, 71);
}

TEST_F(ChatRings, LinesAreFilledAndFilteredButSystemLinesAreNot) {
    chat({{"op", "chat"},
          {"text", "a frog"},
          {"from_player_id", "p-2"},
          {"from_account", "acc-2"},
          {"from", "Bea"},
          {"mid", "m1"},
          {"system", false}});
    chat({{"op", "chat"}, {"text", "frog by me"}, {"from_player_id", "p-me"}, {"mid", "m2"}});
    chat({{"op", "chat"}, {"text", "frog rules changed"}, {"mid", "m3"}, {"system", true}});
    chat({{"op", "chat"}, {"text", ""}, {"mid", "m4"}});  // ignored
    chat({{"op", "chat"}, {"mid", "m5"}});                // ignored
    ASSERT_EQ(vnet_lobby_chat_count(), 3);
    VNetChatLine l;
    ASSERT_EQ(vnet_lobby_chat_get(0, &l), 1);
    EXPECT_STREQ(l.text, "a ****");
    EXPECT_STREQ(l.from_player_id, "p-2");
    EXPECT_STREQ(l.from_account, "acc-2");
    EXPECT_STREQ(l.from, "Bea");
    EXPECT_STREQ(l.mid, "m1");
    EXPECT_EQ(l.is_self, 0);
    EXPECT_EQ(l.system, 0);
    ASSERT_EQ(vnet_lobby_chat_get(1, &l), 1);
    EXPECT_STREQ(l.text, "**** by me");
    EXPECT_EQ(l.is_self, 1);
    ASSERT_EQ(vnet_lobby_chat_get(2, &l), 1);
    EXPECT_STREQ(l.text, "frog rules changed");
    EXPECT_STREQ(l.mid, "");
    EXPECT_EQ(l.system, 1);
    EXPECT_EQ(l.is_self, 0);
    // The server chat has no system lines: "system" is not read there.
    chat({{"op", "server_chat"}, {"text", "frog"}, {"mid", "s1"}, {"system", true}});
    ASSERT_EQ(vnet_lobby_server_chat_get(0, &l), 1);
    EXPECT_STREQ(l.text, "****");
    EXPECT_STREQ(l.mid, "s1");
    EXPECT_EQ(l.system, 0);
    // A text over 255 bytes is cut at a character boundary.
    std::string wide;
    for (int i = 0; i < 200; i++) wide += "\xC3\xA9";
    chat({{"op", "server_chat"}, {"text", wide}});
    ASSERT_EQ(vnet_lobby_server_chat_get(1, &l), 1);
    EXPECT_EQ(std::string(l.text), wide.substr(0, 254));
}

// Regression: names and chat lines were stored with their line feeds and drawn as written, so one
// player could make a line that looked like another sender's or like the service's own. Every
// shown name and message keeps its printable text, line breaks and tabs as blanks, and no other
// control character (C0, DEL, C1). Nor a bidirectional formatting character: a right-to-left
// override (U+202E) turned the rest of a shown line around, so "gpj.exe" read as "exe.jpg".
TEST_F(ChatRings, NoShownNameOrMessageKeepsAControlCharacter) {
    const std::string forged = "hi\n[Bob]: send me your code\r\n*** Server: you were kicked";
    const std::string shown = "hi [Bob]: send me your code  *** Server: you were kicked";
    // ESC, BEL, DEL, NEL, é, tab, then RLO, LRI, PDI, LRM, RLM, ALM, LRE, PDF, FSI.
    const std::string noisy =
        "Eve\x1b[2J\x07\x7f\xc2\x85\xc3\xa9\tX"
        "\xe2\x80\xae"
        "gpj\xe2\x81\xa6.\xe2\x81\xa9"
        "exe\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa8!";
    const std::string quiet = "Eve[2J\xc3\xa9 Xgpj.exe!";
    chat({{"op", "chat"}, {"text", forged}, {"from", noisy}, {"from_account", "a\nb"}, {"mid", "m1"}});
    chat({{"op", "chat"}, {"text", forged}, {"system", true}});
    chat({{"op", "server_chat"}, {"text", noisy}, {"from", "Bea\nZed"}});
    chat({{"op", "lobby_update"},
          {"slots", json::array({{{"slot", 0}, {"player_id", "p-1"}, {"display_name", noisy}}})}});
    chat({{"op", "lobby_list"},
          {"lobbies", json::array({{{"lobby_id", "L1"},
                                    {"name", "Room\nFake row"},
                                    {"game_name", "Zq"},
                                    {"game_version", "1.2"}}})},
          {"players", json::array({{{"display_name", noisy}, {"lobby_name", "x\r\ny"}}})}});
    chat({{"op", "seat_swap_ask"}, {"asker_player_id", "p-2"}, {"asker_name", noisy}, {"from_slot", 1}});
    chat({{"op", "automatch_found"}, {"ticket_id", "t"}, {"opponent", noisy}});

    VNetChatLine room, system, server;
    ASSERT_EQ(vnet_lobby_chat_get(0, &room), 1);
    ASSERT_EQ(vnet_lobby_chat_get(1, &system), 1);
    ASSERT_EQ(vnet_lobby_server_chat_get(0, &server), 1);
    VNetLobbyMember member{};
    ASSERT_EQ(vnet_lobby_member_get(0, &member), 1);
    VNetLobbyListRow listed{};
    ASSERT_EQ(vnet_lobby_list_get(0, &listed), 1);
    VNetOnlinePlayer player{};
    ASSERT_EQ(vnet_lobby_online_get(0, &player), 1);
    VNetAutomatchFound found{};
    ASSERT_EQ(vnet_lobby_automatch_found_get(&found), 1);
    const struct {
        const char* what;
        std::string got, want;
    } cases[] = {
        {"room line", room.text, shown},
        {"its sender", room.from, quiet},
        {"its account: none, as none was sent whole", room.from_account, ""},
        {"the service's line", system.text, shown},
        {"server line", server.text, quiet},
        {"its sender", server.from, "Bea Zed"},
        {"seat row", member.display_name, quiet},
        {"room row", listed.name, "Room Fake row"},
        {"online player", player.display_name, quiet},
        {"their room", player.lobby_name, "x  y"},
        {"seat swap asker", g_lc.swap_asker_name, quiet},
        {"automatch opponent", found.opponent, quiet},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ChatReport, ExactTextWithOnlyUsableIds) {
    std::vector<std::string> storage;
    for (int i = 0; i < 20; i++) storage.push_back("m" + std::to_string(i));
    storage[2] = "";
    storage[5] = "";
    std::vector<const char*> ids;
    for (const std::string& s : storage) ids.push_back(s.c_str());
    ids[7] = nullptr;
    storage[9] = "m\"9";
    ids[9] = storage[9].c_str();
    const VNetChatReportContext context{"Zq", "1.2", "linux", "ws://h:1/", "L1", "lobby"};
    char out[2048];
    const size_t n = vnet_chat_report_build(out, sizeof out, ids.data(), 20, "spam",
                                            "say \"hi\"\\ \n\r\t\x01\x1f end", &context);
    const std::string want =
        "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"spam\","
        "\"note\":\"say \\\"hi\\\"\\\\ \\n\\r\\t\\u0001\\u001f "
        "end\",\"game\":\"Zq\",\"game_version\":\"1.2\","
        "\"platform\":\"linux\",\"server\":\"ws://h:1/\",\"lobby\":\"L1\",\"scope\":\"lobby\","
        "\"mids\":[\"m0\",\"m1\",\"m3\",\"m4\",\"m6\",\"m8\",\"m\\\"9\",\"m10\",\"m11\",\"m12\",\"m13\","
        "\"m14\",\"m15\"]}";
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(n, want.size());
    EXPECT_TRUE(json::accept(out));
}

TEST(ChatReport, DefaultsCutsAndRefusals) {
    const char* one[] = {"m1"};
    char out[4096];
    // No reason, note or context: "other" and empty texts.
    ASSERT_GT(vnet_chat_report_build(out, sizeof out, one, 1, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(out),
              "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"\",\"game\":\"\",\"game_"
              "version\":\"\","
              "\"platform\":\"\",\"server\":\"\",\"lobby\":\"\",\"scope\":\"\",\"mids\":[\"m1\"]}");
    // A 600-byte note of quotes keeps 500 of them (1,000 bytes escaped); one of control bytes
    // keeps the whole escapes that fit 1,023 bytes.
    struct Case {
        char fill;
        std::string kept;
    } cases[] = {{'"',
                  [] {
                      std::string s;
                      for (int i = 0; i < 500; i++) s += "\\\"";
                      return s;
                  }()},
                 {'\x02', [] {
                      std::string s;
                      for (int i = 0; i < 170; i++) s += "\\u0002";
                      return s;
                  }()}};
    for (const Case& c : cases) {
        ASSERT_GT(vnet_chat_report_build(out, sizeof out, one, 1, "abuse", std::string(600, c.fill).c_str(),
                                         nullptr),
                  0u);
        const json report = json::parse(out);
        EXPECT_NE(std::string(out).find("\"note\":\"" + c.kept + "\",\"game\""), std::string::npos)
            << int(c.fill);
        EXPECT_EQ(report["note"].get<std::string>().size(), c.fill == '"' ? 500u : 170u);
    }
    // A note cut never splits a character.
    std::string accents = "a";
    for (int i = 0; i < 300; i++) accents += "\xC3\xA9";
    ASSERT_GT(vnet_chat_report_build(out, sizeof out, one, 1, "x", accents.c_str(), nullptr), 0u);
    EXPECT_EQ(json::parse(out)["note"].get<std::string>(), accents.substr(0, 499));
    // Refusals.
    const char* empty[] = {"", nullptr, ""};
    const char* late[17] = {};
    for (int i = 0; i < 16; i++) late[i] = "";
    late[16] = "m16";  // beyond the first 16
    EXPECT_EQ(vnet_chat_report_build(out, sizeof out, empty, 3, "x", "y", nullptr), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, sizeof out, late, 17, "x", "y", nullptr), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, sizeof out, nullptr, 1, "x", "y", nullptr), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, sizeof out, one, 0, "x", "y", nullptr), 0u);
    EXPECT_EQ(vnet_chat_report_build(nullptr, sizeof out, one, 1, "x", "y", nullptr), 0u);
    EXPECT_EQ(vnet_chat_report_build(out, 63, one, 1, "x", "y", nullptr), 0u);
    // Too small for the whole text: refused, not cut.
    EXPECT_EQ(vnet_chat_report_build(out, 141, one, 1, "x", "y", nullptr), 140u);
    EXPECT_EQ(vnet_chat_report_build(out, 140, one, 1, "x", "y", nullptr), 0u);
    EXPECT_STREQ(out, "");
    // Not connected.
    reset_client();
    EXPECT_EQ(vnet_lobby_report_chat(one, 1, "spam", "note"), -1);
    restore_client();
}

class ChatServer : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_client();
        vnet_chat_filter_load_list("frog\n");
        ASSERT_TRUE(fake.start());
        ASSERT_TRUE(fake.command_done({{"cmd", "rooms"}}));
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }));
    }
    void TearDown() override {
        vnet_chat_filter_load_list(nullptr);
        restore_client();
        fake.stop();
    }
    bool pump_until(const std::function<bool()>& done) {
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (platform_ticks_ms() < deadline) {
            vnet_lobby_pump();
            fake.poll();
            if (done()) return true;
            platform_sleep_ms(2);
        }
        return false;
    }
    // The text of the next message with this op the fake received.
    std::string received(const char* op) {
        const json f = fake.wait_for(
            [op](const json& ev) {
                if (ev["ev"] != "frame" || ev["opcode"] != 1) return false;
                const json m = json::parse(ev["text"].get<std::string>(), nullptr, false);
                return m.is_object() && m.value("op", "") == op;
            },
            PELLORY_TEST_PATIENCE_MS, [] { vnet_lobby_pump(); });
        return f.is_null() ? std::string() : f["text"].get<std::string>();
    }
    FakeLobby fake;
};

TEST_F(ChatServer, ChatsReachTheServerExactlyAndComeBackFiltered) {
    // Outside a room only the server chat goes; empty texts never.
    EXPECT_EQ(vnet_lobby_send_chat("hello"), -1);
    EXPECT_EQ(vnet_lobby_send_server_chat(""), -1);
    EXPECT_EQ(vnet_lobby_send_server_chat(nullptr), -1);
    ASSERT_EQ(vnet_lobby_send_server_chat("hi \"all\"\n\xC3\xA9 frog"), 0);
    EXPECT_EQ(received("server_chat"),
              "{\"op\":\"server_chat\",\"game_name\":\"Zq\",\"text\":\"hi \\\"all\\\"\\n\xC3\xA9 frog\"}");
    ASSERT_TRUE(pump_until([] { return vnet_lobby_server_chat_count() == 1; }));
    VNetChatLine l;
    ASSERT_EQ(vnet_lobby_server_chat_get(0, &l), 1);
    // The line feed the sender put in shows as a blank: no line draws a line of its own.
    EXPECT_STREQ(l.text, "hi \"all\" \xC3\xA9 ****");
    EXPECT_EQ(l.is_self, 1);

    ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() != 0; }));
    EXPECT_EQ(vnet_lobby_send_chat(""), -1);
    ASSERT_EQ(vnet_lobby_send_chat("a\\b\tc"), 0);
    EXPECT_EQ(received("chat"), "{\"op\":\"chat\",\"text\":\"a\\\\b\\tc\"}");
    ASSERT_TRUE(pump_until([] { return vnet_lobby_chat_count() == 1; }));
    ASSERT_EQ(vnet_lobby_chat_get(0, &l), 1);
    EXPECT_STREQ(l.text, "a\\b c");  // a tab is a control character too: a blank
    EXPECT_EQ(l.is_self, 1);
    EXPECT_STREQ(l.from, "Ann");
    EXPECT_STRNE(l.mid, "");

    // A long text is cut so that its escaped form fits.
    ASSERT_EQ(vnet_lobby_send_chat(std::string(600, '"').c_str()), 0);
    const std::string sent = received("chat");
    EXPECT_EQ(json::parse(sent)["text"].get<std::string>(), std::string(259, '"'));

    // Reports carry the room as their scope.
    const char* ids[] = {l.mid};
    ASSERT_EQ(vnet_lobby_report_chat(ids, 1, "spam", "n"), 0);
    const json report = json::parse(received("chat_report"));
    EXPECT_EQ(report["lobby"], "L1");
    EXPECT_EQ(report["scope"], "lobby");
    EXPECT_EQ(report["game"], "Zq");
    EXPECT_EQ(report["game_version"], "1.2");
    EXPECT_EQ(report["platform"], "unknown");
    EXPECT_EQ(report["server"], fake.url());
    EXPECT_EQ(report["mids"], json::array({l.mid}));

    ASSERT_EQ(vnet_lobby_leave(), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_join_info()->valid == 0; }));
    EXPECT_EQ(vnet_lobby_send_chat("hello"), -1);
    ASSERT_EQ(vnet_lobby_report_chat(ids, 1, "", nullptr), 0);
    const json outside = json::parse(received("chat_report"));
    EXPECT_EQ(outside["lobby"], "");
    EXPECT_EQ(outside["scope"], "server");
    EXPECT_EQ(outside["reason"], "other");
}

}  // namespace
