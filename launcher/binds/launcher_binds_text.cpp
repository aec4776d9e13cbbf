/*
 * Reads and writes whole binding files and supplies the small text helpers that their parsers
 * share. A reader calls binds_read_file and then splits the text into lines; a writer joins its
 * lines and replaces the file through binds_write_text. Failures on either side land in one shared
 * record, which holds the first path and reason until binds_clear_failure is called.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"

namespace {

// Binding files are a few kilobytes; anything near this is not one.
constexpr size_t kMaxBindsFileBytes = 16u << 20;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// Set and cleared together with s_failure; a non-empty s_failure is what marks a recorded failure.
std::string s_failed_path;
std::string s_failure;

// Only the first failure since the last clear is kept: what a module does after it (reloading
// the file) must not cover the reason the user needs.
void note_failure(const char* path, int error) {
    if (!s_failure.empty()) return;
    s_failed_path = path ? path : "";
    // An error of 0 would describe success, so it is reported as a plain I/O error.
    s_failure = std::strerror(error ? error : EIO);
}

}  // namespace

void binds_clear_failure() {
    s_failed_path.clear();
    s_failure.clear();
}

bool binds_last_failure(std::string* path, std::string* reason) {
    // Without a failure both outputs keep what they held.
    if (s_failure.empty()) return false;
    *path = s_failed_path;
    *reason = s_failure;
    return true;
}

BindsRead binds_read_file(const char* path, std::string* text) {
    // Cleared first, so that no answer other than Ok leaves old text behind.
    text->clear();
    if (!path || !*path) return BindsRead::Missing;
    // One look at the file on the common path: the pad order is read every frame.
    uint64_t size = 0;
    if (!platform_regular_file_size(path, &size)) {
        // Missing and Unreadable must stay apart: launcher_ini_kv_write creates a missing file but
        // refuses one it could not read, since writing then would lose its contents.
        if (!platform_file_exists(path)) return BindsRead::Missing;
        note_failure(path, platform_is_directory(path) ? EISDIR : EINVAL);
        return BindsRead::Unreadable;
    }
    if (size > kMaxBindsFileBytes) {
        note_failure(path, EFBIG);
        return BindsRead::Unreadable;
    }
    FileHandle file(std::fopen(path, "rb"), &std::fclose);
    if (!file) {
        note_failure(path, errno);
        return BindsRead::Unreadable;
    }
    // One read of the size seen (and a byte more, to notice a file that grew since), without
    // stdio's own buffer: config.ini is read several times per launcher frame.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // For a size of 100 the buffer is 101 bytes and a normal read yields 100. Getting all 101
    // means the file grew, and the loop below fetches the rest.
    text->resize(static_cast<size_t>(size) + 1);
    text->resize(std::fread(text->data(), 1, text->size(), file.get()));
    if (text->size() > size) {
        char chunk[4096];
        size_t n;
        while (text->size() <= kMaxBindsFileBytes && (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            text->append(chunk, n);
    }
    // The growth loop stops just past the limit, so the size is checked again here.
    if (std::ferror(file.get()) || text->size() > kMaxBindsFileBytes) {
        note_failure(path, std::ferror(file.get()) ? EIO : EFBIG);
        text->clear();
        return BindsRead::Unreadable;
    }
    return BindsRead::Ok;
}

// A final line break adds no empty line. A carriage return is dropped only before a line feed:
// "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string> binds_split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        size_t stop = end;
        if (!last && stop > start && text[stop - 1] == '\r') stop--;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// Each line ends in a bare line feed, so a file split by binds_split_lines comes back without its
// carriage returns.
bool binds_write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return binds_write_text(path, text);
}

// A line break inside a value would start a new line in the file, so the text ends there; null
// gives an empty string.
std::string binds_one_line(const char* text) {
    if (!text) return std::string();
    return std::string(text, std::strcspn(text, "\r\n"));
}

void binds_copy(char* out, size_t size, std::string_view text) {
    if (!out || size == 0) return;
    // Without a NUL find answers npos, the largest size, and the other limits decide: size 4 and
    // "abcdef" give "abc".
    const size_t n = std::min({text.size(), size - 1, text.find('\0')});
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool binds_is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Folds only A to Z, so the result does not depend on the locale.
bool binds_equal_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// As binds_split_lines, but with each line cut at its first NUL.
std::vector<std::string> binds_reader_lines(std::string_view text) {
    std::vector<std::string> lines = binds_split_lines(text);
    for (std::string& line : lines) line.resize(std::strlen(line.c_str()));
    return lines;
}

bool binds_write_text(const char* path, const std::string& text) {
    // Keeps a stale error from an earlier call out of the recorded reason.
    errno = 0;
    if (platform_write_file_atomic(path, text.data(), text.size())) return true;
    note_failure(path, errno);
    return false;
}

std::string_view binds_trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string binds_lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The key must be followed by '=' after optional blanks, so "AB=1" does not assign A. With
// commented set, only lines such as "# A = 1" match.
bool binds_line_assigns(std::string_view line, std::string_view key, bool ignore_case, bool commented) {
    size_t i = 0;
    while (i < line.size() && binds_is_blank(line[i])) i++;
    const bool hash = i < line.size() && line[i] == '#';
    if (hash != commented) return false;
    if (commented)
        while (++i < line.size() && binds_is_blank(line[i])) {
        }
    if (line.size() - i < key.size()) return false;
    const std::string_view head = line.substr(i, key.size());
    if (ignore_case ? !binds_equal_no_case(head, key) : head != key) return false;
    i += key.size();
    while (i < line.size() && binds_is_blank(line[i])) i++;
    return i < line.size() && line[i] == '=';
}

// Reads leading digits, so "27x" gives 27; 0 stands for no key, which also covers numbers out of
// range.
int32_t binds_scancode_from_number(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || n < 1 || n > BINDING_SCANCODE_LAST) return 0;
    return static_cast<int32_t>(n);
}

const char* binds_scancode_name(int32_t code) {
    const char* name = code == 0 ? "" : platform_sdl_get_scancode_name(code);
    return *name ? name : "None";
}
