// Where on the framebuffer device the picture on screen lies, and whether a
// build's frame can be read from it: a pure decision over what the kernel
// reports (FBIOGET_VSCREENINFO, FBIOGET_FSCREENINFO), so that it can be
// checked against any screen without one.
#pragma once

#include <cstddef>
#include <cstdint>

// One colour's bits in a pixel value, as the kernel's fb_bitfield gives them.
struct ColourBits {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The fields of fb_var_screeninfo and fb_fix_screeninfo that say what is on
// screen and where its bytes are.
struct ScreenGeometry {
    std::uint32_t xres = 0;  // the visible area, in pixels
    std::uint32_t yres = 0;
    std::uint32_t xres_virtual = 0;  // the whole area the device holds
    std::uint32_t yres_virtual = 0;
    std::uint32_t xoffset = 0;  // the visible area's top left corner in it
    std::uint32_t yoffset = 0;
    std::uint32_t bits_per_pixel = 0;
    ColourBits red;
    ColourBits green;
    ColourBits blue;
    std::uint32_t line_length = 0;  // bytes from one row to the next; 0: not reported
};

// The frame a capture wants: its size in pixels and its depth (16: RGB 565,
// 24: blue, green, red bytes).
struct FrameShape {
    int width = 0;
    int height = 0;
    int bits = 0;
};

// Bytes of a row of a frame of positive size: width x ((bits + 7) / 8).
constexpr std::size_t frame_row_bytes(const FrameShape& frame)
{
    return static_cast<std::size_t>(frame.width) * static_cast<std::size_t>((frame.bits + 7) / 8);
}

// Bytes of a frame of positive size: height rows of frame_row_bytes.
constexpr std::size_t frame_bytes(const FrameShape& frame)
{
    return frame_row_bytes(frame) * static_cast<std::size_t>(frame.height);
}

// Where each colour lies in a pixel value of the frames a depth is read as.
struct PixelLayout {
    int bits;
    ColourBits red;
    ColourBits green;
    ColourBits blue;
};

// The layout of `bits` (16: RGB 565; 24: blue, green, red bytes, that is red
// in bits 16 to 23 of the value), or null for a depth without one.
const PixelLayout* pixel_layout(int bits);

enum class ScreenFit {
    fits,          // the frame can be read: see FrameWindow
    other_depth,   // the screen has another number of bits per pixel
    too_small,     // the visible area is narrower or lower than the frame
    other_layout,  // same depth, but other colour bits or rows shorter than the frame's
};

// Where the frame's rows lie on the device.
struct FrameWindow {
    std::uint64_t first_row = 0;   // byte offset of its first row
    std::uint64_t row_stride = 0;  // bytes from the start of one row to the next
};

// Decides whether `frame` can be read from `screen`: the top left width x
// height pixels of the visible area, at the screen's panning offsets. For
// ScreenFit::fits, *window holds where the rows are; otherwise it is left
// as it was. A screen that reports no colour bits (all lengths 0) is taken
// to have the build's layout. A depth other than 16 and 24 has no layout
// this decides on and is ScreenFit::other_layout once its bits per pixel
// match.
ScreenFit fit_screen(const ScreenGeometry& screen, const FrameShape& frame, FrameWindow* window);
