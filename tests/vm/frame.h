// The frames the virtual handheld's guest helper draws into /dev/fb0. Shared
// by the guest helper (which draws) and the host checker, which rebuilds the
// frame and compares the PNG with what tests/support/pixels.h expects of it,
// so both agree on every byte.
#pragma once

#include "korvel/screen.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vm {

constexpr int width = screen_width;
constexpr int height = screen_height;

constexpr std::size_t frame_bytes(int depth)
{
    return static_cast<std::size_t>(width) * height * static_cast<std::size_t>((depth + 7) / 8);
}

// A well-mixed 32-bit value for pixel (x, y) of frame `number`: neighbours
// differ in every bit, and no two frames are alike.
constexpr std::uint32_t pixel_hash(int x, int y, unsigned number)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093U;
    h ^= static_cast<std::uint32_t>(y) * 19349663U;
    h ^= (number + 1U) * 83492791U;
    h ^= h >> 13U;
    h *= 0x5bd1e995U;
    h ^= h >> 15U;
    return h;
}

// The bytes of pixel (x, y) as the framebuffer holds them: an RGB 565 value
// low byte first at depth 16, blue, green, red at depth 24.
constexpr std::array<std::uint8_t, 3> frame_pixel(int depth, int x, int y, unsigned number)
{
    const std::uint32_t h = pixel_hash(x, y, number);
    const auto byte = [h](unsigned shift) {
        return static_cast<std::uint8_t>((h >> shift) & 0xFFU);
    };
    if (depth == 16) {
        return {byte(0), byte(8), 0};
    }
    return {byte(0), byte(8), byte(16)};
}

}  // namespace vm
