#include "capture/capture.h"

#include "file/buffer.h"
#include "file/file.h"
#include "log/log.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int png_compression_level = 9;

std::size_t pixel_count(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

bool valid_size(int width, int height)
{
    if (width <= 0 || height <= 0) {
        log_message(LOG_NOTICE, "Error: Invalid image size %dx%d.\n", width, height);
        return false;
    }
    return true;
}

// The directory that holds `filename` ("." for a bare name), or -1 (also
// for a directory name too long for a path).
int open_parent(const char* filename)
{
    const char* slash = std::strrchr(filename, '/');
    std::array<char, PATH_MAX> dir{};
    const auto length = static_cast<std::size_t>(slash == nullptr ? 0 : slash - filename);
    if (slash == nullptr) {
        dir[0] = '.';
    } else if (length == 0) {
        dir[0] = '/';
    } else if (length < dir.size()) {
        std::memcpy(dir.data(), filename, length);
    } else {
        return -1;
    }
    return open(dir.data(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// Removes `name` from `dir` only while it is still the file this call
// created: somebody who can write in the directory may have put another
// entry in its place since.
void remove_created(int dir, const char* name, const struct stat& created)
{
    struct stat now {};
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
        unlinkat(dir, name, 0);
    }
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

// The fields of a working word (blue, green, red) that the widening fills,
// as values the loop keeps in registers: on ARM an AND with a shifted
// register operand is one instruction, where a shift and an AND with an
// immediate are two.
struct FieldMasks {
    std::uint32_t blue;
    std::uint32_t green;
    std::uint32_t red;
};

// Only the ARMv5 word loop calls this and store_run.
[[maybe_unused]] FieldMasks field_masks()
{
    FieldMasks masks{0x0000F8U, 0x00FC00U, 0xF80000U};
#if defined(__arm__)
    // Hidden from the optimiser, which would fold them back into immediates.
    __asm__("" : "+r"(masks.blue), "+r"(masks.green), "+r"(masks.red));
#endif
    return masks;
}

// The working words of the two pixels in one little-endian word: the first
// pixel in bits 0-15, the second in bits 16-31. For 565 each field is one
// shift of the whole word into place and one mask, the other pixel's bits
// falling outside the mask.
template <Format16 format>
std::uint32_t widen_low(std::uint32_t two, const FieldMasks& m)
{
    if constexpr (format == Format16::rgb565) {
        return (m.blue & (two << 3U)) | (m.green & (two << 5U)) | (m.red & (two << 8U));
    } else {
        return widen16<format>(two & 0xFFFFU);
    }
}

template <Format16 format>
std::uint32_t widen_high(std::uint32_t two, const FieldMasks& m)
{
    if constexpr (format == Format16::rgb565) {
        return (m.blue & (two >> 13U)) | (m.green & (two >> 11U)) | (m.red & (two >> 8U));
    } else {
        return widen16<format>(two >> 16U);
    }
}

// Where a run of equal steps ends, in the input and the output.
struct RunEnd {
    const unsigned char* in;
    unsigned char* out;
};

// Stores the four working words of a step to `out` for the step at `in`,
// which equals it, and for every following step (two input words) before
// `end` that does too. On the ARMv5 this
// is the loop where a flat screen spends its widening, and GCC schedules it
// with four single stores and a spare move a step; one multiple store and
// one double load make it eight instructions a step of four pixels.
[[maybe_unused]] RunEnd store_run(const unsigned char* in, const unsigned char* end,
                                  unsigned char* out, std::uint32_t first0, std::uint32_t first1,
                                  const std::array<std::uint32_t, 4>& widened)
{
#if defined(__arm__) && !defined(__thumb__)
    __asm__ volatile(
        "ldm %[words], {r4, r5, r6, r7}\n"
        "1:\n\t"
        "stmia %[out]!, {r4, r5, r6, r7}\n\t"
        "add %[in], %[in], #8\n\t"
        "cmp %[in], %[end]\n\t"
        "beq 2f\n\t"
        "ldm %[in], {r8, r9}\n\t"
        "cmp r8, %[first0]\n\t"
        "cmpeq r9, %[first1]\n\t"
        "beq 1b\n"
        "2:"
        : [in] "+r"(in), [out] "+r"(out)
        : [end] "r"(end), [first0] "r"(first0), [first1] "r"(first1), [words] "r"(widened.data())
        : "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
#else
    do {
        std::memcpy(out, widened.data(), sizeof widened);
        in += 8;
        out += 16;
    } while (in != end && std::memcmp(in, &first0, 4) == 0 && std::memcmp(in + 4, &first1, 4) == 0);
#endif
    return {in, out};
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
            const unsigned char* const end = in + 8 * steps;
            const FieldMasks masks = field_masks();
            while (in != end) {
                // Still word-aligned after a run.
                in = std::assume_aligned<4>(in);
                out = std::assume_aligned<4>(out);
                std::uint32_t first0 = 0;
                std::uint32_t first1 = 0;
                std::memcpy(&first0, in, sizeof first0);
                std::memcpy(&first1, in + 4, sizeof first1);
                const std::array<std::uint32_t, 4> widened{
                    widen_low<format>(first0, masks), widen_high<format>(first0, masks),
                    widen_low<format>(first1, masks), widen_high<format>(first1, masks)};
                std::memcpy(out, widened.data(), sizeof widened);
                in += 8;
                out += 16;
                // A run of steps equal to this one: loads, compares and
                // stores.
                if (in != end && std::memcmp(in, &first0, 4) == 0 &&
                    std::memcmp(in + 4, &first1, 4) == 0) {
                    const RunEnd run = store_run(in, end, out, first0, first1, widened);
                    in = run.in;
                    out = run.out;
                }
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

// How encoding a PNG failed. The file wrapper removes its file before the
// failure is reported, so the report is kept apart from the encoding.
enum class PngFailure { none, memory, write_struct, info_struct, write };

void report(PngFailure failure, const char* name)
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

bool supported_depth(int bits)
{
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
        log_message(LOG_NOTICE, "%d bits per pixel are not supported! ", bits);
        return false;
    }
    return true;
}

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

namespace {

// The frame as working pixels: the frame itself at 32 bits, else widened
// into `wide`. nullptr (logged) for an unsupported depth, an invalid size or
// a failed allocation.
const unsigned char* working_pixels(const unsigned char* inbuffer, int width, int height, int bits,
                                    Buffer<unsigned char>& wide)
{
    void (*convert)(int, int, const unsigned char*, unsigned char*) = nullptr;
    switch (bits) {
    case 15: convert = convert1555to32; break;
    case 16: convert = convert565to32; break;
    case 24: convert = convert888to32; break;
    case 32: return inbuffer;
    default: supported_depth(bits); return nullptr;
    }
    if (!valid_size(width, height)) {
        return nullptr;
    }
    wide = allocate_buffer<unsigned char>(pixel_count(width, height) * 4);
    if (!wide) {
        log_message(LOG_NOTICE, "Not enough memory");
        return nullptr;
    }
    convert(width, height, inbuffer, wide.get());
    return wide.get();
}

// write_PNG_at in the directory that `filename` names.
int write_PNG_in_parent(const unsigned char* outbuffer, const char* filename, int width, int height,
                        int bits, int interlace)
{
    const int dir = open_parent(filename);
    if (dir < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", filename);
        return -1;
    }
    const int status =
        write_PNG_at(dir, filename, outbuffer, width, height, bits, interlace, nullptr);
    close(dir);
    return status;
}

}  // namespace

int convert_and_write(const unsigned char* inbuffer, const char* filename, int width, int height,
                      int bits, int interlace)
{
    Buffer<unsigned char> wide;
    const unsigned char* pixels = working_pixels(inbuffer, width, height, bits, wide);
    return pixels != nullptr ? write_PNG_in_parent(pixels, filename, width, height, bits, interlace)
                             : -1;
}

int convert_and_write_at(const unsigned char* inbuffer, int dir, const char* filename, int width,
                         int height, int bits, int interlace, bool* taken)
{
    if (taken != nullptr) {
        *taken = false;
    }
    Buffer<unsigned char> wide;
    const unsigned char* pixels = working_pixels(inbuffer, width, height, bits, wide);
    return pixels != nullptr
               ? write_PNG_at(dir, filename, pixels, width, height, bits, interlace, taken)
               : -1;
}

int write_PNG_stream(std::FILE* file, const char* name, const unsigned char* outbuffer, int width,
                     int height, int bits, int interlace)
{
    if (!supported_depth(bits) || !valid_size(width, height)) {
        return -1;
    }
    const PngFailure failure = encode_image(file, outbuffer, width, height, bits, interlace);
    report(failure, name);
    return failure == PngFailure::none ? 1 : -1;
}

int write_PNG_at(int dir, const char* filename, const unsigned char* outbuffer, int width,
                 int height, int bits, int interlace, bool* taken)
{
    if (taken != nullptr) {
        *taken = false;
    }
    if (!supported_depth(bits) || !valid_size(width, height)) {
        return -1;
    }
    const char* name = last_component(filename);
    // Created here or not at all: with O_EXCL the call fails on an entry of
    // any kind, and a link at the name is neither followed nor replaced, so
    // the daemon (root) never writes where somebody else points it.
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST && taken != nullptr) {
            *taken = true;
        } else {
            log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", filename);
        }
        return -1;
    }
    // Identifies the new entry for its removal; should fstat fail, the
    // zeroed record matches no file and nothing is removed.
    struct stat created {};
    fstat(fd, &created);
    File file(fdopen(fd, "wb"));
    if (!file) {
        close(fd);
        remove_created(dir, name, created);
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", filename);
        return -1;
    }
    const PngFailure failure = encode_image(file.get(), outbuffer, width, height, bits, interlace);
    // The last buffered bytes reach the card only in fclose: on a full card
    // that is where the write fails, and the PNG is incomplete.
    const bool closed = std::fclose(file.release()) == 0;
    if (failure != PngFailure::none || !closed) {
        // Gone before the failure is told: every file under a screenshot
        // name is a complete PNG.
        remove_created(dir, name, created);
        if (failure != PngFailure::none) {
            report(failure, filename);
        } else {
            log_message(LOG_NOTICE, "Error: Couldn't finish writing %s.\n", filename);
        }
        return -1;
    }
    sync();
    return 1;
}

int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace)
{
    return write_PNG_in_parent(outbuffer, filename, width, height, 32, interlace);
}
