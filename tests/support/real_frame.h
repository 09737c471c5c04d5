// The real screens of ../shared/frames (8-bit RGB PNGs) as a framebuffer
// holds them, for the tests and the bench.
#pragma once

#include <string>
#include <vector>

// The frame in the PNG at `path` at `depth` bits: 16, RGB 565 low byte
// first, each field truncated; 24, blue, green, red. *width and *height are
// set to its size. Empty when the file is no 8-bit RGB or RGBA PNG or the
// depth neither of those.
std::vector<unsigned char> real_frame(const std::string& path, int depth, int* width, int* height);
