// TLS client connections over a connected TCP socket (OpenSSL's libssl). The server's
// certificate is checked against the system's trust store (OpenSSL's defaults, which honour
// SSL_CERT_FILE and SSL_CERT_DIR) and against the host name or IP address the caller connected
// to; names are also sent as SNI. Nothing is read or written in the clear.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformTls;

// ---- platform_tls.cpp -------------------------------------------------------------------
// Runs the handshake on the non-blocking socket `fd`, waiting at most `timeout_ms` in all. The
// connection, or null with a one-line reason in `error` (the socket is left open either way; it
// stays the caller's to close after platform_tls_free).
PlatformTls* platform_tls_connect(int64_t fd, const char* host, int timeout_ms, char* error, size_t capacity);
// Bytes written (a partial count is possible; a retry after would-block may pass a moved
// buffer holding the same unsent bytes, longer by what was appended), or -1 with `would_block`
// set when only the socket's buffer is full (or the session first needs to read).
int platform_tls_send(PlatformTls* tls, const void* bytes, size_t length, int* would_block);
// Bytes read, 0 when the server closed the session or the connection, or -1 (`would_block` as
// above).
int platform_tls_recv(PlatformTls* tls, void* buffer, size_t capacity, int* would_block);
// Sends the closing alert when the socket takes it at once, then frees the session.
void platform_tls_free(PlatformTls* tls);
