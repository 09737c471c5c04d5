// Decodes a PNG file back to 8-bit RGBA, so tests compare what a viewer
// would show, pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Rgba = std::array<std::uint8_t, 4>;

struct DecodedPng {
    bool ok = false;
    std::string error;
    unsigned width = 0;
    unsigned height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    std::vector<Rgba> pixels;  // row after row
};

// An 8-bit RGBA PNG; anything else is an error.
DecodedPng decode_png(const std::string& path);

// An 8-bit RGB or RGBA PNG (the real frames of ../shared/frames are RGB),
// RGB with alpha 255; color_type tells which the file held.
DecodedPng decode_rgb_png(const std::string& path);

// "" when path is an 8-bit RGBA, non-interlaced PNG of the whole screen
// (korvel/screen.h) holding exactly these pixels, else what differs.
std::string png_mismatch(const std::string& path, const std::vector<Rgba>& want);
