/*
 * Reads the line-based TOML subset into typed values and answers questions about the package
 * model. TomlLineReader::next cuts a stream into classified lines with strip_comment and the
 * trimming helper; the value text of a line then goes to parse_string, parse_bool, parse_int or
 * parse_hex_u32. Both number parsers share one digit loop that checks its limit before the value
 * grows. Going the other way, quote_toml writes what parse_string reads, so their escapes must
 * change together.
 */
#include "mods/mod_toml.h"

namespace Pellory {

namespace {

// Compared by hand so the C locale has no say, and a negative char from UTF-8 text is simply no
// space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_view(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) begin++;
    while (end > begin && is_space(text[end - 1])) end--;
    return text.substr(begin, end - begin);
}

// 99 is above the bases in use (8, 10 and 16), so one test against the base refuses both a
// non-digit and a digit too large, such as '8' in octal.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits of one base filling the whole text, at least one, with the value at most `limit`.
bool parse_digits(std::string_view digits, unsigned base, uint64_t limit, uint64_t& out) {
    if (digits.empty()) return false;
    uint64_t value = 0;
    for (char c : digits) {
        const unsigned d = static_cast<unsigned>(digit_value(c));
        if (d >= base) return false;
        // Tests value * base + d <= limit without overflowing. In base 10 with limit 4294967295,
        // value 429496729 may take a 5 but not a 6, since (limit - 6) / 10 is 429496728. The limit
        // must be at least base - 1, or limit - d would wrap.
        if (value > (limit - d) / base) return false;
        value = value * base + d;
    }
    out = value;
    return true;
}

}  // namespace

std::string trim(std::string_view text) {
    return std::string(trim_view(text));
}

std::string_view strip_comment(std::string_view raw_line) {
    bool in_string = false;
    for (size_t i = 0; i < raw_line.size(); i++) {
        const char c = raw_line[i];
        // Skips the hidden character, so an escaped quote does not end the string and expose a
        // later '#'.
        if (in_string && c == '\\') {
            i++;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (c == '#' && !in_string) {
            return raw_line.substr(0, i);
        }
    }
    return raw_line;
}

bool TomlLineReader::next(TomlLine& line) {
    while (std::getline(m_in, m_raw)) {
        m_number++;
        // A view into m_raw, valid until the next getline; what leaves the function is copied into
        // strings first.
        const std::string_view text = trim_view(strip_comment(m_raw));
        if (text.empty()) continue;
        line = TomlLine{};
        line.number = m_number;
        line.text = std::string(text);
        // Tried before the '=' search, so [[a=b]] is a header. The shortest match, [[]], gives an
        // empty name.
        if (text.size() >= 4 && text.starts_with("[[") && text.ends_with("]]")) {
            line.kind = TomlLine::Kind::Header;
            line.name = trim(text.substr(2, text.size() - 4));
            return true;
        }
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            line.kind = TomlLine::Kind::NoEquals;
            return true;
        }
        line.kind = TomlLine::Kind::KeyValue;
        // The first '=' splits, so a value may hold more of them. An empty key or value is passed
        // on for the caller to judge.
        line.key = trim(text.substr(0, equals));
        line.value = trim(text.substr(equals + 1));
        return true;
    }
    return false;
}

bool parse_string(std::string_view value, std::string& out) {
    const std::string_view text = trim_view(value);
    // Two characters are needed so that a lone quote cannot serve as both ends.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string result;
    result.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); i++) {
        const char c = inner[i];
        if (c != '\\') {
            result.push_back(c);
            continue;
        }
        // A backslash right before the closing quote escapes that quote, so the string is
        // unclosed.
        if (++i == inner.size()) return false;
        switch (inner[i]) {
            case '"': result.push_back('"'); break;
            case '\\': result.push_back('\\'); break;
            case 'n': result.push_back('\n'); break;
            case 'r': result.push_back('\r'); break;
            case 't': result.push_back('\t'); break;
            default: return false;
        }
    }
    out = std::move(result);
    return true;
}

bool parse_bool(std::string_view value, bool& out) {
    const std::string_view text = trim_view(value);
    if (text == "true") {
        out = true;
        return true;
    }
    if (text == "false") {
        out = false;
        return true;
    }
    return false;
}

bool parse_int(std::string_view value, int64_t& out) {
    std::string_view text = trim_view(value);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    // The negative range reaches one further: -9223372036854775808 parses, +9223372036854775808
    // does not.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    if (!parse_digits(text, 10, limit, magnitude)) return false;
    // Negating while unsigned keeps 2^63 free of signed overflow; the cast then gives the smallest
    // int64.
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool parse_hex_u32(std::string_view value, uint32_t& out) {
    std::string_view text = trim_view(value);
    std::string unquoted;
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'')) {
        if (!parse_string(text, unquoted)) return false;
        text = trim_view(unquoted);
    }
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    unsigned base = 10;
    // Looked at once the sign is gone: "0x1F" is 31, "010" is 8, "08" fails, and a lone "0" stays
    // decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    if (!parse_digits(text, base, 0xFFFFFFFFu, magnitude)) return false;
    // A negated nonzero value wraps far beyond 32 bits.
    if (negative && magnitude != 0) return false;
    out = static_cast<uint32_t>(magnitude);
    return true;
}

// Escaping line feeds keeps the value on one physical line, which the line reader needs.
std::string quote_toml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    return out;
}

// Without slashes or a leading dot no id can be ".." or a path of several parts, though "a..b"
// passes.
bool valid_id(std::string_view text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_lower_hex(std::string_view text, size_t digits) {
    if (text.size() != digits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool validate_option_value(const Option& option, std::string_view value, std::string* error) {
    const char* reason = nullptr;
    switch (option.type) {
        case OptionType::boolean:
            if (value != "true" && value != "false") reason = " must be true or false";
            break;
        case OptionType::choice: {
            bool known = false;
            for (const OptionChoice& choice : option.choices) known = known || choice.value == value;
            if (!known) reason = " has an unknown choice";
            break;
        }
        case OptionType::integer: {
            int64_t number = 0;
            // A step of 0 must stop the chain before the modulo divides by it. Steps count from
            // min, not from zero: min 1, max 10, step 3 takes 1, 4, 7 and 10.
            bool ok =
                parse_int(value, number) && option.step > 0 && number >= option.min && number <= option.max;
            // The difference of two int64 values with min <= number always fits uint64.
            ok = ok && (static_cast<uint64_t>(number) - static_cast<uint64_t>(option.min)) %
                               static_cast<uint64_t>(option.step) ==
                           0;
            if (!ok) reason = " is outside its allowed range";
            break;
        }
        default: reason = " is outside its allowed range"; break;
    }
    if (reason == nullptr) return true;
    if (error) *error = option.label + reason;
    return false;
}

// The pointer leads into the package's own list and goes stale when that list grows.
const Feature* find_feature(const Package& package, std::string_view feature_id) {
    for (const Feature& feature : package.features) {
        if (feature.id == feature_id) return &feature;
    }
    return nullptr;
}

Feature* find_feature(Package& package, std::string_view feature_id) {
    // Casting const away is sound here, as the caller's package is not const.
    return const_cast<Feature*>(find_feature(static_cast<const Package&>(package), feature_id));
}

const Option* find_option(const Package& package, std::string_view feature_id, std::string_view option_id) {
    for (const Option& option : package.options) {
        if (option.feature == feature_id && option.id == option_id) return &option;
    }
    return nullptr;
}

const Resource* find_resource(const Package& package, std::string_view feature_id,
                              std::string_view resource_id) {
    for (const Resource& resource : package.resources) {
        if (resource.feature == feature_id && resource.id == resource_id) return &resource;
    }
    return nullptr;
}

bool resource_is_directory(const Resource& resource) {
    return resource.format == "directory" || resource.format == "folder";
}

std::string hex32(const uint8_t digest[32]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < 32; i++) {
        // 0x3A gives '3' from the high four bits, then 'a' from the low.
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
}

}  // namespace Pellory
