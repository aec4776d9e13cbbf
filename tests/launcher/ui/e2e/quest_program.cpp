/*
 * Runs the test game's program as a child process in a temporary install of its own and gives
 * tests the mod packages and picture checks to go with it. The constructor makes the install and
 * fills the paths that the other methods build on, or leaves a reason in m_unavailable. A package
 * is plain data, a manifest and named files, until it is either zipped into an archive or written
 * straight into the mods folder with a state file. A run then yields a status and output, and the
 * pictures it saved are decoded to pixels and compared with named references.
 */
#include "quest_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "launcher/launcher_checksum.h"
#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "reference/ref_compare.h"
#include "test_support.h"
#include "ui_gl_harness.h"

namespace fs = std::filesystem;

namespace {

// Ten minutes, 600,000 ms: the longest run() waits for the program before it stops it.
constexpr int kRunLimitMs = 10 * 60 * 1000;

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Hashes the same ROM file that the constructor copies into the install, so a manifest's target
// matches the game that runs.
std::string rom_sha256() {
    return QuestProgram::sha256_of(pellory_test_rom_path("test_quest"));
}

// The manifest's package lines and its one target, the test game with its ROM.
std::string manifest_head(const std::string& id, const std::string& name) {
    // The text ends inside the [[target]] table, so whatever a caller appends must open a table of
    // its own first. The id and name go between the quotes unescaped and must hold no quote or
    // backslash.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + name +
           "\"\nauthor = \"Test\"\n\n[[target]]\ngame_id = \"test-quest\"\nrom_sha256 = \"" + rom_sha256() +
           "\"\n";
}

// An IPS patch that turns `from` into `to` (same length): one record per run of differing bytes.
std::string ips_patch(const std::string& from, const std::string& to) {
    // From "ABCD" to "AXYD" the result is "PATCH", offset 00 00 01, length 00 02, "XY", "EOF".
    // Offsets have three bytes, so the ROM must stay below 16 MiB.
    std::string out = "PATCH";
    for (size_t at = 0; at < to.size();) {
        if (at < from.size() && from[at] == to[at]) {
            at++;
            continue;
        }
        // A run stops at 0xFFFF bytes because the length field has two bytes; the rest of a longer
        // run becomes the next record. Bytes past the end of `from` count as differing.
        size_t end = at;
        while (end < to.size() && end - at < 0xFFFF && (end >= from.size() || from[end] != to[end])) end++;
        const size_t n = end - at;
        // Both numbers are big-endian, as IPS wants them. The braces append the chars one by one,
        // so zero bytes are kept, where a C string would end at the first.
        out += {static_cast<char>(at >> 16), static_cast<char>(at >> 8), static_cast<char>(at),
                static_cast<char>(n >> 8), static_cast<char>(n)};
        out += to.substr(at, n);
        at = end;
    }
    return out + "EOF";
}

}  // namespace

// The checks come before the temp folder is made, so an early return leaves m_dir empty and the
// destructor has nothing to remove.
QuestProgram::QuestProgram() {
    const std::string built = PELLORY_TEST_QUEST_PROGRAM;
    const char* display = platform_env_get("DISPLAY");
    if (built.empty() || !fs::exists(built)) {
        m_unavailable = "the test game's program is not built";
        return;
    }
    if (!display || !*display) {
        m_unavailable = "needs a DISPLAY (run under tests/xvfb_exec.sh)";
        return;
    }
    m_dir = pellory_test_temp_dir("quest");
    m_install = m_dir + "/game";
    m_program = m_install + "/pellory_test_quest";
    m_rom = m_install + "/test_quest.sfc";
    fs::create_directories(m_install);
    // With an error code these calls report failure instead of throwing. Each call overwrites the
    // code, so the last check looks for the program and the ROM themselves.
    std::error_code ec;
    // The program anchors its settings, saves and mods beside itself: a folder of its own per test.
    fs::create_hard_link(built, m_program, ec);
    // A hard link saves copying the program but cannot cross file systems; then it is copied.
    if (ec) fs::copy_file(built, m_program, ec);
    fs::create_directories(m_install + "/assets", ec);
    fs::copy(fs::path(built).parent_path() / "assets/fonts", m_install + "/assets/fonts",
             fs::copy_options::recursive, ec);
    fs::copy_file(pellory_test_rom_path("test_quest"), m_rom, ec);
    if (!fs::exists(m_program) || !fs::exists(m_rom)) m_unavailable = "the install could not be made";
}

QuestProgram::~QuestProgram() {
    std::error_code ec;
    // After a failed test the folder stays, so that the run outputs and pictures in it can be
    // looked at.
    if (!m_dir.empty() && !::testing::Test::HasFailure()) fs::remove_all(m_dir, ec);
}

std::vector<std::string> QuestProgram::base_env() const {
    std::vector<std::string> env;
    for (const std::string& e : platform_env_list()) {
        // Settings of the shell that runs the tests are dropped here, so they do not reach the
        // game; a test passes the ones it wants through run(). HOME and the others set below are
        // removed first so that each name appears once.
        if (e.rfind("PELLORY_", 0) == 0 || e.rfind("ZID_", 0) == 0 || e.rfind("HOME=", 0) == 0 ||
            e.rfind("ASAN_OPTIONS=", 0) == 0 || e.rfind("SDL_AUDIODRIVER=", 0) == 0)
            continue;
        env.push_back(e);
    }
    // Drivers of the window system and OpenGL keep allocations for the process's life.
    env.insert(env.end(), {"HOME=" + m_dir, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"});
    return env;
}

QuestProgram::Run QuestProgram::run(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) const {
    // Shared by all objects of the class, so output file names keep counting up across tests.
    static int runs = 0;
    std::vector<std::string> all = base_env();
    for (const std::string& e : env) {
        // The name keeps its "=", so "HOME=" does not also match "HOMEPAGE=". Each entry must
        // contain one: without it npos + 1 wraps to 0, and the empty name would match and erase
        // the whole list.
        const std::string name = e.substr(0, e.find('=') + 1);
        for (auto it = all.begin(); it != all.end();) it = it->rfind(name, 0) == 0 ? all.erase(it) : it + 1;
        all.push_back(e);
    }
    std::vector<std::string> argv = {m_program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = m_dir + "/run" + std::to_string(++runs) + ".txt";
    Run r;
    r.output_path = output;
    const int64_t pid = platform_spawn_process_env(argv, all, output);
    if (pid <= 0) return r;
    r.status = platform_wait_process(pid, kRunLimitMs);
    // A status of -2 is taken as still running at the limit. The program is stopped before its
    // output is read, so the text up to then is still returned.
    if (r.status == -2) platform_stop_process(pid, 2000);
    r.output = pellory_test_read_file(output);
    return r;
}

std::string QuestProgram::archive(const Package& package) const {
    const std::string folder = m_dir + "/package-" + package.id;
    // The empty first element is filled with the path of zip below, and element 4 is the archive's
    // path, which is returned; keep both positions when adding options. With -j the folders are
    // dropped, so the manifest lies at the archive's root.
    std::vector<std::string> argv = {
        "", "-q", "-j", "-X", m_dir + "/" + package.id + ".snesmod", folder + "/manifest.toml"};
    write_file(folder + "/manifest.toml", package.manifest);
    for (const auto& [name, bytes] : package.files) {
        write_file(folder + "/" + name, bytes);
        argv.push_back(folder + "/" + name);
    }
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("zip", path ? path : "/usr/bin:/bin", &argv[0])) return "";
    return platform_run_process(argv, m_dir + "/zip.txt") == 0 ? argv[4] : "";
}

// Writes what an installed and enabled package leaves on disk, without the launcher. The version
// folder must agree with the version in manifest_head. The state file is replaced whole, so after
// a second call only the second package is listed.
void QuestProgram::install_by_hand(const Package& package, const std::vector<std::string>& features) const {
    const std::string folder = mods_root() + "/packages/" + package.id + "/1.0.0";
    write_file(folder + "/manifest.toml", package.manifest);
    for (const auto& [name, bytes] : package.files) write_file(folder + "/" + name, bytes);
    std::string state =
        "format_version = 1\n\n[[package]]\nid = \"" + package.id + "\"\nversion = \"1.0.0\"\n";
    for (const std::string& f : features) {
        // A feature is "id" or "id:option=value". From "translation:language=fr" come the id
        // "translation" and, with the colon at 11 and the "=" at 20, the eight characters
        // "language" and the value "fr". Without a colon the feature is only enabled.
        const size_t colon = f.find(':');
        state += "\n[[feature]]\npackage_id = \"" + package.id + "\"\nid = \"" + f.substr(0, colon) +
                 "\"\nenabled = true\n";
        if (colon == std::string::npos) continue;
        const size_t eq = f.find('=', colon);
        // In TOML this table belongs to the [[feature]] entry written last, so it has to follow
        // its own feature directly.
        state += "\n[feature.values]\n" + f.substr(colon + 1, eq - colon - 1) + " = \"" + f.substr(eq + 1) +
                 "\"\n";
    }
    write_file(mods_root() + "/state.toml", state);
}

std::string QuestProgram::sha256_of(const std::string& path) {
    const std::string bytes = pellory_test_read_file(path);
    uint8_t digest[32];
    vantrelui_sha256_compute(bytes.data(), bytes.size(), digest);
    // 64 digits and the terminator: each step writes two digits and a zero that the next step
    // overwrites.
    char hex[65];
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

QuestProgram::Package quest_translation_package() {
    QuestProgram::Package p;
    p.id = "quest-extras";
    p.manifest = manifest_head(p.id, "Quest Extras") +
                 "\n[[feature]]\nid = \"translation\"\nname = \"Translated text\"\n"
                 "description = \"Shows the greeting in another language.\"\n"
                 "\n[[option]]\nfeature = \"translation\"\nid = \"language\"\nlabel = \"Language\"\n"
                 "type = \"choice\"\ndefault = \"en\"\n"
                 "\n[[option.choice]]\nvalue = \"en\"\nlabel = \"English\"\n"
                 "\n[[option.choice]]\nvalue = \"fr\"\nlabel = \"French\"\n"
                 "\n[[plugin]]\nfeature = \"translation\"\nid = \"quest.text\"\n";
    // The greeting's five glyph bytes at ROM offset $10 ("HELLO", tests/roms/test_quest.inc) in
    // French, through the glyphs of the game's font.
    std::string table = "default_lang = \"en\"\n";
    for (const auto& [c, hex] : {std::pair{"A", "01"}, {"L", "04"}, {"S", "07"}, {"T", "08"}, {"U", "09"}})
        table += std::string("[[glyph]]\nchar = \"") + c + "\"\nhex = \"" + hex + "\"\n";
    // The source bytes spell HELLO, and SALUT becomes 07 01 04 09 08 through the glyphs above, so
    // the replacement has the same five bytes of length.
    table += "[[rom_patch]]\naddress = 0x10\nsource_hex = \"03 02 04 04 05\"\nfr = \"SALUT\"\n";
    p.files = {{"translation.toml", table}};
    return p;
}

QuestProgram::Package quest_voice_package() {
    QuestProgram::Package p;
    p.id = "quest-voice";
    p.manifest =
        manifest_head(p.id, "Quest Narrator") +
        "\n[[feature]]\nid = \"narrator\"\nname = \"Narrator voice\"\n"
        "\n[[option]]\nfeature = \"narrator\"\nid = \"gain\"\nlabel = \"Volume\"\ntype = \"integer\"\n"
        "default = 100\nmin = 0\nmax = 200\nstep = 10\n"
        "\n[[plugin]]\nfeature = \"narrator\"\nid = \"quest.voice\"\n";
    // Half a second of a 500 Hz square wave at 16,000 Hz, 16-bit little-endian mono.
    std::string voice;
    for (int i = 0; i < 8000; i++) {
        // The sign flips every 16 samples, so a period is 32 samples: 16,000 / 32 = 500 Hz.
        const int16_t s = (i / 16) % 2 ? -12000 : 12000;
        // Low byte first: 12000 is 0x2EE0 and gives E0 2E, -12000 gives 20 D1.
        voice += {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
    }
    p.files = {{"voice.raw", voice}};
    return p;
}

QuestProgram::Package quest_variant_package() {
    const std::string main_rom = pellory_test_read_file(pellory_test_rom_path("test_quest"));
    const std::string alt_rom = pellory_test_read_file(pellory_test_rom_path("test_quest_alt"));
    QuestProgram::Package p;
    p.id = "quest-alt";
    // The head names the hash of the ROM before patching, target_sha256 the one after it. The
    // variant refers to the patch by its id, and the patch to its file by the name used in
    // p.files.
    p.manifest = manifest_head(p.id, "Alternative Quest") +
                 "\n[[feature]]\nid = \"alt\"\nname = \"Alternative quest\"\n"
                 "\n[[patch]]\nfeature = \"alt\"\nid = \"alt\"\nfile = \"alt.ips\"\ntarget_sha256 = \"" +
                 QuestProgram::sha256_of(pellory_test_rom_path("test_quest_alt")) +
                 "\"\n"
                 "\n[[variant]]\nfeature = \"alt\"\nid = \"alt-quest\"\ndisplay_name = \"Alt Quest\"\n"
                 "module = \"quest-alt\"\nselector_group = \"quest\"\nselector_order = 1\npatch = \"alt\"\n"
                 "selector_wram = \"0x0300=1\"\n";
    p.files = {{"alt.ips", ips_patch(main_rom, alt_rom)}};
    return p;
}

std::string quest_shot_command(const std::string& file) {
    return "click:4,4;wait:5;shot:" + file + ";";
}

bool quest_read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
    const std::string data = pellory_test_read_file(path);
    int w = 0, h = 0, max = 0, used = 0;
    // %n is not counted in sscanf's result, hence 3. For "P6 4 2 255" and a newline, `used` is 10,
    // the pixels start at 11, and 11 + 4 * 2 * 3 = 35 bytes are needed.
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255 || w <= 0 ||
        h <= 0)
        return false;
    used++;  // the one white-space byte after the header
    if (data.size() < static_cast<size_t>(used) + static_cast<size_t>(w) * h * 3) return false;
    pixels->resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < pixels->size(); i++) {
        // Three bytes become 0x00RRGGBB: 255, 128, 0 gives 0xFF8000.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data() + used + i * 3);
        (*pixels)[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    *width = w;
    *height = h;
    return true;
}

bool quest_read_png(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
    uint32_t w = 0, h = 0;
    if (!ref_read_png(path, pixels, &w, &h)) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

void quest_expect_picture(const std::string& path, const std::string& name) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    const bool ppm = path.size() > 4 && path.compare(path.size() - 4, 4, ".ppm") == 0;
    // Any ending but a lower-case ".ppm" is read as PNG. A failed ASSERT leaves only this
    // function, so the calling test goes on.
    ASSERT_TRUE(ppm ? quest_read_ppm(path, &pixels, &w, &h) : quest_read_png(path, &pixels, &w, &h))
        << "no picture at " << path;
    expect_reference(name, pixels, w, h);
}
