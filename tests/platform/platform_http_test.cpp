// Guards against a download that reports success for an HTTP error, a cut-off or stalled body,
// that follows a redirect to plain http or fetches plain http from another host, retries what
// is not transient (or not at all), ignores a cancel, or keeps a body past its size limit.
#include "platform/platform_http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

class PlatformHttp : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("http");
        FILE* f = std::fopen((m_dir + "/hello.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("hello over http", f);
        std::fclose(f);
        m_server = std::make_unique<PelloryTestHttpServer>(m_dir);
        if (!m_server->running()) PELLORY_TEST_NEEDS("python3 for the local HTTP server");
    }
    PlatformHttpRequest request(const std::string& path) const {
        PlatformHttpRequest r;
        r.url = m_server->url(path);
        r.connect_timeout_ms = PELLORY_TEST_PATIENCE_MS;
        r.total_timeout_ms = PELLORY_TEST_PATIENCE_MS;
        r.retry_delay_ms = 20;
        return r;
    }
    std::string m_dir;
    std::unique_ptr<PelloryTestHttpServer> m_server;
};

TEST(PlatformHttpUrl, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.org/a.zip", true},
        {"http://127.0.0.1:8080/a.zip", true},
        {"http://127.0.0.1/a", true},
        {"http://example.org/a.zip", false},
        {"http://127.0.0.1.example.org/a", false},
        {"http://localhost:8080/a", false},
        {"ftp://example.org/a", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform_http_url_allowed(c.url), c.allowed) << c.url;
}

TEST_F(PlatformHttp, FileAndTextBodiesArrive) {
    PlatformHttpResult result;
    std::string text;
    ASSERT_TRUE(platform_http_get_text(request("/files/hello.txt"), &text, &result)) << result.error;
    EXPECT_EQ(text, "hello over http");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.code, 0);
    const std::string target = m_dir + "/copy.txt";
    ASSERT_TRUE(platform_http_get_file(request("/files/hello.txt"), target, &result)) << result.error;
    EXPECT_EQ(pellory_test_read_file(target), "hello over http");
}

TEST_F(PlatformHttp, FailuresAreReportedWithTheirCause) {
    struct Case {
        const char* path;
        int code;  // as the curl program would exit
        long status;
        int tries;  // one first try and up to two retries, only for transient failures
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"/files/missing.zip", 22, 404, 1, "HTTP 404"},
        {"/status/500/x", 22, 500, 3, "HTTP 500"},
        {"/status/503/x", 22, 503, 3, "HTTP 503"},
        {"/status/403/x", 22, 403, 1, "HTTP 403"},
        {"/truncated", 18, 200, 1, ""},
        {"/redirect-http/hello.txt", 1, 302, 1, "not https"},
    };
    for (const Case& c : cases) {
        PlatformHttpRequest r = request(c.path);
        r.retries = 2;
        PlatformHttpResult result;
        std::string text;
        EXPECT_FALSE(platform_http_get_text(r, &text, &result)) << c.path;
        EXPECT_EQ(result.code, c.code) << c.path << ": " << result.error;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(result.tries, c.tries) << c.path;
        EXPECT_EQ(m_server->hits(c.path), c.tries) << c.path;
        EXPECT_NE(result.error.find(c.error_part), std::string::npos) << c.path << ": " << result.error;
    }
    // Plain http to another host is refused before anything is sent.
    PlatformHttpRequest r = request("/files/hello.txt");
    r.url = "http://example.invalid/hello.txt";
    PlatformHttpResult result;
    EXPECT_FALSE(platform_http_get_text(r, nullptr, &result));
    EXPECT_EQ(result.tries, 0);
}

// The server stalls for 30 s after the first bytes: a transfer that ends before then was ended by
// its stall limit or its cancel.
TEST_F(PlatformHttp, StallsTimeOutAndCancelStops) {
    constexpr uint64_t kServerStallMs = 30000;
    PlatformHttpRequest r = request("/stall");
    r.total_timeout_ms = 0;
    r.stall_seconds = 1;
    PlatformHttpResult result;
    const uint64_t start = platform_ticks_ms();
    EXPECT_FALSE(platform_http_get_text(r, nullptr, &result));
    EXPECT_EQ(result.code, 28);  // timed out
    EXPECT_LT(platform_ticks_ms() - start, kServerStallMs);

    // A cancel while the body trickles in ends the transfer at once and is not retried.
    PlatformHttpRequest c = request("/stall");
    c.retries = 3;
    int calls = 0;
    c.progress = [&calls](uint64_t received, uint64_t) { return ++calls < 3 || received == 0; };
    const uint64_t begin = platform_ticks_ms();
    EXPECT_FALSE(platform_http_get_text(c, nullptr, &result));
    EXPECT_EQ(result.code, 42);
    EXPECT_EQ(result.tries, 1);
    EXPECT_LT(platform_ticks_ms() - begin, kServerStallMs);
}

TEST_F(PlatformHttp, BodiesPastTheLimitFail) {
    PlatformHttpRequest r = request("/files/hello.txt");
    r.max_bytes = 5;
    PlatformHttpResult result;
    std::string text;
    EXPECT_FALSE(platform_http_get_text(r, &text, &result));
    EXPECT_NE(result.error.find("larger than 5 bytes"), std::string::npos) << result.error;
    r.max_bytes = 15;  // exactly the body
    EXPECT_TRUE(platform_http_get_text(r, &text, &result)) << result.error;
}

}  // namespace
