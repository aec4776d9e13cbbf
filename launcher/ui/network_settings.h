// The three network choices the launcher keeps between runs (the lobby server URL, the address a
// host prefers to advertise and its preferred port) in a small "key=value" text file, and the
// contents of the three network dialogs: Network Settings, Join Lobby and Join Direct. The dialog
// entries (draw_network_settings_contents, draw_join_lobby_contents, draw_join_direct_contents)
// are declared with the other screens in launcher_imgui.h; the launcher frame draws their popups.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_model.h"

// Relative to the working directory; no extension.
constexpr char kNpNetworkSettingsPath[] = "saves/netplay/network settings";
constexpr char kNpNetworkSettingsFolder[] = "saves/netplay";

// The file's values; an empty field is one the file did not give.
struct NpNetworkSettings {
    char lobby_url[256];
    char preferred_ip[64];
    char preferred_port[16];
};

// ---- network_settings.cpp: the file --------------------------------------------------------------
// Reads the text of a settings file into `out` (zeroed first). Lines end at a line feed or a
// carriage return; a line is read as its first 319 characters; the key before the first '=' must
// be "lobby_url", "preferred_ip" or "preferred_port" exactly; an empty value gives nothing; later
// lines win; values are cut to their field.
void np_parse_network_settings(const char* data, size_t size, NpNetworkSettings* out);
// The file's text for the values: one line per key in the order above, each value without its
// control characters (so no value can add a line).
std::string np_format_network_settings(const NpNetworkSettings& values);
// Reads the file into the model: the URL into lobby_server_url, the address into both
// np_preferred_ip and host_address, the port into host_port; a value the file does not give keeps
// the model's. 1 when a file was read, 0 when there is none or it cannot be read (no error).
int np_load_network_settings(LauncherModel* model);
// Writes the model's URL, its preferred address (host_address when none is preferred) and its
// host port, replacing the file whole. 1 on success; 0 leaves the old file as it was.
int np_save_network_settings(LauncherModel* model);

// ---- network_settings.cpp: the dialogs ------------------------------------------------------------
// 1 when the port text is 1..65535 in decimal digits only (no sign, no blanks).
int np_port_text_valid(const char* text);
