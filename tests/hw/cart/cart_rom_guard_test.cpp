// Guards the zeroed bytes behind the ROM copy: generated code reads 16-bit values through ROM
// pointers, and one taken at the last ROM byte must not leave the allocation.
#include <gtest/gtest.h>

#include <vector>

#include "hw/cart/cart.h"

namespace {

TEST(CartRomGuard, WordReadAtTheLastRomByteStaysInsideTheCopy) {
    Cart* cart = cart_init(nullptr);
    ASSERT_NE(cart, nullptr);
    std::vector<uint8_t> rom(0x8000, 0xEA);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, rom.data(), static_cast<int>(rom.size()), 0));

    const uint8_t* last = cart_getRomPtr(cart, 0x00, 0xFFFF);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last, cart->rom + rom.size() - 1);
    // The sanitizer run turns a read past the allocation into a failure; the guard reads as 0.
    const uint16_t word = static_cast<uint16_t>(last[0] | last[1] << 8);
    EXPECT_EQ(word, 0x00EA);
    for (uint32_t i = 0; i < CART_ROM_GUARD_BYTES; i++) EXPECT_EQ(cart->rom[rom.size() + i], 0) << i;
    cart_free(cart);
}

}  // namespace
