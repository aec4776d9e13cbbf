// The network settings file and the Network Settings, Join Lobby and Join Direct dialogs. The file
// is the player's own but may have been edited by hand: every line is bounded, unknown keys and
// keys in another letter case are skipped, and nothing in a value can add a line when written.
// The file is replaced whole, so a failed write leaves the previous settings in place.
#include "launcher/ui/network_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_list_page.h"
#include "launcher/ui/netplay_mode_page.h"
#include "platform/platform_fs.h"

namespace {

// A line keeps at most this many characters; the rest of a longer line is dropped.
constexpr size_t kLineChars = 319;
// A settings file is three short lines; anything far larger is not one.
constexpr size_t kFileLimit = 64 * 1024;

constexpr char kIncorrectPassword[] = "Incorrect password.";
// The text widths of the two join dialogs: the Join Direct help and the Join Lobby field.
constexpr float kJoinDirectWidth = 460.0f;
constexpr float kJoinLobbyWidth = 400.0f;
constexpr char kDirectHelp[] =
    "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts "
    "announce via UDP broadcast). The host must create the lobby with Host Lobby on the LAN / Direct IP "
    "page and keep the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
    "port-forwarded to the host PC. Online (lobby server) lobbies: join from the server list instead.";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

template <size_t N>
void set_field(char (&field)[N], const char* text, size_t length) {
    const size_t n = length < N - 1 ? length : N - 1;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void one_line(const char* line, size_t length, NpNetworkSettings* out) {
    const char* eq = static_cast<const char*>(std::memchr(line, '=', length));
    if (!eq) return;
    const size_t key = static_cast<size_t>(eq - line);
    const char* value = eq + 1;
    const size_t value_length = length - key - 1;
    if (value_length == 0) return;
    auto is = [&](const char* name) { return key == std::strlen(name) && std::memcmp(line, name, key) == 0; };
    if (is("lobby_url"))
        set_field(out->lobby_url, value, value_length);
    else if (is("preferred_ip"))
        set_field(out->preferred_ip, value, value_length);
    else if (is("preferred_port"))
        set_field(out->preferred_port, value, value_length);
}

void append_clean(std::string* out, const char* key, const char* value) {
    *out += key;
    *out += '=';
    for (const char* p = value; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) *out += *p;
    }
    *out += '\n';
}

// Wrapped at the dialog's width: a dialog sized to its content grew by a long status line,
// past the launcher's window.
void status_line(const LauncherModel* model, const LauncherTheme& theme, float width) {
    if (model->np_status[0]) np_text_wrapped(theme.warn, width, model->np_status);
}

// The URL in force: the table's, or "" without netplay, table, slot or text.
void restore_url_in_force(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    np_set_text(model->lobby_server_url, cb && cb->default_url ? cb->default_url(cb->user_data) : "");
}

// The launcher frame closes a dialog's popup once its request is clear.
void close_request(uint8_t* flag) {
    *flag = 0;
}

int decimal_filter(ImGuiInputTextCallbackData* data) {
    return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
}

}  // namespace

// ---- the file ------------------------------------------------------------------------------------

void np_parse_network_settings(const char* data, size_t size, NpNetworkSettings* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!data) return;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && data[end] != '\n' && data[end] != '\r') end++;
        size_t length = end - pos;
        if (length > kLineChars) length = kLineChars;
        // A stray NUL ends the line's text, as it ends any C text.
        const void* nul = std::memchr(data + pos, '\0', length);
        if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - (data + pos));
        one_line(data + pos, length, out);
        pos = end + 1;
    }
}

std::string np_format_network_settings(const NpNetworkSettings& values) {
    std::string out;
    append_clean(&out, "lobby_url", values.lobby_url);
    append_clean(&out, "preferred_ip", values.preferred_ip);
    append_clean(&out, "preferred_port", values.preferred_port);
    return out;
}

int np_load_network_settings(LauncherModel* model) {
    if (!model) return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!lm_read_file_at_most(kNpNetworkSettingsPath, kFileLimit, &data, &size)) return 0;
    NpNetworkSettings values;
    np_parse_network_settings(reinterpret_cast<const char*>(data), size, &values);
    std::free(data);
    if (values.lobby_url[0]) np_set_text(model->lobby_server_url, values.lobby_url);
    if (values.preferred_ip[0]) {
        np_set_text(model->np_preferred_ip, values.preferred_ip);
        np_set_text(model->host_address, values.preferred_ip);
    }
    if (values.preferred_port[0]) np_set_text(model->host_port, values.preferred_port);
    return 1;
}

int np_save_network_settings(LauncherModel* model) {
    if (!model) return 0;
    NpNetworkSettings values;
    std::memset(&values, 0, sizeof values);
    np_set_text(values.lobby_url, model->lobby_server_url);
    np_set_text(values.preferred_ip,
                model->np_preferred_ip[0] ? model->np_preferred_ip : model->host_address);
    np_set_text(values.preferred_port, model->host_port);
    const std::string text = np_format_network_settings(values);
    platform_mkdir_recursive(kNpNetworkSettingsFolder);
    return platform_write_file_atomic(kNpNetworkSettingsPath, text.data(), text.size()) ? 1 : 0;
}

// ---- the dialogs ---------------------------------------------------------------------------------

int np_port_text_valid(const char* text) {
    if (!text || !text[0]) return 0;
    long value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > 65535) return 0;
    }
    return value >= 1 ? 1 : 0;
}

void draw_network_settings_contents(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    // The popup sizes itself to its content: this holds it at 520 wide.
    ImGui::Dummy(ImVec2(520.0f - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
    np_text_coloured(theme.text_muted, tr("Lobby server URL"));
    ImGui::SetNextItemWidth(440.0f);
    const bool enter = ImGui::InputText("##lobby_server_url", model->lobby_server_url,
                                        sizeof model->lobby_server_url, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        restore_url_in_force(model);
        close_request(&model->np_settings_dialog_open);
        return;
    }
    ImGui::SameLine();
    const bool has_url = model->lobby_server_url[0] != '\0';
    ImGui::BeginDisabled(!has_url);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    if ((save || enter) && has_url) {
        const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
        if (cb && cb->set_url) cb->set_url(cb->user_data, model->lobby_server_url);
        np_save_network_settings(model);
        np_connect_and_list(model);
        close_request(&model->np_settings_dialog_open);
    }
}

void draw_join_lobby_contents(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    ImGui::SetNextItemWidth(320.0f);
    ImGui::InputText(tr("Password"), model->np_join_password, sizeof model->np_join_password,
                     ImGuiInputTextFlags_Password);
    status_line(model, theme, kJoinLobbyWidth);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        close_request(&model->np_join_lobby_open);
        return;
    }
    ImGui::SameLine();
    if (!ImGui::Button(tr("Join"), ImVec2(120.0f, 0.0f))) return;
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->list_get || !cb->join) return;
    VantrelLauncherCNetplayRoomRow row{};
    if (!cb->list_get(cb->user_data, model->np_selected_row, &row)) return;
    const int result = np_join_room(model, row.room_id, model->np_join_password, row.max_players);
    switch (result) {
        case 0:
            model->np_status[0] = '\0';
            close_request(&model->np_join_lobby_open);
            return;
        case NP_JOIN_NO_GUEST_PORT:
        case NP_JOIN_TABLE_SAID: return;
        case -2: np_set_text(model->np_status, tr(kIncorrectPassword)); return;
        case -3: np_set_text(model->np_status, tr("No LAN/Direct IP lobby at that address.")); return;
        default: np_set_text(model->np_status, tr("Could not join lobby.")); return;
    }
}

void draw_join_direct_contents(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kJoinDirectWidth);
    ImGui::TextUnformatted(tr(kDirectHelp));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(tr("Host IP"), model->direct_address, sizeof model->direct_address);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText(tr("Port"), model->direct_port, sizeof model->direct_port,
                     ImGuiInputTextFlags_CallbackCharFilter, decimal_filter);
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(tr("Password (optional)"), model->np_join_password, sizeof model->np_join_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    // Set from a join that answered it is looking the host's name up until the join's answer:
    // the dialog closes only by Cancel or a join, and both end it.
    char* pending = model->np_join_direct_pending;
    char* bind = model->np_join_direct_bind;
    status_line(model, theme, kJoinDirectWidth);
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        if (pending[0]) model->np_status[0] = '\0';
        pending[0] = bind[0] = '\0';
        close_request(&model->np_join_direct_open);
        return;
    }
    ImGui::SameLine();
    // A pasted address often carries blanks around it; they are not part of it.
    const char* host = model->direct_address;
    size_t host_length = std::strlen(host);
    while (host_length && (*host == ' ' || *host == '\t')) host++, host_length--;
    while (host_length && (host[host_length - 1] == ' ' || host[host_length - 1] == '\t')) host_length--;
    const bool ready = host_length && np_port_text_valid(model->direct_port) && !pending[0];
    ImGui::BeginDisabled(!ready);
    const bool join = ImGui::Button(tr("Join Direct"), ImVec2(140.0f, 0.0f));
    ImGui::EndDisabled();
    if (!pending[0] && (!join || !ready)) return;
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb || !cb->join) {
        pending[0] = bind[0] = '\0';
        return;
    }
    // While the table looks the host's name up, the same join is asked again every frame, with
    // the guest's endpoint prepared at its first ask.
    const bool asked_before = pending[0] != '\0';
    if (!asked_before) {
        std::snprintf(pending, sizeof model->np_join_direct_pending, "lan:%.*s:%s",
                      static_cast<int>(host_length), host,
                      model->direct_port[0] ? model->direct_port : "7777");
        bind[0] = '\0';
    }
    const int result = np_join_room(model, pending, model->np_join_password, 0, bind);
    if (result == VANTREL_NETPLAY_JOIN_LOOKING_UP) {
        if (!asked_before)
            std::snprintf(model->np_status, sizeof model->np_status, tr("Looking up the host %.*s…"),
                          static_cast<int>(host_length), host);
        return;
    }
    pending[0] = bind[0] = '\0';
    switch (result) {
        case 0:
            model->np_status[0] = '\0';
            close_request(&model->np_join_direct_open);
            return;
        case NP_JOIN_NO_GUEST_PORT:
        case NP_JOIN_TABLE_SAID: return;
        case -2: np_set_text(model->np_status, tr(kIncorrectPassword)); return;
        case -3:
            np_set_text(model->np_status,
                        tr("No response from that IP:port. Check the host is in the LAN waiting "
                           "room, UDP is forwarded, and the firewall allows the game port."));
            return;
        default:
            np_set_text(model->np_status,
                        tr("Could not join (lobby full, already started, or game/version mismatch)."));
            return;
    }
}
