// An in-process host of the launcher for tests on a real window system (run under tests/xvfb_exec.sh with
// SDL's X11 driver and Mesa's software rasteriser): a temp working folder with config.ini and
// keybinds.ini, a SUPER NINTENDO descriptor whose expected ROM identity is an assembled test
// ROM's, the launcher window, the model built and the bindings loaded as the launcher entry does,
// and launcher_backend_run driven frame by frame through its frame hook. The frame time comes
// from a fixed clock (1/60 s per frame), so animated frames repeat exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_imgui.h"
#include "test_support.h"

class LauncherE2eHost {
   public:
    // Makes the working folder (the current folder and the launcher's program folder while the
    // host lives) and copies the test ROM `rom_name` (tests/roms, without ".sfc") into it as
    // game.sfc.
    explicit LauncherE2eHost(const char* rom_name = "host_pad_echo");
    ~LauncherE2eHost();
    LauncherE2eHost(const LauncherE2eHost&) = delete;
    LauncherE2eHost& operator=(const LauncherE2eHost&) = delete;

    // Why the last step failed, or "".
    const std::string& error() const { return m_error; }
    // The real window system is there (SDL's X11 driver with a display); tests skip without it
    // (a CI run fails).
    static bool x11_available(std::string* why);

    // The descriptor and settings block the model is built from; change them before open.
    LauncherSystemDescriptor& descriptor() { return m_descriptor; }
    LauncherSettings& settings() { return *m_settings; }

    // Opens the window (w × h launcher units) and builds the model with the ROM selected.
    bool open(int w = 800, int h = 600);
    LauncherModel* model() { return m_model.get(); }
    // Moves the open window to x, y of the screen. The forced usable area (wide enough that every
    // asked size fits unshrunk) centres the window far outside the X server's screen, where the
    // pointer cannot reach it; a test that moves the pointer brings the window onto the screen.
    // The window system answers in its own time: SDL reports the new place a few frames later.
    bool move_window(int x, int y);
    LauncherPlatform* platform() { return &m_platform; }

    // Runs the launcher; `frame` runs in each frame's hook (after drawing, before presenting) with
    // the number of frames drawn before it. Returns the final action.
    using Frame = std::function<void(LauncherE2eHost& host, int frame)>;
    int run(Frame frame);
    // Called by the loop's frame hook.
    void run_frame_hook();
    // Frames presented by the last run.
    int presented() const { return m_presented; }

    // Events as the window system delivers them to the launcher window.
    void push_key(int32_t scancode, uint32_t keycode, uint16_t mod = 0, bool down = true);
    void press_key(int32_t scancode, uint32_t keycode, uint16_t mod = 0);  // down and up
    void push_close();
    // The frame drawn last, before it is presented: 0RGB, top row first, pixel size.
    std::vector<uint32_t> pixels() const;

    // A value of config.ini ("" when absent), and one comma-separated field of it.
    std::string config_value(const char* section, const char* key) const;
    static std::string field(const std::string& list, int index);

    const std::string& dir() const { return m_dir; }
    const std::string& config_path() const { return m_config; }
    const std::string& rom_path() const { return m_rom; }

   private:
    std::string m_dir, m_config, m_keybinds, m_rom, m_old_cwd, m_error;
    uint8_t m_sha256[32] = {};
    LauncherSystemDescriptor m_descriptor{};
    std::unique_ptr<LauncherSettings> m_settings;
    std::unique_ptr<LauncherModel> m_model;
    LauncherPlatform m_platform{};
    LauncherTheme m_theme{};
    Frame m_frame;
    int m_presented = 0;
    std::unique_ptr<PelloryForeignAllocations> m_drivers;
    PelloryScopedEnv m_bounds{"ZID_FORCE_USABLE_BOUNDS", "20000x20000"};
    PelloryScopedEnv m_scale{"ZID_FORCE_SCALE", nullptr};
};
