/*
 * Builds raw frames for capture depths 16 and 24 and works out the RGBA pixels that a correct
 * picture of them must hold. varied_frame fills a frame of the size frame_bytes gives, and
 * expected_pixels passes such a frame to the converter for its depth. The converters check the
 * length before they read.
 */
#include "support/pixels.h"

#include <stdexcept>
#include <string>

namespace {

// Marked [[noreturn]] so that frame_bytes and expected_pixels can end on this call without
// returning a value.
[[noreturn]] void unknown_depth(int depth)
{
    throw std::invalid_argument("no capture depth " + std::to_string(depth) +
                                " (the daemons capture at 16 or 24)");
}

void need_bytes(std::span<const unsigned char> frame, std::size_t bytes)
{
    if (frame.size() < bytes) {
        throw std::invalid_argument("a frame of " + std::to_string(frame.size()) + " bytes, want " +
                                    std::to_string(bytes));
    }
}

}  // namespace

std::size_t frame_bytes(int depth)
{
    if (depth == 16) {
        return screen_pixels * 2;
    }
    if (depth == 24) {
        return screen_pixels * 3;
    }
    unknown_depth(depth);
}

std::vector<unsigned char> noise(std::size_t bytes, std::uint32_t seed)
{
    std::vector<unsigned char> data(bytes);
    // A zero state would stay zero through every shift and XOR, so seed 0 is replaced by 1 and
    // gives the same bytes as seed 1.
    std::uint32_t state = seed != 0 ? seed : 1;
    for (unsigned char& byte : data) {
        // xorshift32
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        byte = static_cast<unsigned char>(state >> 24U);
    }
    return data;
}

std::vector<unsigned char> varied_frame(int depth)
{
    if (depth == 24) {
        return noise(frame_bytes(depth), 0x2545F491U);
    }
    std::vector<unsigned char> frame(frame_bytes(depth));  // 16, or it throws
    for (std::size_t i = 0; i < frame.size() / 2; ++i) {
        // An odd multiplier permutes the 16-bit values, so the first 65536
        // pixels hold each value once.
        const auto value = static_cast<std::uint16_t>((i * 40503U) & 0xFFFFU);
        // The low byte goes first: pixel 1 has the value 40503 (0x9E37) and is stored as 0x37,
        // 0x9E.
        frame[2 * i] = static_cast<unsigned char>(value & 0xFFU);
        frame[2 * i + 1] = static_cast<unsigned char>(value >> 8U);
    }
    return frame;
}

std::vector<Rgba> expected_pixels_565(std::span<const unsigned char> frame, std::size_t count)
{
    // A longer frame is accepted and its tail ignored; a shorter one throws before any pixel is
    // read.
    need_bytes(frame, count * 2);
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        // For example, bytes 0x37, 0x9E give 0x9E37, which splits into red 19, green 49 and blue
        // 23 and becomes (152, 196, 184, 255).
        const unsigned value = frame[2 * i] | (static_cast<unsigned>(frame[2 * i + 1]) << 8U);
        const unsigned red = value >> 11U;
        const unsigned green = (value >> 5U) & 0x3FU;
        const unsigned blue = value & 0x1FU;
        pixels[i] = {static_cast<std::uint8_t>(red * 8), static_cast<std::uint8_t>(green * 4),
                     static_cast<std::uint8_t>(blue * 8), 255};
    }
    return pixels;
}

std::vector<Rgba> expected_pixels_888(std::span<const unsigned char> frame, std::size_t count)
{
    need_bytes(frame, count * 3);
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Blue is stored first, so bytes 10, 20, 30 become (30, 20, 10, 255).
        pixels[i] = {frame[3 * i + 2], frame[3 * i + 1], frame[3 * i], 255};
    }
    return pixels;
}

std::vector<Rgba> expected_pixels(std::span<const unsigned char> frame, int depth)
{
    if (depth == 16) {
        return expected_pixels_565(frame);
    }
    if (depth == 24) {
        return expected_pixels_888(frame);
    }
    unknown_depth(depth);
}
