#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/platform_env.h"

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

std::string pellory_test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
