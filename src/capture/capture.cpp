#include "capture/capture.h"

#include "log/log.h"

#include <fcntl.h>
#include <png.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int png_compression_level = 9;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::size_t pixel_count(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// 32-bit ARM without a vector unit (the handheld's ARMv5): the 16-bit
// widening goes a word at a time and reuses the result of a repeated word.
// Elsewhere the compiler turns the plain loop over pixels into vector code,
// which that data-dependent loop would prevent.
#if defined(__arm__) && !defined(__ARM_NEON)
constexpr bool widen_by_words = true;
#else
constexpr bool widen_by_words = false;
#endif

// The two-byte formats, and a pixel's working word (byte 0 in bits 0-7).
enum class Format16 { rgb565, rgb1555 };

template <Format16 format>
std::uint32_t widen16(std::uint32_t v)
{
    if constexpr (format == Format16::rgb565) {
        return ((v & 0x001FU) << 3U) | ((v & 0x07E0U) << 5U) | ((v & 0xF800U) << 8U);
    } else {
        return ((v & 0x7C00U) >> 7U) | ((v & 0x03E0U) << 6U) | ((v & 0x001FU) << 19U);
    }
}

// The working words of the two pixels in one little-endian word: the first
// pixel in bits 0-15, the second in bits 16-31. For 565 the fields are
// gathered two at a time, which takes fewer ARM instructions than three
// separate shifts and masks.
template <Format16 format>
std::uint32_t widen_low(std::uint32_t two)
{
    if constexpr (format == Format16::rgb565) {
        return ((two & 0x001FU) | ((two & 0x07E0U) << 2U) | ((two & 0xF800U) << 5U)) << 3U;
    } else {
        return widen16<format>(two & 0xFFFFU);
    }
}

template <Format16 format>
std::uint32_t widen_high(std::uint32_t two)
{
    if constexpr (format == Format16::rgb565) {
        return (((two & 0x07E00000U) | ((two & 0x001F0000U) >> 2U)) >> 11U) |
               ((two & 0xF8000000U) >> 8U);
    } else {
        return widen16<format>(two >> 16U);
    }
}

// Word loads and stores where the host is little-endian and the buffers are
// aligned (as the daemon's heap buffers are), else byte by byte. On the
// handheld's ARMv5, which has no unaligned word access, words are only ever
// read and written at multiples of four (a frame starting at an odd pixel
// takes its first pixel alone); one word holds two pixels, and since a
// screen is mostly runs of one colour, two words equal to the two before
// reuse their four working pixels: a flat area costs loads, compares and
// stores.
template <Format16 format>
void convert16to32(std::size_t pixels, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little && !widen_by_words) {
        if (reinterpret_cast<std::uintptr_t>(inbuffer) % 2 == 0 &&
            reinterpret_cast<std::uintptr_t>(outbuffer) % 4 == 0) {
            const unsigned char* in = std::assume_aligned<2>(inbuffer);
            unsigned char* out = std::assume_aligned<4>(outbuffer);
            for (; i < pixels; ++i) {
                std::uint16_t v = 0;
                std::memcpy(&v, in + 2 * i, sizeof v);
                const std::uint32_t word = widen16<format>(v);
                std::memcpy(out + 4 * i, &word, sizeof word);
            }
        }
    }
    if constexpr (std::endian::native == std::endian::little && widen_by_words) {
        if (reinterpret_cast<std::uintptr_t>(inbuffer) % 2 == 0 &&
            reinterpret_cast<std::uintptr_t>(outbuffer) % 4 == 0 && pixels > 0) {
            if (reinterpret_cast<std::uintptr_t>(inbuffer) % 4 != 0) {
                std::uint16_t v = 0;
                std::memcpy(&v, inbuffer, sizeof v);
                const std::uint32_t word = widen16<format>(v);
                std::memcpy(outbuffer, &word, sizeof word);
                i = 1;
            }
            const unsigned char* in = std::assume_aligned<4>(inbuffer + 2 * i);
            unsigned char* out = std::assume_aligned<4>(outbuffer + 4 * i);
            // Four pixels a step: two words in, four out.
            const std::size_t steps = (pixels - i) / 4;
            std::uint32_t last0 = 0;
            std::uint32_t last1 = 0;
            std::uint32_t out0 = widen16<format>(0);
            std::uint32_t out1 = out0;
            std::uint32_t out2 = out0;
            std::uint32_t out3 = out0;
            for (std::size_t k = 0; k < steps; ++k) {
                std::uint32_t in0 = 0;
                std::uint32_t in1 = 0;
                std::memcpy(&in0, in + 8 * k, sizeof in0);
                std::memcpy(&in1, in + 8 * k + 4, sizeof in1);
                if (in0 != last0 || in1 != last1) {
                    out0 = widen_low<format>(in0);
                    out1 = widen_high<format>(in0);
                    out2 = widen_low<format>(in1);
                    out3 = widen_high<format>(in1);
                }
                // Equal where the step repeats: set on every step, the words
                // stay in the registers they were loaded into.
                last0 = in0;
                last1 = in1;
                unsigned char* to = out + 16 * k;
                std::memcpy(to, &out0, sizeof out0);
                std::memcpy(to + 4, &out1, sizeof out1);
                std::memcpy(to + 8, &out2, sizeof out2);
                std::memcpy(to + 12, &out3, sizeof out3);
            }
            i += 4 * steps;
        }
    }
    for (; i < pixels; ++i) {
        const std::uint32_t word =
            widen16<format>(static_cast<std::uint32_t>(inbuffer[2 * i]) |
                            (static_cast<std::uint32_t>(inbuffer[2 * i + 1]) << 8U));
        unsigned char* out = outbuffer + 4 * i;
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8U);
        out[2] = static_cast<unsigned char>(word >> 16U);
        out[3] = 0;
    }
}

// Everything libpng may longjmp out of lives in this frame, which therefore
// holds nothing with a destructor: only the raw file, the row table and the two
// PNG structures, none of which changes after setjmp.
int encode_png(std::FILE* file, png_bytep* rows, const char* filename, int width, int height,
               int interlace)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        log_message(LOG_NOTICE, "Error: Couldn't create PNG write struct.");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        log_message(LOG_NOTICE, "Error: Couldn't create PNG info struct.");
        return -1;
    }
    // Without a jump buffer libpng's default error handler aborts the
    // process; with one, a failed write (a full card) lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        log_message(LOG_NOTICE, "Error: Couldn't write PNG file %s.\n", filename);
        return -1;
    }
    png_init_io(png, file);
    png_set_compression_level(png, png_compression_level);
    // Working pixels are blue, green, red, 255 - alpha in memory order.
    png_set_invert_alpha(png);
    png_set_bgr(png);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

int read_framebuffer(const char* device, std::size_t bytes, unsigned char* buf_p)
{
    const int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't open %s.\n", device);
        return -1;
    }
    int status = 1;
    // One read: a framebuffer delivers the whole frame at once, and a device
    // that does not is not one this capture understands.
    if (buf_p == nullptr || read(fd, buf_p, bytes) != static_cast<ssize_t>(bytes)) {
        log_message(LOG_NOTICE, "Error: Not enough memory or data\n");
        status = -1;
    }
    close(fd);
    return status;
}

void convert1555to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    convert16to32<Format16::rgb1555>(pixel_count(width, height), inbuffer, outbuffer);
}

void convert565to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    convert16to32<Format16::rgb565>(pixel_count(width, height), inbuffer, outbuffer);
}

void convert888to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    // Four pixels are three input words and four output words. Pixels go
    // one by one until the input reaches a word boundary; the output must
    // already be on one.
    const std::size_t pixels = pixel_count(width, height);
    std::size_t i = 0;
    const auto copy_pixel = [&](std::size_t at) {
        const unsigned char* in = inbuffer + 3 * at;
        unsigned char* out = outbuffer + 4 * at;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0;
    };
    if constexpr (std::endian::native == std::endian::little) {
        if (reinterpret_cast<std::uintptr_t>(outbuffer) % 4 == 0) {
            while (i < pixels && reinterpret_cast<std::uintptr_t>(inbuffer + 3 * i) % 4 != 0) {
                copy_pixel(i++);
            }
            const unsigned char* in = std::assume_aligned<4>(inbuffer + 3 * i);
            unsigned char* out = std::assume_aligned<4>(outbuffer + 4 * i);
            const std::size_t quads = (pixels - i) / 4;
            for (std::size_t k = 0; k < quads; ++k) {
                std::array<std::uint32_t, 3> w{};
                std::memcpy(w.data(), in + 12 * k, sizeof w);
                const std::array<std::uint32_t, 4> words{
                    w[0] & 0x00FFFFFFU, (w[0] >> 24U) | ((w[1] << 16U) >> 8U),
                    (w[1] >> 16U) | ((w[2] & 0xFFU) << 16U), w[2] >> 8U};
                std::memcpy(out + 16 * k, words.data(), sizeof words);
            }
            i += 4 * quads;
        }
    }
    for (; i < pixels; ++i) {
        copy_pixel(i);
    }
}

int convert_and_write(const unsigned char* inbuffer, const char* filename, int width, int height,
                      int bits, int interlace)
{
    void (*convert)(int, int, const unsigned char*, unsigned char*) = nullptr;
    switch (bits) {
    case 15: convert = convert1555to32; break;
    case 16: convert = convert565to32; break;
    case 24: convert = convert888to32; break;
    case 32: return write_PNG(inbuffer, filename, width, height, interlace);
    default: log_message(LOG_NOTICE, "%d bits per pixel are not supported! ", bits); return -1;
    }
    if (width <= 0 || height <= 0) {
        log_message(LOG_NOTICE, "Error: Invalid image size %dx%d.\n", width, height);
        return -1;
    }
    const std::unique_ptr<unsigned char[]> outbuffer(
        new (std::nothrow) unsigned char[pixel_count(width, height) * 4]);
    if (!outbuffer) {
        log_message(LOG_NOTICE, "Not enough memory");
        return -1;
    }
    convert(width, height, inbuffer, outbuffer.get());
    return write_PNG(outbuffer.get(), filename, width, height, interlace);
}

int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace)
{
    if (width <= 0 || height <= 0) {
        log_message(LOG_NOTICE, "Error: Invalid image size %dx%d.\n", width, height);
        return -1;
    }
    const auto row_count = static_cast<std::size_t>(height);
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    const std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[row_count]);
    if (!rows) {
        log_message(LOG_NOTICE, "Not enough memory");
        return -1;
    }
    // libpng copies each row before transforming it, so the frame itself is
    // never written to.
    auto* image = const_cast<unsigned char*>(outbuffer);
    for (std::size_t y = 0; y < row_count; ++y) {
        rows[y] = image + y * row_bytes;
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename, "wb"));
    if (!file) {
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", filename);
        return -1;
    }
    int status = encode_png(file.get(), rows.get(), filename, width, height, interlace);
    // The last buffered bytes reach the card only in fclose: on a full card
    // that is where the write fails, and the PNG is incomplete.
    if (std::fclose(file.release()) != 0 && status == 1) {
        log_message(LOG_NOTICE, "Error: Couldn't finish writing %s.\n", filename);
        status = -1;
    }
    if (status == 1) {
        sync();
    }
    return status;
}
