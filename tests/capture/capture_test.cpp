#include "capture/capture.h"

#include "checks/case_name.h"
#include "file/file.h"
#include "support/entries.h"
#include "support/log_recorder.h"
#include "support/pixels.h"
#include "support/png_reader.h"
#include "support/real_frame.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <span>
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

// What a viewer must see of `count` pixels of each format, written from the
// formats alone. RGB 565 and blue-green-red are the daemons' capture depths,
// whose expectation the end-to-end tests share (support/pixels.h); 1555 and
// 32 bits are only the pipeline's.
using Expected = std::vector<Rgba> (*)(std::span<const unsigned char> frame, std::size_t count);

std::vector<Rgba> expected_pixels_1555(std::span<const unsigned char> frame, std::size_t count)
{
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = frame[2 * i] + 256U * frame[2 * i + 1];
        pixels[i] = {static_cast<std::uint8_t>((v & 0x1F) * 8),
                     static_cast<std::uint8_t>(((v >> 5) & 0x1F) * 8),
                     static_cast<std::uint8_t>(((v >> 10) & 0x1F) * 8), 255};
    }
    return pixels;
}

std::vector<Rgba> expected_pixels_32(std::span<const unsigned char> frame, std::size_t count)
{
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = frame.data() + 4 * i;
        pixels[i] = {p[2], p[1], p[0], static_cast<std::uint8_t>(255 - p[3])};
    }
    return pixels;
}

// The PNG pixel that a converter's working pixel (blue, green, red and
// inverted alpha) stands for.
Rgba shown_pixel(const unsigned char* working)
{
    return {working[2], working[1], working[0], static_cast<std::uint8_t>(255 - working[3])};
}

// The zlib stream of a PNG: its IDAT chunks' data, joined.
std::string idat_data(const std::string& png)
{
    std::string idat;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(png[at + i]));
        };
        const std::size_t length = (byte(0) << 24U) | (byte(1) << 16U) | (byte(2) << 8U) | byte(3);
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    return idat;
}

// The compression level that the zlib header of a PNG's data records
// (FLEVEL: 0 fastest, 1 fast, 2 default, 3 levels 7 to 9), or -1 when the
// data does not start with a valid deflate header.
int zlib_level(const std::string& png)
{
    const std::string idat = idat_data(png);
    if (idat.size() < 2) {
        return -1;
    }
    const auto cmf = static_cast<unsigned char>(idat[0]);
    const auto flg = static_cast<unsigned char>(idat[1]);
    const bool deflate = (cmf & 0x0FU) == 8 && (cmf * 256U + flg) % 31 == 0;
    return deflate ? flg >> 6U : -1;
}

// A whole frame of random pixels against the channel layout each depth is
// documented to have, so a swapped channel, a wrong stride or a lost row
// shows up at its position.
struct FrameCase {
    const char* name;
    int bits;
    int bytes_per_pixel;
    Expected expected;
};

const FrameCase frame_cases[] = {
    {"rgb565", 16, 2, expected_pixels_565},
    {"rgb1555", 15, 2, expected_pixels_1555},
    {"rgb888", 24, 3, expected_pixels_888},
    {"bgra32", 32, 4, expected_pixels_32},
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
    EXPECT_EQ(zlib_level(read_file(file)), 3) << "compression level 9";
    const std::vector<Rgba> want = c.expected(frame, png.pixels.size());
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        ASSERT_EQ(png.pixels[i], want[i]) << "pixel " << i;
    }
    EXPECT_EQ(frame, original) << "the frame must not be modified";
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameConversion, testing::ValuesIn(frame_cases),
                         case_name<FrameCase>);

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

// Whatever has the name already, the write leaves it as it is: no file is
// replaced, no link followed, no FIFO opened.
class ExistingEntry : public testing::TestWithParam<EntryKind> {};

TEST_P(ExistingEntry, IsNeverReplacedOrWrittenThrough)
{
    const Entry entry = GetParam().entry;
    TempDir dir;
    const std::string file = dir / "shot.png";
    const std::string target = dir / "target";
    ASSERT_TRUE(plant(entry, file, target));
    const Bytes frame(2 * 2 * 2, 0xFF);
    logged_lines().clear();

    EXPECT_EQ(convert_and_write(frame.data(), file.c_str(), 2, 2, 16, 0), -1);

    const std::vector<LoggedLine> expected{{LOG_NOTICE, "Error: Couldn't fopen " + file + ".\n"}};
    EXPECT_EQ(logged_lines(), expected);
    EXPECT_EQ(entry_type(file), planted_type(entry));
    if (entry == Entry::file || entry == Entry::link_outside) {
        EXPECT_EQ(read_file(file), planted_text);
    }
    EXPECT_EQ(entry_type(target), target_type(entry));
}

// A name taken between the probe and the write is answered, not logged, for
// a caller that chooses another name.
TEST_P(ExistingEntry, TakenNameIsReportedToTheCaller)
{
    const Entry entry = GetParam().entry;
    TempDir dir;
    ASSERT_TRUE(plant(entry, dir / "shot.png", dir / "target"));
    const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const Bytes frame(2 * 2 * 2, 0xFF);
    logged_lines().clear();
    bool taken = false;

    EXPECT_EQ(
        convert_and_write_at(frame.data(), fd, (dir / "shot.png").c_str(), 2, 2, 16, 0, &taken),
        -1);
    close(fd);

    EXPECT_TRUE(taken);
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(entry_type(dir / "shot.png"), planted_type(entry));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExistingEntry, testing::ValuesIn(entry_kinds),
                         case_name<EntryKind>);

TEST(WritePng, NewFileHasMode0666LessTheUmask)
{
    TempDir dir;
    const std::string file = dir / "shot.png";
    const Bytes image(4, 0);
    const mode_t saved = umask(0);

    const int status = write_PNG(image.data(), file.c_str(), 1, 1, 0);
    umask(saved);

    ASSERT_EQ(status, 1);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666U);
}

// The stream entry point writes the very bytes the file wrapper does.
TEST(WritePngStream, MemoryStreamHoldsTheSamePng)
{
    TempDir dir;
    const std::string file = dir / "shot.png";
    Bytes image(16 * 8 * 4);
    std::mt19937 random(3);
    for (unsigned char& byte : image) {
        byte = static_cast<unsigned char>(random());
    }
    ASSERT_EQ(write_PNG(image.data(), file.c_str(), 16, 8, 0), 1);

    char* memory = nullptr;
    std::size_t size = 0;
    File stream(open_memstream(&memory, &size));
    ASSERT_TRUE(stream);
    const int status =
        write_PNG_stream(stream.get(), "memory", Image{image.data(), FrameShape{16, 8, 32}, 0},
                         RowFilters::depth_choice);
    const bool closed = std::fclose(stream.release()) == 0;
    const std::string png = memory != nullptr ? std::string(memory, size) : std::string();
    std::free(memory);

    EXPECT_EQ(status, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(png, read_file(file));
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
    EXPECT_EQ(png.pixels, expected_pixels_32(image, 8 * 8));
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
// that is full. A large noisy image fails inside the encoder; a tiny one
// fits the stream's buffer and fails only when the caller flushes it.
TEST(WritePngStream, FullDeviceFailsInTheEncoderOrAtTheFlush)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    struct Size {
        int width;
        int height;
        int encoded;  // write_PNG_stream's result
    };
    for (const Size size : {Size{320, 240, -1}, Size{1, 1, 1}}) {
        Bytes image(static_cast<std::size_t>(size.width * size.height * 4));
        std::mt19937 random(7);
        for (unsigned char& byte : image) {
            byte = static_cast<unsigned char>(random());
        }
        File full(std::fopen("/dev/full", "wb"));
        ASSERT_TRUE(full);
        logged_lines().clear();

        EXPECT_EQ(write_PNG_stream(full.get(), "/dev/full",
                                   Image{image.data(), FrameShape{size.width, size.height, 32}, 0},
                                   RowFilters::depth_choice),
                  size.encoded)
            << size.width << "x" << size.height;
        const int closed = std::fclose(full.release());
        if (size.encoded == 1) {
            EXPECT_NE(closed, 0) << "the buffered bytes must fail at the flush";
        }

        const std::vector<LoggedLine> in_encoder{
            {LOG_NOTICE, "Error: Couldn't write PNG file /dev/full.\n"}};
        EXPECT_EQ(logged_lines(), size.encoded == -1 ? in_encoder : std::vector<LoggedLine>{});
    }
}

// A card that fills up during the data or at the final flush: the call
// fails with its message and the file it created is gone, so no incomplete
// PNG stays under the name. The file size limit stands in for the full card
// (EFBIG where the card gives ENOSPC).
TEST(WritePng, FailedWriteRemovesTheFile)
{
    struct Case {
        const char* name;
        int width;
        int height;
        rlim_t limit;
        std::string message;  // %s: the file
    };
    const Case cases[] = {
        {"full_during_the_data", 320, 240, 8192, "Error: Couldn't write PNG file %s.\n"},
        {"full_at_the_final_flush", 1, 1, 16, "Error: Couldn't finish writing %s.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir / "shot.png";
        Bytes image(static_cast<std::size_t>(c.width * c.height * 4));
        std::mt19937 random(11);
        for (unsigned char& byte : image) {
            byte = static_cast<unsigned char>(random());
        }
        logged_lines().clear();
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = c.limit;
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

        const int status = write_PNG(image.data(), file.c_str(), c.width, c.height, 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_EQ(status, -1) << c.name;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, file);
        const std::vector<LoggedLine> expected{{LOG_NOTICE, message}};
        EXPECT_EQ(logged_lines(), expected) << c.name;
        EXPECT_EQ(entry_type(file), 0U) << c.name;
    }
}

// Working pixels from a function of the position (a 0x00BBGGRR-style word,
// stored low byte first).
template <typename Pixel>
Bytes working_image(int width, int height, Pixel pixel)
{
    Bytes image(static_cast<std::size_t>(width * height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t word = pixel(x, y);
            std::memcpy(&image[static_cast<std::size_t>(y * width + x) * 4], &word, sizeof word);
        }
    }
    return image;
}

std::uint32_t scrambled(int x, int y)
{
    auto v = static_cast<std::uint32_t>(x * 7919 + y * 104729);
    v ^= v >> 7U;
    return (v * 2654435761U) & 0x00FFFFFFU;
}

// The filter type of every row of a non-interlaced PNG (its IDAT data
// inflated), or an empty list when the bytes are not such a PNG.
std::vector<int> row_filter_types(const std::string& png, int width, int height)
{
    const std::string idat = idat_data(png);
    const auto row_bytes = static_cast<std::size_t>(width) * 4 + 1;
    std::vector<unsigned char> raw(row_bytes * static_cast<std::size_t>(height));
    // zlib's lengths are unsigned long, at least as wide as std::size_t here.
    uLongf size = raw.size();
    const uLong compressed = idat.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), compressed) !=
            Z_OK ||
        size != raw.size()) {
        return {};
    }
    std::vector<int> types;
    for (std::size_t row = 0; row < raw.size(); row += row_bytes) {
        types.push_back(raw[row]);
    }
    return types;
}

std::string encoded(const Bytes& image, int width, int height, int bits)
{
    char* memory = nullptr;
    std::size_t size = 0;
    File stream(open_memstream(&memory, &size));
    if (!stream) {
        return {};
    }
    const int status = write_PNG_stream(stream.get(), "memory",
                                        Image{image.data(), FrameShape{width, height, bits}, 0},
                                        RowFilters::depth_choice);
    std::fclose(stream.release());
    std::string png = memory != nullptr && status == 1 ? std::string(memory, size) : std::string();
    std::free(memory);
    return png;
}

// The working pixels of a real frame (../shared/frames) at `bits` (16 or
// 24), or nothing when the frames are not there.
Bytes real_working_pixels(const char* name, int bits, int* width, int* height)
{
    const Bytes frame =
        real_frame(std::string(KORVEL_FRAMES_DIR) + "/" + name + ".png", bits, width, height);
    if (frame.empty()) {
        return {};
    }
    Bytes wide(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4);
    (bits == 16 ? convert565to32 : convert888to32)(*width, *height, frame.data(), wide.data());
    return wide;
}

// A 16-bit screen of flat colour goes without row filters; a photograph,
// whose unfiltered rows compress worse, and every 24-bit frame keep libpng's
// own choice, which filters some rows (filter type 0 is None).
TEST(WritePngStream, RowFiltersFollowTheDepthAndTheContent)
{
    struct Case {
        const char* frame;
        int bits;
        bool filtered;
    };
    const Case cases[] = {
        {"mirror_title", 16, false},
        {"photo_ladybird", 16, true},
        {"mirror_title", 24, true},
    };
    for (const Case& c : cases) {
        int width = 0;
        int height = 0;
        const Bytes image = real_working_pixels(c.frame, c.bits, &width, &height);
        if (image.empty()) {
            GTEST_SKIP() << "no real frames at " << KORVEL_FRAMES_DIR << " (KORVEL_FRAMES_DIR)";
        }
        const std::vector<int> types =
            row_filter_types(encoded(image, width, height, c.bits), width, height);
        ASSERT_EQ(types.size(), static_cast<std::size_t>(height)) << c.frame;
        const bool any_filter =
            std::any_of(types.begin(), types.end(), [](int type) { return type != 0; });
        EXPECT_EQ(any_filter, c.filtered) << c.frame << " at " << c.bits << " bits";
    }
}

// The choice changes the bytes, never the pixels, at every depth.
TEST(WritePngStream, EveryDepthDecodesToTheWorkingPixels)
{
    constexpr int width = 40;
    constexpr int height = 33;
    const Bytes flat = working_image(width, height, [](int x, int y) {
        return static_cast<std::uint32_t>((x / 10) * 0x00204080 + (y / 11) * 0x00080402) &
               0x00FFFFFFU;
    });
    const Bytes photo = working_image(width, height, scrambled);
    for (const Bytes* image : {&flat, &photo}) {
        for (const int bits : {15, 16, 24, 32}) {
            TempDir dir;
            const std::string file = dir / "shot.png";
            write_file(file, encoded(*image, width, height, bits));
            const DecodedPng png = decode_png(file);
            ASSERT_TRUE(png.ok) << bits << ": " << png.error;
            EXPECT_EQ(png.pixels, expected_pixels_32(*image, image->size() / 4)) << bits << " bits";
        }
    }
}

// Real screens (../shared/frames) through the whole capture at both depths,
// one of each kind the row filters are chosen for (a game of flat colour,
// a photograph, a smooth gradient wallpaper, text): every PNG decodes to
// exactly the frame's pixels.
struct RealFrameCase {
    const char* name;
    int bits;
};

const RealFrameCase real_frame_cases[] = {
    {"breakout", 16}, {"tuxmath_space", 16}, {"grub_joy", 16}, {"rocks_font", 16},
    {"breakout", 24}, {"tuxmath_space", 24}, {"grub_joy", 24}, {"rocks_font", 24},
};

class RealFrame : public testing::TestWithParam<RealFrameCase> {};

TEST_P(RealFrame, CaptureDecodesToTheFramesPixels)
{
    const RealFrameCase c = GetParam();
    const std::string source = std::string(KORVEL_FRAMES_DIR) + "/" + c.name + ".png";
    if (access(source.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no real frames at " << KORVEL_FRAMES_DIR << " (KORVEL_FRAMES_DIR)";
    }
    int width = 0;
    int height = 0;
    const Bytes frame = real_frame(source, c.bits, &width, &height);
    ASSERT_FALSE(frame.empty()) << source;
    TempDir dir;
    const std::string file = dir / "shot.png";

    ASSERT_EQ(convert_and_write(frame.data(), file.c_str(), width, height, c.bits, 0), 1);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, static_cast<unsigned>(width));
    ASSERT_EQ(png.height, static_cast<unsigned>(height));
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    EXPECT_EQ(png.pixels, c.bits == 16 ? expected_pixels_565(frame, pixels)
                                       : expected_pixels_888(frame, pixels));
}

std::string real_frame_name(const testing::TestParamInfo<RealFrameCase>& info)
{
    return std::string(info.param.name) + "_" + std::to_string(info.param.bits);
}

INSTANTIATE_TEST_SUITE_P(Screens, RealFrame, testing::ValuesIn(real_frame_cases), real_frame_name);

TEST(WritePngStream, UnsupportedDepthWritesNothing)
{
    const Bytes image(4 * 4 * 4, 0);
    for (const int bits : {0, 8, 17, 31, 33}) {
        char* memory = nullptr;
        std::size_t size = 0;
        File stream(open_memstream(&memory, &size));
        ASSERT_TRUE(stream);
        logged_lines().clear();

        EXPECT_EQ(write_PNG_stream(stream.get(), "memory",
                                   Image{image.data(), FrameShape{4, 4, bits}, 0},
                                   RowFilters::depth_choice),
                  -1)
            << bits;
        std::fclose(stream.release());
        EXPECT_EQ(size, 0U) << bits;
        std::free(memory);
        const std::vector<LoggedLine> expected{
            {LOG_NOTICE, std::to_string(bits) + " bits per pixel are not supported! "}};
        EXPECT_EQ(logged_lines(), expected) << bits;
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

    EXPECT_EQ(read_framebuffer(device.c_str(), FrameShape{25, 20, 16}, "korveld16", buffer.data()),
              1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content);
}

TEST(ReadFramebuffer, LargerDeviceYieldsItsFirstBytes)
{
    TempDir dir;
    const std::string device = dir / "fb0";
    write_file(device, std::string(100, 'a') + std::string(50, 'b'));
    Bytes buffer(100, 0);

    EXPECT_EQ(read_framebuffer(device.c_str(), FrameShape{10, 5, 16}, "korveld16", buffer.data()),
              1);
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
        EXPECT_EQ(read_framebuffer(c.device.c_str(), FrameShape{25, 20, 16}, "korveld16", c.buffer),
                  -1)
            << c.name;
        const std::vector<LoggedLine> expected{{LOG_NOTICE, c.message}};
        EXPECT_EQ(logged_lines(), expected) << c.name;
    }
}

}  // namespace
