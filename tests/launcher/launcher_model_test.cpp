// Guards the launcher's shared records against a settings block that changes on its way into
// the launcher and back or arrives with an unterminated text, and against typing slips in the
// console profiles: bind orders that name buttons a pad lacks, panel lists that run off their
// end, hotkey masks naming hotkeys that do not exist, capability words other than 0 or 1.
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Every text field of the settings block as the layout gives it: start, capacity, rows.
struct Text {
    const char* name;
    size_t offset;
    size_t capacity;
    size_t rows;
};

#define TEXT(f) \
    { #f, offsetof(LauncherSettings, f), sizeof(LauncherSettings::f), 1 }
#define ROWS(f, n) \
    { #f, offsetof(LauncherSettings, f), sizeof(LauncherSettings::f) / (n), (n) }

const Text kTexts[] = {
    TEXT(msu1_dir),
    TEXT(bios_path),
    ROWS(memcard_path, 2),
    TEXT(audio_device),
    ROWS(tpak_rom_path, 4),
    ROWS(tpak_save_path, 4),
    TEXT(hdpack_dir),
    TEXT(netplay_name),
    {"netplay_launch.bind", offsetof(LauncherSettings, netplay_launch) + 12, 64, 1},
    {"netplay_launch.peer", offsetof(LauncherSettings, netplay_launch) + 76, 64, 1},
    ROWS(gamepad_guid, 8),
    TEXT(solar_zip),
    TEXT(solar_country),
    TEXT(identity_text),
    TEXT(shader_path),
    TEXT(rom_patch_path),
    TEXT(rom_patch_source),
    TEXT(rom_patch_sha1),
    TEXT(rom_patch_crc),
    TEXT(renderer_id),
};

#undef TEXT
#undef ROWS

bool terminated(const unsigned char* bytes, const Text& t, size_t row) {
    const unsigned char* text = bytes + t.offset + row * t.capacity;
    return std::memchr(text, 0, t.capacity) != nullptr;
}

TEST(LauncherSettingsBlock, CopiedOutAndBackItComparesEqualByteForByte) {
    LauncherSettings host;
    // Every byte distinct from its neighbours, so a shifted or partial copy shows.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&host);
    for (size_t i = 0; i < sizeof host; i++) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    for (const Text& t : kTexts) {
        for (size_t r = 0; r < t.rows; r++) {
            char* text = reinterpret_cast<char*>(bytes + t.offset + r * t.capacity);
            std::snprintf(text, t.capacity, "%s-%zu", t.name, r);
        }
    }
    host.mouse_sensitivity = 0.06f;
    host.gyro_sensitivity = -0.0f;

    LauncherSettings launcher;
    LauncherSettings back;
    launcher_settings_copy(&launcher, &host);
    launcher_settings_copy(&back, &launcher);
    EXPECT_EQ(std::memcmp(&back, &host, sizeof host), 0);
}

TEST(LauncherSettingsBlock, ACopyTerminatesEveryTextWithinItsCapacity) {
    LauncherSettings host;
    std::memset(&host, 'x', sizeof host);
    LauncherSettings launcher;
    launcher_settings_copy(&launcher, &host);

    const unsigned char* copied = reinterpret_cast<const unsigned char*>(&launcher);
    std::vector<bool> is_text_end(sizeof launcher, false);
    for (const Text& t : kTexts) {
        for (size_t r = 0; r < t.rows; r++) {
            EXPECT_TRUE(terminated(copied, t, r)) << t.name << " row " << r;
            // The text keeps everything that fits.
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(copied + t.offset + r * t.capacity)),
                      t.capacity - 1)
                << t.name;
            is_text_end[t.offset + (r + 1) * t.capacity - 1] = true;
        }
    }
    // Nothing but the texts' last bytes changed.
    for (size_t i = 0; i < sizeof launcher; i++) {
        if (is_text_end[i]) continue;
        ASSERT_EQ(copied[i], 'x') << "byte " << i;
    }

    // Copying a block onto itself is allowed and terminates in place.
    launcher_settings_copy(&host, &host);
    EXPECT_EQ(std::memcmp(&host, &launcher, sizeof host), 0);
}

const LauncherSystemProfile* const kProfiles[] = {
    &kSystemProfileSnes, &kSystemProfileVod,     &kSystemProfileGba, &kSystemProfileN64,
    &kSystemProfileNes,  &kSystemProfileGenesis, &kSystemProfileGb,  &kSystemProfileGbc,
    &kSystemProfileNds,  &kSystemProfile_smsgg,  &kSystemProfile_vb,
};

size_t list_length(const char* const* list) {
    size_t n = 0;
    while (list[n]) {
        EXPECT_LT(n, 16u) << "a panel list is not null-terminated";
        if (n >= 16) break;
        n++;
    }
    return n;
}

TEST(LauncherProfiles, EveryProfileIsInternallyConsistent) {
    std::set<std::string> ids;
    for (const LauncherSystemProfile* p : kProfiles) {
        SCOPED_TRACE(p->id);
        EXPECT_TRUE(ids.insert(p->id).second) << "duplicate id";
        ASSERT_NE(p->console_name, nullptr);
        ASSERT_NE(p->media_noun, nullptr);
        EXPECT_TRUE(p->binds_family == nullptr || std::string(p->binds_family) == p->id);

        // Buttons: at most 24, each slot used once and within the binding tables.
        ASSERT_NE(p->buttons, nullptr);
        ASSERT_GT(p->button_count, 0);
        ASSERT_LE(p->button_count, LAUNCHER_PAD_BUTTONS);
        std::set<int32_t> slots;
        for (int i = 0; i < p->button_count; i++) {
            ASSERT_NE(p->buttons[i].label, nullptr);
            EXPECT_GE(p->buttons[i].slot, 0);
            EXPECT_LT(p->buttons[i].slot, LAUNCHER_PAD_BUTTONS);
            EXPECT_TRUE(slots.insert(p->buttons[i].slot).second) << "slot " << p->buttons[i].slot << " twice";
        }

        // The bind order covers its grid with slots the pad has, each once.
        if (p->bind_order) {
            const int cells = p->bind_columns * p->bind_rows;
            EXPECT_EQ(cells, p->button_count);
            std::set<int32_t> seen;
            for (int i = 0; i < cells; i++) {
                EXPECT_TRUE(slots.count(p->bind_order[i])) << "bind order names slot " << p->bind_order[i];
                EXPECT_TRUE(seen.insert(p->bind_order[i]).second);
            }
        } else {
            EXPECT_EQ(p->bind_columns * p->bind_rows, 0);
        }

        // Pad types never offer more buttons than the pad has.
        for (int i = 0; i < p->pad_type_count; i++) {
            EXPECT_LE(p->pad_types[i].button_count, p->button_count);
            EXPECT_GT(p->pad_types[i].button_count, 0);
        }

        // Panel lists end with null; every page has at least one panel.
        ASSERT_NE(p->dashboard_panels, nullptr);
        ASSERT_NE(p->settings_panels, nullptr);
        ASSERT_NE(p->controller_panels, nullptr);
        EXPECT_GE(list_length(p->dashboard_panels), 2u);
        EXPECT_GE(list_length(p->settings_panels), 2u);
        EXPECT_EQ(list_length(p->controller_panels), 1u);

        // Hotkeys exist only as 0..17.
        EXPECT_EQ(p->hotkey_mask >> LAUNCHER_HOTKEYS, 0u);

        // Sixteen capability words, each a plain switch.
        for (int i = 0; i < LAUNCHER_CAPABILITY_WORDS; i++) {
            EXPECT_TRUE(p->capabilities[i] == 0 || p->capabilities[i] == 1) << "word " << i + 1;
        }

        // Counted lists have as many entries as they claim.
        EXPECT_EQ(p->file_patterns == nullptr, p->file_pattern_count == 0);
        for (int i = 0; i < p->file_pattern_count; i++) EXPECT_EQ(p->file_patterns[i][0], '*');
        EXPECT_EQ(p->screen_kinds == nullptr, p->screen_kind_count == 0);
        for (int i = 0; i < p->screen_kind_count; i++) EXPECT_NE(p->screen_kinds[i], nullptr);
        EXPECT_EQ(p->picker_label == nullptr, p->file_patterns == nullptr);

        EXPECT_GE(p->max_players, 1);
        EXPECT_LE(p->max_players, LAUNCHER_PLAYERS);
        EXPECT_EQ(p->memcard_columns, p->save_kind);
    }
}

TEST(LauncherProfiles, TheMapEveryButtonOrderVisitsEveryPlayStationButtonOnce) {
    std::set<int32_t> pad;
    for (int i = 0; i < kSystemProfileVod.button_count; i++) pad.insert(kSystemProfileVod.buttons[i].slot);
    std::set<int32_t> seen;
    for (int32_t slot : kVodGamepadBindOrder) {
        EXPECT_TRUE(pad.count(slot)) << slot;
        EXPECT_TRUE(seen.insert(slot).second) << slot;
    }
    EXPECT_EQ(seen.size(), pad.size());
}

}  // namespace
