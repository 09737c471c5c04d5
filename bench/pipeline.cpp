#include "pipeline.h"

#include "capture/capture.h"

#include <png.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <array>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

constexpr int keep = -1;

// Single filters with libpng's strategy and with the other one, the cheaper
// memory level for the usual winners, and the mixes libpng's heuristic can
// choose between.
constexpr std::array<EncoderSettings, 35> options{{
    {"libpng", keep, keep, keep},
    {"none", PNG_FILTER_NONE, keep, keep},
    {"sub", PNG_FILTER_SUB, keep, keep},
    {"up", PNG_FILTER_UP, keep, keep},
    {"avg", PNG_FILTER_AVG, keep, keep},
    {"paeth", PNG_FILTER_PAETH, keep, keep},
    {"none/filtered", PNG_FILTER_NONE, Z_FILTERED, keep},
    {"sub/default", PNG_FILTER_SUB, Z_DEFAULT_STRATEGY, keep},
    {"up/default", PNG_FILTER_UP, Z_DEFAULT_STRATEGY, keep},
    {"paeth/default", PNG_FILTER_PAETH, Z_DEFAULT_STRATEGY, keep},
    {"none/mem9", PNG_FILTER_NONE, keep, 9},
    {"sub/mem9", PNG_FILTER_SUB, keep, 9},
    {"up/mem9", PNG_FILTER_UP, keep, 9},
    {"sub/default/mem9", PNG_FILTER_SUB, Z_DEFAULT_STRATEGY, 9},
    {"none+sub", PNG_FILTER_NONE | PNG_FILTER_SUB, keep, keep},
    {"sub+up", PNG_FILTER_SUB | PNG_FILTER_UP, keep, keep},
    {"none+sub+up", PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP, keep, keep},
    {"sub+paeth", PNG_FILTER_SUB | PNG_FILTER_PAETH, keep, keep},
    {"all/default", PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY, keep},
    {"all/mem9", PNG_ALL_FILTERS, keep, 9},
    {"all/default/mem9", PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY, 9},
    {"sub+up+avg+paeth", PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH, keep,
     keep},
    {"sub+avg+paeth", PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH, keep, keep},
    {"sub+up+avg", PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG, keep, keep},
    {"sub+avg", PNG_FILTER_SUB | PNG_FILTER_AVG, keep, keep},
    {"up+avg", PNG_FILTER_UP | PNG_FILTER_AVG, keep, keep},
    {"avg+paeth", PNG_FILTER_AVG | PNG_FILTER_PAETH, keep, keep},
    {"none+avg", PNG_FILTER_NONE | PNG_FILTER_AVG, keep, keep},
    {"sub+avg/mem9", PNG_FILTER_SUB | PNG_FILTER_AVG, keep, 9},
    {"none+sub+up+avg", PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG, keep,
     keep},
    {"none+up", PNG_FILTER_NONE | PNG_FILTER_UP, keep, keep},
    {"up+paeth", PNG_FILTER_UP | PNG_FILTER_PAETH, keep, keep},
    {"sub+up+paeth", PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH, keep, keep},
    {"sub/rle", PNG_FILTER_SUB, Z_RLE, keep},
    {"up/rle", PNG_FILTER_UP, Z_RLE, keep},
}};

void append_to_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void no_flush(png_structp /*png*/) {}

// As in the daemon's encoder: nothing with a destructor in the frame that
// libpng may longjmp out of.
int encode_rows(png_bytep* rows, int width, int height, const EncoderSettings& settings,
                std::vector<unsigned char>* png_out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_set_write_fn(png, png_out, append_to_vector, no_flush);
    png_set_compression_level(png, 9);
    if (settings.filters != keep) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    }
    if (settings.strategy != keep) {
        png_set_compression_strategy(png, settings.strategy);
    }
    if (settings.mem_level != keep) {
        png_set_compression_mem_level(png, settings.mem_level);
    }
    png_set_invert_alpha(png);
    png_set_bgr(png);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

// zlib's counts are unsigned int, which std::size_t is on 32-bit ARM.
template <typename Size>
uInt zlib_count(Size bytes)
{
    if constexpr (std::is_same_v<Size, uInt>) {
        return bytes;
    } else {
        return static_cast<uInt>(bytes);
    }
}

std::uint32_t read_be32(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24U) | (static_cast<std::uint32_t>(p[1]) << 16U) |
           (static_cast<std::uint32_t>(p[2]) << 8U) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::span<const EncoderSettings> encoder_options()
{
    return options;
}

const EncoderSettings* find_encoder_option(std::string_view name)
{
    for (const auto& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::size_t encode_png_memory(const unsigned char* image32, int width, int height, int depth,
                              std::vector<unsigned char>& space)
{
    // Rows stored as they are, plus the chunks' and zlib's framing.
    const std::size_t raw =
        static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1);
    const std::size_t bound = raw + raw / 64 + 4096;
    if (space.size() < bound) {
        space.resize(bound);
    }
    std::FILE* file = fmemopen(space.data(), space.size(), "wb");
    if (file == nullptr) {
        return 0;
    }
    // Straight into the buffer, not through a stdio buffer first.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const int status = write_PNG_stream(file, "memory", image32, width, height, depth, 0);
    const long size = std::ftell(file);
    const bool closed = std::fclose(file) == 0;
    return status == 1 && closed && size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::vector<unsigned char> daemon_png(const unsigned char* image32, int width, int height,
                                      int depth)
{
    std::vector<unsigned char> png;
    png.resize(encode_png_memory(image32, width, height, depth, png));
    return png;
}

int encode_png_with(const unsigned char* image32, int width, int height,
                    const EncoderSettings& settings, std::vector<unsigned char>& png)
{
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    auto* image = const_cast<unsigned char*>(image32);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = image + y * row_bytes;
    }
    png.clear();
    return encode_rows(rows.data(), width, height, settings, &png);
}

std::vector<unsigned char> png_filtered_bytes(const std::vector<unsigned char>& png)
{
    static constexpr std::size_t signature = 8;
    std::vector<unsigned char> idat;
    std::size_t at = signature;
    while (at + 12 <= png.size()) {
        const std::size_t length = read_be32(&png[at]);
        if (at + 12 + length > png.size()) {
            return {};
        }
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    z_stream stream{};
    if (idat.empty() || inflateInit(&stream) != Z_OK) {
        return {};
    }
    std::vector<unsigned char> out;
    std::vector<unsigned char> chunk(1 << 16);
    stream.next_in = idat.data();
    stream.avail_in = zlib_count(idat.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = zlib_count(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::vector<unsigned char>{};
}

std::size_t deflate_like_libpng(const std::vector<unsigned char>& input, int depth,
                                std::vector<unsigned char>& output)
{
    z_stream stream{};
    const int strategy = depth <= 16 ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        return 0;
    }
    output.resize(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = zlib_count(input.size());
    stream.next_out = output.data();
    stream.avail_out = zlib_count(output.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return status == Z_STREAM_END ? size : 0;
}

std::vector<unsigned char> widen_frame(const std::vector<unsigned char>& frame, int depth,
                                       int width, int height)
{
    std::vector<unsigned char> wide(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * 4);
    if (depth == 16) {
        convert565to32(width, height, frame.data(), wide.data());
    } else {
        convert888to32(width, height, frame.data(), wide.data());
    }
    return wide;
}

namespace {

// bench/plugin/count.c knows the same value.
constexpr long region_magic = 0x4b6f7276;

}  // namespace

void region_begin()
{
    syscall(SYS_getppid, region_magic, 1L);
}

void region_end()
{
    syscall(SYS_getppid, region_magic, 2L);
}

std::string make_temp_dir(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

int write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return -1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 1 : -1;
}
