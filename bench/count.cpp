// korvel_bench_count: runs one step of the capture once, for the counters.
//
//   korvel_bench_count STEP FRAME DEPTH WORKDIR [WIDTH HEIGHT]
//   korvel_bench_design design FRAME DEPTH WORKDIR [WIDTH HEIGHT]
//
// STEP is capture (frame read, widening, file write and sync in
// save_frame: the daemon's whole capture path), filters=none (the
// same path without row filters at level 9), encoder (the daemon's encoder
// alone, write_PNG_stream, encoding the widened frame into memory) or widen
// (the converter alone). korvel_bench_design, built on the design's
// pipeline (zlib's deflate behind libpng, bench/zlib_engine.cpp), has the
// one step design: the capture path with libpng's own row filters at zlib
// level 9. FRAME is a bench frame kind
// (bench/frames.h, WIDTH x HEIGHT, the screen's size by default) or the path
// of a real frame, an 8-bit RGB PNG of ../shared/frames (its own size).
// Everything the step needs is prepared before measured_region, so
//   valgrind --tool=callgrind --toggle-collect=measured_region ...
// counts the step and nothing else, and so does the instruction counter
// under qemu (bench/plugin/count.c), between the region markers around the
// call. Prints the output size (the PNG's bytes), so a step that silently
// did nothing shows.
#include "capture/capture.h"
#include "capture/framebuffer.h"
#include "capture/png_stream.h"
#include "capture/widen.h"
#include "file/new_file.h"
#include "file/path.h"
#include "frames.h"
#include "pipeline.h"
#include "support/real_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

struct Work {
    std::string step;
    int depth;
    int width;
    int height;
    RowFilters filters;
    std::string device;
    std::string output;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> wide;
    std::vector<unsigned char> result;
    std::size_t result_size;
    int status;
};

namespace {

// The capture path of save_frame with the row filters `work.filters`
// in place of the depth's own: the same read, widening, file and sync.
int capture_with_filters(Work& work)
{
    if (read_framebuffer(work.device.c_str(), FrameShape{work.width, work.height, work.depth},
                         "bench", work.buffer.data()) != 1) {
        return -1;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(work.width) * static_cast<std::size_t>(work.height);
    const std::unique_ptr<unsigned char[]> wide(new (std::nothrow) unsigned char[pixels * 4]);
    if (!wide) {
        return -1;
    }
    if (work.depth == 16) {
        convert565to32(work.width, work.height, work.buffer.data(), wide.get());
    } else {
        convert888to32(work.width, work.height, work.buffer.data(), wide.get());
    }
    PathText dir_path{};
    const char* leaf = split_path(work.output.c_str(), dir_path);
    const int dir =
        leaf != nullptr ? open(dir_path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const FilePlace place{dir, dir_path.data(), leaf != nullptr ? leaf : ""};
    NewFile file{};
    if (dir < 0 || create_new_file(place, file) != 1) {
        if (dir >= 0) {
            close(dir);
        }
        return -1;
    }
    const Image image{wide.get(), FrameShape{work.width, work.height, work.depth}, 0};
    const int encoded =
        write_PNG_stream(file.stream.get(), work.output.c_str(), image, work.filters);
    // 0: the name was taken by the time the file was complete.
    const int status = finish_new_file(place, file, encoded == 1) == 1 ? 1 : -1;
    close(dir);
    return status;
}

}  // namespace

void measured_region(Work& work);

__attribute__((noinline)) void measured_region(Work& work)
{
    if (work.step == "capture") {
        work.status =
            read_framebuffer(work.device.c_str(), FrameShape{work.width, work.height, work.depth},
                             "bench", work.buffer.data());
        if (work.status == 1) {
            work.status =
                save_as_file(work.buffer.data(), work.width, work.height, work.depth, work.output);
        }
    } else if (work.step == "encoder") {
        work.result_size =
            encode_png_memory(work.wide.data(), work.width, work.height, work.depth, work.result);
        work.status = work.result_size > 0 ? 1 : -1;
    } else if (work.step == "widen") {
        if (work.depth == 16) {
            convert565to32(work.width, work.height, work.frame.data(), work.wide.data());
        } else {
            convert888to32(work.width, work.height, work.frame.data(), work.wide.data());
        }
        work.result_size = work.wide.size();
        work.status = 1;
    } else {
        work.status = capture_with_filters(work);
    }
}

namespace {

// 1 with the frame, its size and the step's settings in `work`, else -1
// (told on standard error).
int prepare(int argc, char** argv, Work& work)
{
    work.step = argv[1];
    const std::string_view step = work.step;
    work.filters = RowFilters::libpng_choice;
#ifdef KORVEL_BENCH_DESIGN
    const bool known = step == "design";
#else
    const bool known =
        step == "capture" || step == "filters=none" || step == "encoder" || step == "widen";
#endif
    if (!known) {
        std::fprintf(stderr, "%s: unknown step %s\n", argv[0], argv[1]);
        return -1;
    }
    if (step == "filters=none") {
        work.filters = RowFilters::none;
    }
    const std::string_view name = argv[2];
    work.depth = std::atoi(argv[3]);
    if (std::find(frame_depths.begin(), frame_depths.end(), work.depth) == frame_depths.end()) {
        std::fprintf(stderr, "%s: unknown depth %s\n", argv[0], argv[3]);
        return -1;
    }
    FrameKind kind{};
    if (name.ends_with(".png")) {
        work.frame = real_frame(argv[2], work.depth, &work.width, &work.height);
    } else if (find_frame_kind(name, &kind) == 1) {
        work.width = argc == 7 ? std::atoi(argv[5]) : screen_width;
        work.height = argc == 7 ? std::atoi(argv[6]) : screen_height;
        if (work.width > 0 && work.height > 0) {
            work.frame = make_frame(kind, work.depth, work.width, work.height, frame_seed);
        }
    }
    if (work.frame.empty()) {
        std::fprintf(stderr, "%s: no frame %s at depth %s\n", argv[0], argv[2], argv[3]);
        return -1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 7) {
#ifdef KORVEL_BENCH_DESIGN
        const char* steps = "design";
#else
        const char* steps = "capture|filters=none|encoder|widen";
#endif
        std::fprintf(stderr, "usage: %s %s KIND|FRAME.png 16|24 WORKDIR [W H]\n", argv[0], steps);
        return 2;
    }
    Work work{};
    if (prepare(argc, argv, work) != 1) {
        return 2;
    }
    const std::string dir = argv[4];
    work.device = dir + "/fb0";
    work.output = dir + "/capture.png";
    // The capture creates its file anew, as the daemon does: not over one
    // left by an earlier run in the same folder.
    std::remove(work.output.c_str());
    work.buffer.resize(work.frame.size());
    work.wide = widen_frame(work.frame, work.depth, work.width, work.height);
    // For the encoder, one encoding up front sizes the result buffer:
    // growing it inside the region would count reallocation as encoding.
    // The other steps map nothing before their region that they would
    // reuse inside it, so the counter sees all the memory they map.
    const bool sized =
        work.step != "encoder" ||
        encode_png_memory(work.wide.data(), work.width, work.height, work.depth, work.result) > 0;
    if (write_bytes(work.device, work.frame) != 1 || !sized) {
        std::fprintf(stderr, "%s: cannot prepare %s\n", argv[0], dir.c_str());
        return 1;
    }

    region_begin();
    measured_region(work);
    region_end();

    if (work.status != 1) {
        std::fprintf(stderr, "%s: %s failed\n", argv[0], work.step.c_str());
        return 1;
    }
    if (work.step != "encoder" && work.step != "widen") {
        struct stat info {};
        work.result_size =
            stat(work.output.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }
    std::printf("%s %s%d %zu\n", work.step.c_str(), argv[2], work.depth, work.result_size);
    return 0;
}
