// Guards the sign-in's POST against carrying a body in the clear to another machine, and against
// a loopback test that lets a look-alike host through.
#include <gtest/gtest.h>

#include "platform/platform_http.h"

namespace {

TEST(PlatformHttpPost, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},    {"127.8.9.10", true},      {"localhost", true},         {"LocalHost", true},
        {"::1", true},          {"[::1]", true},           {"128.0.0.1", false},        {"10.0.0.1", false},
        {"::2", false},         {"localhost.evil", false}, {"127.0.0.1.nip.io", false}, {"", false},
        {"[127.0.0.1]", false}, {"0:0:0:0:0:0:0:1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(platform_http_host_is_loopback(c.host), c.loopback) << c.host;
}

TEST(PlatformHttpPost, RefusesPlainHttpToAnotherMachineAndOtherSchemes) {
    for (const char* url :
         {"http://203.0.113.7:8765/auth/challenge", "ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
        PlatformHttpPostRequest request;
        request.url = url;
        request.host_header = "x";
        PlatformHttpPostResult result;
        EXPECT_EQ(platform_http_post(request, &result), PLATFORM_HTTP_POST_REFUSED) << url;
        EXPECT_EQ(result.status, 0) << url;
    }
}

}  // namespace
