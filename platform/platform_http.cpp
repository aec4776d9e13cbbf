#include "platform/platform_http.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "platform/platform_time.h"

namespace {

void curl_init_once(void) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    FILE* file = nullptr;
    std::string* text = nullptr;
    uint64_t received = 0;
    uint64_t limit = 0;
    bool over_limit = false;
    bool cancelled = false;
    const PlatformHttpRequest* request = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    Sink* s = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (s->limit && s->received + n > s->limit) {
        s->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (s->file && std::fwrite(data, 1, n, s->file) != n) return CURL_WRITEFUNC_ERROR;
    if (s->text) s->text->append(data, n);
    s->received += n;
    return n;
}

int transfer_info(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    Sink* s = static_cast<Sink*>(user);
    if (!s->request->progress) return 0;
    if (!s->request->progress(static_cast<uint64_t>(now < 0 ? 0 : now),
                              static_cast<uint64_t>(total < 0 ? 0 : total))) {
        s->cancelled = true;
        return 1;
    }
    return 0;
}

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
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Pellory");
    if (r.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
    if (r.total_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.total_timeout_ms);
    if (r.stall_seconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.stall_seconds);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transfer_info);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(e);
    *status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(e);
    if (code == CURLE_OK) return 0;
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

bool fetch(const PlatformHttpRequest& r, const std::string* path, std::string* text,
           PlatformHttpResult* result) {
    PlatformHttpResult local;
    PlatformHttpResult& out = result ? *result : local;
    out = PlatformHttpResult{};
    if (!platform_http_url_allowed(r.url)) {
        out.code = CURLE_UNSUPPORTED_PROTOCOL;
        out.error = "only https addresses are fetched: " + r.url;
        return false;
    }
    curl_init_once();
    for (int attempt = 0;; attempt++) {
        Sink sink;
        sink.limit = r.max_bytes;
        sink.request = &r;
        if (path) {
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
        if (sink.file && std::fclose(sink.file) != 0 && out.code == 0) {
            out.code = CURLE_WRITE_ERROR;
            out.error = "cannot write " + *path;
        }
        if (out.code == 0) return true;
        if (sink.cancelled || attempt >= r.retries || !transient(out.code, out.status)) return false;
        // The wait between tries stays cancellable.
        for (int waited = 0; waited < r.retry_delay_ms; waited += 50) {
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

bool platform_http_get_text(const PlatformHttpRequest& request, std::string* body,
                            PlatformHttpResult* result) {
    std::string scratch;
    return fetch(request, nullptr, body ? body : &scratch, result);
}
