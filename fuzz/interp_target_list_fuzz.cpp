// The list of program addresses forced to the interpreter (PELLORY_LLE_INTERP_TARGET_FILE) is a
// file a developer or a player names: reading it never runs past what it holds, every address
// written on a line of its own is taken (the low 24 bits), and a list without a single hex
// digit denies nothing.
//
// Input: the list file's text.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_env.h"
#include "runtime/interp_bridge.h"

namespace {

// The addresses on lines of 1 to 6 hexadecimal digits and nothing else.
std::vector<uint32_t> plain_lines(const std::string& text) {
    std::vector<uint32_t> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        bool hex = !line.empty() && line.size() <= 6;
        for (char c : line) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (hex) out.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("targets.txt");
    FUZZ_CHECK(fuzz_write_file(path, data, size));
    platform_env_set("PELLORY_LLE_INTERP_TARGET_FILE", path.c_str());

    FuzzGuard guard(8 * size + 64 * 1024);
    for (uint32_t pc : plain_lines(text)) FUZZ_CHECK(rtl_aot_node_denied(pc) == 1);
    bool any_digit = false;
    for (char c : text) any_digit = any_digit || std::isxdigit(static_cast<unsigned char>(c));
    if (!any_digit) {
        for (uint32_t pc : {0u, 0x8000u, 0xFFFFFFu}) FUZZ_CHECK(rtl_aot_node_denied(pc) == 0);
    }
    platform_env_set("PELLORY_LLE_INTERP_TARGET_FILE", nullptr);
    FUZZ_CHECK(rtl_aot_node_denied(0) == 0);
    return 0;
}
