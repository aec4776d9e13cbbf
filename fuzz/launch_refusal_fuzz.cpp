// A guest's refusal of an online launch as the room's host reads it: the text of a lobby signal
// that any member of the room may send. Only "<session> <code>" is taken: the code comes out
// terminated within the caller's buffer, non-empty, of small letters, digits and underscores
// alone, and nothing is written past the buffer; any other text is refused and leaves the outputs
// as they were.
//
// Input: a byte sizing the caller's buffer, then the signal's text (up to its first NUL, as the
// lobby client's ring holds it).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vantrel_netplay_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const size_t capacity = in.u8() % 72;
    const std::vector<uint8_t> rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    FuzzGuard guard(4 * 1024);

    std::vector<char> code(capacity + 8, '\x5A');
    uint32_t session = 0xA5A5A5A5u;
    const int read = vantrel_netplay_host_read_launch_refusal(text.c_str(), &session, code.data(), capacity);
    for (size_t i = capacity; i < code.size(); i++) FUZZ_CHECK(code[i] == '\x5A');
    FUZZ_CHECK(read == 0 || read == 1);
    if (!read) {
        FUZZ_CHECK(session == 0xA5A5A5A5u);
        for (const char c : code) FUZZ_CHECK(c == '\x5A');
        return 0;
    }
    const char* end = static_cast<const char*>(std::memchr(code.data(), 0, capacity));
    FUZZ_CHECK(end != nullptr);
    const size_t n = static_cast<size_t>(end - code.data());
    FUZZ_CHECK(n > 0);
    for (size_t i = 0; i < n; i++) {
        const char c = code[i];
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    }
    // The number read is the text's leading decimal number.
    const std::string prefix = std::to_string(session) + " ";
    FUZZ_CHECK(text.compare(0, prefix.size(), prefix) == 0 || text[0] == '0');
    return 0;
}
