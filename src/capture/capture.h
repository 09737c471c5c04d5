// The image pipeline's door for the daemon: one frame saved as a PNG file.
//
// Stateless; every failure is logged at notice level where it is met. The
// steps have headers of their own: capture/framebuffer.h (reading the
// device), capture/widen.h (working pixels), capture/png_stream.h (the
// encoder).
#pragma once

#include "capture/geometry.h"
#include "file/new_file.h"

// How saving a frame ended.
enum class Saved {
    written,     // the PNG is complete on the card, the file systems synced
    name_taken,  // an entry of that name exists: nothing written or logged
    failed,      // logged; no file of it is left
};

// Saves `frame`, shape.width x shape.height pixels at shape.bits per pixel
// (15, 16, 24 or 32) as the framebuffer holds them, as an 8-bit RGBA PNG,
// not interlaced: widened to working pixels, created as a new file
// place.leaf in place.dir (see create_new_file), encoded with the depth's
// row filters (see png_stream.h), closed with its errors checked and synced.
// Saved::failed for an unsupported depth or size (no file is created), a
// failed allocation, or a failed create or write; a file that was created is
// removed again, so no incomplete PNG stays under the name.
Saved save_frame(const unsigned char* frame, const FrameShape& shape, const FilePlace& place);
