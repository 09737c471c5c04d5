// korvel_bench_handheld: the whole-program figures, with the shipped daemon
// in a simulated handheld.
//
//   korvel_bench_handheld DAEMON DEPTH MODE [ARG]
//
// Runs as pid 1 of the simulated handheld of tests/handheld (fresh /dev with
// fb0, the input FIFO and the log socket; /tmp and /mnt/sd as tmpfs); the
// daemon starts in the empty /mnt/launch, so without a key file every batch
// of events captures. It is started by pid 1 itself, so it does not detach
// and its pid is the one started here; the game figure instead starts it as
// a user does, from a shell, so that it detaches into a session of its own
// (and, where the kernel groups sessions for the scheduler, a group of its
// own).
//
// MODE, one line of JSON on standard output each:
//   latency N   N captures per bench frame: event to frame read (inotify sees
//               the daemon close /dev/fb0), event to PNG closed, and event
//               to complete (the daemon back in its blocking read, so past
//               write_PNG's sync); with libpng's encode alone, timed here
//   idle S      processor ticks the waiting daemon uses in S seconds
//   soak N      RSS and open descriptors after a few captures and after N more
//   game N      a CPU-bound process on the daemon's core: its throughput
//               during N captures of the worst-case frame against the same
//               time just before, and the capture instant meanwhile; the
//               daemon started detached, as a user starts it
//   massif OUT  the daemon under valgrind's massif (OUT, a path outside /tmp)
//               for one capture of the worst-case frame
//
// Every wait is bounded, and when this process exits the kernel ends
// everything left in the namespace.
#include "frames.h"
#include "handheld/daemon.h"
#include "pipeline.h"
#include "support/pixels.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int width = screen_width;
constexpr int height = screen_height;
constexpr int start_timeout_ms = 60000;
constexpr int capture_timeout_ms = 120000;
constexpr int soak_warm_up = 3;

// The whole driver runs far longer than any one wait.
constexpr int driver_timeout_seconds = 3600;

struct Handheld {
    Build build;         // the daemon's directory
    std::string daemon;  // its name there
    int depth = 16;
    Sandbox sb;
    int notify = -1;  // inotify: /dev/fb0 and the output directory
    int fb_watch = -1;
    int out_watch = -1;
    int fb_pending = 0;  // events read but not yet waited for
    int out_pending = 0;
    pid_t pid = -1;
    std::string output_dir;
};

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

int fail(const char* what)
{
    std::fprintf(stderr, "korvel_bench_handheld: %s: %s\n", what, std::strerror(errno));
    return -1;
}

int make_handheld(Handheld& hh)
{
    SandboxConfig config;
    config.frame = std::vector<unsigned char>{};
    config.programs = {hh.daemon};
    std::string error;
    if (sandbox_prepare(hh.sb, hh.build, config, &error) != 1) {
        std::fprintf(stderr, "korvel_bench_handheld: %s\n", error.c_str());
        return -1;
    }
    return 1;
}

int set_frame(FrameKind kind, int depth)
{
    return write_bytes("/dev/fb0", make_frame(kind, depth, width, height, frame_seed));
}

bool exited(Handheld& hh)
{
    pump(hh.sb, 0);
    int status = 0;
    return reaped_status(hh.sb, hh.pid, &status) == 1;
}

// Polls every 100 microseconds: fine enough for captures of milliseconds,
// coarse enough not to take a core from what it measures.
int wait_blocked(Handheld& hh, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (blocked_on_input(hh.sb, hh.pid) != 1) {
        if (Clock::now() > deadline || exited(hh)) {
            std::fprintf(stderr, "korvel_bench_handheld: the daemon is not waiting for input\n");
            return -1;
        }
        usleep(100);
    }
    return 1;
}

enum class Start { by_pid_1, detached };

int launch(Handheld& hh, const std::vector<std::string>& wrapper, int cpu,
           Start start = Start::by_pid_1)
{
    hh.sb.target.emulator = wrapper;
    LaunchOptions options;
    options.program = hh.daemon;
    options.direct = start == Start::by_pid_1;
    options.cpu = cpu;
    Launch started;
    std::string error;
    if (launch_program(hh.sb, options, &started, &error) != 1) {
        std::fprintf(stderr, "korvel_bench_handheld: %s\n", error.c_str());
        return -1;
    }
    hh.pid = started.launcher;
    if (start == Start::detached) {
        // The launcher reports in and exits 0; the daemon it leaves behind
        // is the one process besides pid 1.
        if (wait_launcher(hh.sb, started, start_timeout_ms) != 1 || !WIFEXITED(started.status) ||
            WEXITSTATUS(started.status) != 0) {
            std::fprintf(stderr, "korvel_bench_handheld: the launcher did not exit 0\n");
            return -1;
        }
        hh.pid = find_daemon(hh.sb, started, start_timeout_ms);
        if (hh.pid <= 0) {
            std::fprintf(stderr, "korvel_bench_handheld: no detached daemon\n");
            return -1;
        }
    }
    if (wait_blocked(hh, start_timeout_ms) != 1) {
        return -1;
    }
    hh.output_dir = photo_dir(hh.depth);
    hh.out_watch = inotify_add_watch(hh.notify, hh.output_dir.c_str(), IN_CLOSE_WRITE);
    return hh.out_watch < 0 ? fail("watch the output directory") : 1;
}

struct Capture {
    double instant_us = 0;   // event written -> /dev/fb0 closed by the daemon
    double closed_us = 0;    // event written -> PNG closed
    double complete_us = 0;  // event written -> daemon back in its read
};

// Waits for the next inotify event on `watch`; 1, or -1 on timeout. One
// read may bring the events of both watches (a small PNG is closed soon
// after the frame): those of the other watch are kept for its next wait.
int wait_notify(Handheld& hh, int watch, int timeout_ms)
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int& pending = watch == hh.fb_watch ? hh.fb_pending : hh.out_pending;
    while (pending == 0) {
        pollfd poll_fd{hh.notify, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
            return -1;
        }
        const ssize_t got = read(hh.notify, buffer.data(), buffer.size());
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.wd == hh.fb_watch) {
                ++hh.fb_pending;
            } else if (event.wd == hh.out_watch) {
                ++hh.out_pending;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    --pending;
    return 1;
}

int send_press(Handheld& hh)
{
    const InputEvent press = key(button_HOME, 1);
    return send_input(hh.sb, encode_events({&press, 1}, RecordLayout::native));
}

int capture(Handheld& hh, Capture* result)
{
    // The daemon is idle: what is queued belongs to earlier steps.
    alignas(inotify_event) std::array<char, 4096> stale{};
    for (pollfd poll_fd{hh.notify, POLLIN, 0}; poll(&poll_fd, 1, 0) == 1;) {
        if (read(hh.notify, stale.data(), stale.size()) <= 0) {
            break;
        }
    }
    hh.fb_pending = 0;
    hh.out_pending = 0;
    const auto start = Clock::now();
    if (send_press(hh) != 1 || wait_notify(hh, hh.fb_watch, capture_timeout_ms) != 1) {
        return fail("no frame read");
    }
    result->instant_us = microseconds(Clock::now() - start);
    if (wait_notify(hh, hh.out_watch, capture_timeout_ms) != 1) {
        return fail("no PNG written");
    }
    result->closed_us = microseconds(Clock::now() - start);
    if (wait_blocked(hh, capture_timeout_ms) != 1) {
        return -1;
    }
    result->complete_us = microseconds(Clock::now() - start);
    return 1;
}

std::string json_list(const std::vector<double>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(values[i]);
    }
    return text + "]";
}

double encode_alone_us(FrameKind kind, int depth, int rounds)
{
    const auto wide =
        widen_frame(make_frame(kind, depth, width, height, frame_seed), depth, width, height);
    std::vector<unsigned char> png;
    encode_png_memory(wide.data(), width, height, depth, png);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        encode_png_memory(wide.data(), width, height, depth, png);
        times.push_back(microseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int run_latency(Handheld& hh, int count)
{
    if (launch(hh, {}, -1) != 1) {
        return -1;
    }
    for (const auto& kind : frame_kinds) {
        if (set_frame(kind.kind, hh.depth) != 1) {
            return fail("write /dev/fb0");
        }
        std::vector<double> instant;
        std::vector<double> closed;
        std::vector<double> complete;
        for (int i = 0; i < count; ++i) {
            Capture c{};
            if (capture(hh, &c) != 1) {
                return -1;
            }
            instant.push_back(c.instant_us);
            closed.push_back(c.closed_us);
            complete.push_back(c.complete_us);
        }
        std::printf("{\"mode\":\"latency\",\"frame\":\"%s\",\"instant_us\":%s,\"closed_us\":%s,"
                    "\"complete_us\":%s,\"encode_alone_us\":%f}\n",
                    frame_label(kind.name, hh.depth).c_str(), json_list(instant).c_str(),
                    json_list(closed).c_str(), json_list(complete).c_str(),
                    encode_alone_us(kind.kind, hh.depth, count));
    }
    return 1;
}

long cpu_ticks(pid_t pid)
{
    // Fields 14 and 15, utime and stime.
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() <= 15 - 3) {
        return -1;
    }
    return std::atol(fields[14 - 3].c_str()) + std::atol(fields[15 - 3].c_str());
}

int run_idle(Handheld& hh, int seconds)
{
    if (launch(hh, {}, -1) != 1) {
        return -1;
    }
    const long before = cpu_ticks(hh.pid);
    sleep(static_cast<unsigned>(seconds));
    const long after = cpu_ticks(hh.pid);
    const bool waiting = blocked_on_input(hh.sb, hh.pid) == 1;
    std::printf("{\"mode\":\"idle\",\"seconds\":%d,\"ticks\":%ld,\"ticks_per_second\":%ld,"
                "\"still_waiting\":%s}\n",
                seconds, before < 0 || after < 0 ? -1 : after - before, sysconf(_SC_CLK_TCK),
                waiting ? "true" : "false");
    return 1;
}

long rss_kib(pid_t pid)
{
    const std::string rss = status_field(pid, "VmRSS");
    return rss.empty() ? -1 : std::atol(rss.c_str());
}

long open_descriptors(pid_t pid)
{
    return static_cast<long>(open_files(pid).size());
}

int run_soak(Handheld& hh, int count)
{
    if (launch(hh, {}, -1) != 1 || set_frame(FrameKind::game, hh.depth) != 1) {
        return -1;
    }
    // The first captures move glibc's mmap threshold up to the conversion
    // buffer's size, after which that buffer comes from the heap, which then
    // keeps its pages: a one-off step, measured apart from the soak.
    Capture c{};
    if (capture(hh, &c) != 1) {
        return -1;
    }
    const long rss_first = rss_kib(hh.pid);
    for (int i = 0; i < soak_warm_up; ++i) {
        if (capture(hh, &c) != 1) {
            return -1;
        }
    }
    const long rss_before = rss_kib(hh.pid);
    const long fds_before = open_descriptors(hh.pid);
    for (int i = 0; i < count; ++i) {
        if (capture(hh, &c) != 1) {
            return -1;
        }
    }
    std::printf("{\"mode\":\"soak\",\"captures\":%d,\"rss_kib_first\":%ld,\"rss_kib_before\":%ld,"
                "\"rss_kib_after\":%ld,"
                "\"fds_before\":%ld,\"fds_after\":%ld}\n",
                count, rss_first, rss_before, rss_kib(hh.pid), fds_before,
                open_descriptors(hh.pid));
    return 1;
}

// The cores this process may use: the game and the daemon share the last,
// this driver takes another so its polling does not count against either.
int pick_cores(int* shared, int* own)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return fail("sched_getaffinity");
    }
    *shared = -1;
    *own = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<unsigned>(cpu), &set)) {
            if (*own < 0) {
                *own = cpu;
            }
            *shared = cpu;
        }
    }
    if (*shared == *own) {
        std::fprintf(stderr, "korvel_bench_handheld: the game figure needs two cores\n");
        return -1;
    }
    return 1;
}

struct GameCounter {
    std::atomic<unsigned long long> rounds;
};

// A game's frame loop in miniature: fixed work, then one published count.
[[noreturn]] void play(GameCounter* counter)
{
    unsigned state = 1;
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            state = state * 1664525U + 1013904223U;
        }
        counter->rounds.fetch_add(1 + (state & 0U), std::memory_order_relaxed);
    }
}

int run_game(Handheld& hh, int count)
{
    int shared = -1;
    int own = -1;
    if (pick_cores(&shared, &own) != 1) {
        return -1;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    CPU_SET(static_cast<unsigned>(own), &mine);
    sched_setaffinity(0, sizeof mine, &mine);

    void* memory = mmap(nullptr, sizeof(GameCounter), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return fail("mmap");
    }
    auto* counter = new (memory) GameCounter{};
    // The daemon first: the detached daemon is found as the one process
    // left besides pid 1.
    if (launch(hh, {}, shared, Start::detached) != 1 ||
        set_frame(FrameKind::photo, hh.depth) != 1) {
        return -1;
    }
    const pid_t game = fork();
    if (game < 0) {
        return fail("fork");
    }
    if (game == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(shared), &set);
        sched_setaffinity(0, sizeof set, &set);
        play(counter);
    }
    // The game settles on its core before the first quiet stretch.
    usleep(300000);
    std::vector<double> kept;
    std::vector<double> instant;
    std::vector<double> complete;
    for (int i = 0; i < count; ++i) {
        // The game's rate over a quiet stretch as long as a capture, right
        // before the capture, so that drift on the host cancels.
        const double window_us = std::min(complete.empty() ? 150000.0 : complete.back(), 1e6);
        const auto quiet_start = Clock::now();
        const auto quiet_rounds = counter->rounds.load();
        usleep(static_cast<useconds_t>(window_us));
        const double quiet_rate = static_cast<double>(counter->rounds.load() - quiet_rounds) /
                                  microseconds(Clock::now() - quiet_start);
        const auto busy_rounds = counter->rounds.load();
        const auto busy_start = Clock::now();
        Capture c{};
        if (capture(hh, &c) != 1) {
            kill(game, SIGKILL);
            return -1;
        }
        const double busy_rate = static_cast<double>(counter->rounds.load() - busy_rounds) /
                                 microseconds(Clock::now() - busy_start);
        kept.push_back(busy_rate / quiet_rate);
        instant.push_back(c.instant_us);
        complete.push_back(c.complete_us);
    }
    // Where the two ran: the daemon's own session, and the scheduler
    // groups the kernel gave each ("" without autogroups).
    const bool own_session = getsid(hh.pid) == hh.pid && getsid(game) != hh.pid;
    const auto group = [](pid_t pid) {
        std::string text = read_proc(pid, "autogroup");
        text = text.substr(0, text.find(' '));
        return text.substr(0, text.find('\n'));
    };
    const std::string daemon_group = group(hh.pid);
    const std::string game_group = group(game);
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    std::printf("{\"mode\":\"game\",\"frame\":\"%s\",\"kept\":%s,\"instant_us\":%s,"
                "\"complete_us\":%s,\"own_session\":%s,\"daemon_group\":\"%s\","
                "\"game_group\":\"%s\"}\n",
                frame_label("photo", hh.depth).c_str(), json_list(kept).c_str(),
                json_list(instant).c_str(), json_list(complete).c_str(),
                own_session ? "true" : "false", daemon_group.c_str(), game_group.c_str());
    return 1;
}

int run_massif(Handheld& hh, const std::string& out)
{
    const std::vector<std::string> valgrind{"/usr/bin/valgrind", "--tool=massif",
                                            "--massif-out-file=" + out, "--quiet"};
    if (set_frame(FrameKind::photo, hh.depth) != 1 || launch(hh, valgrind, -1) != 1) {
        return -1;
    }
    Capture c{};
    if (capture(hh, &c) != 1) {
        return -1;
    }
    // Less than one record ends the loop; that last pass captures once more
    // (no key file), then the daemon exits and massif writes its file.
    const std::array<unsigned char, 1> partial{};
    if (send_input(hh.sb, partial) != 1) {
        return fail("end input");
    }
    int status = 0;
    if (wait_exit(hh.sb, hh.pid, capture_timeout_ms, &status) != 1) {
        std::fprintf(stderr, "korvel_bench_handheld: the daemon did not end\n");
        return -1;
    }
    std::printf("{\"mode\":\"massif\",\"frame\":\"%s\",\"out\":\"%s\",\"exit\":%d}\n",
                frame_label("photo", hh.depth).c_str(), out.c_str(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

int run(Handheld& hh, const std::string& mode, const std::string& arg)
{
    if (make_handheld(hh) != 1) {
        return -1;
    }
    hh.notify = inotify_init1(IN_CLOEXEC);
    if (hh.notify < 0) {
        return fail("inotify");
    }
    hh.fb_watch = inotify_add_watch(hh.notify, "/dev/fb0", IN_CLOSE_NOWRITE);
    if (hh.fb_watch < 0) {
        return fail("watch /dev/fb0");
    }
    const int n = std::atoi(arg.c_str());
    if (mode == "latency" && n > 0) {
        return run_latency(hh, n);
    }
    if (mode == "idle" && n > 0) {
        return run_idle(hh, n);
    }
    if (mode == "soak" && n > 0) {
        return run_soak(hh, n);
    }
    if (mode == "game" && n > 0) {
        return run_game(hh, n);
    }
    if (mode == "massif" && !arg.empty()) {
        return run_massif(hh, arg);
    }
    std::fprintf(stderr, "korvel_bench_handheld: unknown mode %s %s\n", mode.c_str(), arg.c_str());
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DAEMON 16|24 latency|idle|soak|game|massif ARG\n", argv[0]);
        return 2;
    }
    Handheld hh;
    // The daemon is bound into the handheld from its directory.
    std::array<char, PATH_MAX> daemon{};
    if (realpath(argv[1], daemon.data()) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string path = daemon.data();
    hh.build.programs_dir = path.substr(0, path.rfind('/'));
    hh.daemon = path.substr(path.rfind('/') + 1);
    hh.depth = std::atoi(argv[2]);
    const std::string mode = argv[3];
    const std::string arg = argv[4];
    return run_isolated([&] { return run(hh, mode, arg) == 1 ? 0 : 1; }, driver_timeout_seconds) ==
                   sandbox_pass
               ? 0
               : 1;
}
