// The netplay host's configuration, life cycle, routing and the table slots that need neither a
// room nor the pump: the lobby URL, the player name, this machine's addresses, the last error,
// the name check, the session variants and the defaults of a new room.
#include "netplay/vantrel_netplay_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_stun.h"
#include "netplay/vnet_auth.h"
#include "netplay/vnet_chat_filter.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

// The values that hold before init runs. Init assigns rollback again itself, but has no assignment
// of its own for the input delay or the seat count.
VantrelNetplayHostState g_netplay_host = [] {
    VantrelNetplayHostState s{};
    s.input_delay = 6;
    s.rollback = 1;
    s.max_seats = 2;
    s.lan_guest_rtt_ms = -1;
    return s;
}();

// Replaceable inputs of address lookup: a null STUN host and port 0 keep the discovery defaults,
// and a null enumerator gives an empty address list.
VantrelNetplayHostSeams g_netplay_host_seams = {nullptr, 0, vnet_ipv4_enumerate, nullptr};

namespace {

// How long external-address discovery may wait for the STUN server.
constexpr int32_t EXTERNAL_IP_TIMEOUT_MS = 900;

// Declared apart from its definition to carry the printf attribute, with which compilers that
// support it check the arguments against the format.
void diag(const char* fmt, ...) PLATFORM_PRINTF(1, 2);
void diag(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    platform_diag_v("netplay", fmt, args);
    va_end(args);
}

// The seat count the lobby client is configured with: the maximum player count, else the default
// player count; 0 or less and 1 give 2, above 8 gives 8.
int configured_seats(const VantrelNetplayHostConfig& c) {
    // The default count matters just when no maximum is set: a maximum of 1 with a default of 4
    // gives 2 seats, not 4.
    const int n = c.max_player_count > 0 ? c.max_player_count : c.default_player_count;
    if (n <= 1) return 2;
    return n > 8 ? 8 : n;
}

// A null array with a positive count, or an array with a count of 0 or less, means no variants.
// Index checks against this value keep the slots from reading through a null pointer.
int variant_count() {
    return g_netplay_host.config.variants && g_netplay_host.config.variant_count > 0
               ? g_netplay_host.config.variant_count
               : 0;
}

// The default must be the id of a listed variant, or 0 when there are none: ids 3 and 7 with a
// default of 0 are refused. It tests the candidate directly, since g_netplay_host.config still
// holds the previous configuration at this point.
bool config_valid(const VantrelNetplayHostConfig* c) {
    if (!c || !c->game_name || !c->game_name[0]) return false;
    const int count = c->variants && c->variant_count > 0 ? c->variant_count : 0;
    if (count == 0) return c->default_variant == 0;
    for (int i = 0; i < count; i++)
        if (c->variants[i].id == c->default_variant) return true;
    return false;
}

// Rebuilds the list of this machine's addresses (at most 16): adapters without an address, and
// addresses already listed, are left out.
void refresh_local_addresses() {
    // Zeroed, so a row that the enumerator leaves unfilled reads as an empty address and is
    // skipped below.
    VNetIpv4Row rows[VANTREL_HOST_LOCAL_ADDRESSES] = {};
    const int n = g_netplay_host_seams.enumerate_ipv4
                      ? g_netplay_host_seams.enumerate_ipv4(rows, VANTREL_HOST_LOCAL_ADDRESSES)
                      : -1;
    g_netplay_host.local_count = 0;
    // A count of -1 skips the loop and leaves the list empty; the second bound holds even if the
    // enumerator reports more rows than the array has.
    for (int i = 0; i < n && i < VANTREL_HOST_LOCAL_ADDRESSES; i++) {
        char address[sizeof rows[i].address];
        netplay_host_copy(address, sizeof address, rows[i].address);
        if (!address[0]) continue;
        bool seen = false;
        // The first row with an address keeps its adapter name. Two adapters sharing one address
        // and a third with its own give two entries.
        for (int k = 0; k < g_netplay_host.local_count && !seen; k++)
            seen = std::strcmp(g_netplay_host.local[k].address, address) == 0;
        if (seen) continue;
        VantrelHostLocalAddress& out = g_netplay_host.local[g_netplay_host.local_count++];
        netplay_host_copy(out.address, sizeof out.address, address);
        netplay_host_copy(out.adapter, sizeof out.adapter, rows[i].name);
    }
}

// ---- slots ------------------------------------------------------------------------------------

const char* cb_default_url(void*) {
    // The pointer leads into the host state when a URL is set, so its text changes with the next
    // cb_set_url.
    return g_netplay_host.url[0] ? g_netplay_host.url : vnet_lobby_default_url();
}

// Returns the length of the URL now in effect, which after a reset is that of the default one; 0
// reports a refused URL and leaves the old one in place.
int cb_set_url(void*, const char* url) {
    if (!url || !url[0]) {
        g_netplay_host.url[0] = 0;
        return static_cast<int>(std::strlen(vnet_lobby_default_url()));
    }
    // A cut URL could name another place: one that does not fit is refused whole.
    const size_t length = std::strlen(url);
    if (length >= sizeof g_netplay_host.url) return 0;
    std::memcpy(g_netplay_host.url, url, length + 1);
    return static_cast<int>(length);
}

// An empty name makes the lobby client use "Player" but is not passed to store_player_name, so the
// stored name is not replaced by the placeholder.
void cb_set_player_name(void*, const char* name) {
    if (!name || !name[0]) {
        vnet_lobby_set_display_name("Player");
        return;
    }
    vnet_lobby_set_display_name(name);
    if (g_netplay_host.config.store_player_name)
        g_netplay_host.config.store_player_name(g_netplay_host.config.user, name);
}

const char* cb_player_name(void*) {
    return netplay_host_player_name();
}

int cb_local_ip(void*, char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    // Refreshed on each call, so a changed network shows at once. This also rebuilds the list that
    // cb_local_address_get walks.
    refresh_local_addresses();
    netplay_host_copy(buffer, static_cast<size_t>(capacity),
                      g_netplay_host.local_count ? g_netplay_host.local[0].address : "");
    return buffer[0] ? 1 : 0;
}

// A found address is kept until the next init, so later calls return without asking the server. A
// failure is not kept: the next call tries again and may wait for the timeout again. The buffer
// gets displayable text either way, and the result tells which it is.
int cb_external_ip(void*, char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    if (!g_netplay_host.external_ip[0]) {
        VNetExternalIpv4Config config;
        vnet_external_ipv4_config_init(&config);
        config.timeout_ms = EXTERNAL_IP_TIMEOUT_MS;
        if (g_netplay_host_seams.stun_host && g_netplay_host_seams.stun_host[0])
            config.stun_host = g_netplay_host_seams.stun_host;
        if (g_netplay_host_seams.stun_port) config.stun_port = g_netplay_host_seams.stun_port;
        char found[sizeof g_netplay_host.external_ip];
        // Discovery goes into a local buffer first, so a failed attempt cannot leave partial text
        // that later calls would take for a known address.
        if (vnet_external_ipv4_discover(&config, found, sizeof found) == VNET_STUN_OK && found[0])
            netplay_host_copy(g_netplay_host.external_ip, sizeof g_netplay_host.external_ip, found);
    }
    if (!g_netplay_host.external_ip[0]) {
        netplay_host_copy(buffer, static_cast<size_t>(capacity), "Unavailable");
        return 0;
    }
    netplay_host_copy(buffer, static_cast<size_t>(capacity), g_netplay_host.external_ip);
    return 1;
}

int cb_leave(void*) {
    return vantrel_netplay_host_leave();
}

// Meant to be walked from 0 upwards until it returns 0: index 0 takes a new list, and later
// indices read that same list, so the walk does not shift under the caller.
int cb_local_address_get(void*, int index, VantrelLauncherCNetplayLocalAddress* out) {
    if (!out || index < 0) return 0;
    if (index == 0) refresh_local_addresses();
    if (index >= g_netplay_host.local_count) return 0;
    // Clears the whole record, so the caller's old bytes do not remain in what the two copies
    // leave unset.
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->address, sizeof out->address, g_netplay_host.local[index].address);
    netplay_host_copy(out->adapter, sizeof out->adapter, g_netplay_host.local[index].adapter);
    return 1;
}

const char* cb_last_error(void*) {
    // An error of the running game hides the service's code until it is cleared.
    if (g_netplay_host.runtime_error[0]) return g_netplay_host.runtime_error;
    // The service's code, without control characters.
    static char code[sizeof VNetLobbyJoinInfo{}.last_error];
    // Copied anew on each call into one shared buffer, so a caller that wants to keep the code
    // must copy it.
    netplay_host_copy_clean(code, sizeof code, vnet_lobby_join_info()->last_error);
    return code;
}

const char* cb_last_error_detail(void*) {
    // The detail belongs to the runtime error; when the code comes from the service, there is no
    // detail to go with it.
    return g_netplay_host.runtime_error[0] ? g_netplay_host.runtime_error_detail : "";
}

// Both sources are cleared, because clearing just the runtime error would let an older service
// code show through.
void cb_clear_last_error(void*) {
    g_netplay_host.runtime_error[0] = 0;
    g_netplay_host.runtime_error_detail[0] = 0;
    vnet_lobby_clear_last_error();
}

int cb_name_rejected(void*, const char* name) {
    if (!name || !name[0]) return 0;
    char given[256];
    // The filter's output is compared with this bounded copy and not with the caller's text, so a
    // name longer than 255 bytes does not count as rejected merely for being cut here.
    netplay_host_copy(given, sizeof given, name);
    char filtered[256];
    vnet_chat_filter_copy(given, filtered, sizeof filtered);
    return std::strcmp(given, filtered) != 0 ? 1 : 0;
}

int cb_session_variant_count(void*) {
    return variant_count();
}

// The id reported is the variant's own, which need not equal the index. A missing label gives an
// empty string, so that null can mean a bad index and nothing else.
const char* cb_session_variant_label(void*, int index, int* id) {
    if (index < 0 || index >= variant_count()) return nullptr;
    const VantrelNetplaySessionVariant& row = g_netplay_host.config.variants[index];
    if (id) *id = row.id;
    return row.label ? row.label : "";
}

// LAN rooms have two seats. Online, 0 means that no maximum is configured, with no fall back to
// the default player count; otherwise a maximum of 1 gives 2, 4 gives 4 and 12 gives 8.
int cb_create_max_slots(void*, int lan) {
    if (lan) return 2;
    const int n = g_netplay_host.config.max_player_count;
    if (n <= 0) return 0;
    if (n == 1) return 2;
    return n > 8 ? 8 : n;
}

// With a threshold of 3, two seats give 1 (rollback) and three give 0. Without a threshold the
// answer is -1: no preference.
int cb_create_default_rollback(void*, int seats) {
    const int threshold = g_netplay_host.config.rollback_threshold;
    if (threshold <= 0) return -1;
    return seats < threshold ? 1 : 0;
}

// Slots left null here are either not offered by this host or served by the online, LAN, mod
// and pump parts of the host.
const VantrelLauncherCNetplayCallbacks s_table = [] {
    VantrelLauncherCNetplayCallbacks t{};
    t.default_url = cb_default_url;                          // 1
    t.set_url = cb_set_url;                                  // 2
    t.pump = cb_pump;                                        // 5
    t.set_player_name = cb_set_player_name;                  // 6
    t.player_name = cb_player_name;                          // 7
    t.local_ip = cb_local_ip;                                // 11
    t.external_ip = cb_external_ip;                          // 12
    t.leave = cb_leave;                                      // 15
    t.fill_launch = cb_fill_launch;                          // 27
    t.local_address_get = cb_local_address_get;              // 28
    t.last_error = cb_last_error;                            // 30
    t.clear_last_error = cb_clear_last_error;                // 31
    t.name_rejected = cb_name_rejected;                      // 89
    t.session_variant_count = cb_session_variant_count;      // 112
    t.session_variant_label = cb_session_variant_label;      // 113
    t.create_max_slots = cb_create_max_slots;                // 116
    t.create_default_rollback = cb_create_default_rollback;  // 117
    t.last_error_detail = cb_last_error_detail;              // 125
    // These calls run while the static table is being initialised, before init can have stored a
    // configuration, so they cannot depend on one. They also come after the assignments above and
    // would replace a slot set in both places.
    netplay_host_fill_online_slots(&t);
    netplay_host_fill_mod_slots(&t);
    netplay_host_fill_lan_slots(&t);
    return t;
}();

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------------

void netplay_host_copy(char* dst, size_t capacity, const char* src) {
    lobby_copy_text(dst, capacity, src);
}

// A name held by the lobby client wins over the stored one. When neither exists, the client's
// empty name is returned. A stored name is returned in a static buffer that a later call may
// overwrite.
const char* netplay_host_player_name(void) {
    static char stored[64];
    const char* name = vnet_lobby_display_name();
    if (name[0] || !g_netplay_host.config.load_player_name) return name;
    stored[0] = 0;
    if (g_netplay_host.config.load_player_name(g_netplay_host.config.user, stored, sizeof stored)) {
        // Ends the string even if the loader filled the whole buffer.
        stored[sizeof stored - 1] = 0;
        if (stored[0]) return stored;
    }
    return name;
}

// The order decides when several flags are set: hosting comes before joining, and a direct guest
// before a file guest. With none set the mode is online, even when no room is open.
VantrelHostMode netplay_host_mode(void) {
    if (g_netplay_host.hosting_lan) return NETPLAY_HOST_LAN_HOST;
    if (g_netplay_host.joined_direct) return NETPLAY_HOST_LAN_DIRECT_GUEST;
    if (g_netplay_host.joined_lan) return NETPLAY_HOST_LAN_FILE_GUEST;
    return NETPLAY_HOST_ONLINE;
}

int netplay_host_may_change_room(void) {
    switch (netplay_host_mode()) {
        case NETPLAY_HOST_LAN_HOST: return 1;
        case NETPLAY_HOST_LAN_FILE_GUEST:
        case NETPLAY_HOST_LAN_DIRECT_GUEST: return 0;
        case NETPLAY_HOST_ONLINE: break;
    }
    // Online, just a member who is not the host is refused; with no room open the answer is 1, so
    // settings can be chosen beforehand.
    return vnet_lobby_in_lobby() && !vnet_lobby_is_host() ? 0 : 1;
}

const char* netplay_host_game_name(void) {
    const char* name = g_netplay_host.config.game_name;
    return name && name[0] ? name : "Game";
}

const char* netplay_host_game_version(void) {
    const char* version = g_netplay_host.config.game_version;
    return version && version[0] ? version : "0.0.0";
}

// Tries the configured resolver for a relative name and otherwise uses the name as it stands. A
// path that does not fit is refused with an empty output, since a shortened one would name a
// different file.
int netplay_host_room_file_path(char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    const char* name = g_netplay_host.config.room_file_path;
    if (!name || !name[0]) name = "netplay_lan_lobby.txt";
    // Reading name[1] is within bounds because the name is not empty here; a colon there marks a
    // drive letter.
    const bool absolute = name[0] == '/' || name[0] == '\\' || name[1] == ':';
    if (!absolute && g_netplay_host.config.resolve_path) {
        out[0] = 0;
        // The resolver's answer counts only if it is non-empty and terminated within the capacity;
        // otherwise the unresolved name is used.
        if (g_netplay_host.config.resolve_path(g_netplay_host.config.user, name, out, capacity) && out[0] &&
            std::memchr(out, 0, static_cast<size_t>(capacity)))
            return 1;
    }
    if (std::strlen(name) >= static_cast<size_t>(capacity)) {
        out[0] = 0;
        return 0;
    }
    std::strcpy(out, name);
    return 1;
}

// ---- life cycle -------------------------------------------------------------------------------

int vantrel_netplay_host_init(const VantrelNetplayHostConfig* config) {
    // Checked before the state is touched, so a refused configuration leaves a running host as it
    // was.
    if (!config_valid(config)) return -1;
    // A plain copy: its pointers, such as the variants array, still refer to the caller's memory,
    // which must outlive the host's use of them.
    g_netplay_host.config = *config;
    g_netplay_host.mod_ops = config->mod_ops;
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    // Init may run again on a host that was in use, so direct connections left from before are
    // closed and not just forgotten.
    vnet_lan_direct_host_close(&g_netplay_host.direct_host);
    vnet_lan_direct_guest_close(&g_netplay_host.direct_guest);
    netplay_host_lan_reset();
    g_netplay_host.lan_room = VNetLanRoom{};
    std::memset(g_netplay_host.chat, 0, sizeof g_netplay_host.chat);
    g_netplay_host.chat_head = g_netplay_host.chat_count = g_netplay_host.chat_seq = 0;
    g_netplay_host.guest_peer[0] = g_netplay_host.guest_bind[0] = g_netplay_host.guest_password[0] = 0;
    g_netplay_host.rejoin = g_netplay_host.reopen = 0;
    g_netplay_host.rejoin_deadline_ms = g_netplay_host.reopen_next_ms = 0;
    g_netplay_host.desync_reported = 0;
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.lan_session_counter = 0;
    g_netplay_host.url[0] = 0;
    g_netplay_host.resume_endpoint[0] = 0;
    g_netplay_host.runtime_error[0] = 0;
    g_netplay_host.runtime_error_detail[0] = 0;
    g_netplay_host.rematch_lan = 0;
    g_netplay_host.external_ip[0] = 0;
    g_netplay_host.local_count = 0;
    g_netplay_host.rollback = 1;
    g_netplay_host.prediction = 0;

    vnet_lobby_set_relay_host_pref(1);
    vnet_lobby_set_relay_via_ice(1);
    const int seats = configured_seats(*config);
    VNetLobbyConfig lobby{};
    lobby.game_name = config->game_name;
    lobby.game_version = netplay_host_game_version();
    lobby.platform = config->platform_label;
    lobby.max_seats = seats;
    lobby.automatch_seats = 0;
    lobby.env_prefix = config->env_prefix;
    vnet_lobby_configure(&lobby);
    vnet_lobby_set_caps_codec(config->caps_codec);
    // Without a fingerprint this call is skipped, so init does not overwrite one the lobby client
    // already holds.
    if (config->rom_fingerprint && config->rom_fingerprint[0])
        vnet_lobby_set_disc_fp(config->rom_fingerprint);

    const VantrelNetplayModOps* ops = config->mod_ops;
    // The result affects just the log line; without mod hooks init still succeeds.
    if (netplay_host_install_mod_hooks()) {
        diag("netplay: mod transfer hooks installed (this build can send and receive mods)\n");
    } else {
        diag("netplay: %s; this build cannot send or receive mods\n",
             ops ? "the mod runtime supplied no transfer hooks" : "built without mod support");
    }
    if (seats > 2)
        diag("netplay: %d-player rooms online; LAN / Direct IP rooms are two seats in this build\n", seats);
    // Set last: until here a first init leaves vantrel_netplay_host_callbacks returning null, so
    // the table is not handed out for a half-prepared host.
    g_netplay_host.initialised = 1;
    return 0;
}

const VantrelLauncherCNetplayCallbacks* vantrel_netplay_host_callbacks(void) {
    return g_netplay_host.initialised ? &s_table : nullptr;
}

// Takes the mode from the flags, so the switch must run before they are cleared below. If the room
// file path cannot be built, the file step is skipped and the rest of the leaving still happens.
int vantrel_netplay_host_leave(void) {
    char path[1024];
    switch (netplay_host_mode()) {
        case NETPLAY_HOST_LAN_HOST:
            // The notice needs the open handle, so it goes out before the close. The guest branch
            // keeps the same order.
            if (g_netplay_host.direct_host) vnet_lan_direct_host_notify_close(g_netplay_host.direct_host);
            vnet_lan_direct_host_close(&g_netplay_host.direct_host);
            vnet_lan_direct_guest_close(&g_netplay_host.direct_guest);
            if (netplay_host_room_file_path(path, sizeof path)) vnet_lan_lobby_leave(path, 1);
            break;
        case NETPLAY_HOST_LAN_DIRECT_GUEST:
            if (g_netplay_host.direct_guest) vnet_lan_direct_guest_leave(g_netplay_host.direct_guest);
            vnet_lan_direct_host_close(&g_netplay_host.direct_host);
            vnet_lan_direct_guest_close(&g_netplay_host.direct_guest);
            break;
        case NETPLAY_HOST_LAN_FILE_GUEST:
            if (netplay_host_room_file_path(path, sizeof path)) vnet_lan_lobby_leave(path, 0);
            break;
        case NETPLAY_HOST_ONLINE: break;
    }
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.lan_room = VNetLanRoom{};
    g_netplay_host.rejoin = g_netplay_host.reopen = 0;
    g_netplay_host.guest_peer[0] = 0;
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    // Called in the LAN modes as well, so an online room left open beside a LAN one is also left;
    // its result is the one returned.
    return vnet_lobby_leave();
}

void vantrel_netplay_host_disconnect(void) {
    // The room is left while the lobby connection still exists.
    vantrel_netplay_host_leave();
    vnet_lobby_disconnect();
}

void vantrel_netplay_host_shutdown(void) {
    vantrel_netplay_host_disconnect();
    // The sign-in worker may be waiting on the service; it must not outlive the host.
    vnet_account_shutdown();
    netplay_host_lan_reset();
    netplay_host_remove_mod_hooks();
    // From here the callback table is withheld until init succeeds again.
    g_netplay_host.initialised = 0;
}

const char* vantrel_netplay_host_resume_endpoint(void) {
    return g_netplay_host.resume_endpoint;
}

int vantrel_netplay_host_in_lan(void) {
    return netplay_host_mode() != NETPLAY_HOST_ONLINE ? 1 : 0;
}

void vantrel_netplay_host_set_runtime_error(const char* code) {
    // The null detail keeps text from an earlier error from being shown beside the new code.
    vantrel_netplay_host_set_runtime_error_detail(code, nullptr);
}

void vantrel_netplay_host_set_runtime_error_detail(const char* code, const char* detail) {
    // Both texts lose their control characters here, so the getters can return them directly.
    // Without a code the detail is dropped, as it would have no error to belong to.
    netplay_host_copy_clean(g_netplay_host.runtime_error, sizeof g_netplay_host.runtime_error, code);
    netplay_host_copy_clean(g_netplay_host.runtime_error_detail, sizeof g_netplay_host.runtime_error_detail,
                            code && code[0] ? detail : nullptr);
}

const char* vantrel_netplay_host_runtime_error_detail(void) {
    return g_netplay_host.runtime_error_detail;
}

// A nonzero host asks for the host's name, even when that is this player. With 0, a LAN room gives
// its guest's name, while an online room gives the first seated member who is neither the host nor
// this player. The output is emptied first, so a result of 0 leaves no old name in it.
int vantrel_netplay_host_room_player(int host, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (netplay_host_mode() != NETPLAY_HOST_ONLINE) {
        const VNetLanRoom& room = g_netplay_host.lan_room;
        netplay_host_copy_clean(out, capacity, host ? room.host_name : room.guest_name);
        return out[0] ? 1 : 0;
    }
    const char* me = vnet_lobby_player_id();
    const int count = vnet_lobby_member_count();
    for (int i = 0; i < count; i++) {
        VNetLobbyMember m{};
        if (!vnet_lobby_member_get(i, &m) || m.spectator) continue;
        const bool is_host = vnet_lobby_member_is_host(&m) != 0;
        const bool is_me = me && me[0] && std::strcmp(me, m.player_id) == 0;
        // Reads as host ? !is_host : (is_host || is_me). With host 0 and the members host, me,
        // other, the first two are skipped and other is returned; in a two-seat room the guest
        // gets 0.
        if (host ? !is_host : is_host || is_me) continue;
        netplay_host_copy_clean(out, capacity, m.display_name);
        // A member whose name is empty after cleaning is passed over and the search goes on.
        if (out[0]) return 1;
    }
    return 0;
}

// Stays 1 after the LAN room is left while rematch_lan is set; leaving clears the mode flags but
// not that one, which init resets.
int vantrel_netplay_host_lan_mode(void) {
    return vantrel_netplay_host_in_lan() || g_netplay_host.rematch_lan ? 1 : 0;
}
