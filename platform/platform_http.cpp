/*
 * Makes blocking HTTP requests with libcurl in two ways that share little but the one-time setup.
 * A download goes from a public getter into fetch, which checks the address and then runs
 * fetch_once per try; write_body and transfer_info carry state back through a Sink that is new for
 * each try. A JSON POST makes a single try, with a PostSink holding one byte budget for headers
 * and body, and post_outcome turns libcurl's code into an outcome. Both paths parse the URL with
 * libcurl's own parser before connecting, since plain http is accepted only for this machine.
 */
#include "platform/platform_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform_time.h"

// Threads that arrive while the first call is still setting up wait inside call_once until it has
// finished, so none of them can create a handle too early.
void platform_http_init(void) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// What one download try shares with its callbacks. The two flags record why a callback stopped the
// transfer, because libcurl's result code alone cannot tell a body over the limit from a failed
// disk write.
struct Sink {
    FILE* file = nullptr;
    std::string* text = nullptr;
    uint64_t received = 0;
    // 0 means no limit; write_body then skips the size check.
    uint64_t limit = 0;
    bool over_limit = false;
    bool cancelled = false;
    const PlatformHttpRequest* request = nullptr;
};

// Receives the body piece by piece. The limit is checked before anything is stored, so a piece
// that would cross it is dropped whole: with a limit of 100 and 90 bytes received, a piece of 10
// is kept and one of 11 ends the transfer with 90 stored.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    Sink* s = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (s->limit && s->received + n > s->limit) {
        s->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // A short write, as on a full disk, ends the transfer without setting over_limit, so
    // fetch_once reports libcurl's own words for it.
    if (s->file && std::fwrite(data, 1, n, s->file) != n) return CURL_WRITEFUNC_ERROR;
    if (s->text) s->text->append(data, n);
    s->received += n;
    return n;
}

// libcurl passes the total before the current count, while `progress` takes received first, so the
// two are swapped here. A nonzero return makes libcurl abort the transfer.
int transfer_info(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    Sink* s = static_cast<Sink*>(user);
    if (!s->request->progress) return 0;
    // libcurl's counts are signed; a negative one is raised to 0 before the cast, which would
    // otherwise turn it into a huge number.
    if (!s->request->progress(static_cast<uint64_t>(now < 0 ? 0 : now),
                              static_cast<uint64_t>(total < 0 ? 0 : total))) {
        s->cancelled = true;
        return 1;
    }
    return 0;
}

// Decides whether another try makes sense. A timeout or an unresolved host counts whatever the
// status; otherwise only the listed HTTP statuses do. A 404 or a refused connection is final at
// once.
bool transient(int code, long status) {
    if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_RESOLVE_HOST) return true;
    if (code != CURLE_HTTP_RETURNED_ERROR) return false;
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// One try into the sink; the sink's file or text starts empty.
int fetch_once(const PlatformHttpRequest& r, Sink* sink, long* status, std::string* error) {
    CURL* e = curl_easy_init();
    if (!e) {
        *error = "libcurl could not start a transfer";
        return CURLE_FAILED_INIT;
    }
    // libcurl writes its message here during the transfer, so the buffer has to outlive the
    // perform call. It stays empty when libcurl has nothing more specific than the code.
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Turns a status of 400 or more into CURLE_HTTP_RETURNED_ERROR. Without it an error page would
    // be stored as the body and count as a success, and transient would never see a status to
    // retry.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Pellory");
    if (r.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
    if (r.total_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.total_timeout_ms);
    if (r.stall_seconds > 0) {
        // The limit is in bytes per second and the time in seconds: the transfer times out after
        // staying below 1 byte a second for stall_seconds. That is CURLE_OPERATION_TIMEDOUT, so a
        // stall is retried like other timeouts.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.stall_seconds);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transfer_info);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, sink);
    // Progress reports are off by default in libcurl; without this line transfer_info would not be
    // called and a download could not be cancelled.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(e);
    *status = 0;
    // The status belongs to the handle, so it is read before the cleanup.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(e);
    if (code == CURLE_OK) return 0;
    // The flags come before the code, because a stop asked for by a callback reaches this point as
    // a general abort or write error.
    if (sink->cancelled) {
        *error = "cancelled";
    } else if (sink->over_limit) {
        *error = "the answer is larger than " + std::to_string(sink->limit) + " bytes";
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        *error = "HTTP " + std::to_string(*status);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        *error = "redirected to an address that is not https";
    } else {
        *error = detail[0] ? detail : curl_easy_strerror(code);
    }
    return code;
}

// Shared body of both getters, which pass either `path` or `text`. Each try starts with an emptied
// destination, so bytes of a failed try never precede those of the next. `result` may be null; the
// details then go to a local that is thrown away.
bool fetch(const PlatformHttpRequest& r, const std::string* path, std::string* text,
           PlatformHttpResult* result) {
    PlatformHttpResult local;
    PlatformHttpResult& out = result ? *result : local;
    out = PlatformHttpResult{};
    // Refused before any connection, with `tries` still 0. Since the first address has passed
    // here, fetch_once can explain an unsupported protocol as a bad redirect.
    if (!platform_http_url_allowed(r.url)) {
        out.code = CURLE_UNSUPPORTED_PROTOCOL;
        out.error = "only https addresses are fetched: " + r.url;
        return false;
    }
    platform_http_init();
    for (int attempt = 0;; attempt++) {
        Sink sink;
        sink.limit = r.max_bytes;
        sink.request = &r;
        if (path) {
            // Opening with "wb" truncates what the previous try left behind.
            sink.file = std::fopen(path->c_str(), "wb");
            if (!sink.file) {
                out.code = CURLE_WRITE_ERROR;
                out.error = "cannot write " + *path;
                return false;
            }
        }
        if (text) {
            text->clear();
            sink.text = text;
        }
        out.tries = attempt + 1;
        out.error.clear();
        out.code = fetch_once(r, &sink, &out.status, &out.error);
        // Buffered bytes may reach the disk only on close, so a failed close turns a finished
        // download into a write error. A transfer that had already failed keeps its own, earlier
        // reason.
        if (sink.file && std::fclose(sink.file) != 0 && out.code == 0) {
            out.code = CURLE_WRITE_ERROR;
            out.error = "cannot write " + *path;
        }
        if (out.code == 0) return true;
        // `attempt` counts from 0, so retries = 2 allows three tries: the third has attempt 2 and
        // ends here. Cancelling is final even when the code would be worth a retry.
        if (sink.cancelled || attempt >= r.retries || !transient(out.code, out.status)) return false;
        // The wait between tries stays cancellable.
        for (int waited = 0; waited < r.retry_delay_ms; waited += 50) {
            // Waits in steps of at most 50 ms, asking `progress` before each: a delay of 120 ms
            // sleeps 50, 50 and 20.
            if (r.progress && !r.progress(0, 0)) {
                out.code = CURLE_ABORTED_BY_CALLBACK;
                out.error = "cancelled";
                return false;
            }
            platform_sleep_ms(
                static_cast<uint32_t>(r.retry_delay_ms - waited < 50 ? r.retry_delay_ms - waited : 50));
        }
    }
}

}  // namespace

bool platform_http_url_allowed(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool allowed = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string s = scheme;
            allowed = s == "https" || (s == "http" && std::string(host) == "127.0.0.1");
        }
        // Both strings are owned by the caller of curl_url_get; either may still be null here,
        // which curl_free accepts.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return allowed;
}

bool platform_http_get_file(const PlatformHttpRequest& request, const std::string& path,
                            PlatformHttpResult* result) {
    return fetch(request, &path, nullptr, result);
}

// With a null `body` the text is collected in a scratch string and dropped, so a caller can ask
// for the outcome alone.
bool platform_http_get_text(const PlatformHttpRequest& request, std::string* body,
                            PlatformHttpResult* result) {
    std::string scratch;
    return fetch(request, nullptr, body ? body : &scratch, result);
}

namespace {

// Shared by the three POST callbacks. `result` points at the caller's result or at a local in
// platform_http_post, and both outlive the transfer.
struct PostSink {
    PlatformHttpPostResult* result = nullptr;
    size_t room = 0;  // reply bytes still to be taken
    const PlatformHttpPostRequest* request = nullptr;
    bool stopped = false;
};

// Headers are only counted, not kept. They draw on the same `room` as the body: with 4095 bytes
// allowed and 200 bytes of headers, 3895 remain for the body. Returning 0 for a header that does
// not fit ends the transfer.
size_t post_header(char*, size_t size, size_t count, void* user) {
    PostSink* s = static_cast<PostSink*>(user);
    const size_t n = size * count;
    if (n > s->room) {
        s->room = 0;
        s->result->cut = true;
        return 0;
    }
    s->room -= n;
    return n;
}

// Unlike write_body, this keeps the part that fits: with 10 bytes of room and a piece of 25, 10
// are appended and the transfer ends with `cut` set. A piece that fits exactly is no cut.
size_t post_body(char* data, size_t size, size_t count, void* user) {
    PostSink* s = static_cast<PostSink*>(user);
    const size_t n = size * count;
    const size_t take = n < s->room ? n : s->room;
    s->result->body.append(data, take);
    s->room -= take;
    if (take < n) {
        s->result->cut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int post_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    PostSink* s = static_cast<PostSink*>(user);
    if (s->request->keep_going && !s->request->keep_going()) {
        s->stopped = true;
        return 1;
    }
    return 0;
}

// Why a transfer that did not end well ended: one of the outcomes.
int post_outcome(CURLcode code, const PostSink& sink, long status, bool connected) {
    const PlatformHttpPostResult& r = *sink.result;
    if (code == CURLE_OK) return PLATFORM_HTTP_POST_OK;
    // Checked ahead of the other failures, so that a stop by the caller is not reported as a fault
    // of the server.
    if (sink.stopped || code == CURLE_ABORTED_BY_CALLBACK) return PLATFORM_HTTP_POST_STOPPED;
    // A reply cut at the limit, or one that ended before the length it announced, is read as far
    // as it came.
    if ((code == CURLE_WRITE_ERROR && r.cut) || code == CURLE_PARTIAL_FILE)
        return status > 0 ? PLATFORM_HTTP_POST_OK : PLATFORM_HTTP_POST_NO_REPLY;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return PLATFORM_HTTP_POST_UNRESOLVED;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return PLATFORM_HTTP_POST_NO_CONNECT;
        case CURLE_SEND_ERROR: return PLATFORM_HTTP_POST_SEND_FAILED;
        case CURLE_OPERATION_TIMEDOUT:
            // A timeout has the same code in every phase, so only `connected` tells a server that
            // could not be reached from one that stayed silent.
            return connected ? PLATFORM_HTTP_POST_NO_REPLY : PLATFORM_HTTP_POST_NO_CONNECT;
        default: return PLATFORM_HTTP_POST_NO_REPLY;
    }
}

}  // namespace

bool platform_http_host_is_loopback(const std::string& host) {
    std::string h = host;
    const bool bracketed = h.size() >= 2 && h.front() == '[' && h.back() == ']';
    if (bracketed) h = h.substr(1, h.size() - 2);
    // Nine is the length of "localhost"; other lengths skip the lowercase copy. The comparison
    // ignores case, so "LocalHost" matches.
    if (!bracketed && h.size() == 9) {
        std::string lower;
        for (char c : h) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "localhost") return true;
    }
    unsigned char a[16];
    if (!bracketed && inet_pton(AF_INET, h.c_str(), a) == 1) return a[0] == 127;
    static const unsigned char s_any_one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, h.c_str(), a) == 1 && std::memcmp(a, s_any_one, 16) == 0;
}

// Runs in order: check the address, build the headers, transfer, translate the outcome. A server's
// error status is still PLATFORM_HTTP_POST_OK with that status in the result, because FAILONERROR
// is not set here.
int platform_http_post(const PlatformHttpPostRequest& request, PlatformHttpPostResult* result) {
    PlatformHttpPostResult local;
    PlatformHttpPostResult& out = result ? *result : local;
    out = PlatformHttpPostResult{};

    // The scheme and host decide whether the body may travel in the clear.
    bool allowed = false;
    if (CURLU* u = curl_url()) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string s = scheme;
            allowed = s == "https" || (s == "http" && platform_http_host_is_loopback(host));
        }
        curl_free(scheme);
        curl_free(host);
        curl_url_cleanup(u);
    }
    if (!allowed) {
        out.outcome = PLATFORM_HTTP_POST_REFUSED;
        out.error = "only https, or http to this machine, carries a sign-in request";
        return out.outcome;
    }
    platform_http_init();
    CURL* e = curl_easy_init();
    if (!e) {
        out.outcome = PLATFORM_HTTP_POST_NO_CONNECT;
        out.error = "libcurl could not start a transfer";
        return out.outcome;
    }
    PostSink sink;
    sink.result = &out;
    sink.room = request.max_reply_bytes;
    sink.request = &request;
    const std::string host_line = "Host: " + request.host_header;
    curl_slist* headers = nullptr;
    // "Accept:" and "Expect:" without a value remove the headers libcurl would add by itself; the
    // latter also avoids a pause for a 100-continue answer.
    for (const char* h :
         {host_line.c_str(), "Content-Type: application/json", "Connection: close", "Accept:", "Expect:"}) {
        // A failed append returns null and leaves the old list intact, so `headers` is replaced
        // only after the check and can still be freed.
        curl_slist* grown = curl_slist_append(headers, h);
        if (!grown) {
            curl_slist_free_all(headers);
            curl_easy_cleanup(e);
            out.outcome = PLATFORM_HTTP_POST_SEND_FAILED;
            out.error = "out of memory";
            return out.outcome;
        }
        headers = grown;
    }
    char detail[CURL_ERROR_SIZE] = {0};
    // The low-speed time takes whole seconds, so the timeout is rounded up: 5000 ms gives 5, 5001
    // gives 6 and 1 gives 1. Rounding down would give 0 for short timeouts, which switches the
    // check off.
    const long seconds = request.timeout_ms > 0 ? (request.timeout_ms + 999) / 1000 : 5;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the request's body must stay unchanged until
    // the transfer ends. The explicit size below lets the body contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, request.timeout_ms > 0 ? request.timeout_ms : 5000L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, post_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, post_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, post_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connect_us = 0;
    // Stays 0 when no connection was made, which is how post_outcome learns the phase of a
    // timeout.
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_easy_cleanup(e);
    // The handle refers to the list while it exists, so the list is freed after it.
    curl_slist_free_all(headers);
    out.status = status;
    out.outcome = post_outcome(code, sink, status, connect_us > 0);
    if (out.outcome != PLATFORM_HTTP_POST_OK) {
        // A status may have arrived before the transfer failed; it is cleared so that a nonzero
        // status comes only with PLATFORM_HTTP_POST_OK.
        out.status = 0;
        out.error = detail[0] ? detail : curl_easy_strerror(code);
    }
    return out.outcome;
}
