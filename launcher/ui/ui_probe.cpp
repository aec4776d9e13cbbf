/*
 * Records what ImGui submits during a frame, so that callers can look up items by label or get
 * them as text. The record belongs to the context that was current when it was enabled: its
 * new-frame hook empties the lists, then ImGui's item hooks add entries and fill in labels and
 * flags, and callers may attach values and tooltips. It stays readable after a frame ends, until
 * the next begins. References and pointers handed out lead into these live lists.
 */
#include "launcher/ui/ui_probe.h"

#include <cmath>
#include <cstdio>

#include "imgui_internal.h"

namespace {

struct ProbeState {
    ImGuiContext* context = nullptr;
    ImGuiID hook = 0;
    std::vector<UiProbeItem> items;
    std::vector<std::string> tooltips;
};
ProbeState s_probe;

void on_new_frame(ImGuiContext* ctx, ImGuiContextHook*) {
    // A context the probe has left behind keeps its hook: it must not clear another's record.
    if (ctx != s_probe.context) return;
    s_probe.items.clear();
    s_probe.tooltips.clear();
}

// The pointer goes stale with the next item added, because the vector may move its entries.
UiProbeItem* item_by_id(ImGuiID id) {
    // The info of an item follows its add, so the latest entry is nearly always the one.
    for (size_t i = s_probe.items.size(); i-- > 0;)
        if (s_probe.items[i].id == id) return &s_probe.items[i];
    return nullptr;
}

bool recording(ImGuiContext* ctx) {
    return s_probe.context == ctx && ctx != nullptr;
}

}  // namespace

// "Save##main" gives "Save"; a label that begins with "##" gives an empty string.
std::string UiProbeItem::shown() const {
    const size_t cut = label.find("##");
    return cut == std::string::npos ? label : label.substr(0, cut);
}

void ui_probe_enable(bool on) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    // The stored context is only compared, not followed, unless it is the current one, as it may
    // be gone by now. Enabling twice starts a fresh record without adding a second hook.
    if (s_probe.context && s_probe.context == ctx && s_probe.hook) {
        ImGui::RemoveContextHook(ctx, s_probe.hook);
        ctx->TestEngineHookItems = false;
    }
    s_probe = ProbeState{};
    if (!on || !ctx) return;
    s_probe.context = ctx;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePre;
    hook.Callback = on_new_frame;
    s_probe.hook = ImGui::AddContextHook(ctx, &hook);
    ctx->TestEngineHookItems = true;
}

bool ui_probe_enabled(void) {
    return s_probe.context != nullptr && s_probe.context == ImGui::GetCurrentContext();
}

const std::vector<UiProbeItem>& ui_probe_items(void) {
    return s_probe.items;
}

const std::vector<std::string>& ui_probe_tooltips(void) {
    return s_probe.tooltips;
}

const UiProbeItem* ui_probe_find(const char* label) {
    if (!label) return nullptr;
    for (const UiProbeItem& item : s_probe.items)
        if (item.label == label || item.shown() == label) return &item;
    return nullptr;
}

// Must come after the item was submitted in the same frame; a value for an id not yet recorded is
// dropped.
void ui_probe_note_value(ImGuiID id, const char* value) {
    if (!recording(ImGui::GetCurrentContext()) || !value) return;
    if (UiProbeItem* item = item_by_id(id)) item->value = value;
}

void ui_probe_note_tooltip(const char* text) {
    if (ui_probe_enabled() && text) s_probe.tooltips.emplace_back(text);
}

std::string ui_probe_text(float scale) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    char line[128];
    std::snprintf(line, sizeof line, "active %x hovered %x\n", ctx ? ctx->ActiveId : 0u,
                  ctx ? ctx->HoveredId : 0u);
    std::string text = line;
    if (!recording(ctx)) return text;
    // Scaled first, then rounded: 10.4 at scale 1.5 is 15.6 and is written as 16.
    const auto at = [scale](float v) { return static_cast<long>(std::lround(v * scale)); };
    for (const UiProbeItem& item : s_probe.items) {
        std::snprintf(line, sizeof line, "%x %ld %ld %ld %ld %d ", item.id, at(item.min.x), at(item.min.y),
                      at(item.max.x), at(item.max.y), item.disabled ? 1 : 0);
        text += line;
        // Appended outside the fixed buffer, so a long label is not cut. Line breaks become spaces
        // to keep one line per item.
        for (char c : item.label) text += c == '\n' || c == '\r' ? ' ' : c;
        text += '\n';
    }
    return text;
}

// ---- the hooks ImGui calls when built with IMGUI_ENABLE_TEST_ENGINE ------------------------------

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
    if (!recording(ctx)) return;
    UiProbeItem item;
    item.id = id;
    item.min = bb.Min;
    item.max = bb.Max;
    item.disabled = (ctx->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    if (ctx->CurrentWindow) item.window = ctx->CurrentWindow->Name;
    s_probe.items.push_back(std::move(item));
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label,
                                  ImGuiItemStatusFlags flags) {
    if (!recording(ctx)) return;
    UiProbeItem* item = item_by_id(id);
    // Info for an id without a recorded add is ignored.
    if (!item) return;
    item->label = label ? label : "";
    item->checkable = (flags & ImGuiItemStatusFlags_Checkable) != 0;
    item->checked = (flags & ImGuiItemStatusFlags_Checked) != 0;
    item->openable = (flags & ImGuiItemStatusFlags_Openable) != 0;
    item->open = (flags & ImGuiItemStatusFlags_Opened) != 0;
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

// The text belongs to the record and holds only until that changes.
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
    if (!recording(ctx)) return nullptr;
    const UiProbeItem* item = item_by_id(id);
    return item ? item->label.c_str() : nullptr;
}
