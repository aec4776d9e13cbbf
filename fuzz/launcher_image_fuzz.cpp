// The launcher's pictures (artwork, icons) read from files anyone may have replaced: a decoded
// picture has sizes above 0 and within the launcher's limit and holds all its pixels; the colour
// key touches only alpha; nothing else is refused with a crash.
//
// Input: one byte of colour-key tolerance, then the image file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_image.h"

namespace {

// The launcher refuses a picture whose header claims more than this, before decoding: the
// decoder takes up to 16384 × 16384, a gigabyte a picture, which a few header bytes can ask for.
constexpr long kMaxPixels = static_cast<long>(LAUNCHER_IMAGE_MAX_SIDE) * LAUNCHER_IMAGE_MAX_SIDE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int tolerance = static_cast<int8_t>(data[0]);
    const uint8_t* file = data + 1;
    const size_t file_size = size - 1;
    const std::string path = fuzz_temp_path("picture");
    FUZZ_CHECK(fuzz_write_file(path, file, file_size));
    FuzzGuard guard(kMaxPixels * 4 * 3 + 64 * 1024 + 64 * file_size);
    int w = -1, h = -1;
    // A file the checks before decoding refuse is never decoded, not even for its size.
    if (!launcher_image_file_fits(path.c_str())) {
        FUZZ_CHECK(launcher_image_load_rgba(path.c_str(), &w, &h) == nullptr && w == -1 && h == -1);
        return 0;
    }
    uint8_t* px = launcher_image_load_rgba(path.c_str(), &w, &h);
    if (!px) {
        FUZZ_CHECK(w == -1 && h == -1);
        return 0;
    }
    FUZZ_CHECK(w > 0 && h > 0 && w <= LAUNCHER_IMAGE_MAX_SIDE && h <= LAUNCHER_IMAGE_MAX_SIDE);
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    const std::vector<uint8_t> before(px, px + bytes);
    launcher_image_color_key(px, w, h, tolerance);
    for (size_t i = 0; i < bytes; i++) {
        if (i % 4 != 3)
            FUZZ_CHECK(px[i] == before[i]);
        else
            FUZZ_CHECK(px[i] == before[i] || px[i] == 0);
    }
    FUZZ_CHECK(px[3] == 0);  // the key pixel keys itself, at any tolerance
    launcher_image_free(px);
    return 0;
}
