// korvel_vm_check: compares a PNG from the virtual handheld's card with the
// frame the guest helper drew, pixel by pixel.
//
//   korvel_vm_check FILE DEPTH FRAME
//
// Exit status 0 when FILE is an 8-bit RGBA image of the whole screen showing
// frame FRAME at capture depth DEPTH; 1 with the reason otherwise.
#include "frame.h"
#include "support/pixels.h"
#include "support/png_reader.h"

#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: korvel_vm_check FILE DEPTH FRAME\n");
        return 1;
    }
    const std::string path = argv[1];
    const int depth = std::atoi(argv[2]);
    const auto number = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    if (depth != 16 && depth != 24) {
        std::fprintf(stderr, "korvel_vm_check: depth must be 16 or 24\n");
        return 1;
    }
    const DecodedPng png = decode_png(path);
    if (!png.ok) {
        std::fprintf(stderr, "%s: not a readable PNG: %s\n", path.c_str(), png.error.c_str());
        return 1;
    }
    if (png.width != vm::width || png.height != vm::height || png.bit_depth != 8 ||
        png.color_type != PNG_COLOR_TYPE_RGB_ALPHA || png.interlace != PNG_INTERLACE_NONE) {
        std::fprintf(
            stderr,
            "%s: %ux%u, bit depth %d, colour type %d, interlace %d; want %dx%d 8-bit RGBA\n",
            path.c_str(), png.width, png.height, png.bit_depth, png.color_type, png.interlace,
            vm::width, vm::height);
        return 1;
    }
    // The frame as the guest helper drew it, and what the PNG must show of it.
    std::vector<unsigned char> frame;
    frame.reserve(vm::frame_bytes(depth));
    for (int y = 0; y < vm::height; ++y) {
        for (int x = 0; x < vm::width; ++x) {
            const auto bytes = vm::frame_pixel(depth, x, y, number);
            frame.insert(frame.end(), bytes.begin(), bytes.begin() + (depth + 7) / 8);
        }
    }
    const std::vector<Rgba> expected = expected_pixels(frame, depth);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Rgba& want = expected[i];
        const Rgba& got = png.pixels[i];
        if (got != want) {
            if (wrong == 0) {
                std::fprintf(
                    stderr, "%s: pixel (%zu, %zu) is %d,%d,%d,%d; frame %u has %d,%d,%d,%d there\n",
                    path.c_str(), i % vm::width, i / vm::width, got[0], got[1], got[2], got[3],
                    number, want[0], want[1], want[2], want[3]);
            }
            ++wrong;
        }
    }
    if (wrong != 0) {
        std::fprintf(stderr, "%s: %zu of %d pixels differ from frame %u\n", path.c_str(), wrong,
                     vm::width * vm::height, number);
        return 1;
    }
    return 0;
}
