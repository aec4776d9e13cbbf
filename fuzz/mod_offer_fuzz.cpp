// What a room's host (or anyone posing as one) sends a guest over the mod transfer channel: the
// offer header, then the package, and the refusal text. The header reader takes only a whole
// JSON object of its own fields, every field terminated within its width, a digest of 64 hex
// digits and a length above 0, and what it read written again the host's way reads back the
// same; the guest takes a header only for the package it asked for, at the plan's version and
// within the package limit, hands the install hook only a package of exactly the announced
// length with the announced digest, and keeps a failure text without control characters.
//
// Input: a flag byte (bit 0: the path is relayed; bit 1: an install hook; bit 2: it succeeds;
// bit 3: the host refuses with the rest as text instead), a 16-bit header length, the header,
// then the package.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

bool s_install_ok = false;
int s_installs = 0;

int install(const void*, uint32_t length, const char* digest, const char* asked_id, const char* asked_version,
            char* id, size_t id_capacity, char* version, size_t version_capacity, char* error,
            size_t error_capacity, void*) {
    s_installs++;
    // Only the announced length and digest reach the hook, with the package asked for.
    FUZZ_CHECK(static_cast<int>(length) == g_lc.modx.expect_len);
    FUZZ_CHECK(digest && std::strlen(digest) == 64 && std::strcmp(digest, g_lc.modx.sha256) == 0);
    FUZZ_CHECK(asked_id && std::strcmp(asked_id, "pkg.a") == 0);
    FUZZ_CHECK(asked_version && std::strcmp(asked_version, "2.0") == 0);
    if (!s_install_ok) {
        std::snprintf(error, error_capacity,
                      "refused\n\x01"
                      "by the hook");
        return 0;
    }
    std::snprintf(id, id_capacity, "%s", g_lc.modx.mod_id);
    std::snprintf(version, version_capacity, "%s", g_lc.modx.ver);
    return 1;
}

bool hex64(const char* s) {
    if (std::strlen(s) != 64) return false;
    for (const char* p = s; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
    return true;
}

// The escaper keeps every character but control bytes other than newline, return and tab.
bool escapes_whole(const char* s) {
    for (const char* p = s; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 && *p != '\n' && *p != '\r' && *p != '\t') return false;
    return true;
}

void check_failure_text(void) {
    const VNetModXfer& m = g_lc.modx;
    FUZZ_CHECK(fuzz_terminated(m.fail_text));
    for (const char* p = m.fail_text; *p; p++)
        FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) != 0x7F);
}

// A guest waiting for the header of pkg.a, planned at 2.0, as after its request.
void arrange_guest(void) {
    vnet_lobby_disconnect();
    g_lc.in_lobby = 1;
    std::strcpy(g_lc.host_player_id, "h-1");
    g_lc.caps.valid = 1;
    g_lc.caps.mod_plan_count = 1;
    std::strcpy(g_lc.caps.mod_plan[0].id, "pkg.a");
    std::strcpy(g_lc.caps.mod_plan[0].ver, "2.0");
    VNetModXfer& m = g_lc.modx;
    m.active = 1;
    m.progress = 0;
    std::strcpy(m.peer_id, "h-1");
    std::strcpy(m.mod_id, "pkg.a");
    std::strcpy(m.ver, "1.0");
}

void* copy_of(const std::vector<uint8_t>& bytes) {
    void* out = std::malloc(bytes.empty() ? 1 : bytes.size());
    FUZZ_CHECK(out != nullptr);
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t flags = in.u8();
    const std::vector<uint8_t> head = in.bytes(in.u16());
    const std::vector<uint8_t> package = in.rest();
    FuzzGuard guard(64u << 20);

    VNetModOffer offer;
    std::memset(&offer, 0x5A, sizeof offer);
    if (mod_offer_read(head.data(), head.size(), &offer)) {
        FUZZ_CHECK(head.size() <= 599);
        FUZZ_CHECK(fuzz_terminated(offer.id) && offer.id[0] && fuzz_terminated(offer.ver));
        FUZZ_CHECK(fuzz_terminated(offer.sha256) && hex64(offer.sha256));
        FUZZ_CHECK(offer.len > 0);
        // Written as the host writes it, it reads back the same.
        char id[192], ver[64];
        vnet_lobby_json_escape(offer.id, id, sizeof id);
        vnet_lobby_json_escape(offer.ver, ver, sizeof ver);
        const std::string again = "{\"id\":\"" + std::string(id) + "\",\"ver\":\"" + ver +
                                  "\",\"len\":" + std::to_string(offer.len) + ",\"sha256\":\"" +
                                  offer.sha256 + "\"}";
        VNetModOffer back{};
        if (escapes_whole(offer.id) && escapes_whole(offer.ver)) {
            FUZZ_CHECK(mod_offer_read(again.data(), again.size(), &back));
            FUZZ_CHECK(std::strcmp(back.id, offer.id) == 0 && std::strcmp(back.ver, offer.ver) == 0);
            FUZZ_CHECK(std::strcmp(back.sha256, offer.sha256) == 0 && back.len == offer.len);
        }
    } else {
        VNetModOffer zero{};
        FUZZ_CHECK(std::memcmp(&offer, &zero, sizeof offer) == 0);
    }

    arrange_guest();
    s_install_ok = flags & 4;
    s_installs = 0;
    vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, (flags & 2) ? install : nullptr, nullptr);
    lobby_mod_xfer_set_path((flags & 1) ? "relay" : "host");
    if (flags & 8) {
        std::string text(package.begin(), package.end());
        text = text.c_str();
        lobby_on_mod_signal("h-1", 111, 0, text.c_str());
        FUZZ_CHECK(!g_lc.modx.active && vnet_lobby_mod_progress() == -2);
        check_failure_text();
    } else {
        mod_xfer_on_blob(copy_of(head), head.size());
        const VNetModXfer& m = g_lc.modx;
        if (m.active) {
            // Taken: the package asked for, at the plan's version, within the limits.
            FUZZ_CHECK(std::strcmp(m.mod_id, "pkg.a") == 0 && std::strcmp(m.ver, "2.0") == 0);
            FUZZ_CHECK(hex64(m.sha256));
            FUZZ_CHECK(m.expect_len > 0 && m.expect_len <= 268435456);
            if (flags & 1) FUZZ_CHECK(m.expect_len <= 5 << 20);
            mod_xfer_on_blob(copy_of(package), package.size());
            FUZZ_CHECK(!m.active);
            if (m.progress == 100) {
                FUZZ_CHECK(s_installs == 1 && s_install_ok);
            } else {
                FUZZ_CHECK(m.progress == -2);
                check_failure_text();
            }
        } else {
            FUZZ_CHECK(vnet_lobby_mod_progress() == -2 && s_installs == 0);
            check_failure_text();
        }
    }
    lobby_mod_xfer_set_path(nullptr);
    vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    vnet_lobby_disconnect();
    return 0;
}
