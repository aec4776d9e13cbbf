// Guards the synthetic-SRAM request against sizes a cartridge map cannot use and against a
// second plugin changing the size after the first one fixed it.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include "mods/mod_registry.h"

namespace {

// The request is process-wide and only an activation drops it: the test drops what it left
// pending, as an activation would, so that it does not reach the next one.
class ModRuntimeSyntheticSram : public ::testing::Test {
   protected:
    void TearDown() override { Pellory::clear_synthetic_sram_request(); }
};

TEST_F(ModRuntimeSyntheticSram, FirstAcceptedSizeHoldsAndBadSizesAreRefused) {
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);

    struct Case {
        uint32_t size;
        int accepted;
    };
    // Refused while nothing is pending: not a power of two, or outside 1 KiB..128 KiB.
    for (const Case& c :
         {Case{0, 0}, Case{512, 0}, Case{1023, 0}, Case{3072, 0}, Case{262144, 0}, Case{0x80000000u, 0}}) {
        EXPECT_EQ(snes_mod_request_synthetic_sram_c(c.size), c.accepted) << c.size;
    }
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);

    // The smallest valid size is accepted and then fixed until the next activation.
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(1024), 1);
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 1024u);
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(1024), 1);    // same size again
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(8192), 0);    // another valid size
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(131072), 0);  // the largest valid size
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 1024u);
}

}  // namespace
