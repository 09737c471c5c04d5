// The encoder on streams: the bytes it writes, its row filters, and its
// failures.
#include "capture/png_stream.h"

#include "capture/formats.h"
#include "capture/widen.h"
#include "file/file.h"
#include "support/files.h"
#include "support/log_recorder.h"
#include "support/pixels.h"
#include "support/png_reader.h"
#include "support/real_frame.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The stream entry point writes the very bytes the capture's file does.
TEST(WritePngStream, MemoryStreamHoldsTheSamePng)
{
    TempDir dir;
    const std::string file = dir / "shot.png";
    Bytes image(16 * 8 * 4);
    std::mt19937 random(3);
    for (unsigned char& byte : image) {
        byte = static_cast<unsigned char>(random());
    }
    ASSERT_EQ(save_as(file, image.data(), FrameShape{16, 8, 32}), Saved::written);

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

TEST(WritePngStream, InterlacedImageDecodesToTheSamePixels)
{
    TempDir dir;
    const std::string file = dir / "adam7.png";
    Bytes image(8 * 8 * 4);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<unsigned char>(i * 7);
    }
    File stream(std::fopen(file.c_str(), "wb"));
    ASSERT_TRUE(stream);

    ASSERT_EQ(write_PNG_stream(stream.get(), file.c_str(),
                               Image{image.data(), FrameShape{8, 8, 32}, 1},
                               RowFilters::depth_choice),
              1);
    ASSERT_EQ(std::fclose(stream.release()), 0);

    const DecodedPng png = decode_png(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.interlace, 1);
    EXPECT_EQ(png.pixels, expected_pixels_32(image, 8 * 8));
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

// The per-frame choice on the real frames nearest each of the trial's
// thresholds, read from the PNG's row-filter bytes (type 0 is None): the
// unfiltered sample's share of the filtered one (at most 1.03 at 16 bits,
// 0.95 at 24), and its share of the raw bytes (at most 4.5% at 24). The
// comments give each frame's share; a threshold moved past a neighbour,
// the ratio's sides swapped, a band left out of the sample (the bottom one,
// or half of the 24-bit bands) each flip a row here. A photograph keeps its
// filters; a screen of flat colour goes without at either depth.
TEST(WritePngStream, RowFiltersFollowTheTrialNearItsThresholds)
{
    struct Case {
        const char* frame;
        int bits;
        bool filtered;
    };
    const Case cases[] = {
        {"mirror_title", 16, false},
        {"photo_ladybird", 16, true},
        {"tuxmath_space", 16, false},  // 1.004
        {"lincity_city", 16, false},   // 1.006
        {"bubbles", 16, true},         // 1.052
        {"mate_silk", 16, true},       // 1.057
        {"sk_rocket", 16, true},       // 1.062, and 3% larger unfiltered
        {"mirror_title", 24, false},
        {"berusky_back", 24, false},         // 0.942
        {"sk_hubble_deep_field", 24, true},  // 0.972
        {"tuxpaint_rotate", 24, true},       // 0.984
        {"berusky_level", 24, true},         // 0.994, and 10% larger unfiltered
        {"pioneers_splash", 24, true},       // 1.019, and 8% larger unfiltered
        {"grub_homeworld", 24, false},       // 1.073, raw 3.4%
        {"mines_board", 24, true},           // 1.117, raw 7.2%
    };
    for (const Case& c : cases) {
        int width = 0;
        int height = 0;
        const Bytes image = real_working_pixels(c.frame, c.bits, &width, &height);
        if (image.empty()) {
            GTEST_SKIP() << "no real frames at " << KORVEL_FRAMES_DIR << " (KORVEL_FRAMES_DIR)";
        }
        const std::string png = encoded(image, width, height, c.bits);
        const std::vector<int> types = row_filter_types(png, width, height);
        ASSERT_EQ(types.size(), static_cast<std::size_t>(height)) << c.frame;
        const bool any_filter =
            std::any_of(types.begin(), types.end(), [](int type) { return type != 0; });
        EXPECT_EQ(any_filter, c.filtered) << c.frame << " at " << c.bits << " bits";
        // Either way at level 9 or above: the zlib header's FLEVEL is 3.
        const std::string idat = idat_data(png);
        ASSERT_GE(idat.size(), 2U) << c.frame;
        EXPECT_EQ(static_cast<unsigned char>(idat[1]) >> 6U, 3U) << c.frame << " at " << c.bits;
    }
}

// The choice and the engine change the bytes, never the pixels, at every
// depth: both ways of encoding (flat colour goes without filters, noise
// keeps them), on a small image and on the screen's, whose 307 KB of rows
// the engine takes as several blocks (at most 100 000 bytes each) and gives
// back through many of libpng's 8 KiB output buffers.
TEST(WritePngStream, EveryDepthDecodesToTheWorkingPixels)
{
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{40, 33}, Size{320, 240}}) {
        const Bytes flat = working_image(size.width, size.height, [](int x, int y) {
            return static_cast<std::uint32_t>((x / 10) * 0x00204080 + (y / 11) * 0x00080402) &
                   0x00FFFFFFU;
        });
        const Bytes photo = working_image(size.width, size.height, scrambled);
        for (const Bytes* image : {&flat, &photo}) {
            for (const int bits : {15, 16, 24, 32}) {
                TempDir dir;
                const std::string file = dir / "shot.png";
                write_file(file, encoded(*image, size.width, size.height, bits));
                const DecodedPng png = decode_png(file);
                ASSERT_TRUE(png.ok)
                    << size.width << "x" << size.height << " at " << bits << ": " << png.error;
                EXPECT_EQ(png.pixels, expected_pixels_32(*image, image->size() / 4))
                    << size.width << "x" << size.height << " at " << bits << " bits";
            }
        }
    }
}

// libdeflate allocates through the functions its one allocator hook names;
// these refuse every allocation.
void* refuse_allocation(std::size_t /*size*/)
{
    return nullptr;
}

// A failed allocation inside the engine is told as the memory it is, not as
// a failed write, and the capture leaves no file behind.
TEST(WritePngStream, EngineOutOfMemoryIsNotEnoughMemory)
{
    const Bytes frame(static_cast<std::size_t>(320 * 240 * 2), 0x5A);
    TempDir dir;
    const std::string file = dir / "shot.png";
    logged_lines().clear();

    libdeflate_set_memory_allocator(refuse_allocation, std::free);
    const Saved saved = save_as(file, frame.data(), FrameShape{320, 240, 16});
    libdeflate_set_memory_allocator(std::malloc, std::free);

    EXPECT_EQ(saved, Saved::failed);
    const std::vector<LoggedLine> expected{{LOG_NOTICE, "Not enough memory"}};
    EXPECT_EQ(logged_lines(), expected);
    EXPECT_EQ(access(file.c_str(), F_OK), -1) << "no file may stay behind";
}

}  // namespace
