#include "capture/png_stream.h"

#include "file/buffer.h"
#include "log/log.h"

#include <png.h>
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int png_compression_level = 9;

// The row filters libpng may choose from (a PNG_FILTER_* mask). libpng's
// default tries all five on every row; these subsets give files no larger
// for less work. Widened 15- and 16-bit pixels have their low bits clear,
// which every filter but None scrambles into differences that deflate
// matches worse, and skipping the trial halves libpng's work on flat
// screens. Full-colour pixels need a filter, and Average only pays on
// photographic content, Paeth only on flat colour.
int row_filters(const unsigned char* outbuffer, int width, int height, int bits)
{
    if (bits <= 16) {
        return PNG_FILTER_NONE;
    }
    return frame_is_flat(outbuffer, width, height)
               ? PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH
               : PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG;
}

// Everything libpng may longjmp out of lives in this frame, which therefore
// holds nothing with a destructor: only the raw file, the row table and the two
// PNG structures, none of which changes after setjmp.
PngFailure encode_png(std::FILE* file, png_bytep* rows, int width, int height, int filters,
                      int interlace)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return PngFailure::write_struct;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return PngFailure::info_struct;
    }
    // Without a jump buffer libpng's default error handler aborts the
    // process; with one, a failed write (a full card) lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return PngFailure::write;
    }
    png_init_io(png, file);
    png_set_compression_level(png, png_compression_level);
    // zlib's strategy and memory level stay libpng's: the default strategy
    // without filters, Z_FILTERED with them.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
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
    return PngFailure::none;
}

// The image's rows into `file`; the size has been checked.
PngFailure encode_image(std::FILE* file, const unsigned char* outbuffer, int width, int height,
                        int bits, int interlace)
{
    const auto row_count = static_cast<std::size_t>(height);
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    const Buffer<png_bytep> rows = allocate_buffer<png_bytep>(row_count);
    if (!rows) {
        return PngFailure::memory;
    }
    // libpng copies each row before transforming it, so the frame itself is
    // never written to.
    auto* image = const_cast<unsigned char*>(outbuffer);
    for (std::size_t y = 0; y < row_count; ++y) {
        rows[y] = image + y * row_bytes;
    }
    return encode_png(file, rows.get(), width, height, row_filters(outbuffer, width, height, bits),
                      interlace);
}

}  // namespace

bool frame_is_flat(const unsigned char* outbuffer, int width, int height)
{
    constexpr int row_step = 16;
    if (width <= 0 || height <= 0) {
        return true;
    }
    const auto pixels = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>((height + row_step - 1) / row_step);
    const std::size_t total = rows * (pixels - 1);
    std::size_t equal = 0;
    std::size_t compared = 0;
    for (int y = 0; y < height; y += row_step) {
        const unsigned char* row = outbuffer + static_cast<std::size_t>(y) * pixels * 4;
        if (reinterpret_cast<std::uintptr_t>(row) % 4 == 0) {
            // Whole pixels as aligned words, one load each (the working
            // buffer comes from the heap); byte compares cost several times
            // more on ARMv5.
            const unsigned char* words = std::assume_aligned<4>(row);
            std::uint32_t left = 0;
            std::memcpy(&left, words, sizeof left);
            for (std::size_t x = 1; x < pixels; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, words + 4 * x, sizeof pixel);
                equal += pixel == left ? 1 : 0;
                left = pixel;
            }
        } else {
            for (std::size_t x = 1; x < pixels; ++x) {
                equal += std::memcmp(row + 4 * x, row + 4 * x - 4, 4) == 0 ? 1 : 0;
            }
        }
        compared += pixels - 1;
        // Decided once either side holds half of all the pairs.
        if (2 * equal >= total || 2 * (compared - equal) > total) {
            break;
        }
    }
    return 2 * equal >= total;
}

bool png_frame_valid(int width, int height, int bits)
{
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
        log_message(LOG_NOTICE, "%d bits per pixel are not supported! ", bits);
        return false;
    }
    if (width <= 0 || height <= 0) {
        log_message(LOG_NOTICE, "Error: Invalid image size %dx%d.\n", width, height);
        return false;
    }
    return true;
}

PngFailure encode_PNG(std::FILE* file, const unsigned char* outbuffer, int width, int height,
                      int bits, int interlace)
{
    return encode_image(file, outbuffer, width, height, bits, interlace);
}

void report_PNG_failure(PngFailure failure, const char* name)
{
    switch (failure) {
    case PngFailure::none: break;
    case PngFailure::memory: log_message(LOG_NOTICE, "Not enough memory"); break;
    case PngFailure::write_struct:
        log_message(LOG_NOTICE, "Error: Couldn't create PNG write struct.");
        break;
    case PngFailure::info_struct:
        log_message(LOG_NOTICE, "Error: Couldn't create PNG info struct.");
        break;
    case PngFailure::write:
        log_message(LOG_NOTICE, "Error: Couldn't write PNG file %s.\n", name);
        break;
    }
}

int write_PNG_stream(std::FILE* file, const char* name, const unsigned char* outbuffer, int width,
                     int height, int bits, int interlace)
{
    if (!png_frame_valid(width, height, bits)) {
        return -1;
    }
    const PngFailure failure = encode_PNG(file, outbuffer, width, height, bits, interlace);
    report_PNG_failure(failure, name);
    return failure == PngFailure::none ? 1 : -1;
}
