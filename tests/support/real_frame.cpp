/*
 * Packs a decoded PNG into framebuffer bytes, row after row without padding and with alpha
 * dropped, so pixel i starts at bytes * i.
 */
#include "support/real_frame.h"

#include "support/png_reader.h"

#include <cstddef>

std::vector<unsigned char> real_frame(const std::string& path, int depth, int* width, int* height)
{
    // On failure *width and *height keep their old values, so a caller must check for an empty
    // result first.
    const DecodedPng png = decode_rgb_png(path);
    if (!png.ok || (depth != 16 && depth != 24)) {
        return {};
    }
    *width = static_cast<int>(png.width);
    *height = static_cast<int>(png.height);
    const std::size_t bytes = depth == 16 ? 2 : 3;
    std::vector<unsigned char> frame(png.pixels.size() * bytes);
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        const unsigned r = png.pixels[i][0];
        const unsigned g = png.pixels[i][1];
        const unsigned b = png.pixels[i][2];
        unsigned char* out = frame.data() + bytes * i;
        if (depth == 16) {
            // Red 255, green 128, blue 8 become 31, 32, 1, so v is 0xFC01, stored as 01 FC.
            const unsigned v = (r >> 3U) << 11U | (g >> 2U) << 5U | b >> 3U;
            out[0] = static_cast<unsigned char>(v & 0xFFU);
            out[1] = static_cast<unsigned char>(v >> 8U);
        } else {
            out[0] = static_cast<unsigned char>(b);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(r);
        }
    }
    return frame;
}
