/*
 * Runs ImGui screens with no window or renderer and reads back what they drew. Time advances
 * through run_frame, which repeats the stored draw function; most input helpers write to ImGuiIO
 * and run frames around the change, so ImGui sees a press and a release. Items are located through
 * the probe, so a frame must have drawn an item before click or hover can reach it. texts() works
 * backwards from the last frame's vertices to characters, by matching glyph corners in the font
 * atlas.
 */
#include "ui_harness.h"

#include <cmath>
#include <map>
#include <utility>

#include "imgui_internal.h"

UiHarness::UiHarness(ImVec2 display, float frame_seconds)
    : m_frame_seconds(frame_seconds), m_display(display) {
    m_previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = frame_seconds;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // Each named key maps to its own number, so key() can index KeysDown with an ImGuiKey
    // directly.
    for (int k = 0; k < ImGuiKey_COUNT; k++) io.KeyMap[k] = k;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // This call builds the font atlas, which NewFrame requires; the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    ui_probe_enable(true);
}

UiHarness::~UiHarness() {
    ImGui::SetCurrentContext(m_context);
    ui_probe_enable(false);
    ImGui::DestroyContext(m_context);
    ImGui::SetCurrentContext(m_previous);
}

void UiHarness::run_frame() {
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = m_display;
    io.DeltaTime = m_frame_seconds;
    ImGui::NewFrame();
    if (m_draw) m_draw();
    ImGui::Render();
}

void UiHarness::frame(std::function<void()> draw) {
    m_draw = std::move(draw);
    run_frame();
}

void UiHarness::frame() {
    run_frame();
}

void UiHarness::frames(int count) {
    for (int i = 0; i < count; i++) run_frame();
}

const UiProbeItem* UiHarness::find(const char* label) const {
    return ui_probe_find(label);
}

bool UiHarness::click(const char* label) {
    const UiProbeItem* item = find(label);
    if (!item) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = item->center();
    // The pointer arrives first, so the item is hovered when the button goes down.
    run_frame();
    io.MouseDown[0] = true;
    // Down and up each get a frame of their own, because ImGui derives clicks from the change of
    // MouseDown between frames.
    run_frame();
    io.MouseDown[0] = false;
    run_frame();
    return true;
}

std::string UiHarness::hover(const char* label) {
    const UiProbeItem* item = find(label);
    if (!item) return "";
    ImGui::GetIO().MousePos = item->center();
    // Rounded up, so the frames cover at least a second: a step of 0.3 s gives 4 frames, 1.2 s in
    // all.
    frames(static_cast<int>(std::ceil(1.0f / m_frame_seconds)));
    std::string out;
    for (const std::string& tip : ui_probe_tooltips()) out += (out.empty() ? "" : "\n") + tip;
    return out;
}

void UiHarness::move_away() {
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    run_frame();
}

void UiHarness::key(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    run_frame();
    io.KeysDown[key] = false;
    run_frame();
}

void UiHarness::type(const char* text) {
    // Only queued here; the caller has to run a frame before a widget receives it.
    ImGui::GetIO().AddInputCharactersUTF8(text);
}

void UiHarness::nav(ImGuiNavInput input) {
    // ImGui clears the inputs after each frame.
    ImGui::GetIO().NavInputs[input] = 1.0f;
    run_frame();
    // This frame sees the input released, so a second nav() with the same input counts as a new
    // press.
    run_frame();
}

namespace {

void append_utf8(std::string* out, unsigned int c) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, c);
    *out += buf;
}

}  // namespace

std::vector<UiDrawnText> UiHarness::texts() const {
    std::vector<UiDrawnText> out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data || !data->Valid) return out;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImFont* font = atlas->Fonts[0];
    // Exact float keys work because ImGui copies a glyph's corner into the vertex unchanged,
    // unless it clips that glyph on the CPU.
    std::map<std::pair<float, float>, const ImFontGlyph*> by_uv;
    for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible) by_uv[{g.U0, g.V0}] = &g;
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    const float space_advance = space ? space->AdvanceX : 0.0f;

    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        bool open = false;
        float next_pen = 0.0f, baseline = 0.0f, scale = 1.0f;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const unsigned end = cmd.IdxOffset + cmd.ElemCount;
            for (unsigned i = cmd.IdxOffset; i + 2 < end;) {
                const unsigned a = idx[i] + cmd.VtxOffset;
                // A glyph is two triangles over four vertices in a row, such as indices 4 5 6, 4 6
                // 7; other shapes are stepped over one triangle at a time.
                const bool quad = i + 5 < end && idx[i + 1] + cmd.VtxOffset == a + 1 &&
                                  idx[i + 2] + cmd.VtxOffset == a + 2 && idx[i + 3] + cmd.VtxOffset == a &&
                                  idx[i + 4] + cmd.VtxOffset == a + 2 && idx[i + 5] + cmd.VtxOffset == a + 3;
                if (!quad) {
                    i += 3;
                    continue;
                }
                i += 6;
                const auto it = by_uv.find({vtx[a].uv.x, vtx[a].uv.y});
                if (it == by_uv.end()) continue;
                const ImFontGlyph& g = *it->second;
                const float glyph_w = g.X1 - g.X0;
                // A glyph without width can't tell the drawn scale, so the previous one is kept.
                if (glyph_w > 0.0f) scale = (vtx[a + 1].pos.x - vtx[a].pos.x) / glyph_w;
                const float pen = vtx[a].pos.x - g.X0 * scale;
                const float top = vtx[a].pos.y - g.Y0 * scale;
                const ImU32 color = vtx[a].col;
                int gap_spaces = -1;
                // A glyph continues the open text when colour and line agree and it starts zero to
                // three space widths after the last. With a space of 7 pixels and the last glyph
                // ending at 50, a start at 64 adds two spaces, while one at 78 begins a new text.
                if (open && color == out.back().color && std::fabs(top - baseline) < 0.5f) {
                    for (int k = 0; k <= 3 && gap_spaces < 0; k++)
                        if (std::fabs(pen - (next_pen + k * space_advance * scale)) < 0.5f) gap_spaces = k;
                }
                if (gap_spaces < 0) {
                    out.push_back(UiDrawnText{"", ImVec2(pen, top), color});
                    gap_spaces = 0;
                }
                out.back().text.append(static_cast<size_t>(gap_spaces), ' ');
                append_utf8(&out.back().text, g.Codepoint);
                open = true;
                baseline = top;
                next_pen = pen + g.AdvanceX * scale;
            }
            // Texts don't run on across draw commands.
            open = false;
        }
    }
    return out;
}

const UiDrawnText* UiHarness::drawn(const std::vector<UiDrawnText>& all, const char* text) const {
    // The result points into `all`, so the caller must keep that vector alive and unchanged.
    for (const UiDrawnText& t : all)
        if (t.text == text) return &t;
    return nullptr;
}
