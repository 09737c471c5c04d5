#include "demo/test_screen.h"

#include "korvel/screen.h"

#include <cstdint>

namespace {

constexpr int width = screen_width;
constexpr int height = screen_height;
constexpr int band = 48;

std::uint16_t pack565(unsigned red5, unsigned green6, unsigned blue5)
{
    return static_cast<std::uint16_t>((red5 << 11U) | (green6 << 5U) | blue5);
}

// Hue across the width (red, yellow, green, cyan, blue, magenta, red), as
// 8-bit channels scaled by level/255.
std::uint16_t gradient(int x, int y)
{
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
    const int level = 255 - (y - 3 * band) * 192 / rows;
    const auto scale = [level](int channel) {
        return static_cast<unsigned>(channel * level / 255);
    };
    return pack565(scale(red) >> 3U, scale(green) >> 2U, scale(blue) >> 3U);
}

}  // namespace

std::vector<unsigned char> test_screen_565()
{
    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto step = static_cast<unsigned>(x);
            std::uint16_t pixel = 0;
            if (y < band) {
                pixel = pack565(step / 10, 0, 0);
            } else if (y < 2 * band) {
                pixel = pack565(0, step / 5, 0);
            } else if (y < 3 * band) {
                pixel = pack565(0, 0, step / 10);
            } else {
                pixel = gradient(x, y);
            }
            const std::size_t at = (static_cast<std::size_t>(y) * width + step) * 2;
            frame[at] = static_cast<unsigned char>(pixel & 0xFFU);
            frame[at + 1] = static_cast<unsigned char>(pixel >> 8U);
        }
    }
    return frame;
}
