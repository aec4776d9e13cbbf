// np_peer's mod transfer commands, each answered with {"ev":"mod","op":<command>,"result":...}
// and the transfer's state: progress (as the client reports it), record_progress (the state
// record's own value, 100 after an install), the highest record_progress seen by mod_status,
// failed (the failure text), in_flight, installed [{id, ver, digest, size}], install_digests
// and exported ("id@version" of each export):
// - mod_hooks {size, seed, wrong_digest}: the test hooks (mod_xfer_hooks.h) as the client's;
// - mod_offer: the packages the hooks installed become the mod offer the client announces (on
//   "join" and "set_ready"), as the mod runtime's installed set would;
// - mod_request {id, ver}; mod_cancel; mod_status;
// - mod_path {path}: the path name the transfer reads in place of the channel's (null: the
//   channel's).
#include "np_peer_modxfer.h"

#include <algorithm>
#include <cstdio>

#include "mod_xfer_hooks.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

using nlohmann::json;

ModTestHooks s_hooks;
std::string s_path;
int s_most = -1;

std::string text_of(const json& cmd, const char* key) {
    const auto it = cmd.find(key);
    return it != cmd.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int offer_installed(VNetModPkgRow* rows, int capacity, void*) {
    int n = 0;
    for (const ModTestHooks::Installed& i : s_hooks.installed) {
        if (n >= capacity) break;
        rows[n] = VNetModPkgRow{};
        std::snprintf(rows[n].id, sizeof rows[n].id, "%s", i.id.c_str());
        std::snprintf(rows[n].ver, sizeof rows[n].ver, "%s", i.ver.c_str());
        n++;
    }
    return n;
}

json state(const char* op, int result) {
    char failed[256] = "";
    vnet_lobby_mod_failed(failed, sizeof failed);
    s_most = std::max(s_most, g_lc.modx.progress);
    json installed = json::array();
    for (const ModTestHooks::Installed& i : s_hooks.installed)
        installed.push_back({{"id", i.id}, {"ver", i.ver}, {"digest", i.digest}, {"size", i.bytes.size()}});
    return {{"ev", "mod"},
            {"op", op},
            {"result", result},
            {"progress", vnet_lobby_mod_progress()},
            {"record_progress", g_lc.modx.progress},
            {"most_progress", s_most},
            {"failed", failed},
            {"in_flight", vnet_lobby_mod_in_flight()},
            {"installed", installed},
            {"install_digests", s_hooks.install_digests},
            {"exported", s_hooks.exported}};
}

}  // namespace

bool np_peer_mod_command(const std::string& name, const json& cmd, void (*emit)(const json&)) {
    int result = 0;
    if (name == "mod_hooks") {
        s_hooks.size = cmd.value("size", 4096u);
        s_hooks.seed = cmd.value("seed", 1u);
        s_hooks.wrong_digest = cmd.value("wrong_digest", false);
        mod_test_hooks_install(&s_hooks);
    } else if (name == "mod_offer") {
        vnet_lobby_set_mod_offer_supplier(offer_installed, nullptr);
    } else if (name == "mod_request") {
        result = vnet_lobby_mod_request(text_of(cmd, "id").c_str(), text_of(cmd, "ver").c_str());
    } else if (name == "mod_cancel") {
        vnet_lobby_mod_cancel();
    } else if (name == "mod_status") {
    } else if (name == "mod_path") {
        const auto it = cmd.find("path");
        const bool given = it != cmd.end() && it->is_string();
        s_path = given ? it->get<std::string>() : std::string();
        lobby_mod_xfer_set_path(given ? s_path.c_str() : nullptr);
    } else {
        return false;
    }
    emit(state(name.c_str(), result));
    return true;
}
