// What the figures compare the capture path with: the daemon's encoder alone
// into memory and the daemon's own steps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The frame widened to working pixels with the daemon's converter for `depth`.
std::vector<unsigned char> widen_frame(const std::vector<unsigned char>& frame, int depth,
                                       int width, int height);

// The daemon's capture door (save_frame) for a frame of `depth` bits saved
// as the file `path`, in the directory that holds it, opened here as the
// daemon opens its output directory. 1 when written, else -1.
int save_as_file(const unsigned char* frame, int width, int height, int depth,
                 const std::string& path);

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
