// Guards the account sign-in against its faults: a proof the server's own HMAC rejects, a saved
// credential forgotten on a passing outage or kept after the server rejected it, a sign-in that
// reports success without one, a server-given address that is not a web page reaching the
// opener, a credential left in a plain file, a request over plain HTTP to another machine, a
// name cut inside a character, a worker that outlives the module's shutdown, and a crypto library
// torn down at exit under a worker still running.
#include "netplay/vnet_auth.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "net_namespace.h"
#include "platform/platform_fs.h"
#include "platform/platform_net.h"
#include "platform/platform_process.h"
#include "platform/platform_secret.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

const char* kTextResumeFailed =
    "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";

void quick_sleep(uint32_t ms) {
    platform_sleep_ms(ms ? 1 : 0);
}

bool settled() {
    return pellory_test_wait_until([] { return vnet_account_state() != VNET_ACCOUNT_WORKING; },
                                   PELLORY_TEST_PATIENCE_MS, 5);
}

// A job's result is visible a moment before its worker is free again.
int when_idle(const std::function<int()>& start) {
    int result = -1;
    pellory_test_wait_until([&] { return (result = start()) == 0; }, PELLORY_TEST_PATIENCE_MS, 5);
    return result;
}

std::string stored_credential(const char* location = "") {
    std::string value;
    return platform_secret_load("netplay_secret", location, &value) == PLATFORM_SECRET_OK ? value : "";
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

class AccountTest : public testing::Test {
   public:
    void SetUp() override {
        platform_secret_use_memory(true);
        vnet_account_set_sleep_hook(quick_sleep);
        m_dir = pellory_test_temp_dir("vnet_auth");
        // The opener the worker finds first in PATH records its arguments and fetches consent pages.
        std::filesystem::create_symlink(lobby_test_script("fake_xdg_open.py"), m_dir + "/xdg-open");
        const char* path = std::getenv("PATH");
        m_path_value = m_dir + ":" + (path ? path : "/usr/bin:/bin");
        m_path = std::make_unique<PelloryScopedEnv>("PATH", m_path_value.c_str());
        m_opened_log = m_dir + "/opened.jsonl";
        m_log_env = std::make_unique<PelloryScopedEnv>("FAKE_XDG_OPEN_LOG", m_opened_log.c_str());
        ASSERT_TRUE(m_lobby->start());
    }

    void TearDown() override {
        vnet_account_shutdown();
        vnet_account_set_sleep_hook(nullptr);
        platform_secret_use_memory(false);
        m_lobby->stop();
    }

    // A fresh module and fake lobby between the cases of one test.
    void restart() {
        vnet_account_shutdown();
        platform_secret_use_memory(true);
        vnet_account_set_sleep_hook(quick_sleep);
        m_lobby->stop();
        m_lobby = std::make_unique<FakeLobby>();
        ASSERT_TRUE(m_lobby->start());
        // A log of its own per case: an opener of an earlier case may still be writing.
        m_opened_log = m_dir + "/opened-" + std::to_string(++m_case) + ".jsonl";
        m_log_env.reset();
        m_log_env = std::make_unique<PelloryScopedEnv>("FAKE_XDG_OPEN_LOG", m_opened_log.c_str());
    }

    void add_account(const char* id, const char* secret, const char* handle = "Hand",
                     const char* user = "user") {
        m_lobby->command({{"cmd", "auth_account"},
                          {"player_id", id},
                          {"secret", secret},
                          {"handle", handle},
                          {"username", user}});
    }

    void canned(const char* path, int status, const std::string& body, int times = 1) {
        m_lobby->command(
            {{"cmd", "auth_reply"}, {"path", path}, {"status", status}, {"body", body}, {"times", times}});
    }

    // Waits until the fake lobby has carried out every command sent so far.
    void sync() {
        m_lobby->command({{"cmd", "sync"}, {"id", ++m_sync}});
        ASSERT_FALSE(m_lobby->wait_for(lobby_ev("sync", "id", m_sync), PELLORY_TEST_PATIENCE_MS).is_null());
    }

    // Every auth event so far for `path` (all paths when null), after the lobby has caught up.
    std::vector<json> auth_events(const char* path = nullptr) {
        sync();
        std::vector<json> out;
        for (const json& e : m_lobby->events("auth"))
            if (!path || e.value("path", "") == path) out.push_back(e);
        return out;
    }

    // What the opener recorded, once `expected` lines are there (it runs detached) or 10 s passed.
    std::vector<std::string> opened(size_t expected = 0) {
        if (expected)
            pellory_test_wait_until([&] { return opened().size() >= expected; }, PELLORY_TEST_PATIENCE_MS, 5);
        std::vector<std::string> lines;
        for (const std::string& line : pellory_test_split(pellory_test_read_file(m_opened_log), '\n'))
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<FakeLobby> m_lobby = std::make_unique<FakeLobby>();
    std::string m_dir;
    std::string m_path_value;
    std::string m_opened_log;
    std::unique_ptr<PelloryScopedEnv> m_path;
    std::unique_ptr<PelloryScopedEnv> m_log_env;
    int m_sync = 0;
    int m_case = 0;
};

TEST(AccountServer, TakenFromTheLobbyUrl) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        int secure;
    };
    const Case cases[] = {
        {"ws://lobby.example:9000/", "lobby.example", 9000, 0},
        {"ws://lobby.example/", "lobby.example", 8765, 0},
        {"wss://lobby.example:443/rooms", "lobby.example", 443, 1},
        {"ws://[::1]/", "[::1]", 8765, 0},
        {"ws://[::1]:9001/", "[::1]", 9001, 0},
        {"lobby.example:7000", "lobby.example", 7000, 0},
        {"ws://lobby.example:99999/", "lobby.example", 0, 0},  // not a port: nothing is reached
        {"ws://lobby.example:80x/", "lobby.example", 0, 0},
    };
    for (const Case& c : cases) {
        char host[192];
        int port = -1, secure = -1;
        EXPECT_EQ(vnet_account_parse_server(c.url, host, sizeof host, &port, &secure), 1) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
    }
    // A host longer than the field is cut at 191 characters.
    char host[192];
    int port = 0, secure = 0;
    vnet_account_parse_server(("ws://" + std::string(300, 'h') + "/").c_str(), host, sizeof host, &port,
                              &secure);
    EXPECT_EQ(std::string(host), std::string(191, 'h'));
}

TEST(AccountReply, ReadsStringMembersOfTheReplyObjectOnly) {
    struct Case {
        const char* body;
        int present;
        const char* value;
    };
    const Case cases[] = {
        {R"({"nonce":"n-1"})", 1, "n-1"},
        {R"({ "other" : 1, "nonce" : "a\"b\\c\nd" })", 1, "a\"b\\c\nd"},
        {R"({"nonce":"\u0041\u00e9"})", 1, "A\xc3\xa9"},  // escapes are decoded
        {R"({"nonce":5})", 0, ""},
        {R"({"nonce":null})", 0, ""},
        {R"({"nonce":["x"]})", 0, ""},
        {R"({"note":"\"nonce\":\"planted\""})", 0, ""},  // the key inside another value is no member
        {R"({"inner":{"nonce":"deep"}})", 0, ""},
        {R"(["nonce","x"])", 0, ""},
        {R"({"nonce":"cut)", 0, ""},
        {"not json", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(vnet_account_reply_field(c.body, std::strlen(c.body), "nonce", out, sizeof out), c.present)
            << c.body;
        EXPECT_STREQ(out, c.value) << c.body;
    }
    // Cut at the field's capacity, never inside a UTF-8 sequence.
    const std::string body = R"({"nonce":"abcdefgh\u00e9"})";
    char out[10];
    EXPECT_EQ(vnet_account_reply_field(body.data(), body.size(), "nonce", out, sizeof out), 1);
    EXPECT_STREQ(out, "abcdefgh");
}

TEST(AccountCredential, FirstLineSplitAtTheFirstBlank) {
    struct Case {
        std::string text;
        int found;
        std::string id;
        std::string secret;
    };
    const Case cases[] = {
        {"player-1 s3cret\n", 1, "player-1", "s3cret"},
        {"player-1 s3cret with blanks\r\nsecond line", 1, "player-1", "s3cret with blanks"},
        {"player-1 " + std::string(300, 's'), 1, "player-1", std::string(95, 's')},
        {std::string(80, 'p') + " secret", 1, std::string(63, 'p'), "secret"},
        {std::string(500, 'x') + " late-blank", 0, "", ""},  // no blank within 167 bytes
        {"noblank\n", 0, "", ""},
        {" secret-without-id", 0, "", ""},
        {"id-without-secret \n", 0, "", ""},
        {"\nplayer-1 s3cret", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        char id[64], secret[96];
        EXPECT_EQ(vnet_account_parse_credential(c.text.data(), c.text.size(), id, secret), c.found) << c.text;
        EXPECT_EQ(std::string(id), c.id) << c.text;
        EXPECT_EQ(std::string(secret), c.secret) << c.text;
    }
}

TEST_F(AccountTest, ResumeSignsInWithAProofTheServerChecksAndTheServiceHeaders) {
    add_account("player-7", "correct horse", "Seven", "seven_user");
    sync();
    platform_secret_store("netplay_secret", "", "t", "player-7 correct horse");
    vnet_account_init(m_lobby->url().c_str());
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_OUT);
    vnet_account_pump();
    ASSERT_TRUE(settled());
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN) << vnet_account_error();
    EXPECT_STREQ(vnet_account_session(), "sess-1");
    EXPECT_STREQ(vnet_account_handle(), "Seven");
    EXPECT_STREQ(vnet_account_username(), "seven_user");
    const std::vector<json> sessions = auth_events("/auth/session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].value("proof_ok", false));
    EXPECT_EQ(sessions[0]["body"].get<std::string>().find("correct horse"), std::string::npos);

    // The request head is the service's: the request line, then exactly these four headers.
    std::string head;
    for (const json& e : m_lobby->events("http"))
        if (e["request"].get<std::string>().rfind("POST /auth/challenge ", 0) == 0) head = e["request"];
    const std::vector<std::string> lines = pellory_test_split(head, '\n');
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "POST /auth/challenge HTTP/1.1\r");
    const std::string body = auth_events("/auth/challenge").at(0)["body"];
    EXPECT_EQ(body, R"({"player_id":"player-7"})");
    std::set<std::string> headers;
    for (size_t i = 1; i < lines.size(); i++)
        if (lines[i] != "\r" && !lines[i].empty()) headers.insert(lines[i]);
    const std::set<std::string> expected = {
        "Host: 127.0.0.1:" + std::to_string(m_lobby->port()) + "\r", "Content-Type: application/json\r",
        "Content-Length: " + std::to_string(body.size()) + "\r", "Connection: close\r"};
    EXPECT_EQ(headers, expected);

    // Once per process: another pump starts nothing.
    vnet_account_pump();
    platform_sleep_ms(100);
    EXPECT_EQ(auth_events("/auth/challenge").size(), 1u);
}

TEST_F(AccountTest, ResumeKeepsTheCredentialThroughOutagesAndForgetsItOnlyWhenRejected) {
    struct Case {
        const char* name;
        std::function<void(AccountTest*)> arrange;
        int state;
        const char* error;
        bool kept;
        size_t challenges;
    };
    const Case cases[] = {
        {"unknown player", [](AccountTest*) {}, VNET_ACCOUNT_SIGNED_OUT, "", false, 1},
        {"challenge 500 three times",
         [](AccountTest* t) {
             t->add_account("p", "s");
             t->canned("/auth/challenge", 500, "{}", 3);
         },
         VNET_ACCOUNT_FAILED, kTextResumeFailed, true, 3},
        {"two outages, then through",
         [](AccountTest* t) {
             t->add_account("p", "s");
             t->canned("/auth/challenge", 502, "{}", 2);
         },
         VNET_ACCOUNT_SIGNED_IN, "", true, 3},
        {"challenge without a nonce",
         [](AccountTest* t) {
             t->add_account("p", "s");
             t->canned("/auth/challenge", 200, R"({"nonce":7})", 3);
         },
         VNET_ACCOUNT_FAILED, kTextResumeFailed, true, 3},
        {"session refused", [](AccountTest* t) { t->add_account("p", "other secret"); },
         VNET_ACCOUNT_SIGNED_OUT, "", false, 1},
        {"session 200 without a token",
         [](AccountTest* t) {
             t->add_account("p", "s");
             t->canned("/auth/session", 200, R"({"handle":"h"})", 3);
         },
         VNET_ACCOUNT_FAILED, kTextResumeFailed, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.arrange(this);
        sync();
        platform_secret_store("netplay_secret", "", "t", "p s");
        vnet_account_init(m_lobby->url().c_str());
        vnet_account_pump();
        ASSERT_TRUE(settled());
        EXPECT_EQ(vnet_account_state(), c.state);
        EXPECT_STREQ(vnet_account_error(), c.error);
        EXPECT_EQ(stored_credential(), c.kept ? "p s" : "");
        EXPECT_EQ(auth_events("/auth/challenge").size(), c.challenges);
        if (c.state != VNET_ACCOUNT_SIGNED_IN) {
            EXPECT_STREQ(vnet_account_session(), "");
        }
    }
}

TEST_F(AccountTest, BrowserSignInThenHandleAndSignOut) {
    m_lobby->command({{"cmd", "auth_options"}, {"pending_polls", 3}});
    sync();
    vnet_account_init(m_lobby->url().c_str());
    ASSERT_EQ(vnet_account_login_begin(), 0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN) << vnet_account_error();
    // The opener got the consent page as its one argument.
    const std::vector<std::string> opened_lines = opened(1);
    ASSERT_EQ(opened_lines.size(), 1u);
    const json args = json::parse(opened_lines[0]);
    ASSERT_EQ(args.size(), 1u);
    const std::string consent =
        "http://127.0.0.1:" + std::to_string(m_lobby->port()) + "/auth/discord/consent?code=";
    EXPECT_EQ(args[0].get<std::string>().rfind(consent, 0), 0u) << args[0];
    EXPECT_EQ(auth_events("/auth/discord/poll").size(), 4u);  // three times 202, then 200

    const json approved = auth_events("/auth/discord/poll").back();
    const std::string player = approved["player_id"];
    EXPECT_EQ(stored_credential(), player + " " + approved["secret"].get<std::string>());
    EXPECT_STREQ(vnet_account_handle(), ("Handle-" + player.substr(player.size() - 6)).c_str());
    EXPECT_NE(std::string(vnet_account_session()), "");

    // Regression: a name longer than its field was cut inside a character, and the server kept a
    // broken name (shown with a replacement mark). It is cut between characters.
    const std::string long_name = std::string(60, 'n') + "\xF0\x9F\x98\x80";  // an emoji at bytes 60..63
    EXPECT_EQ(when_idle([&] { return vnet_account_set_handle(long_name.c_str()); }), 0)
        << vnet_account_error();
    EXPECT_EQ(std::string(vnet_account_handle()), std::string(60, 'n'));

    EXPECT_EQ(when_idle([] { return vnet_account_set_handle("New \"Name\""); }), 0) << vnet_account_error();
    EXPECT_STREQ(vnet_account_handle(), "New \"Name\"");
    EXPECT_TRUE(auth_events("/auth/handle").at(0).value("proof_ok", false));
    canned("/auth/handle", 409, R"({"error":"taken"})");
    sync();
    EXPECT_EQ(vnet_account_set_handle("Taken"), -1);
    EXPECT_STREQ(vnet_account_error(), "That name can't be used. Please pick another one.");
    EXPECT_STREQ(vnet_account_handle(), "New \"Name\"");
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN);

    ASSERT_EQ(when_idle(vnet_account_sign_out), 0);
    ASSERT_TRUE(pellory_test_wait_until([] { return vnet_account_state() == VNET_ACCOUNT_SIGNED_OUT; },
                                        PELLORY_TEST_PATIENCE_MS, 5));
    const std::vector<json> revokes = auth_events("/auth/secret/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_TRUE(revokes[0].value("proof_ok", false));
    EXPECT_EQ(stored_credential(), "");
    EXPECT_STREQ(vnet_account_session(), "");
    EXPECT_STREQ(vnet_account_handle(), "");
    EXPECT_STREQ(vnet_account_username(), "");
}

TEST_F(AccountTest, BrowserSignInFailuresEndWithTheirTexts) {
    const std::string pending = R"({"url":"http://127.0.0.1:1/elsewhere","code":"dev-canned"})";
    struct Case {
        const char* name;
        std::function<void(AccountTest*)> arrange;
        const char* error;
        size_t opened;
    };
    const Case cases[] = {
        {"start 503",
         [](AccountTest* t) {
             t->m_lobby->command({{"cmd", "auth_options"}, {"offered", false}});
         },
         "This lobby server does not offer account sign-in.", 0},
        {"start not JSON",
         [](AccountTest* t) { t->canned("/auth/discord/start", 200, "url=http://x code=y"); },
         "Could not reach the lobby server to start the sign-in.", 0},
        {"start url not a string",
         [](AccountTest* t) { t->canned("/auth/discord/start", 200, R"({"url":5,"code":"c"})"); },
         "Could not reach the lobby server to start the sign-in.", 0},
        {"start reply over 4095 bytes",
         [](AccountTest* t) {
             // The members after the cut are never read.
             t->canned(
                 "/auth/discord/start", 200,
                 R"({"pad":")" + std::string(4200, 'p') + R"(","url":"http://127.0.0.1:1/","code":"c"})");
         },
         "Could not reach the lobby server to start the sign-in.", 0},
        {"start without code",
         [](AccountTest* t) { t->canned("/auth/discord/start", 200, R"({"url":"http://127.0.0.1:1/"})"); },
         "Could not reach the lobby server to start the sign-in.", 0},
        {"javascript url",
         [](AccountTest* t) {
             t->canned("/auth/discord/start", 200, R"x({"url":"javascript:alert(1)","code":"c"})x");
         },
         "Could not launch a browser. Check your default browser setup, then press Retry.", 0},
        {"file url",
         [](AccountTest* t) {
             t->canned("/auth/discord/start", 200, R"({"url":"file:///etc/passwd","code":"c"})");
         },
         "Could not launch a browser. Check your default browser setup, then press Retry.", 0},
        {"url with a newline",
         [](AccountTest* t) {
             t->canned("/auth/discord/start", 200, R"({"url":"http://127.0.0.1/a\n--help","code":"c"})");
         },
         "Could not launch a browser. Check your default browser setup, then press Retry.", 0},
        {"url with a leading dash",
         [](AccountTest* t) {
             t->canned("/auth/discord/start", 200, R"({"url":"-http://127.0.0.1/","code":"c"})");
         },
         "Could not launch a browser. Check your default browser setup, then press Retry.", 0},
        {"poll 403 expired",
         [&](AccountTest* t) {
             t->canned("/auth/discord/start", 200, pending);
             t->canned("/auth/discord/poll", 403, R"({"error":"expired"})");
         },
         "That sign-in expired before it finished. Press Retry to start a new one.", 1},
        {"poll 403",
         [&](AccountTest* t) {
             t->canned("/auth/discord/start", 200, pending);
             t->canned("/auth/discord/poll", 403, R"({"error":"denied"})");
         },
         "Account sign-in did not complete. Press Retry.", 1},
        {"poll reply under 12 bytes",
         [&](AccountTest* t) {
             t->canned("/auth/discord/start", 200, pending);
             t->m_lobby->command(
                 {{"cmd", "auth_reply"}, {"path", "/auth/discord/poll"}, {"raw", "HTTP/1.1 2"}});
         },
         "Lost contact with the lobby server during sign-in. Press Retry.", 1},
        {"poll reply without a status line",
         [&](AccountTest* t) {
             t->canned("/auth/discord/start", 200, pending);
             t->m_lobby->command({{"cmd", "auth_reply"},
                                  {"path", "/auth/discord/poll"},
                                  {"raw", "garbage that is no HTTP at all\r\n\r\n{}"}});
         },
         "Lost contact with the lobby server during sign-in. Press Retry.", 1},
        {"202 forever",
         [&](AccountTest* t) {
             t->canned("/auth/discord/start", 200, pending);
             t->canned("/auth/discord/poll", 202, R"({"status":"pending"})", 150);
         },
         "Account sign-in did not answer in time. Press Retry.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.arrange(this);
        sync();
        vnet_account_init(m_lobby->url().c_str());
        ASSERT_EQ(vnet_account_login_begin(), 0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_FAILED);
        EXPECT_STREQ(vnet_account_error(), c.error);
        EXPECT_EQ(vnet_account_available(), std::string(c.name) == "start 503" ? 0 : 1);
        EXPECT_EQ(opened(c.opened).size(), c.opened);
        EXPECT_STREQ(vnet_account_session(), "");
        EXPECT_EQ(stored_credential(), "");
        if (std::string(c.name) == "202 forever") {
            EXPECT_EQ(auth_events("/auth/discord/poll").size(), 150u);
        }
    }
}

TEST_F(AccountTest, PollFailureLineShowsABoundedPrintableBody) {
    canned("/auth/discord/start", 200, R"({"url":"http://127.0.0.1:1/elsewhere","code":"dev-canned"})");
    canned("/auth/discord/poll", 500, "bad\x1b[31m\r\nnews " + std::string(400, 'z'));
    sync();
    vnet_account_init(m_lobby->url().c_str());
    testing::internal::CaptureStderr();
    ASSERT_EQ(vnet_account_login_begin(), 0);
    ASSERT_TRUE(settled());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string expected =
        "vnet_account: poll ended with HTTP 500 bad?[31m??news " + std::string(200 - 15, 'z') + "\n";
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_STREQ(vnet_account_error(), "Account sign-in did not complete. Press Retry.");
}

TEST_F(AccountTest, SignInWithoutASecretHoldsForThisRunOnly) {
    m_lobby->command({{"cmd", "auth_options"}, {"pending_polls", 0}, {"omit_secret", true}});
    sync();
    vnet_account_init(m_lobby->url().c_str());
    ASSERT_EQ(vnet_account_login_begin(), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN);
    EXPECT_NE(std::string(vnet_account_session()), "");
    EXPECT_EQ(stored_credential(), "");
    // The next start has nothing to resume.
    vnet_account_shutdown();
    vnet_account_init(m_lobby->url().c_str());
    vnet_account_pump();
    platform_sleep_ms(100);
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_OUT);
    EXPECT_TRUE(auth_events("/auth/challenge").empty());
}

TEST_F(AccountTest, SetHandleNeedsASignIn) {
    vnet_account_init(m_lobby->url().c_str());
    EXPECT_EQ(vnet_account_set_handle("Someone"), -1);
    EXPECT_STREQ(vnet_account_error(), "Sign in before changing your name.");
    EXPECT_EQ(vnet_account_set_handle(""), -1);
    EXPECT_EQ(vnet_account_set_handle(nullptr), -1);
    EXPECT_TRUE(auth_events().empty());
}

TEST_F(AccountTest, PlainCredentialFileMovesIntoTheStoreOnlyWhenTheStoreHoldsIt) {
    const std::string configured = m_dir + "/netplay_secret";
    struct Case {
        const char* name;
        bool configured_file;  // else the file lies in the working directory
        bool store_fails;
    };
    const Case cases[] = {
        {"configured location", true, false},
        {"working directory beside a configured location", false, false},
        {"store failing", true, true},
    };
    char cwd[4096];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const std::string work = pellory_test_temp_dir("vnet_auth_cwd");
        ASSERT_TRUE(platform_set_cwd(work.c_str()));
        const std::string file = c.configured_file ? configured : work + "/netplay_secret";
        write_file(file, "legacy-1 old secret\nignored second line\n");
        add_account("legacy-1", "old secret", "Old");
        sync();
        platform_secret_memory_fail(c.store_fails);
        vnet_account_set_secret_path(configured.c_str());
        testing::internal::CaptureStderr();
        vnet_account_init(m_lobby->url().c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(platform_file_exists(file.c_str()), c.store_fails);
        platform_secret_memory_fail(false);
        EXPECT_EQ(stored_credential(configured.c_str()), c.store_fails ? "" : "legacy-1 old secret");
        EXPECT_EQ(stored_credential(), "");  // kept under its location, not the default
        EXPECT_EQ(err.find("old secret"), std::string::npos);
        if (c.store_fails) {
            EXPECT_NE(err.find("the file stays"), std::string::npos) << err;
        }
        // Either way the credential serves this run.
        platform_secret_memory_fail(c.store_fails);
        vnet_account_pump();
        ASSERT_TRUE(settled());
        EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN) << vnet_account_error();
        platform_secret_memory_fail(false);
        ASSERT_TRUE(platform_set_cwd(cwd));
        std::error_code ec;
        std::filesystem::remove(configured, ec);
    }
}

TEST_F(AccountTest, ShutdownAbortsADelayedReply) {
    m_lobby->command({{"cmd", "auth_reply"},
                      {"path", "/auth/discord/start"},
                      {"status", 200},
                      {"body", R"({"url":"http://127.0.0.1:1/","code":"c"})"},
                      {"delay_ms", 600000}});
    sync();
    vnet_account_init(m_lobby->url().c_str());
    ASSERT_EQ(vnet_account_login_begin(), 0);
    ASSERT_FALSE(m_lobby->wait_for(lobby_ev("auth", "path", "/auth/discord/start"), PELLORY_TEST_PATIENCE_MS)
                     .is_null());
    // The reply is ten minutes off, past the test's own timeout: a shutdown that waited for it
    // instead of aborting the request would never return here.
    vnet_account_shutdown();
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_OUT);
}

// A wss:// lobby means https for the sign-in, with the server's certificate checked: a
// self-signed one that nothing vouches for ends the handshake before any request is sent.
TEST(AccountSecure, WssLobbySignsInOverHttpsAndChecksTheCertificate) {
    const std::string dir = pellory_test_temp_dir("vnet_auth_tls");
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    ASSERT_EQ(
        platform_run_process({lobby_test_openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                             dir + "/openssl.log"),
        0)
        << pellory_test_read_file(dir + "/openssl.log");
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start(cert, key));
    platform_secret_use_memory(true);
    vnet_account_init(lobby.url().c_str());
    ASSERT_EQ(vnet_account_login_begin(), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_FAILED);
    EXPECT_STREQ(vnet_account_error(), "Could not reach the lobby server to start the sign-in.");
    EXPECT_FALSE(lobby.wait_for(lobby_ev("tls_error"), PELLORY_TEST_PATIENCE_MS).is_null());
    EXPECT_TRUE(lobby.events("auth").empty());
    vnet_account_shutdown();
    platform_secret_use_memory(false);
    lobby.stop();
}

// Inside a namespace with nothing but loopback no other machine can be reached, so a refusal
// that came from a failed connection would show a different text.
TEST(AccountInsecure, PlainHttpToAnotherMachineIsRefusedBeforeConnecting) {
    const std::string why = net_namespace_unavailable();
    if (!why.empty()) PELLORY_TEST_NEEDS(why);
    NetNamespace ns;
    ASSERT_TRUE(ns.create());
    LineChild probe;
    ASSERT_TRUE(probe.start(ns.exec_argv({VNET_AUTH_PROBE, "ws://203.0.113.7:8765/"})));
    std::vector<json> steps;
    std::string line;
    while (steps.size() < 2 && probe.read_line(&line, PELLORY_TEST_PATIENCE_MS))
        steps.push_back(json::parse(line));
    ASSERT_EQ(steps.size(), 2u);
    for (const json& step : steps) {
        SCOPED_TRACE(step.dump());
        EXPECT_EQ(step["state"], VNET_ACCOUNT_FAILED);
        EXPECT_EQ(step["error"], "Sign-in needs a secure (wss://) lobby address.");
    }
    EXPECT_EQ(probe.stop(), 0);
}

// A worker that was started and never joined aborted the process at exit ("terminate called
// without an active exception") on every way out that skipped the netplay host's shutdown: an
// exit after a fatal error, quitting the launcher after a sign-in attempt. Every exit path now
// ends with its own code.
TEST(AccountExit, AnExitThatSkipsTheShutdownEndsWithItsOwnCode) {
    for (const bool settle_first : {false, true}) {
        SCOPED_TRACE(settle_first ? "the job has ended" : "the job may still run");
        const int status = pellory_test_in_child([settle_first] {
            platform_secret_use_memory(true);
            platform_secret_store("netplay_secret", "", "probe", "probe-player probe-secret");
            vnet_account_init("ws://127.0.0.1:9/");
            vnet_account_pump();
            if (vnet_account_state() != VNET_ACCOUNT_WORKING && vnet_account_state() != VNET_ACCOUNT_FAILED)
                return 1;
            if (settle_first) settled();
            std::exit(3);
        });
        EXPECT_EQ(status, 3) << "-1: the process was ended by a signal";
    }
}

// The connection of a sign-in request that waits for a reply which never comes.
int64_t g_unanswered = -1;

// Runs inside the crypto library's exit cleanup, which frees that library's state for every
// thread: by then the worker must have stopped, its request closed.
void end_if_the_request_is_open(void) {
    char buffer[512];
    int would_block = 0;
    int n = 0;
    while ((n = platform_net_recv(g_unanswered, buffer, sizeof buffer, &would_block)) > 0) {
    }
    if (n < 0 && would_block) std::_Exit(4);
}

// Set up by the worker's first request, the HTTP and crypto libraries registered their exit
// cleanup after the hook that stops the worker, so it ran first, under a running worker: now and
// then a crash, a double free or a leaked error state at exit. Here the worker is held in a
// request that is never answered while the process exits.
TEST(AccountExit, TheCryptoLibraryIsCleanedUpOnlyAfterTheWorkerStopped) {
    const int status = pellory_test_in_child([] {
        PlatformSockAddrIn at{};
        at.family = PLATFORM_NET_AF_INET;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(&at.addr_be, loopback, sizeof loopback);
        const int64_t listener = platform_net_tcp_listen(&at, 1);
        if (listener < 0 || platform_net_local_address(listener, &at) != 0) return 1;
        const int port = (at.port_be >> 8 | at.port_be << 8) & 0xFFFF;
        platform_secret_use_memory(true);
        platform_secret_store("netplay_secret", "", "probe", "probe-player probe-secret");
        vnet_account_init(("ws://127.0.0.1:" + std::to_string(port) + "/").c_str());
        vnet_account_pump();
        pellory_test_wait_until(
            [listener] {
                int would_block = 0;
                g_unanswered = platform_net_tcp_accept(listener, &would_block);
                return g_unanswered >= 0;
            },
            PELLORY_TEST_PATIENCE_MS, 5);
        // The request has been sent: the worker waits for its reply.
        if (g_unanswered < 0 || platform_net_poll_readable(g_unanswered, PELLORY_TEST_PATIENCE_MS) != 1)
            return 2;
        OPENSSL_atexit(end_if_the_request_is_open);
        std::exit(3);
    });
    EXPECT_EQ(status, 3) << "4: the crypto library was cleaned up while the worker's request was open; "
                            "-1: the process was ended by a signal";
}

}  // namespace
