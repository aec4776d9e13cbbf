// Guards the lobby client's JSON reading and writing against forged fields (a key found inside
// another player's name, braces inside strings counted as structure), undecoded \u escapes,
// texts cut inside a UTF-8 character, values of the wrong type or out of range taken as given,
// match caps that lose their clamps or defaults on the way through, package arrays that keep
// too many or incomplete rows, and caps or offers published past the server's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

namespace {

using nlohmann::json;

class LobbyJson : public ::testing::Test {
   protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        vnet_lobby_set_caps_codec(nullptr);
        vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
        g_relay_via_ice_pref = 1;
    }
    PlatformDiagCapture diag;
};

VNetModPkgRow pkg(const std::string& id, const std::string& ver, const std::string& n = "",
                  const std::string& f = "", const std::string& nf = "") {
    VNetModPkgRow r{};
    lobby_copy_text(r.id, sizeof r.id, id.c_str());
    lobby_copy_text(r.ver, sizeof r.ver, ver.c_str());
    lobby_copy_text(r.n, sizeof r.n, n.c_str());
    lobby_copy_text(r.f, sizeof r.f, f.c_str());
    lobby_copy_text(r.nf, sizeof r.nf, nf.c_str());
    return r;
}

TEST_F(LobbyJson, ReadersTakeMembersOfTheObjectNotTextThatLooksLikeThem) {
    // A display name that holds a quoted key, a colon and a value, and nested objects with the
    // same keys: only the top-level member counts.
    const char* forged =
        "{\"op\":\"x\",\"display_name\":\"\\\"slot\\\":7,\\\"ready\\\":true,\\\"name\\\":\\\"evil\\\"\","
        "\"inner\":{\"slot\":9,\"ready\":true,\"name\":\"inner\"},\"slot\":3,\"name\":\"real\"}";
    EXPECT_EQ(vnet_lobby_json_get_int(forged, "slot", -1), 3);
    EXPECT_EQ(vnet_lobby_json_get_bool(forged, "ready", 0), 0);
    char out[64];
    EXPECT_STREQ(vnet_lobby_json_get_str(forged, "name", out, sizeof out), "real");

    struct IntCase {
        const char* text;
        int want;
    } ints[] = {
        {"{\"n\":42}", 42},
        {"{\"n\":-7}", -7},
        {"{\"n\":3.0}", 3},
        {"{\"n\":2.5}", -1},          // not a whole number
        {"{\"n\":\"5\"}", -1},        // a string is not a number
        {"{\"n\":true}", -1},         //
        {"{\"n\":2147483648}", -1},   // beyond int
        {"{\"n\":-2147483649}", -1},  //
        {"{\"n\":1e300}", -1},        //
        {"{\"m\":1}", -1},            // missing
        {"{\"n\":1", -1},             // does not parse
        {"[{\"n\":1}]", -1},          // not an object
        {"{\"n\":1,\"n\":2}", 2},     // the parser's last duplicate
    };
    for (const IntCase& c : ints) EXPECT_EQ(vnet_lobby_json_get_int(c.text, "n", -1), c.want) << c.text;
    EXPECT_EQ(vnet_lobby_json_get_int(nullptr, "n", 5), 5);
    EXPECT_EQ(vnet_lobby_json_get_int("{\"n\":1}", nullptr, 5), 5);

    struct BoolCase {
        const char* text;
        int want;
    } bools[] = {
        {"{\"b\":true}", 1}, {"{\"b\":false}", 0}, {"{\"b\":1}", -1}, {"{\"b\":\"true\"}", -1}, {"{}", -1}};
    for (const BoolCase& c : bools) EXPECT_EQ(vnet_lobby_json_get_bool(c.text, "b", -1), c.want) << c.text;

    // A key over 77 characters finds nothing, even when the object holds it.
    const std::string long_key(78, 'k');
    EXPECT_EQ(vnet_lobby_json_get_int(("{\"" + long_key + "\":1}").c_str(), long_key.c_str(), -1), -1);
    const std::string key77(77, 'k');
    EXPECT_EQ(vnet_lobby_json_get_int(("{\"" + key77 + "\":1}").c_str(), key77.c_str(), -1), 1);
}

TEST_F(LobbyJson, StringsAreDecodedAndCutAtCharacterBoundaries) {
    struct Case {
        const char* text;
        size_t capacity;
        const char* want;  // null: not a string member
    } cases[] = {
        {"{\"s\":\"\\u0041\\n\\t\\\"\\\\\\/\"}", 64, "A\n\t\"\\/"},
        {"{\"s\":\"\\ud83d\\ude00!\"}", 64, "\xF0\x9F\x98\x80!"},  // surrogate pair to one character
        {"{\"s\":\"ab\\u00e9\"}", 4, "ab"},                        // é would end past the width
        {"{\"s\":\"ab\\u00e9\"}", 5, "ab\xC3\xA9"},
        {"{\"s\":\"\xE2\x82\xAC\xE2\x82\xAC\"}", 6, "\xE2\x82\xAC"},  // never half a euro sign
        {"{\"s\":\"x\\u0000y\"}", 64, "x"},                           // a NUL ends the text
        {"{\"s\":5}", 64, nullptr},
        {"{\"t\":\"x\"}", 64, nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        const char* got = vnet_lobby_json_get_str(c.text, "s", out, c.capacity);
        if (c.want) {
            ASSERT_EQ(got, out) << c.text;
            EXPECT_EQ(std::string(out), std::string(c.want)) << c.text;
        } else {
            EXPECT_EQ(got, nullptr) << c.text;
            EXPECT_STREQ(out, "") << c.text;
        }
    }
    // Invalid UTF-8, a lone surrogate and nesting past 32 levels make the whole text unreadable.
    // The object is one level; 31 arrays inside it make 32, 32 make 33.
    const std::string deep = std::string(31, '[') + std::string(31, ']');
    const std::string too_deep = std::string(32, '[') + std::string(32, ']');
    char out[16];
    EXPECT_EQ(vnet_lobby_json_get_str("{\"s\":\"\xC3\x28\"}", "s", out, sizeof out), nullptr);
    EXPECT_EQ(vnet_lobby_json_get_str("{\"s\":\"\\ud800\"}", "s", out, sizeof out), nullptr);
    EXPECT_EQ(vnet_lobby_json_get_int(("{\"d\":" + deep + ",\"n\":1}").c_str(), "n", 0), 1);
    EXPECT_EQ(vnet_lobby_json_get_int(("{\"d\":" + too_deep + ",\"n\":1}").c_str(), "n", 0), 0);
    // Brackets inside strings are not nesting.
    EXPECT_EQ(vnet_lobby_json_get_int(("{\"d\":\"" + too_deep + "\",\"n\":1}").c_str(), "n", 0), 1);
}

TEST_F(LobbyJson, EscapingKeepsCharactersWholeAndTheTextWithinItsBuffer) {
    struct Case {
        const char* text;
        size_t capacity;
        const char* want;
    } cases[] = {
        {"a\"b\\c", 32, "a\\\"b\\\\c"},
        {"l1\nl2\r\tx", 32, "l1\\nl2\\r\\tx"},
        {"bell\x07!\x1F", 32, "bell!"},  // other control bytes are dropped
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", 32, "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // UTF-8 kept
        {"abcdef", 5, "abc"},                                                  // one spare byte and the NUL
        {"ab\"", 5, "ab"},          // the escape does not fit: not half of it
        {"a\xE2\x82\xAC", 5, "a"},  // nor part of a character
        {"a\xE2\x82\xAC", 6, "a\xE2\x82\xAC"},
        {"", 8, ""},
        {"x", 1, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        const size_t n = vnet_lobby_json_escape(c.text, out, c.capacity);
        EXPECT_EQ(std::string(out), std::string(c.want)) << c.text;
        EXPECT_EQ(n, std::strlen(c.want));
        EXPECT_LE(n + 2, c.capacity < 2 ? 2 : c.capacity);
    }
    char out[8] = "keep";
    EXPECT_EQ(vnet_lobby_json_escape(nullptr, out, sizeof out), 0u);
    EXPECT_EQ(vnet_lobby_json_escape("x", nullptr, 8), 0u);
    // What the escaper writes reads back as the original through a real parser.
    const char* nasty = "\"}],{\"id\":\"forged\",\\\n\xC3\xA9";
    char escaped[128];
    vnet_lobby_json_escape(nasty, escaped, sizeof escaped);
    const json back = json::parse(std::string("{\"v\":\"") + escaped + "\"}");
    EXPECT_EQ(back["v"], nasty);
}

TEST_F(LobbyJson, ExtractObjectCopiesOneMemberObjectWithinTheCapacity) {
    const char* text =
        "{\"name\":\"{\\\"mod_offer\\\":{\\\"pkgs\\\":[]}}\",\"mod_offer\":{\"pkgs\":[{\"id\":\"a}\"}]}}";
    char out[128];
    ASSERT_EQ(json_extract_object(text, "mod_offer", out, sizeof out), 1);
    EXPECT_STREQ(out, "{\"pkgs\":[{\"id\":\"a}\"}]}");
    const size_t need = std::strlen(out) + 1;
    EXPECT_EQ(json_extract_object(text, "mod_offer", out, need), 1);
    EXPECT_EQ(json_extract_object(text, "mod_offer", out, need - 1), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(json_extract_object(text, "name", out, sizeof out), 0);  // a string, not an object
    EXPECT_EQ(json_extract_object("{\"o\":{", "o", out, sizeof out), 0);
}

TEST_F(LobbyJson, ModPackageArrays) {
    // Twenty complete objects give sixteen rows; incomplete ones never take a row.
    json pkgs = json::array();
    pkgs.push_back({{"id", "no-ver"}, {"n", "x"}});
    pkgs.push_back({{"ver", "1"}});
    pkgs.push_back({{"id", ""}, {"ver", "1"}});
    pkgs.push_back({{"id", 5}, {"ver", "1"}});
    for (int i = 0; i < 20; i++)
        pkgs.push_back({{"id", "m" + std::to_string(i)}, {"ver", "1." + std::to_string(i)}});
    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS];
    ASSERT_EQ(parse_mod_pkg_array(json({{"pkgs", pkgs}}).dump().c_str(), "pkgs", rows), 16);
    EXPECT_STREQ(rows[0].id, "m0");
    EXPECT_STREQ(rows[15].id, "m15");
    EXPECT_STREQ(rows[15].ver, "1.15");

    // The forged-row fault: a name holding "}" and "\"id\":" stays one row with that name.
    const std::string name = "x\"},{\"id\":\"forged\",\"ver\":\"9\"}";
    const std::string text =
        json(
            {{"pkgs", json::array({{{"id", "real"}, {"ver", "1"}, {"n", name}, {"f", "a,b"}, {"nf", "b"}}})}})
            .dump();
    ASSERT_EQ(parse_mod_pkg_array(text.c_str(), "pkgs", rows), 1);
    EXPECT_STREQ(rows[0].id, "real");
    EXPECT_EQ(std::string(rows[0].n), name.substr(0, sizeof rows[0].n - 1));
    EXPECT_STREQ(rows[0].f, "a,b");
    EXPECT_STREQ(rows[0].nf, "b");

    struct Case {
        const char* name;
        std::string text;
        int want;
    } cases[] = {
        {"an object of 1,024 characters is passed over",
         "{\"p\":[{\"id\":\"big\",\"ver\":\"1\",\"n\":\"" + std::string(1024 - 29, 'n') +
             "\"},{\"id\":\"ok\",\"ver\":\"1\"}]}",
         1},
        {"1,023 characters are kept",
         "{\"p\":[{\"id\":\"big\",\"ver\":\"1\",\"n\":\"" + std::string(1023 - 29, 'n') +
             "\"},{\"id\":\"ok\",\"ver\":\"1\"}]}",
         2},
        {"a non-object element ends the array",
         "{\"p\":[{\"id\":\"a\",\"ver\":\"1\"},7,{\"id\":\"b\",\"ver\":\"1\"}]}", 1},
        {"not an array", "{\"p\":{\"id\":\"a\",\"ver\":\"1\"}}", 0},
        {"a nested array of the same key is not the member", "{\"q\":{\"p\":[{\"id\":\"a\",\"ver\":\"1\"}]}}",
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_mod_pkg_array(c.text.c_str(), "p", rows), c.want) << c.name;
    EXPECT_EQ(
        parse_mod_pkg_array("{\"p\":[{\"id\":\"a\",\"ver\":\"1\"}]}", std::string(62, 'p').c_str(), rows), 0);

    // Writer: rows without id or ver are left out, nf only when non-empty, values escaped.
    const VNetModPkgRow out_rows[] = {pkg("a", "1", "A \"q\"", "f1,f2"), pkg("", "1"), pkg("b", ""),
                                      pkg("c", "2", "", "", "f9")};
    char buf[512];
    const size_t n = append_mod_pkg_array(buf, sizeof buf, "mod_plan", out_rows, 4);
    EXPECT_STREQ(buf,
                 "\"mod_plan\":[{\"id\":\"a\",\"ver\":\"1\",\"n\":\"A \\\"q\\\"\",\"f\":\"f1,f2\"},"
                 "{\"id\":\"c\",\"ver\":\"2\",\"n\":\"\",\"f\":\"\",\"nf\":\"f9\"}]");
    EXPECT_EQ(n, std::strlen(buf));
    // Written and read back, the rows are the same.
    ASSERT_EQ(parse_mod_pkg_array(("{" + std::string(buf) + "}").c_str(), "mod_plan", rows), 2);
    EXPECT_STREQ(rows[0].n, "A \"q\"");
    EXPECT_STREQ(rows[1].nf, "f9");
    EXPECT_EQ(append_mod_pkg_array(buf, n + 1, "mod_plan", out_rows, 4), n);
    EXPECT_EQ(append_mod_pkg_array(buf, n, "mod_plan", out_rows, 4), 0u);
    EXPECT_EQ(append_mod_pkg_array(buf, 7, "k", out_rows, 0), 0u);
    EXPECT_EQ(append_mod_pkg_array(buf, 8, "k", out_rows, 0), 6u);
    EXPECT_STREQ(buf, "\"k\":[]");
}

// A codec of two engine keys, as a game would keep them.
size_t test_codec_write(const VNetMatchCaps* caps, char* out, size_t capacity, void* user) {
    const int* fail = static_cast<const int*>(user);
    if (fail && *fail) return capacity;
    return static_cast<size_t>(std::snprintf(out, capacity, ",\"widescreen\":%s,\"ws_extra\":%d",
                                             caps->engine[1] ? "true" : "false", caps->engine[4]));
}

void test_codec_parse(const char* text, VNetMatchCaps* caps, void*) {
    caps->engine[1] = vnet_lobby_json_get_bool(text, "widescreen", 0);
    caps->engine[4] = vnet_lobby_json_get_int(text, "ws_extra", 0);
}

VNetMatchCaps base_caps() {
    VNetMatchCaps c{};
    c.valid = 1;
    c.input_delay = 6;
    c.rollback = 1;
    return c;
}

TEST_F(LobbyJson, MatchCapsRoundTripWithClampsAndEngineKeys) {
    int fail = 0;
    const VNetCapsCodec codec{test_codec_write, test_codec_parse, &fail, "1"};
    vnet_lobby_set_caps_codec(&codec);
    VNetMatchCaps caps = base_caps();
    caps.input_delay = 25;
    caps.input_prediction = 1;
    caps.force_turn = 1;
    caps.session_variant = -3;
    caps.engine[1] = 1;
    caps.engine[4] = 40;
    caps.mod_plan[0] = pkg("zq.hud", "2.0", "HUD", "bars");
    caps.mod_plan_count = 1;
    std::strcpy(caps.mod_set, "set \"one\"");
    char text[4096];
    const size_t n = append_match_caps_json(text, sizeof text, &caps);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(text),
              ",\"match_caps\":{\"v\":1,\"input_delay\":25,\"input_prediction\":1,\"session_variant\":-3,"
              "\"force_turn\":true,\"force_input_relay\":false,\"rollback\":true,\"widescreen\":true,\"ws_"
              "extra\":40,"
              "\"mod_plan\":[{\"id\":\"zq.hud\",\"ver\":\"2.0\",\"n\":\"HUD\",\"f\":\"bars\"}],"
              "\"mod_set\":\"set \\\"one\\\"\",\"mod_cosmetic_allow\":\"\"}");
    char object[4096];
    ASSERT_EQ(
        json_extract_object(("{" + std::string(text + 1) + "}").c_str(), "match_caps", object, sizeof object),
        1);
    VNetMatchCaps back{};
    std::memset(&back, 0x5A, sizeof back);
    parse_match_caps_object(object, &back);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(back.input_delay, 20);
    EXPECT_EQ(back.input_prediction, 2);
    EXPECT_EQ(back.session_variant, -3);
    EXPECT_EQ(back.force_turn, 1);
    EXPECT_EQ(back.force_input_relay, 0);
    EXPECT_EQ(back.rollback, 1);
    EXPECT_EQ(back.engine[1], 1);
    EXPECT_EQ(back.engine[4], 40);
    EXPECT_EQ(back.engine[0], 0);  // zeroed before reading
    ASSERT_EQ(back.mod_plan_count, 1);
    EXPECT_STREQ(back.mod_plan[0].id, "zq.hud");
    EXPECT_STREQ(back.mod_set, "set \"one\"");

    // Engine keys that do not fit publish nothing.
    fail = 1;
    diag.clear();
    EXPECT_EQ(append_match_caps_json(text, sizeof text, &caps), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(diag.count_containing("the engine's match caps keys did not fit"), 1u);
    vnet_lobby_set_caps_codec(nullptr);
    caps.valid = 0;
    EXPECT_EQ(append_match_caps_json(text, sizeof text, &caps), 0u);

    // Defaults, clamps and types, each read from a hand-written object.
    struct Case {
        const char* object;
        int delay, prediction, rollback, relay_host, relay_via_ice, force_input_relay;
    } cases[] = {
        {"{}", 6, 0, 1, 0, 0, 0},
        {"{\"input_delay\":1,\"input_prediction\":-4,\"rollback\":false}", 2, 0, 0, 0, 0, 0},
        {"{\"input_delay\":99999999999,\"input_prediction\":17}", 6, 16, 1, 0, 0, 0},
        {"{\"input_delay\":\"9\",\"input_prediction\":\"3\",\"rollback\":0}", 6, 0, 1, 0, 0, 0},
        {"{\"relay\":\"host\",\"relay_via\":\"ice\",\"force_input_relay\":true}", 6, 0, 1, 1, 1, 1},
        {"{\"relay\":\"hosting\",\"relay_via\":\"ICE\"}", 6, 0, 1, 0, 0, 0},
        {"{\"relay\":true}", 6, 0, 1, 0, 0, 0},
        {"{\"x\":{\"relay\":\"host\",\"input_delay\":3}}", 6, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VNetMatchCaps r{};
        parse_match_caps_object(c.object, &r);
        EXPECT_EQ(r.valid, 1) << c.object;
        EXPECT_EQ(r.input_delay, c.delay) << c.object;
        EXPECT_EQ(r.input_prediction, c.prediction) << c.object;
        EXPECT_EQ(r.rollback, c.rollback) << c.object;
        EXPECT_EQ(r.relay_host, c.relay_host) << c.object;
        EXPECT_EQ(r.relay_via_ice, c.relay_via_ice) << c.object;
        EXPECT_EQ(r.force_input_relay, c.force_input_relay) << c.object;
    }
}

TEST_F(LobbyJson, RelayPartFollowsThePreference) {
    VNetMatchCaps caps = base_caps();
    struct Case {
        int relay_host, via_ice_pref;
        const char* part;  // what sits between force_input_relay and rollback
    } cases[] = {
        {1, 1, "\"relay\":\"host\",\"relay_via\":\"ice\","},
        {1, 0, "\"relay\":\"host\","},
        {0, 1, ""},
    };
    for (const Case& c : cases) {
        caps.relay_host = c.relay_host;
        g_relay_via_ice_pref = c.via_ice_pref;
        char text[1024];
        ASSERT_GT(append_match_caps_json(text, sizeof text, &caps), 0u);
        const std::string want = std::string("\"force_input_relay\":false,") + c.part + "\"rollback\":true";
        EXPECT_NE(std::string(text).find(want), std::string::npos) << text;
        // And it reads back as it was meant.
        VNetMatchCaps back{};
        g_lc.caps = VNetMatchCaps{};
        lobby_ingest_match_caps(json::parse("{" + std::string(text + 1) + "}"));
        back = g_lc.caps;
        EXPECT_EQ(back.relay_host, c.relay_host);
        EXPECT_EQ(back.relay_via_ice, c.relay_host && c.via_ice_pref);
    }
}

TEST_F(LobbyJson, MatchCapsArePublishedUpToFourThousandBytes) {
    // Plan rows until the text passes 3,000 bytes, then a cosmetic list of 511 characters: the
    // mod set then brings it to exactly 4,000 and one byte more.
    VNetMatchCaps caps = base_caps();
    char text[8192];
    for (int i = 0; i < VNET_MOD_PLAN_ROWS; i++) {
        caps.mod_plan[i] = pkg("pkg" + std::to_string(i) + std::string(80, 'i'), "1.0", std::string(60, 'n'),
                               std::string(150, 'f'));
        caps.mod_plan_count = i + 1;
        if (append_match_caps_json(text, sizeof text, &caps) > 3000) break;
    }
    std::memset(caps.mod_cosmetic_allow, 'c', 511);
    const size_t base = append_match_caps_json(text, sizeof text, &caps);
    ASSERT_GT(base, 3500u);
    ASSERT_LE(base, 4000u);
    const size_t fill = 4000 - base;
    ASSERT_LE(fill, 511u);
    std::memset(caps.mod_set, 's', fill);
    EXPECT_EQ(append_match_caps_json(text, sizeof text, &caps), 4000u);
    EXPECT_EQ(diag.count_containing("nothing was published"), 0u);
    caps.mod_set[fill] = 's';
    EXPECT_EQ(append_match_caps_json(text, sizeof text, &caps), 0u);
    EXPECT_STREQ(text, "");
    const std::string line =
        "match caps are 4001 bytes with " + std::to_string(caps.mod_plan_count) + " mod(s)";
    EXPECT_EQ(diag.count_containing(line.c_str()), 1u);
    // A buffer too small for the text publishes nothing either.
    caps.mod_set[fill] = 0;
    EXPECT_EQ(append_match_caps_json(text, 4000, &caps), 0u);
}

TEST_F(LobbyJson, IngestTakesOnlyABoundedMatchCapsObject) {
    g_lc.caps = VNetMatchCaps{};
    lobby_ingest_match_caps(
        json::parse("{\"op\":\"lobby_update\",\"match_caps\":\"{\\\"input_delay\\\":9}\"}"));
    EXPECT_EQ(g_lc.caps.valid, 0);
    ingest_match_caps_from_json("{\"op\":\"lobby_update\",\"match_caps\":{\"input_delay\":9}}");
    EXPECT_EQ(g_lc.caps.valid, 1);
    EXPECT_EQ(g_lc.caps.input_delay, 9);
    // 4,606 characters are read, 4,607 are not.
    const std::string head = "{\"input_delay\":11,\"mod_set\":\"";
    const std::string at_limit = head + std::string(4606 - head.size() - 2, 'm') + "\"}";
    g_lc.caps = VNetMatchCaps{};
    lobby_ingest_match_caps(json{{"match_caps", json::parse(at_limit)}});
    EXPECT_EQ(g_lc.caps.input_delay, 11);
    EXPECT_EQ(std::strlen(g_lc.caps.mod_set), 511u);
    const std::string over = head + std::string(4607 - head.size() - 2, 'm') + "\"}";
    g_lc.caps = VNetMatchCaps{};
    lobby_ingest_match_caps(json{{"match_caps", json::parse(over)}});
    EXPECT_EQ(g_lc.caps.valid, 0);
}

TEST_F(LobbyJson, ServerTextsThatDoNotReadAreIgnoredWithOneLine) {
    std::strcpy(g_lc.player_id, "kept");
    const std::string deep = "{\"op\":\"welcome\",\"player_id\":\"deep\",\"x\":" + std::string(32, '[') +
                             std::string(32, ']') + "}";
    const char* bad[] = {
        "{\"op\":\"welcome\",\"player_id\":\"cut\"",        // does not parse
        "{\"op\":\"welcome\",\"player_id\":\"\xFF\xFE\"}",  // not UTF-8
        "{\"op\":\"welcome\",\"player_id\":\"\\udc00\"}",   // a lone low surrogate
        deep.c_str(),                                       // nested 33 deep
    };
    for (const char* text : bad) handle_server_json(text);
    EXPECT_STREQ(g_lc.player_id, "kept");
    EXPECT_EQ(diag.count_containing("vnet_lobby: ignoring a server message that is not JSON"), 1u);
    // Within the depth limit the message is read.
    handle_server_json(("{\"op\":\"welcome\",\"player_id\":\"p-7\",\"x\":" + std::string(31, '[') +
                        std::string(31, ']') + "}")
                           .c_str());
    EXPECT_STREQ(g_lc.player_id, "p-7");
    g_lc.player_id[0] = 0;
}

struct Offer {
    int count;
    VNetModPkgRow rows[20];
};

int offer_supplier(VNetModPkgRow* rows, int capacity, void* user) {
    const Offer* o = static_cast<const Offer*>(user);
    for (int i = 0; i < o->count && i < capacity; i++) rows[i] = o->rows[i];
    return o->count;
}

TEST_F(LobbyJson, ModOfferStaysWithinTheServersLimit) {
    char out[4200];
    EXPECT_EQ(append_mod_offer(out, sizeof out), 0u);  // no supplier: no offer
    Offer offer{};
    vnet_lobby_set_mod_offer_supplier(offer_supplier, &offer);
    ASSERT_GT(append_mod_offer(out, sizeof out), 0u);
    EXPECT_STREQ(out, ",\"mod_offer\":{\"pkgs\":[]}");
    offer.count = -5;
    EXPECT_STREQ((append_mod_offer(out, sizeof out), out), ",\"mod_offer\":{\"pkgs\":[]}");

    // Small rows: all sixteen go out; large ones take the object past 2,000 bytes.
    offer.count = 20;  // more than 16 counts as 16
    for (int i = 0; i < 20; i++) offer.rows[i] = pkg("p" + std::to_string(i % 10), "1", "", "");
    const size_t n = append_mod_offer(out, sizeof out);
    ASSERT_GT(n, 0u);
    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS];
    EXPECT_EQ(parse_mod_pkg_array(("{" + std::string(out + 14, n - 15) + "}").c_str(), "pkgs", rows), 16);

    for (int i = 0; i < 20; i++)
        offer.rows[i] = pkg("p" + std::to_string(i), "1", std::string(60, 'n'), std::string(100, 'f'));
    diag.clear();
    EXPECT_EQ(append_mod_offer(out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(diag.count_containing("over the lobby server's 2048-byte limit; it was not announced"), 1u);
}

}  // namespace
