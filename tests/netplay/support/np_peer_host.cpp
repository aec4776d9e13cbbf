// np_peer's netplay host commands: the peer drives its lobby client through the netplay host's
// table, as the launcher does. Each is answered with {"ev":"host","op":<command>,"result":...}
// and the host's state: mode, in_lobby, is_host, launch_pending, lobby_id, last_error,
// input_delay, max_slots, members [{seat, name, is_host, is_local, ready}], chat [{sender, text}],
// rooms [{id, name}], swap_incoming, swap_outgoing, mods [{id, ver, installed, status}],
// mods_missing, can_download, queued (download-all entries left), installed ["id@ver"...] and,
// while a launch is pending, the filled launch record.
// - host_init {game_name, game_version, max_players, default_players, slots_map_to_seats,
//   input_port_word, room_file, beacon_port, first_address, mods, plan: [{id, ver}],
//   have: ["id@ver"...], size}: configures the host (first_address, when given, stands for this
//   machine's first adapter address); with "mods" true (or a plan) it gets a mod runtime whose
//   packages are the test packages (mod_xfer_hooks.h) of `size` bytes: it plans `plan`, has
//   `have` and what it installed, and exports anything;
// - host_connect {url}; host_create {name, bind, password, lan, seats} (with the bind as written
//   back); host_join {lobby_id, password, bind}; host_set_ready {ready}; host_start;
//   host_input_delay {frames}; host_relay_host {on}; host_status; host_display_name {name};
//   host_chat {text}; host_swap_request {seat}; host_swap_respond {accept}; host_kick {seat};
//   host_rematch (the game's return to the room after a match);
// - host_pump {ms, members}: the lobby client's pump, the host's mod steps and its LAN step, as the
//   host's pump runs them, for `ms` and then on until the table has `members` members;
// - host_fill: the launch record (with its fields) when one was filled;
// - host_download_all; host_download_one {index}.
// Every package the mod runtime installs is reported as the diagnostic line
// "np_peer: installed <id>@<version>".
//
// selftest {role, name, room, timeout, game_name, url, init, auto_ready, dir}: starts the SNES
// game's host (unless "init" is false) for `game_name` with the lobby at `url` (a guest set ready
// on its own unless "auto_ready" is 0), then runs its scripted launch; the files the game keeps
// beside its program (config.ini with the player's name, the LAN room file, the account secret)
// go to the folder `dir` instead when it is given, as if the program lay there;
// answered with {"ev":"selftest","result":...} and, on success, the launch record. Null members
// are passed as null pointers.
#include "np_peer_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../test_wait.h"
#include "mod_xfer_hooks.h"
#include "netplay/snes_host_lobby.h"
#include "netplay/snes_netplay_identity.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "shell/host_paths.h"

namespace {

using nlohmann::json;

struct PeerMods {
    std::vector<VNetModPkgRow> plan;
    std::vector<std::string> have;  // "id@ver"
    uint32_t size = 4096;
};

PeerMods s_mods;
VantrelNetplayModOps s_ops;
VantrelNetplayHostConfig s_config;
std::string s_game, s_version, s_room_file, s_first_address;

std::string text_of(const json& cmd, const char* key) {
    const auto it = cmd.find(key);
    return it != cmd.end() && it->is_string() ? it->get<std::string>() : std::string();
}

VNetModPkgRow pkg_row(const std::string& id, const std::string& ver) {
    VNetModPkgRow r{};
    std::snprintf(r.id, sizeof r.id, "%s", id.c_str());
    std::snprintf(r.ver, sizeof r.ver, "%s", ver.c_str());
    return r;
}

bool has(const char* id, const char* ver) {
    for (const std::string& h : s_mods.have) {
        const size_t at = h.find('@');
        if (h.compare(0, at, id) != 0 || std::strlen(id) != at) continue;
        if (!ver || h.compare(at + 1, std::string::npos, ver) == 0) return true;
    }
    return false;
}

int plan_rows(void*, VNetModPkgRow* rows, int capacity) {
    int n = 0;
    for (const VNetModPkgRow& r : s_mods.plan)
        if (n < capacity) rows[n++] = r;
    return n;
}

int installed_rows(void*, VNetModPkgRow* rows, int capacity) {
    int n = 0;
    for (const std::string& h : s_mods.have) {
        const size_t at = h.find('@');
        if (n < capacity) rows[n++] = pkg_row(h.substr(0, at), h.substr(at + 1));
    }
    return n;
}

int have_package(void*, const char* id, const char* ver, char* name, int capacity) {
    if (!has(id, nullptr)) return -1;
    std::snprintf(name, static_cast<size_t>(capacity), "%s", id);
    return !ver || has(id, ver) ? 1 : 0;
}

int check_set(void*, const char*, char*, int) {
    return 0;
}

int export_package(const char* id, const char* version, void** blob, uint32_t* length, char* digest,
                   int digest_capacity, char*, int, void*) {
    const std::vector<uint8_t> bytes = mod_test_package(id, version, s_mods.size, 7);
    void* copy = std::malloc(bytes.size());
    if (!copy) return 0;
    std::memcpy(copy, bytes.data(), bytes.size());
    std::snprintf(digest, static_cast<size_t>(digest_capacity), "%s",
                  mod_test_sha256(bytes.data(), bytes.size()).c_str());
    *blob = copy;
    *length = static_cast<uint32_t>(bytes.size());
    return 1;
}

void free_package(void* blob) {
    std::free(blob);
}

int install_package(const uint8_t* bytes, uint32_t length, const char* digest, const char* asked_id,
                    const char* asked_version, char* id, int id_capacity, char* version, int version_capacity,
                    char* error, int error_capacity, void*) {
    const std::string head(bytes, bytes + length);
    const size_t at = head.find('@');
    const size_t end = head.find('\n');
    if (!digest || mod_test_sha256(bytes, length) != digest || at == std::string::npos || end < at) {
        std::snprintf(error, static_cast<size_t>(error_capacity), "not the package announced");
        return 0;
    }
    const std::string got_id = head.substr(0, at), got_ver = head.substr(at + 1, end - at - 1);
    if (!asked_id || !asked_version || got_id != asked_id || got_ver != asked_version) {
        std::snprintf(error, static_cast<size_t>(error_capacity), "not the package asked for");
        return 0;
    }
    std::snprintf(id, static_cast<size_t>(id_capacity), "%s", got_id.c_str());
    std::snprintf(version, static_cast<size_t>(version_capacity), "%s", got_ver.c_str());
    s_mods.have.push_back(got_id + "@" + got_ver);
    platform_diag("np_peer", "np_peer: installed %s@%s", got_id.c_str(), got_ver.c_str());
    return 1;
}

int first_address(VNetIpv4Row* rows, int capacity) {
    if (capacity < 1) return 0;
    rows[0] = VNetIpv4Row{};
    std::snprintf(rows[0].address, sizeof rows[0].address, "%s", s_first_address.c_str());
    return 1;
}

const char* text_or_null(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

const VantrelLauncherCNetplayCallbacks* table() {
    return vantrel_netplay_host_callbacks();
}

json host_state(const char* op, int result) {
    json out = {{"ev", "host"}, {"op", op}, {"result", result}};
    const VantrelLauncherCNetplayCallbacks* t = table();
    if (!t) return out;
    out["in_lobby"] = t->in_lobby(nullptr);
    out["is_host"] = t->is_host(nullptr);
    out["launch_pending"] = t->launch_pending(nullptr);
    out["lobby_id"] = vnet_lobby_join_info()->lobby_id;
    const char* error = t->last_error(nullptr);
    out["last_error"] = error ? error : "";
    out["input_delay"] = t->input_delay_get(nullptr);
    out["max_slots"] = t->lobby_max_slots(nullptr);
    json members = json::array();
    for (int i = 0; i < t->member_count(nullptr); i++) {
        VantrelLauncherCNetplayMember m{};
        if (t->member_get(nullptr, i, &m))
            members.push_back({{"seat", m.seat},
                               {"name", m.name},
                               {"is_host", m.is_host},
                               {"is_local", m.is_local},
                               {"ready", m.ready}});
    }
    out["members"] = members;
    out["mode"] = static_cast<int>(netplay_host_mode());
    out["reopen"] = g_netplay_host.reopen;
    out["rejoin"] = g_netplay_host.rejoin;
    json chat = json::array();
    for (int i = 0; i < t->chat_count(nullptr); i++) {
        VantrelLauncherCNetplayChatLine line{};
        if (t->chat_get(nullptr, i, &line)) chat.push_back({{"sender", line.sender}, {"text", line.text}});
    }
    out["chat"] = chat;
    json rooms = json::array();
    for (int i = 0; i < t->list_count(nullptr); i++) {
        VantrelLauncherCNetplayRoomRow row{};
        if (t->list_get(nullptr, i, &row)) rooms.push_back({{"id", row.room_id}, {"name", row.name}});
    }
    out["rooms"] = rooms;
    char swap_name[64] = "";
    int swap_seat = -1;
    out["swap_incoming"] = t->seat_swap_incoming(nullptr, swap_name, sizeof swap_name, &swap_seat);
    out["swap_outgoing"] = t->seat_swap_outgoing(nullptr);
    json mods = json::array();
    for (int i = 0; i < t->lobby_mods_count(nullptr); i++) {
        VantrelLauncherCNetplayLobbyMod m{};
        if (t->lobby_mods_get(nullptr, i, &m))
            mods.push_back(
                {{"id", m.package_id}, {"ver", m.version}, {"installed", m.installed}, {"status", m.status}});
    }
    out["mods"] = mods;
    out["mods_missing"] = t->lobby_mods_missing(nullptr);
    out["can_download"] = t->lobby_mods_can_download(nullptr);
    out["queued"] = g_netplay_host.dl_count - g_netplay_host.dl_next;
    out["installed"] = s_mods.have;
    return out;
}

// For `ms`, then on while the table has fewer than `members` members (a minute at most).
void pump_for(int ms, int members) {
    const uint64_t start = platform_ticks_ms();
    const uint64_t deadline = start + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    const uint64_t longest = start + static_cast<uint64_t>(PELLORY_TEST_PATIENCE_MS);
    const VantrelLauncherCNetplayCallbacks* t = table();
    for (;;) {
        vnet_lobby_pump();
        mod_set_sync_step();
        host_caps_watch_step();
        dl_queue_step();
        reannounce_offer_on_change();
        netplay_host_lan_pump_step();
        const uint64_t now = platform_ticks_ms();
        if (now >= deadline && (!t || t->member_count(nullptr) >= members || now >= longest)) return;
        platform_sleep_ms(5);
    }
}

json launch_json(const VantrelLauncherCNetplayLaunch& r) {
    json seat_map = json::array();
    for (int s : r.seat_map) seat_map.push_back(s);
    return {{"valid", r.valid},
            {"session_number", r.session_number},
            {"local_slot", r.local_slot},
            {"input_player", r.input_player},
            {"input_delay", r.input_delay},
            {"input_prediction", r.input_prediction},
            {"rollback", r.rollback},
            {"seat_count", r.seat_count},
            {"seats_present", r.seats_present},
            {"present_mask", r.present_mask},
            {"seat_map_valid", r.seat_map_valid},
            {"seat_map", seat_map},
            {"bind", r.bind},
            {"peer", r.peer}};
}

int init(const json& cmd) {
    vantrel_netplay_host_shutdown();
    s_game = cmd.value("game_name", "Star Game");
    s_version = cmd.value("game_version", "1.0.0");
    s_room_file = cmd.value("room_file", "");
    s_first_address = cmd.value("first_address", "");
    g_netplay_host_beacon_port = static_cast<uint16_t>(cmd.value("beacon_port", 0));
    if (!s_first_address.empty()) g_netplay_host_seams.enumerate_ipv4 = first_address;
    s_mods = PeerMods{};
    s_mods.size = cmd.value("size", 4096u);
    if (const auto plan = cmd.find("plan"); plan != cmd.end() && plan->is_array())
        for (const json& r : *plan) s_mods.plan.push_back(pkg_row(r.value("id", ""), r.value("ver", "")));
    if (const auto have = cmd.find("have"); have != cmd.end() && have->is_array())
        for (const json& h : *have) s_mods.have.push_back(h.get<std::string>());
    s_ops = VantrelNetplayModOps{};
    s_ops.plan_rows = plan_rows;
    s_ops.installed_rows = installed_rows;
    s_ops.have_package = have_package;
    s_ops.check_set = check_set;
    s_ops.export_package = export_package;
    s_ops.free_package = free_package;
    s_ops.install_package = install_package;
    s_config = VantrelNetplayHostConfig{};
    s_config.game_name = s_game.c_str();
    s_config.game_version = s_version.c_str();
    s_config.room_file_path = s_room_file.c_str();
    s_config.max_player_count = cmd.value("max_players", 4);
    s_config.default_player_count = cmd.value("default_players", 2);
    s_config.slots_map_to_seats = cmd.value("slots_map_to_seats", 0);
    s_config.input_port_word = cmd.value("input_port_word", 0);
    s_config.mod_ops = cmd.value("mods", false) || !s_mods.plan.empty() ? &s_ops : nullptr;
    return vantrel_netplay_host_init(&s_config);
}

// The SNES game's files in the selftest's folder, by the rules that place them beside the program.
std::string s_program_in_dir;

int dir_path(void*, const char* name, char* out, int capacity) {
    if (!name || !out || capacity <= 0) return 0;
    return pellory_dir_path_of(s_program_in_dir.c_str(), name, out, static_cast<size_t>(capacity)) ? 1 : 0;
}

std::string dir_config_path() {
    char path[1024];
    return dir_path(nullptr, "config.ini", path, sizeof path) ? path : "";
}

int dir_name_load(void*, char* out, int capacity) {
    if (capacity <= 0) return 0;
    return snes_netplay_identity_load_file(dir_config_path().c_str(), out, static_cast<size_t>(capacity));
}

void dir_name_store(void*, const char* name) {
    snes_netplay_identity_store_file(dir_config_path().c_str(), name);
}

}  // namespace

// The SNES game's scripted launch, as game code would run it.
void selftest(const json& cmd, void (*emit)(const json&)) {
    static std::string game, url;
    game = cmd.value("game_name", "Pellory Test");
    url = text_of(cmd, "url");
    if (cmd.value("init", true)) {
        const SnesHostLobbyConfig config = {game.c_str(), "1.0", "netplay_lan_lobby.txt", "Netplay Lobby"};
        SnesHostLobbyOptions options{};
        options.auto_ready = cmd.value("auto_ready", 1);
        options.ready_after_rematch = 1;
        options.lobby_players = 2;
        if (snes_host_lobby_init(&config, &options) != 0) {
            emit({{"ev", "selftest"}, {"result", -99}});
            return;
        }
        snes_host_lobby_callbacks()->set_url(nullptr, url.c_str());
    }
    const std::string dir = text_of(cmd, "dir");
    if (!dir.empty()) {
        s_program_in_dir = dir + "/np_peer";
        g_netplay_host.config.resolve_path = dir_path;
        g_netplay_host.config.load_player_name = dir_name_load;
        g_netplay_host.config.store_player_name = dir_name_store;
    }
    const auto text_or_null = [&](const char* key, std::string* keep) -> const char* {
        const auto it = cmd.find(key);
        if (it == cmd.end() || !it->is_string()) return nullptr;
        *keep = it->get<std::string>();
        return keep->c_str();
    };
    std::string role, player, room;
    VantrelLauncherCNetplayLaunch record{};
    const int result =
        snes_host_lobby_auto_launch(text_or_null("role", &role), text_or_null("name", &player),
                                    text_or_null("room", &room), cmd.value("timeout", 0), &record);
    json event = {{"ev", "selftest"}, {"result", result}};
    if (result == 0) event["launch"] = launch_json(record);
    emit(event);
}

bool np_peer_host_command(const std::string& name, const json& cmd, void (*emit)(const json&)) {
    if (name == "selftest") {
        selftest(cmd, emit);
        return true;
    }
    if (name.rfind("host_", 0) != 0) return false;
    const VantrelLauncherCNetplayCallbacks* t = table();
    if (name != "host_init" && !t) {
        emit({{"ev", "host"}, {"op", name}, {"result", -99}});
        return true;
    }
    int result = 0;
    json extra = json::object();
    if (name == "host_init") {
        result = init(cmd);
    } else if (name == "host_connect") {
        t->set_url(nullptr, text_of(cmd, "url").c_str());
        result = t->connect(nullptr);
    } else if (name == "host_create") {
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
        std::snprintf(bind, sizeof bind, "%s", text_of(cmd, "bind").c_str());
        const std::string password = text_of(cmd, "password");
        result = t->create(nullptr, text_of(cmd, "name").c_str(), bind, text_or_null(password), nullptr,
                           cmd.value("lan", 0), cmd.value("seats", 2));
        extra["bind"] = bind;
    } else if (name == "host_join") {
        const std::string password = text_of(cmd, "password"), bind = text_of(cmd, "bind");
        result =
            t->join(nullptr, text_of(cmd, "lobby_id").c_str(), text_or_null(password), text_or_null(bind));
    } else if (name == "host_set_ready") {
        result = t->set_ready(nullptr, cmd.value("ready", 1));
    } else if (name == "host_start") {
        result = t->request_start(nullptr, nullptr);
    } else if (name == "host_input_delay") {
        result = t->input_delay_set(nullptr, cmd.value("frames", 2));
    } else if (name == "host_relay_host") {
        result = t->relay_host_set(nullptr, cmd.value("on", 0));
    } else if (name == "host_pump") {
        pump_for(cmd.value("ms", 0), cmd.value("members", 0));
    } else if (name == "host_fill") {
        VantrelLauncherCNetplayLaunch record{};
        result = t->fill_launch(nullptr, &record);
        if (result) extra["launch"] = launch_json(record);
    } else if (name == "host_download_all") {
        result = t->lobby_mods_download(nullptr);
    } else if (name == "host_download_one") {
        result = t->lobby_mods_download_one(nullptr, cmd.value("index", 0));
    } else if (name == "host_display_name") {
        vnet_lobby_set_display_name(text_of(cmd, "name").c_str());
    } else if (name == "host_chat") {
        result = t->chat_send(nullptr, text_of(cmd, "text").c_str());
    } else if (name == "host_swap_request") {
        result = t->seat_swap_request(nullptr, cmd.value("seat", 0));
    } else if (name == "host_swap_respond") {
        result = t->seat_swap_respond(nullptr, cmd.value("accept", 0));
    } else if (name == "host_kick") {
        result = t->kick_member(nullptr, cmd.value("seat", 1));
    } else if (name == "host_rematch") {
        result = vantrel_netplay_host_prepare_rematch();
    } else if (name != "host_status") {
        return false;
    }
    json event = host_state(name.c_str(), result);
    event.update(extra);
    emit(event);
    return true;
}

void np_peer_host_shutdown(void) {
    vantrel_netplay_host_shutdown();
}
