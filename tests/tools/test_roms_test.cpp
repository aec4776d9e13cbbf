// Guards the build rule that turns tests/roms/*.s into bootable images: a broken header,
// checksum or vector table would make every ROM-driven test meaningless.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace {

uint16_t le16(const std::string& rom, size_t off) {
    return static_cast<uint8_t>(rom[off]) | static_cast<uint8_t>(rom[off + 1]) << 8;
}

TEST(TestRoms, BootLoopHasValidLoRomHeaderAndResetVector) {
    const std::string rom = pellory_test_read_file(pellory_test_rom_path("boot_loop"));
    ASSERT_EQ(rom.size(), 0x8000u) << "boot_loop.sfc missing or not one 32 KiB bank";

    EXPECT_EQ(rom.substr(0x7FC0, 17), "PELLORY BOOT LOOP");
    EXPECT_EQ(static_cast<uint8_t>(rom[0x7FD5]), 0x20);  // LoROM map mode
    EXPECT_EQ(static_cast<uint8_t>(rom[0x7FD7]), 0x05);  // 32 KiB

    uint32_t sum = 0;
    for (unsigned char c : rom) sum += c;
    const uint16_t complement = le16(rom, 0x7FDC);
    const uint16_t checksum = le16(rom, 0x7FDE);
    EXPECT_EQ(static_cast<uint16_t>(complement ^ checksum), 0xFFFF);
    EXPECT_EQ(checksum, static_cast<uint16_t>(sum));

    // Reset vector points at SEI; CLC; XCE; BRA -2.
    const uint16_t reset = le16(rom, 0x7FFC);
    ASSERT_GE(reset, 0x8000);
    const size_t off = reset - 0x8000;
    EXPECT_EQ(static_cast<uint8_t>(rom[off + 0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(rom[off + 1]), 0x18);
    EXPECT_EQ(static_cast<uint8_t>(rom[off + 2]), 0xFB);
    EXPECT_EQ(static_cast<uint8_t>(rom[off + 3]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(rom[off + 4]), 0xFE);
}

}  // namespace
