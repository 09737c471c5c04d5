/*
 * Computes each pixel from its position alone. In the three upper bands step supplies one channel
 * and the others stay 0; below them gradient supplies all three as 8-bit values. At depth 16
 * step's values already fit their 565 fields, while gradient's are shifted down before pack565; at
 * depth 24 both are stored as they are.
 */
#include "demo/test_screen.h"

#include "korvel/screen.h"

#include <array>
#include <cstdint>

namespace {

constexpr int width = screen_width;
constexpr int height = screen_height;
constexpr int band = 48;

// Nothing is masked, so each value must fit its field: a green of 64 would spill into the lowest
// bit of red.
std::uint16_t pack565(unsigned red5, unsigned green6, unsigned blue5)
{
    return static_cast<std::uint16_t>((red5 << 11U) | (green6 << 5U) | blue5);
}

using Rgb = std::array<unsigned, 3>;

// Hue across the width (red, yellow, green, cyan, blue, magenta, red), as
// 8-bit channels scaled by level/255.
Rgb gradient(int x, int y)
{
    // At x = 160 this is 768: sector 3, rise 0, so full green and blue, cyan. At x = 319 it is
    // 1531, sector 5, so `default` stands for the last sector only.
    const int hue = x * 6 * 256 / width;  // 0 .. 6*256
    const int sector = hue / 256;
    const int rise = hue % 256;
    const int fall = 255 - rise;
    int red = 0;
    int green = 0;
    int blue = 0;
    switch (sector) {
    case 0: red = 255, green = rise; break;
    case 1: red = fall, green = 255; break;
    case 2: green = 255, blue = rise; break;
    case 3: green = fall, blue = 255; break;
    case 4: red = rise, blue = 255; break;
    default: red = 255, blue = fall; break;
    }
    const int rows = height - 3 * band;
    // Falls from 255 at row 144 to 65 at row 239, so the bottom never turns black.
    const int level = 255 - (y - 3 * band) * 192 / rows;
    const auto scale = [level](int channel) {
        return static_cast<unsigned>(channel * level / 255);
    };
    return {scale(red), scale(green), scale(blue)};
}

// The steps of a channel with `bits` bits across the width, left to right.
unsigned step(int x, unsigned bits)
{
    // The last column stays in range: 319 * 32 / 320 is 31.
    return static_cast<unsigned>(x) * (1U << bits) / width;
}

}  // namespace

std::vector<unsigned char> test_screen(int depth)
{
    const std::size_t pixel_bytes = depth == 16 ? 2 : 3;
    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * pixel_bytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at =
                (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * pixel_bytes;
            if (depth == 16) {
                std::uint16_t pixel = 0;
                if (y < band) {
                    pixel = pack565(step(x, 5), 0, 0);
                } else if (y < 2 * band) {
                    pixel = pack565(0, step(x, 6), 0);
                } else if (y < 3 * band) {
                    pixel = pack565(0, 0, step(x, 5));
                } else {
                    const Rgb rgb = gradient(x, y);
                    pixel = pack565(rgb[0] >> 3U, rgb[1] >> 2U, rgb[2] >> 3U);
                }
                frame[at] = static_cast<unsigned char>(pixel & 0xFFU);
                frame[at + 1] = static_cast<unsigned char>(pixel >> 8U);
                continue;
            }
            Rgb rgb{};
            if (y < 3 * band) {
                // The band number is the channel index, 0 to 2 under the condition above.
                rgb[static_cast<std::size_t>(y / band)] = step(x, 8);
            } else {
                rgb = gradient(x, y);
            }
            // Blue, green, red in memory.
            frame[at] = static_cast<unsigned char>(rgb[2]);
            frame[at + 1] = static_cast<unsigned char>(rgb[1]);
            frame[at + 2] = static_cast<unsigned char>(rgb[0]);
        }
    }
    return frame;
}
