// The PNG stream encoder: working pixels (see capture/widen.h) to an 8-bit
// RGBA PNG at compression level 9 in a stream the caller opened and closes.
#pragma once

#include <cstdio>

// Encodes width * height working pixels, widened from a frame of `bits` per
// pixel (15, 16, 24 or 32), as an 8-bit RGBA PNG (compression level 9) into
// `file`: a file, a pipe or memory. `name` only names the stream in
// messages. The row filters follow the depth: none at 15 and 16 bits (the
// widened pixels compress best as they are); at 24 and 32 bits libpng picks
// among Sub, Up and Paeth for a flat frame and among Sub, Up and Average for
// any other. 1 on success, -1 (logged) for an unsupported depth or size or
// when the PNG library fails, a failed write included. Bytes still buffered
// in the stream are the caller's to flush and check.
int write_PNG_stream(std::FILE* file, const char* name, const unsigned char* outbuffer, int width,
                     int height, int bits, int interlace);

// true when width * height working pixels look like a screen of flat colour
// (a game, a menu, text): in every 16th row from the first, at least half
// the pixels equal their left neighbour. Photographs and video stills are
// not flat. A frame one pixel wide has nothing to compare and counts as flat.
bool frame_is_flat(const unsigned char* outbuffer, int width, int height);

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
