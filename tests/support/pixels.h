// Framebuffer contents for the simulated handheld, and what a viewer must see
// in the PNG made of them. The expectation is written from the pixel formats
// alone, independently of the daemon's converters: one function per capture
// depth, and one that picks it. A depth other than 16 or 24 is an error
// (std::invalid_argument), never quietly taken for another.
#pragma once

#include "korvel/screen.h"
#include "support/png_reader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr std::size_t screen_pixels = static_cast<std::size_t>(screen_width) * screen_height;

// Bytes of one frame at a capture depth of 16 or 24.
std::size_t frame_bytes(int depth);

// A frame in which every channel value occurs: at depth 16 every one of the
// 65536 pixel values (scrambled, so neighbours differ), at depth 24
// pseudo-random bytes.
std::vector<unsigned char> varied_frame(int depth);

// Pseudo-random bytes that no compressor can shrink much.
std::vector<unsigned char> noise(std::size_t bytes, std::uint32_t seed);

// The PNG pixels (R, G, B, A) of the first `count` pixels of frame, alpha
// always 255:
// - 565: little-endian RGB 565 pixels, each channel widened by zero low bits
//   (red 31 is 248, green 63 is 252);
// - 888: bytes in blue-green-red order.
std::vector<Rgba> expected_pixels_565(std::span<const unsigned char> frame,
                                      std::size_t count = screen_pixels);
std::vector<Rgba> expected_pixels_888(std::span<const unsigned char> frame,
                                      std::size_t count = screen_pixels);

// The PNG pixels of a whole screen's frame captured at depth (16: 565,
// 24: 888).
std::vector<Rgba> expected_pixels(std::span<const unsigned char> frame, int depth);
