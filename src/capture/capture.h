// The image pipeline: one frame from the framebuffer device to a PNG file.
//
// Stateless functions; the daemon passes the frame buffer, the file name and
// the capture settings. The capture-path functions return 1 on success and -1
// on failure, having logged the failure at notice level.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads the first `bytes` bytes of `device` into `buf_p` with one read call.
// 1 when exactly `bytes` arrived; -1 when the device cannot be opened, buf_p
// is null or the read comes up short.
int read_framebuffer(const char* device, std::size_t bytes, unsigned char* buf_p);

// Widens a frame of `bits` per pixel (15, 16, 24 or 32) to 32 bits and writes
// it as an RGBA PNG under `filename` (see write_PNG). 1 on success, -1 for an
// unsupported depth (no file is created), a failed allocation or a failed
// write.
int convert_and_write(const unsigned char* inbuffer, const char* filename, int width, int height,
                      int bits, int interlace);

// convert_and_write into the directory `dir` that the caller has opened:
// `filename` is the path of the new file, inside `dir`, and only its last
// component is created there (see write_PNG_at).
int convert_and_write_at(const unsigned char* inbuffer, int dir, const char* filename, int width,
                         int height, int bits, int interlace, bool* taken);

// Pixel converters: width * height pixels from inbuffer to 4-byte working
// pixels in outbuffer (blue, green, red, inverted alpha in memory order).
void convert1555to32(int width, int height, const unsigned char* inbuffer,
                     unsigned char* outbuffer);
void convert565to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);
void convert888to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);

// true when width * height working pixels look like a screen of flat colour
// (a game, a menu, text): in every 16th row from the first, at least half
// the pixels equal their left neighbour. Photographs and video stills are
// not flat. A frame one pixel wide has nothing to compare and counts as flat.
bool frame_is_flat(const unsigned char* outbuffer, int width, int height);

// Encodes width * height working pixels, widened from a frame of `bits` per
// pixel (15, 16, 24 or 32), as an 8-bit RGBA PNG (compression level 9) into
// `file`, which the caller opened and closes: a file, a pipe or memory.
// `name` only names the stream in messages. The row filters follow the
// depth: none at 15 and 16 bits (the widened pixels compress best as they
// are); at 24 and 32 bits libpng picks among Sub, Up and Paeth for a flat
// frame and among Sub, Up and Average for any other. 1 on success, -1
// (logged) for an unsupported depth or when the PNG library fails, a failed
// write included. Bytes still buffered in the stream are the caller's to
// flush and check.
int write_PNG_stream(std::FILE* file, const char* name, const unsigned char* outbuffer, int width,
                     int height, int bits, int interlace);

// Creates the last component of `filename` in the directory `dir` as a new
// file (mode 0666 less the umask; an entry of that name in any form, a link
// included, is never opened or replaced), encodes the PNG into it (see
// write_PNG_stream), closes it
// with its errors checked and syncs the file systems. 1 on success. -1
// (logged) when the file cannot be created or any write fails; a file that
// was created is removed again, so no incomplete PNG stays behind. When
// `taken` is not null, a name that exists already is not logged but answered
// with -1 and *taken set, so the caller can choose another.
int write_PNG_at(int dir, const char* filename, const unsigned char* outbuffer, int width,
                 int height, int bits, int interlace, bool* taken);

// write_PNG_at in the directory that `filename` names, for pixels of a
// 32-bit frame; a name that exists already is an error like any other.
int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace);
