// A headless ImGui for screen tests: its own context with ImGui's built-in fixed font, a fixed
// display size and frame time, no renderer. A test draws frames with a function, then clicks,
// hovers, types and navigates by label through the item probe, and reads back the texts a frame
// drew (string, position, colour) from the draw data through the font atlas's glyphs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/ui/ui_probe.h"

struct UiDrawnText {
    std::string text;  // UTF-8; gaps of whole spaces kept as spaces
    ImVec2 pos;        // where it was drawn: the top left of its line
    ImU32 color;       // ImGui's packed colour (IM_COL32 order)
};

class UiHarness {
   public:
    explicit UiHarness(ImVec2 display = ImVec2(640.0f, 480.0f), float frame_seconds = 1.0f / 60.0f);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    ImGuiContext* context() const { return m_context; }

    // One frame drawn by `draw`, which later calls repeat; the draw data stays readable until
    // the next frame.
    void frame(std::function<void()> draw);
    void frame();
    void frames(int count);
    // The UI clock's step per frame from the next frame on (the clock is ImGui's time).
    void set_frame_seconds(float seconds) { m_frame_seconds = seconds; }

    // The item of the last frame with this label (as given or as shown), or null.
    const UiProbeItem* find(const char* label) const;
    // Presses and releases the left button on the item's centre (two frames). False when the
    // last frame had no such item.
    bool click(const char* label);
    // Rests the pointer on the item's centre for a second of frames; the tooltips of the last
    // of them, one per line ("" for none, or no such item).
    std::string hover(const char* label);
    // Moves the pointer away from every item for one frame.
    void move_away();

    // A named key down for one frame, then up for one.
    void key(ImGuiKey key);
    // Typed text (UTF-8), taken in the next frame.
    void type(const char* text);
    // A pad navigation input held for one frame, then let go for one.
    void nav(ImGuiNavInput input);

    // The texts the last frame drew, in drawing order.
    std::vector<UiDrawnText> texts() const;
    // The first drawn text equal to `text`, or null.
    const UiDrawnText* drawn(const std::vector<UiDrawnText>& all, const char* text) const;

   private:
    void run_frame();

    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
    float m_frame_seconds;
    ImVec2 m_display;
    std::function<void()> m_draw;
};
