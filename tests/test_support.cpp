#include "test_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/platform_env.h"

// Every suite runs headless, however it is started; a setting the caller made stands.
static const bool s_headless = [] {
    if (!platform_env_is_set("SDL_VIDEODRIVER")) platform_env_set("SDL_VIDEODRIVER", "offscreen");
    if (!platform_env_is_set("SDL_AUDIODRIVER")) platform_env_set("SDL_AUDIODRIVER", "dummy");
    return true;
}();

std::string pellory_test_data_dir(const char* sub, const char* env_override) {
    namespace fs = std::filesystem;
    std::string dir;
    const char* env = env_override ? platform_env_get(env_override) : nullptr;
    if (env && *env) {
        dir = env;
    } else {
        dir = std::string(PELLORY_TEST_DATA_DIR) + "/" + sub;
    }
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : std::string();
}

bool pellory_test_ci(void) {
    const char* ci = platform_env_get("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string pellory_test_rom_path(const char* name) {
    return std::string(PELLORY_TEST_ROM_DIR) + "/" + name + ".sfc";
}

std::string pellory_test_temp_dir(const char* tag) {
    namespace fs = std::filesystem;
    std::random_device rd;
    fs::path p = fs::temp_directory_path() /
                 ("pellory-" + std::string(tag) + "-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(p);
    return p.string();
}

std::string pellory_test_name(const std::string& text) {
    std::string name;
    for (const char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') {
            name += ch == '-' ? 'm' : ch;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "_" : name;
}

std::string pellory_test_hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string pellory_test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
