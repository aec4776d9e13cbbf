/*
 * Signs the player in to the lobby server's account service and keeps the result for the rest of
 * the program. The public calls run on the caller's side: init takes the server and loads a saved
 * credential, pump starts one resume from it, and login, rename and sign-out each start a job
 * through start_job. One worker thread runs one job at a time, admitted by the busy flag, and does
 * its HTTP through post. Jobs that use a saved credential first fetch a nonce and answer it with
 * an HMAC proof. Results land in g_account: texts under s_lock, progress in atomics that callers
 * poll. Shutdown joins the worker before it clears anything.
 */
#include "netplay/vnet_auth.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "netplay/vnet_open_url.h"
#include "netplay/vnet_sha256.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_http.h"
#include "platform/platform_secret.h"
#include "platform/platform_time.h"
#include "shell/util.h"

namespace {

constexpr int kDefaultPort = 8765;
constexpr const char* kCredentialName = "netplay_secret";
constexpr const char* kCredentialLabel = "Pellory lobby sign-in";
// With the 2000 ms wait after each pending answer, 150 polls give the player about 300 seconds
// plus request time to finish in the browser.
constexpr int kPollLimit = 150;
// Covers the request head and the body together; post refuses anything longer before it connects.
constexpr size_t kMaxRequest = 2047;
constexpr size_t kMaxReply = 4095;
// How much of a saved credential text is looked at. The longest one kept, a 63-byte id, a blank
// and a 95-byte secret, is 159 bytes and fits.
constexpr size_t kLegacyLine = 167;

constexpr const char* kTextInsecure = "Sign-in needs a secure (wss://) lobby address.";
constexpr const char* kTextResumeFailed =
    "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";
constexpr const char* kTextNotOffered = "This lobby server does not offer account sign-in.";
constexpr const char* kTextStartFailed = "Could not reach the lobby server to start the sign-in.";
constexpr const char* kTextNoBrowser =
    "Could not launch a browser. Check your default browser setup, then press Retry.";
constexpr const char* kTextExpired =
    "That sign-in expired before it finished. Press Retry to start a new one.";
constexpr const char* kTextLostContact = "Lost contact with the lobby server during sign-in. Press Retry.";
constexpr const char* kTextNotCompleted = "Account sign-in did not complete. Press Retry.";
constexpr const char* kTextNoAnswer = "Account sign-in did not answer in time. Press Retry.";
constexpr const char* kTextStillFinishing =
    "Still finishing the last sign-in attempt. Try again in a moment.";
constexpr const char* kTextNoWorker = "Could not start the sign-in. Press Retry.";
constexpr const char* kTextHandleSignedOut = "Sign in before changing your name.";
constexpr const char* kTextHandleUnreachable = "Could not reach the lobby server.";
constexpr const char* kTextHandleRefused = "That name can't be used. Please pick another one.";

enum JobKind { JOB_RESUME, JOB_LOGIN, JOB_HANDLE, JOB_SIGN_OUT };

// Shared by the callers and the worker. The char arrays and server fields need s_lock, the atomics
// are read without it, and the last two flags are touched only by init, pump and shutdown, not by
// a job.
struct VNetAccount {
    char server_host[192];
    int32_t server_port;
    int32_t secure;  // the lobby URL is wss://: requests go over https
    std::atomic<int32_t> state;
    // Set when the server answers a sign-in start with 503, and cleared by the next start that
    // returns a URL and a code.
    std::atomic<int32_t> unavailable;
    // Ends a resume or a login early. Rename and sign-out ignore it and stop only for s_stopping.
    std::atomic<int32_t> cancel;
    // 1 from the moment start_job admits a job until run_job has finished it; this is what keeps
    // two jobs from running together.
    std::atomic<int32_t> busy;
    char secret[96];
    char player_id[64];
    char session[1024];
    char handle[64];
    char username[64];
    char error[192];
    char device_code[128];
    // Carries the wanted name from vnet_account_set_handle to the worker, which copies it under
    // the lock.
    char pending_handle[64];
    int32_t initialised;
    // Limits pump to one resume; only reset_record clears it again.
    int32_t resume_attempted;
};

VNetAccount g_account;
char s_secret_path[512];
// Guards every text of g_account and the server fields.
std::mutex s_lock;
// A finished worker stays joinable here until the next start_job or stop_worker joins it.
std::thread s_worker;
// Stops every kind of job, including those that ignore cancel. It stays set after stop_worker
// until vnet_account_shutdown clears it.
std::atomic<int32_t> s_stopping{0};
// Used by wait_ms alone; the waits of the public calls go straight to platform_sleep_ms.
std::atomic<void (*)(uint32_t)> s_sleep{platform_sleep_ms};

// OPENSSL_cleanse rather than memset, because a compiler may drop a memset of memory that is not
// read again.
void wipe(void* p, size_t n) {
    OPENSSL_cleanse(p, n);
}

// The bytes are overwritten before clear, which only sets the length to zero and leaves the old
// text in the buffer.
void wipe(std::string* s) {
    if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
    s->clear();
}

// The bound comes from the array type, so a field cannot be given a wrong size. It takes s_lock
// itself, and std::mutex is not recursive, so it must not be called with the lock held.
template <size_t N>
void set_text(char (&field)[N], const char* value) {
    std::lock_guard<std::mutex> lock(s_lock);
    utf8_copy(field, N, value);
}

// Copies the whole field under the lock, so the caller reads a stable text while the worker may be
// writing the next one.
template <size_t N>
const char* get_text(const char (&field)[N], char (&buffer)[N]) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::memcpy(buffer, field, N);
    return buffer;
}

// Call only once the worker is joined: clearing busy and cancel under a running job would admit a
// second one. Clearing initialised lets the next init load the credential again.
void reset_record(void) {
    std::lock_guard<std::mutex> lock(s_lock);
    wipe(g_account.secret, sizeof g_account.secret);
    wipe(g_account.session, sizeof g_account.session);
    std::memset(g_account.server_host, 0, sizeof g_account.server_host);
    g_account.server_port = kDefaultPort;
    g_account.secure = 0;
    g_account.state = VNET_ACCOUNT_SIGNED_OUT;
    g_account.unavailable = 0;
    g_account.cancel = 0;
    g_account.busy = 0;
    for (char* t : {g_account.player_id, g_account.handle, g_account.username, g_account.pending_handle})
        t[0] = '\0';
    g_account.error[0] = '\0';
    g_account.device_code[0] = '\0';
    g_account.initialised = 0;
    g_account.resume_attempted = 0;
}

// ---- the credential --------------------------------------------------------------------------

struct Credential {
    char player_id[64] = {0};
    char secret[96] = {0};
    // Each return path of a job leaves through here, so no copy of the secret outlives it on the
    // stack.
    ~Credential() { wipe(secret, sizeof secret); }
    // An id without a secret, or the reverse, cannot prove anything and counts as no credential.
    bool known() const { return player_id[0] && secret[0]; }
};

// Gives a job its own copy, so s_lock is not held during network requests.
void held_credential(Credential* c) {
    std::lock_guard<std::mutex> lock(s_lock);
    utf8_copy(c->player_id, sizeof c->player_id, g_account.player_id);
    utf8_copy(c->secret, sizeof c->secret, g_account.secret);
}

void hold_credential(const char* player_id, const char* secret) {
    std::lock_guard<std::mutex> lock(s_lock);
    utf8_copy(g_account.player_id, sizeof g_account.player_id, player_id);
    // Wiped first because a shorter new secret would leave the tail of the old one behind its
    // terminator.
    wipe(g_account.secret, sizeof g_account.secret);
    utf8_copy(g_account.secret, sizeof g_account.secret, secret);
}

// The configured credential location; the worker reads it too.
std::string location_text(void) {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_secret_path;
}

// The plain file an older version kept the credential in, when forgetting.
std::string plain_file(void) {
    const std::string configured = location_text();
    return configured.empty() ? kCredentialName : configured;
}

// Keeps the credential in memory and in the secret store; false when no store took it.
bool store_credential(const char* player_id, const char* secret) {
    // Memory comes first, so the sign-in works for this run even when the store refuses it.
    hold_credential(player_id, secret);
    // One line, id then blank then secret, as vnet_account_parse_credential splits it. It splits
    // at the first blank, so the id must not contain one.
    std::string value = std::string(player_id) + " " + secret;
    const int stored =
        platform_secret_store(kCredentialName, location_text().c_str(), kCredentialLabel, value);
    wipe(&value);
    if (stored != PLATFORM_SECRET_OK)
        platform_diag(
            nullptr,
            "vnet_account: no secret store took the sign-in; it is kept in memory for this run only\n");
    return stored == PLATFORM_SECRET_OK;
}

void forget_credential(void) {
    platform_secret_delete(kCredentialName, location_text().c_str());
    const std::string plain = plain_file();
    // The plain file must go too, or load_credential would take the credential from it at the next
    // start.
    if (platform_file_exists(plain.c_str())) platform_remove_file(plain.c_str());
    // Locked only now, because location_text and plain_file above lock the same mutex themselves.
    std::lock_guard<std::mutex> lock(s_lock);
    wipe(g_account.secret, sizeof g_account.secret);
    g_account.player_id[0] = '\0';
}

// 1: a credential came out of the file; 0: the file holds none; -1: no such file.
int read_plain_file(const std::string& path, Credential* c) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    char line[kLegacyLine];
    const size_t n = std::fread(line, 1, sizeof line, f);
    std::fclose(f);
    // The buffer has no terminator; the byte count from fread is what bounds the parser.
    const int found = vnet_account_parse_credential(line, n, c->player_id, c->secret);
    wipe(line, sizeof line);
    return found;
}

// Tries the secret store first and falls back to a plain file, which it then moves into the store.
// Finding nothing is no error: the account just stays without a credential.
void load_credential(void) {
    Credential c;
    std::string value;
    const std::string where = location_text();
    const int loaded = platform_secret_load(kCredentialName, where.c_str(), &value);
    // A stored value that does not parse counts as absent, so the plain file still gets its
    // chance.
    const bool stored = loaded == PLATFORM_SECRET_OK &&
                        vnet_account_parse_credential(value.data(), value.size(), c.player_id, c.secret);
    wipe(&value);
    if (stored) {
        hold_credential(c.player_id, c.secret);
        return;
    }
    // A plain file of an older version: at the configured location, else (or when that has no
    // file) in the working directory.
    std::string path = plain_file();
    int found = read_plain_file(path, &c);
    // Only a missing file (-1) leads to the working directory. A file that exists but holds no
    // credential (0) ends the search.
    if (found < 0 && !where.empty()) {
        path = kCredentialName;
        found = read_plain_file(path, &c);
    }
    if (found != 1) return;
    // Held before the move is tried, so the player can sign in whether or not the store accepts
    // it.
    hold_credential(c.player_id, c.secret);
    std::string line = std::string(c.player_id) + " " + c.secret;
    bool moved =
        platform_secret_store(kCredentialName, where.c_str(), kCredentialLabel, line) == PLATFORM_SECRET_OK;
    // The store's success code is not enough to delete the file: the value is read back and
    // compared first, as the file may be the only lasting copy.
    if (moved) {
        std::string back;
        moved =
            platform_secret_load(kCredentialName, where.c_str(), &back) == PLATFORM_SECRET_OK && back == line;
        wipe(&back);
    }
    wipe(&line);
    if (moved) {
        platform_remove_file(path.c_str());
    } else {
        platform_diag(
            nullptr,
            "vnet_account: no secret store took the sign-in from %s; the file stays until one does\n",
            path.c_str());
    }
}

// ---- requests --------------------------------------------------------------------------------

bool stop_asked(bool cancellable) {
    return s_stopping.load() || (cancellable && g_account.cancel.load());
}

// Waits in steps of at most 250 ms; false when asked to stop before or during the wait.
bool wait_ms(uint32_t total, bool cancellable) {
    // A wait of 600 ms sleeps 250, 250 and 100, so a stop is noticed within about a quarter of a
    // second. A total of 0 sleeps not at all.
    for (uint32_t done = 0; done < total; done += 250) {
        if (stop_asked(cancellable)) return false;
        s_sleep.load()(total - done < 250 ? total - done : 250);
    }
    // Catches a stop that came during the last step, which the loop's own test no longer sees.
    return !stop_asked(cancellable);
}

// A JSON string value: control bytes dropped, quote and backslash escaped, at most `limit`
// written bytes (0: no limit) without splitting an escape or a character.
void json_value(std::string* out, const char* text, size_t limit) {
    // The surrounding quotes do not count towards the limit.
    out->push_back('"');
    const char* p = text ? text : "";
    size_t left = std::strlen(p), written = 0;
    while (left > 0) {
        // A character goes whole or, past the limit, not at all.
        const size_t n = utf8_char_length(p, left);
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool escaped = c == '"' || c == '\\';
        // The bytes this character will add: none for a control byte, two for an escaped one, its
        // full UTF-8 length otherwise.
        const size_t size = c < 0x20 ? 0 : escaped ? 2 : n;
        // With a limit of 126 and 125 bytes written, a quote needs two and would make 127, so the
        // text ends before it instead of leaving a lone backslash.
        if (limit && written + size > limit) break;
        if (escaped) out->push_back('\\');
        if (size) out->append(p, n);
        written += size;
        p += n;
        left -= n;
    }
    out->push_back('"');
}

// Plain http is accepted only when the server is this machine; otherwise the secret and session
// would cross the network readable.
bool lobby_insecure(void) {
    std::lock_guard<std::mutex> lock(s_lock);
    return !g_account.secure && !platform_http_host_is_loopback(g_account.server_host);
}

// One POST: the HTTP status, or -1 (host not found), -2 (no connection), -3 (sending failed), -4
// (no usable reply, or stopped).
int post(const char* path, const std::string& body, std::string* reply, bool cancellable) {
    // Emptied before any early return, so a caller that reuses one string over many polls cannot
    // read the previous answer.
    reply->clear();
    char host[192];
    int port = 0;
    bool secure = false;
    {
        // The server is copied out under the lock, which is released before the request; init may
        // change the fields meanwhile without affecting this one.
        std::lock_guard<std::mutex> lock(s_lock);
        utf8_copy(host, sizeof host, g_account.server_host);
        port = g_account.server_port;
        secure = g_account.secure != 0;
    }
    if (!host[0]) return -1;
    if (port <= 0 || port > 65535) return -2;
    // A snprintf without a buffer only measures: it returns the length the head would have, which
    // is then added to the body for the size check.
    const int head = std::snprintf(nullptr, 0,
                                   "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                                   "Content-Length: %d\r\nConnection: close\r\n\r\n",
                                   path, host, port, static_cast<int>(body.size()));
    if (head < 0 || static_cast<size_t>(head) + body.size() > kMaxRequest) return -3;
    PlatformHttpPostRequest request;
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    request.url = (secure ? "https://" : "http://") + authority + path;
    request.host_header = authority;
    request.body = body;
    request.timeout_ms = 5000;
    request.max_reply_bytes = kMaxReply;
    // The same test the waits use, so a cancel or shutdown can end a request before its timeout.
    request.keep_going = [cancellable] { return !stop_asked(cancellable); };
    PlatformHttpPostResult result;
    switch (platform_http_post(request, &result)) {
        case PLATFORM_HTTP_POST_OK: *reply = std::move(result.body); return static_cast<int>(result.status);
        case PLATFORM_HTTP_POST_UNRESOLVED: return -1;
        case PLATFORM_HTTP_POST_NO_CONNECT:
        case PLATFORM_HTTP_POST_REFUSED: return -2;
        case PLATFORM_HTTP_POST_SEND_FAILED: return -3;
        default: return -4;
    }
}

// Lets vnet_account_reply_field write into a buffer of `size` bytes, then cuts the string at the
// terminator; size 128 gives at most 127 bytes. A missing or non-string field comes back empty,
// which is what callers test.
std::string field(const std::string& body, const char* key, size_t size) {
    std::string out(size, '\0');
    vnet_account_reply_field(body.data(), body.size(), key, out.data(), size);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The HMAC key is the lowercase hex text of the secret's SHA-256, not the raw digest, and the
// nonce is the message. The request then carries the proof and not the secret.
void proof_of(const char* secret, const char* nonce, char proof[65]) {
    uint8_t digest[32];
    vnet_sha256_compute(secret, std::strlen(secret), digest);
    char key[65];
    static const char s_hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        // High half first: byte 0xAF becomes the characters a and f.
        key[2 * i] = s_hex[digest[i] >> 4];
        key[2 * i + 1] = s_hex[digest[i] & 15];
    }
    key[64] = '\0';
    hmac_sha256_hex(key, nonce, proof);
    wipe(digest, sizeof digest);
    // The key alone is enough to make proofs, so it is wiped like the secret.
    wipe(key, sizeof key);
}

// {"player_id":..,"nonce":..,"proof":..} for the credential and a fresh nonce.
std::string proven_body(const Credential& c, const std::string& nonce) {
    char proof[65];
    proof_of(c.secret, nonce.c_str(), proof);
    std::string body = "{\"player_id\":";
    json_value(&body, c.player_id, 126);
    body += ",\"nonce\":";
    json_value(&body, nonce.c_str(), 0);
    body += ",\"proof\":";
    json_value(&body, proof, 0);
    // The object is left open on purpose: callers append a closing brace, or another field and
    // then the brace.
    return body;
}

// The nonce of a challenge for the credential; empty when none came (`status` says why).
std::string challenge(const Credential& c, int* status, bool cancellable) {
    std::string body = "{\"player_id\":";
    json_value(&body, c.player_id, 126);
    body += "}";
    std::string reply;
    *status = post("/auth/challenge", body, &reply, cancellable);
    // A 200 without a nonce string also gives an empty result, so callers must test the nonce and
    // not the status alone.
    return *status == 200 ? field(reply, "nonce", 128) : std::string();
}

void fail(const char* text) {
    // The text goes in before the state, so a caller that sees the failed state finds its reason
    // already there.
    set_text(g_account.error, text);
    g_account.state = VNET_ACCOUNT_FAILED;
}

// ---- jobs ------------------------------------------------------------------------------------

enum ResumeOutcome { RESUME_DONE, RESUME_REJECTED, RESUME_TRANSIENT };

// The statuses that mean the server does not accept this credential. They make job_resume delete
// it, so a 500 or a negative transport result must not count among them.
bool rejection(int status) {
    return status == 401 || status == 403 || status == 404;
}

ResumeOutcome resume_once(void) {
    Credential c;
    held_credential(&c);
    if (!c.known()) return RESUME_REJECTED;
    int status = 0;
    const std::string nonce = challenge(c, &status, true);
    // Tested before the empty nonce, which a rejection produces as well and which would otherwise
    // pass for a temporary failure.
    if (rejection(status)) return RESUME_REJECTED;
    if (nonce.empty()) return RESUME_TRANSIENT;
    std::string reply;
    status = post("/auth/session", proven_body(c, nonce) + "}", &reply, true);
    if (rejection(status)) return RESUME_REJECTED;
    if (status != 200) return RESUME_TRANSIENT;
    const std::string session = field(reply, "session", 1024);
    // A 200 without a session is treated as temporary, so the saved credential survives a
    // malformed answer.
    if (session.empty()) return RESUME_TRANSIENT;
    {
        // utf8_copy is used directly here, since set_text would lock s_lock a second time.
        std::lock_guard<std::mutex> lock(s_lock);
        utf8_copy(g_account.session, sizeof g_account.session, session.c_str());
        utf8_copy(g_account.handle, sizeof g_account.handle, field(reply, "handle", 64).c_str());
        utf8_copy(g_account.username, sizeof g_account.username,
                  field(reply, "discord_username", 64).c_str());
    }
    return RESUME_DONE;
}

void empty_session(void) {
    std::lock_guard<std::mutex> lock(s_lock);
    wipe(g_account.session, sizeof g_account.session);
}

void job_resume(void) {
    if (lobby_insecure()) {
        fail(kTextInsecure);
        return;
    }
    // Up to three tries: at once, after 250 ms and after a further 750 ms, so a second of waiting
    // in all.
    static const uint32_t s_waits[] = {0, 250, 750};
    for (uint32_t wait : s_waits) {
        if (wait && !wait_ms(wait, true)) return;
        if (stop_asked(true)) return;
        const ResumeOutcome outcome = resume_once();
        // A result that arrives after a stop is dropped, so a cancelled resume neither signs the
        // player in nor deletes the credential. The state is left to whoever asked for the stop.
        if (stop_asked(true)) return;
        if (outcome == RESUME_DONE) {
            g_account.state = VNET_ACCOUNT_SIGNED_IN;
            return;
        }
        if (outcome == RESUME_REJECTED) {
            empty_session();
            // The server refused the credential, so keeping it would only repeat the refusal at
            // each start.
            forget_credential();
            g_account.state = VNET_ACCOUNT_SIGNED_OUT;
            return;
        }
    }
    // Three temporary failures end the session but keep the credential for a later start.
    empty_session();
    fail(kTextResumeFailed);
}

// The reply body as one line of at most 200 characters.
std::string printable(const std::string& body) {
    std::string out = body.substr(0, utf8_prefix_fit(body.data(), body.size(), 200));
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

// Gets a URL and a code from the server, opens the URL in the browser, then polls with the code
// until the server reports an outcome. A cancel ends it without touching the state, which the next
// login sets itself.
void job_login(void) {
    if (lobby_insecure()) {
        fail(kTextInsecure);
        return;
    }
    std::string reply;
    const int started = post("/auth/discord/start", "{}", &reply, true);
    if (stop_asked(true)) return;
    // Read as a server without account sign-in, which vnet_account_available then reports, rather
    // than as a failed attempt.
    if (started == 503) {
        g_account.unavailable = 1;
        fail(kTextNotOffered);
        return;
    }
    const std::string url = started == 200 ? field(reply, "url", 1024) : std::string();
    const std::string code = started == 200 ? field(reply, "code", 128) : std::string();
    if (url.empty() || code.empty()) {
        fail(kTextStartFailed);
        return;
    }
    g_account.unavailable = 0;
    set_text(g_account.device_code, code.c_str());
    if (!vnet_open_url(url.c_str())) {
        fail(kTextNoBrowser);
        return;
    }
    std::string body = "{\"code\":";
    json_value(&body, code.c_str(), 158);
    body += "}";
    for (int poll = 0; poll < kPollLimit; poll++) {
        if (stop_asked(true)) return;
        const int status = post("/auth/discord/poll", body, &reply, true);
        if (stop_asked(true)) return;
        // 202 means the player has not finished in the browser yet; the two-second pause keeps the
        // polling slow.
        if (status == 202) {
            if (!wait_ms(2000, true)) return;
            continue;
        }
        if (status == 200) {
            const std::string secret = field(reply, "netplay_secret", 96);
            const std::string player_id = field(reply, "player_id", 64);
            // Saved only when both parts came. Without them the session still signs the player in,
            // but this login leaves nothing for a later resume.
            if (!secret.empty() && !player_id.empty()) store_credential(player_id.c_str(), secret.c_str());
            {
                std::lock_guard<std::mutex> lock(s_lock);
                utf8_copy(g_account.session, sizeof g_account.session, field(reply, "session", 1024).c_str());
                utf8_copy(g_account.handle, sizeof g_account.handle, field(reply, "handle", 64).c_str());
                utf8_copy(g_account.username, sizeof g_account.username,
                          field(reply, "discord_username", 64).c_str());
            }
            // This reply carried the secret in clear text.
            wipe(&reply);
            g_account.state = VNET_ACCOUNT_SIGNED_IN;
            return;
        }
        // A 200 has returned above, so the body that holds the secret does not reach the log.
        platform_diag(nullptr, "vnet_account: poll ended with HTTP %d %s\n", status,
                      printable(reply).c_str());
        // A 403 is told apart by its body: one that contains the word expired gets its own
        // message, any other falls to the general one.
        if (status == 403 && reply.find("expired") != std::string::npos)
            fail(kTextExpired);
        else if (status < 0)
            fail(kTextLostContact);
        else
            fail(kTextNotCompleted);
        return;
    }
    fail(kTextNoAnswer);
}

// Reports only through the error text and leaves the state alone, since a refused name does not
// sign the player out.
void job_handle(void) {
    Credential c;
    held_credential(&c);
    if (!c.known()) {
        set_text(g_account.error, kTextHandleSignedOut);
        return;
    }
    if (lobby_insecure()) {
        set_text(g_account.error, kTextInsecure);
        return;
    }
    int status = 0;
    const std::string nonce = challenge(c, &status, false);
    if (nonce.empty()) {
        set_text(g_account.error, kTextHandleUnreachable);
        return;
    }
    char pending[64];
    {
        std::lock_guard<std::mutex> lock(s_lock);
        utf8_copy(pending, sizeof pending, g_account.pending_handle);
    }
    std::string body = proven_body(c, nonce) + ",\"handle\":";
    json_value(&body, pending, 158);
    body += "}";
    std::string reply;
    // On success the name the server returns is kept, not the one asked for, as the two may
    // differ.
    if (post("/auth/handle", body, &reply, false) == 200)
        set_text(g_account.handle, field(reply, "handle", 64).c_str());
    else
        set_text(g_account.error, kTextHandleRefused);
}

void job_sign_out(void) {
    Credential c;
    held_credential(&c);
    // Over plain http to another machine the revoke is not sent; the credential is forgotten here.
    if (c.known() && !lobby_insecure()) {
        int status = 0;
        const std::string nonce = challenge(c, &status, false);
        if (!nonce.empty()) {
            std::string reply;
            // The result is ignored: whether or not the server revoked the secret, it is forgotten
            // on this machine below.
            post("/auth/secret/revoke", proven_body(c, nonce) + "}", &reply, false);
        }
    }
    forget_credential();
    {
        std::lock_guard<std::mutex> lock(s_lock);
        wipe(g_account.session, sizeof g_account.session);
        g_account.handle[0] = '\0';
        g_account.username[0] = '\0';
    }
    // Set last, so a caller that sees the signed-out state finds session and names already empty.
    g_account.state = VNET_ACCOUNT_SIGNED_OUT;
}

void run_job(JobKind kind) {
    switch (kind) {
        case JOB_RESUME: job_resume(); break;
        case JOB_LOGIN: job_login(); break;
        case JOB_HANDLE: job_handle(); break;
        case JOB_SIGN_OUT: job_sign_out(); break;
    }
    // Must stay the last action: start_job joins this thread once it sees the flag clear, and a
    // job still working would then block that caller.
    g_account.busy = 0;
}

// Stops a running job and waits for its worker.
void stop_worker(void) {
    // Both flags are set, so a job stops at its next check whether or not it heeds cancel.
    s_stopping = 1;
    g_account.cancel = 1;
    if (s_worker.joinable()) s_worker.join();
}

// An exit that skips vnet_account_shutdown (exit() after a fatal error, a return from main past
// the netplay host) must not destroy a joinable worker, which aborts the process. The hook
// runs before the static objects go. The HTTP and crypto libraries are set up here, on this
// thread, before the hook is registered, so that their own exit cleanup runs after it: set up
// by the worker's first request, they would register that cleanup after the hook, and it would
// free the crypto library's state under a worker still using it (a crash, a double free, or a
// leaked per-thread error state, at exit).
void stop_worker_at_exit(void) {
    stop_worker();
}

void register_exit_stop(void) {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        platform_http_init();
        std::atexit(stop_worker_at_exit);
    });
}

// 0, or -1 when a job runs or no worker could be started.
int start_job(JobKind kind) {
    int32_t idle = 0;
    // Test and set in one step, so of two callers arriving together exactly one gets the worker.
    if (!g_account.busy.compare_exchange_strong(idle, 1)) return -1;
    register_exit_stop();
    // The last job has cleared its busy flag as its last action: it is ending.
    if (s_worker.joinable()) s_worker.join();
    try {
        s_worker = std::thread(run_job, kind);
    } catch (...) {
        // std::thread throws when the system gives no thread. Without handing the flag back, every
        // later job would be refused as busy.
        g_account.busy = 0;
        return -1;
    }
    return 0;
}

}  // namespace

void vnet_account_set_secret_path(const char* path) {
    std::lock_guard<std::mutex> lock(s_lock);
    utf8_copy(s_secret_path, sizeof s_secret_path, path);
}

void vnet_account_init(const char* lobby_url) {
    char host[192];
    int port = kDefaultPort;
    int secure = 0;
    vnet_account_parse_server(lobby_url, host, sizeof host, &port, &secure);
    {
        std::lock_guard<std::mutex> lock(s_lock);
        std::memcpy(g_account.server_host, host, sizeof host);
        g_account.server_port = port;
        g_account.secure = secure;
    }
    // A repeated init moves to the new server but keeps the credential, session and state already
    // held.
    if (g_account.initialised) return;
    load_credential();
    g_account.state = VNET_ACCOUNT_SIGNED_OUT;
    g_account.initialised = 1;
}

// Meant to be called repeatedly; it does nothing unless a resume is still due and no job runs.
void vnet_account_pump(void) {
    if (!g_account.initialised || g_account.resume_attempted || g_account.busy) return;
    Credential c;
    held_credential(&c);
    // Returns before the attempt is marked, so without a credential the one resume is not used up.
    if (!c.known()) return;
    g_account.resume_attempted = 1;
    // Set before the start, because the worker may finish and store its own state before start_job
    // returns.
    g_account.state = VNET_ACCOUNT_WORKING;
    if (start_job(JOB_RESUME) != 0) fail(kTextNoWorker);
}

int vnet_account_login_begin(void) {
    if (g_account.busy) {
        g_account.cancel = 1;
        // Gives the cancelled job up to 40 times 50 ms, two seconds, to end. A rename or sign-out
        // does not heed the cancel and may outlast that.
        for (int i = 0; i < 40 && g_account.busy; i++) platform_sleep_ms(50);
        if (g_account.busy) {
            set_text(g_account.error, kTextStillFinishing);
            return -1;
        }
    }
    // Cleared only once no job is left, or the old one could miss its cancel and go on.
    g_account.cancel = 0;
    g_account.state = VNET_ACCOUNT_WORKING;
    set_text(g_account.error, "");
    if (start_job(JOB_LOGIN) != 0) {
        fail(kTextNoWorker);
        return -1;
    }
    return 0;
}

int vnet_account_sign_out(void) {
    // Returns once the worker has started, or -1 while another job runs; the state changes when
    // the job ends.
    return start_job(JOB_SIGN_OUT);
}

int vnet_account_set_handle(const char* handle) {
    if (g_account.busy || !handle || !*handle) return -1;
    set_text(g_account.pending_handle, handle);
    // Emptied before the start, because the text is how the job's failure is recognised below.
    set_text(g_account.error, "");
    if (start_job(JOB_HANDLE) != 0) return -1;
    // Blocks the caller for up to 400 times 10 ms, four seconds, while the worker asks the server.
    for (int i = 0; i < 400 && g_account.busy; i++) platform_sleep_ms(10);
    std::lock_guard<std::mutex> lock(s_lock);
    return g_account.error[0] ? -1 : 0;
}

int vnet_account_available(void) {
    return g_account.unavailable ? 0 : 1;
}

int vnet_account_state(void) {
    return g_account.state;
}

const char* vnet_account_handle(void) {
    // Each getter has its own static copy: the pointer stays valid, but the next call of the same
    // getter overwrites the text. The others below work alike.
    static char s_copy[sizeof g_account.handle];
    return get_text(g_account.handle, s_copy);
}

const char* vnet_account_username(void) {
    static char s_copy[sizeof g_account.username];
    return get_text(g_account.username, s_copy);
}

const char* vnet_account_error(void) {
    static char s_copy[sizeof g_account.error];
    return get_text(g_account.error, s_copy);
}

const char* vnet_account_session(void) {
    static char s_copy[sizeof g_account.session];
    return get_text(g_account.session, s_copy);
}

void vnet_account_shutdown(void) {
    // Joined first, so no job can write into the record after it is cleared. s_stopping is cleared
    // last, which lets jobs run again after a new init.
    stop_worker();
    reset_record();
    vnet_account_set_secret_path(nullptr);
    s_stopping = 0;
}

void vnet_account_set_sleep_hook(void (*sleep_ms)(uint32_t ms)) {
    s_sleep = sleep_ms ? sleep_ms : platform_sleep_ms;
}

int vnet_account_parse_server(const char* url, char* host, size_t host_size, int* port, int* secure) {
    if (host_size) host[0] = '\0';
    *port = kDefaultPort;
    *secure = 0;
    std::string rest = url ? url : "";
    if (rest.compare(0, 6, "wss://") == 0) {
        rest.erase(0, 6);
        *secure = 1;
    } else if (rest.compare(0, 5, "ws://") == 0) {
        rest.erase(0, 5);
    }
    rest = rest.substr(0, rest.find('/'));
    rest.resize(utf8_prefix_fit(rest.data(), rest.size(), 191));
    const size_t colon = rest.rfind(':');
    // A closing bracket after the last colon means the colon belongs to an IPv6 address: [::1]
    // keeps the default port, while [::1]:9000 splits at the last colon.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        rest.resize(colon);
        long value = 0;
        // Five digits at most keep the value below 100000. Empty, non-digit or out-of-range text
        // such as 70000 gives port 0, which post refuses with -2, rather than silently using the
        // default.
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            if (c < '0' || c > '9')
                ok = false;
            else
                value = value * 10 + (c - '0');
        }
        *port = ok && value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
    }
    utf8_copy(host, host_size, rest.c_str());
    return host_size && host[0] ? 1 : 0;
}

int vnet_account_reply_field(const char* body, size_t length, const char* key, char* out, size_t size) {
    if (size) out[0] = '\0';
    if (!body || !key) return 0;
    // The last argument turns exceptions off, so malformed JSON yields a discarded value that the
    // next line tests.
    const nlohmann::json doc = nlohmann::json::parse(body, body + length, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return 0;
    // A value longer than the buffer is cut and still returns 1.
    utf8_copy(out, size, it->get_ref<const std::string&>().c_str());
    return 1;
}

// Splits an id and a secret at the first blank. The 9 bytes of p17 abc with CR and LF end at the
// CR, so n is 7, the id length 3 and the secret length 7 - 3 - 1 = 3. Both outputs are empty
// strings whenever it returns 0.
int vnet_account_parse_credential(const char* text, size_t length, char player_id[64], char secret[96]) {
    player_id[0] = '\0';
    secret[0] = '\0';
    if (!text) return 0;
    // The text need not be terminated; nothing past this count is read.
    size_t n = length < kLegacyLine ? length : kLegacyLine;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') {
            n = i;
            break;
        }
    }
    const char* blank = static_cast<const char*>(std::memchr(text, ' ', n));
    if (!blank) return 0;
    const size_t id_length = static_cast<size_t>(blank - text);
    const size_t secret_length = n - id_length - 1;
    if (id_length == 0 || secret_length == 0) return 0;
    // Cut to one byte less than each buffer, which leaves room for the terminator.
    const size_t id_cut = id_length < 63 ? id_length : 63;
    const size_t secret_cut = secret_length < 95 ? secret_length : 95;
    std::memcpy(player_id, text, id_cut);
    player_id[id_cut] = '\0';
    std::memcpy(secret, blank + 1, secret_cut);
    secret[secret_cut] = '\0';
    return 1;
}
