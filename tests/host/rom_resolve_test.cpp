// Guards the copier-header rule against counting a header that is not there (an image of whole
// KiB) or missing one that is (512 bytes past a whole KiB, including past 32 KiB blocks).
#include "host/rom_image.h"

#include <gtest/gtest.h>

namespace {

TEST(RomImageCopierHeader, OnlyFilesHalfAKibPastAWholeKibHaveOne) {
    struct Case {
        uint64_t size;
        uint32_t header;
    };
    for (const Case& c :
         {Case{0, 0}, Case{511, 0}, Case{512, 512}, Case{513, 0}, Case{1024, 0}, Case{1536, 512},
          Case{32768, 0}, Case{32768 + 512, 512}, Case{4u * 1024 * 1024 + 512, 512},
          Case{4u * 1024 * 1024 + 1024, 0}, Case{(uint64_t{1} << 33) + 512, 512}}) {
        EXPECT_EQ(rom_image_copier_header_size(c.size), c.header) << c.size;
    }
}

}  // namespace
