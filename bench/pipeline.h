// What the figures compare the capture path with: the daemon's encoder alone
// into memory, zlib alone over the bytes libpng compresses, libpng with
// other encoder settings, and the daemon's own steps.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the encoder option study varies, each -1 for libpng's own choice:
// the row filters (a PNG_FILTER_* mask given to png_set_filter; libpng's
// default tries all five on every row and keeps the one of least absolute
// sum), zlib's strategy (libpng's: Z_FILTERED when any filter but None is
// allowed, else Z_DEFAULT_STRATEGY) and zlib's memory level (libpng's: 8).
// Compression level 9, 8-bit RGBA and filter method 0 are never changed.
struct EncoderSettings {
    std::string_view name;
    int filters;
    int strategy;
    int mem_level;
};

// Every option the study tries, libpng's own choice ("libpng") first.
std::span<const EncoderSettings> encoder_options();

// The option called `name`, or nullptr.
const EncoderSettings* find_encoder_option(std::string_view name);

// Encodes width * height working pixels (blue, green, red, inverted alpha)
// of a `depth`-bit frame with the daemon's own encoder, write_PNG_stream,
// into the start of `space`. `space` is first grown to hold any PNG of that
// size and keeps its size between calls, so a caller that prepares it before
// a measured region has the region count the encoder and nothing else. The
// PNG's size in bytes, or 0 when the encoder fails.
std::size_t encode_png_memory(const unsigned char* image32, int width, int height, int depth,
                              std::vector<unsigned char>& space);

// The PNG that encode_png_memory makes, as a vector of its own.
std::vector<unsigned char> daemon_png(const unsigned char* image32, int width, int height,
                                      int depth);

// libpng with `settings` in place of the daemon's filter and zlib choices
// (the same level, transforms and format) into `png`, which keeps its
// capacity between calls. 1, or -1 when libpng fails.
int encode_png_with(const unsigned char* image32, int width, int height,
                    const EncoderSettings& settings, std::vector<unsigned char>& png);

// The bytes libpng handed to zlib (filter byte + filtered row, per row):
// the IDAT stream of `png` inflated. Empty when `png` is not a PNG.
std::vector<unsigned char> png_filtered_bytes(const std::vector<unsigned char>& png);

// zlib's deflate at level 9 with the parameters libpng gives it for the
// daemon's encoder at `depth` (window 15, memLevel 8; the default strategy
// for rows without filters at 15 and 16 bits, Z_FILTERED at 24 and 32) over
// `input` into `output` (resized to deflateBound). The compressed size, or 0
// when zlib fails.
std::size_t deflate_like_libpng(const std::vector<unsigned char>& input, int depth,
                                std::vector<unsigned char>& output);

// The frame widened to working pixels with the daemon's converter for `depth`.
std::vector<unsigned char> widen_frame(const std::vector<unsigned char>& frame, int depth,
                                       int width, int height);

// Marks the start and the end of the measured region for the instruction
// counter under qemu (bench/plugin/count.c): a getppid call with a magic
// first argument, which costs a few instructions anywhere else.
void region_begin();
void region_end();

// A fresh directory under $TMPDIR (or /tmp); empty string when none could
// be made.
std::string make_temp_dir(const char* prefix);

// 1 when `path` now holds exactly `bytes`, else -1.
int write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
