// Match caps and mod package arrays in both directions, and the mod offer that rides on "join"
// and "set_ready". The writers compose fixed texts into the caller's buffer; the readers take
// members of a parsed object.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

using nlohmann::json;

namespace {

// Array keys longer than this find nothing.
constexpr size_t MAX_ARRAY_KEY = 61;
// A package object this long or longer (as compact text) is passed over.
constexpr size_t MAX_PKG_OBJECT = 1023;
// Larger than MAX_CAPS_TEXT, so a plan too long for this buffer could not have fitted in the
// published object either.
constexpr size_t MOD_PLAN_CAPACITY = 4112;
constexpr size_t ENGINE_KEYS_CAPACITY = 1024;
// Applies to the whole fragment, including its leading comma and the "match_caps" key, and stays
// 96 bytes under the 4096 named in the diagnostic.
constexpr size_t MAX_CAPS_TEXT = 4000;
constexpr size_t OFFER_ARRAY_CAPACITY = 4146;
// Arrays above this length are dropped silently; those from 1999 up to it are dropped with a
// diagnostic.
constexpr size_t OFFER_ARRAY_MAX = 4143;
constexpr size_t OFFER_OBJECT_MAX = 2000;
// Largest "match_caps" object a server message may carry.
constexpr size_t MAX_CAPS_OBJECT = 4606;

const char* boolean(int v) {
    return v ? "true" : "false";
}

int clamp_delay(int v) {
    return v < 2 ? 2 : (v > 20 ? 20 : v);
}

// Zero stays zero and other results lie in 2..16, so 1 is raised to 2: -3 gives 0, 1 gives 2, 40
// gives 16.
int clamp_prediction(int v) {
    if (v < 0) return 0;
    if (v == 1) return 2;
    return v > 16 ? 16 : v;
}

// Shared by the three read paths. object_text is the text the engine codec gets to parse; when it
// is null, the text is produced again from the object. Whatever caps held before is lost.
void read_caps(const json& object, const std::string* object_text, VNetMatchCaps* caps) {
    std::memset(caps, 0, sizeof *caps);
    caps->mod_plan_count = lobby_read_mod_pkg_array(object, "mod_plan", caps->mod_plan);
    lobby_json_str(object, "mod_set", caps->mod_set, sizeof caps->mod_set);
    lobby_json_str(object, "mod_cosmetic_allow", caps->mod_cosmetic_allow, sizeof caps->mod_cosmetic_allow);
    caps->input_delay = clamp_delay(lobby_json_int(object, "input_delay", 6));
    caps->input_prediction = clamp_prediction(lobby_json_int(object, "input_prediction", 0));
    caps->session_variant = lobby_json_int(object, "session_variant", 0);
    caps->force_turn = lobby_json_bool(object, "force_turn", 0);
    caps->force_input_relay = lobby_json_bool(object, "force_input_relay", 0);
    char text[16];
    // The buffer is compared only after a successful read, which is what lets it start
    // uninitialised and be reused for "relay_via". The two flags are read independently, so
    // relay_via_ice can be set without relay_host.
    caps->relay_host = lobby_json_str(object, "relay", text, sizeof text) && std::strcmp(text, "host") == 0;
    caps->relay_via_ice =
        lobby_json_str(object, "relay_via", text, sizeof text) && std::strcmp(text, "ice") == 0;
    caps->rollback = lobby_json_bool(object, "rollback", 1);
    // The codec runs after the common fields are filled, so it sees them in caps and has the last
    // word on them. Only valid is set after it.
    if (g_codec.parse) {
        const std::string own = object_text ? std::string() : lobby_json_text(object);
        g_codec.parse(object_text ? object_text->c_str() : own.c_str(), caps, g_codec.user);
    }
    caps->valid = 1;
}

}  // namespace

// Writes "key":[...] with no leading comma or outer braces, and returns the length without the
// terminator. An empty list is still text ("pkgs":[] is 9 characters), so 0 always means failure.
// The key is not escaped.
size_t append_mod_pkg_array(char* out, size_t capacity, const char* key, const VNetModPkgRow* rows,
                            int count) {
    if (!out || capacity <= 7 || !key) return 0;
    out[0] = 0;
    int length = std::snprintf(out, capacity, "\"%s\":[", key);
    if (length < 0 || static_cast<size_t>(length) >= capacity) return 0;
    size_t at = static_cast<size_t>(length);
    int written = 0;
    for (int i = 0; rows && i < count; i++) {
        const VNetModPkgRow& r = rows[i];
        // The reader drops rows lacking an id or version too, so both sides agree on what counts
        // as a package.
        if (!r.id[0] || !r.ver[0]) continue;
        char id[200], ver[72], n[132], f[388], nf[388];
        vnet_lobby_json_escape(r.id, id, sizeof id);
        vnet_lobby_json_escape(r.ver, ver, sizeof ver);
        vnet_lobby_json_escape(r.n, n, sizeof n);
        vnet_lobby_json_escape(r.f, f, sizeof f);
        vnet_lobby_json_escape(r.nf, nf, sizeof nf);
        const bool has_nf = r.nf[0] != 0;
        // The comma depends on rows written, not on i, so a skipped first row leaves no stray
        // comma. "nf" appears only when it has text.
        length = std::snprintf(out + at, capacity - at,
                               "%s{\"id\":\"%s\",\"ver\":\"%s\",\"n\":\"%s\",\"f\":\"%s\"%s%s%s}",
                               written ? "," : "", id, ver, n, f, has_nf ? ",\"nf\":\"" : "",
                               has_nf ? nf : "", has_nf ? "\"" : "");
        // snprintf returns the length it wanted, so a value at or above the remaining space means
        // the row was cut. The whole array is given up rather than sent short.
        if (length < 0 || static_cast<size_t>(length) >= capacity - at) {
            out[0] = 0;
            return 0;
        }
        at += static_cast<size_t>(length);
        written++;
    }
    // Room is needed for both the bracket and the terminator: with capacity 10, at 8 passes and at
    // 9 is refused.
    if (at + 1 >= capacity) {
        out[0] = 0;
        return 0;
    }
    out[at++] = ']';
    out[at] = 0;
    return at;
}

// rows must have space for VNET_MOD_PLAN_ROWS entries, since no size is passed. A missing key and
// an empty array both return 0.
int lobby_read_mod_pkg_array(const json& object, const char* key, VNetModPkgRow* rows) {
    if (!rows || !key || std::strlen(key) > MAX_ARRAY_KEY) return 0;
    const json* array = lobby_json_member(object, key);
    if (!array || !array->is_array()) return 0;
    int stored = 0;
    for (const json& element : *array) {
        if (stored >= VNET_MOD_PLAN_ROWS) break;
        // A non-object element ends the read and keeps the rows already stored, while an oversized
        // or incomplete object is merely skipped.
        if (!element.is_object()) break;
        if (lobby_json_text_longer(element, MAX_PKG_OBJECT)) continue;
        VNetModPkgRow row{};
        lobby_json_str(element, "id", row.id, sizeof row.id);
        lobby_json_str(element, "ver", row.ver, sizeof row.ver);
        if (!row.id[0] || !row.ver[0]) continue;
        lobby_json_str(element, "n", row.n, sizeof row.n);
        lobby_json_str(element, "f", row.f, sizeof row.f);
        lobby_json_str(element, "nf", row.nf, sizeof row.nf);
        rows[stored++] = row;
    }
    return stored;
}

int parse_mod_pkg_array(const char* text, const char* key, VNetModPkgRow* rows) {
    json object;
    if (!text || !lobby_json_parse(text, &object)) return 0;
    return lobby_read_mod_pkg_array(object, key, rows);
}

// The fragment starts with a comma, so the caller must place it after another member of an open
// object. On 0 a usable buffer holds an empty string.
size_t append_match_caps_json(char* out, size_t capacity, const VNetMatchCaps* caps) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!caps || !caps->valid) return 0;
    char plan[MOD_PLAN_CAPACITY];
    if (!append_mod_pkg_array(plan, sizeof plan, "mod_plan", caps->mod_plan,
                              caps->mod_plan_count < 0                    ? 0
                              : caps->mod_plan_count > VNET_MOD_PLAN_ROWS ? VNET_MOD_PLAN_ROWS
                                                                          : caps->mod_plan_count))
        return 0;
    // The format puts this text straight after the rollback value and adds a comma behind it, so
    // the codec must begin its keys with a comma and not end with one. Without a codec it stays
    // empty.
    char engine[ENGINE_KEYS_CAPACITY] = "";
    if (g_codec.write) {
        const size_t n = g_codec.write(caps, engine, sizeof engine, g_codec.user);
        // A length of 1023 is the largest accepted, leaving the last byte for the terminator set
        // below.
        if (n > sizeof engine - 1) {
            platform_diag("vnet_lobby",
                          "vnet_lobby: the engine's match caps keys did not fit; nothing was published");
            return 0;
        }
        engine[n] = 0;
    }
    char prediction[32] = "";
    if (caps->input_prediction > 0)
        std::snprintf(prediction, sizeof prediction, ",\"input_prediction\":%d", caps->input_prediction);
    char variant[32] = "";
    if (caps->session_variant != 0)
        std::snprintf(variant, sizeof variant, ",\"session_variant\":%d", caps->session_variant);
    // Unlike prediction and variant, this piece carries its comma at the end because "rollback"
    // follows it. The ICE choice comes from the local preference and availability, not from
    // caps->relay_via_ice.
    const char* relay = "";
    if (caps->relay_host)
        relay = g_relay_via_ice_pref && vnet_host_ice_available()
                    ? "\"relay\":\"host\",\"relay_via\":\"ice\","
                    : "\"relay\":\"host\",";
    char mod_set[1028], cosmetic[1028];
    vnet_lobby_json_escape(caps->mod_set, mod_set, sizeof mod_set);
    vnet_lobby_json_escape(caps->mod_cosmetic_allow, cosmetic, sizeof cosmetic);
    const int length = std::snprintf(out, capacity,
                                     ",\"match_caps\":{\"v\":1,\"input_delay\":%d%s%s,\"force_turn\":%s,"
                                     "\"force_input_relay\":%s,%s\"rollback\":%s%s,%"
                                     "s,\"mod_set\":\"%s\",\"mod_cosmetic_allow\":\"%s\"}",
                                     caps->input_delay, prediction, variant, boolean(caps->force_turn),
                                     boolean(caps->force_input_relay), relay, boolean(caps->rollback), engine,
                                     plan, mod_set, cosmetic);
    if (length < 0 || static_cast<size_t>(length) >= capacity ||
        static_cast<size_t>(length) > MAX_CAPS_TEXT) {
        out[0] = 0;
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: match caps are %d bytes with %d mod(s); the lobby server discards anything over "
            "4096, so nothing was published -- reduce the enabled mod set",
            length, caps->mod_plan_count);
        return 0;
    }
    return static_cast<size_t>(length);
}

void lobby_read_match_caps(const json& object, VNetMatchCaps* caps) {
    if (!caps) return;
    read_caps(object, nullptr, caps);
}

// Missing, unparsable or non-object text is read as an empty object, so caps still end up valid.
// The codec receives the original text even then.
void parse_match_caps_object(const char* text, VNetMatchCaps* caps) {
    if (!caps) return;
    json object;
    if (!text || !lobby_json_parse(text, &object) || !object.is_object()) object = json::object();
    const std::string own = text ? text : "";
    read_caps(object, &own, caps);
}

// Replaces the stored caps as a whole; a message without a usable "match_caps" leaves the earlier
// ones in place.
void lobby_ingest_match_caps(const json& message) {
    std::string text;
    const json* caps = lobby_json_object(message, "match_caps", MAX_CAPS_OBJECT, &text);
    if (!caps) return;
    read_caps(*caps, &text, &g_lc.caps);
}

void ingest_match_caps_from_json(const char* message) {
    json parsed;
    if (!message || !lobby_json_parse(message, &parsed)) return;
    lobby_ingest_match_caps(parsed);
}

// Like the caps fragment, this begins with a comma. A supplier reporting no packages still yields
// an offer with an empty "pkgs" array, whereas no supplier yields nothing.
size_t append_mod_offer(char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!g_mod_offer_fn) return 0;
    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS] = {};
    int count = g_mod_offer_fn(rows, VNET_MOD_PLAN_ROWS, g_mod_offer_ctx);
    // Clamped before the loop below indexes rows with it.
    count = count < 0 ? 0 : (count > VNET_MOD_PLAN_ROWS ? VNET_MOD_PLAN_ROWS : count);
    // The supplier's texts are terminated within their widths whatever it wrote.
    for (int i = 0; i < count; i++) {
        VNetModPkgRow& r = rows[i];
        r.id[sizeof r.id - 1] = r.ver[sizeof r.ver - 1] = r.n[sizeof r.n - 1] = 0;
        r.f[sizeof r.f - 1] = r.nf[sizeof r.nf - 1] = 0;
    }
    char array[OFFER_ARRAY_CAPACITY];
    const size_t array_len = append_mod_pkg_array(array, sizeof array, "pkgs", rows, count);
    if (array_len == 0 || array_len > OFFER_ARRAY_MAX) return 0;
    // The 2 stands for the braces added around the array: 1998 characters pass, 1999 do not.
    if (array_len + 2 > OFFER_OBJECT_MAX) {
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: the installed mod set is %zu bytes, over the lobby server's 2048-byte limit; it "
            "was not announced",
            array_len + 2);
        return 0;
    }
    const int length = std::snprintf(out, capacity, ",\"mod_offer\":{%s}", array);
    if (length < 0 || static_cast<size_t>(length) >= capacity) {
        out[0] = 0;
        return 0;
    }
    return static_cast<size_t>(length);
}

void lobby_request_caps_text(const VNetMatchCaps* caps, const char* op, char* out, size_t capacity) {
    if (capacity) out[0] = 0;
    if (!caps || !caps->valid) return;
    // Stored before serialising, so the caps are kept even when the request goes out without them.
    // Null or invalid caps leave the stored ones alone.
    g_lc.caps = *caps;
    if (!append_match_caps_json(out, capacity, &g_lc.caps))
        platform_diag("vnet_lobby",
                      "vnet_lobby: match caps would not serialise for `%s` -- sending it without them", op);
}
