/*
 * Sets up a throwaway folder around a copied test ROM and lets a test steer the launcher's real
 * loop from inside. The constructor prepares files and descriptor, open builds window and model
 * from them, and run installs a clock and a frame hook before it hands control to
 * launcher_backend_run. The loop calls hook, which reaches the test's callback through
 * run_frame_hook; events pushed there go through SDL's queue, and pixels and config_value read
 * back the outcome. The clock's counter is shared by the whole file, so two hosts running at once
 * would disturb each other's time.
 */
#include "launcher_e2e_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_checksum.h"
#include "launcher/launcher_files.h"
#include "platform/platform_env.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"

namespace fs = std::filesystem;

namespace {

uint64_t s_fixed_ns = 0;

uint64_t fixed_clock(void) {
    // Each read moves time on by 16666666 ns (1/60 s, rounded down), so time follows the number of
    // reads and not the speed of the machine.
    s_fixed_ns += 1000000000ull / 60;
    return s_fixed_ns;
}

void hook(LauncherPlatform*, LauncherModel*, void* user) {
    auto* host = static_cast<LauncherE2eHost*>(user);
    host->run_frame_hook();
}

}  // namespace

bool LauncherE2eHost::x11_available(std::string* why) {
    const char* driver = platform_env_get("SDL_VIDEODRIVER");
    const char* display = platform_env_get("DISPLAY");
    if (!driver || std::strcmp(driver, "x11") != 0 || !display || !display[0]) {
        if (why) *why = "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under tests/xvfb_exec.sh)";
        return false;
    }
    return true;
}

LauncherE2eHost::LauncherE2eHost(const char* rom_name) {
    m_dir = pellory_test_temp_dir("launcher-e2e");
    m_old_cwd = fs::current_path().string();
    fs::current_path(m_dir);
    // The launcher remembers the ROM in the program's folder too: that is the test's folder here.
    lm_set_program_path((m_dir + "/pellory").c_str());
    m_config = m_dir + "/config.ini";
    m_keybinds = m_dir + "/keybinds.ini";
    m_rom = m_dir + "/game.sfc";
    // With an error code the copy does not throw; a missing ROM ends up in m_error, and open then
    // refuses to start.
    std::error_code ec;
    fs::copy_file(pellory_test_rom_path(rom_name), m_rom, fs::copy_options::overwrite_existing, ec);
    const std::string rom = pellory_test_read_file(m_rom);
    if (ec || rom.empty()) m_error = "the test ROM " + std::string(rom_name) + " is missing";
    vantrelui_sha256_compute(rom.data(), rom.size(), m_sha256);
    m_descriptor.console_name = "SUPER NINTENDO";
    // The descriptor holds bare pointers into this object's strings and hash, so these must not
    // change or move while it is in use.
    m_descriptor.config_path = m_config.c_str();
    m_descriptor.keybinds_path = m_keybinds.c_str();
    m_descriptor.expected_crc32 = vantrelui_crc32_compute(rom.data(), rom.size());
    m_descriptor.expected_crc32_known = 1;
    m_descriptor.expected_sha256 = m_sha256;
    m_descriptor.expected_sha256_count = 1;
    m_settings = std::make_unique<LauncherSettings>();
    m_settings->window_scale = 2;
    m_settings->audio_freq = 48000;
    m_settings->volume = 100;
}

LauncherE2eHost::~LauncherE2eHost() {
    launcher_backend_set_frame_hook(nullptr, nullptr);
    launcher_backend_set_clock(nullptr);
    launcher_binds_load(nullptr, nullptr, nullptr);  // the bindings keep the paths of the last run
    {
        PelloryForeignAllocations drivers;
        launcher_platform_close(&m_platform);
    }
    lm_set_program_path(nullptr);
    fs::current_path(m_old_cwd);
}

bool LauncherE2eHost::open(int w, int h) {
    // An error stays set, so after a missing ROM or a window that failed to open, each later call
    // ends here too.
    if (!m_error.empty()) return false;
    if (!m_drivers) m_drivers = std::make_unique<PelloryForeignAllocations>();
    if (launcher_platform_open(&m_platform, "launcher e2e", w, h) != 1) {
        m_error = "the launcher window did not open";
        return false;
    }
    m_model = std::make_unique<LauncherModel>();
    launcher_model_init(m_model.get(), m_settings.get(), &m_descriptor, m_rom.c_str());
    launcher_binds_load(m_model.get(), m_config.c_str(), m_keybinds.c_str());
    launcher_theme_by_name(&m_theme, nullptr);
    return true;
}

bool LauncherE2eHost::move_window(int x, int y) {
    return m_platform.window && platform_sdl_set_window_position(m_platform.window, x, y);
}

void LauncherE2eHost::run_frame_hook() {
    // The count rises before the callback runs: on the first frame the callback gets 0 while
    // presented() already gives 1.
    const int frame = m_presented++;
    if (m_frame) m_frame(*this, frame);
}

int LauncherE2eHost::run(Frame frame) {
    m_frame = std::move(frame);
    m_presented = 0;
    s_fixed_ns = 0;
    launcher_backend_set_clock(fixed_clock);
    launcher_backend_set_frame_hook(hook, this);
    int action = 0;
    {
        PelloryForeignAllocations drivers;  // the renderer compiles its shaders on the first frame
        action = launcher_backend_run(&m_platform, m_model.get(), m_theme);
    }
    launcher_backend_set_frame_hook(nullptr, nullptr);
    launcher_backend_set_clock(nullptr);
    // The callback may refer to locals of the test, so it is not kept beyond the run.
    m_frame = nullptr;
    return action;
}

void LauncherE2eHost::push_key(int32_t scancode, uint32_t keycode, uint16_t mod, bool down) {
    PlatformSdlEvent e{};
    e.type = down ? PLATFORM_SDL_EVENT_KEY_DOWN : PLATFORM_SDL_EVENT_KEY_UP;
    e.window_id = platform_sdl_get_window_id(m_platform.window);
    e.key.scancode = scancode;
    e.key.key = keycode;
    // The modifiers are sent as given and not worked out from earlier keys, so a held Ctrl must be
    // passed with each key pressed under it.
    e.key.mod = mod;
    e.key.down = down;
    EXPECT_TRUE(platform_sdl_push_event(&e)) << platform_sdl_get_error();
}

void LauncherE2eHost::press_key(int32_t scancode, uint32_t keycode, uint16_t mod) {
    push_key(scancode, keycode, mod, true);
    push_key(scancode, keycode, mod, false);
}

void LauncherE2eHost::push_close() {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    e.window_id = platform_sdl_get_window_id(m_platform.window);
    EXPECT_TRUE(platform_sdl_push_event(&e)) << platform_sdl_get_error();
}

std::vector<uint32_t> LauncherE2eHost::pixels() const {
    const int w = m_platform.pixel_width, h = m_platform.pixel_height;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    g_gl.Finish();
    // The copy below counts exactly w * 4 bytes a row. A pack alignment of 8 would pad the rows of
    // an odd width and shear the picture.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        const uint8_t* row = rgba.data() + static_cast<size_t>(h - 1 - y) * w * 4;  // GL counts from below
        for (int x = 0; x < w; x++)
            out[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(row[x * 4]) << 16 |
                                                  static_cast<uint32_t>(row[x * 4 + 1]) << 8 | row[x * 4 + 2];
    }
    return out;
}

std::string LauncherE2eHost::config_value(const char* section, const char* key) const {
    std::istringstream in(pellory_test_read_file(m_config));
    std::string line, current;
    const std::string want = key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // For "[GamepadMap]" the bracket is found at 11, so 10 characters from position 1 are
            // taken. Without a closing bracket the rest of the line is the name.
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        if (current != section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        if (k != want) continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
    }
    return "";
}

// Spaces around an item are dropped: field 1 of "A, B ,C" is "B". An empty item and an index past
// the end both give "".
std::string LauncherE2eHost::field(const std::string& list, int index) {
    std::istringstream in(list);
    std::string item;
    for (int i = 0; std::getline(in, item, ','); i++) {
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (i == index) return item;
    }
    return "";
}
