// Mods between the game's mod runtime and the room: a guest adopts the host's mod set, and a
// launch waits until the local mods match the room's.
#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_netplay_host_internal.h"

namespace {

// Connects the mod runtime's optional operations (g_netplay_host.mod_ops) to the lobby client and
// to the launcher's callback table. A host publishes its effective mod set into the room; a
// guest's mod_set_sync_step compares that set with the local mods, tries to adopt it and then
// marks the player ready, while room_mods_ready makes the final check. Packages the guest lacks
// are listed by the lobby callbacks and fetched through a queue that dl_queue_step advances. Sets
// travel through the room with ';' between entries, but the runtime reads and writes one entry per
// line. The progress of all this lives in g_netplay_host and a few statics, which
// netplay_host_install_mod_hooks resets before a session.
constexpr int REASON_BYTES = 160;
// The guest re-announces its offer on every this many pumps.
constexpr int REANNOUNCE_PUMPS = 60;

// The packages installed when the host's set was last tried (see mod_set_sync_step).
std::string s_tried_with;

// What the guest announced last, and the pumps counted since it entered the room.
char s_offer_text[4640];
// Nonzero once an offer was announced in the current room. Leaving the room clears it, so the
// first check in the next room announces even if the text is unchanged.
int s_offer_primed;
// Reset only by netplay_host_install_mod_hooks, not on leaving a room, so the first announcement
// in a later room can come after fewer than 60 pumps.
uint32_t s_offer_pumps;

// Both tests are needed: online mode is also active while no room has been joined.
bool in_online_room() {
    return netplay_host_mode() == NETPLAY_HOST_ONLINE && vnet_lobby_in_lobby();
}

// The caps of the room when valid, else null.
const VNetMatchCaps* valid_room_caps() {
    const VNetMatchCaps* caps = room_caps();
    return caps && caps->valid ? caps : nullptr;
}

// Keeps the room's count within the mod_plan array, e.g. -3 becomes 0. Null caps count as 0 too,
// so a caller that checks its index against this result needs no null check of its own.
int plan_count(const VNetMatchCaps* caps) {
    if (!caps) return 0;
    const int n = caps->mod_plan_count;
    return n < 0 ? 0 : n > VNET_MOD_PLAN_ROWS ? VNET_MOD_PLAN_ROWS : n;
}

// The host's feature lines of one package: the part after '/' of every entry of the set that
// begins with the id and '@', one per line.
void host_feature_lines(const char* set, const char* id, char* out, size_t capacity) {
    // Example: for id "foo", the set "foo@1/a=1;bar@2/x;foo@1/b=2" gives the two lines "a=1" and
    // "b=2".
    std::string lines;
    const size_t id_len = std::strlen(id);
    const char* p = set;
    while (*p) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // The length test keeps p[id_len] inside this entry, and the '@' test stops "foo" from
        // matching "foobar@1".
        if (id_len && n > id_len && std::strncmp(p, id, id_len) == 0 && p[id_len] == '@') {
            // The search is limited to this entry's n characters; otherwise an entry without
            // features would pick up the '/' of a later one.
            const char* slash = static_cast<const char*>(std::memchr(p, '/', n));
            if (slash) {
                if (!lines.empty()) lines.push_back('\n');
                // For "foo@1/a=1" n is 9 and the slash is at 5, so 9 - 5 - 1 = 3 characters are
                // taken.
                lines.append(slash + 1, static_cast<size_t>(p + n - slash - 1));
            }
        }
        if (!end) break;
        p = end + 1;
    }
    netplay_host_copy(out, capacity, lines.c_str());
}

// Only a guest in an online room can download: the runtime must be able to install packages and
// the lobby must know the host's player id. All download callbacks rely on this one test.
int downloads_possible() {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->install_package || !in_online_room() || vnet_lobby_is_host()) return 0;
    const char* host = vnet_lobby_host_player_id();
    return host && host[0] ? 1 : 0;
}

// A null or empty id means that nothing is being transferred. dl_queue_step holds back its next
// request while this is true.
bool transfer_running() {
    const char* flight = vnet_lobby_mod_in_flight();
    return flight && flight[0];
}

// The lobby client counts buffers in size_t and the runtime in int. A larger size is lowered to
// the int maximum instead of turning negative.
int clamp_capacity(size_t capacity) {
    return capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
}

// The lobby client's transfer hooks over the mod runtime's.
int export_hook(const char* id, const char* version, void** package, uint32_t* length, char* digest,
                size_t digest_capacity, char* error, size_t error_capacity, void*) {
    // The operations are looked up on every call, and the runtime gets its own ops->user; the
    // hook's context argument is unused.
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->export_package) return 0;
    return ops->export_package(id, version, package, length, digest, clamp_capacity(digest_capacity), error,
                               clamp_capacity(error_capacity), ops->user);
}

// Gives a package back to the runtime, which made it in export_package and so has to release it.
void free_hook(void* package) {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (ops && ops->free_package) ops->free_package(package);
}

int install_hook(const void* package, uint32_t length, const char* digest, const char* id,
                 const char* version, char* id_out, size_t id_capacity, char* version_out,
                 size_t version_capacity, char* error, size_t error_capacity, void*) {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->install_package) return 0;
    return ops->install_package(static_cast<const uint8_t*>(package), length, digest, id, version, id_out,
                                clamp_capacity(id_capacity), version_out, clamp_capacity(version_capacity),
                                error, clamp_capacity(error_capacity), ops->user);
}

int offer_supplier(VNetModPkgRow* rows, int capacity, void*) {
    return mod_offer_rows(rows, capacity);
}

// ---- slots ------------------------------------------------------------------------------------

int cb_need_mods_count(void*) {
    return vnet_lobby_need_mods_count();
}

// Returns 0 and leaves out untouched when there is no such row, unlike cb_lobby_mods_get, which
// clears out first.
int cb_need_mods_get(void*, int index, VantrelLauncherCNetplayNeedMod* out) {
    if (!out) return 0;
    const VNetModPkgRow* row = vnet_lobby_need_mods_get(index);
    if (!row) return 0;
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->package_id, sizeof out->package_id, row->id);
    netplay_host_copy(out->version, sizeof out->version, row->ver);
    // A row without a display name shows its package id instead.
    netplay_host_copy(out->name, sizeof out->name, row->n[0] ? row->n : row->id);
    return 1;
}

int cb_need_mods_can_transfer(void*) {
    return 0;
}

void cb_mod_xfer_cancel(void*) {
    vnet_lobby_mod_cancel();
}

int cb_mod_xfer_progress(void*) {
    return vnet_lobby_mod_progress();
}

int cb_mod_xfer_failed(void*, char* buffer, int capacity) {
    // A negative capacity has to be refused before the cast, which would turn it into a huge size.
    if (!buffer || capacity <= 0) return 0;
    return vnet_lobby_mod_failed(buffer, static_cast<size_t>(capacity));
}

int cb_lobby_mods_count(void*) {
    return plan_count(valid_room_caps());
}

// Builds one row of the host's plan and compares it with the local packages. Any valid index
// returns 1, also when the package is absent: the result is in installed and status. An empty
// status on an installed row means no difference was found.
int cb_lobby_mods_get(void*, int index, VantrelLauncherCNetplayLobbyMod* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const VNetMatchCaps* caps = valid_room_caps();
    // Also covers null caps, for which plan_count gives 0.
    if (index < 0 || index >= plan_count(caps)) return 0;
    const VNetModPkgRow& row = caps->mod_plan[index];
    netplay_host_copy(out->package_id, sizeof out->package_id, row.id);
    netplay_host_copy(out->version, sizeof out->version, row.ver);
    netplay_host_copy(out->plan_features, sizeof out->plan_features, row.f);
    netplay_host_copy(out->name, sizeof out->name, row.n[0] ? row.n : row.id);
    // The plan row's own features and the host's features are separate fields; the latter are
    // picked out of the room's mod set by package id.
    host_feature_lines(caps->mod_set, out->package_id, out->host_features, sizeof out->host_features);
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->have_package) {
        netplay_host_copy(out->status, sizeof out->status, "this build has no mod support");
        return 1;
    }
    char name[64] = "";
    // The null version asks for the package in whatever version is installed; the second call
    // below asks for the host's exact version.
    const int have = ops->have_package(ops->user, out->package_id, nullptr, name, sizeof name);
    name[sizeof name - 1] = 0;
    // The locally installed package's name takes precedence over the one sent with the plan.
    if (name[0]) netplay_host_copy(out->name, sizeof out->name, name);
    if (have <= 0) {
        netplay_host_copy(out->status, sizeof out->status, "not installed");
        return 1;
    }
    // Stays 1 even if only another version is present, so such a row is neither counted as missing
    // nor queued by cb_lobby_mods_download.
    out->installed = 1;
    if (out->version[0]) {
        char other[64] = "";
        if (ops->have_package(ops->user, out->package_id, out->version, other, sizeof other) == 0)
            std::snprintf(out->status, sizeof out->status, "host runs %s; you have another version",
                          out->version);
    }
    return 1;
}

// Counts rows by their installed flag, so a package in the wrong version is not included. Without
// have_package in the runtime, every row counts as missing.
int cb_lobby_mods_missing(void*) {
    const int n = plan_count(valid_room_caps());
    int missing = 0;
    for (int i = 0; i < n; i++) {
        VantrelLauncherCNetplayLobbyMod row;
        if (cb_lobby_mods_get(nullptr, i, &row) && !row.installed) missing++;
    }
    return missing;
}

int cb_lobby_mods_can_download(void*) {
    return downloads_possible();
}

// Requests a single row directly, without the queue. -1 means refused here; otherwise the lobby
// client's own result is passed on.
int cb_lobby_mods_download_one(void*, int index) {
    const VNetMatchCaps* caps = valid_room_caps();
    if (!downloads_possible() || index < 0 || index >= plan_count(caps)) return -1;
    return vnet_lobby_mod_request(caps->mod_plan[index].id, caps->mod_plan[index].ver);
}

// Gives a number only for the row whose package id is in flight, and -1 for the others, so each
// row can show its own progress.
int cb_lobby_mods_progress_one(void*, int index) {
    const VNetMatchCaps* caps = valid_room_caps();
    if (index < 0 || index >= plan_count(caps)) return -1;
    const char* flight = vnet_lobby_mod_in_flight();
    if (!flight || std::strcmp(flight, caps->mod_plan[index].id) != 0) return -1;
    return vnet_lobby_mod_progress();
}

// Queues the missing packages and starts on them at once. A return of 0 says that a queue was
// built, not that its transfers succeeded; -1 means downloading is impossible or nothing is
// missing.
int cb_lobby_mods_download(void*) {
    if (!downloads_possible()) return -1;
    const VNetMatchCaps* caps = valid_room_caps();
    // Replaces a queue still in progress. A transfer already in flight is not cancelled;
    // dl_queue_step waits for it to end.
    g_netplay_host.dl_count = g_netplay_host.dl_next = 0;
    const int n = plan_count(caps);
    // Stops at VANTREL_HOST_DOWNLOADS entries; missing packages beyond that need another call.
    for (int i = 0; i < n && g_netplay_host.dl_count < VANTREL_HOST_DOWNLOADS; i++) {
        VantrelLauncherCNetplayLobbyMod row;
        if (!cb_lobby_mods_get(nullptr, i, &row) || row.installed) continue;
        // Id and version are copied so that the queue does not depend on the room's caps staying
        // the same while it is worked off.
        netplay_host_copy(g_netplay_host.dl_ids[g_netplay_host.dl_count], sizeof g_netplay_host.dl_ids[0],
                          caps->mod_plan[i].id);
        netplay_host_copy(g_netplay_host.dl_versions[g_netplay_host.dl_count],
                          sizeof g_netplay_host.dl_versions[0], caps->mod_plan[i].ver);
        g_netplay_host.dl_count++;
    }
    if (g_netplay_host.dl_count == 0) return -1;
    netplay_host_diag("netplay: downloading all %d missing mod(s) from the host\n", g_netplay_host.dl_count);
    dl_queue_step();
    return 0;
}

// A room's ';'-separated set as the newline-separated lines the mod runtime reads, ending with
// a newline.
// The installed packages as one text ("id@version;" each), empty without the installed_rows slot.
std::string installed_text(const VantrelNetplayModOps* ops) {
    // The text serves only to notice changes between two calls. Without installed_rows it never
    // changes, so mod_set_sync_step does not retry the same host set.
    if (!ops->installed_rows) return std::string();
    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS] = {};
    const int n = ops->installed_rows(ops->user, rows, VNET_MOD_PLAN_ROWS);
    std::string text;
    for (int i = 0; i < n && i < VNET_MOD_PLAN_ROWS; i++) {
        rows[i].id[sizeof rows[i].id - 1] = 0;
        rows[i].ver[sizeof rows[i].ver - 1] = 0;
        text += std::string(rows[i].id) + "@" + rows[i].ver + ";";
    }
    return text;
}

// "a@1;b@2" and "a@1;b@2;" both become "a@1\nb@2\n": a trailing ';' already supplies the last
// newline, so none is added.
std::string set_to_lines(const char* set) {
    std::string lines(set);
    for (char& ch : lines)
        if (ch == ';') ch = '\n';
    if (lines.empty() || lines.back() != '\n') lines.push_back('\n');
    return lines;
}

}  // namespace

// Lists the installed packages for the guest's offer, one row per id, and returns the number of
// rows written. If several versions of a package are installed, the first one listed by the
// runtime wins.
int mod_offer_rows(VNetModPkgRow* rows, int capacity) {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!rows || capacity <= 0 || !ops || !ops->installed_rows) return 0;
    VNetModPkgRow installed[VNET_MOD_PLAN_ROWS] = {};
    int n = ops->installed_rows(ops->user, installed, VNET_MOD_PLAN_ROWS);
    if (n > VNET_MOD_PLAN_ROWS) n = VNET_MOD_PLAN_ROWS;
    int out = 0;
    for (int i = 0; i < n && out < capacity; i++) {
        installed[i].id[sizeof installed[i].id - 1] = 0;
        installed[i].ver[sizeof installed[i].ver - 1] = 0;
        bool seen = false;
        // Only the rows already written are compared, which is enough to keep ids unique.
        for (int k = 0; k < out && !seen; k++) seen = std::strcmp(rows[k].id, installed[i].id) == 0;
        if (seen) continue;
        VNetModPkgRow& row = rows[out++];
        // The caller's array may be uninitialised, as in reannounce_offer_on_change, so each row
        // is cleared before its fields are filled.
        row = VNetModPkgRow{};
        netplay_host_copy(row.id, sizeof row.id, installed[i].id);
        netplay_host_copy(row.ver, sizeof row.ver, installed[i].ver);
        if (ops->missing_files) {
            ops->missing_files(ops->user, row.id, row.nf, sizeof row.nf);
            row.nf[sizeof row.nf - 1] = 0;
        }
    }
    return out;
}

void fill_lan_mod_set(void) {
    char* text = g_netplay_host.lan_room.mod_set;
    // Emptied first so that an early return cannot leave the set of an earlier room behind.
    text[0] = 0;
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops) return;
    if (ops->set_cosmetic_allow) ops->set_cosmetic_allow(ops->user, nullptr);
    if (!ops->effective_set) return;
    char set[512] = "";
    const int length = ops->effective_set(ops->user, set, sizeof set);
    set[sizeof set - 1] = 0;
    // With its terminator, the longest set that fits is 511 characters. A longer one, or a
    // failure, is published as a marker instead of a cut list that would name only some of the
    // mods.
    if (length >= 512 || length < 0) {
        netplay_host_copy(text, sizeof g_netplay_host.lan_room.mod_set, "(plan-too-large)");
        return;
    }
    if (length == 0) return;
    // The reverse of set_to_lines: the runtime's line ends become the ';' used in the room,
    // including the last one.
    for (char* p = set; *p; p++)
        if (*p == '\n') *p = ';';
    netplay_host_copy(text, sizeof g_netplay_host.lan_room.mod_set, set);
}

// Sends queued requests one at a time, stopping while a transfer runs. It has to be called
// repeatedly, since each call only goes as far as the lobby client currently accepts.
void dl_queue_step(void) {
    while (g_netplay_host.dl_next < g_netplay_host.dl_count && !transfer_running()) {
        const int i = g_netplay_host.dl_next;
        const int result = vnet_lobby_mod_request(g_netplay_host.dl_ids[i], g_netplay_host.dl_versions[i]);
        // dl_next has not moved, so the next call tries the same package again.
        if (result == -2) return;
        if (result != 0) {
            netplay_host_diag("netplay: download-all stopped at %s\n", g_netplay_host.dl_ids[i]);
            // Any other failure drops the whole queue, including the packages not yet requested.
            g_netplay_host.dl_count = g_netplay_host.dl_next = 0;
            return;
        }
        g_netplay_host.dl_next++;
        netplay_host_diag("netplay: download-all %d/%d: %s\n", g_netplay_host.dl_next,
                          g_netplay_host.dl_count, g_netplay_host.dl_ids[i]);
    }
    // The queue is finished once its last request is accepted; that transfer may still be running.
    if (g_netplay_host.dl_count > 0 && g_netplay_host.dl_next >= g_netplay_host.dl_count)
        g_netplay_host.dl_count = g_netplay_host.dl_next = 0;
}

void host_caps_watch_step(void) {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->effective_set) return;
    if (netplay_host_mode() != NETPLAY_HOST_LAN_HOST && !(in_online_room() && vnet_lobby_is_host())) {
        // Forgetting the published set when not hosting makes the next hosted room publish again,
        // even if the mods are the same.
        g_netplay_host.published_set[0] = 0;
        return;
    }
    char set[1024] = "";
    const int length = ops->effective_set(ops->user, set, sizeof set);
    set[sizeof set - 1] = 0;
    // Empty, failed and oversized results are ignored and leave the last published set in place;
    // 1023 is the buffer less its terminator.
    if (length < 1 || length > 1023 || std::strcmp(set, g_netplay_host.published_set) == 0) return;
    // Recorded before the push, so one change leads to one push and not to one on every step.
    netplay_host_copy(g_netplay_host.published_set, sizeof g_netplay_host.published_set, set);
    netplay_host_diag("netplay: mod configuration changed - republishing to the lobby\n");
    const VantrelLauncherCNetplayCallbacks* table = vantrel_netplay_host_callbacks();
    if (table && table->push_match_caps) table->push_match_caps(nullptr);
}

// Called on every pump, but acts only for a playing guest, not for the host or a spectator. It
// compares the ids and missing files with those last announced and announces again when they
// differ.
void reannounce_offer_on_change(void) {
    if (!in_online_room()) {
        s_offer_primed = 0;
        return;
    }
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops || !ops->missing_files || vnet_lobby_is_host() || vnet_lobby_local_is_spectator()) return;
    if (++s_offer_pumps % REANNOUNCE_PUMPS != 0) return;
    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS];
    const int n = mod_offer_rows(rows, VNET_MOD_PLAN_ROWS);
    std::string text;
    for (int i = 0; i < n; i++) text += std::string(rows[i].id) + ":" + rows[i].nf + ";";
    // Cut to the 4639 characters that s_offer_text can hold. Otherwise a longer text would differ
    // from its stored copy at every check and be announced each time.
    if (text.size() > sizeof s_offer_text - 1) text.resize(sizeof s_offer_text - 1);
    if (s_offer_primed && text == s_offer_text) return;
    if (s_offer_primed) netplay_host_diag("netplay: mod files changed; re-announcing the offer\n");
    // Setting the ready state to its current value sends the offer again without changing whether
    // the player is ready.
    vnet_lobby_set_ready(vnet_lobby_local_ready());
    s_offer_primed = 1;
    netplay_host_copy(s_offer_text, sizeof s_offer_text, text.c_str());
}

// Brings a guest, online or LAN, in line with the room's mod set. The steps run in order: skip a
// set already tried, accept one that already matches, then adopt and, online, mark ready.
void mod_set_sync_step(void) {
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (!ops) return;
    const VantrelHostMode mode = netplay_host_mode();
    const bool online_room = mode == NETPLAY_HOST_ONLINE && vnet_lobby_in_lobby();
    // A host, or an online player without a room, has nothing to adopt. Clearing adopted_set lets
    // the same set be tried afresh in a later room.
    if (mode == NETPLAY_HOST_LAN_HOST ||
        (mode == NETPLAY_HOST_ONLINE && (!online_room || vnet_lobby_is_host()))) {
        g_netplay_host.adopted_set[0] = 0;
        if (!online_room && mode == NETPLAY_HOST_ONLINE && ops->set_cosmetic_allow)
            ops->set_cosmetic_allow(ops->user, nullptr);
        return;
    }
    const VNetMatchCaps* caps = room_caps();
    if (!caps || !caps->valid) return;
    // Handed over before the set is checked or adopted, and also when the room's set is empty.
    if (ops->set_cosmetic_allow) ops->set_cosmetic_allow(ops->user, caps->mod_cosmetic_allow);
    if (!caps->mod_set[0]) return;
    // The same host set is tried again only once the installed packages changed: a package the
    // set lacked may just have arrived from the host.
    const std::string installed = installed_text(ops);
    // adopted_set holds the last set tried, whether or not adopting it worked. Both it and the
    // installed packages must be unchanged for the attempt to be skipped.
    if (std::strcmp(caps->mod_set, g_netplay_host.adopted_set) == 0 && installed == s_tried_with) return;

    // The same lines the launch check compares: a LAN room's set keeps the trailing ';' of its
    // last line, which must not become an empty line (a host without mods publishes "(none);").
    const std::string lines = set_to_lines(caps->mod_set);
    char reason[REASON_BYTES] = "";
    // 0 means the local mods already match, as in room_mods_ready. Nothing is recorded and the
    // ready state is left alone.
    if (ops->check_set && ops->check_set(ops->user, lines.c_str(), reason, sizeof reason) == 0) return;

    if (std::strcmp(caps->mod_set, g_netplay_host.adopted_set) == 0)
        netplay_host_diag("netplay: the installed mods changed; trying the host's mod set again\n");
    // Stored before the attempt, so a set that cannot be adopted is tried and logged once instead
    // of on every step.
    netplay_host_copy(g_netplay_host.adopted_set, sizeof g_netplay_host.adopted_set, caps->mod_set);
    s_tried_with = installed;
    reason[0] = 0;
    // A runtime without adopt_set counts as a failure, with no reason given.
    const int failed = ops->adopt_set ? ops->adopt_set(ops->user, lines.c_str(), reason, sizeof reason) : 1;
    if (failed) {
        reason[sizeof reason - 1] = 0;
        netplay_host_diag("netplay: cannot match the host's mod set: %s\n",
                          reason[0] ? reason : "(no reason given)");
        return;
    }
    netplay_host_diag("netplay: matched the host's mod configuration:\n%s", lines.c_str());
    // Reached only after a successful adoption. A LAN guest has no online lobby in which to set
    // the flag.
    if (mode == NETPLAY_HOST_ONLINE) vnet_lobby_set_ready(1);
}

// Final check before a launch: 1 lets it go ahead, 0 blocks it and leaves the cause as the runtime
// error. A room without valid caps or with an empty set demands nothing and passes.
int room_mods_ready(void) {
    const VNetMatchCaps* caps = room_caps();
    if (!caps || !caps->valid || !caps->mod_set[0]) return 1;
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    // The room names a set that this runtime cannot check, so the launch is refused instead of
    // assuming a match.
    if (!ops || !ops->check_set) {
        vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_MODS_UNSUPPORTED);
        return 0;
    }
    const std::string lines = set_to_lines(caps->mod_set);
    char reason[REASON_BYTES] = "";
    if (ops->check_set(ops->user, lines.c_str(), reason, sizeof reason) == 0) return 1;
    vantrel_netplay_host_set_runtime_error(VNET_END_MOD_SET_MISMATCH);
    return 0;
}

// Writes only the mod entries of the table; the other slots keep what the caller put there.
void netplay_host_fill_mod_slots(VantrelLauncherCNetplayCallbacks* t) {
    t->need_mods_count = cb_need_mods_count;                  // 46
    t->need_mods_get = cb_need_mods_get;                      // 47
    t->need_mods_can_transfer = cb_need_mods_can_transfer;    // 48
    t->mod_xfer_cancel = cb_mod_xfer_cancel;                  // 50
    t->mod_xfer_progress = cb_mod_xfer_progress;              // 51
    t->mod_xfer_failed = cb_mod_xfer_failed;                  // 52
    t->lobby_mods_count = cb_lobby_mods_count;                // 57
    t->lobby_mods_get = cb_lobby_mods_get;                    // 58
    t->lobby_mods_missing = cb_lobby_mods_missing;            // 59
    t->lobby_mods_download = cb_lobby_mods_download;          // 60
    t->lobby_mods_can_download = cb_lobby_mods_can_download;  // 61
    t->lobby_mods_download_one = cb_lobby_mods_download_one;  // 62
    t->lobby_mods_progress_one = cb_lobby_mods_progress_one;  // 63
}

// Clears the state of an earlier session and registers with the lobby client. Returns 1 if
// packages can be transferred, 0 if not; the offer supplier is registered in both cases.
int netplay_host_install_mod_hooks(void) {
    s_offer_primed = 0;
    s_offer_pumps = 0;
    s_offer_text[0] = 0;
    g_netplay_host.adopted_set[0] = g_netplay_host.published_set[0] = 0;
    g_netplay_host.dl_count = g_netplay_host.dl_next = 0;
    vnet_lobby_set_mod_offer_supplier(offer_supplier, nullptr);
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    // Export and install are both required: without either one, no transfer hooks are registered
    // at all.
    if (ops && ops->export_package && ops->install_package) {
        vnet_lobby_set_mod_transfer_hooks(export_hook, free_hook, install_hook, nullptr);
        return 1;
    }
    // Also removes hooks that an earlier call may have registered with a more capable runtime.
    vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// Undoes both registrations so that the lobby client no longer calls into the mod runtime. The
// queue and the recorded sets stay as they are until the next netplay_host_install_mod_hooks.
void netplay_host_remove_mod_hooks(void) {
    vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
    vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
}
