// The image pipeline: one frame from the framebuffer device to a PNG file.
//
// Stateless functions; the daemon passes the frame buffer, the file name and
// the capture settings. The capture-path functions return 1 on success and -1
// on failure, having logged the failure at notice level.
#pragma once

#include <cstddef>

// Reads the first `bytes` bytes of `device` into `buf_p` with one read call.
// 1 when exactly `bytes` arrived; -1 when the device cannot be opened, buf_p
// is null or the read comes up short.
int read_framebuffer(const char* device, std::size_t bytes, unsigned char* buf_p);

// Widens a frame of `bits` per pixel (15, 16, 24 or 32) to 32 bits and writes
// it as an RGBA PNG under `filename`. 1 on success, -1 for an unsupported
// depth (no file is created), a failed allocation or a failed write.
int convert_and_write(const unsigned char* inbuffer, const char* filename, int width, int height,
                      int bits, int interlace);

// Pixel converters: width * height pixels from inbuffer to 4-byte working
// pixels in outbuffer (blue, green, red, inverted alpha in memory order).
void convert1555to32(int width, int height, const unsigned char* inbuffer,
                     unsigned char* outbuffer);
void convert565to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);
void convert888to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);

// Encodes width * height working pixels as an 8-bit RGBA PNG (compression
// level 9), closes the file and syncs the file systems. 1 on success, -1 when
// the file cannot be opened or the PNG library fails at any point.
int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace);
