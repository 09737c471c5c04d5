#include "capture/geometry.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// The layouts the converters read: RGB 565 in a 16-bit value, and bytes in
// the order blue, green, red.
constexpr std::array pixel_layouts{
    PixelLayout{16, {11, 5}, {5, 6}, {0, 5}},
    PixelLayout{24, {16, 8}, {8, 8}, {0, 8}},
};

bool same_bits(ColourBits a, ColourBits b)
{
    return a.offset == b.offset && a.length == b.length;
}

bool has_layout(const ScreenGeometry& screen, int bits)
{
    const PixelLayout* layout = pixel_layout(bits);
    if (layout == nullptr) {
        return false;
    }
    // A driver that reports no colour bits at all says nothing against the
    // build's layout, and the screen is read with it.
    if (screen.red.length == 0 && screen.green.length == 0 && screen.blue.length == 0) {
        return true;
    }
    return same_bits(screen.red, layout->red) && same_bits(screen.green, layout->green) &&
           same_bits(screen.blue, layout->blue);
}

}  // namespace

const PixelLayout* pixel_layout(int bits)
{
    const auto* found =
        std::find_if(pixel_layouts.begin(), pixel_layouts.end(),
                     [bits](const PixelLayout& layout) { return layout.bits == bits; });
    return found != pixel_layouts.end() ? found : nullptr;
}

ScreenFit fit_screen(const ScreenGeometry& screen, const FrameShape& frame, FrameWindow* window)
{
    if (frame.bits <= 0 || frame.width <= 0 || frame.height <= 0 ||
        screen.bits_per_pixel != static_cast<std::uint32_t>(frame.bits)) {
        return ScreenFit::other_depth;
    }
    const auto width = static_cast<std::uint32_t>(frame.width);
    const auto height = static_cast<std::uint32_t>(frame.height);
    if (screen.xres < width || screen.yres < height) {
        return ScreenFit::too_small;
    }
    const std::uint64_t pixel_bytes = (static_cast<std::uint64_t>(frame.bits) + 7) / 8;
    // Drivers of old kernels may leave line_length 0; their rows are then
    // the virtual width apart.
    const std::uint64_t stride =
        screen.line_length != 0 ? screen.line_length
                                : static_cast<std::uint64_t>(screen.xres_virtual) * pixel_bytes;
    if (!has_layout(screen, frame.bits) || stride < width * pixel_bytes) {
        return ScreenFit::other_layout;
    }
    window->first_row = screen.yoffset * stride + screen.xoffset * pixel_bytes;
    window->row_stride = stride;
    return ScreenFit::fits;
}
