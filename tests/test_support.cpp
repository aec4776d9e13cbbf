#include "test_support.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "test_wait.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

namespace {

// A folder of pellory_test_temp_dir's and what owns it: the test that was running when it was
// made, else the suite (its SetUpTestSuite), else the whole program.
struct TempFolder {
    std::string path;
    const ::testing::TestInfo* test;
    const ::testing::TestSuite* suite;
    uint32_t process;  // a forked child holds its parent's list too, and leaves those alone
};

std::mutex s_temp_mutex;
std::vector<TempFolder> s_temp_folders;

// Removes the folders that `owned` picks when their owner passed (a skip passes); a failure keeps
// them for a look and names them in the test's output. Tests leave the removal to this, so that
// a failure finds its folder.
template <typename Owned>
void sweep_temp_folders(Owned owned, bool failed) {
    std::vector<std::string> done;
    {
        std::lock_guard<std::mutex> lock(s_temp_mutex);
        const uint32_t self = platform_process_id();
        for (auto it = s_temp_folders.begin(); it != s_temp_folders.end();) {
            if (it->process == self && owned(*it)) {
                done.push_back(it->path);
                it = s_temp_folders.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::string& path : done) {
        if (failed) {
            // A test or fixture that removes its folder itself leaves nothing to look at.
            std::error_code gone;
            if (std::filesystem::exists(path, gone))
                std::printf("kept for the failure: %s\n", path.c_str());
            else
                std::printf("removed before the failure could keep it: %s\n", path.c_str());
            continue;
        }
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) std::printf("could not remove %s: %s\n", path.c_str(), ec.message().c_str());
    }
    std::fflush(stdout);
}

class TempFolderSweeper final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        sweep_temp_folders([&](const TempFolder& f) { return f.test == &test; }, test.result()->Failed());
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        sweep_temp_folders([&](const TempFolder& f) { return !f.test && f.suite == &suite; }, suite.Failed());
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        sweep_temp_folders([](const TempFolder&) { return true; }, unit.Failed());
    }
};

// GoogleTest owns the listener once it is appended.
const bool s_sweeper = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TempFolderSweeper);
    return true;
}();

// A test program that a test starts as its child may end inside a test body (std::exit), where
// no listener is told: what it made goes at the exit unless the running test failed.
void sweep_at_exit() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    sweep_temp_folders([](const TempFolder&) { return true; }, test && test->result()->Failed());
}

}  // namespace

std::string pellory_test_temp_dir(const char* tag) {
    namespace fs = std::filesystem;
    // Eight letters or digits of chance: the name stays short, as several fixed-size paths of the
    // program (the save root among them) lie below it.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    fs::path p;
    for (;;) {
        std::string name = "pellory-" + std::string(tag) + "-";
        for (int i = 0; i < 8; i++) name += kChars[rd() % (sizeof kChars - 1)];
        p = base / name;
        if (fs::create_directory(p)) break;  // false: the name is taken, another is drawn
    }
    // Registered after GoogleTest's own record is made, so it runs while that is still there.
    static const bool s_at_exit = std::atexit(sweep_at_exit) == 0;
    (void)s_at_exit;
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    std::lock_guard<std::mutex> lock(s_temp_mutex);
    s_temp_folders.push_back(
        {p.string(), unit->current_test_info(), unit->current_test_suite(), platform_process_id()});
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

std::string pellory_test_repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
}

std::string pellory_test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PelloryScopedEnv::PelloryScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = platform_env_get(name);
    m_had = old != nullptr;
    if (old) m_old = old;
    platform_env_set(name, value);
}

PelloryScopedEnv::~PelloryScopedEnv() {
    platform_env_set(m_name.c_str(), m_had ? m_old.c_str() : nullptr);
}

PelloryFakeDialogTool::PelloryFakeDialogTool(const std::string& folder, const char* name)
    : m_path(folder + "/" + name), m_state(folder + "/" + name + ".state") {
    namespace fs = std::filesystem;
    fs::create_directories(m_state);
    // Counters live in files: every start is a new process. A start claims its number with
    // mkdir, which only one of several starts running at once can win, and its record appears
    // whole by a rename. Arguments are stored NUL-separated, so arguments holding newlines
    // (kdialog's filter list) come back whole.
    const std::string script =
        "#!/bin/sh\n"
        "d='" +
        m_state +
        "'\n"
        "n=1\n"
        "while ! /bin/mkdir \"$d/slot.$n\" 2>/dev/null; do n=$((n + 1)); done\n"
        "printf '%s\\000' \"$@\" > \"$d/call.$n.part\"\n"
        "/bin/mv \"$d/call.$n.part\" \"$d/call.$n\"\n"
        "ask=0\n"
        "for a in \"$@\"; do case \"$a\" in "
        "--file-selection|--getopenfilename|--getsavefilename|--getexistingdirectory) ask=1;; esac; done\n"
        "[ $ask = 1 ] || exit 0\n"
        "k=$(( $(/bin/cat \"$d/asks\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $k > \"$d/asks\"\n"
        "[ -f \"$d/status.$k\" ] || exit 1\n"
        "s=$(/bin/cat \"$d/status.$k\")\n"
        "[ \"$s\" = flood ] && exec /usr/bin/yes /flood\n"
        "/bin/cat \"$d/answer.$k\"\n"
        "[ \"$s\" = killed ] && kill -9 $$\n"
        "exit $s\n";
    std::ofstream(m_path, std::ios::binary) << script;
    fs::permissions(m_path, fs::perms::owner_all);
}

void PelloryFakeDialogTool::answer(const std::string& output, int status) {
    m_queued++;
    const std::string n = std::to_string(m_queued);
    std::ofstream(m_state + "/answer." + n, std::ios::binary) << output;
    std::ofstream(m_state + "/status." + n, std::ios::binary)
        << (status == kFlood    ? std::string("flood")
            : status == kKilled ? std::string("killed")
                                : std::to_string(status));
}

std::vector<std::vector<std::string>> PelloryFakeDialogTool::calls() const {
    std::vector<std::vector<std::string>> out;
    for (int n = 1;; n++) {
        const std::string file = m_state + "/call." + std::to_string(n);
        if (!std::filesystem::exists(file)) break;
        const std::string bytes = pellory_test_read_file(file);
        std::vector<std::string> args;
        size_t pos = 0;
        while (pos < bytes.size()) {
            const size_t end = bytes.find('\0', pos);
            args.push_back(bytes.substr(pos, end - pos));
            pos = end + 1;
        }
        out.push_back(args);
    }
    return out;
}

std::vector<std::vector<std::string>> PelloryFakeDialogTool::file_requests() const {
    std::vector<std::vector<std::string>> out;
    for (const std::vector<std::string>& call : calls()) {
        for (const std::string& a : call) {
            if (a == "--file-selection" || a == "--getopenfilename" || a == "--getsavefilename" ||
                a == "--getexistingdirectory") {
                out.push_back(call);
                break;
            }
        }
    }
    return out;
}

PelloryForeignAllocations::PelloryForeignAllocations() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
}

PelloryForeignAllocations::~PelloryForeignAllocations() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

static std::string test_python3(void) {
    std::string python;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("python3", path ? path : "/usr/bin:/bin", &python)) return "";
    return python;
}

PelloryTestHttpServer::PelloryTestHttpServer(const std::string& folder) {
    const std::string python = test_python3();
    if (python.empty()) return;
    const std::string script = std::string(PELLORY_TEST_SOURCE_DIR) + "/platform/http_fixture_server.py";
    if (platform_spawn_process({python, script, folder}, &m_child) != 0) return;
    std::string line;
    char c = 0;
    while (platform_child_read(&m_child, &c, 1, PELLORY_TEST_PATIENCE_MS) == 1 && c != '\n') line += c;
    m_port = std::atoi(line.c_str());
}

PelloryTestHttpServer::~PelloryTestHttpServer() {
    if (m_child.pid > 0) {
        platform_child_close_input(&m_child);
        platform_child_close_output(&m_child);
        platform_stop_process(m_child.pid, 1000);
    }
}

std::string PelloryTestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int PelloryTestHttpServer::hits(const std::string& path) {
    char buffer[4096];
    int n = 0;
    while ((n = platform_child_read(&m_child, buffer, sizeof buffer, 200)) > 0)
        m_log.append(buffer, static_cast<size_t>(n));
    int count = 0;
    size_t at = 0;
    while (at < m_log.size()) {
        size_t end = m_log.find('\n', at);
        if (end == std::string::npos) break;
        if (m_log.compare(at, end - at, path) == 0 && end - at == path.size()) count++;
        at = end + 1;
    }
    return count;
}

bool pellory_test_make_zips(const std::vector<std::pair<std::string, std::string>>& zips) {
    const std::string python = test_python3();
    if (python.empty()) return false;
    std::vector<std::string> argv = {python, std::string(PELLORY_TEST_SOURCE_DIR) + "/platform/make_zip.py"};
    for (const auto& [path, entries] : zips) {
        argv.push_back(path);
        argv.push_back(entries);
    }
    return platform_run_process(argv, "") == 0;
}

bool pellory_test_make_zip(const std::string& zip_path, const std::string& entries_json) {
    return pellory_test_make_zips({{zip_path, entries_json}});
}

std::vector<std::string> pellory_test_split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

namespace {

std::string find_program(const char* name) {
    std::string found;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path(name, path ? path : "/usr/bin:/bin", &found)) return "";
    return found;
}

uint32_t be32(const std::string& bytes, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

PelloryXServer::PelloryXServer(const std::string& font_path) {
    const std::string xvfb = find_program("Xvfb");
    m_xdotool = find_program("xdotool");
    m_xwininfo = find_program("xwininfo");
    if (xvfb.empty()) {
        m_error = "Xvfb is not installed";
        return;
    }
    m_fbdir = pellory_test_temp_dir("xvfb");
    // -displayfd: the server takes the first free display and writes its number there once it
    // accepts connections. -fbdir: the screen lives in an XWD file that a test can read.
    std::vector<std::string> argv = {xvfb,     "-displayfd", "1",         "-screen", "0",       "1024x768x24",
                                     "-fbdir", m_fbdir,      "-nolisten", "tcp",     "-noreset"};
    if (!font_path.empty()) {
        argv.push_back("-fp");
        argv.push_back(font_path);
    }
    if (platform_spawn_process(argv, &m_child) != 0) {
        m_error = "Xvfb could not be started";
        return;
    }
    std::string line;
    char c = 0;
    while (platform_child_read(&m_child, &c, 1, PELLORY_TEST_PATIENCE_MS) == 1 && c != '\n') line += c;
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
        m_error = "Xvfb named no display (\"" + line + "\")";
        return;
    }
    m_display = ":" + line;
}

PelloryXServer::~PelloryXServer() {
    if (m_child.pid > 0) {
        platform_child_close_input(&m_child);
        platform_child_close_output(&m_child);
        platform_stop_process(m_child.pid, 2000);
    }
    if (!m_fbdir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_fbdir, ec);
    }
}

int PelloryXServer::xdotool(const std::vector<std::string>& args, std::string* output) const {
    if (m_xdotool.empty() || !running()) return -1;
    std::vector<std::string> argv = {m_xdotool};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = m_fbdir + "/xdotool.out";
    const int status = platform_run_process_env(argv, {"DISPLAY=" + m_display}, out);
    if (output) *output = pellory_test_read_file(out);
    return status;
}

std::string PelloryXServer::window_tree() const {
    if (m_xwininfo.empty() || !running()) return "";
    const std::string out = m_fbdir + "/xwininfo.out";
    if (platform_run_process_env({m_xwininfo, "-root", "-tree"}, {"DISPLAY=" + m_display}, out) != 0)
        return "";
    return pellory_test_read_file(out);
}

std::vector<uint64_t> PelloryXServer::shown_windows_titled(const std::string& title) const {
    // Each window is a line of the tree: its id, then its title in quotes and a colon, or
    // "(has no name)".
    const std::string quoted = " \"" + title + "\":";
    std::vector<uint64_t> shown;
    for (const std::string& line : pellory_test_split(window_tree(), '\n')) {
        const size_t id_at = line.find_first_not_of(' ');
        if (id_at == std::string::npos || line.compare(id_at, 2, "0x") != 0) continue;
        const size_t id_end = line.find(' ', id_at);
        if (id_end == std::string::npos || line.compare(id_end, quoted.size(), quoted) != 0) continue;
        const std::string id = line.substr(id_at, id_end - id_at);
        // The tree lists unmapped windows too. A window that went away in between is no
        // window of the screen (xwininfo fails on it).
        const std::string out = m_fbdir + "/xwininfo.out";
        if (platform_run_process_env({m_xwininfo, "-id", id}, {"DISPLAY=" + m_display}, out) != 0) continue;
        if (pellory_test_read_file(out).find("Map State: IsViewable") != std::string::npos)
            shown.push_back(std::strtoull(id.c_str(), nullptr, 16));
    }
    return shown;
}

uint64_t PelloryXServer::find_window(int64_t pid, int timeout_ms) const {
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        std::string out;
        if (xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0) {
            const uint64_t id = std::strtoull(out.c_str(), nullptr, 10);
            if (id != 0) return id;
        }
        // A child of ours that ended shows no window any more; any other process (this one)
        // is given the time.
        const int status = platform_wait_process(pid, 100);
        if (status >= 0) return 0;
        if (status == -1) platform_sleep_ms(100);
    }
    return 0;
}

bool PelloryXServer::window_geometry(uint64_t window, int* x, int* y, int* w, int* h) const {
    std::string out;
    if (xdotool({"getwindowgeometry", "--shell", std::to_string(window)}, &out) != 0) return false;
    int got = 0;
    for (const std::string& line : pellory_test_split(out, '\n')) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        int* slot = key == "X" ? x : key == "Y" ? y : key == "WIDTH" ? w : key == "HEIGHT" ? h : nullptr;
        if (slot) {
            *slot = value;
            got++;
        }
    }
    return got == 4;
}

bool PelloryXServer::screenshot(int x, int y, int w, int h, std::vector<uint32_t>* pixels) const {
    if (!running() || !pixels || w < 1 || h < 1 || x < 0 || y < 0) return false;
    // XWD: a header of big-endian 32-bit fields (its size first), the colour map, the pixels.
    const std::string xwd = pellory_test_read_file(m_fbdir + "/Xvfb_screen0");
    if (xwd.size() < 100) return false;
    const uint32_t header = be32(xwd, 0), byte_order = be32(xwd, 28), bits = be32(xwd, 44);
    const uint32_t line = be32(xwd, 48), width = be32(xwd, 16), height = be32(xwd, 20);
    const uint32_t ncolors = be32(xwd, 76);
    const size_t data = static_cast<size_t>(header) + static_cast<size_t>(ncolors) * 12;
    if (bits != 32 || static_cast<uint32_t>(x + w) > width || static_cast<uint32_t>(y + h) > height ||
        data + static_cast<size_t>(line) * height > xwd.size())
        return false;
    pixels->assign(static_cast<size_t>(w) * h, 0);
    for (int row = 0; row < h; row++) {
        for (int col = 0; col < w; col++) {
            const size_t at = data + static_cast<size_t>(y + row) * line + static_cast<size_t>(x + col) * 4;
            uint32_t v = 0;
            for (int i = 0; i < 4; i++) {
                const uint32_t byte = static_cast<unsigned char>(xwd[at + i]);
                v |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
            }
            (*pixels)[static_cast<size_t>(row) * w + col] = v & 0xFFFFFFu;
        }
    }
    return true;
}

namespace {

// Ends a forked child with what `body` gives. An exception it lets out ends the child as a
// signal would (-1 to the parent), said on standard error: left to climb, it would reach
// GoogleTest's own handler in the child, which would then run the remaining tests beside the
// parent.
[[noreturn]] void end_child(const std::function<int()>& body) {
    int result = 0;
    try {
        result = body() & 0xFF;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a test's child process ends on an exception: %s\n", e.what());
        result = -1;
    } catch (...) {
        std::fprintf(stderr, "a test's child process ends on an exception\n");
        result = -1;
    }
    if (result < 0) {
        std::fflush(stderr);
        kill(getpid(), SIGKILL);
    }
    _exit(result);
}

}  // namespace

std::pair<int, int> pellory_test_race_writers(const std::function<int(int)>& writer,
                                              const std::function<void()>& reader, int deadline_ms) {
    int gate[2];
    if (pipe(gate) != 0) return {-1, -1};
    std::fflush(nullptr);
    pid_t children[2] = {-1, -1};
    for (int i = 0; i < 2; i++) {
        children[i] = fork();
        if (children[i] == 0) {
            // Both start when the gate closes: a read that ends when no writer is left.
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            end_child([&] { return writer(i); });
        }
    }
    close(gate[0]);
    close(gate[1]);
    int results[2] = {-1, -1};
    bool running[2] = {children[0] > 0, children[1] > 0};
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(deadline_ms);
    while (running[0] || running[1]) {
        reader();
        for (int i = 0; i < 2; i++) {
            int status = 0;
            if (!running[i] || waitpid(children[i], &status, WNOHANG) != children[i]) continue;
            running[i] = false;
            results[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (platform_ticks_ms() < deadline) continue;
        for (int i = 0; i < 2; i++) {
            if (!running[i]) continue;
            kill(children[i], SIGKILL);
            waitpid(children[i], nullptr, 0);
            running[i] = false;
        }
    }
    reader();
    return {results[0], results[1]};
}

int pellory_test_in_child(const std::function<int()>& body, int deadline_ms) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) end_child(body);
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 || waited >= deadline_ms) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        platform_sleep_ms(10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The number of failed parts of the running test's result.
int failed_parts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return 0;
    const ::testing::TestResult* result = test->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); i++)
        if (result->GetTestPartResult(i).failed()) failed++;
    return failed;
}

// Gives `path` and everything under it (links themselves, never what they lead to) to `uid`.
bool give_to(const std::string& path, uid_t uid, gid_t gid) {
    namespace fs = std::filesystem;
    if (lchown(path.c_str(), uid, gid) != 0) return false;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return true;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (lchown(it->path().c_str(), uid, gid) != 0) return false;
    return !ec;
}

}  // namespace

int pellory_test_unprivileged(const std::vector<std::string>& owned, const std::function<void()>& body,
                              int deadline_ms) {
    return pellory_test_in_child(
        [&] {
            if (geteuid() == 0) {
                constexpr uid_t kNobody = 65534;
                for (const std::string& path : owned)
                    if (!give_to(path, kNobody, kNobody)) return kPelloryTestNoUser;
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    return kPelloryTestNoUser;
                if (geteuid() == 0 || getegid() == 0) return kPelloryTestNoUser;
            }
            const int before = failed_parts();
            body();
            const int result = failed_parts() > before ? 1 : 0;
            std::fflush(nullptr);
            return result;
        },
        deadline_ms);
}

bool pellory_test_env_set(const char* name) {
    const char* value = platform_env_get(name);
    return value && *value;
}
