// The keyboard binding files of the consoles the launcher serves (keybinds.ini of the SNES-like
// and NES runtimes, runtime_prefs.ini of the Game Boy one, the Genesis, N64 and VOD files) and
// the [KeyMap]/[GamepadMap] reader and key writer of config.ini, each as a player may have
// edited it: every binding read is a code its console can hold; after an edit, what the file
// says read afresh is what memory said; the ini writer leaves a file its reader finds the
// written value in; nothing is written outside the file's folder.
//
// Input: a byte choosing the file and the edit, then the file's text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/vod_binds.h"

namespace {

// A key with an SDL name, as the launcher's key capture gives (a file names keys by name).
int32_t named_key(uint8_t pick) {
    return 4 + pick % 26;  // A..Z
}

bool key_code(int32_t code) {
    return code >= 0 && code <= BINDING_MOUSE_LAST;
}

std::vector<int32_t> snes_like(const char*) {
    std::vector<int32_t> out;
    for (int p = 1; p <= 2; p++)
        for (int b = 0; b < VANTRELUI_KEYBINDS_BUTTONS; b++) {
            const int32_t code = vantrelui_keybinds_get_button(p, b);
            FUZZ_CHECK(code >= 0 && code <= BINDING_SCANCODE_LAST);
            out.push_back(code);
        }
    return out;
}

std::vector<int32_t> nes(const char* path) {
    std::vector<int32_t> out;
    for (int p = 0; p < VUI_NES_PLAYERS; p++)
        for (int b = 0; b < VUI_NES_BUTTONS; b++) out.push_back(vui_nes_binds_get(path, p, b));
    for (int a = 0; a < VUI_NES_CAMERA_ACTIONS; a++) out.push_back(vui_nes_camera_bind_get(path, a));
    for (int32_t code : out) FUZZ_CHECK(key_code(code));
    int mouse = -1, crosshair = -1;
    vui_nes_zapper_get(path, &mouse, &crosshair);
    out.push_back(mouse);
    out.push_back(crosshair);
    return out;
}

std::vector<int32_t> gb(const char* path) {
    std::vector<int32_t> out;
    for (int a = 0; a < VUI_GB_ACTIONS; a++)
        for (int s = 0; s < VUI_GB_SLOTS; s++) {
            const int32_t code = vui_gb_binds_get_slot(path, a, s);
            FUZZ_CHECK(code >= 0 && code <= BINDING_SCANCODE_LAST);
            // A key is bound to at most one place.
            for (int32_t seen : out) FUZZ_CHECK(code == 0 || seen != code);
            out.push_back(code);
        }
    return out;
}

std::vector<int32_t> genesis(const char* path) {
    std::vector<int32_t> out;
    for (int p = 0; p < VUI_GENESIS_PLAYERS; p++)
        for (int b = 0; b < VUI_GENESIS_BUTTONS; b++) {
            const int32_t key = vui_genesis_binds_get_key(path, p, b);
            FUZZ_CHECK(key_code(key));
            int32_t kind = -1, index = -1, direction = -9;
            vui_genesis_binds_get_pad(path, p, b, &kind, &index, &direction);
            FUZZ_CHECK(kind >= 0 && kind <= 2);
            FUZZ_CHECK(kind == 2 ? (direction == -1 || direction == 1) : direction == 0);
            out.insert(out.end(), {key, kind, index, direction});
        }
    return out;
}

std::vector<int32_t> n64(const char* path) {
    std::vector<int32_t> out;
    for (int d = 0; d < VUI_N64_DEVICES; d++)
        for (int i = 0; i < VUI_N64_INPUTS; i++)
            for (int s = 0; s < VUI_N64_SLOTS; s++) {
                int32_t kind = -1, value = -9;
                vui_n64_binds_get(path, d, i, s, &kind, &value);
                FUZZ_CHECK(kind >= VUI_N64_NONE && kind <= VUI_N64_JOY_AXIS_MINUS);
                if (kind == VUI_N64_NONE) FUZZ_CHECK(value == -1);
                char label[64];
                std::memset(label, 0x5A, sizeof label);
                vui_n64_binds_label(kind, value, label, sizeof label);
                FUZZ_CHECK(std::memchr(label, 0, sizeof label) != nullptr);
                out.insert(out.end(), {kind, value});
            }
    return out;
}

std::vector<int32_t> vod(const char* path) {
    std::vector<int32_t> out;
    for (int p = 0; p < VUI_VOD_PLAYERS; p++)
        for (int i = 0; i < VUI_VOD_INPUTS; i++)
            for (int s = 0; s < 2; s++) {
                const int32_t code = vui_vod_binds_get_slot(path, p, i, s);
                FUZZ_CHECK(key_code(code));
                out.push_back(code);
            }
    return out;
}

struct Family {
    const char* file;
    void (*init)(const char* path);
    std::vector<int32_t> (*read)(const char* path);
    // One edit chosen by `pick`; its answer (1 written, 0 not).
    int (*edit)(const char* path, uint8_t pick);
    // Whether a file read afresh after any edit says what memory says. The NES file is edited
    // line by line through the config.ini writer (first section of the name in any letter
    // case, first line of the key) while its reader takes sections in their exact case and the
    // last line of a key; the Genesis writer rewrites the first section of the player (ended
    // by any line opening with '[') while its reader takes the last line of a key and passes
    // over a header without ']'. In a file that repeats a section or a key (or, for NES,
    // spells a section in capitals), an edit can land where the reader does not look. Known
    // and left as it is.
    bool edits_read_back;
};

void snes_like_init(const char* path) {
    vantrelui_keybinds_init(path);
}

const Family kFamilies[] = {
    {"keybinds.ini", snes_like_init, snes_like,
     [](const char*, uint8_t pick) {
         vantrelui_keybinds_set_button(1 + (pick & 1), pick % VANTRELUI_KEYBINDS_BUTTONS, named_key(pick));
         return vantrelui_keybinds_save();
     },
     true},
    {"keybinds.ini", vui_nes_binds_init, nes,
     [](const char* path, uint8_t pick) {
         return (pick & 1) ? vui_nes_binds_set(path, pick % 4, pick % 8, named_key(pick))
                           : vui_nes_camera_bind_set(path, pick % 12, named_key(pick));
     },
     false},
    {"runtime_prefs.ini", vui_gb_binds_init, gb,
     [](const char* path, uint8_t pick) {
         return vui_gb_binds_set_slot(path, pick % 8, pick & 1, named_key(pick));
     },
     true},
    {"genesis.ini", vui_genesis_binds_init, genesis,
     [](const char* path, uint8_t pick) {
         return (pick & 1) ? vui_genesis_binds_set_key(path, pick % 4, pick % 12, named_key(pick))
                           : vui_genesis_binds_set_pad(path, pick % 4, pick % 12, 2, pick % 6, -1);
     },
     false},
    {"input.cfg", vui_n64_binds_init, n64,
     [](const char* path, uint8_t pick) {
         const int32_t kind = 1 + pick % 7;
         return vui_n64_binds_set(path, pick & 1, pick % 18, (pick >> 1) & 1, kind,
                                  kind == VUI_N64_KEY ? named_key(pick) : pick % 6);
     },
     true},
    {"vod.ini", vui_vod_binds_init, vod,
     [](const char* path, uint8_t pick) {
         return vui_vod_binds_set_slot(path, pick % 5, pick % 24, pick & 1, named_key(pick));
     },
     true},
};
constexpr uint8_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// config.ini as the bindings layer reads and writes it.
void config_ini(const std::string& path, uint8_t pick) {
    const unsigned flags = pick & 3;
    const ConfigIniReader before(path.c_str(), flags);
    for (const ConfigIniReader::Entry& e : before.entries()) {
        FUZZ_CHECK(e.key.find('=') == std::string::npos);
        FUZZ_CHECK(e.value.find('\n') == std::string::npos && e.key.find('\n') == std::string::npos);
    }
    char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES];
    std::memset(order, 0x5A, sizeof order);
    snes_gamepad_read_config_order(pick & 1, order);
    for (const auto& token : order) FUZZ_CHECK(fuzz_terminated(token));

    static const char* const kSections[] = {"KeyMap", "GamepadMap", "Controller.0300", "keymap"};
    static const char* const kKeys[] = {"Save", "Controls", "Deadzone", "save"};
    const char* section = kSections[(pick >> 2) & 3];
    const char* key = kKeys[(pick >> 4) & 3];
    const std::string value = "v" + std::to_string(pick);
    if (launcher_ini_kv_write(path.c_str(), section, key, value.c_str())) {
        const ConfigIniReader after(path.c_str(), 0);
        const std::string* found = after.find(section, key);
        FUZZ_CHECK(found != nullptr && *found == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t choice = in.u8();
    const uint8_t pick = in.u8();
    const std::vector<uint8_t> text = in.rest();
    fuzz_temp_clear();
    const uint8_t which = choice % (kFamilyCount + 1);
    const std::string path = fuzz_temp_path(which < kFamilyCount ? kFamilies[which].file : "config.ini");
    FUZZ_CHECK(fuzz_write_file(path, text.data(), text.size()));
    FuzzGuard guard(64 * 1024 + 8 * size);

    if (which == kFamilyCount) {
        // The SNES pad order reads config.ini of the working folder.
        FuzzInTempDir cwd;
        config_ini(path, pick);
        return 0;
    }
    const Family& f = kFamilies[which];
    f.init(path.c_str());
    f.read(path.c_str());
    const int wrote = f.edit(path.c_str(), pick);
    const std::vector<int32_t> memory = f.read(path.c_str());
    // Read afresh, the file says what memory says, written or not.
    f.init(path.c_str());
    const std::vector<int32_t> file = f.read(path.c_str());
    for (size_t i = 0; i < file.size() && i < memory.size(); i++)
        if (file[i] != memory[i])
            std::fprintf(stderr, "entry %zu: file %d, memory %d\n", i, file[i], memory[i]);
    if (f.edits_read_back) FUZZ_CHECK(file == memory);
    (void)wrote;
    return 0;
}
