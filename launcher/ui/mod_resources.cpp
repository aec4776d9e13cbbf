#include "launcher/ui/mod_resources.h"

#include <cstring>
#include <string_view>
#include <system_error>

#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_option_editors.h"
#include "launcher/ui/mod_search.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Well-formed UTF-8: no stray continuation bytes, truncated sequences, overlong forms,
// surrogates or values above U+10FFFF.
bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

bool launcher_directory_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (!folder || !folder[0]) {
        error = "No folder selected.";
        return false;
    }
    if (!valid_utf8(folder)) {
        error = "Invalid folder path: " + std::make_error_code(std::errc::illegal_byte_sequence).message();
        return false;
    }
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(reinterpret_cast<const char8_t*>(folder)), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(status)) {
        error = "The selected folder does not exist.";
        return false;
    }
    url = launcher_directory_path_url(absolute);
    return true;
}

std::string launcher_directory_path_url(const std::filesystem::path& folder) {
    // Where the backslash separates folders it is read as a slash; elsewhere it is a byte of a
    // name like any other and is encoded.
    constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';
    const auto separator = [](char c) { return c == '/' || (kBackslashSeparates && c == '\\'); };
    std::string n = utf8_of(folder.lexically_normal());
    const std::string o = utf8_of(folder);
    const bool network = o.size() >= 2 && separator(o[0]) && separator(o[1]);
    for (char& c : n)
        if (separator(c)) c = '/';
    if (network && n.compare(0, 2, "//") != 0) n.insert(0, !n.empty() && n[0] == '/' ? "/" : "//");
    std::string url = n.compare(0, 2, "//") == 0  ? "file:"
                      : !n.empty() && n[0] == '/' ? "file://"
                                                  : "file:///";
    for (size_t i = 0; i < n.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(n[i]);
        const bool drive_colon = c == ':' && i == 1 && n.size() > 2 && n[2] == '/';
        if (kept_as_is(c) || drive_colon) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}
