// The lobby client's JSON reading and escaping. Server texts are parsed as JSON (nesting depth at
// most 32, strings UTF-8 with their escapes decoded); a member is looked up in the object the
// caller reads, never by searching the text, so a name or chat line chosen by another player
// cannot pose as a field or a row.
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "netplay/vantrel_moderation.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "netplay/vnet_shown_text.h"

using nlohmann::json;

namespace {

constexpr int MAX_DEPTH = 32;
// Keys longer than this find nothing.
constexpr size_t MAX_KEY = 77;

// Deepest nesting of arrays and objects, counting only brackets outside strings. For a text
// that parses, this is its exact depth; others fail the parse anyway.
bool depth_within(const char* text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (const char* p = text; *p; p++) {
        const char c = *p;
        if (in_string) {
            if (c == '\\') {
                if (!p[1]) break;
                p++;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            depth--;
        }
    }
    return true;
}

bool key_usable(const char* key) {
    return key && std::strlen(key) <= MAX_KEY;
}

// Copies `s` into out as lobby_copy_text would (cut at a character boundary within the width).
void copy_string(const std::string& s, char* out, size_t capacity) {
    lobby_copy_text(out, capacity, s.c_str());
}

// Bytes of the UTF-8 sequence a lead byte starts; 1 for anything that is not a lead byte.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

}  // namespace

bool lobby_json_parse(const char* text, json* out) {
    if (!text || !out) return false;
    if (!depth_within(text, MAX_DEPTH)) return false;
    // The parser checks that every string is valid UTF-8 and decodes \u escapes and surrogate
    // pairs into it.
    *out = json::parse(text, nullptr, false);
    return !out->is_discarded();
}

std::string lobby_json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

size_t escaped_size(const std::string& s) {
    size_t n = 2;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            n += 2;
        } else if (c < 0x20) {
            n += 6;
        } else {
            n += 1;
        }
    }
    return n;
}

size_t decimal_size(uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// Adds the compact text size of `value` to *n, stopping once it passes `limit`.
void add_text_size(const json& value, size_t limit, size_t* n) {
    if (*n > limit) return;
    switch (value.type()) {
        case json::value_t::object:
            *n += value.empty() ? 2 : 1 + value.size();  // braces and the commas between members
            for (auto it = value.begin(); it != value.end() && *n <= limit; ++it) {
                *n += escaped_size(it.key()) + 1;
                add_text_size(it.value(), limit, n);
            }
            break;
        case json::value_t::array:
            *n += value.empty() ? 2 : 1 + value.size();
            for (auto it = value.begin(); it != value.end() && *n <= limit; ++it)
                add_text_size(*it, limit, n);
            break;
        case json::value_t::string: *n += escaped_size(value.get_ref<const std::string&>()); break;
        case json::value_t::boolean: *n += value.get<bool>() ? 4 : 5; break;
        case json::value_t::number_unsigned: *n += decimal_size(value.get<uint64_t>()); break;
        case json::value_t::number_integer: {
            const int64_t v = value.get<int64_t>();
            *n += v < 0 ? 1 + decimal_size(0 - static_cast<uint64_t>(v))
                        : decimal_size(static_cast<uint64_t>(v));
            break;
        }
        case json::value_t::null: *n += 4; break;
        default: *n += lobby_json_text(value).size(); break;  // floats, binary: as written
    }
}

}  // namespace

bool lobby_json_text_longer(const json& value, size_t limit) {
    size_t n = 0;
    add_text_size(value, limit, &n);
    return n > limit;
}

const json* lobby_json_member(const json& object, const char* key) {
    if (!object.is_object() || !key_usable(key)) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int lobby_json_int(const json& object, const char* key, int fallback) {
    const json* v = lobby_json_member(object, key);
    if (!v) return fallback;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        const int64_t n = v->get<int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
        return fallback;
    }
    if (v->is_number_unsigned()) {
        const uint64_t n = v->get<uint64_t>();
        return n <= static_cast<uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(n) : fallback;
    }
    if (v->is_number_float()) {
        // Only a whole number in range: 3.0 is 3, 2.5 is not a number of seats.
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max())
            return static_cast<int>(d);
    }
    return fallback;
}

int lobby_json_bool(const json& object, const char* key, int fallback) {
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_boolean()) return fallback;
    return v->get<bool>() ? 1 : 0;
}

bool lobby_json_str(const json& object, const char* key, char* out, size_t capacity) {
    if (out && capacity) out[0] = 0;
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_string() || !out || !capacity) return false;
    copy_string(v->get_ref<const std::string&>(), out, capacity);
    return true;
}

bool lobby_json_display_str(const json& object, const char* key, char* out, size_t capacity) {
    if (out && capacity) out[0] = 0;
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_string() || !out || !capacity) return false;
    const std::string& raw = v->get_ref<const std::string&>();
    copy_string(vnet_shown_line(raw.data(), raw.size(), capacity), out, capacity);
    return true;
}

bool lobby_json_account(const json& object, const char* key, char* out, size_t capacity) {
    if (out && capacity) out[0] = 0;
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_string() || !out || !capacity) return false;
    // Checked whole: a cut id, or one cut at a NUL, would name another account.
    const std::string& raw = v->get_ref<const std::string&>();
    if (raw.size() >= capacity || raw.find('\0') != std::string::npos ||
        !vantrel_moderation_id_usable(raw.c_str()))
        return false;
    std::memcpy(out, raw.c_str(), raw.size() + 1);
    return true;
}

const json* lobby_json_object(const json& object, const char* key, size_t max_chars, std::string* text) {
    const json* v = lobby_json_member(object, key);
    if (!v || !v->is_object()) return nullptr;
    std::string compact = lobby_json_text(*v);
    if (compact.size() > max_chars) return nullptr;
    if (text) *text = std::move(compact);
    return v;
}

int vnet_lobby_json_get_int(const char* text, const char* key, int fallback) {
    json message;
    if (!text || !key || !lobby_json_parse(text, &message)) return fallback;
    return lobby_json_int(message, key, fallback);
}

int vnet_lobby_json_get_bool(const char* text, const char* key, int fallback) {
    json message;
    if (!text || !key || !lobby_json_parse(text, &message)) return fallback;
    return lobby_json_bool(message, key, fallback);
}

char* vnet_lobby_json_get_str(const char* text, const char* key, char* out, size_t capacity) {
    if (!out || capacity == 0) return nullptr;
    out[0] = 0;
    json message;
    if (!text || !key || !lobby_json_parse(text, &message)) return nullptr;
    return lobby_json_str(message, key, out, capacity) ? out : nullptr;
}

int json_extract_object(const char* text, const char* key, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    json message;
    if (!text || !key || !lobby_json_parse(text, &message)) return 0;
    std::string object;
    if (!lobby_json_object(message, key, capacity - 1, &object)) return 0;
    std::memcpy(out, object.c_str(), object.size() + 1);
    return 1;
}

size_t vnet_lobby_json_escape(const char* text, char* out, size_t capacity) {
    if (!text || !out || capacity == 0) return 0;
    // One spare byte and the terminator stay free.
    const size_t limit = capacity >= 2 ? capacity - 2 : 0;
    size_t o = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; s[i];) {
        const unsigned char c = s[i];
        char escaped[2] = {0, 0};
        size_t n = 1;
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            escaped[0] = '\\';
            escaped[1] = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
        } else if (c < 0x20) {
            i++;
            continue;
        } else {
            // A whole character or nothing: never the first bytes of a sequence.
            n = sequence_length(c);
            for (size_t k = 1; k < n; k++) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    n = 1;
                    break;
                }
            }
        }
        if (escaped[0]) {
            if (o + 2 > limit) break;
            out[o++] = escaped[0];
            out[o++] = escaped[1];
            i++;
            continue;
        }
        if (o + n > limit) break;
        std::memcpy(out + o, s + i, n);
        o += n;
        i += n;
    }
    out[o] = 0;
    return o;
}
