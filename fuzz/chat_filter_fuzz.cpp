// Chat text from other players through the chat filter with its built-in list: the result stays
// inside the buffer and terminated, a text with nothing masked is left byte for byte, a masked
// one comes back as valid UTF-8 with at least one '*' per masked word (unless the end was
// dropped for room), and the copying form gives the same text.
//
// Input: a byte choosing the buffer's capacity (1-256, or 4,096 for a long text), then the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_chat_filter.h"

namespace {

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader reader(data, size);
    const uint8_t pick = reader.u8();
    const size_t capacity = pick == 0 ? 4096 : pick;
    const std::vector<uint8_t> text = reader.rest();
    FuzzGuard guard(64 * 1024 + 2 * size);

    std::vector<char> buffer(capacity + 8, 'G');  // guard bytes after the capacity
    const size_t n = std::min(text.size(), capacity);
    if (n) std::memcpy(buffer.data(), text.data(), n);
    if (n < capacity) buffer[n] = 0;
    const std::vector<char> before = buffer;
    const int matches = vnet_chat_filter_apply(buffer.data(), capacity);
    FUZZ_CHECK(matches >= 0);
    for (size_t i = capacity; i < buffer.size(); i++) FUZZ_CHECK(buffer[i] == 'G');
    if (matches == 0) {
        FUZZ_CHECK(buffer == before);
        return 0;
    }
    const std::string out(buffer.data(), strnlen(buffer.data(), capacity));
    FUZZ_CHECK(out.size() < capacity);
    FUZZ_CHECK(valid_utf8(out));
    size_t stars = 0;
    for (char c : out) stars += c == '*';
    // With room to spare nothing was dropped: every masked word left its asterisks.
    if (out.size() + 5 <= capacity) FUZZ_CHECK(stars >= static_cast<size_t>(matches));

    if (n < capacity && !std::memchr(text.data(), 0, n)) {
        std::vector<char> copy(capacity);
        const std::string source(text.begin(), text.begin() + static_cast<long>(n));
        FUZZ_CHECK(vnet_chat_filter_copy(source.c_str(), copy.data(), capacity) == matches);
        FUZZ_CHECK(std::string(copy.data()) == out);
    }
    return 0;
}
