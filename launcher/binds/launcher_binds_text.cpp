#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_fs.h"

namespace {

// Binding files are a few kilobytes; anything near this is not one.
constexpr size_t kMaxBindsFileBytes = 16u << 20;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

BindsRead binds_read_file(const char* path, std::string* text) {
    text->clear();
    if (!path || !*path || !platform_file_exists(path)) return BindsRead::Missing;
    uint64_t size = 0;
    if (!platform_regular_file_size(path, &size) || size > kMaxBindsFileBytes) return BindsRead::Unreadable;
    FileHandle file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return BindsRead::Unreadable;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        text->append(chunk, n);
        if (text->size() > kMaxBindsFileBytes) break;
    }
    if (std::ferror(file.get()) || text->size() > kMaxBindsFileBytes) {
        text->clear();
        return BindsRead::Unreadable;
    }
    return BindsRead::Ok;
}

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

bool binds_write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return platform_write_file_atomic(path, text.data(), text.size());
}

std::string binds_one_line(const char* text) {
    if (!text) return std::string();
    return std::string(text, std::strcspn(text, "\r\n"));
}

bool binds_is_blank(char c) {
    return c == ' ' || c == '\t';
}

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
