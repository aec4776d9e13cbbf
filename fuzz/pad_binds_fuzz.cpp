// The gamepad mapping store (input.ini of the SNES, N64 and VOD runtimes) as a player or an
// older build may have left it: every pad, name and source read is terminated within the
// caller's buffer, at most sixteen pads are known, deadzones are percentages; after an edit of
// a known pad or of a new one, the file read afresh says what the store said; nothing is
// written outside the file's folder.
//
// Input: a byte choosing the console and the edit, then the file's text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/snes_pad_binds.h"
#include "launcher/binds/vod_pad_binds.h"

namespace {

template <size_t N>
std::string checked(const char (&text)[N]) {
    FUZZ_CHECK(fuzz_terminated(text));
    return text;
}

// A name without the white space at its end: a long name cut to fit may end in one, which the file
// does not keep (a value is read trimmed).
std::string name_text(std::string name) {
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    return name;
}

// Everything the store answers about the pads it knows (by GUID: a rewrite may list them in
// another order) and about a pad it does not.
std::map<std::string, std::vector<std::string>> view(const PadBindsSpec* spec, const char* path) {
    std::map<std::string, std::vector<std::string>> out;
    const int known = vui_pad_binds_known_count(spec, path);
    FUZZ_CHECK(known >= 0 && known <= VUI_PAD_MAX_DEVICES);
    std::vector<std::string> guids, names;
    for (int i = 0; i < known; i++) {
        char guid[VUI_PAD_GUID_BYTES], name[VUI_PAD_NAME_BYTES];
        std::memset(guid, 0x5A, sizeof guid);
        std::memset(name, 0x5A, sizeof name);
        FUZZ_CHECK(vui_pad_binds_known_at(spec, path, i, guid, sizeof guid, name, sizeof name) == 1);
        guids.push_back(checked(guid));
        names.push_back(name_text(checked(name)));
    }
    char none[8] = "x";
    FUZZ_CHECK(vui_pad_binds_known_at(spec, path, known, none, sizeof none, none, sizeof none) == 0);
    FUZZ_CHECK(std::strcmp(none, "x") == 0);
    // A pad the store does not know (unless the file named one so).
    if (std::find(guids.begin(), guids.end(), "unknown-pad") == guids.end()) {
        guids.push_back("unknown-pad");
        names.push_back("");
    }
    for (size_t k = 0; k < guids.size(); k++) {
        const std::string& g = guids[k];
        std::vector<std::string>& entry = out[g];
        FUZZ_CHECK(entry.empty());  // one pad per GUID
        const int deadzone = vui_pad_binds_deadzone(spec, path, g.c_str());
        FUZZ_CHECK(deadzone >= 0 && deadzone <= 100);
        char name[VUI_PAD_NAME_BYTES];
        vui_pad_binds_name(spec, path, g.c_str(), name, sizeof name);
        entry.push_back(names[k] + "|" + name_text(checked(name)) + "|" + std::to_string(deadzone) + "|" +
                        std::to_string(vui_pad_binds_name_is_custom(spec, path, g.c_str())));
        for (int input = 0; input < spec->count && input < VUI_PAD_MAX_INPUTS; input++) {
            char label[VUI_PAD_SOURCE_BYTES];
            std::memset(label, 0x5A, sizeof label);
            vui_pad_binds_label(spec, path, g.c_str(), input, label, sizeof label);
            entry.push_back(checked(label));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t choice = in.u8();
    const uint8_t pick = in.u8();
    const std::vector<uint8_t> text = in.rest();
    static const PadBindsSpec* const kSpecs[] = {&kSnesPadSpec, &kN64PadSpec, &kVodPadSpec};
    const PadBindsSpec* spec = kSpecs[choice % 3];
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("input.ini");
    FUZZ_CHECK(fuzz_write_file(path, text.data(), text.size()));
    FuzzGuard guard(64 * 1024 + 8 * size);

    vui_pad_binds_init(spec, path.c_str());
    view(spec, path.c_str());

    // An edit of the first known pad (or of a new one).
    char guid[VUI_PAD_GUID_BYTES] = "03000000de280000ff11000001000000";
    char name[VUI_PAD_NAME_BYTES];
    if ((choice & 8) == 0)
        vui_pad_binds_known_at(spec, path.c_str(), 0, guid, sizeof guid, name, sizeof name);
    const int input = pick % 24;
    switch ((choice >> 4) % 6) {
        case 0: {
            // A face or shoulder button (0..10) or a trigger (axis 4 or 5, plus): a D-pad button
            // or stick direction could cross the directions, which loading heals back on purpose.
            const int type = 1 + (pick & 1);
            vui_pad_binds_set(spec, path.c_str(), guid, input, type,
                              type == 1 ? pick % 11 : 4 + (pick >> 1) % 2, 1);
            break;
        }
        case 1: vui_pad_binds_remember(spec, path.c_str(), guid, "Fuzz Pad", pick % 120); break;
        case 2:
            vui_pad_binds_save_profile(spec, path.c_str(), guid, "", pick & 1, (pick & 2) ? -1 : pick);
            break;
        case 3: vui_pad_binds_rename(spec, path.c_str(), guid, "Renamed"); break;
        case 4: vui_pad_binds_delete(spec, path.c_str(), guid); break;
        default: vui_pad_binds_reset(spec, path.c_str(), guid); break;
    }
    const auto memory = view(spec, path.c_str());
    vui_pad_binds_init(spec, path.c_str());
    const auto file = view(spec, path.c_str());
    for (const auto& [guid, entry] : memory) {
        const auto it = file.find(guid);
        if (it == file.end()) {
            std::fprintf(stderr, "pad \"%s\" is not in the file\n", guid.c_str());
            continue;
        }
        for (size_t i = 0; i < entry.size() && i < it->second.size(); i++)
            if (entry[i] != it->second[i])
                std::fprintf(stderr, "pad \"%s\" entry %zu: file \"%s\", memory \"%s\"\n", guid.c_str(), i,
                             it->second[i].c_str(), entry[i].c_str());
    }
    FUZZ_CHECK(file == memory);
    return 0;
}
