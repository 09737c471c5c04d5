#include "capture/png_stream.h"

#include "capture/deflate_engine.h"
#include "file/buffer.h"
#include "log/log.h"

#include <png.h>
#include <syslog.h>

#include <array>
#include <cstddef>

namespace {

// The level of the fixed choices of RowFilters: the design's, zlib's
// highest.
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

// libpng's error handler: notes in the error pointer, a bool, whether the
// deflate engine failed to allocate, tells the message on standard error as
// libpng's own handler does, and jumps back to encode_png.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    *static_cast<bool*>(png_get_error_ptr(png)) = deflate_engine_out_of_memory(message);
    std::fprintf(stderr, "libpng error: %s\n", message != nullptr ? message : "undefined");
    png_longjmp(png, 1);
}

// Everything libpng may longjmp out of lives in this frame, which therefore
// holds nothing with a destructor: only the sink, the row table and the two
// PNG structures, none of which changes after setjmp. What the error handler
// notes lives in the caller's frame.
PngFailure encode_png(PngSink sink, png_bytep* rows, int width, int height, int filters,
                      int interlace, int level, bool* engine_out_of_memory)
{
    *engine_out_of_memory = false;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, engine_out_of_memory, on_png_error, nullptr);
    if (png == nullptr) {
        return PngFailure::write_struct;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return PngFailure::info_struct;
    }
    // Without a jump buffer libpng's error handler aborts the process; with
    // one, a failed write (a full card) or a failed engine lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return *engine_out_of_memory ? PngFailure::memory : PngFailure::write;
    }
    if (sink.file != nullptr) {
        png_init_io(png, sink.file);
    } else {
        png_set_write_fn(png, sink.bytes, count_bytes, no_flush);
    }
    // The engine's level; libpng's window, memory level and strategy mean
    // nothing to libdeflate.
    png_set_compression_level(png, level);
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

// How a frame is encoded: its row filters (a PNG_FILTER_* mask, or
// libpng_row_filters) and the deflate engine's level (libdeflate's 1 to 12).
struct Encoding {
    int filters;
    int level;
};

// The trial's sample at a depth: `bands` bands of 2 rows, the first at the
// top of the frame, the last at its bottom. The frame goes without filters
// when the unfiltered sample takes at most `most_percent` percent of the
// filtered one's bytes, or at most `flat_permille` per mille of its raw
// bytes (a screen of flat colour, where level 10 searches longest).
struct RowTrial {
    int bands;
    int most_percent;
    int flat_permille;
};

constexpr int trial_band_rows = 2;
constexpr int trial_level = 6;
constexpr RowTrial trial_16{8, 103, 20};
constexpr RowTrial trial_24{16, 95, 45};
constexpr int most_trial_rows = 16 * trial_band_rows;
constexpr int level_unfiltered = 9;
constexpr int level_filtered = 10;

// The bytes of `trial`'s sample of `rows` encoded as one PNG with `filters`
// at the trial's level, or 0 when libpng fails.
std::size_t trial_bytes(png_byte* const* rows, int width, int height, RowTrial trial, int filters)
{
    std::array<png_bytep, most_trial_rows> sample{};
    for (int band = 0; band < trial.bands; ++band) {
        const int top = (height - trial_band_rows) * band / (trial.bands - 1);
        for (int row = 0; row < trial_band_rows; ++row) {
            const int slot = band * trial_band_rows + row;
            sample[static_cast<std::size_t>(slot)] = rows[top + row];
        }
    }
    std::size_t bytes = 0;
    bool out_of_memory = false;
    return encode_png({nullptr, &bytes}, sample.data(), width, trial.bands * trial_band_rows,
                      filters, PNG_INTERLACE_NONE, trial_level, &out_of_memory) == PngFailure::none
               ? bytes
               : 0;
}

// How the daemon encodes a frame: no row filters at libdeflate's level 9,
// or libpng's own choice of filters at level 10, as a trial on sampled rows
// decides. Measured on the 59 real frames of ../shared/frames in ARM926
// instructions of the whole capture against the design (libpng's filters,
// zlib level 9): unfiltered rows at level 9 cost 0.04-0.8 of the design's
// capture and on flat colour (games, menus, text) make smaller files, but
// on photographs files up to 70% larger. Filtered rows at level 10 keep
// every file within 2% of the design's where filters are needed (level 9
// leaves 16-19 frames a depth 2-7% larger), at 0.24-0.6 of the design's
// cost on the frames that cost it over 1 G instructions and up to 4x on the
// cheapest. The trial (libdeflate level 6, both ways) sends a 16-bit frame
// without filters where its 8 bands' unfiltered sample takes at most 1.03
// of the filtered one (tuxmath_space 1.004 and lincity_city 1.006 go
// without; bubbles 1.052 keeps filters, and sk_rocket at 1.062 is the
// nearest frame that must); at 24 bits, where filters gain more, with 16
// bands at most 0.95 (berusky_back 0.942 goes without; sk_hubble_deep_field
// 0.972 keeps them, and berusky_level at 0.994 is the nearest that must).
// A sample of flat colour goes without filters at any ratio: at most 2% of
// its raw bytes at 16 bits (still_aqua, 4.9%, must keep them), 4.5% at 24
// (grub_homeworld, 3.4%, goes without; mines_board, 7.2%, keeps them), where
// level 10 would search longest (a black screen: 7x the design's cost). A
// frame too low for the sample keeps filters.
Encoding frame_encoding(png_bytep* rows, int width, int height, int bits)
{
    const RowTrial trial = bits <= 16 ? trial_16 : trial_24;
    const Encoding filtered{libpng_row_filters, level_filtered};
    if (height < trial.bands * trial_band_rows) {
        return filtered;
    }
    const std::size_t plain = trial_bytes(rows, width, height, trial, PNG_FILTER_NONE);
    const std::size_t with_filters = trial_bytes(rows, width, height, trial, libpng_row_filters);
    const std::size_t raw = static_cast<std::size_t>(trial.bands * trial_band_rows) *
                            (static_cast<std::size_t>(width) * 4 + 1);
    const bool unfiltered =
        plain > 0 && (100 * plain <= static_cast<std::size_t>(trial.most_percent) * with_filters ||
                      1000 * plain <= static_cast<std::size_t>(trial.flat_permille) * raw);
    return unfiltered ? Encoding{PNG_FILTER_NONE, level_unfiltered} : filtered;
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

// The image's rows into `file` with `filters`.
PngFailure encode_image(std::FILE* file, const Image& image, RowFilters filters)
{
    const FrameShape& shape = image.shape;
    const Buffer<png_bytep> rows = row_table(image.pixels, shape.width, shape.height);
    if (!rows) {
        return PngFailure::memory;
    }
    Encoding encoding{libpng_row_filters, png_compression_level};
    switch (filters) {
    case RowFilters::depth_choice:
        encoding = frame_encoding(rows.get(), shape.width, shape.height, shape.bits);
        break;
    case RowFilters::libpng_choice: break;
    case RowFilters::none: encoding.filters = PNG_FILTER_NONE; break;
    }
    bool out_of_memory = false;
    return encode_png({file, nullptr}, rows.get(), shape.width, shape.height, encoding.filters,
                      image.interlace, encoding.level, &out_of_memory);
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
    const PngFailure failure = encode_image(file, image, filters);
    report_PNG_failure(failure, name);
    return failure == PngFailure::none ? 1 : -1;
}
