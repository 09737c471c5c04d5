// korvel_bench_frames: writes the bench frames for the programs measured
// from outside (the daemon, Pillow, ImageMagick).
//
//   korvel_bench_frames DIR
//
// For every frame: DIR/<frame>.fb, the framebuffer bytes at the frame's own
// depth, and DIR/<frame>.bgr, the same picture as 24-bit blue-green-red.
#include "frames.h"
#include "pipeline.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const int depth : frame_depths) {
        for (const auto& kind : frame_kinds) {
            const auto frame =
                make_frame(kind.kind, depth, screen_width, screen_height, frame_seed);
            const std::string base = dir + "/" + frame_label(kind.name, depth);
            if (write_bytes(base + ".fb", frame) != 1 ||
                write_bytes(base + ".bgr",
                            frame_as_bgr24(frame, depth, screen_width, screen_height)) != 1) {
                std::perror(base.c_str());
                return 1;
            }
        }
    }
    return 0;
}
