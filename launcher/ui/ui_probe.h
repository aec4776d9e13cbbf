// The item probe: what ImGui reports to a test engine about every item it lays out (rectangle,
// label, disabled, checked and open state), recorded per frame, and the tooltips the compatibility
// helpers show. Screen tests find widgets by label through it. Off unless a test turns it on;
// one context at a time.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

struct UiProbeItem {
    ImGuiID id = 0;
    std::string label;   // as the widget was given it, "##" suffix and all; "" when it told none
    std::string window;  // name of the window it lies in
    std::string value;   // what a choice box shows ("" for other items)
    ImVec2 min, max;     // its rectangle in screen coordinates
    bool disabled = false;
    bool checkable = false;
    bool checked = false;
    bool openable = false;
    bool open = false;

    ImVec2 center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
    // The label as shown: the part before "##".
    std::string shown() const;
};

// Starts (or stops) recording for the current ImGui context; each NewFrame starts a new record.
void ui_probe_enable(bool on);
bool ui_probe_enabled(void);
// Items and tooltips of the frame drawn last (or being drawn).
const std::vector<UiProbeItem>& ui_probe_items(void);
const std::vector<std::string>& ui_probe_tooltips(void);
// The first item whose label or shown label is `label`, or null.
const UiProbeItem* ui_probe_find(const char* label);
// Records the value the choice box `id` shows this frame; nothing while off.
void ui_probe_note_value(ImGuiID id, const char* value);
// Records a tooltip shown this frame (called by the tooltip helpers); nothing while off.
void ui_probe_note_tooltip(const char* text);
// The record of the frame drawn last as text, for a test in another process: a first line
// "active ID hovered ID" (the items holding the keyboard and the pointer), then one line per item
// "ID X0 Y0 X1 Y1 D LABEL", ids in hexadecimal (0 for none), the rectangle in whole units of the
// probe's coordinates multiplied by `scale`, D "1" for a disabled item and "0" otherwise. A line
// end inside a label becomes a space.
std::string ui_probe_text(float scale);
