// Locating the data the suites read: the shared single-step vectors and test ROMs, and the
// ROMs assembled from tests/roms at build time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_process.h"

// The folder `sub` of the shared test data, or the folder named by the environment variable
// `env_override` when that is set. Empty when the folder does not exist.
std::string pellory_test_data_dir(const char* sub, const char* env_override);

// True when the run is a CI run (CI=true or CI=1): shared test data and the reference core must
// then be there.
bool pellory_test_ci(void);

// For a test whose shared data, reference core or runner is absent: reported skipped with the
// reason, or, in a CI run, failed with it. Returns from the test body like GTEST_SKIP.
#define PELLORY_TEST_NEEDS(message)                            \
    do {                                                       \
        if (pellory_test_ci()) {                               \
            GTEST_FAIL() << message << " (a CI run needs it)"; \
        } else {                                               \
            GTEST_SKIP() << message;                           \
        }                                                      \
    } while (0)

// Full path of a ROM assembled from tests/roms/<name>.s.
std::string pellory_test_rom_path(const char* name);

// Runs `body` in a child process of its own (fork) and gives its result (0 to 255), or -1 when
// the child ended by a signal, `body` threw (the exception's text goes to standard error) or the
// child was still running after `deadline_ms`, which a test gives generously: the child is then
// stopped, as something in it waits without end (a FIFO opened for reading). Code that could
// hang is checked this way so that the test fails instead.
int pellory_test_in_child(const std::function<int()>& body, int deadline_ms = 60000);

// Two writers racing in one folder: `writer(0)` and `writer(1)` each run in a child process,
// both released at the same moment, while this process calls `reader` again and again until
// both have ended (and once more after). Gives the writers' results (0 to 255, -1 when one ended
// by a signal, threw or still ran after `deadline_ms`).
std::pair<int, int> pellory_test_race_writers(const std::function<int(int)>& writer,
                                              const std::function<void()>& reader, int deadline_ms = 60000);

// Runs `body`, a test's GoogleTest checks, in a child process (as pellory_test_in_child) under a
// user without privileges, so that a refusal the superuser is spared (a folder it may not write,
// a file it may not read) happens as it does for a player. Run as root, the child first gives
// each of `owned` (with everything it holds) to the user and group 65534 ("nobody"), as a
// player's files belong to the player, then takes that user with no supplementary groups; run as
// anyone else, it stays that user. The child prints its failures; the result is 0 when the body
// passed, 1 when a check of it failed, kPelloryTestNoUser when the privileges could not be
// dropped, -1 when it crashed or hung.
inline constexpr int kPelloryTestNoUser = 125;
int pellory_test_unprivileged(const std::vector<std::string>& owned, const std::function<void()>& body,
                              int deadline_ms = 60000);

// A test body that only ever runs as the child process of another test, which starts this
// program with --gtest_filter=FIXTURE.NAME and the environment variable `env` set: the case is
// registered only then, so no other run lists, runs or skips it. Used like TEST_F:
//   PELLORY_TEST_CHILD_F(Fixture, Name, "VARIABLE") { ... }
#define PELLORY_TEST_CHILD_F(fixture, name, env)                                                           \
    class fixture##_##name##_ChildTest : public fixture {                                                  \
        void TestBody() override;                                                                          \
    };                                                                                                     \
    [[maybe_unused]] const bool fixture##_##name##_child_registered =                                      \
        pellory_test_env_set(env) &&                                                                       \
        ::testing::RegisterTest(#fixture, #name, nullptr, nullptr, __FILE__, __LINE__,                     \
                                []() -> fixture* { return new fixture##_##name##_ChildTest; }) != nullptr; \
    void fixture##_##name##_ChildTest::TestBody()

// True when the environment variable `name` is set and not empty.
bool pellory_test_env_set(const char* name);

// A fresh empty folder under the temporary folder (TMPDIR), owned by the running test, else by
// the running suite (made in SetUpTestSuite), else by the program. It is removed when its owner
// ends having passed or skipped; after a failure it stays, and the test's output names it. The
// test leaves it in place (a fixture that removed it in its tear-down would leave a failure
// nothing to look at); only a child process that ends without the listeners (_exit) removes
// its own.
std::string pellory_test_temp_dir(const char* tag);

// Whole file as bytes; empty when it cannot be read.
std::string pellory_test_read_file(const std::string& path);

// A parameterised test's name from the text of its case: letters and digits are kept, a minus
// sign becomes "m" and every run of anything else one "_", so the name is valid and the same in
// every build ("ROM $81:8000 (fast)" gives "ROM_81_8000_fast").
std::string pellory_test_name(const std::string& text);
// Hexadecimal digits of `value`, upper case, at least `digits` of them.
std::string pellory_test_hex(uint32_t value, int digits);
// `text` `times` times over (a run of a multi-byte character, say).
std::string pellory_test_repeat(const std::string& text, int times);

// The fields of `line` between each `sep` (an empty field stays; "" gives one empty field).
std::vector<std::string> pellory_test_split(const std::string& line, char sep);

// Sets (value non-null) or removes an environment variable for one scope and puts back what was
// there before.
class PelloryScopedEnv {
   public:
    PelloryScopedEnv(const char* name, const char* value);
    ~PelloryScopedEnv();
    PelloryScopedEnv(const PelloryScopedEnv&) = delete;
    PelloryScopedEnv& operator=(const PelloryScopedEnv&) = delete;

   private:
    std::string m_name;
    std::string m_old;
    bool m_had;
};

// While it lives, what is allocated is not reported as leaked: for the system's graphics
// drivers, which SDL loads when it opens a window or a renderer and which keep some of their
// objects after they are unloaded. Only the foreign calls go inside it.
class PelloryForeignAllocations {
   public:
    PelloryForeignAllocations();
    ~PelloryForeignAllocations();
    PelloryForeignAllocations(const PelloryForeignAllocations&) = delete;
    PelloryForeignAllocations& operator=(const PelloryForeignAllocations&) = delete;
};

// A stand-in for a desktop dialog tool (zenity, kdialog): the executable shell script
// <folder>/<name>, which records the arguments of every start and answers file requests
// ("--file-selection", "--getopenfilename",
// "--getsavefilename", "--getexistingdirectory") in turn from a queue; with nothing queued it exits 1,
// as a cancelled dialog does. Every other start (a message box) exits 0 without output.
class PelloryFakeDialogTool {
   public:
    PelloryFakeDialogTool(const std::string& folder, const char* name);
    // What the next file request prints and its exit status. Special statuses: kKilled ends the
    // tool by SIGKILL, kFlood prints without end.
    static constexpr int kKilled = -9;
    static constexpr int kFlood = -1000;
    void answer(const std::string& output, int status);
    // The arguments (without the program) of every start, in order.
    std::vector<std::vector<std::string>> calls() const;
    // Only the starts that asked for a file.
    std::vector<std::vector<std::string>> file_requests() const;
    const std::string& path() const { return m_path; }

   private:
    std::string m_path;
    std::string m_state;
    int m_queued = 0;
};

// Writes a ZIP file with tests/platform/make_zip.py (Python's zipfile); `entries_json` is the
// script's entry list. False when python3 is missing or the script failed.
bool pellory_test_make_zip(const std::string& zip_path, const std::string& entries_json);
// Several at once (one Python start): pairs of path and entry list.
bool pellory_test_make_zips(const std::vector<std::pair<std::string, std::string>>& zips);

// tests/platform/http_fixture_server.py run with python3 on 127.0.0.1 and a free port, serving
// `folder` (see the script for its paths); stopped when the object goes.
class PelloryTestHttpServer {
   public:
    explicit PelloryTestHttpServer(const std::string& folder);
    ~PelloryTestHttpServer();
    PelloryTestHttpServer(const PelloryTestHttpServer&) = delete;
    PelloryTestHttpServer& operator=(const PelloryTestHttpServer&) = delete;
    bool running() const { return m_port > 0; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    // Requests the server had for `path` so far.
    int hits(const std::string& path);

   private:
    PlatformChild m_child;
    int m_port = 0;
    std::string m_log;  // the server's output after the port line: one requested path a line
};

// A private X server (Xvfb) for tests that need a real window system: what a person sees and
// presses. Started with an argument vector on a display number it picks itself, its screen kept
// as a file the test reads back; stopped when the object goes. xdotool, run against it, presses
// keys and finds windows.
class PelloryXServer {
   public:
    // `font_path`, when not empty, is the server's whole font path (Xvfb's -fp: folders and
    // "built-ins", ','-separated) in place of the one it was built with, so that which fonts a
    // client finds does not depend on the font packages installed.
    explicit PelloryXServer(const std::string& font_path = "");
    ~PelloryXServer();
    PelloryXServer(const PelloryXServer&) = delete;
    PelloryXServer& operator=(const PelloryXServer&) = delete;
    bool running() const { return !m_display.empty(); }
    // Why it is not running.
    const std::string& error() const { return m_error; }
    // ":N", for DISPLAY.
    const std::string& display() const { return m_display; }
    // Runs xdotool with `args` on this display (never through a shell); its exit status, what it
    // printed in `*output` when that is not null. -1 when xdotool is not installed.
    int xdotool(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // The windows on the screen (mapped, on a mapped parent) whose title is `title`, read as
    // xwininfo reads it: _NET_WM_NAME, else WM_NAME. xdotool's name search (3.20160805) reads
    // WM_NAME alone and cannot convert one whose type is the encoding a UTF-8 locale names
    // ("UTF-8", as SDL's own message box sets it there), so such a title is no name to it.
    // Empty also when xwininfo is not installed (see has_xwininfo).
    std::vector<uint64_t> shown_windows_titled(const std::string& title) const;
    // The whole window tree as xwininfo lists it, for a failure message.
    std::string window_tree() const;
    bool has_xwininfo() const { return !m_xwininfo.empty(); }
    // The first visible window of process `pid`, waiting up to `timeout_ms` for it; 0 for none
    // (at once when `pid` is a child of ours that ended).
    uint64_t find_window(int64_t pid, int timeout_ms) const;
    // The window's place on the screen; false when xdotool cannot tell.
    bool window_geometry(uint64_t window, int* x, int* y, int* w, int* h) const;
    // The screen's pixels inside the rectangle as 0xRRGGBB, row by row; false when the screen
    // cannot be read or the rectangle leaves it.
    bool screenshot(int x, int y, int w, int h, std::vector<uint32_t>* pixels) const;

   private:
    PlatformChild m_child;
    std::string m_display;
    std::string m_fbdir;
    std::string m_error;
    std::string m_xdotool;
    std::string m_xwininfo;
};
