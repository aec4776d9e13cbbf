/*
 * Screens an address and hands it to the desktop's opener, printing a line when nothing was
 * launched. vnet_open_url runs vnet_open_url_acceptable first, so a refused address never reaches
 * platform_open_external.
 */
#include "netplay/vnet_open_url.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_diag.h"
#include "platform/platform_open.h"

namespace {
constexpr size_t kMaxUrl = 1023;
}

bool vnet_open_url_acceptable(const char* url) {
    if (!url) return false;
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) return false;
    // Counting stops one byte past the limit: 1,023 bytes pass, longer texts all count as 1,024.
    const size_t n = strnlen(url, kMaxUrl + 1);
    if (n > kMaxUrl) return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

int vnet_open_url(const char* url) {
    if (!vnet_open_url_acceptable(url)) {
        platform_diag(nullptr, "vnet_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
    if (platform_open_external(url) != PLATFORM_OPEN_STARTED) {
        platform_diag(nullptr, "vnet_account: could not launch a browser; visit:\n  %s\n", url);
        return 0;
    }
    return 1;
}
