// The mod transfer: a guest asks the room's host for one package of the room's mod plan (signal
// 110), the host checks the request, exports the package through its hook and sends it over a
// blob channel of the engine with an ICE agent of its own (signals 121-126 carry the agent's
// signals through the lobby), first an offer header, then the package. The guest checks the
// header against what it asked for and the room's plan, takes no more bytes than a header may
// have before it and no more than the header announced after it, and installs the package only
// through its install hook, which checks the digest and that the package is the one asked for.
// The host refuses with signal 111 and a text for the player. One transfer at a time.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_ice_xfer.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_sig_hold.h"
#include "netplay/vnet/vnet_stun.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

using nlohmann::json;

namespace {

constexpr int SIG_MOD_REQUEST = 110;
constexpr int SIG_MOD_REFUSAL = 111;
constexpr int SIG_CHANNEL_BASE = 120;
// The pump counts this from opened_ms and only while connected_ms is still 0, so it bounds the
// search for a route and not the transfer itself.
constexpr uint64_t CONNECT_LIMIT_MS = 45000;
// Counted from connected_ms, which is set once per transfer and not moved as bytes arrive, so
// everything after the link came up has to fit into these 180 seconds.
constexpr uint64_t PROGRESS_LIMIT_MS = 180000;
constexpr uint64_t HOLD_AGE_MS = 30000;
// Once the link is up, the host holds the package back for at most this long while the path has no
// known name.
constexpr uint64_t PATH_WAIT_MS = 2000;
// 5 << 20 is 5,242,880 bytes. The text for the player prints RELAY_CAP_MB instead, so the two
// constants have to change together.
constexpr uint64_t RELAY_CAP_BYTES = 5u << 20;
constexpr unsigned RELAY_CAP_MB = 5;
constexpr int DEFAULT_TURN_PORT = 3478;
constexpr size_t MAX_REQUEST_TEXT = 191;
// The guest uses this twice, as the channel's limit before the header is read and as the length
// check in mod_offer_read. A host that composes a longer header is therefore turned away.
constexpr size_t MAX_HEADER = 599;
constexpr size_t SHA256_HEX = 64;
constexpr size_t HOOK_ERROR = 192;
constexpr size_t FAIL_REASON = 160;
constexpr const char* UNREADABLE_OFFER = "the host described the mod in a way we cannot read";
// What the other side's channel is told when this side gives up (never this side's own reason,
// which may name local files).
constexpr const char* PEER_STOPPED = "the other player stopped the transfer";

VNetModExportFn g_mod_export_fn = nullptr;
VNetModFreeFn g_mod_free_fn = nullptr;
VNetModInstallFn g_mod_install_fn = nullptr;
// Handed to the export and install hooks as their last argument; the free hook gets the package
// alone.
void* g_mod_hook_ctx = nullptr;

// Channel signals that came before the channel, or from someone other than its peer.
VNetSigHold s_held;
// Null means the monotonic clock of the system. The limits subtract unsigned times, so a
// replacement must not run backwards: a now before opened_ms would wrap to a huge age and end the
// transfer.
uint64_t (*s_clock)(void) = nullptr;
const char* s_path_override = nullptr;

uint64_t now_ms(void) {
    return s_clock ? s_clock() : vnet_os_monotonic_ms();
}

VNetModXfer& mx(void) {
    return g_lc.modx;
}

template <size_t N>
void copy(char (&out)[N], const char* text) {
    lobby_copy_text(out, N, text);
}

void release_package(void* package) {
    if (!package) return;
    if (g_mod_free_fn) {
        g_mod_free_fn(package);
    } else {
        std::free(package);  // the hooks' packages come from malloc: the channel frees them so too
    }
}

bool connected_state(uint32_t state) {
    return state == VNET_ICE_STATE_CONNECTED || state == VNET_ICE_STATE_COMPLETED;
}

// Every decision about the relay cap reads the path through here, so an override steers the host's
// and the guest's check alike.
void channel_path(char* out, size_t capacity) {
    if (s_path_override) {
        lobby_copy_text(out, capacity, s_path_override);
        return;
    }
    vnet_ice_xfer_path(mx().channel, out, capacity);
}

// Tells a path that has been named from one that is still empty or unknown; only the former lets
// host_send go on without waiting.
bool is_direct_or_relay(const char* path) {
    for (const char* kind : {"relay", "host", "srflx", "prflx"})
        if (std::strcmp(path, kind) == 0) return true;
    return false;
}

void size_text(char* out, size_t capacity, const char* name, uint64_t length) {
    // Formatted whole, then cut at a character boundary (a long name pushes the end out).
    char text[640];
    std::snprintf(text, sizeof text,
                  "%s is %.1f MB. This connection could not find a direct route between the two of you, so "
                  "the file would have to go through the relay server, which is capped at %u MB. Download "
                  "the mod from its original source instead.",
                  name && name[0] ? name : "that mod", static_cast<double>(length) / 1048576.0, RELAY_CAP_MB);
    lobby_copy_text(out, capacity, text);
}

bool in_room(void) {
    return vnet_lobby_connected() && g_lc.in_lobby;
}

bool is_member(const char* id) {
    if (!id || !id[0]) return false;
    // The count is clamped to the array's bounds before it is used as a loop limit: -1 gives no
    // rows, and a count above VNET_LOBBY_MEMBERS stops at the last row.
    const int rows = g_lc.member_count < 0                    ? 0
                     : g_lc.member_count > VNET_LOBBY_MEMBERS ? VNET_LOBBY_MEMBERS
                                                              : g_lc.member_count;
    for (int i = 0; i < rows; i++)
        if (std::strcmp(g_lc.members[i].player_id, id) == 0) return true;
    return false;
}

// The room plan's row of a package, or null.
const VNetModPkgRow* plan_row(const char* id) {
    const VNetMatchCaps& caps = g_lc.caps;
    if (!caps.valid) return nullptr;
    const int rows = caps.mod_plan_count < 0                    ? 0
                     : caps.mod_plan_count > VNET_MOD_PLAN_ROWS ? VNET_MOD_PLAN_ROWS
                                                                : caps.mod_plan_count;
    for (int i = 0; i < rows; i++)
        if (std::strcmp(caps.mod_plan[i].id, id) == 0) return &caps.mod_plan[i];
    return nullptr;
}

int plan_rows(void) {
    return g_lc.caps.valid ? g_lc.caps.mod_plan_count : 0;
}

// Touches no transfer state, so the host can turn a second guest away while a transfer with the
// first one goes on.
void refuse(const char* to, const char* text) {
    vnet_lobby_send_signal_to(to, SIG_MOD_REFUSAL, 0, text);
}

// The channel's agent signals go to the transfer's peer as types 121, 123, 125 and 126.
void emit_signal(const VNetIceSignal* signal, void*) {
    if (!signal || !in_room() || !mx().peer_id[0]) return;
    vnet_lobby_send_signal_to(mx().peer_id, SIG_CHANNEL_BASE + static_cast<int>(signal->type), signal->flag,
                              signal->text);
}

// Ends the transfer; progress keeps its value.
void finish(void) {
    VNetModXfer& m = mx();
    vnet_ice_xfer_close(&m.channel);
    release_package(m.blob);
    m.blob = nullptr;
    m.peer_id[0] = 0;
    m.active = 0;
    m.serving = 0;
    m.mod_id[0] = 0;
    m.ver[0] = 0;
    m.sha256[0] = 0;
    m.expect_len = 0;
    m.offer[0] = 0;
    m.queued = 0;
    m.blob_len = 0;
    // The copies of the servers and the secret live as long as the channel.
    std::memset(m.stun_host, 0, sizeof m.stun_host);
    std::memset(m.turn_host, 0, sizeof m.turn_host);
    std::memset(m.turn_user, 0, sizeof m.turn_user);
    std::memset(m.turn_pass, 0, sizeof m.turn_pass);
    vnet_sig_hold_clear(&s_held);
}

// The ICE servers of the channel: the service's when it handed out valid ones, else the
// built-in public STUN server (none when the build names none).
void fill_ice_config(VNetIceConfig* config) {
    VNetModXfer& m = mx();
    // Has to run before the credentials are looked at, so that the valid flag tested below already
    // accounts for expiry.
    lobby_turn_expire();
    const VNetTurnCredentials& t = g_lc.turn;
    // Keeps ports from 1 to 65535 and replaces anything else before the cast to 16 bits: 0 or
    // 70000 becomes 3478, where a bare cast would turn 70000 into 4464.
    auto port_of = [](int port) {
        return static_cast<uint16_t>(port > 0 && port <= 65535 ? port : DEFAULT_TURN_PORT);
    };
    if (t.valid && t.stun_host[0]) {
        copy(m.stun_host, t.stun_host);
        config->stun_port = port_of(t.stun_port);
    } else {
        copy(m.stun_host, vnet_stun_default_host());
        config->stun_port = VNET_STUN_DEFAULT_PORT;
    }
    config->stun_host = m.stun_host[0] ? m.stun_host : nullptr;
    if (t.valid && t.turn_host[0]) {
        copy(m.turn_host, t.turn_host);
        copy(m.turn_user, t.username);
        copy(m.turn_pass, t.password);
        config->turn_host = m.turn_host;
        config->turn_port = port_of(t.turn_port);
        config->turn_user = m.turn_user;
        config->turn_pass = m.turn_pass;
    }
    config->bind_address = nullptr;
    config->local_port = 0;
    config->force_relay = 0;
}

// The full size is checked first, so an accepted digest is never empty. The guest relies on that,
// as a filled sha256 is its mark that the header has been read.
bool hex_digest(const std::string& text) {
    if (text.size() != SHA256_HEX) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A string member of at most `max` bytes (not cut: a longer one is unreadable).
bool read_exact(const json& object, const char* key, size_t max, char* out, size_t capacity) {
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().size() > max) return false;
    lobby_copy_text(out, capacity, v->get_ref<const std::string&>().c_str());
    return true;
}

// Every failed check ends in mod_xfer_fail, which closes the channel and clears the transfer,
// hence the return after each. The digest, version and length are stored only when all checks have
// passed, and storing the digest makes mod_xfer_on_blob treat the next blob as the package.
void guest_on_header(const void* data, size_t length) {
    VNetModXfer& m = mx();
    VNetModOffer offer{};
    if (!mod_offer_read(data, length, &offer)) {
        mod_xfer_fail(UNREADABLE_OFFER);
        return;
    }
    if (std::strcmp(offer.id, m.mod_id) != 0) {
        mod_xfer_fail("the host offered a different mod than the one requested");
        return;
    }
    // The host sends the plan's version whatever version was asked for; nothing else.
    const VNetModPkgRow* row = plan_row(offer.id);
    if (!row || std::strcmp(row->ver, offer.ver) != 0) {
        mod_xfer_fail("the host offered a version of the mod that is not the one this lobby's plan names");
        return;
    }
    // Must come before the length is stored as an int further down; a 64-bit length from the
    // header could otherwise lose its upper part in that cast.
    if (offer.len > static_cast<uint64_t>(VNET_ICE_XFER_MAX_TOTAL)) {
        mod_xfer_fail("the host offered a mod larger than the 256 MB a mod package may be");
        return;
    }
    char path[32];
    channel_path(path, sizeof path);
    // The guest applies the cap by its own view of the path, independently of the host's check. A
    // path that is not named "relay" passes here.
    if (std::strcmp(path, "relay") == 0 && offer.len > RELAY_CAP_BYTES) {
        char text[sizeof m.fail_text];
        // The text is built in a local buffer because mod_xfer_fail ends in finish, which empties
        // the mod_id it was made from.
        size_text(text, sizeof text, m.mod_id, offer.len);
        mod_xfer_fail(text);
        return;
    }
    copy(m.sha256, offer.sha256);
    copy(m.ver, offer.ver);
    m.expect_len = static_cast<int>(offer.len);
    // Nothing longer than announced is taken in.
    vnet_ice_xfer_limit_incoming(m.channel, offer.len, "the mod arrived a different size than the host said");
}

// Runs for a blob that arrives after an accepted header. The length has to equal the announced one
// exactly, since the channel's limit stops only what is too long and not what is too short.
void guest_on_package(const void* data, size_t length) {
    VNetModXfer& m = mx();
    if (m.expect_len <= 0 || length != static_cast<size_t>(m.expect_len)) {
        mod_xfer_fail("the mod arrived a different size than the host said");
        return;
    }
    if (!g_mod_install_fn) {
        mod_xfer_fail("this build cannot install mods");
        return;
    }
    char id[96] = "", ver[32] = "", error[HOOK_ERROR] = "";
    // The hook gets the digest from the header and the id the guest asked for, so it can compare
    // both with the bytes. Only a result of exactly 1 counts as installed.
    const int result = g_mod_install_fn(data, static_cast<uint32_t>(length), m.sha256, m.mod_id, m.ver, id,
                                        sizeof id, ver, sizeof ver, error, sizeof error, g_mod_hook_ctx);
    if (result != 1) {
        mod_xfer_fail(error[0] ? error : "the mod could not be installed");
        return;
    }
    id[sizeof id - 1] = 0;
    ver[sizeof ver - 1] = 0;
    // The id and version the hook reported are preferred for the log; with an empty id, both the
    // requested id and the header's version stand in. This has to precede finish, which clears
    // them.
    platform_diag("vnet_lobby", "vnet_lobby: installed %s@%s from the host", id[0] ? id : m.mod_id,
                  id[0] ? ver : m.ver);
    m.progress = 100;
    finish();
    // The set_ready message also carries the list of installed mods, so sending the unchanged
    // ready state again tells the lobby about the new package. send_set_ready only queues, hence
    // the flush after it.
    send_set_ready(g_lc.local_ready);
    if (g_lc.ws_ready) flush_pending();
}

// Host: hands the header and the package to the channel once the path is known.
void host_send(void) {
    VNetModXfer& m = mx();
    char path[32];
    channel_path(path, sizeof path);
    if (!is_direct_or_relay(path)) {
        // With the link up at 10,000 ms, pumps up to 11,999 ms come back later, and the one at
        // 12,000 ms sends even though the path has no known name.
        if (now_ms() - m.connected_ms < PATH_WAIT_MS) return;
        platform_diag("vnet_lobby",
                      "vnet_lobby: could not tell whether this link is relayed (path=\"%s\") - sending %s@%s "
                      "uncapped",
                      path, m.mod_id, m.ver);
    }
    if (std::strcmp(path, "relay") == 0 && m.blob_len > RELAY_CAP_BYTES) {
        char text[sizeof m.fail_text];
        size_text(text, sizeof text, m.mod_id, m.blob_len);
        platform_diag("vnet_lobby", "vnet_lobby: refusing to relay %s@%s - %s", m.mod_id, m.ver, text);
        // The refusal goes out before finish, which clears the peer's id. Progress becomes -1 and
        // not -2, so on the host this does not read as a failed transfer.
        refuse(m.peer_id, text);
        m.progress = -1;
        finish();
        return;
    }
    const size_t header_length = std::strlen(m.offer);
    // The header is copied to the heap because the channel takes ownership of what is queued,
    // while m.offer belongs to the transfer.
    char* header = static_cast<char*>(std::malloc(header_length));
    if (!header) {
        mod_xfer_fail("out of memory");
        return;
    }
    std::memcpy(header, m.offer, header_length);
    // Set before the queueing so that no later pump tries to send the same package again. Clearing
    // m.blob keeps finish from releasing memory that has been passed on.
    m.queued = 1;
    void* package = m.blob;
    m.blob = nullptr;  // the channel's from here on
    if (vnet_ice_xfer_queue_blob(m.channel, header, header_length) != 0) {
        // The package has not reached the channel at this point and m.blob no longer holds it, so
        // it is released here. When the second call fails, the package was already handed over and
        // is not released again.
        release_package(package);
        mod_xfer_fail("could not queue the mod for sending");
        return;
    }
    if (vnet_ice_xfer_queue_blob(m.channel, package, static_cast<size_t>(m.blob_len)) != 0) {
        mod_xfer_fail("could not queue the mod for sending");
        return;
    }
    platform_diag("vnet_lobby", "vnet_lobby: sending %s@%s (%u bytes) over the %s path", m.mod_id, m.ver,
                  static_cast<unsigned>(m.blob_len), path);
}

void host_on_request(const char* from, const char* text) {
    // Requests from anyone who is not in the member list are dropped without an answer, as are all
    // requests while this client is not the host.
    if (!g_lc.is_host || !is_member(from)) return;
    char shown[256];
    lobby_copy_clean_text(shown, sizeof shown, text);
    platform_diag("vnet_lobby", "vnet_lobby: %s asked for \"%s\"", from, shown);
    if (mx().active) {
        platform_diag("vnet_lobby", "vnet_lobby: refusing - already transferring");
        refuse(from, "the host is already sending a mod; try again in a moment");
        return;
    }
    const char* at = std::strchr(text, '@');
    if (!at) return;
    const size_t id_length = static_cast<size_t>(at - text);
    if (id_length == 0 || id_length > sizeof mx().mod_id - 1) return;
    char id[sizeof mx().mod_id];
    std::memcpy(id, text, id_length);
    id[id_length] = 0;
    char ver[sizeof mx().ver];
    copy(ver, at + 1);
    const VNetModPkgRow* row = plan_row(id);
    if (!row) {
        lobby_copy_clean_text(shown, sizeof shown, id);
        platform_diag("vnet_lobby",
                      "vnet_lobby: refusing - \"%s\" is not in this host's published plan (%d package(s))",
                      shown, plan_rows());
        refuse(from, "that mod is not part of this lobby's plan");
        return;
    }
    // From here on the version is the plan's, whatever the guest wrote, so the export and the
    // header agree with the guest's own check against the plan.
    copy(ver, row->ver);
    if (!g_mod_export_fn) {
        platform_diag("vnet_lobby", "vnet_lobby: refusing - no mod export hook is installed in this build");
        refuse(from, "the host's build cannot send mods");
        return;
    }
    void* package = nullptr;
    uint32_t length = 0;
    char digest[SHA256_HEX + 1] = "";
    char error[HOOK_ERROR] = "";
    // A hook that fails may still have set the package pointer, so it is released on that way out
    // too; release_package accepts null.
    if (g_mod_export_fn(id, ver, &package, &length, digest, sizeof digest, error, sizeof error,
                        g_mod_hook_ctx) != 1) {
        error[sizeof error - 1] = 0;
        release_package(package);
        platform_diag("vnet_lobby", "vnet_lobby: refusing - packing %s@%s failed: %s", id, ver,
                      error[0] ? error : "(the exporter gave no reason)");
        refuse(from, error[0] ? error : "could not pack the mod");
        return;
    }
    digest[sizeof digest - 1] = 0;
    // Opened only after the export succeeded, so a failed export leaves no channel behind. Until
    // the package is stored in the transfer below, it belongs to this function and has to be
    // released when opening fails.
    if (mod_xfer_open(from, 1) != 0) {
        release_package(package);
        return;
    }
    VNetModXfer& m = mx();
    m.serving = 1;
    copy(m.mod_id, id);
    copy(m.ver, ver);
    char id_json[2 * sizeof m.mod_id], ver_json[2 * sizeof m.ver], digest_json[2 * sizeof digest];
    vnet_lobby_json_escape(id, id_json, sizeof id_json);
    vnet_lobby_json_escape(ver, ver_json, sizeof ver_json);
    vnet_lobby_json_escape(digest, digest_json, sizeof digest_json);
    std::snprintf(m.offer, sizeof m.offer, "{\"id\":\"%s\",\"ver\":\"%s\",\"len\":%u,\"sha256\":\"%s\"}",
                  id_json, ver_json, static_cast<unsigned>(length), digest_json);
    // The transfer owns the package from here, and finish releases it if the link fails. With
    // queued at 0, this is what the pump waits on before it calls host_send.
    m.blob = package;
    m.blob_len = length;
    m.queued = 0;
    platform_diag("vnet_lobby",
                  "vnet_lobby: packed %s@%s (%u bytes) for %s - waiting for the path before sending", id, ver,
                  static_cast<unsigned>(length), from);
}

void guest_on_refusal(const char* from, const char* text) {
    // Only the peer of the running transfer can end it this way; a late refusal after the end
    // finds active at 0 and is ignored.
    if (!mx().active || std::strcmp(from, mx().peer_id) != 0) return;
    char shown[sizeof mx().fail_text];
    lobby_copy_clean_text(shown, sizeof shown, text);
    mod_xfer_fail(shown[0] ? shown : "the host refused");
}

void on_channel_signal(const char* from, int type, int flag, const char* text) {
    VNetIceSignal signal{};
    // The odd and even numbers of a pair are read alike: 121 and 122 are both a description, 123
    // and 124 both a candidate. lobby_on_mod_signal lets only offsets 1 to 6 through, so the
    // default case is 6.
    switch (type - SIG_CHANNEL_BASE) {
        case 1:
        case 2: signal.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION; break;
        case 3:
        case 4: signal.type = VNET_ICE_SIGNAL_REMOTE_CANDIDATE; break;
        case 5: signal.type = VNET_ICE_SIGNAL_GATHERING_DONE; break;
        default: signal.type = VNET_ICE_SIGNAL_GATHERING_GATE; break;
    }
    signal.flag = static_cast<uint8_t>(flag);
    signal.sender = VNET_ICE_SENDER_UNKNOWN;
    lobby_copy_text(signal.text, sizeof signal.text, text);
    if (mx().channel && std::strcmp(from, mx().peer_id) == 0) {
        vnet_ice_xfer_push_signal(mx().channel, &signal);
        return;
    }
    if (!from[0]) return;
    // Signals can arrive before this side has opened its channel. They are kept under the sender's
    // id, and mod_xfer_open replays those of its peer; a full buffer loses the signal.
    if (vnet_sig_hold_push(&s_held, from, -1, &signal, now_ms()) != 0)
        platform_diag("vnet_lobby", "vnet_lobby: ICE hold buffer full; dropping a candidate");
}

}  // namespace

bool mod_offer_read(const void* bytes, size_t length, VNetModOffer* out) {
    if (!out) return false;
    *out = VNetModOffer{};
    // A zero byte is refused because the text goes to the parser as a C string, which would end
    // there and hide whatever follows.
    if (!bytes || length == 0 || length > MAX_HEADER || std::memchr(bytes, 0, length)) return false;
    const std::string text(static_cast<const char*>(bytes), length);
    json header;
    if (!lobby_json_parse(text.c_str(), &header) || !header.is_object()) return false;
    VNetModOffer offer{};
    if (!read_exact(header, "id", sizeof offer.id - 1, offer.id, sizeof offer.id) || !offer.id[0])
        return false;
    if (!read_exact(header, "ver", sizeof offer.ver - 1, offer.ver, sizeof offer.ver)) return false;
    const json* digest = lobby_json_member(header, "sha256");
    if (!digest || !digest->is_string() || !hex_digest(digest->get_ref<const std::string&>())) return false;
    lobby_copy_text(offer.sha256, sizeof offer.sha256, digest->get_ref<const std::string&>().c_str());
    // A whole number above 0; the parser keeps non-negative integers as unsigned.
    const json* len = lobby_json_member(header, "len");
    // Negative numbers, fractions and numbers written as text all fail this test, so -5, 1.5 and
    // "10" are refused.
    if (!len || !len->is_number_unsigned()) return false;
    offer.len = len->get<uint64_t>();
    if (offer.len == 0) return false;
    *out = offer;
    return true;
}

void mod_xfer_fail(const char* text) {
    VNetModXfer& m = mx();
    // The text is copied before finish runs, so it may be built from fields of the transfer.
    // Cleaning can leave nothing of it, which is why the default is tried a second time.
    lobby_copy_clean_text(m.fail_text, sizeof m.fail_text, text && text[0] ? text : "transfer failed");
    if (!m.fail_text[0]) copy(m.fail_text, "transfer failed");
    platform_diag("vnet_lobby", "vnet_lobby: mod transfer failed - %s", m.fail_text);
    // The other side's channel stops at once instead of waiting for its limits.
    vnet_ice_xfer_fail(m.channel, PEER_STOPPED);
    m.progress = -2;
    finish();
}

// Returns 0 with the transfer active, or -1 after mod_xfer_fail has recorded the reason. The
// caller fills in the mod's id, version and role afterwards, since a failure in here clears them.
int mod_xfer_open(const char* peer, int offering) {
    VNetModXfer& m = mx();
    vnet_ice_xfer_close(&m.channel);
    VNetIceConfig config{};
    fill_ice_config(&config);
    config.gather_early = offering ? 1 : 0;
    // The agent may emit its first signals while it opens: they need the peer.
    copy(m.peer_id, peer);
    if (vnet_ice_xfer_open(&m.channel, &config, emit_signal, nullptr) != 0) {
        mod_xfer_fail("could not open a direct connection");
        return -1;
    }
    m.fail_text[0] = 0;
    // link_state starts at -1, so the first state the pump reads counts as a change and is logged.
    // connected_ms at 0 means the link has not come up yet.
    m.active = 1;
    m.progress = 0;
    m.link_state = -1;
    m.opened_ms = now_ms();
    m.connected_ms = 0;
    const int held = vnet_sig_hold_count(&s_held, m.peer_id);
    if (held > 0) {
        platform_diag("vnet_lobby", "vnet_lobby: replaying %d held ICE signal(s)", held);
        for (int i = 0; i < held; i++)
            if (const VNetSigHoldItem* item = vnet_sig_hold_get(&s_held, m.peer_id, i))
                vnet_ice_xfer_push_signal(m.channel, &item->signal);
    }
    // The peer's signals have been replayed and must not be fed to a later channel; those of other
    // senders stay until they are older than 30 seconds.
    vnet_sig_hold_drop(&s_held, m.peer_id);
    vnet_sig_hold_expire(&s_held, m.opened_ms, HOLD_AGE_MS);
    return 0;
}

void mod_xfer_on_blob(void* data, size_t length) {
    platform_diag("vnet_lobby", "vnet_lobby: received %u byte(s) over the direct link",
                  static_cast<unsigned>(length));
    // An empty digest means the header is still due. finish and a new request both empty it, so
    // each transfer starts with a header.
    if (!mx().sha256[0]) {
        guest_on_header(data, length);
    } else {
        guest_on_package(data, length);
    }
    // The blob belongs to this function, so the header reader and the install hook may use the
    // bytes only during the call.
    std::free(data);
}

void lobby_on_mod_signal(const char* from, int type, int flag, const char* text) {
    if (!from || !text) return;
    if (type == SIG_MOD_REQUEST) {
        host_on_request(from, text);
    } else if (type == SIG_MOD_REFUSAL) {
        guest_on_refusal(from, text);
    } else if (type > SIG_CHANNEL_BASE && type <= SIG_CHANNEL_BASE + 6) {
        on_channel_signal(from, type, flag, text);
    }
}

// Frees what the transfer owns and forgets the held signals, but leaves active, progress and the
// texts as they are, unlike finish.
void lobby_mod_xfer_reset(void) {
    vnet_ice_xfer_close(&mx().channel);
    release_package(mx().blob);
    mx().blob = nullptr;
    vnet_sig_hold_clear(&s_held);
}

void lobby_pump_mod_transfer(void) {
    vnet_lobby_mod_xfer_pump();
}

void lobby_mod_xfer_set_clock(uint64_t (*now)(void)) {
    s_clock = now;
}

void lobby_mod_xfer_set_path(const char* path) {
    // Only the pointer is kept, so the text has to stay alive until another path or null is set.
    s_path_override = path;
}

int lobby_mod_xfer_held(const char* key) {
    return vnet_sig_hold_count(&s_held, key);
}

void vnet_lobby_set_mod_transfer_hooks(VNetModExportFn export_fn, VNetModFreeFn free_fn,
                                       VNetModInstallFn install_fn, void* user) {
    g_mod_export_fn = export_fn;
    g_mod_free_fn = free_fn;
    g_mod_install_fn = install_fn;
    g_mod_hook_ctx = user;
}

// Returns 0 once the request is sent, -2 while another transfer runs and -1 for everything else.
// The channel is opened before the host is asked, so the host's first signals find it.
int vnet_lobby_mod_request(const char* id, const char* version) {
    if (!in_room() || g_lc.is_host || !g_lc.host_player_id[0]) return -1;
    VNetModXfer& m = mx();
    if (m.active) {
        char shown[sizeof m.mod_id];
        lobby_copy_clean_text(shown, sizeof shown, id ? id : "?");
        platform_diag("vnet_lobby", "vnet_lobby: not asking for %s - already transferring %s", shown,
                      m.mod_id);
        return -2;
    }
    if (!id || !id[0] || mod_xfer_open(g_lc.host_player_id, 0) != 0) return -1;
    // The header comes first: nothing longer than a header can be is taken in until it is read.
    vnet_ice_xfer_limit_incoming(m.channel, MAX_HEADER, UNREADABLE_OFFER);
    m.serving = 0;
    m.sha256[0] = 0;
    m.expect_len = 0;
    copy(m.mod_id, id);
    copy(m.ver, version ? version : "");
    char text[MAX_REQUEST_TEXT + 1];
    std::snprintf(text, sizeof text, "%s@%s", m.mod_id, m.ver);
    if (vnet_lobby_send_signal_to(g_lc.host_player_id, SIG_MOD_REQUEST, 0, text) != 0) {
        mod_xfer_fail("could not reach the host");
        return -1;
    }
    platform_diag("vnet_lobby", "vnet_lobby: asked the host for %s", text);
    return 0;
}

void vnet_lobby_mod_cancel(void) {
    VNetModXfer& m = mx();
    if (!m.active) return;
    platform_diag("vnet_lobby", "vnet_lobby: mod transfer cancelled");
    vnet_ice_xfer_fail(m.channel, PEER_STOPPED);
    m.progress = -1;
    finish();
}

int vnet_lobby_mod_progress(void) {
    const VNetModXfer& m = g_lc.modx;
    if (m.active) return m.progress;
    // A finished transfer reads as -1 even though progress kept 100 internally; only a failure,
    // -2, remains visible after the end.
    return m.progress == -2 ? -2 : -1;
}

int vnet_lobby_mod_failed(char* text, size_t capacity) {
    const VNetModXfer& m = g_lc.modx;
    // The text stays until the next transfer opens, so it can be read repeatedly after a failure.
    if (!m.fail_text[0]) return 0;
    if (text && capacity > 0) lobby_copy_text(text, capacity, m.fail_text);
    return 1;
}

const char* vnet_lobby_mod_in_flight(void) {
    return g_lc.modx.active ? g_lc.modx.mod_id : "";
}

int vnet_lobby_mod_relay_size_allows(const char* path, uint64_t length, const char* name, char* text,
                                     size_t capacity) {
    if (text && capacity > 0) text[0] = 0;
    // Only a path named "relay" is capped, and exactly 5,242,880 bytes still pass. A null path
    // allows any size.
    if (!path || std::strcmp(path, "relay") != 0 || length <= RELAY_CAP_BYTES) return 1;
    if (text && capacity > 0) size_text(text, capacity, name, length);
    return 0;
}

// Drives one step of the transfer on either side: it moves the channel, ends the transfer on a
// failure or a passed limit, and only then lets the host send or the guest take blobs. Any of
// these steps may close the channel, so it is tested again before further use.
void vnet_lobby_mod_xfer_pump(void) {
    VNetModXfer& m = mx();
    if (!m.channel) return;
    vnet_ice_xfer_pump(m.channel);
    const uint32_t state = vnet_ice_xfer_state(m.channel);
    if (static_cast<int>(state) != m.link_state) {
        m.link_state = static_cast<int>(state);
        platform_diag("vnet_lobby", "vnet_lobby: mod transfer link is %s", vnet_ice_state_name(state));
        // Connected and completed both count as up, and the test for 0 keeps the first time when
        // the link moves from one to the other.
        if (connected_state(state) && m.connected_ms == 0) m.connected_ms = now_ms();
    }
    char reason[FAIL_REASON];
    if (vnet_ice_xfer_failed(m.channel, reason, sizeof reason)) {
        mod_xfer_fail(reason);
        return;
    }
    const uint64_t now = now_ms();
    if (m.connected_ms == 0 && now - m.opened_ms > CONNECT_LIMIT_MS) {
        mod_xfer_fail("could not open a direct connection to the other player (no route found)");
        return;
    }
    if (m.connected_ms != 0 && now - m.connected_ms > PROGRESS_LIMIT_MS) {
        mod_xfer_fail("the transfer stopped making progress");
        return;
    }
    // The path is only known once the link is up: before, a relayed link would pass the cap.
    if (m.serving && m.blob && !m.queued && m.connected_ms != 0) {
        host_send();
        if (!m.channel) return;
    }
    const int32_t progress = vnet_ice_xfer_progress(m.channel);
    if (progress >= 0) m.progress = progress;
    if (!m.serving) {
        void* data = nullptr;
        size_t length = 0;
        // Header and package can both be waiting in one pump. Handling a blob may fail or finish
        // the transfer and close the channel, hence the test of m.channel before each take.
        while (m.channel && vnet_ice_xfer_take_blob(m.channel, &data, &length))
            mod_xfer_on_blob(data, length);
        return;
    }
    // An idle sender means something only after queueing; without the first test the host would
    // finish before it had sent anything.
    if (m.queued && vnet_ice_xfer_send_idle(m.channel)) {
        platform_diag("vnet_lobby", "vnet_lobby: %s@%s sent", m.mod_id, m.ver);
        m.progress = -1;
        finish();
    }
}
