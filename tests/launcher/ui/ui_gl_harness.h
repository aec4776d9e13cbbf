// The launcher's window opened offscreen with its OpenGL 3.3 core context, ImGui's OpenGL3
// renderer and the built-in fixed font: a test draws a frame and reads it back as 0RGB pixels
// (top row first), to compare with a reference picture through expect_reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/launcher_platform.h"

class UiGlHarness {
   public:
    UiGlHarness(int width, int height);
    ~UiGlHarness();
    UiGlHarness(const UiGlHarness&) = delete;
    UiGlHarness& operator=(const UiGlHarness&) = delete;

    // Window, context and renderer are up.
    bool ready() const { return m_ready; }
    const std::string& error() const { return m_error; }
    int width() const { return m_platform.pixel_width; }
    int height() const { return m_platform.pixel_height; }

    // Draws one frame over `clear` and returns its pixels, read before the buffer swap.
    std::vector<uint32_t> frame(const std::function<void()>& draw, ImVec4 clear = ImVec4(0, 0, 0, 1));

   private:
    LauncherPlatform m_platform{};
    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
    bool m_renderer = false;
    bool m_ready = false;
    std::string m_error;
};

// Compares `pixels` (0RGB, `width` × `height`) with tests/launcher/ui/reference/NAME.png, allowing
// a few levels of rasteriser rounding; a missing or different reference fails the test, leaving
// the candidate (and a difference picture) under the build tree's launcher-shots/.
void expect_reference(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height);
