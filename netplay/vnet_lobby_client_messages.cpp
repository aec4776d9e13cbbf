#include <cstring>
#include <nlohmann/json.hpp>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

namespace {

// The string member `key` of `message`, or null when absent or not a string.
const std::string* string_member(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

void on_welcome(const nlohmann::json& message) {
    const std::string* id = string_member(message, "player_id");
    lobby_copy_text(g_lc.player_id, sizeof g_lc.player_id, id ? id->c_str() : "");
}

}  // namespace

void handle_server_json(const char* text) {
    if (!text) return;
    nlohmann::json message;
    if (!lobby_json_parse(text, &message)) {
        static PlatformDiagSite s_site{PLATFORM_DIAG_PER_SECOND, 1};
        platform_diag_limited(
            &s_site, "vnet_lobby",
            "vnet_lobby: ignoring a server message that is not JSON (or not UTF-8, or nested "
            "over 32 deep)");
        return;
    }
    if (!message.is_object()) return;
    const std::string* op = string_member(message, "op");
    if (!op) return;
    if (*op == "welcome") on_welcome(message);
}
