// The player's netplay name from config.ini as the player may have edited it (the name is shown
// to every peer): the name comes out terminated within the caller's buffer, without blanks at
// either end, and a yes always brings a non-empty name. Storing a name into the same file
// succeeds and (for a file whose lines the loader reads whole) loads back as the name stored,
// without the line break that would have written a key of its own.
//
// Input: a byte sizing the caller's buffer, then the text of config.ini.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/snes_netplay_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const size_t capacity = 1 + in.u8();
    const std::vector<uint8_t> text = in.rest();
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("config.ini");
    FUZZ_CHECK(fuzz_write_file(path, text.data(), text.size()));
    FuzzGuard guard(64 * 1024);

    std::vector<char> out(capacity + 8, '\x5A');
    const int found = snes_netplay_identity_load_file(path.c_str(), out.data(), capacity);
    for (size_t i = capacity; i < out.size(); i++) FUZZ_CHECK(out[i] == '\x5A');
    FUZZ_CHECK(std::memchr(out.data(), 0, capacity) != nullptr);
    const std::string name(out.data());
    FUZZ_CHECK(found == 0 || found == 1);
    FUZZ_CHECK(found == !name.empty());
    if (!name.empty() && name.size() + 1 < capacity) {
        for (char c : {name.front(), name.back()})
            FUZZ_CHECK(c != ' ' && c != '\t' && c != '\r' && c != '\n');
    }

    FUZZ_CHECK(snes_netplay_identity_store_file(path.c_str(), "Zed\nQ=1") == 1);
    const std::string before(text.begin(), text.end());
    bool short_lines = before.find('\0') == std::string::npos;
    size_t start = 0;
    while (short_lines && start < before.size()) {
        const size_t end = before.find('\n', start);
        const size_t length = (end == std::string::npos ? before.size() : end) - start;
        short_lines = length < 400;
        start = end == std::string::npos ? before.size() : end + 1;
    }
    if (short_lines) {
        char back[64];
        FUZZ_CHECK(snes_netplay_identity_load_file(path.c_str(), back, sizeof back) == 1);
        FUZZ_CHECK(std::string(back) == "ZedQ=1");
    }
    return 0;
}
