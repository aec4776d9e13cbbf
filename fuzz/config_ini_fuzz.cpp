// config.ini, config.local.ini and the files they include, read as the host reads them at
// start-up inside a folder of their own: reading writes nothing, reads the same settings and
// bindings every time, leaves every text field terminated and every number within its setting,
// and the settings the writer then saves into config.ini are the settings the next start reads
// back.
//
// Input: file texts separated by lines "--8<--": config.ini, config.local.ini, then "a.ini",
// "b.ini", "sub/c.ini" and "sub/d.ini", which the others may include.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/config.h"

namespace {

const char* const NAMES[] = {"config.ini", "config.local.ini", "a.ini", "b.ini", "sub/c.ini", "sub/d.ini"};

bool terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

// The record with the shader as its text, and what the two maps answer for a fixed set of keys
// and chords.
struct Reading {
    Config config;
    std::string shader;
    std::vector<int> keys;
    std::vector<int> buttons;
    bool operator==(const Reading& o) const {
        return std::memcmp(&config, &o.config, sizeof config) == 0 && shader == o.shader && keys == o.keys &&
               buttons == o.buttons;
    }
};

Reading take_reading() {
    Reading r;
    std::memcpy(&r.config, &g_config, sizeof r.config);
    r.config.shader = nullptr;
    if (g_config.shader) r.shader = g_config.shader;
    static const uint32_t KEYS[] = {'a',
                                    'z',
                                    '0',
                                    '=',
                                    '-',
                                    '\r',
                                    27,
                                    HOST_KEYSYM_SCANCODE_FLAG | 58,
                                    HOST_KEYSYM_SCANCODE_FLAG | 69,
                                    HOST_KEYSYM_SCANCODE_FLAG | 87};
    static const uint16_t MODIFIERS[] = {0, HOST_KMOD_LSHIFT, HOST_KMOD_RCTRL, HOST_KMOD_LALT,
                                         HOST_KMOD_LSHIFT | HOST_KMOD_LCTRL | HOST_KMOD_RALT};
    for (uint32_t key : KEYS)
        for (uint16_t modifiers : MODIFIERS) r.keys.push_back(FindCmdForSdlKey(key, modifiers));
    for (int chain = 0; chain < kGamepadChains; chain++)
        for (uint32_t held : {0u, 1u << 9, (1u << 9) | (1u << 10), 0x1FFFFu})
            r.buttons.push_back(FindCmdForGamepadButton(chain, held));
    return r;
}

void check_fields() {
    FUZZ_CHECK(terminated(g_config.player_name, sizeof g_config.player_name));
    FUZZ_CHECK(terminated(g_config.rewind_gesture, sizeof g_config.rewind_gesture));
    FUZZ_CHECK(terminated(g_config.launcher_gesture, sizeof g_config.launcher_gesture));
    FUZZ_CHECK(terminated(g_config.renderer, sizeof g_config.renderer));
    FUZZ_CHECK(g_config.volume >= 0 && g_config.volume <= 100);
    // Numbers wider than their settings are held to them, never wrapped into them.
    FUZZ_CHECK(g_config.window_scale <= CONFIG_WINDOW_SCALE_MAX);
    FUZZ_CHECK(g_config.fullscreen <= 2);
    FUZZ_CHECK(g_config.audio_channels == 1 || g_config.audio_channels == 2);
    FUZZ_CHECK(g_config.window_width >= 0 && g_config.window_width <= CONFIG_WINDOW_SIDE_MAX);
    FUZZ_CHECK(g_config.window_height >= 0 && g_config.window_height <= CONFIG_WINDOW_SIDE_MAX);
}

// The writer's spellings of two defaults: a window scale of 0 is written as 3, an empty
// renderer (automatic) as "auto".
Config normalised(const Config& config) {
    Config c;
    std::memcpy(&c, &config, sizeof c);
    if (c.window_scale == 0) c.window_scale = 3;
    if (c.renderer[0] == 0) std::memcpy(c.renderer, "auto", 5);
    return c;
}

Reading read_all() {
    ConfigReset();
    ParseConfigFile("config.ini");
    check_fields();
    return take_reading();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> texts = fuzz_split(data, size, "\n--8<--\n");
    fuzz_temp_clear();
    for (size_t i = 0; i < texts.size() && i < sizeof NAMES / sizeof NAMES[0]; i++)
        FUZZ_CHECK(fuzz_write_file(fuzz_temp_path(NAMES[i]), texts[i].data(), texts[i].size()));
    const auto files = fuzz_temp_listing();

    FuzzInTempDir cwd;
    // Every text read is kept for the life of the process; a few times the input in all.
    FuzzGuard guard(4 * size + (1u << 20));
    const Reading first = read_all();
    FUZZ_CHECK(fuzz_temp_listing() == files);
    FUZZ_CHECK(read_all() == first);

    // The writer keeps every other line and puts the current settings in; the next start reads
    // the same settings (the key and button maps may gain rows the files left to the defaults).
    // A line holding a NUL byte is skipped by the reader and kept as it stands by the writer.
    WriteConfigFile("config.ini");
    const Reading written = read_all();
    const Config before = normalised(first.config), after = normalised(written.config);
    FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
    FUZZ_CHECK(first.shader == written.shader);

    ConfigReloadKeyMap("config.ini");
    ConfigReloadGamepadMap("config.ini");
    ConfigReset();
    return 0;
}
