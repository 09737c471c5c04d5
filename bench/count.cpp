// korvel_bench_count: runs one step of the capture once, for callgrind.
//
//   korvel_bench_count STEP KIND DEPTH WORKDIR [WIDTH HEIGHT]
//
//   korvel_bench_count --options     prints the encoder options, one a line
//
// STEP is capture (frame read, widening, row table, file write and sync in
// convert_and_write: the daemon's whole capture path), libpng (the daemon's
// encoder alone, write_PNG_stream, encoding the widened frame into memory:
// libpng and zlib with the daemon's settings, and the flatness measure
// that chooses the filters at 24 bits), flat (that measure alone), deflate
// (zlib alone over the bytes libpng compresses), widen (the converter
// alone) or encode=OPTION (libpng into memory with one of the encoder
// options of bench/pipeline.cpp; encode=libpng is libpng's own choice of
// filters). Everything
// the step needs is prepared before measured_region, so
//   valgrind --tool=callgrind --toggle-collect=measured_region ...
// counts the step and nothing else, and so does the instruction counter
// under qemu (bench/plugin/count.c), between the region markers around the
// call. Prints the output size, so a step that silently did nothing shows.
#include "capture/capture.h"
#include "frames.h"
#include "pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

struct Work {
    std::string step;
    int depth;
    int width;
    int height;
    std::string device;
    std::string output;
    const EncoderSettings* option;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> wide;
    std::vector<unsigned char> filtered;
    std::vector<unsigned char> result;
    std::size_t result_size;
    int status;
};

void measured_region(Work& work);

__attribute__((noinline)) void measured_region(Work& work)
{
    if (work.step == "capture") {
        work.status =
            read_framebuffer(work.device.c_str(), FrameShape{work.width, work.height, work.depth},
                             "bench", work.buffer.data());
        if (work.status == 1) {
            work.status = convert_and_write(work.buffer.data(), work.output.c_str(), work.width,
                                            work.height, work.depth, 0);
        }
    } else if (work.step == "libpng") {
        work.result_size =
            encode_png_memory(work.wide.data(), work.width, work.height, work.depth, work.result);
        work.status = work.result_size > 0 ? 1 : -1;
    } else if (work.step == "flat") {
        // Printed as the size: 1 for flat, 2 for not (0 reads as a failure).
        work.result_size = frame_is_flat(work.wide.data(), work.width, work.height) ? 1 : 2;
        work.status = 1;
    } else if (work.option != nullptr) {
        work.status =
            encode_png_with(work.wide.data(), work.width, work.height, *work.option, work.result);
        work.result_size = work.result.size();
    } else if (work.step == "deflate") {
        work.result_size = deflate_like_libpng(work.filtered, work.depth, work.result);
        work.status = work.result_size > 0 ? 1 : -1;
    } else {
        if (work.depth == 16) {
            convert565to32(work.width, work.height, work.frame.data(), work.wide.data());
        } else {
            convert888to32(work.width, work.height, work.frame.data(), work.wide.data());
        }
        work.result_size = work.wide.size();
        work.status = 1;
    }
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--options") {
        for (const auto& option : encoder_options()) {
            std::printf("%.*s\n", static_cast<int>(option.name.size()), option.name.data());
        }
        return 0;
    }
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s capture|libpng|flat|deflate|widen|encode=OPTION KIND 16|24 WORKDIR "
                     "[W H]\n",
                     argv[0]);
        return 2;
    }
    FrameKind kind{};
    Work work{};
    work.step = argv[1];
    const std::string_view step = work.step;
    if (step.starts_with("encode=")) {
        work.option = find_encoder_option(step.substr(7));
        if (work.option == nullptr) {
            std::fprintf(stderr, "%s: unknown encoder option %s\n", argv[0], argv[1]);
            return 2;
        }
    } else if (step != "capture" && step != "libpng" && step != "flat" && step != "deflate" &&
               step != "widen") {
        std::fprintf(stderr, "%s: unknown step %s\n", argv[0], argv[1]);
        return 2;
    }
    work.depth = std::atoi(argv[3]);
    work.width = argc == 7 ? std::atoi(argv[5]) : screen_width;
    work.height = argc == 7 ? std::atoi(argv[6]) : screen_height;
    if (find_frame_kind(argv[2], &kind) != 1 ||
        std::find(frame_depths.begin(), frame_depths.end(), work.depth) == frame_depths.end() ||
        work.width <= 0 || work.height <= 0) {
        std::fprintf(stderr, "%s: unknown frame %s at depth %s\n", argv[0], argv[2], argv[3]);
        return 2;
    }
    const std::string dir = argv[4];
    work.device = dir + "/fb0";
    work.output = dir + "/capture.png";
    // The capture creates its file anew, as the daemon does: not over one
    // left by an earlier run in the same folder.
    std::remove(work.output.c_str());
    work.frame = make_frame(kind, work.depth, work.width, work.height, frame_seed);
    work.buffer.resize(work.frame.size());
    work.wide = widen_frame(work.frame, work.depth, work.width, work.height);
    // One encoding up front also sizes the result buffer: growing it inside
    // the region would count reallocation as encoding.
    const std::size_t png_size =
        encode_png_memory(work.wide.data(), work.width, work.height, work.depth, work.result);
    if (write_bytes(work.device, work.frame) != 1 || png_size == 0) {
        std::fprintf(stderr, "%s: cannot prepare %s\n", argv[0], dir.c_str());
        return 1;
    }
    work.filtered = png_filtered_bytes(std::vector<unsigned char>(
        work.result.begin(), work.result.begin() + static_cast<std::ptrdiff_t>(png_size)));
    // Room for the largest result of the other steps too: libpng's options
    // append to the buffer, zlib's deflate sizes it to its bound (a
    // shrink, when it is that large already).
    if (work.option != nullptr) {
        work.result.clear();
        work.result.reserve(work.filtered.size() * 2 + 65536);
    } else if (work.step == "deflate") {
        work.result.resize(work.filtered.size() * 2 + 65536);
    }

    region_begin();
    measured_region(work);
    region_end();

    if (work.status != 1) {
        std::fprintf(stderr, "%s: %s failed\n", argv[0], work.step.c_str());
        return 1;
    }
    if (work.step == "capture") {
        struct stat info {};
        work.result_size =
            stat(work.output.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }
    std::printf("%s %s%d %zu\n", work.step.c_str(), argv[2], work.depth, work.result_size);
    return 0;
}
