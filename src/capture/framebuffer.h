// Reading one frame from the framebuffer device.
#pragma once

#include <cstddef>

// Reads the first `bytes` bytes of `device` into `buf_p` with one read call.
// 1 when exactly `bytes` arrived; -1 (logged) when the device cannot be
// opened, buf_p is null or the read comes up short.
int read_framebuffer(const char* device, std::size_t bytes, unsigned char* buf_p);
