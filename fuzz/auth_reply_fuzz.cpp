// A sign-in service's reply body, as the account sign-in reads its members: whatever the body,
// a member comes out terminated within its field, an absent or non-string member leaves the field
// empty, and a cut never ends inside a UTF-8 sequence of a well-formed value.
//
// Input: a byte sizing the field, a byte choosing the member, then the body.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const s_keys[] = {"nonce", "session", "handle",         "discord_username",
                                         "url",   "code",    "netplay_secret", "player_id"};
    FuzzReader in(data, size);
    const size_t capacity = 1 + in.u8() * 5;  // up to 1276: the session token's 1024 fits
    const char* key = s_keys[in.u8() % (sizeof s_keys / sizeof s_keys[0])];
    const std::vector<uint8_t> body = in.rest();
    FuzzGuard guard(64 * 1024);

    std::vector<char> out(capacity + 8, '\x5A');
    const int present = vnet_account_reply_field(reinterpret_cast<const char*>(body.data()), body.size(), key,
                                                 out.data(), capacity);
    for (size_t i = capacity; i < out.size(); i++) FUZZ_CHECK(out[i] == '\x5A');
    FUZZ_CHECK(std::memchr(out.data(), 0, capacity) != nullptr);
    FUZZ_CHECK(present == 0 || present == 1);
    if (!present) FUZZ_CHECK(out[0] == '\0');
    // The JSON reader only lets valid UTF-8 through, so a cut value ends on a whole character.
    const std::string value(out.data());
    size_t i = 0;
    while (i < value.size()) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        FUZZ_CHECK(i + n <= value.size());
        i += n;
    }
    return 0;
}
