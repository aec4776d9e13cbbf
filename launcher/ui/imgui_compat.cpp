/*
 * Wraps Dear ImGui 1.86, partly through its internal API, to give the launcher growing child
 * panels, delayed tooltips, links, a sweeping progress bar, widgets that show text verbatim, and
 * input and navigation helpers. Each widget call works on the current window and context, mostly
 * following ImGui's own steps: measure, reserve space, register the item, handle input, draw.
 * Verbatim widgets take their identity from a separate id string, so the text shown may change or
 * repeat without affecting it. Growing children must be begun and ended in nested pairs, and their
 * measured height takes effect on the next frame. The opener, link color, tooltip timer and
 * navigation hooks are file-wide state.
 */
#include "launcher/ui/imgui_compat.h"

#include <cmath>
#include <cstring>

#include "launcher/ui/ui_probe.h"
#include "platform/platform_env.h"
#include "platform/platform_open.h"

namespace ImCompat {

namespace {

// While null, targets go to the platform's own open call.
Opener s_opener = nullptr;
ImVec4 s_link_color(0.604f, 0.361f, 1.0f, 1.0f);

// Hover timing of the tooltip helper: the item under the pointer and when the rest began.
ImGuiID s_tip_item = 0;
// One timer serves all tooltips, which is enough because it restarts whenever the hovered item
// changes.
double s_tip_since = 0.0;
int s_tip_frame = -1;

// Storage keys of the growing children begun and not yet ended.
ImVector<ImGuiID> s_growing;

// Only the text is lowered, and only for ASCII letters, so the prefix must be given in lower case.
// A text shorter than the prefix fails at its terminator and is not read past it.
bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        if (!*text) return false;
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

}  // namespace

// Compares the linked library with the headers, and the headers with the one release whose
// internals are used here. The strings are compared first, so a version mismatch returns false
// before ImGui's own check can assert on it.
bool VersionMatches() {
    if (std::strcmp(ImGui::GetVersion(), IMGUI_VERSION) != 0 || std::strcmp(IMGUI_VERSION, "1.86") != 0)
        return false;
    // Equal versions can still be built with different settings: with 16-bit indices on one side
    // and 32-bit on the other, ImDrawIdx is 2 bytes here and 4 there.
    return ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle),
                                                 sizeof(ImVec2), sizeof(ImVec4), sizeof(ImDrawVert),
                                                 sizeof(ImDrawIdx));
}

// Uses the height that EndGrowingChild stored on an earlier frame. As with BeginChild, the end
// call is due even when this returns false. The key is computed before the id is pushed and read
// from the parent's storage, the same place the end call writes to.
bool BeginGrowingChild(const char* str_id, float width, ImGuiWindowFlags flags) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(str_id);
    float height = storage->GetFloat(key, 0.0f);
    // With nothing stored yet, the child starts one framed row high plus both paddings: a row of
    // 23 and a padding of 8 give 39. The real height replaces this guess on the next frame.
    if (height <= 0.0f)
        height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2.0f;
    s_growing.push_back(key);
    // The child itself has a fixed name, so the pushed id is what keeps siblings apart.
    // EndGrowingChild pops it.
    ImGui::PushID(str_id);
    // The child grows to its content and never scrolls, so keyboard and pad navigation may run
    // through its items as though they were the parent's instead of stopping at its frame.
    return ImGui::BeginChild("##grow", ImVec2(width, height), true,
                             flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NavFlattened);
}

// Measures while the child is still current, ends it, then updates the parent. The order matters
// because EndChild switches the current window, and with it the storage and layout data these
// calls reach.
void EndGrowingChild() {
    IM_ASSERT(!s_growing.empty() && "EndGrowingChild without BeginGrowingChild");
    // The lowest point the content reached, in the child's own coordinates, and the padding below.
    const ImGuiWindow* child = ImGui::GetCurrentWindow();
    // CursorMaxPos is in screen space and moves with scrolling, so the window position is taken
    // off and the scroll added back. A child at y 100 whose content reaches 180, unscrolled, has
    // 80 of content; a bottom padding of 8 makes the height 88.
    const float content = child->DC.CursorMaxPos.y - child->Pos.y + child->Scroll.y;
    const float height = ImMax(content + ImGui::GetStyle().WindowPadding.y, 1.0f);
    const short nav_layers = child->DC.NavLayersActiveMaskNext;
    ImGui::EndChild();
    ImGui::PopID();
    // The child's items count as the parent's for navigation: without this a scrolling parent
    // whose items all lie in such children would look empty to the cursor and be skipped.
    ImGui::GetCurrentWindow()->DC.NavLayersActiveMaskNext |= nav_layers;
    // Kept by the parent window, under the id the child's name had there.
    ImGui::GetStateStorage()->SetFloat(s_growing.back(), height);
    // Children may nest: the last key pushed belongs to the innermost child, which is the one
    // ending now.
    s_growing.pop_back();
}

// Call it right after the item it describes, since it reads ImGui's last-item data. Disabled items
// count as hovered too, so they can explain themselves. The result is true only on frames in which
// the tooltip is drawn.
bool ItemTooltip(const char* text, bool at_once, float wrap_width, ImGuiHoveredFlags hover_flags) {
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | hover_flags)) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiID item = g.LastItemData.ID;
    const double now = ImGui::GetTime();
    // The rest goes on while the same item stays hovered from one frame to the next (a frame count
    // that went back belongs to another context).
    if (item != s_tip_item || s_tip_frame < g.FrameCount - 1 || s_tip_frame > g.FrameCount) {
        s_tip_item = item;
        s_tip_since = now;
    }
    // Recorded before the delay is tested. Otherwise each waiting frame would look like a gap in
    // the hover, and the timer would restart without ever running out.
    s_tip_frame = g.FrameCount;
    if (!at_once && now - s_tip_since < kTooltipDelay) return false;
    ImGui::BeginTooltip();
    if (wrap_width > 0.0f) ImGui::PushTextWrapPos(wrap_width);
    ImGui::TextUnformatted(text);
    if (wrap_width > 0.0f) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ui_probe_note_tooltip(text);
    return true;
}

// Passing null restores the platform's open call.
void SetOpener(Opener opener) {
    s_opener = opener;
}

// Accepts only http and https, in any letter case, with at least one character after the slashes.
// Spaces, control characters and DEL are refused anywhere; bytes of 0x80 and above pass, so UTF-8
// is not rejected here.
bool IsOpenableUrl(const char* url) {
    if (!url) return false;
    size_t scheme = 0;
    if (starts_with_nocase(url, "https://"))
        scheme = 8;
    else if (starts_with_nocase(url, "http://"))
        scheme = 7;
    else
        return false;
    if (!url[scheme]) return false;
    for (const char* p = url; *p; p++) {
        // Unsigned, because plain char may be signed and bytes from 0x80 up would then compare as
        // negative and be refused.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The shared exit for links and folders. It checks nothing itself, so each caller tests its target
// first.
static int open_target(const char* target) {
    return s_opener ? s_opener(target) : platform_open_external(target);
}

void SetLinkColor(const ImVec4& color) {
    s_link_color = color;
}

// Shared body of both link widgets; callers have already returned if the window skips its items.
// The result reports the press, not whether anything opened: a URL that IsOpenableUrl refuses
// still returns true.
static bool text_link(ImGuiID id, const char* label, const char* label_end, const char* url) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 size = ImGui::CalcTextSize(label, label_end, true);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, 0.0f);
    // The space is already reserved by ItemSize, so a clipped link keeps the layout and scroll
    // range unchanged.
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImGui::RenderNavHighlight(bb, id);
    const ImU32 color = ImGui::GetColorU32(s_link_color);
    window->DrawList->AddText(pos, color, label, label_end);
    if (hovered) {
        // The underline sits one pixel inside the bottom edge, within the item's own box.
        const float y = bb.Max.y - 1.0f;
        window->DrawList->AddLine(ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y), color, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGuiContext& g = *GImGui;
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label, g.LastItemData.StatusFlags);
    if (pressed && IsOpenableUrl(url)) open_target(url);
    return pressed;
}

// The whole label, including a part after "##", makes the id, while only the part before it is
// drawn.
bool TextLink(const char* label, const char* url) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    return text_link(window->GetID(label), label, ImGui::FindRenderedTextEnd(label), url);
}

bool TextLinkVerbatim(const char* str_id, const char* text, const char* url) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    if (!text) text = "";
    return text_link(window->GetID(str_id), text, text + std::strlen(text), url);
}

// Returns the result of whichever opener is in use, or PLATFORM_OPEN_REFUSED for a null or
// zero-length path. The URL test does not apply to paths.
int OpenFolder(const char* path) {
    if (!path || !path[0]) return PLATFORM_OPEN_REFUSED;
    return open_target(path);
}

// Shows activity without a known amount of progress. Its position comes from ImGui's clock alone,
// so it keeps no state and bars drawn in the same frame move together.
void SweepBar(const ImVec2& size_arg, const char* overlay) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size = ImGui::CalcItemSize(size_arg, ImGui::CalcItemWidth(),
                                            ImGui::GetFontSize() + style.FramePadding.y * 2.0f);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, style.FramePadding.y);
    // The id is 0 because the bar takes no input and needs no navigation.
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);
    const ImRect inner(ImVec2(bb.Min.x + style.FrameBorderSize, bb.Min.y + style.FrameBorderSize),
                       ImVec2(bb.Max.x - style.FrameBorderSize, bb.Max.y - style.FrameBorderSize));
    // A segment a quarter of the bar wide going there and back once every two seconds.
    const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 2.0)) * 0.5f;
    // Folds the phase into a triangle wave. At 0.5 s the phase is 0.25 and t is 0.5; at 1.5 s the
    // phase is 0.75 and t is 0.5 again, on the way back. With an inner width of 200 the segment is
    // 50 wide and starts 75 from the left at both moments.
    const float t = phase < 0.5f ? phase * 2.0f : 2.0f - phase * 2.0f;
    const float seg = inner.GetWidth() * 0.25f;
    const float x0 = inner.Min.x + (inner.GetWidth() - seg) * t;
    window->DrawList->AddRectFilled(ImVec2(x0, inner.Min.y), ImVec2(x0 + seg, inner.Max.y),
                                    ImGui::GetColorU32(ImGuiCol_PlotHistogram), style.FrameRounding);
    if (overlay) {
        const ImVec2 text = ImGui::CalcTextSize(overlay);
        ImGui::RenderTextClipped(bb.Min, bb.Max, overlay, nullptr, &text, ImVec2(0.5f, 0.5f), &bb);
    }
}

// Flips the value in place and returns true on the frame it is pressed. The text is part of the
// clickable area, as the box passed to ButtonBehavior covers both.
bool CheckboxVerbatim(const char* str_id, const char* text, bool* v) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    if (!text) text = "";
    const char* text_end = text + std::strlen(text);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = window->GetID(str_id);
    const float box = ImGui::GetFrameHeight();
    const ImVec2 text_size = ImGui::CalcTextSize(text, text_end, false);
    const ImVec2 pos = window->DC.CursorPos;
    const float width = box + (text_size.x > 0.0f ? style.ItemInnerSpacing.x + text_size.x : 0.0f);
    const ImRect bb(pos,
                    ImVec2(pos.x + width, pos.y + ImMax(box, text_size.y + style.FramePadding.y * 2.0f)));
    ImGui::ItemSize(bb, style.FramePadding.y);
    ImGuiContext& g = *GImGui;
    const bool shown = ImGui::ItemAdd(bb, id);
    bool pressed = false;
    if (shown) {
        bool hovered = false, held = false;
        pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
        // Toggled before drawing, so the check mark already shows the new value in the same frame.
        if (pressed) {
            *v = !*v;
            ImGui::MarkItemEdited(id);
        }
        const ImRect square(pos, ImVec2(pos.x + box, pos.y + box));
        ImGui::RenderNavHighlight(bb, id);
        const ImGuiCol frame = (held && hovered) ? ImGuiCol_FrameBgActive
                               : hovered         ? ImGuiCol_FrameBgHovered
                                                 : ImGuiCol_FrameBg;
        ImGui::RenderFrame(square.Min, square.Max, ImGui::GetColorU32(frame), true, style.FrameRounding);
        if (*v) {
            // The inset grows with the box but never falls below one pixel: a box of 20 gives a
            // pad of 3 and a mark 14 wide.
            const float pad = ImMax(1.0f, IM_FLOOR(box / 6.0f));
            ImGui::RenderCheckMark(window->DrawList, ImVec2(square.Min.x + pad, square.Min.y + pad),
                                   ImGui::GetColorU32(ImGuiCol_CheckMark), box - pad * 2.0f);
        }
        if (text_size.x > 0.0f)
            window->DrawList->AddText(
                ImVec2(square.Max.x + style.ItemInnerSpacing.x, pos.y + style.FramePadding.y),
                ImGui::GetColorU32(ImGuiCol_Text), text, text_end);
    }
    IMGUI_TEST_ENGINE_ITEM_INFO(id, text,
                                g.LastItemData.StatusFlags | ImGuiItemStatusFlags_Checkable |
                                    (*v ? ImGuiItemStatusFlags_Checked : 0));
    return pressed;
}

// A height of zero or less selects a single text line. The text is drawn separately on top of the
// row, so "##" in it has no special meaning.
bool SelectableVerbatim(const char* str_id, const char* text, bool selected, float height) {
    if (!text) text = "";
    // The row is as tall as one line of text; its own label is only the identity. Its text starts
    // where the cursor stood, as Selectable places its own.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(str_id);
    const float h = height > 0.0f ? height : ImGui::GetTextLineHeight();
    const bool pressed = ImGui::Selectable("##row", selected, 0, ImVec2(0.0f, h));
    ImGui::PopID();
    ImGuiContext& g = *GImGui;
    // Drawing straight to the list bypasses ImGui's own clipping test, so rows outside the visible
    // area are left out here.
    if (ImGui::IsItemVisible())
        ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text);
    IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, text, g.LastItemData.StatusFlags);
    return pressed;
}

// Opens the combo without a preview and draws the value itself. As with BeginCombo, call EndCombo
// only when this returns true.
bool BeginComboVerbatim(const char* str_id, const char* preview) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Still forwarded, because BeginCombo consumes pending next-window settings that would
    // otherwise reach a later window.
    if (window->SkipItems) return ImGui::BeginCombo(str_id, nullptr);
    // Where the closed box lies, as BeginCombo lays it out: the item width, one frame high, the
    // arrow square at its right end.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const float width = ImGui::CalcItemWidth();
    const float height = ImGui::GetFrameHeight();
    // With a width of 200 and a height of 20 the value area is 180 wide. In a box narrower than
    // its arrow the maximum keeps the area from turning inside out.
    const ImRect value(pos, ImVec2(ImMax(pos.x, pos.x + width - height), pos.y + height));
    // The list and the id are taken before BeginCombo, because an open combo makes its popup the
    // current window, and both would then come from the popup.
    ImDrawList* list = window->DrawList;
    const ImGuiID id = window->GetID(str_id);
    const bool open = ImGui::BeginCombo(str_id, nullptr);
    ImGuiContext& g = *GImGui;
    // BeginCombo tells the probe nothing of the box: its id, its open state and the value it
    // shows, which a script reads as a player does.
    IMGUI_TEST_ENGINE_ITEM_INFO(id, str_id, open ? ImGuiItemStatusFlags_Opened : 0);
    ui_probe_note_value(id, preview);
    if (preview && preview[0]) {
        const ImVec4 clip(value.Min.x, value.Min.y, value.Max.x - style.FramePadding.x, value.Max.y);
        // A null font and a size of 0 select the draw list's current font and size. The clip
        // rectangle cuts long text off before the arrow.
        list->AddText(nullptr, 0.0f, ImVec2(pos.x + style.FramePadding.x, pos.y + style.FramePadding.y),
                      ImGui::GetColorU32(ImGuiCol_Text), preview, nullptr, 0.0f, &clip);
    }
    return open;
}

// ImGui asserts on keys outside its enum, so those are turned away first. The lookup gives the
// index the backend mapped the key to, negative when there is none, and such a key counts as not
// pressed.
bool KeyPressed(ImGuiKey key, bool repeat) {
    if (key < 0 || key >= ImGuiKey_COUNT) return false;
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool KeyDown(ImGuiKey key) {
    if (key < 0 || key >= ImGuiKey_COUNT) return false;
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyDown(index);
}

// True only on the frame the input goes down; holding it does not repeat.
bool PadPressed(ImGuiNavInput input) {
    if (input < 0 || input >= ImGuiNavInput_COUNT) return false;
    return ImGui::IsNavInputTest(input, ImGuiInputReadMode_Pressed);
}

void RenderNavCursor(const ImRect& bb, ImGuiID id) {
    ImGui::RenderNavHighlight(bb, id);
}

bool NavCursorAlwaysRequested() {
    const char* value = platform_env_get("ZID_NAV_ALWAYS");
    return value && value[0] == '1';
}

namespace {

// The hook ids are meaningful only in the context that issued them, so the two are kept together.
struct NavAlways {
    ImGuiContext* context = nullptr;
    ImGuiID hooks[2] = {};
};
NavAlways s_nav_always;

// ImGui hides the navigation highlight when the mouse is used; clearing the flag brings it back.
void show_nav_cursor(ImGuiContext* ctx, ImGuiContextHook*) {
    ctx->NavDisableHighlight = false;
}

}  // namespace

// Existing hooks in the current context are removed first, so repeated calls with true do not pile
// up. The hooks belong to one context, so call it again after switching to another.
void SetNavCursorAlwaysVisible(bool always) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (s_nav_always.context && s_nav_always.context == ctx)
        for (ImGuiID hook : s_nav_always.hooks) ImGui::RemoveContextHook(ctx, hook);
    s_nav_always = NavAlways{};
    if (!always || !ctx) return;
    s_nav_always.context = ctx;
    // The first hook runs after NewFrame has handled input and before widgets are drawn; the
    // second undoes whatever hid the cursor during the frame.
    const ImGuiContextHookType kinds[2] = {ImGuiContextHookType_NewFramePost,
                                           ImGuiContextHookType_EndFramePre};
    for (int i = 0; i < 2; i++) {
        // A local is enough, since AddContextHook stores its own copy and returns the id needed
        // for removal.
        ImGuiContextHook hook;
        hook.Type = kinds[i];
        hook.Callback = show_nav_cursor;
        s_nav_always.hooks[i] = ImGui::AddContextHook(ctx, &hook);
    }
}

}  // namespace ImCompat
