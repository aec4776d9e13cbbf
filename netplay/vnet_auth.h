// Account sign-in with the lobby service: the first sign-in through the player's browser, the
// saved credential's resume at every later start (a fresh session token without the browser),
// the public handle, and sign-out, which revokes the credential on the server. The credential
// (player id and account secret) is kept in the desktop's secret store, never in a plain file;
// the secret itself never leaves the machine: requests carry an HMAC proof over a server nonce.
//
// Each request runs on one worker thread at a time; the interface thread reads the state and the
// texts through the getters. Texts the getters return are copies owned by each getter, valid
// until its next call.
#pragma once

#include <cstddef>
#include <cstdint>

// States of vnet_account_state().
enum : int {
    VNET_ACCOUNT_SIGNED_OUT = 0,
    VNET_ACCOUNT_WORKING = 1,
    VNET_ACCOUNT_SIGNED_IN = 2,
    VNET_ACCOUNT_FAILED = 3,  // vnet_account_error() says why
};

// ---- vnet_auth.cpp --------------------------------------------------------------------------
// Where the credential belongs (511 characters; null or empty: the default). It qualifies the
// stored credential, so separate installations keep separate sign-ins, and names the plain file
// an older version may have left. Set before the first vnet_account_init.
void vnet_account_set_secret_path(const char* path);
// Takes the sign-in server (host and port, https when the URL is wss://) from the lobby URL; the
// first call also loads the saved credential. Called whenever the lobby URL changes.
void vnet_account_init(const char* lobby_url);
// Once per process, when a saved credential is known and no job runs: starts its resume.
void vnet_account_pump(void);
// Starts the browser sign-in: 0, or -1 when the last job did not end within 2 s or no worker
// could be started.
int vnet_account_login_begin(void);
// Revokes and forgets the credential: 0 started, -1 while a job runs.
int vnet_account_sign_out(void);
// Asks for a new public handle and waits up to 4 s: 0 when no error came, else -1.
int vnet_account_set_handle(const char* handle);
// 1 unless the lobby service said it does not offer the browser sign-in.
int vnet_account_available(void);
int vnet_account_state(void);
const char* vnet_account_handle(void);
const char* vnet_account_username(void);  // the user name at the account provider
const char* vnet_account_error(void);
const char* vnet_account_session(void);
// Stops a running job (its transfer is aborted), waits for its worker and forgets everything held
// in memory. The module may be initialised again afterwards.
void vnet_account_shutdown(void);

// Tests: the waits between polls and between resume tries go through this (milliseconds).
void vnet_account_set_sleep_hook(void (*sleep_ms)(uint32_t ms));

// The readers of outside input, exposed for tests and fuzzing.
// The sign-in server of a lobby URL: 1 when a host came out. `port` defaults to 8765; 0 when the
// URL names a port that is not one.
int vnet_account_parse_server(const char* url, char* host, size_t host_size, int* port, int* secure);
// A string member `key` of the JSON object `body`, cut to `size` - 1 bytes: 1 when present.
int vnet_account_reply_field(const char* body, size_t length, const char* key, char* out, size_t size);
// "player_id secret" (the first line of `text`, at most 167 bytes): 1 when both parts came out.
int vnet_account_parse_credential(const char* text, size_t length, char player_id[64], char secret[96]);
