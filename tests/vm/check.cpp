// korvel_vm_check: compares a PNG from the virtual handheld's card with the
// frame the guest helper drew, pixel by pixel.
//
//   korvel_vm_check FILE DEPTH FRAME
//
// Exit status 0 when FILE is an 8-bit RGBA image of the whole screen showing
// frame FRAME at capture depth DEPTH (png_mismatch); 1 with the reason
// otherwise.
#include "frame.h"
#include "support/pixels.h"
#include "support/png_reader.h"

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
    // The frame as the guest helper drew it, and what the PNG must show of it.
    std::vector<unsigned char> frame;
    frame.reserve(vm::frame_bytes(depth));
    for (int y = 0; y < vm::height; ++y) {
        for (int x = 0; x < vm::width; ++x) {
            const auto bytes = vm::frame_pixel(depth, x, y, number);
            frame.insert(frame.end(), bytes.begin(), bytes.begin() + (depth + 7) / 8);
        }
    }
    const std::string mismatch = png_mismatch(path, expected_pixels(frame, depth));
    if (!mismatch.empty()) {
        std::fprintf(stderr, "%s (frame %u at depth %d)\n", mismatch.c_str(), number, depth);
        return 1;
    }
    return 0;
}
