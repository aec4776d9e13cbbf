// Guards the presentation road through OpenGL against a shader preset that does not reach the
// window or a screenshot that is not what the window shows: a test ROM's frame 60, drawn by the
// beam frame driver and presented through the OpenGL backend with an invert preset, must be
// written as the inverted picture of the headless runner's frame 60, scaled into the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/gl_window_fixture.h"
#include "host/host_main.h"
#include "host/opengl.h"
#include "host/osd.h"
#include "host/present.h"
#include "hw/ppu/ppu.h"
#include "reference/romrun_runner.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "test_support.h"

namespace {

constexpr int FRAMES = 60;
constexpr int WIN_W = 768, WIN_H = 672;  // three times 256 × 224

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

const char* const kInvertShader =
    "#version 330 core\n"
    "#if defined(VERTEX)\n"
    "in vec2 VertexCoord; in vec2 TexCoord; uniform mat4 MVPMatrix; out vec2 vTex;\n"
    "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); vTex = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n"
    "void main() { FragColor = vec4(1.0 - texture(Texture, vTex).rgb, 1.0); }\n"
    "#endif\n";

class PresentOpenGL : public GlWindowFixture {
   protected:
    // The frame alone: no toast, volume bar or status line over it.
    void SetUp() override {
        GlWindowFixture::SetUp();
        snes_osd_reset();
    }
    void TearDown() override {
        PresentResetDiagnostics();
        rtl_machine_stop(m_machine);
        snes_beam_frame_driver_reset();
        interp_bridge_lle_reset();
        snes_frame_counter = 0;
        g_game = m_saved_game;
        g_ppu_render_flags = 0;
        g_renderer_funcs = RendererFuncs{};
        GlWindowFixture::TearDown();
    }

    DesktopGameDescriptor m_game{};
    const DesktopGameDescriptor* m_saved_game = nullptr;
    Snes* m_machine = nullptr;
    std::string m_preset;
};

TEST_F(PresentOpenGL, InvertPresetScreenshotOfFrame60) {
    const std::string rom = pellory_test_rom_path("run_scene");
    const std::string dir = pellory_test_temp_dir("present-opengl");
    const RomrunResult expected = romrun_run(rom, FRAMES, {FRAMES}, {}, false, dir);
    if (!expected.ok && expected.error == "romrun not built") PELLORY_TEST_NEEDS("romrun is not built");
    ASSERT_TRUE(expected.ok) << expected.error;
    const std::vector<uint32_t>& picture = expected.pictures.at(FRAMES);
    ASSERT_EQ(expected.picture_width.at(FRAMES), 256u);

    ScopedTestFolder folder("present-opengl-run");
    write_file("invert.glsl", kInvertShader);
    write_file("invert.glslp", "shaders = 1\nshader0 = invert.glsl\n");
    m_preset = folder.path() + "/invert.glslp";
    g_config.shader = m_preset.c_str();
    g_config.display_aspect = 1;  // square pixels: the window is an exact triple
    ASSERT_TRUE(open_window(WIN_W, WIN_H));
    ASSERT_NE(OpenGLRenderer_Chain(), nullptr);
    g_renderer_funcs = m_funcs;

    m_game.display_name = "present test";
    m_saved_game = g_game;
    g_game = &m_game;
    const std::string image = pellory_test_read_file(rom);
    RtlMachineStart start;
    start.rom = reinterpret_cast<const uint8_t*>(image.data());
    start.rom_size = image.size();
    start.game = snes_beam_frame_driver_game_info("present test");
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    m_machine = rtl_machine_start(&start, nullptr);
    ASSERT_NE(m_machine, nullptr);
    g_ppu_render_flags = 1;  // the line renderer, as the runner draws
    PresentResetDiagnostics();
    PreparePpuFrame();
    for (uint32_t f = 1; f <= FRAMES; f++) {
        RtlRunFrame(0);
        PreparePpuFrame();
        g_rtl_game_info->draw_ppu_frame();
        g_present_frame = f;
        if (f == FRAMES) OpenGLRenderer_RequestScreenshot();
        DrawPpuFrameWithPerf();
    }

    const std::string name = OpenGLRenderer_LastScreenshot();
    ASSERT_FALSE(name.empty());
    const std::string bmp = pellory_test_read_file(name);
    ASSERT_EQ(bmp.size(), 54u + WIN_W * WIN_H * 4);
    size_t wrong = 0;
    std::string first;
    for (int y = 0; y < WIN_H; y++) {
        for (int x = 0; x < WIN_W; x++) {
            const auto* p = reinterpret_cast<const uint8_t*>(
                bmp.data() + 54 + (static_cast<size_t>(WIN_H - 1 - y) * WIN_W + x) * 4);
            const uint32_t got = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
            const uint32_t want = ~picture[static_cast<size_t>(y / 3) * 256 + x / 3] & 0xFFFFFFu;
            if (got != want && wrong++ == 0) first = std::to_string(x) + ", " + std::to_string(y);
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at (" << first << ")";
}

}  // namespace
