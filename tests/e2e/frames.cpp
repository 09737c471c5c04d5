/*
 * Makes raw frames for the simulated screen and works out the pixels that a PNG of them must show.
 * varied_frame takes its size from frame_bytes, and its result can go to expected_pixels with the
 * same depth. Nothing here changes between runs: equal arguments give equal bytes.
 */
#include "e2e/frames.h"

std::size_t frame_bytes(int depth)
{
    return static_cast<std::size_t>(screen_width) * screen_height *
           static_cast<std::size_t>((depth + 7) / 8);
}

std::vector<unsigned char> noise(std::size_t bytes, std::uint32_t seed)
{
    std::vector<unsigned char> data(bytes);
    // Xorshift never leaves state 0, so seed 0 is replaced by 1; otherwise every byte would be 0.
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
    if (depth != 16) {
        return noise(frame_bytes(depth), 0x2545F491U);
    }
    std::vector<unsigned char> frame(frame_bytes(16));
    // The frame has 320 * 240 = 76800 pixels, so from pixel 65536 on the values repeat from the
    // start.
    for (std::size_t i = 0; i < frame.size() / 2; ++i) {
        // An odd multiplier permutes the 16-bit values, so the first 65536
        // pixels hold each value once.
        const auto value = static_cast<std::uint16_t>((i * 40503U) & 0xFFFFU);
        frame[2 * i] = static_cast<unsigned char>(value & 0xFFU);
        frame[2 * i + 1] = static_cast<unsigned char>(value >> 8U);
    }
    return frame;
}

std::vector<Rgba> expected_pixels(std::span<const unsigned char> frame, int depth)
{
    const std::size_t count = static_cast<std::size_t>(screen_width) * screen_height;
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (depth == 16) {
            // Full red, 0xF800, gives 31 * 8 = 248 and not 255, since the low bits stay zero.
            const unsigned value = frame[2 * i] | (static_cast<unsigned>(frame[2 * i + 1]) << 8U);
            const unsigned red = value >> 11U;
            const unsigned green = (value >> 5U) & 0x3FU;
            const unsigned blue = value & 0x1FU;
            pixels[i] = {static_cast<std::uint8_t>(red * 8), static_cast<std::uint8_t>(green * 4),
                         static_cast<std::uint8_t>(blue * 8), 255};
        } else {
            pixels[i] = {frame[3 * i + 2], frame[3 * i + 1], frame[3 * i], 255};
        }
    }
    return pixels;
}
