// Reading one frame from the framebuffer device.
#pragma once

#include "capture/geometry.h"

// Reads the frame on screen, frame.width x frame.height pixels at frame.bits
// per pixel, from `device` into `buf_p`, row after row with no gap between
// rows. The device is asked for its geometry: where it answers, the rows are
// read from the visible area at its panning offsets and row length, and a
// screen the frame does not fit (another depth, a smaller visible area,
// another pixel layout) is logged as a notice naming the screen and
// `program`, the build that captures frame.bits. Where it does not answer
// (a regular file, a device without the calls), the frame is the first
// frame-size bytes, read with one call. 1 when the whole frame arrived; -1
// (logged) when the device cannot be opened, the screen does not fit,
// buf_p is null or a read comes up short.
int read_framebuffer(const char* device, const FrameShape& frame, const char* program,
                     unsigned char* buf_p);
