// The SNES game's binding of the netplay host: its configuration, the mod runtime as the host's
// mod operations, the hooks the host calls back, and the host's entry points under SNES names.
#include "netplay/snes_host_lobby.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mods/mod_archive.h"
#include "mods/mod_runtime_c.h"
#include "netplay/snes_lobby_client.h"
#include "netplay/snes_netplay_identity.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "shell/host_paths.h"

namespace {

// Init replaces the whole record, but the strings, hooks and user pointers in it are still the
// caller's, so what they point to must stay valid for as long as the host may call back.
SnesHostLobbyOptions s_options;

// A capacity the mod runtime takes (unsigned); 0 for none.
unsigned cap_of(int capacity) {
    // A plain cast would turn -1 into 4294967295 and tell the runtime that the buffer has room for
    // everything.
    return capacity > 0 ? static_cast<unsigned>(capacity) : 0u;
}

// The runtime answers a text's whole length; the host reads the length as an int.
int length_of(uint32_t length) {
    // A length above INT_MAX could come out negative from the cast; 3000000000, for example, is
    // answered as 2147483647.
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// Answers the number of rows written, not the number found: with count 5 and capacity 3, the first
// three are copied and 3 comes back. A null target, or a count or capacity of zero or less, gives
// 0 and leaves the target alone.
int copy_rows(const SnesModPackageRow* in, int count, VNetModPkgRow* rows, int capacity) {
    if (!rows || capacity <= 0 || count <= 0) return 0;
    const int n = std::min(count, capacity);
    for (int i = 0; i < n; i++) {
        // The row is the caller's and may hold old data; clearing it first leaves no remains in
        // fields that the four copies below do not set.
        rows[i] = VNetModPkgRow{};
        lobby_copy_text(rows[i].id, sizeof rows[i].id, in[i].id);
        lobby_copy_text(rows[i].ver, sizeof rows[i].ver, in[i].version);
        lobby_copy_text(rows[i].n, sizeof rows[i].n, in[i].name);
        lobby_copy_text(rows[i].f, sizeof rows[i].f, in[i].features);
    }
    return n;
}

int m_plan_rows(void*, VNetModPkgRow* rows, int capacity) {
    SnesModPackageRow found[VNET_MOD_PLAN_ROWS] = {};
    // The runtime call is an argument, so it has filled `found` before copy_rows starts to read
    // it. The runtime is offered VNET_MOD_PLAN_ROWS rows whatever the host has room for; copy_rows
    // then cuts the result to the host's capacity.
    return copy_rows(found, snes_mod_runtime_plan_rows_c(found, VNET_MOD_PLAN_ROWS), rows, capacity);
}

int m_installed_rows(void*, VNetModPkgRow* rows, int capacity) {
    SnesModPackageRow found[VNET_MOD_PLAN_ROWS] = {};
    return copy_rows(found, snes_mod_runtime_installed_rows_c(found, VNET_MOD_PLAN_ROWS), rows, capacity);
}

// The answer is the whole text's length and can exceed `capacity`, so a caller must compare the
// two before it takes the buffer as complete.
int m_effective_set(void*, char* buffer, int capacity) {
    return length_of(snes_mod_runtime_effective_set_c(buffer, cap_of(capacity)));
}

void m_set_cosmetic_allow(void*, const char* allowlist) {
    snes_mod_runtime_set_cosmetic_allow_c(allowlist);
}

// Any non-zero verdict becomes 1 here, while m_adopt_set hands the runtime's own value on.
int m_check_set(void*, const char* set, char* reason, int capacity) {
    return snes_mod_runtime_check_set_c(set, reason, cap_of(capacity)) != 0 ? 1 : 0;
}

int m_adopt_set(void*, const char* set, char* reason, int capacity) {
    return snes_mod_runtime_adopt_set_c(set, reason, cap_of(capacity));
}

int m_have_package(void*, const char* id, const char* version, char* name, int capacity) {
    return snes_mod_runtime_have_package_c(id, version, name, cap_of(capacity));
}

int m_unapproved(void*, char* buffer, int capacity) {
    return length_of(snes_mod_runtime_unapproved_cosmetics_c(buffer, cap_of(capacity)));
}

int m_exempted(void*, char* buffer, int capacity) {
    return length_of(snes_mod_runtime_exempted_packages_c(buffer, cap_of(capacity)));
}

// On success the blob passes to the host, which gives it back through m_free; on failure `blob`
// and `length` stay as they were.
int m_export(const char* id, const char* version, void** blob, uint32_t* length, char* digest,
             int digest_capacity, char* error, int error_capacity, void*) {
    if (!blob || !length) return 0;
    uint8_t* bytes = nullptr;
    int size = 0;
    // `size` is looked at only once the export has succeeded. A negative one counts as a failure,
    // since the cast to uint32_t below would turn -1 into 4294967295 bytes.
    if (!snes_mod_runtime_export_package_c(id, version, &bytes, &size, digest, cap_of(digest_capacity), error,
                                           cap_of(error_capacity)) ||
        size < 0) {
        // The host gets no pointer after a failure, so a blob the runtime did hand out has to be
        // released here or it leaks.
        if (bytes) snes_mod_runtime_free_blob_c(bytes);
        return 0;
    }
    *blob = bytes;
    *length = static_cast<uint32_t>(size);
    return 1;
}

// Counterpart of m_export: the bytes came from the runtime and have to go back to it, not to free
// or delete.
void m_free(void* blob) {
    snes_mod_runtime_free_blob_c(static_cast<uint8_t*>(blob));
}

int m_install(const uint8_t* bytes, uint32_t length, const char* digest, const char* id, const char* version,
              char* id_out, int id_capacity, char* version_out, int version_capacity, char* error,
              int error_capacity, void*) {
    return snes_mod_runtime_install_blob_c(bytes, length, digest, id, version, id_out, cap_of(id_capacity),
                                           version_out, cap_of(version_capacity), error,
                                           cap_of(error_capacity));
}

int m_missing_files(void*, const char* id, char* buffer, int capacity) {
    return snes_mod_runtime_missing_files_c(id, buffer, cap_of(capacity));
}

}  // namespace

// Entries are matched by position, so the order must follow VantrelNetplayModOps and the null
// after m_install has to stay to keep m_missing_files in its slot. The header's extern declaration
// gives this const table external linkage; without it the table would be private to this source.
const VantrelNetplayModOps g_snes_mods = {
    m_plan_rows, m_installed_rows, m_effective_set, m_set_cosmetic_allow, m_check_set,
    m_adopt_set, m_have_package,   m_unapproved,    m_exempted,           m_export,
    m_free,      m_install,        nullptr,         m_missing_files,
};

// ---- hooks ------------------------------------------------------------------------------------

int snes_exe_dir_path(void*, const char* name, char* out, int capacity) {
    // The sign is checked before the cast to size_t, which would make a huge size of a negative
    // capacity.
    if (!name || !out || capacity <= 0) return 0;
    return pellory_exe_dir_path(name, out, static_cast<size_t>(capacity)) ? 1 : 0;
}

int snes_name_load(void*, char* out, int capacity) {
    if (capacity <= 0) return 0;
    return snes_netplay_identity_load(out, static_cast<size_t>(capacity));
}

void snes_name_store(void*, const char* name) {
    snes_netplay_identity_store(name);
}

// The hook gets the user pointer stored with the options; the host's own first argument is
// ignored. Without a hook, `reason` is not written.
int snes_mods_enabled(void*, const char* ruleset_id, char* reason, int capacity) {
    if (!s_options.mod_check) return 0;
    return s_options.mod_check(s_options.mod_check_user, ruleset_id, reason, capacity);
}

// Each output may be null, and none is written when no fork is recorded. `partition` receives the
// rollback binding's own pointer, not a copy of the text.
int snes_last_fork(void*, uint32_t* tick, const char** partition, uint32_t* local_digest,
                   uint32_t* peer_digest) {
    uint32_t at = 0;
    const char* text = nullptr;
    if (!snes_netplay_rb_last_fork(&at, &text)) return 0;
    uint32_t mine = 0, theirs = 0;
    snes_netplay_rb_fork_digests(&mine, &theirs);
    if (tick) *tick = at;
    if (partition) *partition = text;
    if (local_digest) *local_digest = mine;
    if (peer_digest) *peer_digest = theirs;
    return 1;
}

// ---- start ------------------------------------------------------------------------------------

const SnesHostLobbyOptions* snes_host_lobby_options(void) {
    return &s_options;
}

int snes_host_lobby_init(const SnesHostLobbyConfig* config, const SnesHostLobbyOptions* options) {
    // Stored before the configuration is checked, so an init that fails still replaces the earlier
    // options. It also has to precede the host's init, because snes_mods_enabled and
    // snes_fill_caps read the options from here.
    s_options = options ? *options : SnesHostLobbyOptions{};
    if (!config || !config->game_name || !config->game_name[0]) return -1;
    // Gives the lobby client its configuration and caps codec before the host starts; a later init
    // finds this already done.
    snes_lobby_configure();
    VantrelNetplayHostConfig host{};
    host.game_name = config->game_name;
    host.game_version = config->game_version;
    host.rom_fingerprint = nullptr;
    host.default_room_title = config->room_title;
    host.room_file_path = config->room_file;
    host.platform_label = "snes";
    host.env_prefix = "SNES_NET_";
    // Options left all zero hold 0 players, which is outside 2..4 and gives 4; a value of 3 is
    // kept, and 5 gives 4 again.
    host.default_player_count =
        s_options.lobby_players >= 2 && s_options.lobby_players <= 4 ? s_options.lobby_players : 4;
    host.slots_map_to_seats = 1;
    host.input_port_word = 0;
    host.resolve_path = snes_exe_dir_path;
    host.store_player_name = snes_name_store;
    host.load_player_name = snes_name_load;
    host.caps_codec = &g_snes_codec;
    host.fill_caps = snes_fill_caps;
    host.on_launch = nullptr;
    host.mod_ops = &g_snes_mods;
    host.mods_block_automatch = snes_mods_enabled;
    // This pointer and the two ready flags are handed over once, at init, whereas the mod-check
    // and caps hooks are looked up in s_options on every call.
    host.cosmetic_allowlist = s_options.cosmetic_allowlist;
    host.last_fork = snes_last_fork;
    host.auto_ready_guest = s_options.auto_ready;
    host.ready_after_rematch = s_options.ready_after_rematch;
    // No context is needed: the hooks set above ignore their user argument and work from s_options
    // or the functions they call.
    host.user = nullptr;
    host.variants = nullptr;
    host.variant_count = 0;
    host.default_variant = 0;
    host.max_player_count = 0;
    host.rollback_threshold = 0;
    const int result = vantrel_netplay_host_init(&host);
    // A program started again after a match from a LAN room goes back to that room.
    if (result == 0) vantrel_netplay_host_take_rematch();
    // The answer is the host init's alone; taking up a rematch does not alter it.
    return result;
}

// ---- forwarders -------------------------------------------------------------------------------

const VantrelLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void) {
    return vantrel_netplay_host_callbacks();
}

void snes_host_lobby_shutdown(void) {
    vantrel_netplay_host_shutdown();
}

int snes_host_lobby_prepare_rematch(void) {
    return vantrel_netplay_host_prepare_rematch();
}

int snes_host_lobby_leave(void) {
    return vantrel_netplay_host_leave();
}

void snes_host_lobby_disconnect(void) {
    vantrel_netplay_host_disconnect();
}

const char* snes_host_lobby_resume_endpoint(void) {
    return vantrel_netplay_host_resume_endpoint();
}

int snes_host_lobby_in_lan(void) {
    return vantrel_netplay_host_in_lan();
}

int snes_host_lobby_lan_mode(void) {
    return vantrel_netplay_host_lan_mode();
}

void snes_host_lobby_set_runtime_error(const char* code) {
    vantrel_netplay_host_set_runtime_error(code);
}

int snes_host_lobby_error_pending(void) {
    const VantrelLauncherCNetplayCallbacks* table = vantrel_netplay_host_callbacks();
    // A null table, a table without last_error, a null code and an empty code all come out as 0,
    // so the launcher can ask without checking the table first.
    const char* code = table && table->last_error ? table->last_error(table->user_data) : nullptr;
    return code && code[0] ? 1 : 0;
}

int snes_host_lobby_auto_launch(const char* role, const char* player_name, const char* room_name,
                                int timeout_ms, VantrelLauncherCNetplayLaunch* launch) {
    return vantrel_netplay_host_auto_launch(role, player_name, room_name, timeout_ms, launch);
}
