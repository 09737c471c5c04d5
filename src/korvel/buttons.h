// The ten buttons the capture combination is made of.
//
// A button's slot is its index in `buttons`: the trigger keeps one state per
// slot, and the key file lists the slots in this order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

constexpr int button_count = 10;

// One signed 32-bit value per button slot (`Mask` and `Keys`).
using ButtonStates = std::array<std::int32_t, button_count>;

struct Button {
    std::string_view key;  // name in the key file
    unsigned code;         // input key code the gamepad reports
};

constexpr std::array<Button, button_count> buttons{{
    {"I", 0x128},         // BTN_BASE3
    {"II", 0x129},        // BTN_BASE4
    {"Y", 0x123},         // BTN_TOP
    {"A", 0x120},         // BTN_TRIGGER
    {"B", 0x122},         // BTN_THUMB2
    {"X", 0x121},         // BTN_THUMB
    {"L", 0x124},         // BTN_TOP2
    {"R", 0x125},         // BTN_PINKIE
    {"HOME", 0x126},      // BTN_BASE
    {"JOYSTICK", 0x12A},  // BTN_BASE5
}};

// The slot of an input key code, or -1 for a code that is no button of the
// combination (0x127, BTN_BASE2, among them).
constexpr int slot_for_code(unsigned code)
{
    for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
        if (buttons[slot].code == code) {
            return static_cast<int>(slot);
        }
    }
    return -1;
}

static_assert(slot_for_code(0x124) == 6 && slot_for_code(0x125) == 7);
static_assert(slot_for_code(0x127) == -1);
