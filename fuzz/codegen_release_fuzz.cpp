// The toolchain pack's version file and the release service's latest-release record, as the
// update check reads them: the installed "version" and the latest "tag_name" come out
// terminated, within the caller's buffer and printable (a tag is shown in the launcher), or not
// at all; the comparison of the two is a strict order (never newer both ways, never newer than
// itself).
//
// Input: the version file's text, then "--8<--" on a line of its own and the release record.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/codegen_host.h"

namespace {

// The member's text as the launcher gets it into a buffer of `capacity`, checked.
bool get(const std::string& json, const char* key, size_t capacity, std::string* out) {
    std::vector<char> buffer(capacity + 8, '\x5A');
    const int found = codegen_host::json_get_string(json.c_str(), key, buffer.data(), capacity);
    FUZZ_CHECK(std::memchr(buffer.data(), 0, capacity) != nullptr);
    for (size_t i = capacity; i < buffer.size(); i++) FUZZ_CHECK(buffer[i] == '\x5A');
    const std::string text(buffer.data());
    if (!found) {
        FUZZ_CHECK(text.empty());
        return false;
    }
    FUZZ_CHECK(!text.empty() || capacity == 1);
    for (unsigned char c : text)
        FUZZ_CHECK((c >= 0x20 && c <= 0x7E) || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
                   c == '\t' || c == '?');
    *out = text;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    const std::string version_file = parts[0];
    const std::string record = parts.size() > 1 ? parts[1] : std::string();
    FuzzGuard guard(64 * 1024 + 64 * size);

    std::string installed, latest, small;
    const bool have_installed = get(version_file, "version", 256, &installed);
    const bool have_latest = get(record, "tag_name", 256, &latest);
    // A smaller buffer gets the beginning of the same text.
    if (get(record, "tag_name", 5, &small))
        FUZZ_CHECK(have_latest && latest.compare(0, small.size(), small) == 0);

    const std::string a = have_installed ? installed : version_file.c_str();
    const std::string b = have_latest ? latest : record.c_str();
    const int forward = codegen_host::version_is_newer(a.c_str(), b.c_str());
    const int backward = codegen_host::version_is_newer(b.c_str(), a.c_str());
    FUZZ_CHECK(forward == 0 || forward == 1);
    FUZZ_CHECK(!(forward && backward));
    FUZZ_CHECK(codegen_host::version_is_newer(a.c_str(), a.c_str()) == 0);
    return 0;
}
