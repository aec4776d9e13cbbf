// A hand-edited moderation.ini, or any file in its place: the list read from it holds at most
// 512 entries, each with a trimmed, non-empty key of at most 39 bytes that the list can hold, a label of at
// most 63 (trimmed, then cut) and a level of 1 or 2; saved and read again it gives the same entries, ignored
// ones first; nothing is written outside the file's folder.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vantrel_moderation.h"

namespace {

struct Entry {
    std::string id, label;
    int level;
    bool operator==(const Entry& o) const { return id == o.id && label == o.label && level == o.level; }
};

bool blank_at_edges(const std::string& s) {
    if (s.empty()) return false;
    const char first = s.front(), last = s.back();
    return first == ' ' || first == '\t' || last == ' ' || last == '\t' || last == '\r' || last == '\n';
}

std::vector<Entry> entries() {
    std::vector<Entry> out;
    const int count = vantrel_moderation_count();
    FUZZ_CHECK(count >= 0 && count <= VANTREL_MODERATION_MAX);
    for (int i = 0; i < count; i++) {
        char id[40], label[64];
        int level = 0;
        FUZZ_CHECK(vantrel_moderation_get(i, id, sizeof id, label, sizeof label, &level) == 1);
        FUZZ_CHECK(fuzz_terminated(id) && fuzz_terminated(label));
        out.push_back({id, label, level});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("moderation.ini");
    FUZZ_CHECK(fuzz_write_file(path, data, size));
    FuzzGuard guard(256 * 1024 + 2 * size);

    FUZZ_CHECK(vantrel_moderation_load(fuzz_temp_dir().c_str()) == 1);
    const std::vector<Entry> read = entries();
    for (const Entry& e : read) {
        FUZZ_CHECK(!e.id.empty() && e.id.size() <= 39 && e.label.size() <= 63);
        // A label is trimmed before it is cut to 63 bytes, so only a cut one may end in blanks.
        FUZZ_CHECK(!blank_at_edges(e.id));
        FUZZ_CHECK(e.label.size() == 63 || !blank_at_edges(e.label));
        FUZZ_CHECK(e.id.find('=') == std::string::npos && vantrel_moderation_id_usable(e.id.c_str()));
        FUZZ_CHECK(e.level == VANTREL_MODERATION_IGNORED || e.level == VANTREL_MODERATION_BLOCKED);
        FUZZ_CHECK(vantrel_moderation_level(e.id.c_str()) != 0);
    }
    // The matchmaker's list is as long as it says.
    const int joined = vantrel_moderation_blocked_list(nullptr, 0);
    std::vector<char> buffer(static_cast<size_t>(joined) + 1);
    FUZZ_CHECK(vantrel_moderation_blocked_list(buffer.data(), buffer.size()) == joined);
    FUZZ_CHECK(std::strlen(buffer.data()) == static_cast<size_t>(joined));

    FUZZ_CHECK(vantrel_moderation_save() == 0);
    FUZZ_CHECK(vantrel_moderation_load(fuzz_temp_dir().c_str()) == 1);
    std::vector<Entry> want;
    for (int level : {VANTREL_MODERATION_IGNORED, VANTREL_MODERATION_BLOCKED})
        for (const Entry& e : read)
            if (e.level == level) {
                // Read again, the cut label loses the blanks and line ends it ends in.
                Entry again = e;
                while (!again.label.empty() && std::strchr(" \t\r\n", again.label.back()))
                    again.label.pop_back();
                want.push_back(again);
            }
    FUZZ_CHECK(entries() == want);
    const std::vector<std::pair<std::string, std::string>> files = fuzz_temp_listing();
    FUZZ_CHECK(files.size() == 1);
    return 0;
}
