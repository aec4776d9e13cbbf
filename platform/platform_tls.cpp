/*
 * Runs TLS client sessions over a socket the caller owns. Connecting builds a context, ties the
 * certificate check to the host, then alternates SSL_connect with poll until the handshake ends or
 * the deadline passes; sending and receiving afterwards make one attempt each and report
 * would-block instead of waiting. OpenSSL queues its errors per thread and SSL_get_error consults
 * that queue, so leftovers are cleared to keep one call's failure from being read as the next
 * one's. Calls that may write to the socket run under PlatformSigpipeGuard, as a peer that has
 * gone could otherwise end the process.
 */
#include "platform/platform_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform_sigpipe.h"
#include "platform/platform_time.h"

struct PlatformTls {
    SSL* ssl;
};

namespace {

void set_error(char* error, size_t capacity, const char* what, const char* detail) {
    if (error && capacity > 0)
        std::snprintf(error, capacity, "%s%s%s", what, detail ? ": " : "", detail ? detail : "");
}

// Both address families are tried; inet_pton gives 1 only for a well-formed address, so a name
// fails both.
bool is_ip_literal(const char* host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// The first queued OpenSSL error as text ("" when none), and the queue emptied.
void openssl_reason(char* out, size_t capacity) {
    out[0] = 0;
    const unsigned long e = ERR_get_error();
    if (e != 0) ERR_error_string_n(e, out, capacity);
    ERR_clear_error();
}

}  // namespace

PlatformTls* platform_tls_connect(int64_t fd, const char* host, int timeout_ms, char* error,
                                  size_t capacity) {
    if (error && capacity > 0) error[0] = 0;
    if (fd < 0 || !host || !*host) {
        set_error(error, capacity, "no connection or host to check the certificate against", nullptr);
        return nullptr;
    }
    ERR_clear_error();
    // A fresh context per connection: the trust store (and SSL_CERT_FILE) is read when the
    // connection is made, not once per process.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        char reason[256];
        openssl_reason(reason, sizeof reason);
        set_error(error, capacity, "cannot create a TLS context", reason);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A chain that does not verify now fails the handshake itself, rather than only being
    // recorded.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    // SSL_write may return after part of the data, and a retry may pass the bytes from another
    // address; without the second mode OpenSSL rejects a moved buffer.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
    if (!ssl) {
        set_error(error, capacity, "cannot create a TLS session", nullptr);
        return nullptr;
    }
    // SSL_set_fd does not make the session the socket's owner, so SSL_free below leaves it open.
    bool ok = SSL_set_fd(ssl, static_cast<int>(fd)) == 1;
    if (ok && is_ip_literal(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    } else if (ok) {
        // RFC 6066 allows no IP literals in SNI; names get both SNI and the name check.
        ok = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
    }
    if (!ok) {
        SSL_free(ssl);
        set_error(error, capacity, "cannot prepare the certificate check for", host);
        return nullptr;
    }

    // One deadline covers all rounds of the handshake; a negative timeout counts as 0, which still
    // allows one SSL_connect.
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int r;
        {
            PlatformSigpipeGuard guard;
            r = SSL_connect(ssl);
        }
        if (r == 1) break;
        const int why = SSL_get_error(ssl, r);
        const uint64_t now = platform_ticks_ms();
        if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && now < deadline) {
            pollfd p{};
            p.fd = static_cast<int>(fd);
            p.events = why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            const int left = static_cast<int>(deadline - now);
            // A poll that times out returns 0 and goes round once more: SSL_connect gets a last
            // try, and the deadline test then ends the loop.
            if (poll(&p, 1, left) >= 0 || errno == EINTR) continue;
        }
        char reason[256];
        const long verify = SSL_get_verify_result(ssl);
        // Asked first, since a refused certificate also shows up as a general handshake failure
        // and this names the cause.
        if (verify != X509_V_OK) {
            std::snprintf(reason, sizeof reason, "%s", X509_verify_cert_error_string(verify));
            ERR_clear_error();
            set_error(error, capacity, "the server's certificate was refused", reason);
        } else if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            set_error(error, capacity, "the TLS handshake timed out", nullptr);
        } else {
            openssl_reason(reason, sizeof reason);
            set_error(error, capacity, "the TLS handshake failed", reason[0] ? reason : nullptr);
        }
        SSL_free(ssl);
        return nullptr;
    }
    PlatformTls* tls = new PlatformTls{ssl};
    return tls;
}

int platform_tls_send(PlatformTls* tls, const void* bytes, size_t length, int* would_block) {
    if (would_block) *would_block = 0;
    if (!tls || (!bytes && length > 0)) return -1;
    if (length == 0) return 0;
    int r;
    {
        PlatformSigpipeGuard guard;
        // SSL_write takes an int, so a larger length is cut to INT_MAX and the caller sees a
        // partial count.
        r = SSL_write(tls->ssl, bytes, static_cast<int>(length > INT_MAX ? INT_MAX : length));
    }
    if (r > 0) return r;
    const int why = SSL_get_error(tls->ssl, r);
    // Want-read counts too: the session may need bytes from the server before it can write.
    if (why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ) {
        if (would_block) *would_block = 1;
    }
    ERR_clear_error();
    return -1;
}

int platform_tls_recv(PlatformTls* tls, void* buffer, size_t capacity, int* would_block) {
    if (would_block) *would_block = 0;
    if (!tls || !buffer || capacity == 0) return -1;
    int r;
    {
        // Reading can make the session write (a key update answer).
        PlatformSigpipeGuard guard;
        r = SSL_read(tls->ssl, buffer, static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity));
    }
    if (r > 0) return r;
    const int why = SSL_get_error(tls->ssl, r);
    // Cleared only after SSL_get_error, which looks at this queue.
    ERR_clear_error();
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        if (would_block) *would_block = 1;
        return -1;
    }
    return why == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

void platform_tls_free(PlatformTls* tls) {
    if (!tls) return;
    {
        PlatformSigpipeGuard guard;
        // One call sends the closing alert without waiting for the server's own.
        SSL_shutdown(tls->ssl);
    }
    ERR_clear_error();
    SSL_free(tls->ssl);
    delete tls;
}
