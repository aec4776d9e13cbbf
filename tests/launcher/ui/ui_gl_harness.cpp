#include "ui_gl_harness.h"

#include <gtest/gtest.h>

#include "imgui_impl_opengl3.h"
#include "platform/platform_gl.h"
#include "reference/ref_compare.h"
#include "test_support.h"

// Leaks of the system's graphics stack (the software rasteriser, its compiler, the window system
// and message bus libraries it loads), never of ours. What a driver keeps after it was unloaded
// has no module name left to match: the calls that load drivers or compile for them run inside a
// PelloryForeignAllocations scope instead.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libGLX_mesa.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libdbus-1.so\n";
}

UiGlHarness::UiGlHarness(int width, int height) {
    m_previous = ImGui::GetCurrentContext();
    bool opened = false;
    {
        // The launcher fits a window into the display's usable area (the offscreen display is
        // 1024 x 768) by making it smaller first and growing it after; the offscreen driver's GL
        // surface keeps the size it was made with, so a grown window drew only into its lower
        // left part and read back black elsewhere. Pictures are of the asked size: the usable
        // area is made wider than any of them.
        PelloryScopedEnv bounds("ZID_FORCE_USABLE_BOUNDS", "20000x20000");
        PelloryForeignAllocations drivers;
        opened = launcher_platform_open(&m_platform, "screen test", width, height) == 1;
    }
    if (!opened) {
        m_error = "the launcher window did not open";
        return;
    }
    if (m_platform.pixel_width != width || m_platform.pixel_height != height) {
        m_error = "the window came up " + std::to_string(m_platform.pixel_width) + " x " +
                  std::to_string(m_platform.pixel_height) + " pixels, not the asked " +
                  std::to_string(width) + " x " + std::to_string(height);
        return;
    }
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    {
        PelloryForeignAllocations drivers;
        m_renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    if (!m_renderer) {
        m_error = "ImGui's OpenGL3 renderer did not start";
        return;
    }
    m_ready = true;
}

UiGlHarness::~UiGlHarness() {
    if (m_context) {
        ImGui::SetCurrentContext(m_context);
        if (m_renderer) {
            PelloryForeignAllocations drivers;
            ImGui_ImplOpenGL3_Shutdown();
        }
        ImGui::DestroyContext(m_context);
    }
    ImGui::SetCurrentContext(m_previous);
    PelloryForeignAllocations drivers;
    launcher_platform_close(&m_platform);
}

std::vector<uint32_t> UiGlHarness::frame(const std::function<void()>& draw, ImVec4 clear) {
    std::vector<uint32_t> out;
    if (!m_ready) return out;
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(m_platform.logical_width), static_cast<float>(m_platform.logical_height));
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(m_platform.pixel_width) / m_platform.logical_width,
               static_cast<float>(m_platform.pixel_height) / m_platform.logical_height);
    io.DeltaTime = 1.0f / 60.0f;
    {
        PelloryForeignAllocations drivers;  // the first frame compiles the renderer's shaders
        ImGui_ImplOpenGL3_NewFrame();
    }
    ImGui::NewFrame();
    if (draw) draw();
    ImGui::Render();
    const int w = m_platform.pixel_width, h = m_platform.pixel_height;
    g_gl.Viewport(0, 0, w, h);
    g_gl.ClearColor(clear.x, clear.y, clear.z, clear.w);
    {
        PelloryForeignAllocations drivers;  // the rasteriser compiles its pipelines on first use
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        g_gl.Finish();
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    out.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        const uint8_t* row = rgba.data() + static_cast<size_t>(h - 1 - y) * w * 4;  // GL counts from below
        for (int x = 0; x < w; x++)
            out[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(row[x * 4]) << 16 |
                                                  static_cast<uint32_t>(row[x * 4 + 1]) << 8 | row[x * 4 + 2];
    }
    launcher_platform_present(&m_platform);
    return out;
}

void expect_reference(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height) {
    // llvmpipe repeats itself exactly on one machine; another build of it may round an edge or
    // a blended pixel a level or two apart.
    constexpr int kTolerance = 3;
    const std::string reference =
        std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/ui/reference/" + name + ".png";
    EXPECT_EQ(ref_check_picture(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                reference, "../launcher-shots", name, kTolerance),
              "");
}
