// korvel_bench: the in-process figures, with Google Benchmark.
//
//   capture/<frame>   the daemon's capture path: read_framebuffer from a file,
//                     save_frame to a file (widening, row table,
//                     write_PNG_stream, fclose, sync)
//   sync              the system-wide sync alone, the capture path's last step
//   libpng/<frame>    the daemon's encoder alone (write_PNG_stream) into memory
//   widen/<frame>     the converter alone
//   scale/<WxH>       the capture path of the photo frame at 16 bits, per size
//   probe/<N>         the first numbered capture's name with N screenshots on
//                     the card and no counter file
//
// Files go to a fresh directory under $TMPDIR (or /tmp), removed at the end.
#include "capture/framebuffer.h"
#include "capture/png_stream.h"
#include "capture/widen.h"
#include "frames.h"
#include "korvel/naming.h"
#include "pipeline.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct BenchFrame {
    std::string label;
    int depth;
    int width;
    int height;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> wide;
    std::string device;
};

BenchFrame prepare_frame(const std::string& dir, FrameKind kind, std::string_view kind_name,
                         int depth, int width, int height)
{
    BenchFrame bench{};
    bench.label = frame_label(kind_name, depth);
    bench.depth = depth;
    bench.width = width;
    bench.height = height;
    bench.frame = make_frame(kind, depth, width, height, frame_seed);
    bench.wide = widen_frame(bench.frame, depth, width, height);
    const bool encoded = !daemon_png(bench.wide.data(), width, height, depth).empty();
    bench.device = dir + "/" + bench.label + "-" + std::to_string(width) + "x" +
                   std::to_string(height) + ".fb";
    if (write_bytes(bench.device, bench.frame) != 1 || !encoded) {
        bench.device.clear();
    }
    return bench;
}

void run_capture(benchmark::State& state, const BenchFrame& bench, const std::string& output)
{
    if (bench.device.empty()) {
        state.SkipWithError("frame could not be prepared");
        return;
    }
    // The daemon allocates its frame buffer once and reuses it.
    std::vector<unsigned char> buffer(bench.frame.size());
    for (auto _ : state) {
        // Each capture creates a new file, as the daemon's do: the one
        // before is removed outside the timing.
        state.PauseTiming();
        std::remove(output.c_str());
        state.ResumeTiming();
        if (read_framebuffer(bench.device.c_str(),
                             FrameShape{bench.width, bench.height, bench.depth}, "bench",
                             buffer.data()) != 1 ||
            save_as_file(buffer.data(), bench.width, bench.height, bench.depth, output) != 1) {
            state.SkipWithError("capture failed");
            break;
        }
        // Every capture creates a new file, as the daemon's do: the capture
        // never replaces one.
        state.PauseTiming();
        std::remove(output.c_str());
        state.ResumeTiming();
    }
    state.counters["pixels"] = static_cast<double>(bench.width) * bench.height;
}

void run_libpng(benchmark::State& state, const BenchFrame& bench)
{
    std::vector<unsigned char> png;
    std::size_t size = 0;
    for (auto _ : state) {
        size = encode_png_memory(bench.wide.data(), bench.width, bench.height, bench.depth, png);
        if (size == 0) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void run_widen(benchmark::State& state, const BenchFrame& bench)
{
    std::vector<unsigned char> wide(bench.wide.size());
    for (auto _ : state) {
        if (bench.depth == 16) {
            convert565to32(bench.width, bench.height, bench.frame.data(), wide.data());
        } else {
            convert888to32(bench.width, bench.height, bench.frame.data(), wide.data());
        }
        benchmark::DoNotOptimize(wide.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = static_cast<double>(bench.width) * bench.height;
}

void run_sync(benchmark::State& state)
{
    for (auto _ : state) {
        sync();
    }
}

// choose_name by counter from 1 with `existing` screenshots already on the card:
// the counter file is gone, so every name up to existing + 1 is probed.
void run_probe(benchmark::State& state, const std::string& root, int existing)
{
    const std::string shots = root + "/screenshots16";
    const std::string counter = root + "/screenshots/lastscreenshot16";
    std::filesystem::create_directories(root + "/screenshots");
    std::filesystem::create_directories(shots);
    for (int n = 1; n <= existing; ++n) {
        std::FILE* file =
            std::fopen((shots + "/screenshot" + std::to_string(n) + ".png").c_str(), "w");
        if (file == nullptr) {
            state.SkipWithError("cannot create the existing screenshots");
            return;
        }
        std::fclose(file);
    }
    // As a capture does: the output directory opened, the name probed in it.
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(counter.c_str());
        int Teller = 1;
        state.ResumeTiming();
        ShotName shot;
        if (choose_name(root.c_str(), 16, false, "", 0, &Teller, &shot) != 1 ||
            Teller != existing + 1) {
            state.SkipWithError("name probe failed");
            break;
        }
        close(shot.dir);
    }
    state.counters["existing"] = existing;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    const std::string dir = make_temp_dir("korvel-bench-");
    if (dir.empty()) {
        std::perror("korvel_bench: temporary directory");
        return 1;
    }
    const std::string output = dir + "/capture.png";

    std::vector<BenchFrame> frames;
    for (const int depth : frame_depths) {
        for (const auto& kind : frame_kinds) {
            frames.push_back(
                prepare_frame(dir, kind.kind, kind.name, depth, screen_width, screen_height));
        }
    }
    constexpr std::array<std::array<int, 2>, 3> sizes{{{320, 240}, {640, 480}, {1280, 720}}};
    std::vector<BenchFrame> scaled;
    for (const auto& size : sizes) {
        scaled.push_back(prepare_frame(dir, FrameKind::photo, "photo", 16, size[0], size[1]));
    }

    for (const auto& bench : frames) {
        benchmark::RegisterBenchmark(("capture/" + bench.label).c_str(), run_capture, bench, output)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libpng/" + bench.label).c_str(), run_libpng, bench)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("widen/" + bench.label).c_str(), run_widen, bench)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("sync", run_sync)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (const auto& bench : scaled) {
        benchmark::RegisterBenchmark(
            ("scale/" + std::to_string(bench.width) + "x" + std::to_string(bench.height)).c_str(),
            run_capture, bench, output)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const int existing : {10, 1000, 10000}) {
        benchmark::RegisterBenchmark(("probe/" + std::to_string(existing)).c_str(), run_probe,
                                     dir + "/probe" + std::to_string(existing), existing)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
