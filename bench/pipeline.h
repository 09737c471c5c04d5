// What the figures compare the capture path with: libpng alone into memory,
// zlib alone over the bytes libpng compresses, and the daemon's own steps.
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

// true when at least half the pixels of every 16th row equal their left
// neighbour (screens of flat colour: games, menus), false for photographic
// content. About 4800 compares on 320x240.
bool frame_is_flat(const unsigned char* image32, int width, int height);

// The encoder choice the study settled on, for a frame of `depth` bits
// widened to working pixels: no filter at 15 and 16 bits (zlib's default
// strategy, which libpng picks for it); at 24 and 32 bits Sub, Up and Paeth
// for flat frames and Sub, Up and Average for the others (libpng's
// heuristic among them, Z_FILTERED).
const EncoderSettings& chosen_encoder(const unsigned char* image32, int width, int height,
                                      int depth);

// Encodes width * height working pixels (blue, green, red, inverted alpha)
// with the daemon's settings (level 9, alpha inversion, BGR order, RGBA 8)
// into `png`, which keeps its capacity between calls. 1, or -1 when libpng
// fails.
int encode_png_memory(const unsigned char* image32, int width, int height,
                      std::vector<unsigned char>& png);

// The same with `settings` in place of the daemon's filter and zlib choices.
int encode_png_with(const unsigned char* image32, int width, int height,
                    const EncoderSettings& settings, std::vector<unsigned char>& png);

// The bytes libpng handed to zlib (filter byte + filtered row, per row):
// the IDAT stream of `png` inflated. Empty when `png` is not a PNG.
std::vector<unsigned char> png_filtered_bytes(const std::vector<unsigned char>& png);

// zlib's deflate at level 9 with libpng's parameters (window 15, memLevel 8,
// Z_FILTERED) over `input` into `output` (resized to deflateBound). The
// compressed size, or 0 when zlib fails.
std::size_t deflate_like_libpng(const std::vector<unsigned char>& input,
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
