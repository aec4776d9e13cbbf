// The launcher's keys of config.ini, which the user and the host both edit: every value loaded
// is a row's own (numbers within the row's range, texts terminated and without a line break),
// and what the launcher writes for them it reads back the same, a '#' or '"' in a text included.
//
// Input: the text of config.ini.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_settings.h"

namespace {

// A block no file can produce: every number outside every row's range, every text a marker.
std::unique_ptr<LauncherSettings> sentinel_block() {
    auto s = std::make_unique<LauncherSettings>();
    for (const LauncherSettingRow& row : kSettings) {
        char* field = reinterpret_cast<char*>(s.get()) + row.offset;
        if (row.kind == LAUNCHER_SETTING_TEXT) {
            std::snprintf(field, row.size, "#unset");
        } else {
            const int32_t v = -1000000;
            std::memcpy(field, &v, sizeof v);
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_temp_clear();
    const std::string config = fuzz_temp_path("config.ini");
    const std::string again = fuzz_temp_path("again.ini");
    FUZZ_CHECK(fuzz_write_file(config, data, size));
    LauncherSystemDescriptor d{};
    d.console_name = "SUPER NINTENDO";
    d.config_path = config.c_str();
    d.shader_offered = d.aspect_builtin = d.frame_blend_offered = d.vsync_offered = 1;
    d.renderer_offered = d.msu1_supported = d.run_ahead_offered = d.rewind_offered = 1;

    FuzzInTempDir cwd;
    FuzzGuard guard(256 * 1024 + 8 * size);
    const auto unset = sentinel_block();
    auto loaded = std::make_unique<LauncherSettings>(*unset);
    launcher_settings_load(loaded.get(), &d);
    for (const LauncherSettingRow& row : kSettings) {
        const char* field = reinterpret_cast<const char*>(loaded.get()) + row.offset;
        if (row.kind == LAUNCHER_SETTING_TEXT) {
            FUZZ_CHECK(std::memchr(field, 0, row.size) != nullptr);
            if (std::strcmp(field, "#unset") != 0) FUZZ_CHECK(std::strpbrk(field, "\r\n") == nullptr);
        } else {
            int32_t v;
            std::memcpy(&v, field, sizeof v);
            FUZZ_CHECK(v == -1000000 || (v >= row.min && v <= row.max));
        }
    }

    // What was loaded, written to a file of its own and read back.
    d.config_path = again.c_str();
    launcher_settings_save(loaded.get(), unset.get(), &d);
    auto reread = std::make_unique<LauncherSettings>(*unset);
    launcher_settings_load(reread.get(), &d);
    for (const LauncherSettingRow& row : kSettings) {
        const char* a = reinterpret_cast<const char*>(loaded.get()) + row.offset;
        const char* b = reinterpret_cast<const char*>(reread.get()) + row.offset;
        if (row.kind == LAUNCHER_SETTING_TEXT) {
            FUZZ_CHECK(std::strcmp(a, b) == 0);
        } else {
            FUZZ_CHECK(std::memcmp(a, b, 4) == 0);
        }
    }
    return 0;
}
