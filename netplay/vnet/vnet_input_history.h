// Decoded input frames of the rollback engine.
#pragma once

#include <cstdint>

// One seat's decoded input for one tick (16 bytes with its padding).
struct VNetInputFrame {
    uint32_t tick;
    uint16_t buttons;  // 0xFFFF in a neutral frame that was never set
    int8_t stick_x;
    int8_t stick_y;
    uint8_t invented;  // made up by prediction
    uint8_t valid;     // holds input
    uint8_t aux0;
    uint8_t aux1;
    uint8_t aux2;
};
static_assert(sizeof(VNetInputFrame) == 16, "an input frame is 16 bytes");
