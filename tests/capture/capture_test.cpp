#include "capture/capture.h"

#include "support/case_name.h"
#include "support/log_recorder.h"
#include "support/png_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct PixelCase {
    const char* name;
    int bits;
    Bytes pixel;  // one pixel of the frame, in memory order
    Rgba expected;
};

// Pixel values are written low byte first, as the framebuffer holds them.
const PixelCase pixel_cases[] = {
    {"rgb565_white", 16, {0xFF, 0xFF}, {248, 252, 248, 255}},
    {"rgb565_red_bits", 16, {0x00, 0xF8}, {248, 0, 0, 255}},
    {"rgb565_green_bits", 16, {0xE0, 0x07}, {0, 252, 0, 255}},
    {"rgb565_blue_bits", 16, {0x1F, 0x00}, {0, 0, 248, 255}},
    {"rgb565_black", 16, {0x00, 0x00}, {0, 0, 0, 255}},
    {"rgb1555_bits_10_to_14", 15, {0x00, 0x7C}, {0, 0, 248, 255}},
    {"rgb1555_bits_5_to_9", 15, {0xE0, 0x03}, {0, 248, 0, 255}},
    {"rgb1555_bits_0_to_4", 15, {0x1F, 0x00}, {248, 0, 0, 255}},
    {"rgb1555_bit_15_ignored", 15, {0x00, 0x80}, {0, 0, 0, 255}},
    {"rgb888", 24, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 255}},
    {"rgb888_white", 24, {0xFF, 0xFF, 0xFF}, {255, 255, 255, 255}},
    {"bgra32_opaque", 32, {0x10, 0x20, 0x30, 0x00}, {0x30, 0x20, 0x10, 255}},
    {"bgra32_fourth_byte_inverted", 32, {0x10, 0x20, 0x30, 0xFF}, {0x30, 0x20, 0x10, 0}},
};

class PixelConversion : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelConversion, DecodesToExpectedRgba)
{
    const PixelCase& c = GetParam();
    constexpr int width = 5;
    constexpr int height = 3;
    Bytes frame;
    for (int i = 0; i < width * height; ++i) {
        frame.insert(frame.end(), c.pixel.begin(), c.pixel.end());
    }
    TempDir dir;
    const std::string file = dir / "out.png";
    logged_lines().clear();

    ASSERT_EQ(convert_and_write(frame.data(), file.c_str(), width, height, c.bits, 0), 1);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, static_cast<unsigned>(width));
    EXPECT_EQ(png.height, static_cast<unsigned>(height));
    for (const Rgba& pixel : png.pixels) {
        ASSERT_EQ(pixel, c.expected);
    }
    EXPECT_TRUE(logged_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelConversion, testing::ValuesIn(pixel_cases),
                         case_name<PixelCase>);

// A whole frame of random pixels against the channel layout each depth is
// documented to have, so a swapped channel, a wrong stride or a lost row
// shows up at its position.
struct FrameCase {
    const char* name;
    int bits;
    int bytes_per_pixel;
    Rgba (*expected)(const unsigned char* pixel);
};

Rgba expect565(const unsigned char* p)
{
    const unsigned v = p[0] + 256U * p[1];
    return {static_cast<std::uint8_t>(((v >> 11) & 0x1F) * 8),
            static_cast<std::uint8_t>(((v >> 5) & 0x3F) * 4),
            static_cast<std::uint8_t>((v & 0x1F) * 8), 255};
}

Rgba expect1555(const unsigned char* p)
{
    const unsigned v = p[0] + 256U * p[1];
    return {static_cast<std::uint8_t>((v & 0x1F) * 8),
            static_cast<std::uint8_t>(((v >> 5) & 0x1F) * 8),
            static_cast<std::uint8_t>(((v >> 10) & 0x1F) * 8), 255};
}

Rgba expect888(const unsigned char* p)
{
    return {p[2], p[1], p[0], 255};
}

Rgba expect32(const unsigned char* p)
{
    return {p[2], p[1], p[0], static_cast<std::uint8_t>(255 - p[3])};
}

const FrameCase frame_cases[] = {
    {"rgb565", 16, 2, expect565},
    {"rgb1555", 15, 2, expect1555},
    {"rgb888", 24, 3, expect888},
    {"bgra32", 32, 4, expect32},
};

class FrameConversion : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameConversion, EveryPixelLandsInPlace)
{
    const FrameCase& c = GetParam();
    constexpr int width = 320;
    constexpr int height = 240;
    std::mt19937 random(static_cast<unsigned>(c.bits));
    Bytes frame(static_cast<std::size_t>(width * height * c.bytes_per_pixel));
    for (unsigned char& byte : frame) {
        byte = static_cast<unsigned char>(random());
    }
    const Bytes original = frame;
    TempDir dir;
    const std::string file = dir / "frame.png";

    ASSERT_EQ(convert_and_write(frame.data(), file.c_str(), width, height, c.bits, 0), 1);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.pixels.size(), static_cast<std::size_t>(width * height));
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, 6);
    EXPECT_EQ(png.interlace, 0);
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        const unsigned char* pixel = frame.data() + i * static_cast<std::size_t>(c.bytes_per_pixel);
        ASSERT_EQ(png.pixels[i], c.expected(pixel)) << "pixel " << i;
    }
    EXPECT_EQ(frame, original) << "the frame must not be modified";
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameConversion, testing::ValuesIn(frame_cases),
                         case_name<FrameCase>);

// Every 16-bit value through both converters, from buffers at every
// alignment, against the byte arithmetic the formats are defined by.
TEST(Convert16to32, AllValuesAtAnyAlignmentMatchTheByteFormulas)
{
    constexpr int pixels = 65536;
    struct Converter {
        const char* name;
        void (*convert)(int, int, const unsigned char*, unsigned char*);
        std::array<unsigned, 4> (*expected)(unsigned p0, unsigned p1);
    };
    const Converter converters[] = {
        {"565", convert565to32,
         [](unsigned p0, unsigned p1) {
             return std::array<unsigned, 4>{(p0 & 0x1FU) << 3U,
                                            ((((p1 & 0x07U) << 3U) | (p0 >> 5U)) << 2U) & 0xFFU,
                                            p1 & 0xF8U, 0};
         }},
        {"1555", convert1555to32,
         [](unsigned p0, unsigned p1) {
             return std::array<unsigned, 4>{(p1 & 0x7CU) << 1U,
                                            ((((p1 & 0x03U) << 3U) | (p0 >> 5U)) << 3U) & 0xFFU,
                                            (p0 & 0x1FU) << 3U, 0};
         }},
    };
    for (const Converter& converter : converters) {
        for (const std::size_t offset : {0U, 1U, 2U, 3U}) {
            Bytes in(2 * pixels + offset);
            Bytes out(4 * pixels + offset, 0xAA);
            for (unsigned v = 0; v < pixels; ++v) {
                in[offset + 2 * v] = static_cast<unsigned char>(v & 0xFFU);
                in[offset + 2 * v + 1] = static_cast<unsigned char>(v >> 8U);
            }

            converter.convert(pixels, 1, in.data() + offset, out.data() + offset);

            for (unsigned v = 0; v < pixels; ++v) {
                const auto want = converter.expected(v & 0xFFU, v >> 8U);
                const unsigned char* got = out.data() + offset + 4 * v;
                ASSERT_EQ((std::array<unsigned, 4>{got[0], got[1], got[2], got[3]}), want)
                    << converter.name << " value " << v << " offset " << offset;
            }
        }
    }
}

// The converters take words of several pixels at a time and reuse the last
// result for a repeated word: runs of one colour of every length, starting
// and ending anywhere in a word, from input and output buffers at every
// pair of alignments and with every remainder of pixels.
TEST(ConvertTo32, RunsAtEveryAlignmentAndLengthMatchThePixelFormulas)
{
    struct Converter {
        const char* name;
        std::size_t in_size;
        void (*convert)(int, int, const unsigned char*, unsigned char*);
        std::array<unsigned, 4> (*expected)(const unsigned char* p);
    };
    const Converter converters[] = {
        {"565", 2, convert565to32,
         [](const unsigned char* p) {
             return std::array<unsigned, 4>{(p[0] & 0x1FU) << 3U,
                                            ((((p[1] & 0x07U) << 3U) | (p[0] >> 5U)) << 2U) & 0xFFU,
                                            p[1] & 0xF8U, 0};
         }},
        {"1555", 2, convert1555to32,
         [](const unsigned char* p) {
             return std::array<unsigned, 4>{(p[1] & 0x7CU) << 1U,
                                            ((((p[1] & 0x03U) << 3U) | (p[0] >> 5U)) << 3U) & 0xFFU,
                                            (p[0] & 0x1FU) << 3U, 0};
         }},
        {"888", 3, convert888to32,
         [](const unsigned char* p) {
             return std::array<unsigned, 4>{p[0], p[1], p[2], 0};
         }},
    };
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
                        const auto want = converter.expected(pixels.data() + v * converter.in_size);
                        const unsigned char* got = out.data() + out_offset + 4 * v;
                        ASSERT_EQ((std::array<unsigned, 4>{got[0], got[1], got[2], got[3]}), want)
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

TEST(ConvertAndWrite, RejectsUnsupportedDepthWithoutCreatingAFile)
{
    TempDir dir;
    const std::string file = dir / "depth8.png";
    const Bytes frame(64, 0x55);
    logged_lines().clear();

    EXPECT_EQ(convert_and_write(frame.data(), file.c_str(), 4, 4, 8, 0), -1);

    EXPECT_EQ(access(file.c_str(), F_OK), -1);
    const std::vector<LoggedLine> expected{{LOG_NOTICE, "8 bits per pixel are not supported! "}};
    EXPECT_EQ(logged_lines(), expected);
}

TEST(ConvertAndWrite, OverwritesAnExistingFile)
{
    TempDir dir;
    const std::string file = dir / "shot.png";
    write_file(file, std::string(100000, 'x'));
    const Bytes frame(2 * 2 * 2, 0xFF);

    ASSERT_EQ(convert_and_write(frame.data(), file.c_str(), 2, 2, 16, 0), 1);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.pixels, std::vector<Rgba>(4, Rgba{248, 252, 248, 255}));
}

TEST(WritePng, InterlacedImageDecodesToTheSamePixels)
{
    TempDir dir;
    const std::string file = dir / "adam7.png";
    Bytes image(8 * 8 * 4);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<unsigned char>(i * 7);
    }

    ASSERT_EQ(write_PNG(image.data(), file.c_str(), 8, 8, 1), 1);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.interlace, 1);
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        ASSERT_EQ(png.pixels[i], expect32(image.data() + 4 * i)) << "pixel " << i;
    }
}

TEST(WritePng, UnopenablePathFails)
{
    TempDir dir;
    const std::string file = dir / "no-such-dir/shot.png";
    const Bytes image(4 * 4 * 4, 0);
    logged_lines().clear();

    EXPECT_EQ(write_PNG(image.data(), file.c_str(), 4, 4, 0), -1);

    const std::vector<LoggedLine> expected{{LOG_NOTICE, "Error: Couldn't fopen " + file + ".\n"}};
    EXPECT_EQ(logged_lines(), expected);
}

// /dev/full accepts the open and fails every write with ENOSPC, like a card
// that is full. A large noisy image fails inside the encoder, a tiny one only
// when the stream's buffer is flushed at close; both are failures.
TEST(WritePng, FullDeviceFailsInsteadOfReportingSuccess)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{320, 240}, Size{1, 1}}) {
        Bytes image(static_cast<std::size_t>(size.width * size.height * 4));
        std::mt19937 random(7);
        for (unsigned char& byte : image) {
            byte = static_cast<unsigned char>(random());
        }
        logged_lines().clear();

        EXPECT_EQ(write_PNG(image.data(), "/dev/full", size.width, size.height, 0), -1)
            << size.width << "x" << size.height;

        ASSERT_EQ(logged_lines().size(), 1U);
        EXPECT_EQ(logged_lines()[0].priority, LOG_NOTICE);
    }
}

TEST(ReadFramebuffer, ExactSizeFileIsCopied)
{
    TempDir dir;
    const std::string device = dir / "fb0";
    std::string content(1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i);
    }
    write_file(device, content);
    Bytes buffer(content.size(), 0xEE);

    EXPECT_EQ(read_framebuffer(device.c_str(), buffer.size(), buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content);
}

TEST(ReadFramebuffer, LargerDeviceYieldsItsFirstBytes)
{
    TempDir dir;
    const std::string device = dir / "fb0";
    write_file(device, std::string(100, 'a') + std::string(50, 'b'));
    Bytes buffer(100, 0);

    EXPECT_EQ(read_framebuffer(device.c_str(), buffer.size(), buffer.data()), 1);
    EXPECT_EQ(buffer, Bytes(100, 'a'));
}

TEST(ReadFramebuffer, FailuresAreReported)
{
    TempDir dir;
    const std::string short_device = dir / "short";
    write_file(short_device, std::string(999, 'x'));
    const std::string missing = dir / "missing";
    Bytes buffer(1000, 0);

    struct Case {
        const char* name;
        std::string device;
        unsigned char* buffer;
        std::string message;
    };
    const Case cases[] = {
        {"one byte short", short_device, buffer.data(), "Error: Not enough memory or data\n"},
        {"no buffer", short_device, nullptr, "Error: Not enough memory or data\n"},
        {"missing device", missing, buffer.data(), "Error: Couldn't open " + missing + ".\n"},
    };
    for (const Case& c : cases) {
        logged_lines().clear();
        EXPECT_EQ(read_framebuffer(c.device.c_str(), buffer.size(), c.buffer), -1) << c.name;
        const std::vector<LoggedLine> expected{{LOG_NOTICE, c.message}};
        EXPECT_EQ(logged_lines(), expected) << c.name;
    }
}

}  // namespace
