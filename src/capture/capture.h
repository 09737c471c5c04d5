// The image pipeline: one frame from the framebuffer device to a PNG file.
//
// Stateless functions; the daemon passes the frame buffer, the file name and
// the capture settings. The capture-path functions return 1 on success and -1
// on failure, having logged the failure at notice level. The steps have
// headers of their own: capture/framebuffer.h (reading the device),
// capture/widen.h (working pixels), capture/png_stream.h (the encoder).
#pragma once

#include "capture/framebuffer.h"
#include "capture/png_stream.h"
#include "capture/widen.h"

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

// Creates the last component of `filename` in the directory `dir` as a new
// file (mode 0666 less the umask; an entry of that name in any form, a link
// included, is never opened or replaced), encodes the PNG into it (see
// write_PNG_stream), closes it with its errors checked and syncs the file
// systems. 1 on success. -1 (logged) when the file cannot be created or any
// write fails; a file that was created is removed again, so no incomplete
// PNG stays behind. When `taken` is not null, a name that exists already is
// not logged but answered with -1 and *taken set, so the caller can choose
// another.
int write_PNG_at(int dir, const char* filename, const unsigned char* outbuffer, int width,
                 int height, int bits, int interlace, bool* taken);

// write_PNG_at in the directory that `filename` names, for pixels of a
// 32-bit frame; a name that exists already is an error like any other.
int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace);
