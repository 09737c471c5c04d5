#include "capture/png_stream.h"

#include "file/buffer.h"
#include "log/log.h"

#include <png.h>
#include <syslog.h>

#include <array>
#include <cstddef>

namespace {

constexpr int png_compression_level = 9;

// How encoding a PNG failed.
enum class PngFailure { none, memory, write_struct, info_struct, write };

// In place of a PNG_FILTER_* mask: libpng's own choice (no png_set_filter
// call).
constexpr int libpng_row_filters = -1;

// Where an encoding goes: `file`, or, when that is null, only counted into
// `*bytes`.
struct PngSink {
    std::FILE* file;
    std::size_t* bytes;
};

void count_bytes(png_structp png, png_bytep /*data*/, png_size_t length)
{
    *static_cast<std::size_t*>(png_get_io_ptr(png)) += length;
}

void no_flush(png_structp /*png*/) {}

// Everything libpng may longjmp out of lives in this frame, which therefore
// holds nothing with a destructor: only the sink, the row table and the two
// PNG structures, none of which changes after setjmp.
PngFailure encode_png(PngSink sink, png_bytep* rows, int width, int height, int filters,
                      int interlace, int level)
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
    if (sink.file != nullptr) {
        png_init_io(png, sink.file);
    } else {
        png_set_write_fn(png, sink.bytes, count_bytes, no_flush);
    }
    png_set_compression_level(png, level);
    // zlib's strategy and memory level stay libpng's: the default strategy
    // without filters, Z_FILTERED with them.
    if (filters != libpng_row_filters) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    }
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

// The rows of the trial: 8 bands of 2 rows, the first at the top of the
// frame, the last at its bottom, encoded at level 1.
constexpr int trial_bands = 8;
constexpr int trial_band_rows = 2;
constexpr int trial_rows = trial_bands * trial_band_rows;
constexpr int trial_level = 1;

// The bytes of the trial rows of `rows` encoded as one PNG with `filters` at
// the trial's level, or 0 when libpng fails.
std::size_t trial_bytes(png_byte* const* rows, int width, int height, int filters)
{
    std::array<png_bytep, trial_rows> sample{};
    for (int band = 0; band < trial_bands; ++band) {
        const int top = (height - trial_band_rows) * band / (trial_bands - 1);
        for (int row = 0; row < trial_band_rows; ++row) {
            const int slot = band * trial_band_rows + row;
            sample[static_cast<std::size_t>(slot)] = rows[top + row];
        }
    }
    std::size_t bytes = 0;
    return encode_png({nullptr, &bytes}, sample.data(), width, trial_rows, filters,
                      PNG_INTERLACE_NONE, trial_level) == PngFailure::none
               ? bytes
               : 0;
}

// The row filters of a frame: none, or libpng's own choice among all five
// on every row. Measured on the 59 real frames of ../shared/frames in ARM926
// instructions of the whole capture: without filters a 16-bit capture costs
// 0.09-0.81 of one with libpng's choice on frames of flat colour, with
// smaller files; on photographs and noisy art its file grows by up to 25%.
// No fixed set of filters keeps every file within 2% of libpng's choice and
// costs less, so a trial on 16 rows decides (2-6 M instructions): no filter
// where the unfiltered trial is at most 1.01 of the filtered one (the
// nearest frame that must keep filters tries 1.019) and stays under 35% of
// its raw bytes (on such noise, a deep-sky photo, level 9 searches longer
// without filters). 37 frames go without filters: median 1.93x cheaper than
// with libpng's choice, no file 2% larger, none 5% dearer. At 24 and 32 bits
// no filter pays on 8 frames only, and there the trial made a cheap frame
// 5.1% dearer: libpng's choice stays.
int row_filters(png_bytep* rows, int width, int height, int bits)
{
    if (bits > 16 || height < trial_rows) {
        return libpng_row_filters;
    }
    const std::size_t plain = trial_bytes(rows, width, height, PNG_FILTER_NONE);
    const std::size_t filtered = trial_bytes(rows, width, height, libpng_row_filters);
    const std::size_t raw = trial_rows * (static_cast<std::size_t>(width) * 4 + 1);
    return plain > 0 && 100 * plain <= 101 * filtered && 100 * plain <= 35 * raw
               ? PNG_FILTER_NONE
               : libpng_row_filters;
}

// The row table of the image.
Buffer<png_bytep> row_table(const unsigned char* outbuffer, int width, int height)
{
    const auto row_count = static_cast<std::size_t>(height);
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    Buffer<png_bytep> rows = allocate_buffer<png_bytep>(row_count);
    if (rows) {
        // libpng copies each row before transforming it, so the frame itself
        // is never written to.
        auto* image = const_cast<unsigned char*>(outbuffer);
        for (std::size_t y = 0; y < row_count; ++y) {
            rows[y] = image + y * row_bytes;
        }
    }
    return rows;
}

// The image's rows into `file` with `filters`; the shape has been checked.
PngFailure encode_image(std::FILE* file, const Image& image, RowFilters filters)
{
    const FrameShape& shape = image.shape;
    const Buffer<png_bytep> rows = row_table(image.pixels, shape.width, shape.height);
    if (!rows) {
        return PngFailure::memory;
    }
    int mask = libpng_row_filters;
    switch (filters) {
    case RowFilters::depth_choice:
        mask = row_filters(rows.get(), shape.width, shape.height, shape.bits);
        break;
    case RowFilters::libpng_choice: break;
    case RowFilters::none: mask = PNG_FILTER_NONE; break;
    }
    return encode_png({file, nullptr}, rows.get(), shape.width, shape.height, mask, image.interlace,
                      png_compression_level);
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

}  // namespace

int write_PNG_stream(std::FILE* file, const char* name, const Image& image, RowFilters filters)
{
    if (!frame_shape_valid(image.shape)) {
        return -1;
    }
    const PngFailure failure = encode_image(file, image, filters);
    report_PNG_failure(failure, name);
    return failure == PngFailure::none ? 1 : -1;
}
