#include "shell/rom_resolve.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hw/cart/cart.h"
#include "platform/platform_diag.h"
#include "platform/platform_dialog.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"
#include "runtime/checksum.h"
#include "shell/host_paths.h"

// ---- ROM images ----------------------------------------------------------------------------

// ROM images come in multiples of 1 KiB (real cartridges in multiples of 32 KiB); copier units
// put a 512-byte block in front, which leaves the file 512 past a whole KiB.
uint32_t rom_image_copier_header_size(uint64_t file_size) {
    return file_size % 1024 == 512 ? 512 : 0;
}

bool rom_image_load(const char* path, RomImage* image) {
    if (!image) return false;
    *image = RomImage{nullptr, nullptr, 0};
    if (!path || !path[0]) return false;
    uint64_t file_size = 0;
    // Only a regular file: a folder opens as a stream here, and a pipe would wait for a writer.
    if (!platform_regular_file_size(path, &file_size)) {
        platform_diag(nullptr, "[Launcher] Cannot open '%s'\n", path);
        return false;
    }
    const uint32_t header = rom_image_copier_header_size(file_size);
    if (file_size - header > ROM_IMAGE_MAX_SIZE) {
        platform_diag(nullptr, "[Launcher] '%s' is too large for a ROM image (%llu bytes)\n", path,
                      static_cast<unsigned long long>(file_size));
        return false;
    }
    if (file_size == header) return false;  // empty, or a copier header alone
    FILE* file = platform_open_regular(path, nullptr);
    if (!file) {
        platform_diag(nullptr, "[Launcher] Cannot open '%s'\n", path);
        return false;
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(file_size)));
    const bool whole = bytes && std::fread(bytes, 1, static_cast<size_t>(file_size), file) == file_size;
    std::fclose(file);
    if (!whole) {
        std::free(bytes);
        return false;
    }
    image->file = bytes;
    image->data = bytes + header;
    image->size = static_cast<size_t>(file_size - header);
    return true;
}

void rom_image_free(RomImage* image) {
    if (!image) return;
    std::free(image->file);
    *image = RomImage{nullptr, nullptr, 0};
}

static void sha256_hex(const uint8_t digest[32], char text[65]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[64] = '\0';
}

bool rom_image_sha256_hex(const uint8_t* file, size_t file_size, char hex[65]) {
    hex[0] = '\0';
    const uint32_t header = rom_image_copier_header_size(file_size);
    if (!file || file_size <= header) return false;
    uint8_t digest[32];
    sha256_compute(file + header, file_size - header, digest);
    sha256_hex(digest, hex);
    return true;
}

bool pellory_rom_is_readable(const char* path) {
    FILE* file = platform_open_regular(path, nullptr);
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool pellory_rom_check(const char* path, char* reason, size_t size) {
    if (!reason || size == 0) return false;
    reason[0] = '\0';
    auto refuse = [&](const char* format, auto... args) {
        if constexpr (sizeof...(args) == 0)
            std::snprintf(reason, size, "%s", format);
        else
            std::snprintf(reason, size, format, args...);
        return false;
    };
    if (!path || !path[0]) return refuse("no ROM file was named");
    uint64_t file_size = 0;
    FILE* file = platform_open_regular(path, &file_size);
    if (!file) {
        const int error = errno;
        if (error == ENOENT) return refuse("there is no file at this path");
        if (error == EISDIR) return refuse("it is a folder, not a ROM image");
        if (error == ENXIO) return refuse("it is not a regular file (a pipe or a device), not a ROM image");
        return refuse("it cannot be read (%s)", std::strerror(error));
    }
    std::fclose(file);
    const uint64_t data = file_size - rom_image_copier_header_size(file_size);
    const unsigned long long bytes = file_size;
    if (file_size == 0) return refuse("the file is empty");
    if (file_size < CART_ROM_MIN_BYTES)
        return refuse("it is too small to be a SNES ROM image (%llu bytes; at least %u)", bytes,
                      static_cast<unsigned>(CART_ROM_MIN_BYTES));
    if (data > CART_ROM_MAX_BYTES)
        return refuse("it is larger than any SNES cartridge (%llu bytes; at most %u MiB)", bytes,
                      static_cast<unsigned>(CART_ROM_MAX_BYTES >> 20));
    return true;
}

// ---- identity checks ---------------------------------------------------------------------------

static bool image_sha256(const char* path, uint8_t digest[32]) {
    RomImage image;
    if (!rom_image_load(path, &image)) return false;
    sha256_compute(image.data, image.size, digest);
    rom_image_free(&image);
    return true;
}

static void report_wrong_rom(const char* text) {
    platform_diag(nullptr, "[Launcher] %s\n", text);
    platform_sdl_show_simple_message_box(PLATFORM_SDL_MESSAGEBOX_WARNING, "Wrong ROM", text, nullptr);
}

bool pellory_rom_verify_sha256(const char* path, const uint8_t* expected) {
    if (!expected) return true;
    uint8_t got[32];
    if (!image_sha256(path, got)) return false;
    if (std::memcmp(got, expected, 32) == 0) return true;
    char want_hex[65];
    char got_hex[65];
    sha256_hex(expected, want_hex);
    sha256_hex(got, got_hex);
    char text[512];
    std::snprintf(text, sizeof text,
                  "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.",
                  want_hex, got_hex);
    report_wrong_rom(text);
    return false;
}

bool pellory_rom_verify_crc32(const char* path, uint32_t expected) {
    if (expected == 0) return true;
    RomImage image;
    if (!rom_image_load(path, &image)) return false;
    const uint32_t got = crc32_compute(image.data, image.size);
    rom_image_free(&image);
    if (got == expected) return true;
    char text[256];
    std::snprintf(
        text, sizeof text,
        "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.",
        static_cast<unsigned>(expected), static_cast<unsigned>(got));
    report_wrong_rom(text);
    return false;
}

int pellory_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count) {
    uint8_t got[32];
    if (!image_sha256(path, got)) return -1;
    for (size_t i = 0; digests && i < count; i++) {
        if (std::memcmp(digests[i], got, 32) == 0) return static_cast<int>(i);
    }
    char got_hex[65];
    sha256_hex(got, got_hex);
    platform_diag(nullptr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", got_hex);
    return -1;
}

// ---- rom.cfg ----------------------------------------------------------------------------------

static std::mutex s_cache_lock;
static std::string s_cache_override;

static std::string cache_path() {
    {
        std::lock_guard<std::mutex> hold(s_cache_lock);
        if (!s_cache_override.empty()) return s_cache_override;
    }
    char beside_exe[ROM_CACHE_PATH_BYTES];
    if (pellory_exe_dir_path("rom.cfg", beside_exe, sizeof beside_exe)) return beside_exe;
    return "rom.cfg";
}

void pellory_rom_cache_use_path(const char* path) {
    std::lock_guard<std::mutex> hold(s_cache_lock);
    s_cache_override = path ? path : "";
}

static bool has_control_byte(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The first line of the rom.cfg at `path`, as pellory_rom_cache_read takes it: the line without
// the carriage returns that end it. A line that does not fit `size` is no remembered path (its cut
// front would name some other file), nor is one with a control byte inside (a carriage return
// followed by more of the line among them) or one longer than ROM_CACHE_FILE_CAP.
static bool read_cache_line(const std::string& path, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    FILE* file = platform_open_regular(path.c_str(), nullptr);
    if (!file) return false;
    std::string line;
    size_t taken = 0;
    bool after_carriage_return = false;
    bool whole = true;
    int c;
    while (whole && (c = std::fgetc(file)) != EOF && c != '\n') {
        if (++taken > ROM_CACHE_FILE_CAP) {
            whole = false;
        } else if (c == '\r') {
            after_carriage_return = true;  // the line's end, unless more of the line follows
        } else {
            line.push_back(static_cast<char>(c));
            whole = !after_carriage_return && line.size() < size;
        }
    }
    std::fclose(file);
    if (!whole || line.empty() || has_control_byte(line.data(), line.size())) return false;
    std::memcpy(out, line.c_str(), line.size() + 1);
    return true;
}

bool pellory_rom_cache_read(char* out, size_t size) {
    return read_cache_line(cache_path(), out, size);
}

bool pellory_rom_cache_write(const char* path) {
    if (!path || !path[0] || has_control_byte(path, std::strlen(path))) return false;
    const std::string text = std::string(path) + "\n";
    return platform_update_file(cache_path().c_str(), text.data(), text.size());
}

// ---- rom.cfg around a launcher's choice ----------------------------------------------------------

namespace {

// One place of rom.cfg and what it held when the launcher opened.
struct HeldCache {
    std::string path;  // absolute
    bool existed = false;
    std::vector<uint8_t> bytes;
};
std::vector<HeldCache> s_held;
bool s_holding = false;

// The places rom.cfg is read from, absolute: the host's, and the working folder's, where the
// launcher keeps it too (most often the same file).
std::vector<std::string> cache_places() {
    std::vector<std::string> places;
    char full[ROM_CACHE_PATH_BYTES * 2];
    for (const std::string& place : {cache_path(), std::string("rom.cfg")}) {
        if (!platform_abspath(place.c_str(), full, sizeof full)) continue;
        bool known = false;
        for (const std::string& other : places)
            known = known || other == full || platform_same_file(other.c_str(), full);
        if (!known) places.emplace_back(full);
    }
    return places;
}

// A rom.cfg's bytes, when it is a regular file of a sensible size.
bool read_cache_bytes(const std::string& path, std::vector<uint8_t>* bytes) {
    return platform_read_regular_file(path.c_str(), ROM_CACHE_FILE_CAP, bytes);
}

// The first line of rom.cfg bytes without its line end; empty when it holds a NUL byte.
std::string first_line(const std::vector<uint8_t>& bytes) {
    std::string line(bytes.begin(), bytes.end());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line.find('\0') == std::string::npos ? line : std::string();
}

// Whether the first line of rom.cfg bytes names `rom` (the same text, absolute path or file).
bool cache_names(const std::vector<uint8_t>& bytes, const char* rom) {
    const std::string line = first_line(bytes);
    if (line.empty()) return false;
    if (line == rom) return true;
    char a[ROM_CACHE_PATH_BYTES * 2], b[ROM_CACHE_PATH_BYTES * 2];
    if (platform_abspath(line.c_str(), a, sizeof a) && platform_abspath(rom, b, sizeof b) &&
        std::strcmp(a, b) == 0)
        return true;
    return platform_same_file(line.c_str(), rom);
}

// A place of rom.cfg that names `rom`, which has not loaded: back to what it held when that named
// another ROM, else removed. `why` says why `rom` goes: it failed to load, or the launcher was
// closed on it without playing. With `changes_only` a place left as it stood at the hold (given
// back what it held, or removed where there was none) is not spoken of: only one that lost what
// it held is.
void give_back_place(const HeldCache& h, const char* rom, const std::string& why, bool changes_only) {
    if (h.existed && !cache_names(h.bytes, rom) &&
        platform_update_file(h.path.c_str(), h.bytes.data(), h.bytes.size())) {
        if (!changes_only)
            platform_diag(nullptr, "[Launcher] %s; %s names the ROM it named before again\n", why.c_str(),
                          h.path.c_str());
    } else if (platform_remove_file(h.path.c_str())) {
        if (!changes_only || h.existed)
            platform_diag(nullptr, "[Launcher] %s; %s no longer names it\n", why.c_str(), h.path.c_str());
    }
}

}  // namespace

void pellory_rom_cache_hold(void) {
    std::vector<HeldCache> held;
    for (const std::string& place : cache_places()) {
        HeldCache h;
        h.path = place;
        h.existed = read_cache_bytes(place, &h.bytes);
        held.push_back(std::move(h));
    }
    std::lock_guard<std::mutex> hold(s_cache_lock);
    s_held = std::move(held);
    s_holding = true;
}

bool pellory_rom_cache_held(void) {
    std::lock_guard<std::mutex> hold(s_cache_lock);
    return s_holding;
}

void pellory_rom_cache_forget(const char* rom) {
    if (!rom || !rom[0]) return;
    std::vector<HeldCache> held;
    {
        std::lock_guard<std::mutex> hold(s_cache_lock);
        held = s_held;
    }
    // Without a hold, what the places hold now: a place naming the ROM then goes.
    for (const std::string& place : cache_places()) {
        bool known = false;
        for (const HeldCache& h : held) known = known || h.path == place;
        if (!known) held.push_back(HeldCache{place, false, {}});
    }
    for (const HeldCache& h : held) {
        std::vector<uint8_t> now;
        if (read_cache_bytes(h.path, &now) && cache_names(now, rom))
            give_back_place(h, rom, std::string(rom) + " has not loaded", false);
    }
}

void pellory_rom_cache_give_back(void) {
    std::vector<HeldCache> held;
    {
        std::lock_guard<std::mutex> hold(s_cache_lock);
        held.swap(s_held);
        s_holding = false;
    }
    for (const HeldCache& h : held) {
        std::vector<uint8_t> now;
        if (!read_cache_bytes(h.path, &now)) continue;
        const std::string rom = first_line(now);
        if (!rom.empty() && !(h.existed && cache_names(h.bytes, rom.c_str())))
            give_back_place(h, rom.c_str(), "the launcher was closed without playing " + rom, true);
    }
}

// ---- the dialog and resolution -------------------------------------------------------------------

bool pellory_pick_rom_file(char* out, size_t size) {
    static const PlatformDialogFilter kFilters[] = {
        {"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"},
        {"All Files (*.*)", "*.*"},
    };
    return platform_dialog_open_file("Select SNES ROM", kFilters, 2, out, size);
}

static const char* command_line_rom(int argc, const char* const* argv) {
    if (!argv) return nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a && a[0] && a[0] != '-') return a;
    }
    return nullptr;
}

// The command-line ROM made absolute, or as given when that fails; false when neither fits.
static bool take_command_line_rom(const char* arg, char* out, size_t size) {
    if (pellory_abspath(arg, out, size)) return true;
    const size_t length = std::strlen(arg);
    if (length < size) {
        std::memcpy(out, arg, length + 1);
        return true;
    }
    out[0] = '\0';
    platform_diag(nullptr, "[Launcher] ROM path is too long (%zu bytes): %s\n", length, arg);
    return false;
}

// Remembers the choice in rom.cfg now, or, when the caller writes rom.cfg itself once the ROM
// has loaded, tells it through `defer`.
static void chosen(const char* path, bool remember, bool* defer) {
    if (defer) {
        *defer = remember;
    } else if (remember) {
        pellory_rom_cache_write(path);
    }
    platform_diag(nullptr, "[Launcher] ROM: %s\n", path);
}

static bool none_selected(char* out) {
    platform_diag(nullptr, "[Launcher] No ROM selected - exiting.\n");
    out[0] = '\0';
    return false;
}

// One expected identity: a SHA-256 (null: any) or a CRC-32 (0: any).
struct Expectation {
    const uint8_t* sha256;
    uint32_t crc32;
    bool by_crc;
};

static bool verify(const char* path, const Expectation& e) {
    return e.by_crc ? pellory_rom_verify_crc32(path, e.crc32) : pellory_rom_verify_sha256(path, e.sha256);
}

static bool resolve_verified(int argc, const char* const* argv, char* out, size_t size, const Expectation& e,
                             bool* defer) {
    if (defer) *defer = false;
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (const char* arg = command_line_rom(argc, argv)) {
        if (!take_command_line_rom(arg, out, size)) return false;
        const bool ok = verify(out, e);
        if (!ok) {
            platform_diag(nullptr,
                          e.by_crc ? "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n"
                                   : "[Launcher] Warning: SHA-256 mismatch for '%s' - continuing anyway\n",
                          out);
        }
        // A mistyped path or a file that is no ROM image is used (the start-up says what is
        // wrong with it) but never replaces the ROM remembered last.
        char reason[160];
        chosen(out, ok && pellory_rom_check(out, reason, sizeof reason), defer);
        return true;
    }
    // A remembered file that is gone is no choice, even where no identity is expected.
    if (pellory_rom_cache_read(out, size) && verify(out, e) && pellory_rom_is_readable(out)) {
        chosen(out, true, defer);
        return true;
    }
    out[0] = '\0';
    for (;;) {
        if (!pellory_pick_rom_file(out, size)) return none_selected(out);
        if (verify(out, e)) {
            chosen(out, true, defer);
            return true;
        }
        out[0] = '\0';
    }
}

bool pellory_launcher_resolve_rom_sha256(int argc, const char* const* argv, char* out, size_t size,
                                         const uint8_t* expected, bool* remember) {
    return resolve_verified(argc, argv, out, size, Expectation{expected, 0, false}, remember);
}

bool pellory_launcher_resolve_rom(int argc, const char* const* argv, char* out, size_t size,
                                  uint32_t expected_crc32) {
    return resolve_verified(argc, argv, out, size, Expectation{nullptr, expected_crc32, true}, nullptr);
}

bool pellory_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, char* out, size_t size,
                                               const uint8_t (*digests)[32], size_t count) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (const char* arg = command_line_rom(argc, argv)) {
        if (!take_command_line_rom(arg, out, size)) return false;
    } else {
        bool have = pellory_rom_cache_read(out, size);
        for (;;) {
            if (!have && !pellory_pick_rom_file(out, size)) return none_selected(out);
            if (pellory_rom_is_readable(out)) break;
            platform_diag(nullptr, "[Launcher] '%s' is not readable - pick again.\n", out);
            out[0] = '\0';
            have = false;
        }
    }
    const bool recognised = count == 0 || pellory_rom_match_sha256(out, digests, count) >= 0;
    if (!recognised) {
        platform_diag(nullptr,
                      "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the "
                      "game may misbehave.\n",
                      out);
    }
    chosen(out, recognised, nullptr);
    return true;
}
