// Fetching a file over HTTPS with libcurl, in-process and blocking, for the few downloads the
// program makes (the toolchain pack and its release record). Plain http is refused except to
// 127.0.0.1, where tests serve their fixtures; a redirect may only lead to https.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct PlatformHttpRequest {
    std::string url;
    long connect_timeout_ms = 0;  // 0: libcurl's own limit
    long total_timeout_ms = 0;    // 0: none
    // Gives up when fewer than one byte a second arrived for this long; 0: never.
    long stall_seconds = 0;
    // Further tries after a transient failure (a timeout, an unresolved host, HTTP 408, 429, 500,
    // 502, 503 or 504), `retry_delay_ms` apart.
    int retries = 0;
    int retry_delay_ms = 2000;
    uint64_t max_bytes = 0;  // a longer body fails the transfer; 0: no limit
    // Called as bytes arrive (`total` 0 while unknown) and while waiting between tries; answering
    // false stops the transfer, which then fails.
    std::function<bool(uint64_t received, uint64_t total)> progress;
};

struct PlatformHttpResult {
    // libcurl's result code, which is also the exit status the curl program gives for the same
    // failure (22: the server answered 400 or more; 42: stopped by the progress callback).
    int code = 0;
    long status = 0;  // the last HTTP status seen; 0 when none came
    int tries = 0;
    std::string error;  // why it failed, for a message; empty on success
};

// ---- platform_http.cpp ----------------------------------------------------------------------
// Sets up libcurl and, beneath it, the TLS library, once per process (the first request does it
// otherwise). Setting up registers the TLS library's own exit cleanup, which runs before every
// exit hook registered earlier: a module that makes requests on a thread of its own and stops
// that thread in an exit hook calls this before registering the hook, so that the cleanup waits
// for the thread instead of tearing the library down under a running request.
void platform_http_init(void);
// Whether `url` may be fetched at all: https to any host, http only to 127.0.0.1.
bool platform_http_url_allowed(const std::string& url);
// Writes the body to `path` (replaced on each try). On failure the file may hold a part of it.
bool platform_http_get_file(const PlatformHttpRequest& request, const std::string& path,
                            PlatformHttpResult* result);
// Keeps the body in memory.
bool platform_http_get_text(const PlatformHttpRequest& request, std::string* body,
                            PlatformHttpResult* result);

// ---- a POST of a JSON body, for the account sign-in's small service -------------------------
// One try, no redirects, no proxy, HTTP/1.1, and only the headers the service expects: Host (as
// given), Content-Type application/json, Content-Length and Connection close. Plain http only to
// a loopback host (see platform_http_host_is_loopback); https checks the server's certificate.
struct PlatformHttpPostRequest {
    std::string url;
    std::string host_header;  // the Host header's value
    std::string body;
    long timeout_ms = 5000;         // connecting, and the longest silence while sending or reading
    size_t max_reply_bytes = 4095;  // the status line, headers and body together; the rest is not read
    // Asked while the transfer runs (about once a second while nothing moves); false stops it.
    std::function<bool()> keep_going;
};

// Outcomes of platform_http_post.
enum : int {
    PLATFORM_HTTP_POST_OK = 0,           // a status line came; `status` and `body` hold the reply
    PLATFORM_HTTP_POST_UNRESOLVED = -1,  // the host name was not found
    PLATFORM_HTTP_POST_NO_CONNECT = -2,  // no address accepted the connection (or its TLS)
    PLATFORM_HTTP_POST_SEND_FAILED = -3,
    PLATFORM_HTTP_POST_NO_REPLY = -4,  // the server sent nothing usable: no status line, or silence
    PLATFORM_HTTP_POST_REFUSED = -5,   // not http(s), or plain http to a host that is not loopback
    PLATFORM_HTTP_POST_STOPPED = -6,   // keep_going answered false
};

struct PlatformHttpPostResult {
    int outcome = PLATFORM_HTTP_POST_NO_REPLY;
    long status = 0;
    std::string body;
    bool cut = false;   // the reply was longer than max_reply_bytes; `body` holds what fit
    std::string error;  // libcurl's words for a failed transfer
};

// "localhost", an IPv4 address of 127.0.0.0/8, or ::1 (bracketed or not).
bool platform_http_host_is_loopback(const std::string& host);
// Returns the outcome, also stored in `result`.
int platform_http_post(const PlatformHttpPostRequest& request, PlatformHttpPostResult* result);
