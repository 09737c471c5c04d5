// What the pipeline's tests share: the pixels each frame format stands for,
// the data of a PNG, and the pipeline's door on a plain path.
#pragma once

#include "capture/capture.h"
#include "support/pixels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// What a viewer must see of `count` pixels of each format, written from the
// formats alone. RGB 565 and blue-green-red are the daemons' capture depths,
// whose expectation the end-to-end tests share (support/pixels.h); 1555 and
// 32 bits are only the pipeline's.
using Expected = std::vector<Rgba> (*)(std::span<const unsigned char> frame, std::size_t count);

inline std::vector<Rgba> expected_pixels_1555(std::span<const unsigned char> frame,
                                              std::size_t count)
{
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = frame[2 * i] + 256U * frame[2 * i + 1];
        pixels[i] = {static_cast<std::uint8_t>((v & 0x1F) * 8),
                     static_cast<std::uint8_t>(((v >> 5) & 0x1F) * 8),
                     static_cast<std::uint8_t>(((v >> 10) & 0x1F) * 8), 255};
    }
    return pixels;
}

inline std::vector<Rgba> expected_pixels_32(std::span<const unsigned char> frame, std::size_t count)
{
    std::vector<Rgba> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = frame.data() + 4 * i;
        pixels[i] = {p[2], p[1], p[0], static_cast<std::uint8_t>(255 - p[3])};
    }
    return pixels;
}

// The zlib stream of a PNG: its IDAT chunks' data, joined.
inline std::string idat_data(const std::string& png)
{
    std::string idat;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(png[at + i]));
        };
        const std::size_t length = (byte(0) << 24U) | (byte(1) << 16U) | (byte(2) << 8U) | byte(3);
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    return idat;
}

// save_frame of `frame` as the file `path`, in the directory that holds it
// (opened here; -1 when it cannot be, as a caller would pass it on).
inline Saved save_as(const std::string& path, const unsigned char* frame, const FrameShape& shape)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Saved saved = save_frame(frame, shape, {fd, dir.c_str(), leaf.c_str()});
    if (fd >= 0) {
        close(fd);
    }
    return saved;
}
