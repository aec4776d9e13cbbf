// Chat lines, player names and mod texts reach the emoji scanner from peers and files: a walk
// over any bytes ends, every sequence it reports lies inside the text and after the point the
// search began, and a reported sequence scanned on its own comes back whole.
//
// Input: one byte for where the text is cut (its share of the length out of 255), then the text.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/emoji.h"

namespace {

// Exactly the span on the heap, so a read past its length is caught.
bool scan_alone(const uint8_t* bytes, size_t length, size_t* offset, size_t* found) {
    std::vector<char> copy(bytes, bytes + length);
    return vantrel_emoji_scan(copy.empty() ? "" : copy.data(), length, 0, offset, found) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t text_size = size - 1;
    const size_t length = text_size * data[0] / 255;
    const char* text = reinterpret_cast<const char*>(data + 1);
    FuzzGuard guard(64 * 1024 + 2 * size);
    size_t start = 0, walked = 0;
    size_t offset = 0, found = 0;
    while (vantrel_emoji_scan(text, length, start, &offset, &found) == 1) {
        FUZZ_CHECK(offset >= start);
        FUZZ_CHECK(found > 0);
        FUZZ_CHECK(offset + found <= length);
        size_t again_offset = 1, again = 0;
        FUZZ_CHECK(scan_alone(data + 1 + offset, found, &again_offset, &again));
        FUZZ_CHECK(again_offset == 0 && again == found);
        char first = 0, second = 0;
        if (vantrel_emoji_flags_code(text + offset, found, &first, &second) == 1)
            FUZZ_CHECK(first >= 'A' && first <= 'Z' && second >= 'A' && second <= 'Z');
        start = offset + found;
        FUZZ_CHECK(++walked <= length);
    }
    return 0;
}
