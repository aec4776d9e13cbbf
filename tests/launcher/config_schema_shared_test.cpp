// Guards config.ini's shared keys against the host and the launcher drifting apart: a key one
// side writes that the other reads under another name or section, an enumerated value written
// with a word the other side takes for something else, and a schema row the host's reader does
// not know where the table files it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/config.h"
#include "host/config_fixture.h"
#include "host/config_schema.h"
#include "launcher/launcher_settings.h"

namespace {

using HostSet = void (*)(Config&);
using HostRead = std::string (*)(const Config&);
using LauncherSet = void (*)(LauncherSettings&);
using LauncherRead = std::string (*)(const LauncherSettings&);

// A lambda without captures converts to the plain function pointer that HostRead names. Going
// through std::to_string lets numeric and text keys share one table and one string comparison.
#define HOST_INT(field) [](const Config& c) { return std::to_string(c.field); }
// The argument is pasted in as tokens, so an array element works as well as a plain field:
// LAUNCHER_INT(player_source[0]) reads s.player_source[0].
#define LAUNCHER_INT(field) [](const LauncherSettings& s) { return std::to_string(s.field); }

// One value of one key in both encodings: the host's (Config) and the launcher's
// (LauncherSettings). Each value differs from the host's default, so a key that is not carried
// across cannot pass.
struct SharedValue {
    // Only a label for the failure trace, not a key that gets looked up. One key may therefore
    // have several rows, as OutputMethod does for its values 2 and 1.
    const char* name;
    HostSet host_set;  // null: the host's writer does not keep this key
    HostRead host_read;
    // The text host_read must give after the launcher has written the value. It may differ from
    // launcher_value where the two sides number a setting differently: "VSync off" is "0" here and
    // "2" there.
    const char* host_value;
    LauncherSet launcher_set;
    LauncherRead launcher_read;
    const char* launcher_value;
};

// Within a row, each setter must agree with the expected text of its own side, since both
// directions are tested from the same row. A new launcher value must also stay clear of the -7
// that marked_settings() puts into numeric fields, or a key that was never read would pass.
const SharedValue kSharedValues[] = {
    {"WindowScale", [](Config& c) { c.window_scale = 5; }, HOST_INT(window_scale), "5",
     [](LauncherSettings& s) { s.window_scale = 5; }, LAUNCHER_INT(window_scale), "5"},
    {"Fullscreen", [](Config& c) { c.fullscreen = 2; }, HOST_INT(fullscreen), "2",
     [](LauncherSettings& s) { s.fullscreen = 2; }, LAUNCHER_INT(fullscreen), "2"},
    {"IgnoreAspectRatio", nullptr, HOST_INT(ignore_aspect_ratio), "1",
     [](LauncherSettings& s) { s.ignore_aspect_ratio = 1; }, LAUNCHER_INT(ignore_aspect_ratio), "1"},
    {"LinearFiltering", [](Config& c) { c.linear_filtering = 1; }, HOST_INT(linear_filtering), "1",
     [](LauncherSettings& s) { s.linear_filtering = 1; }, LAUNCHER_INT(linear_filtering), "1"},
    {"OutputMethod OpenGL", [](Config& c) { c.output_method = 2; }, HOST_INT(output_method), "2",
     [](LauncherSettings& s) { s.output_method = 2; }, LAUNCHER_INT(output_method), "2"},
    {"OutputMethod SDL-Software", [](Config& c) { c.output_method = 1; }, HOST_INT(output_method), "1",
     [](LauncherSettings& s) { s.output_method = 1; }, LAUNCHER_INT(output_method), "1"},
    {"Shader with '#'", [](Config& c) { c.shader = "crt #2/a.glslp"; },
     [](const Config& c) { return std::string(c.shader ? c.shader : "(none)"); }, "crt #2/a.glslp",
     [](LauncherSettings& s) { std::snprintf(s.shader_path, sizeof s.shader_path, "crt #2/a.glslp"); },
     [](const LauncherSettings& s) { return std::string(s.shader_path); }, "crt #2/a.glslp"},
    {"DisplayAspect 8:7", [](Config& c) { c.display_aspect = 1; }, HOST_INT(display_aspect), "1",
     [](LauncherSettings& s) { s.display_aspect = 1; }, LAUNCHER_INT(display_aspect), "1"},
    {"DisplayAspect 1:1", [](Config& c) { c.display_aspect = 2; }, HOST_INT(display_aspect), "2",
     [](LauncherSettings& s) { s.display_aspect = 2; }, LAUNCHER_INT(display_aspect), "2"},
    {"FrameBlend", [](Config& c) { c.frame_blend = 1; }, HOST_INT(frame_blend), "1",
     [](LauncherSettings& s) { s.frame_blend = 1; }, LAUNCHER_INT(frame_blend), "1"},
    // The host counts 0 off, 1 on, 2 adaptive; the launcher 1 on, 2 off, 3 adaptive.
    {"VSync off", [](Config& c) { c.vsync = 0; }, HOST_INT(vsync), "0",
     [](LauncherSettings& s) { s.vsync_mode = 2; }, LAUNCHER_INT(vsync_mode), "2"},
    {"VSync adaptive", [](Config& c) { c.vsync = 2; }, HOST_INT(vsync), "2",
     [](LauncherSettings& s) { s.vsync_mode = 3; }, LAUNCHER_INT(vsync_mode), "3"},
    {"Renderer", [](Config& c) { std::snprintf(c.renderer, sizeof c.renderer, "gl3"); },
     [](const Config& c) { return std::string(c.renderer); }, "gl3",
     [](LauncherSettings& s) { std::snprintf(s.renderer_id, sizeof s.renderer_id, "gl3"); },
     [](const LauncherSettings& s) { return std::string(s.renderer_id); }, "gl3"},
    {"EnableAudio", [](Config& c) { c.enable_audio = 0; }, HOST_INT(enable_audio), "0",
     [](LauncherSettings& s) { s.enable_audio = 0; }, LAUNCHER_INT(enable_audio), "0"},
    {"AudioFreq", [](Config& c) { c.audio_freq = 48000; }, HOST_INT(audio_freq), "48000",
     [](LauncherSettings& s) { s.audio_freq = 48000; }, LAUNCHER_INT(audio_freq), "48000"},
    {"Volume", [](Config& c) { c.volume = 40; }, HOST_INT(volume), "40",
     [](LauncherSettings& s) { s.volume = 40; }, LAUNCHER_INT(volume), "40"},
    {"SkipLauncher", [](Config& c) { c.skip_launcher = 1; }, HOST_INT(skip_launcher), "1",
     [](LauncherSettings& s) { s.skip_launcher = 1; }, LAUNCHER_INT(skip_launcher), "1"},
    {"EnableLog", [](Config& c) { c.enable_log = 0; }, HOST_INT(enable_log), "0",
     [](LauncherSettings& s) { s.enable_log = 0; }, LAUNCHER_INT(enable_log), "0"},
    {"RunAhead", [](Config& c) { c.run_ahead = 3; }, HOST_INT(run_ahead), "3",
     [](LauncherSettings& s) { s.run_ahead = 3; }, LAUNCHER_INT(run_ahead), "3"},
    {"Rewind Enabled", [](Config& c) { c.rewind_enabled = 0; }, HOST_INT(rewind_enabled), "0",
     [](LauncherSettings& s) { s.rewind_enabled = 0; }, LAUNCHER_INT(rewind_enabled), "0"},
    {"Rewind Depth", [](Config& c) { c.rewind_depth = 120; }, HOST_INT(rewind_depth), "120",
     [](LauncherSettings& s) { s.rewind_depth = 120; }, LAUNCHER_INT(rewind_depth), "120"},
    {"Rewind Interval", [](Config& c) { c.rewind_interval = 4; }, HOST_INT(rewind_interval), "4",
     [](LauncherSettings& s) { s.rewind_interval = 4; }, LAUNCHER_INT(rewind_interval), "4"},
    {"SourceP1", [](Config& c) { c.source_p1 = 2; }, HOST_INT(source_p1), "2",
     [](LauncherSettings& s) { s.player_source[0] = 2; }, LAUNCHER_INT(player_source[0]), "2"},
    {"SourceP2", [](Config& c) { c.source_p2 = 2; }, HOST_INT(source_p2), "2",
     [](LauncherSettings& s) { s.player_source[1] = 2; }, LAUNCHER_INT(player_source[1]), "2"},
};

class ConfigSchemaShared : public ConfigFixture {
   protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        m_descriptor.console_name = "SUPER NINTENDO";
        m_config_path = path("config.ini");
        // The characters belong to m_config_path, a member so that they last as long as the
        // fixture. Assigning to that string after this point could leave the descriptor with a
        // stale pointer.
        m_descriptor.config_path = m_config_path.c_str();
        // These flags cover the optional settings that have rows in kSharedValues, so no case
        // depends on how the launcher treats an option that is not offered.
        m_descriptor.shader_offered = m_descriptor.aspect_builtin = m_descriptor.frame_blend_offered = 1;
        m_descriptor.vsync_offered = m_descriptor.renderer_offered = m_descriptor.msu1_supported = 1;
        m_descriptor.run_ahead_offered = m_descriptor.rewind_offered = 1;
    }

    // Every numeric row of the launcher's table at a value no case uses, every text empty: a row
    // that was not read keeps it, and a baseline built so differs from each case's value.
    static std::unique_ptr<LauncherSettings> marked_settings() {
        // make_unique value-initialises the object; the text fields skipped below rely on this for
        // their starting state.
        auto settings = std::make_unique<LauncherSettings>();
        for (const LauncherSettingRow& row : kSettings) {
            if (row.kind == LAUNCHER_SETTING_TEXT) continue;
            const int32_t mark = -7;
            // The offset counts bytes from the start of the struct, hence the cast to char*. Four
            // bytes are written for each row that is not text, so such a row must describe a field
            // of that size; a narrower one would spill into its neighbour.
            std::memcpy(reinterpret_cast<char*>(settings.get()) + row.offset, &mark, sizeof mark);
        }
        return settings;
    }

    LauncherSystemDescriptor m_descriptor{};
    std::string m_config_path;
};

TEST_F(ConfigSchemaShared, WhatTheHostWritesTheLauncherReadsAsTheSameValue) {
    for (const SharedValue& v : kSharedValues) {
        // Skips IgnoreAspectRatio, the one row without a host setter. The opposite direction still
        // covers it.
        if (!v.host_set) continue;
        SCOPED_TRACE(v.name);
        // g_config is shared by all rows, so without a reset the value set by the previous case
        // would still be there. The case's own setter comes last, after the empty parse, so that
        // nothing overwrites it before the file is written.
        ConfigReset();
        write("empty.ini", "");
        parse("empty.ini");
        ConfigEnableRewindKeys();
        v.host_set(g_config);
        // Empties the file left by the previous case, so a key found later can only come from this
        // write.
        write("config.ini", "");
        WriteConfigFile(m_config_path.c_str());

        auto settings = marked_settings();
        launcher_settings_load(settings.get(), &m_descriptor);
        // A key the launcher did not find still shows its mark: a lost Volume reads "-7" instead
        // of "40". The file's text is added to the failure message, and the loop goes on to the
        // next row.
        EXPECT_EQ(v.launcher_read(*settings), v.launcher_value) << read("config.ini");
    }
}

TEST_F(ConfigSchemaShared, WhatTheLauncherWritesTheHostReadsAsTheSameValue) {
    for (const SharedValue& v : kSharedValues) {
        SCOPED_TRACE(v.name);
        auto baseline = marked_settings();
        // Working starts as a copy of the baseline, so the setter below makes the only difference
        // between the two that the save is given.
        auto working = std::make_unique<LauncherSettings>(*baseline);
        v.launcher_set(*working);
        write("config.ini", "");
        // A failed ASSERT leaves the whole test, not just this row, because reading back a file
        // that was not saved would tell nothing.
        ASSERT_GE(launcher_settings_save(working.get(), baseline.get(), &m_descriptor), 1);

        // Clears what the previous row's parse left in g_config; a key missing from the file then
        // cannot pass on an old value.
        ConfigReset();
        EXPECT_EQ(parse("config.ini"), "");
        // For "VSync off" the launcher's 2 has to arrive here as the host's 0, so a number copied
        // across unchanged would fail.
        EXPECT_EQ(v.host_read(g_config), v.host_value) << read("config.ini");
    }
}

// Every key of the table, in its section, is one the host's reader takes: no "Can't parse" and
// no unknown section for any of them.
TEST_F(ConfigSchemaShared, TheHostReaderTakesEveryKeyOfTheTableInItsSection) {
    for (const ConfigSchemaKey& row : kConfigSchema) {
        SCOPED_TRACE(row.key);
        // Picks a sample value that suits the row's kind; kinds not named here get "1". A new kind
        // that does not accept "1" needs a branch of its own.
        const char* value = row.kind == CONFIG_VALUE_KEY              ? "Keypad +"
                            : row.kind == CONFIG_VALUE_TEXT           ? "x"
                            : row.kind == CONFIG_VALUE_OUTPUT_METHOD  ? "OpenGL"
                            : row.kind == CONFIG_VALUE_DISPLAY_ASPECT ? "8:7"
                            : row.kind == CONFIG_VALUE_VSYNC          ? "adaptive"
                                                                      : "1";
        // Chosen by id, after the choice by kind, so it replaces whatever the chain above selected
        // for this one key.
        if (row.id == CONFIG_KEY_WINDOW_SIZE) value = "Auto";
        // Each row gets a file of its own with one section and one key, so a complaint from the
        // parser belongs to the row named in the trace.
        write("config.ini", std::string("[") + row.section + "]\n" + row.key + " = " + value + "\n");
        ConfigReset();
        EXPECT_EQ(parse("config.ini"), "");
        // Compares addresses, not contents, so the loop must bind row by reference. It also fails
        // if the lookup stops at another row with the same section and key.
        EXPECT_EQ(config_schema_find(row.section, row.key), &row);
    }
}

}  // namespace
