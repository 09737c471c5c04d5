// Framebuffer contents for the simulated handheld, and what a viewer must see
// in the PNG made of them. The expectation is written from the pixel formats
// alone, independently of the daemon's converters.
#pragma once

#include "support/png_reader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr int screen_width = 320;
constexpr int screen_height = 240;

// Bytes of one frame at a capture depth of 16 or 24.
std::size_t frame_bytes(int depth);

// A frame in which every channel value occurs: at depth 16 every one of the
// 65536 pixel values (scrambled, so neighbours differ), at depth 24
// pseudo-random bytes.
std::vector<unsigned char> varied_frame(int depth);

// Pseudo-random bytes that no compressor can shrink much.
std::vector<unsigned char> noise(std::size_t bytes, std::uint32_t seed);

// The PNG pixels (R, G, B, A) of the first frame_bytes(depth) bytes of frame:
// 565 little-endian pixels widened with zero low bits at depth 16, bytes in
// blue-green-red order at depth 24; alpha is always 255.
std::vector<Rgba> expected_pixels(std::span<const unsigned char> frame, int depth);
