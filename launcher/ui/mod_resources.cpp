/*
 * Asks the user for the files and folders that mod features need and turns folder paths into file
 * URLs. A resource record decides which picker opens and with what patterns; the chosen path goes
 * to the provider, and the outcome lands in the model's mod status and in the caller's callback.
 * prompt_missing_mod_resources builds a chain on that callback, one picker at a time, moving on
 * only after an accepted path. The URL functions stand apart from this: one checks the folder, the
 * other does the encoding.
 */
#include "launcher/ui/mod_resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/mod_option_editors.h"
#include "launcher/ui/mod_search.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Well-formed UTF-8: no stray continuation bytes, truncated sequences, overlong forms,
// surrogates or values above U+10FFFF.
bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes C0 and C1 are left out because they could only begin overlong forms,
            // which is why the two-byte case needs no range test further down.
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off at the end cannot
        // lead past the text.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 would decode to 0, an overlong
        // form, and ED A0 80 to 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// u8string gives UTF-8 whatever the platform's native path encoding, but in char8_t, so the bytes
// are copied into a plain string.
std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The percent sign is not among these, so one in a folder name becomes %25 and cannot be taken for
// an escape.
bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::vector<std::string> mod_resource_patterns(const VantrelLauncherCModResource& resource) {
    std::vector<std::string> out;
    const std::string_view text = mod_text(resource.file_patterns);
    size_t start = 0;
    // The last piece ends at the text's size, which puts start one past it and ends the loop.
    // "*.a,,*.b" gives two patterns, as the empty piece is skipped, and an empty text gives none.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The comparison is exact, including case; any other format gets the file picker.
bool mod_resource_is_folder(const VantrelLauncherCModResource& resource) {
    const std::string_view format = mod_text(resource.format);
    return format == "directory" || format == "folder";
}

// The callback can tell three outcomes apart: a null path when nothing was picked, a path with
// false when the provider refused it, and a path with true when it was accepted. If the provider
// lacks the slot, no picker opens and the callback is not called.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const VantrelLauncherCModResource& resource, ModResourceDone on_done) {
    const VantrelLauncherCModProvider* provider = model ? model->mod_provider : nullptr;
    if (!provider || !provider->feature_resource_set_path) return;
    const std::string label(mod_text(resource.label));
    // What the answer needs, copied: the picker may answer on a later frame.
    PickDone done = [model, provider, package = std::string(package_id ? package_id : ""),
                     feature = std::string(feature_id ? feature_id : ""),
                     id = std::string(mod_text(resource.id)), label,
                     on_done = std::move(on_done)](const char* path) {
        bool accepted = false;
        if (path) {
            accepted = provider->feature_resource_set_path(provider->user_data, package.c_str(),
                                                           feature.c_str(), id.c_str(), path) != 0;
            if (accepted)
                std::snprintf(model->mod_error, sizeof model->mod_error,
                              "%s verified. Changes apply on PLAY.", label.c_str());
            else
                mod_status_failure(model, model->mod_provider);
        }
        if (on_done) on_done(path, accepted);
    };
    if (mod_resource_is_folder(resource)) {
        ui_pick_folder(model, label.c_str(), std::move(done));
        return;
    }
    const std::string filter(mod_text(resource.file_description));
    ui_pick_file(model, label.c_str(), mod_resource_patterns(resource),
                 filter.empty() ? nullptr : filter.c_str(), std::move(done));
}

// Opens at most one picker per call and goes on from its answer. If 1 and 3 are required and have
// no path while 2 is optional, the call asks for 1, and once that is accepted a new call starting
// at 2 skips it and asks for 3.
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id,
                                  const std::string& feature_id, int first_index) {
    const VantrelLauncherCModProvider* provider = model ? model->mod_provider : nullptr;
    if (!provider || !provider->feature_resource_count || !provider->feature_resource_get ||
        !provider->feature_resource_set_path)
        return;
    const int count =
        provider->feature_resource_count(provider->user_data, package_id.c_str(), feature_id.c_str());
    for (int index = std::max(first_index, 0); index < count; index++) {
        VantrelLauncherCModResource resource{};
        if (!provider->feature_resource_get(provider->user_data, package_id.c_str(), feature_id.c_str(),
                                            index, &resource))
            continue;
        if (!resource.required || !mod_text(resource.path).empty()) continue;
        const std::string label(mod_text(resource.label));
        pick_mod_feature_resource(
            model, package_id.c_str(), feature_id.c_str(), resource,
            [model, package_id, feature_id, index, label](const char* path, bool accepted) {
                if (accepted) {
                    prompt_missing_mod_resources(model, package_id, feature_id, index + 1);
                } else if (!path) {
                    std::snprintf(model->mod_error, sizeof model->mod_error,
                                  "%s not selected. Select it under Files before PLAY.", label.c_str());
                }
            });
        return;
    }
}

// Both outputs are cleared first, so a text left from an earlier call cannot be mistaken for this
// result; afterwards the URL is filled on success and the error on failure.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (!folder || !folder[0]) {
        error = "No folder selected.";
        return false;
    }
    // Must come before the path is built, because constructing it from char8_t takes the bytes to
    // be UTF-8.
    if (!valid_utf8(folder)) {
        error = "Invalid folder path: " + std::make_error_code(std::errc::illegal_byte_sequence).message();
        return false;
    }
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(reinterpret_cast<const char8_t*>(folder)), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(status)) {
        error = "The selected folder does not exist.";
        return false;
    }
    url = launcher_directory_path_url(absolute);
    return true;
}

std::string launcher_directory_path_url(const std::filesystem::path& folder) {
    // Where the backslash separates folders it is read as a slash; elsewhere it is a byte of a
    // name like any other and is encoded.
    constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';
    const auto separator = [](char c) { return c == '/' || (kBackslashSeparates && c == '\\'); };
    std::string n = utf8_of(folder.lexically_normal());
    const std::string o = utf8_of(folder);
    // Taken from the path as given, since normalising may fold two leading separators into one;
    // the missing slashes are put back below.
    const bool network = o.size() >= 2 && separator(o[0]) && separator(o[1]);
    for (char& c : n)
        if (separator(c)) c = '/';
    if (network && n.compare(0, 2, "//") != 0) n.insert(0, !n.empty() && n[0] == '/' ? "/" : "//");
    std::string url = n.compare(0, 2, "//") == 0  ? "file:"
                      : !n.empty() && n[0] == '/' ? "file://"
                                                  : "file:///";
    for (size_t i = 0; i < n.size(); i++) {
        // Unsigned, so that bytes from 0x80 up give hex indexes from 0 to 15. Encoding goes byte
        // by byte: a two-byte character C3 A9 becomes %C3%A9.
        const unsigned char c = static_cast<unsigned char>(n[i]);
        // Only the colon of a leading "C:/" stays as it is; one inside a name becomes %3A.
        const bool drive_colon = c == ':' && i == 1 && n.size() > 2 && n[2] == '/';
        if (kept_as_is(c) || drive_colon) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}
