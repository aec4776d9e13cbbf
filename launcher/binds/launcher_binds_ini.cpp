#include <cstdio>

#include "launcher/binds/launcher_binds.h"

namespace {

size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && binds_is_blank(s[i])) i++;
    return i;
}

// A line whose first non-blank character is '[': its name up to the first ']' or the end.
bool section_of(std::string_view line, std::string_view* name) {
    const size_t open = skip_blanks(line, 0);
    if (open >= line.size() || line[open] != '[') return false;
    size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) close = line.size();
    *name = line.substr(open + 1, close - open - 1);
    return true;
}

std::string_view trim_reader_line(std::string_view s) {
    size_t start = skip_blanks(s, 0);
    size_t end = s.size();
    while (end > start && (binds_is_blank(s[end - 1]) || s[end - 1] == '\r')) end--;
    return s.substr(start, end - start);
}

}  // namespace

namespace {

// Calls `on_entry(section, key, value)` for each key line in file order until it answers true.
// Lines are looked at in place: a pad order is read twice per frame and must not allocate per line.
template <class OnEntry>
void walk_entries(std::string_view text, unsigned flags, OnEntry on_entry) {
    std::string_view section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A line is read up to a NUL, as every reader of these files reads it.
        std::string_view raw = text.substr(start, end - start);
        raw = raw.substr(0, raw.find('\0'));
        const std::string_view line = trim_reader_line(raw);
        start = end + 1;
        if (line.empty() || line[0] == '#' ||
            ((flags & ConfigIniReader::kSemicolonComments) && line[0] == ';'))
            continue;
        std::string_view name;
        if (section_of(line, &name)) {
            section = name;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = line.substr(skip_blanks(line, eq + 1));
        if (flags & ConfigIniReader::kCutValueAtHash) value = value.substr(0, value.find('#'));
        if (on_entry(section, trim_reader_line(line.substr(0, eq)), trim_reader_line(value))) return;
    }
}

}  // namespace

ConfigIniReader::ConfigIniReader(const char* path, unsigned flags) {
    std::string text;
    if (binds_read_file(path, &text) != BindsRead::Ok) return;
    walk_entries(text, flags, [this](std::string_view section, std::string_view key, std::string_view value) {
        m_entries.push_back({std::string(section), std::string(key), std::string(value)});
        return false;
    });
}

bool ConfigIniReader::lookup(const char* path, unsigned flags, std::string_view section, std::string_view key,
                             std::string* value) {
    std::string text;
    if (binds_read_file(path, &text) != BindsRead::Ok) return false;
    bool found = false;
    walk_entries(text, flags, [&](std::string_view s, std::string_view k, std::string_view v) {
        if (!binds_equal_no_case(s, section) || !binds_equal_no_case(k, key)) return false;
        value->assign(v);
        found = true;
        return true;
    });
    return found;
}

const std::string* ConfigIniReader::find(std::string_view section, std::string_view key) const {
    for (const Entry& e : m_entries)
        if (binds_equal_no_case(e.section, section) && binds_equal_no_case(e.key, key)) return &e.value;
    return nullptr;
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return false;
    const std::string wanted = binds_one_line(section);
    const std::string key_text = binds_one_line(key);
    char line[768];
    std::snprintf(line, sizeof line, "%s = %s", key_text.c_str(), binds_one_line(value).c_str());
    char header[96];
    std::snprintf(header, sizeof header, "[%s]", wanted.c_str());

    std::string text;
    const BindsRead read = binds_read_file(path, &text);
    if (read == BindsRead::Unreadable) return false;
    std::vector<std::string> lines = binds_split_lines(text);

    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); i++) {
        std::string_view name;
        if (section_of(lines[i], &name) && binds_equal_no_case(name, wanted)) head = i;
    }
    if (lines.empty()) {
        lines = {header, line};
    } else if (head == lines.size()) {
        if (!lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.emplace_back(line);
    } else {
        size_t end = head + 1;
        std::string_view name;
        while (end < lines.size() && !section_of(lines[end], &name)) end++;
        size_t hit = end;
        for (int pass = 0; pass < 2 && hit == end; pass++)
            for (size_t i = head + 1; i < end && hit == end; i++)
                if (binds_line_assigns(lines[i], key_text, true, pass == 1)) hit = i;
        if (hit != end) {
            lines[hit] = line;
        } else {
            size_t after = head + 1;
            for (size_t i = head + 1; i < end; i++)
                if (skip_blanks(lines[i], 0) < lines[i].size()) after = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), line);
        }
        // A key the file holds more than once (twice in the section, or again in a later section
        // of the same name) gets the new line in every active copy: the host's reader takes the
        // last copy, so an edit of the first alone was lost at the next start.
        bool inside = false;
        for (std::string& l : lines) {
            std::string_view name;
            if (section_of(l, &name)) {
                inside = binds_equal_no_case(name, wanted);
            } else if (inside && binds_line_assigns(l, key_text, true, false)) {
                l = line;
            }
        }
    }
    return binds_write_lines(path, lines);
}
