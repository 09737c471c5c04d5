// The PNG stream encoder: working pixels (see capture/widen.h) to an 8-bit
// RGBA PNG in a stream the caller opened and closes.
#pragma once

#include "capture/geometry.h"

#include <cstdio>

// What the encoder encodes: shape.width * shape.height working pixels,
// widened from a frame of shape.bits per pixel (15, 16, 24 or 32), row after
// row, and the PNG interlace method (0 none, 1 Adam7).
struct Image {
    const unsigned char* pixels = nullptr;
    FrameShape shape;
    int interlace = 0;
};

// The row filters a PNG gets.
enum class RowFilters {
    // What the daemon uses: at 15 and 16 bits none where a trial on a sample
    // of the rows finds the unfiltered rows compress about as well (flat
    // colour: games, menus, text), else libpng's choice, which 24- and 32-bit
    // frames always get.
    depth_choice,
    // libpng's own: all five tried on every row, the one of least absolute
    // sum kept.
    libpng_choice,
    // No filter on any row.
    none,
};

// Encodes `image` as an 8-bit RGBA PNG with `filters` into `file`: a file, a
// pipe or memory. `name` only names the stream in messages. 1 on success, -1
// (logged) for an unsupported depth or size, a failed allocation or when the
// PNG library fails, a failed write included. Bytes still buffered in the
// stream are the caller's to flush and check.
int write_PNG_stream(std::FILE* file, const char* name, const Image& image, RowFilters filters);
