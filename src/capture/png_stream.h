// The PNG stream encoder: working pixels (see capture/widen.h) to an 8-bit
// RGBA PNG in a stream the caller opened and closes. libpng writes the PNG;
// libdeflate compresses its rows (capture/deflate_engine.h).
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

// The row filters a PNG gets, and with them the deflate engine's level.
enum class RowFilters {
    // What the daemon uses, chosen per frame by a trial on sampled rows: none
    // where the unfiltered rows compress about as well (flat colour: games,
    // menus, text), at level 9; else libpng's choice, at level 10.
    depth_choice,
    // libpng's own (all five tried on every row, the one of least absolute
    // sum kept) at level 9: the design's setting, for comparing with it.
    libpng_choice,
    // No filter on any row, at level 9.
    none,
};

// Encodes `image` as an 8-bit RGBA PNG with `filters` into `file`: a file, a
// pipe or memory. `name` only names the stream in messages. The shape is
// one that save_frame (capture/capture.h) takes: the caller checks
// it once, before it widens the frame or creates a file for it, and the
// encoder does not check it again (another shape is encoded as far as libpng
// takes it, and fails as a write does). 1 on success, -1 (logged) for a
// failed allocation or when the PNG library fails, a failed write included.
// Bytes still buffered in the stream are the caller's to flush and check.
int write_PNG_stream(std::FILE* file, const char* name, const Image& image, RowFilters filters);
