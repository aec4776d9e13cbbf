// The flag sheet is a picture file anyone may have replaced: a sheet is taken only with sides
// that are multiples of 26, a cell marked present renders at the asked height within the
// picture limits, an empty or refused cell gives nothing, and a refused file keeps the sheet
// loaded before it.
//
// Input: one byte of pixel size (1..256), then the picture file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/emoji.h"
#include "launcher/launcher_image.h"

namespace {

// The launcher refuses a picture whose header claims more than this, before decoding (the
// decoder's own limit, 16384 a side, is a gigabyte a picture).
constexpr long kMaxPixels = static_cast<long>(LAUNCHER_IMAGE_MAX_SIDE) * LAUNCHER_IMAGE_MAX_SIDE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int pixel_size = data[0] + 1;
    const std::string path = fuzz_temp_path("flags.png");
    FUZZ_CHECK(fuzz_write_file(path, data + 1, size - 1));
    const int had = vantrel_emoji_flags_available();
    const int had_aa = vantrel_emoji_flags_has('A', 'A');
    FuzzGuard guard(kMaxPixels * 4 * 3 + 64 * 1024 + 64 * size);
    const int loaded = vantrel_emoji_flags_load(path.c_str());
    if (!loaded) {
        FUZZ_CHECK(vantrel_emoji_flags_available() == had);
        FUZZ_CHECK(vantrel_emoji_flags_has('A', 'A') == had_aa);
        return 0;
    }
    FUZZ_CHECK(vantrel_emoji_flags_available() == 1);
    // The first and last row and column of cells, and one in the middle.
    const char letters[] = {'A', 'M', 'Z'};
    for (const char first : letters) {
        for (const char second : letters) {
            const int has = vantrel_emoji_flags_has(first, second);
            FUZZ_CHECK(vantrel_emoji_flags_has(static_cast<char>(first + 32),
                                               static_cast<char>(second + 32)) == has);
            VantrelEmojiBitmap bm{};
            const int rendered = vantrel_emoji_flags_render(first, second, pixel_size, &bm);
            FUZZ_CHECK(rendered == 0 || has == 1);
            if (rendered) {
                FUZZ_CHECK(bm.height == pixel_size);
                FUZZ_CHECK(bm.width >= 1 && bm.width <= VANTREL_EMOJI_MAX_SIDE);
                FUZZ_CHECK(bm.pixels != nullptr);
                // Every pixel is there to read (the address sanitizer watches the reads).
                volatile uint8_t sink = 0;
                for (long i = 0; i < static_cast<long>(bm.width) * bm.height * 4; i++)
                    sink = sink ^ bm.pixels[i];
            } else {
                FUZZ_CHECK(bm.pixels == nullptr && bm.width == 0 && bm.height == 0);
            }
            vantrel_emoji_free(&bm);
        }
    }
    return 0;
}
