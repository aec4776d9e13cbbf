// A plain credential file an older version left (and the value read back from the secret store):
// the first line splits at its first blank into a player id and a secret, both non-empty, cut to
// their fields, from the first 167 bytes only. At start-up such a file moves into the store and
// is removed only when the store then holds exactly that credential.
//
// Input: a byte choosing whether the store works, then the file's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_auth.h"
#include "platform/platform_fs.h"
#include "platform/platform_secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const bool store_fails = in.u8() & 1;
    const std::vector<uint8_t> file = in.rest();
    const std::string text(file.begin(), file.end());
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("netplay_secret");
    FUZZ_CHECK(fuzz_write_file(path, file.data(), file.size()));
    FuzzGuard guard(64 * 1024);

    char id[64], secret[96];
    std::memset(id, 0x5A, sizeof id);
    std::memset(secret, 0x5A, sizeof secret);
    const int found = vnet_account_parse_credential(text.data(), text.size(), id, secret);
    FUZZ_CHECK(fuzz_terminated(id) && fuzz_terminated(secret));
    if (found) {
        const std::string head = text.substr(0, 167);
        const std::string line = head.substr(0, head.find_first_of(std::string("\r\n\0", 3)));
        const size_t blank = line.find(' ');
        FUZZ_CHECK(blank != std::string::npos && blank > 0);
        FUZZ_CHECK(std::string(id) == line.substr(0, blank).substr(0, 63));
        FUZZ_CHECK(std::string(secret) == line.substr(blank + 1).substr(0, 95));
        FUZZ_CHECK(secret[0] != '\0');
    } else {
        FUZZ_CHECK(id[0] == '\0' && secret[0] == '\0');
    }

    platform_secret_use_memory(true);
    platform_secret_memory_fail(store_fails);
    vnet_account_set_secret_path(path.c_str());
    vnet_account_init("ws://127.0.0.1:1/");
    platform_secret_memory_fail(false);
    std::string stored;
    const int loaded = platform_secret_load("netplay_secret", path.c_str(), &stored);
    const bool moved = found && !store_fails;
    FUZZ_CHECK(platform_file_exists(path.c_str()) == !moved);
    FUZZ_CHECK(loaded == (moved ? PLATFORM_SECRET_OK : PLATFORM_SECRET_NOT_FOUND));
    if (moved) FUZZ_CHECK(stored == std::string(id) + " " + secret);
    vnet_account_shutdown();
    platform_secret_use_memory(false);
    return 0;
}
