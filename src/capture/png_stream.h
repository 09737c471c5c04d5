// The PNG stream encoder: working pixels (see capture/widen.h) to an 8-bit
// RGBA PNG at compression level 9 in a stream the caller opened and closes.
#pragma once

#include <cstdio>

// Encodes width * height working pixels, widened from a frame of `bits` per
// pixel (15, 16, 24 or 32), as an 8-bit RGBA PNG (compression level 9) into
// `file`: a file, a pipe or memory. `name` only names the stream in
// messages. Row filters at 15 and 16 bits follow a trial on a sample of the
// rows: none where the unfiltered sample compresses about as well (flat
// colour: games, menus, text), else libpng's own choice, which 24- and
// 32-bit frames always get. 1 on success, -1 (logged) for an unsupported depth or size or
// when the PNG library fails, a failed write included. Bytes still buffered
// in the stream are the caller's to flush and check.
int write_PNG_stream(std::FILE* file, const char* name, const unsigned char* outbuffer, int width,
                     int height, int bits, int interlace);

// libpng's own choice of row filters (no png_set_filter call): all five
// tried on every row, the one of least absolute sum kept.
inline constexpr int libpng_row_filters = -1;

// write_PNG_stream with the row filters `filters` (a PNG_FILTER_* mask, or
// libpng_row_filters) in place of the depth's own: for measuring the
// depth's choice against the others.
int write_PNG_stream_filtered(std::FILE* file, const char* name, const unsigned char* outbuffer,
                              int width, int height, int bits, int interlace, int filters);

// The parts of write_PNG_stream, for a caller that must act between the
// encoding and its report (remove a file before the failure is told).

// How encoding a PNG failed.
enum class PngFailure { none, memory, write_struct, info_struct, write };

// true when `bits` is a depth the encoder takes and the size is positive;
// false, logged, otherwise.
bool png_frame_valid(int width, int height, int bits);

// write_PNG_stream's encoding for a valid frame, reporting nothing.
PngFailure encode_PNG(std::FILE* file, const unsigned char* outbuffer, int width, int height,
                      int bits, int interlace);

// Logs `failure` (nothing for PngFailure::none); `name` names the stream.
void report_PNG_failure(PngFailure failure, const char* name);
