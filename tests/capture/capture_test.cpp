// The pipeline's door: a frame of each format saved as a PNG file, and what
// becomes of the file when the name is taken or the write fails.
#include "capture/capture.h"

#include "capture/formats.h"
#include "checks/case_name.h"
#include "support/entries.h"
#include "support/files.h"
#include "support/log_recorder.h"
#include "support/pixels.h"
#include "support/png_reader.h"
#include "support/real_frame.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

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

    ASSERT_EQ(save_as(file, frame.data(), FrameShape{width, height, c.bits}), Saved::written);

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

    ASSERT_EQ(save_as(file, frame.data(), FrameShape{width, height, c.bits}), Saved::written);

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

// The shape is checked once a capture, here, before anything is widened or
// created: the encoder takes it as checked.
TEST(SaveFrame, RejectsUnsupportedDepthWithoutCreatingAFile)
{
    const Bytes frame(4 * 4 * 4, 0x55);
    for (const int bits : {0, 8, 17, 31, 33}) {
        TempDir dir;
        const std::string file = dir / "depth.png";
        logged_lines().clear();

        EXPECT_EQ(save_as(file, frame.data(), FrameShape{4, 4, bits}), Saved::failed) << bits;

        EXPECT_EQ(access(file.c_str(), F_OK), -1) << bits;
        EXPECT_TRUE(list_dir(dir.path).empty()) << bits << ": nothing at all is created";
        const std::vector<LoggedLine> expected{
            {LOG_NOTICE, std::to_string(bits) + " bits per pixel are not supported! "}};
        EXPECT_EQ(logged_lines(), expected) << bits;
    }
}

// Whatever has the name already, the write leaves it as it is: no file is
// replaced, no link followed, no FIFO opened. The taken name is answered,
// not logged, for a caller that chooses another name (the daemon, which
// tells a name taken on every try as the PNG it could not create).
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

    EXPECT_EQ(save_as(file, frame.data(), FrameShape{2, 2, 16}), Saved::name_taken);

    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(entry_type(file), planted_type(entry));
    if (entry == Entry::file || entry == Entry::link_outside) {
        EXPECT_EQ(read_file(file), planted_text);
    }
    EXPECT_EQ(entry_type(target), target_type(entry));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExistingEntry, testing::ValuesIn(entry_kinds),
                         case_name<EntryKind>);

TEST(SaveFrame, NewFileHasMode0666LessTheUmask)
{
    TempDir dir;
    const std::string file = dir / "shot.png";
    const Bytes image(4, 0);
    const mode_t saved = umask(0);

    const Saved status = save_as(file, image.data(), FrameShape{1, 1, 32});
    umask(saved);

    ASSERT_EQ(status, Saved::written);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666U);
}

TEST(SaveFrame, UnopenableDirectoryFails)
{
    TempDir dir;
    const std::string file = dir / "no-such-dir/shot.png";
    const Bytes image(4 * 4 * 4, 0);
    logged_lines().clear();

    EXPECT_EQ(save_as(file, image.data(), FrameShape{4, 4, 32}), Saved::failed);

    const std::vector<LoggedLine> expected{{LOG_NOTICE, "Error: Couldn't fopen " + file + ".\n"}};
    EXPECT_EQ(logged_lines(), expected);
}

// A card that fills up during the data or at the final flush: the call
// fails with its message and the file it created is gone, so no incomplete
// PNG stays under the name. The file size limit stands in for the full card
// (EFBIG where the card gives ENOSPC).
TEST(SaveFrame, FailedWriteRemovesTheFile)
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

        const Saved status = save_as(file, image.data(), FrameShape{c.width, c.height, 32});
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_EQ(status, Saved::failed) << c.name;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, file);
        const std::vector<LoggedLine> expected{{LOG_NOTICE, message}};
        EXPECT_EQ(logged_lines(), expected) << c.name;
        EXPECT_EQ(entry_type(file), 0U) << c.name;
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

    ASSERT_EQ(save_as(file, frame.data(), FrameShape{width, height, c.bits}), Saved::written);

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

}  // namespace
