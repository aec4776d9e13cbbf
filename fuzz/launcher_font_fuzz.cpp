// Font files for the launcher's atlas are outside data (the user's install, a damaged download):
// the check must stop every file the rasteriser cannot read safely, so a file it passes builds
// into an atlas, or fails to, without a read outside it, an assertion or endless recursion.
//
// Input: the font file.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "launcher/ui/launcher_imgui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzGuard guard(64u << 20);
    // Exactly the file on the heap, so a read past its end is caught.
    uint8_t* copy = static_cast<uint8_t*>(IM_ALLOC(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    if (!launcher_font_usable(copy, size)) {
        IM_FREE(copy);
        return 0;
    }
    ImFontAtlas atlas;
    ImFontConfig cfg;
    cfg.SizePixels = 13.0f;
    cfg.OversampleH = cfg.OversampleV = 1;
    cfg.FontDataOwnedByAtlas = true;
    atlas.AddFontFromMemoryTTF(copy, static_cast<int>(size), cfg.SizePixels, &cfg);
    atlas.Build();
    return 0;
}
