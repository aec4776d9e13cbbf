// A hand-edited or damaged network settings file: the three values read from it are terminated
// within their fields and hold no line end; written back they make exactly three lines without
// control characters, and reading that text again gives the same values less their control
// characters.
//
// Input: the file's bytes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/ui/network_settings.h"

namespace {

template <size_t N>
std::string without_controls(const char (&field)[N]) {
    std::string out;
    for (const char* p = field; *p; p++)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) out += *p;
    return out;
}

template <size_t N>
bool no_line_end(const char (&field)[N]) {
    return std::string(field).find_first_of("\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzGuard guard(64 * 1024 + 4 * size);
    NpNetworkSettings read;
    np_parse_network_settings(reinterpret_cast<const char*>(data), size, &read);
    FUZZ_CHECK(fuzz_terminated(read.lobby_url) && fuzz_terminated(read.preferred_ip) &&
               fuzz_terminated(read.preferred_port));
    FUZZ_CHECK(no_line_end(read.lobby_url) && no_line_end(read.preferred_ip) &&
               no_line_end(read.preferred_port));

    const std::string text = np_format_network_settings(read);
    size_t lines = 0;
    for (const char c : text) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
        if (c == '\n') lines++;
    }
    FUZZ_CHECK(lines == 3);
    FUZZ_CHECK(text.rfind("lobby_url=", 0) == 0);

    NpNetworkSettings again;
    np_parse_network_settings(text.data(), text.size(), &again);
    FUZZ_CHECK(again.lobby_url == without_controls(read.lobby_url));
    FUZZ_CHECK(again.preferred_ip == without_controls(read.preferred_ip));
    FUZZ_CHECK(again.preferred_port == without_controls(read.preferred_port));
    return 0;
}
