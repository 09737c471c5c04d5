// The converters to working pixels, against the formats they read.
#include "capture/widen.h"

#include "capture/formats.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The PNG pixel that a converter's working pixel (blue, green, red and
// inverted alpha) stands for.
Rgba shown_pixel(const unsigned char* working)
{
    return {working[2], working[1], working[0], static_cast<std::uint8_t>(255 - working[3])};
}

// The converters to the working pixel, with the format each reads.
struct Converter {
    const char* name;
    std::size_t in_size;
    void (*convert)(int, int, const unsigned char*, unsigned char*);
    Expected expected;
};

const Converter converters[] = {
    {"565", 2, convert565to32, expected_pixels_565},
    {"1555", 2, convert1555to32, expected_pixels_1555},
    {"888", 3, convert888to32, expected_pixels_888},
};

// Every 16-bit value through both 16-bit converters, from buffers at every
// alignment, against each format's expected pixel.
TEST(Convert16to32, AllValuesAtAnyAlignmentMatchTheFormats)
{
    constexpr unsigned pixels = 65536;
    for (const Converter& converter : converters) {
        if (converter.in_size != 2) {
            continue;
        }
        Bytes values(2 * pixels);
        for (unsigned v = 0; v < pixels; ++v) {
            values[2 * v] = static_cast<unsigned char>(v & 0xFFU);
            values[2 * v + 1] = static_cast<unsigned char>(v >> 8U);
        }
        const std::vector<Rgba> want = converter.expected(values, pixels);
        for (const std::size_t offset : {0U, 1U, 2U, 3U}) {
            Bytes in(offset);
            in.insert(in.end(), values.begin(), values.end());
            Bytes out(4 * pixels + offset, 0xAA);

            converter.convert(static_cast<int>(pixels), 1, in.data() + offset, out.data() + offset);

            for (unsigned v = 0; v < pixels; ++v) {
                ASSERT_EQ(shown_pixel(out.data() + offset + 4 * v), want[v])
                    << converter.name << " value " << v << " offset " << offset;
            }
        }
    }
}

// Runs of one colour of every length, starting and ending anywhere in a
// word, from input and output buffers at every pair of alignments and with
// every remainder of pixels: what a vectorised loop's head and tail handle.
TEST(ConvertTo32, RunsAtEveryAlignmentAndLengthMatchTheFormats)
{
    // Runs of 1 to 9 pixels of one random value, a black run first.
    constexpr std::size_t most = 203;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> any_value;
    std::uniform_int_distribution<std::size_t> run_length(1, 9);
    for (const Converter& converter : converters) {
        Bytes pixels(most * converter.in_size, 0);
        for (std::size_t at = 5; at < most;) {
            const std::size_t run = run_length(random);
            const std::uint32_t value = any_value(random);
            for (std::size_t n = 0; n < run && at < most; ++n, ++at) {
                for (std::size_t b = 0; b < converter.in_size; ++b) {
                    pixels[at * converter.in_size + b] =
                        static_cast<unsigned char>(value >> (8U * b));
                }
            }
        }
        const std::vector<Rgba> want = converter.expected(pixels, most);
        for (const std::size_t count : {most, most - 1, most - 2, most - 3, std::size_t{1}}) {
            for (std::size_t in_offset = 0; in_offset < 4; ++in_offset) {
                for (std::size_t out_offset = 0; out_offset < 4; ++out_offset) {
                    Bytes in(pixels.size() + in_offset);
                    std::copy(pixels.begin(), pixels.end(),
                              in.begin() + static_cast<std::ptrdiff_t>(in_offset));
                    Bytes out(4 * most + out_offset + 4, 0xAA);

                    converter.convert(static_cast<int>(count), 1, in.data() + in_offset,
                                      out.data() + out_offset);

                    for (std::size_t v = 0; v < count; ++v) {
                        ASSERT_EQ(shown_pixel(out.data() + out_offset + 4 * v), want[v])
                            << converter.name << " pixel " << v << " of " << count << ", offsets "
                            << in_offset << "/" << out_offset;
                    }
                    // Nothing past the last pixel is touched.
                    EXPECT_EQ(out[out_offset + 4 * count], 0xAA) << converter.name;
                }
            }
        }
    }
}

}  // namespace
